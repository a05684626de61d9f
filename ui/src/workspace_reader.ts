// Reads workspace snapshots one after another. The back end sends the whole workspace after every
// change and every few seconds, and with many Grillings most of each snapshot is the previous one
// again. Reading all of it anew copies megabytes per snapshot and hands the views new objects for
// records that did not change; this reader compares each Grilling and queue entry of the payload
// with the one it kept last time and takes that one, the same object, when the JSON is equal.
// Only what changed goes through the contract's reader. The result equals what the contract's
// reader gives, member for member, and a payload it refuses is refused with the same error.
//
// An element that reads is kept as the payload gave it rather than as the reader's copy: the two
// are equal, and payloads of one parser share their objects' layouts, which keeps the next
// comparison fast. The host hands over its elements frozen and hands an unchanged one over again,
// the same object, with every event: those are taken as they stand, and an equal element the
// reader kept from elsewhere (a fetch) gives way to the host's, so that one copy is held.

import {
  ContractError,
  readGrillingDto,
  readGrillingWorkspaceDto,
  readQuestionQueueRefDto,
  readSpecOutcomeCapabilityDto,
  type GrillingWorkspaceDto,
  type Reader,
} from "./contract.gen";

// Content equality of JSON values (objects, arrays, strings, numbers, booleans, null), written for
// speed: a snapshot compares megabytes of them. Member order does not matter.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  if (list) {
    const left = a as unknown[];
    const right = b as unknown[];
    const length = left.length;
    if (length !== right.length) return false;
    for (let i = 0; i < length; i += 1) {
      const mine = left[i];
      const theirs = right[i];
      if (mine !== theirs && !sameJson(mine, theirs)) return false;
    }
    return true;
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  let members = 0;
  for (const key in left) {
    const mine = left[key];
    const theirs = right[key];
    if (mine !== theirs) {
      if (theirs === undefined || !sameJson(mine, theirs)) return false;
    } else if (mine === undefined && !Object.hasOwn(right, key)) {
      // JSON holds no undefined; a member that reads as one must at least be there on both sides.
      return false;
    }
    members += 1;
  }
  for (const _key in right) members -= 1;
  return members === 0;
}

// The lists that grow with the number of Grillings, each with its element reader and the key that
// finds an element's previous form when the list's order changed.
interface ReusedList {
  read: Reader<object>;
  key(item: Record<string, unknown>): string;
}

const grillingList: ReusedList = {
  read: readGrillingDto,
  key: (item) => `${String(item["storeConnectionId"])}\u0000${String(item["id"])}`,
};
const queueList: ReusedList = {
  read: readQuestionQueueRefDto,
  key: (item) => `${String(item["storeConnectionId"])}\u0000${String(item["grillingId"])}\u0000${String(item["threadId"])}`,
};

const kReusedLists = {
  grillings: grillingList,
  archivedGrillings: grillingList,
  routedThreads: queueList,
  openPoolThreads: queueList,
  specOutcomeCapabilities: {
    read: readSpecOutcomeCapabilityDto,
    key: (item) => `${String(item["grillingId"])}\u0000${String(item["outcomeDriveId"])}`,
  },
} satisfies Partial<Record<keyof GrillingWorkspaceDto, ReusedList>>;

type ReusedName = keyof typeof kReusedLists;
const kReusedNames = Object.keys(kReusedLists) as ReusedName[];

