import { describe, expect, it } from "vitest";
import { readGrillingWorkspaceDto, type GrillingWorkspaceDto, type QuestionQueueRefDto } from "../src/contract.gen";
import { createWorkspaceReader, sameJson } from "../src/workspace_reader";
import { answer, grilling, question, thread, workspace } from "./dto_builders";

// What the host hands over: a new value for every snapshot, as a parser makes it.
const sent = (value: unknown): unknown => JSON.parse(JSON.stringify(value));

// As the host's pieced events hand elements over: frozen through and through.
function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

function poolEntry(grillingId: string, threadId: string): QuestionQueueRefDto {
  return {
    storeConnectionId: "s-1",
    grillingId,
    threadId,
    turn: 1,
    grillingTitle: `Grilling ${grillingId}`,
    threadTitle: `Thread ${threadId}`,
    question: `Question of ${grillingId}/${threadId}`,
    routedTo: null,
    isAuthor: false,
  };
}

function snapshot(): GrillingWorkspaceDto {
  const ids = ["g-1", "g-2", "g-3", "g-4"];
  return workspace({
    grillings: ids.map((id) => grilling(id, "s-1", { title: `Grilling ${id}`, threads: [thread("t-1", { questions: [question("t-1", 1)] })] })),
    archivedGrillings: [grilling("g-9", "s-1", { lifecycle: "archived" })],
    openPoolThreads: ids.map((id) => poolEntry(id, "t-1")),
    specOutcomeCapabilities: [{ grillingId: "g-9", outcomeDriveId: "d-8", generationAvailable: true }],
  });
}

function withAnswer(dto: GrillingWorkspaceDto, grillingId: string): GrillingWorkspaceDto {
  const next = structuredClone(dto);
  const target = next.grillings.find((g) => g.id === grillingId)!;
  target.threads[0]!.questions[0]!.answers.push(answer("a-new", { body: "Ship it in May." }));
  return next;
}

interface Case {
  name: string;
  change: (dto: GrillingWorkspaceDto) => GrillingWorkspaceDto;
  // The Grillings (by id, in the result's order) that must be new objects.
  changed: string[];
  order: string[];
  // Whether the Grilling and Open Pool lists are the previous lists themselves.
  listKept: boolean;
  poolKept: boolean;
}

const kCases: Case[] = [
  { name: "the same snapshot again", change: (dto) => dto, changed: [], order: ["g-1", "g-2", "g-3", "g-4"], listKept: true, poolKept: true },
  {
    name: "one Answer more on one Grilling",
    change: (dto) => withAnswer(dto, "g-2"),
    changed: ["g-2"],
    order: ["g-1", "g-2", "g-3", "g-4"],
    listKept: false,
    poolKept: true,
  },
  {
    name: "one Grilling gone, its Open Pool entry with it",
    change: (dto) => ({
      ...dto,
      grillings: dto.grillings.filter((g) => g.id !== "g-3"),
      openPoolThreads: dto.openPoolThreads.filter((entry) => entry.grillingId !== "g-3"),
    }),
    changed: [],
    order: ["g-1", "g-2", "g-4"],
    listKept: false,
    poolKept: false,
  },
  {
    name: "the Grillings in another order, one of them renamed",
    change: (dto) => ({
      ...dto,
      grillings: [dto.grillings[3]!, { ...dto.grillings[0]!, title: "Renamed" }, dto.grillings[2]!, dto.grillings[1]!],
    }),
    changed: ["g-1"],
    order: ["g-4", "g-1", "g-3", "g-2"],
    listKept: false,
    poolKept: true,
  },
];

