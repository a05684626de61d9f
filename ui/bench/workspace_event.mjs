// Applying workspace events of 1,000 Grillings in Debian's Chromium, in two workloads:
//
// - "small": the golden workspace's bare Grilling copied 1,000 times (about 550 bytes each), one
//   Grilling's title changed per event, as this benchmark always measured;
// - "realistic": Grillings as people make them (bench/realistic_workspace.mjs), about 6 MB of
//   JSON with thousands of Open Pool entries, in these scenarios: the same snapshot again, one
//   Answer more per event, an Answer and then its Drive's result with the Grilling moving to the
//   front of the list (as a Store listing its latest changes first sends it), and events arriving
//   while the user types an Answer.
//
// Events reach the page in one of two deliveries:
//
// - "pieces", as the window delivers them now and the default for the realistic workload: the
//   host object hands over a payload object whose top-level lists hold, for every element that
//   did not change since the last event, the same deep-frozen object as before, and a new
//   deep-frozen object for every other; the members besides the lists are fresh objects. Making
//   the payload (the host's part) happens before the event's task and is not timed.
// - "text", as the window delivered them before: the event's task parses the JSON text and hands
//   the result to the page's listener. The small workload is always delivered so.
//
// Each event is handled in a task of its own. Reported per scenario: in the event's task, the
// parse (text only) and the page's own handling (apply) apart and together; the time from the
// event to the next animation frame and to the end of that frame's rendering; and the longest
// main-thread task (Long Tasks and Long Animation Frames, which report only tasks over 50 ms; none
// is reported as 0). The floor: for text, JSON.parse alone on the same texts; for both, the same
// frame timings of a delivery that hands over nothing, measured between the runs. While typing,
// the slowest keystroke from input to its painted frame (Event Timing) is reported too, and at the
// end the page's JavaScript heap after a full collection.
//
//   node bench/workspace_event.mjs [--runs N] [--workload small|realistic|both]
//                                  [--delivery pieces|text|both]

import { parseArgs } from "node:util";
import { scriptedHost, startBrowser } from "../e2e/harness.mjs";
import { addAnswer, golden, moveToFront, realisticWorkspace, resolveAnswer } from "./realistic_workspace.mjs";

const { values } = parseArgs({
  options: {
    runs: { type: "string", default: "40" },
    workload: { type: "string", default: "both" },
    delivery: { type: "string", default: "pieces" },
  },
});
const runs = Number(values.runs);
const kGrillings = 1000;

function smallWorkspace(count) {
  const workspace = golden("workspace with every list");
  const [template] = workspace.grillings;
  workspace.grillings = Array.from({ length: count }, (_, i) => ({
    ...structuredClone(template),
    id: `grilling-${i}`,
    title: `Grilling number ${i}`,
  }));
  workspace.authoredGrillingIds = workspace.grillings.map((g) => g.id);
  workspace.pinnedGrillingIds = [];
  workspace.routedThreads = [];
  workspace.openPoolThreads = [];
  return workspace;
}

function median(samples) {
  if (samples.length === 0) return null;
  const sorted = [...samples].sort((a, b) => a - b);
  return Number(sorted[Math.floor(sorted.length / 2)].toFixed(2));
}
const max = (samples) => (samples.length === 0 ? 0 : Number(Math.max(...samples).toFixed(2)));

