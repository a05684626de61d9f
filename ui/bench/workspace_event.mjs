// Applying workspace events of 1,000 Grillings in Debian's Chromium, in two workloads:
//
// - "small": the golden workspace's bare Grilling copied 1,000 times (about 550 bytes each), one
//   Grilling's title changed per event, as this benchmark always measured;
// - "realistic": Grillings as people make them (bench/realistic_workspace.mjs), about 6 MB of
//   JSON with thousands of Open Pool entries, in three scenarios: the same snapshot again, one
//   Answer more per event, and events arriving while the user types an Answer.
//
// Each event is handled as the window delivers it: in a task of its own, its JSON text parsed and
// handed to the page's listener. Reported per scenario: JSON.parse alone on the same texts (the
// floor); in the event's task, the parse and the page's own handling (apply) apart and together;
// the time from the event to the next animation frame and to the end of that frame's rendering;
// and the longest main-thread task (Long Tasks and Long Animation Frames, which report only tasks
// over 50 ms; none is reported as 0). While typing, the slowest keystroke from input to its
// painted frame (Event Timing) is reported too, and at the end the page's JavaScript heap after a
// full collection.
//
//   node bench/workspace_event.mjs [--runs N] [--workload small|realistic|both]

import { parseArgs } from "node:util";
import { scriptedHost, startBrowser } from "../e2e/harness.mjs";
import { addAnswer, golden, realisticWorkspace } from "./realistic_workspace.mjs";

const { values } = parseArgs({
  options: { runs: { type: "string", default: "40" }, workload: { type: "string", default: "both" } },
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
  // Parses and delivers one event text in a task of its own, then waits for the next frame and for
  // the end of its rendering.
  window.__deliver = async (text) => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const start = performance.now();
    const payload = JSON.parse(text);
    const parsed = performance.now();
    window.__emit("grilling-workspace-updated", payload);
    const applied = performance.now();
    await window.__frame();
    const frame = performance.now();
    await afterRendering();
    const rendered = performance.now();
    window.__windows.push([start, rendered]);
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

// Delivers one text per run, made in the page by `make(run)` just before; the floor is JSON.parse
// of the same text, measured before its delivery.
async function eventRuns(page, make, count) {
  return page.evaluate(
    async ({ make, count }) => {
      const build = new Function("run", `return (${make})(run);`);
      const parseOnly = [];
      const timings = [];
      let bytes = 0;
      window.__resetLong();
      for (let run = 0; run < count; run += 1) {
        const text = build(run);
        bytes = text.length;
        const start = performance.now();
        JSON.parse(text);
        parseOnly.push(performance.now() - start);
        await window.__frame();
        await window.__frame();
        timings.push(await window.__deliver(text));
      }
      await window.__frame();
      await new Promise((resolve) => setTimeout(resolve, 100));
      return { parseOnly, timings, long: window.__longDuring(), bytes };
    },
    { make: make.toString(), count },
  );
}

function timingSummary(timings) {
  const of = (name) => timings.map((timing) => timing[name]);
  return {
    medianParseInEventMs: median(of("parse")),
    medianApplyMs: median(of("apply")),
    maxApplyMs: max(of("apply")),
    medianParseAndApplyMs: median(of("handled")),
    maxParseAndApplyMs: max(of("handled")),
    medianEventToNextFrameMs: median(of("toFrame")),
    medianEventToRenderedMs: median(of("toRendered")),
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
    payloadBytes: result.bytes,
    medianJsonParseMs: median(result.parseOnly),
    ...timingSummary(result.timings),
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
      return JSON.stringify(next);
    },
    runs,
  );
  await page.close();
  return { oneTitleChanged: summary(result), errors };
}

async function realisticWorkload(env) {
  const workspace = realisticWorkspace(kGrillings);
  const { page, errors } = await openWorkload(env.browser, env.origin, workspace);
  await page.evaluate(
    ({ w, addAnswer }) => {
      window.__workspace = w;
      window.__addAnswer = new Function(`return (${addAnswer})`)();
    },
    { w: workspace, addAnswer: addAnswer.toString() },
  );
  const report = {};
  report.unchanged = summary(await eventRuns(page, () => JSON.stringify(window.__workspace), runs));
  // One Answer more on another Grilling each run; the Grillings before it keep theirs.
  report.oneAnswer = summary(
    await eventRuns(
      page,
      (run) => {
        const next = structuredClone(window.__workspace);
        for (let i = 0; i <= run; i += 1) window.__addAnswer(next, 1 + 5 * i, `Answer given in run ${i}.`);
        return JSON.stringify(next);
      },
      runs,
    ),
  );

  // Typing into the open Question's Answer box while events arrive every 250 ms, alternately the
  // same snapshot and one with an Answer more.
  const box = page.locator("form[data-slot='composer'] :is(textarea, input[type='text'])").first();
  let typing = null;
  if ((await box.count()) > 0) {
    await box.click();
    await page.evaluate((count) => {
      const texts = [];
      for (let run = 0; run < count; run += 1) {
        const next = structuredClone(window.__workspace);
        if (run % 2 === 1) window.__addAnswer(next, 502 + 5 * run, `Answer given while typing, run ${run}.`);
        texts.push(JSON.stringify(next));
      }
      window.__typingTexts = texts;
      window.__resetLong();
    }, runs);
    const events = page.evaluate(async () => {
      const timings = [];
      for (const text of window.__typingTexts) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        timings.push(await window.__deliver(text));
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
      events: timings.length,
      keystrokes: typed,
      typedTextKept: value.length === typed,
      ...timingSummary(timings),
      ...longSummary(long),
      slowestKeystrokeToPaintMs: max(long.keys),
    };
  }
  report.typing = typing ?? "no Answer box on the page";
  // What the page holds once the events are handled, after a full collection, without the
  // benchmark's own copies.
  await page.evaluate(() => {
    delete window.__workspace;
    delete window.__typingTexts;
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
  const report = { chromium: version, grillings: kGrillings, runs };
  if (values.workload !== "realistic") report.small = await smallWorkload(env);
  if (values.workload !== "small") report.realistic = await realisticWorkload(env);
  console.log(JSON.stringify(report, null, 2));
} finally {
  await env.close();
}