describe("reading snapshot after snapshot", () => {
  it.each(kCases)("$name: only what changed is new, and it reads as the contract reads it", (c) => {
    const read = createWorkspaceReader();
    const first = read(sent(snapshot()));
    const payload = c.change(snapshot());
    const second = read(sent(payload));

    expect(second).toEqual(readGrillingWorkspaceDto(sent(payload)));
    expect(second.grillings.map((g) => g.id)).toEqual(c.order);
    for (const record of second.grillings) {
      const before = first.grillings.find((g) => g.id === record.id)!;
      if (c.changed.includes(record.id)) expect(record).not.toBe(before);
      else expect(record).toBe(before);
    }
    expect(second.archivedGrillings[0]).toBe(first.archivedGrillings[0]);
    expect(second.specOutcomeCapabilities).toBe(first.specOutcomeCapabilities);
    expect(second.grillings === first.grillings).toBe(c.listKept);
    expect(second.openPoolThreads === first.openPoolThreads).toBe(c.poolKept);
    for (const entry of second.openPoolThreads) {
      expect(first.openPoolThreads).toContain(entry);
    }
  });

  it("refuses a bad snapshot with the contract's words and keeps reading against the last good one", () => {
    const read = createWorkspaceReader();
    const first = read(sent(snapshot()));
    const broken = sent(snapshot()) as { grillings: Record<string, unknown>[] };
    broken.grillings[2]!["title"] = 7;
    let contract = "";
    try {
      readGrillingWorkspaceDto(sent(broken));
    } catch (error) {
      contract = (error as Error).message;
    }
    expect(contract).toContain("$.grillings[2].title");
    expect(() => read(broken)).toThrow(contract);

    const next = read(sent(snapshot()));
    expect(next.grillings).toBe(first.grillings);
  });

  it("does not trust an object that was handed over before: it may have changed in place", () => {
    const read = createWorkspaceReader();
    const payload = sent(snapshot()) as GrillingWorkspaceDto;
    read(payload);
    payload.grillings[0]!.title = "Changed in place";
    const again = read({ ...payload, grillings: [...payload.grillings] });
    expect(again.grillings[0]!.title).toBe("Changed in place");
    expect(again.grillings[0]).not.toBe(payload.grillings[0]);
  });

  it("takes frozen elements handed over again as they stand, wherever they moved", () => {
    // The host's pieced events hand over unchanged elements again, frozen.
    const read = createWorkspaceReader();
    const payload = sent(snapshot()) as GrillingWorkspaceDto;
    payload.grillings.forEach(deepFreeze);
    payload.openPoolThreads.forEach(deepFreeze);
    const first = read(payload);
    expect(first.grillings[1]).toBe(payload.grillings[1]);

    const changed = deepFreeze(sent(withAnswer(snapshot(), "g-2")) as GrillingWorkspaceDto).grillings[1]!;
    const [g1, , g3, g4] = payload.grillings;
    const second = read({ ...payload, grillings: [g4!, g1!, changed, g3!], openPoolThreads: [...payload.openPoolThreads] });
    expect(second.grillings.map((g) => g.id)).toEqual(["g-4", "g-1", "g-2", "g-3"]);
    expect(second.grillings[0]).toBe(g4);
    expect(second.grillings[1]).toBe(g1);
    expect(second.grillings[2]).toBe(changed);
    expect(second.grillings[2]!.threads[0]!.questions[0]!.answers).toHaveLength(1);
    expect(second.openPoolThreads).toBe(first.openPoolThreads);
    expect(second).toEqual(readGrillingWorkspaceDto(sent(second)));
  });

  it("keeps the host's frozen elements in place of a fetch's equal ones, compared once, then known wherever they move", () => {
    // Every read of an element's members is counted, with the elements read: a comparison reads
    // them, knowing does not.
    let reads = 0;
    const touched = new Set<object>();
    const counted = <T extends object>(value: T): T => {
      const proxy: T = new Proxy(deepFreeze(value), {
        get(target, key, receiver) {
          reads += 1;
          touched.add(proxy);
          return Reflect.get(target, key, receiver) as unknown;
        },
      });
      return proxy;
    };
    const pieces = (dto: GrillingWorkspaceDto): GrillingWorkspaceDto => {
      const payload = sent(dto) as GrillingWorkspaceDto;
      return { ...payload, grillings: payload.grillings.map(counted), openPoolThreads: payload.openPoolThreads.map(counted) };
    };
    const read = createWorkspaceReader();
    read(sent(snapshot()));
    const event = pieces(snapshot());
    const first = read(event);
    expect(reads).toBeGreaterThan(0);
    // The fetched copies give way: one copy of each record is held, the host's.
    first.grillings.forEach((g, i) => expect(g).toBe(event.grillings[i]));
    first.openPoolThreads.forEach((entry, i) => expect(entry).toBe(event.openPoolThreads[i]));

    reads = 0;
    const again = read({ ...event, grillings: [...event.grillings], openPoolThreads: [...event.openPoolThreads] });
    expect(reads).toBe(0);
    expect(again.grillings).toBe(first.grillings);
    expect(again.openPoolThreads).toBe(first.openPoolThreads);

    // The last Grilling moves to the front with its Open Pool entry; the second changed.
    const changed = counted((sent(withAnswer(snapshot(), "g-2")) as GrillingWorkspaceDto).grillings[1]!);
    const [g1, , g3, g4] = event.grillings;
    const [p1, p2, p3, p4] = event.openPoolThreads;
    reads = 0;
    touched.clear();
    const moved = read({ ...event, grillings: [g4!, g1!, changed, g3!], openPoolThreads: [p4!, p1!, p2!, p3!] });
    expect(moved.grillings).toEqual([g4, g1, changed, g3]);
    [g4, g1, changed, g3].forEach((g, i) => expect(moved.grillings[i]).toBe(g));
    [p4, p1, p2, p3].forEach((entry, i) => expect(moved.openPoolThreads[i]).toBe(entry));
    // The changed Grilling was looked into; the Open Pool entries, which only moved, were not.
    expect(touched.has(changed)).toBe(true);
    for (const entry of [p1, p2, p3, p4]) expect(touched.has(entry!)).toBe(false);
    expect(moved).toEqual(readGrillingWorkspaceDto(sent(moved)));
    reads = 0;
    read({ ...event, grillings: [g4!, g1!, changed, g3!], openPoolThreads: [p4!, p1!, p2!, p3!] });
    expect(reads).toBe(0);

    // A later fetch's equal elements do not displace the host's.
    const fetchedAgain = read(sent({ ...moved }));
    fetchedAgain.grillings.forEach((g, i) => expect(g).toBe(moved.grillings[i]));
  });
});