// Installed in the page: the long-task recorders and the delivery of one event. Entries are kept
// with their start, and only those that overlap an event's delivery count: building the next
// event's text (structuredClone and JSON.stringify of megabytes) is the benchmark's, not the page's.
function pageTools() {
  window.__long = { tasks: [], frames: [], keys: [] };
  window.__windows = [];
  const keep = (into) => (list) => {
    for (const entry of list.getEntries()) into().push({ start: entry.startTime, end: entry.startTime + entry.duration, name: entry.name });
  };
  new PerformanceObserver(keep(() => window.__long.tasks)).observe({ type: "longtask", buffered: false });
  try {
    new PerformanceObserver(keep(() => window.__long.frames)).observe({ type: "long-animation-frame", buffered: false });
  } catch {
    // Older engines lack Long Animation Frames; the Long Tasks figure stands alone then.
  }
  new PerformanceObserver(keep(() => window.__long.keys)).observe({ type: "event", durationThreshold: 16, buffered: false });
  window.__resetLong = () => {
    window.__long = { tasks: [], frames: [], keys: [] };
    window.__windows = [];
  };
  // The durations of the entries of one kind that overlap a delivery.
  window.__longDuring = () => {
    const overlaps = (entry) => window.__windows.some(([start, end]) => entry.start < end && entry.end > start);
    const durations = (entries) => entries.filter(overlaps).map((entry) => entry.end - entry.start);
    const keys = ["keydown", "keypress", "input", "keyup"];
    return {
      tasks: durations(window.__long.tasks),
      frames: durations(window.__long.frames),
      keys: window.__long.keys.filter((entry) => keys.includes(entry.name)).map((entry) => entry.end - entry.start),
    };
  };
  window.__frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const afterRendering = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
  // The window's host object keeps the elements of the payload's top-level lists from one event
  // to the next, keyed by their text, and hands over again, frozen, those whose text did not change.
  const deepFreeze = (value) => {
    if (value === null || typeof value !== "object" || Object.isFrozen(value)) return value;
    Object.freeze(value);
    for (const key in value) deepFreeze(value[key]);
    return value;
  };
  let held = new Map();
  window.__forgetPieces = () => {
    held = new Map();
  };
  // The payload the host object hands over for `workspace`, made as the window makes it.
  window.__pieced = (workspace) => {
    const pieces = new Map();
    const payload = {};
    for (const [key, value] of Object.entries(workspace)) {
      if (!Array.isArray(value)) {
        payload[key] = JSON.parse(JSON.stringify(value));
        continue;
      }
      payload[key] = value.map((element) => {
        const text = JSON.stringify(element);
        const piece = pieces.get(text) ?? held.get(text) ?? deepFreeze(JSON.parse(text));
        pieces.set(text, piece);
        return piece;
      });
    }
    held = pieces;
    return payload;
  };
  // Delivers one event in a task of its own, then waits for the next frame and for the end of its
  // rendering. A text is parsed in the event's task; a payload object is handed over as it is;
  // null hands over nothing (the floor).
  window.__deliver = async (event) => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const start = performance.now();
    const payload = typeof event === "string" ? JSON.parse(event) : event;
    const parsed = performance.now();
    if (payload !== null) window.__emit("grilling-workspace-updated", payload);
    const applied = performance.now();
    await window.__frame();
    const frame = performance.now();
    await afterRendering();
    const rendered = performance.now();
    if (payload !== null) window.__windows.push([start, rendered]);
    // Whatever the caller does next runs in a task of its own, outside the delivery.
    await new Promise((resolve) => setTimeout(resolve, 0));
    return {
      parse: parsed - start,
      apply: applied - parsed,
      handled: applied - start,
      toFrame: frame - start,
      toRendered: rendered - start,
    };
  };
}

async function openWorkload(browser, origin, workspace) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 840 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  const answers = {
    get_grilling_workspace: { ok: workspace },
    get_harness_accounts: { ok: [] },
    check_for_tarnwick_update: { ok: null },
  };
  await page.addInitScript(scriptedHost, { answers });
  await page.addInitScript(pageTools);
  await page.goto(`${origin}/index.html`);
  await page.locator("[data-slot=active-pairing]").waitFor();
  return { page, errors };
}