function isMembers(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Frozen elements come from the host, which hands each one over again, the same object, with
// every later event while it is unchanged; it cannot have been changed in place. An element not
// frozen may have been, if it was handed over before.
function isFrozenObject(value: unknown): value is object {
  return typeof value === "object" && value !== null && Object.isFrozen(value);
}

// What the reader knows of the lists it returned: which of their elements are frozen (1), by
// place. Freezing cannot be undone, so an element seen frozen once needs no second look; in
// JavaScriptCore, the window's engine, Object.isFrozen walks every member of the object, and a
// snapshot holds thousands of elements.
const frozenPlaces = new WeakMap<readonly object[], Uint8Array>();
// Every frozen element the reader has taken, in any list: an element it has never taken cannot be
// one of the last snapshot's, and needs no search.
const takenFrozen = new WeakSet<object>();
const kScansBeforeMap = 8;

// The elements of `raw` read, each equal one taken from `previous`; `previous` itself when every
// element is its own at the same place. Throws a ContractError for an element that does not read.
function reuseList<T extends object>(raw: unknown[], previous: readonly T[], spec: ReusedList): T[] {
  const items = new Array<T>(raw.length);
  const itemsFrozen = new Uint8Array(raw.length);
  const previousFrozen = frozenPlaces.get(previous) ?? new Uint8Array(previous.length);
  // By place in `previous`: an element is taken once.
  const taken = new Uint8Array(previous.length);
  let byKey: Map<string, number> | null = null;
  let places: Map<unknown, number> | null = null;
  let searches = 0;
  let same = raw.length === previous.length;
  const frozenAt = (j: number): boolean => {
    if (previousFrozen[j] === 1) return true;
    if (!Object.isFrozen(previous[j])) return false;
    previousFrozen[j] = 1;
    return true;
  };
  const take = (i: number, item: T, frozen: boolean): void => {
    items[i] = item;
    if (frozen) {
      itemsFrozen[i] = 1;
      takenFrozen.add(item);
    }
  };
  for (let i = 0; i < raw.length; i += 1) {
    const item = raw[i];
    // Elements the host handed over again are found by identity, wherever they moved: when one
    // Grilling moves to the front, every other one stands one place further on, so the places
    // beside this one are looked at before any search.
    let at = -1;
    if (previous[i] === item) at = i;
    else if (i > 0 && previous[i - 1] === item) at = i - 1;
    else if (previous[i + 1] === item) at = i + 1;
    else if (typeof item === "object" && item !== null && takenFrozen.has(item)) {
      // A scan finds one moved element for less than building a map would cost; many moved
      // elements (another order altogether) get the map.
      searches += 1;
      if (searches <= kScansBeforeMap) at = previous.indexOf(item as T);
      else {
        if (places === null) {
          places = new Map();
          for (let j = previous.length - 1; j >= 0; j -= 1) places.set(previous[j], j);
        }
        at = places.get(item) ?? -1;
      }
    }
    if (at >= 0 && taken[at] === 0 && frozenAt(at)) {
      take(i, item as T, true);
      taken[at] = 1;
      if (at !== i) same = false;
      continue;
    }
    const inPlace = previous[i];
    if (inPlace !== undefined && taken[i] === 0 && inPlace !== item && sameJson(item, inPlace)) {
      // An equal element from elsewhere (a fetch, or the host before it sent everything again)
      // gives way to the host's frozen one: the host holds its elements for the events to come,
      // and keeping the older object beside it would hold every record twice.
      const frozen = isFrozenObject(item);
      take(i, frozen ? (item as T) : inPlace, frozen || frozenAt(i));
      taken[i] = 1;
      if (frozen) same = false;
      continue;
    }
    same = false;
    // A frozen element not found above is a new one of the host's: an equal element elsewhere in
    // the list would give way to it anyway, so it is only read.
    const frozen = isFrozenObject(item);
    if (!frozen && isMembers(item)) {
      if (byKey === null) {
        byKey = new Map();
        for (let j = 0; j < previous.length; j += 1) byKey.set(spec.key(previous[j] as Record<string, unknown>), j);
      }
      const moved = byKey.get(spec.key(item));
      if (moved !== undefined && taken[moved] === 0 && previous[moved] !== item && sameJson(item, previous[moved])) {
        take(i, previous[moved]!, frozenAt(moved));
        taken[moved] = 1;
        continue;
      }
    }
    const copy = spec.read(item);
    // An object handed over a second time may have been changed in place: only a copy is safe then.
    if (previous.includes(item as T)) take(i, copy as T, false);
    else take(i, item as T, frozen);
  }
  if (same) {
    frozenPlaces.set(previous, previousFrozen);
    return previous as T[];
  }
  frozenPlaces.set(items, itemsFrozen);
  return items;
}

export type WorkspaceReader = Reader<GrillingWorkspaceDto>;

const kNothingRead: Pick<GrillingWorkspaceDto, ReusedName> = {
  grillings: [],
  archivedGrillings: [],
  routedThreads: [],
  openPoolThreads: [],
  specOutcomeCapabilities: [],
};

// A reader that remembers the last snapshot it read. A payload that does not read is left to the
// contract's reader, which throws the error it meets first, and the last snapshot stays.
export function createWorkspaceReader(): WorkspaceReader {
  let last: Pick<GrillingWorkspaceDto, ReusedName> = kNothingRead;
  return (value) => {
    const read = (isMembers(value) ? readAgainst(value, last) : null) ?? readGrillingWorkspaceDto(value);
    last = read;
    return read;
  };
}

// The payload read with the previous snapshot's equal elements, or null when some part does not
// read: the whole reader then reports the fault it meets first.
function readAgainst(
  value: Record<string, unknown>,
  previous: Pick<GrillingWorkspaceDto, ReusedName>,
): GrillingWorkspaceDto | null {
  try {
    // Everything but the long lists goes through the contract's reader, which also checks the
    // members present; the lists stand in empty and are read element by element after it.
    const rest: Record<string, unknown> = { ...value };
    for (const name of kReusedNames) {
      if (Array.isArray(rest[name])) rest[name] = [];
    }
    const dto = readGrillingWorkspaceDto(rest);
    dto.grillings = reuseList(value["grillings"] as unknown[], previous.grillings, kReusedLists.grillings);
    dto.archivedGrillings = reuseList(
      value["archivedGrillings"] as unknown[],
      previous.archivedGrillings,
      kReusedLists.archivedGrillings,
    );
    dto.routedThreads = reuseList(value["routedThreads"] as unknown[], previous.routedThreads, kReusedLists.routedThreads);
    dto.openPoolThreads = reuseList(
      value["openPoolThreads"] as unknown[],
      previous.openPoolThreads,
      kReusedLists.openPoolThreads,
    );
    dto.specOutcomeCapabilities = reuseList(
      value["specOutcomeCapabilities"] as unknown[],
      previous.specOutcomeCapabilities,
      kReusedLists.specOutcomeCapabilities,
    );
    return dto;
  } catch (error) {
    if (error instanceof ContractError) return null;
    throw error;
  }
}