describe("a long run of events", () => {
  // Each step hands over the Grillings as the host would (its frozen pieces, in a new order, some
  // of them changed) or as a fetch would (fresh objects), and now and then one object handed over
  // before, changed in place since.
  it("reads every snapshot as the contract does and never takes an unfrozen element of the last result as it stands", () => {
    let seed = 7;
    const random = (n: number): number => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return Math.floor((seed / 2147483648) * n);
    };
    const ids = Array.from({ length: 12 }, (_, i) => `g-${i}`);
    const fresh = (id: string, version: number) =>
      sent(grilling(id, "s-1", { title: `Grilling ${id} v${version}`, threads: [thread("t-1", { questions: [question("t-1", 1)] })] })) as GrillingWorkspaceDto["grillings"][number];
    let held = ids.map((id) => deepFreeze(fresh(id, 0)));
    let lastUnfrozen = new Set<object>();
    let lastResult: object[] = [];
    const read = createWorkspaceReader();
    for (let step = 0; step < 300; step += 1) {
      const order = [...held];
      const from = random(order.length);
      order.unshift(...order.splice(from, 1));
      if (random(3) === 0) {
        const at = random(order.length);
        order[at] = deepFreeze(fresh(order[at]!.id, step + 1));
      }
      const kind = random(5);
      // Another order altogether: every element moved.
      if (kind === 2) order.reverse();
      let grillings = order;
      if (kind === 0) {
        // A fetch, with one Grilling changed: the result then holds that fetched object itself.
        grillings = order.map((g) => sent(g) as typeof g);
        grillings[random(grillings.length)]!.title = `Fetched at ${step}`;
      }
      if (kind === 1 && lastUnfrozen.size > 0) {
        // A fetched object the last result holds, changed in place and handed over again at its
        // place or beside it.
        const before = [...lastUnfrozen][random(lastUnfrozen.size)] as (typeof order)[number];
        before.title = `Changed in place at ${step}`;
        const place = Math.max(0, Math.min(lastResult.indexOf(before) + random(3) - 1, order.length - 1));
        grillings = [...order];
        grillings[place] = before;
      }
      const payload = { ...(sent(snapshot()) as GrillingWorkspaceDto), grillings };
      const result = read(payload);
      expect(result).toEqual(readGrillingWorkspaceDto(sent(payload)));
      // An unfrozen element the last result held may have been changed in place since: the
      // views could not tell, so it is never taken as it stands.
      // A frozen element handed over again is the element itself, wherever it moved.
      const last = new Set(lastResult);
      result.grillings.forEach((g, i) => {
        if (g === grillings[i] && !Object.isFrozen(g)) expect(lastUnfrozen.has(g)).toBe(false);
        if (Object.isFrozen(grillings[i]) && last.has(grillings[i]!)) expect(g).toBe(grillings[i]);
      });
      lastUnfrozen = new Set(result.grillings.filter((g) => !Object.isFrozen(g)));
      lastResult = result.grillings;
      held = order;
    }
  });
});

describe("content equality", () => {
  it.each([
    ["member order does not matter", { a: 1, b: [1, { c: null }] }, { b: [1, { c: null }], a: 1 }, true],
    ["a member more", { a: 1 }, { a: 1, b: 2 }, false],
    ["a member less", { a: 1, b: 2 }, { a: 1 }, false],
    ["null against an object", { a: null }, { a: {} }, false],
    ["an array against an object", [], {}, false],
    ["arrays of other lengths", [1, 2], [1, 2, 3], false],
    ["texts that differ", { a: "x" }, { a: "y" }, false],
    ["undefined members under other names", { a: undefined }, { b: undefined }, false],
  ])("%s", (_name, a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(b, a)).toBe(same);
  });
});