// Delivers the events of one scenario: `make(run)` builds, in the page and just before, the
// workspaces of one run, each delivered as its own event in `delivery`. Measured between runs:
// JSON.parse of each text (text delivery) and a delivery of nothing (the frame floor).
async function eventRuns(page, make, count, delivery) {
  return page.evaluate(
    async ({ make, count, delivery }) => {
      const build = new Function("run", `return (${make})(run);`);
      const parseOnly = [];
      const floor = [];
      const timings = [];
      let bytes = 0;
      const prepare = (workspace) => {
        if (delivery === "pieces") return window.__pieced(workspace);
        const text = JSON.stringify(workspace);
        bytes = text.length;
        const start = performance.now();
        JSON.parse(text);
        parseOnly.push(performance.now() - start);
        return text;
      };
      // The page holds the pieces of the last event before the first measured one, as it does
      // once the window has sent it one.
      if (delivery === "pieces") {
        window.__forgetPieces();
        await window.__deliver(window.__pieced(window.__workspace));
      }
      window.__resetLong();
      for (let run = 0; run < count; run += 1) {
        const made = build(run);
        for (const workspace of Array.isArray(made) ? made : [made]) {
          const event = prepare(workspace);
          await window.__frame();
          await window.__frame();
          floor.push(await window.__deliver(null));
          timings.push(await window.__deliver(event));
        }
      }
      await window.__frame();
      await new Promise((resolve) => setTimeout(resolve, 100));
      return { parseOnly, floor, timings, long: window.__longDuring(), bytes, delivery };
    },
    { make: make.toString(), count, delivery },
  );
}

// A text delivery also parses in the event's task; pieces arrive parsed, and their spread
// matters more.
function timingSummary(timings, delivery) {
  const of = (name) => timings.map((timing) => timing[name]);
  const text = delivery !== "pieces";
  return {
    ...(text && { medianParseInEventMs: median(of("parse")) }),
    medianApplyMs: median(of("apply")),
    maxApplyMs: max(of("apply")),
    ...(text && { medianParseAndApplyMs: median(of("handled")), maxParseAndApplyMs: max(of("handled")) }),
    medianEventToNextFrameMs: median(of("toFrame")),
    ...(!text && { maxEventToNextFrameMs: max(of("toFrame")) }),
    medianEventToRenderedMs: median(of("toRendered")),
    ...(!text && { maxEventToRenderedMs: max(of("toRendered")) }),
  };
}

function floorSummary(result) {
  const of = (name) => result.floor.map((timing) => timing[name]);
  return {
    ...(result.delivery === "text" ? { medianJsonParseMs: median(result.parseOnly) } : {}),
    floorMedianToNextFrameMs: median(of("toFrame")),
    floorMedianToRenderedMs: median(of("toRendered")),
  };
}

function longSummary(long) {
  return {
    longestLongTaskMs: max(long.tasks),
    longTasks: long.tasks.length,
    longestLongAnimationFrameMs: max(long.frames),
  };
}

function summary(result) {
  return {
    delivery: result.delivery,
    events: result.timings.length,
    ...(result.delivery === "text" ? { payloadBytes: result.bytes } : {}),
    ...floorSummary(result),
    ...timingSummary(result.timings, result.delivery),
    ...longSummary(result.long),
  };
}

async function smallWorkload(env) {
  const workspace = smallWorkspace(kGrillings);
  const { page, errors } = await openWorkload(env.browser, env.origin, workspace);
  await page.evaluate((w) => {
    window.__workspace = w;
  }, workspace);
  // Each run changes one Grilling's title, as one Drive's progress would.
  const result = await eventRuns(
    page,
    (run) => {
      const next = structuredClone(window.__workspace);
      next.grillings[run % next.grillings.length].title = `Changed in run ${run}`;
      return next;
    },
    runs,
    "text",
  );
  await page.close();
  return { oneTitleChanged: summary(result), errors };
}

// The realistic scenarios in one delivery, on a page that has loaded the workspace.
async function realisticScenarios(page, delivery) {
  const report = {};
  report.unchanged = summary(await eventRuns(page, () => structuredClone(window.__workspace), runs, delivery));
  // One Answer more on another Grilling each run; the Grillings before it keep theirs.
  report.oneAnswer = summary(
    await eventRuns(
      page,
      (run) => {
        const next = structuredClone(window.__workspace);
        for (let i = 0; i <= run; i += 1) window.__addAnswer(next, 1 + 5 * i, `Answer given in run ${i}.`);
        return next;
      },
      runs,
      delivery,
    ),
  );
  // Two events per run on another Grilling each run, authored and not in turn: its Answer, then
  // its Drive's result; with each the Grilling moves to the front of the list. What earlier runs
  // changed stays.
  await page.evaluate(() => {
    window.__live = structuredClone(window.__workspace);
  });
  report.answerThenResultMoving = summary(
    await eventRuns(
      page,
      (run) => {
        const live = window.__live;
        const id = `g${2 + 5 * run}`;
        window.__addAnswer(live, live.grillings.findIndex((g) => g.id === id), `Answer given in run ${run}.`);
        window.__moveToFront(live, id);
        const answered = structuredClone(live);
        window.__resolveAnswer(live, id, `Understood in run ${run}.`);
        return [answered, structuredClone(live)];
      },
      runs,
      delivery,
    ),
  );

  // Typing into the open Question's Answer box while events arrive every 250 ms, alternately the
  // same snapshot and one with an Answer more.
  const box = page.locator("form[data-slot='composer'] :is(textarea, input[type='text'])").first();
  let typing = null;
  if ((await box.count()) > 0) {
    await box.click();
    await box.fill("");
    await page.evaluate(
      async ({ count, delivery }) => {
        const events = [];
        if (delivery === "pieces") {
          window.__forgetPieces();
          await window.__deliver(window.__pieced(window.__workspace));
        }
        for (let run = 0; run < count; run += 1) {
          const next = structuredClone(window.__workspace);
          if (run % 2 === 1) window.__addAnswer(next, 502 + 5 * run, `Answer given while typing, run ${run}.`);
          events.push(delivery === "pieces" ? window.__pieced(next) : JSON.stringify(next));
        }
        window.__typingEvents = events;
        window.__resetLong();
      },
      { count: runs, delivery },
    );
    const events = page.evaluate(async () => {
      const timings = [];
      for (const event of window.__typingEvents) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        timings.push(await window.__deliver(event));
      }
      return timings;
    });
    const sentence = "The rollout waits for the billing export, then goes region by region. ";
    const deadline = Date.now() + runs * 250;
    let typed = 0;
    while (Date.now() < deadline) {
      await page.keyboard.type(sentence, { delay: 40 });
      typed += sentence.length;
    }
    const timings = await events;
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    const long = await page.evaluate(() => window.__longDuring());
    const value = await box.inputValue();
    typing = {
      delivery,
      events: timings.length,
      keystrokes: typed,
      typedTextKept: value.length === typed,
      ...timingSummary(timings, delivery),
      ...longSummary(long),
      slowestKeystrokeToPaintMs: max(long.keys),
    };
    await page.evaluate(() => {
      delete window.__typingEvents;
    });
  }
  report.typing = typing ?? "no Answer box on the page";
  return report;
}

async function realisticWorkload(env) {
  const workspace = realisticWorkspace(kGrillings);
  const { page, errors } = await openWorkload(env.browser, env.origin, workspace);
  await page.evaluate(
    ({ w, helpers }) => {
      window.__workspace = w;
      for (const [name, text] of Object.entries(helpers)) window[name] = new Function(`return (${text})`)();
    },
    {
      w: workspace,
      helpers: {
        __addAnswer: addAnswer.toString(),
        __moveToFront: moveToFront.toString(),
        __resolveAnswer: resolveAnswer.toString(),
      },
    },
  );
  const deliveries = values.delivery === "both" ? ["pieces", "text"] : [values.delivery];
  const report = {};
  for (const delivery of deliveries) report[delivery] = await realisticScenarios(page, delivery);
  // What the page holds once the events are handled, after a full collection, without the
  // benchmark's own copies.
  await page.evaluate(() => {
    delete window.__workspace;
    delete window.__live;
    window.__forgetPieces();
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  report.jsHeapAfterCollectionMB = Number((usedSize / 2 ** 20).toFixed(1));
  await page.close();
  return { ...report, errors };
}

const env = await startBrowser("tarnwick-bench-");
try {
  const version = env.browser.version();
  if (!["pieces", "text", "both"].includes(values.delivery)) throw new Error(`unknown delivery ${values.delivery}`);
  const report = { chromium: version, grillings: kGrillings, runs };
  if (values.workload !== "realistic") report.small = await smallWorkload(env);
  if (values.workload !== "small") report.realistic = await realisticWorkload(env);
  console.log(JSON.stringify(report, null, 2));
} finally {
  await env.close();
}
