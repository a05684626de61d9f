// A long Grilling in Debian's Chromium: 500 Questions in 50 Question Threads, made from the golden
// records and served by a scripted host. The page loads it, the Questions panel puts every post
// on the page, then the panel is scrolled from top to bottom one step per frame. Long tasks (the
// Long Tasks API, over 50 ms) are recorded throughout; the target is none at all.
//
//   node bench/conversation.mjs [--threads N] [--per-thread N] [--step PX]

import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { startBrowser } from "../e2e/harness.mjs";

const { values } = parseArgs({
  options: {
    threads: { type: "string", default: "50" },
    "per-thread": { type: "string", default: "10" },
    step: { type: "string", default: "400" },
  },
});
const kThreads = Number(values.threads);
const kPerThread = Number(values["per-thread"]);
const kStep = Number(values.step);
const kTargetMs = 50;

const goldens = JSON.parse(readFileSync(new URL("../tests/fixtures/contract-golden.json", import.meta.url), "utf8"));
const golden = (name) => structuredClone(JSON.parse(goldens.find((g) => g.name === name).text));

// Every Question but the last of a thread has two answers, one selected; every fifth thread is
// resolved with an understanding; each Question was written by a Drive with reported usage.
function longGrilling() {
  const workspace = golden("workspace with every list");
  const template = golden("grilling with every member");
  const questionTemplate = template.threads[0].questions[1];
  const driveTemplate = golden("drive with every member");
  const grilling = workspace.grillings[0];
  grilling.isAuthor = true;
  grilling.brief = template.brief;
  grilling.threads = [];
  grilling.drives = [];
  let number = 0;
  for (let t = 0; t < kThreads; t += 1) {
    const threadId = `thread-${t}`;
    const resolved = t % 5 === 4;
    const questions = [];
    for (let turn = 1; turn <= kPerThread; turn += 1) {
      number += 1;
      const driveId = `drive-${t}-${turn}`;
      const last = turn === kPerThread;
      const answers = last && !resolved
        ? []
        : questionTemplate.answers.map((answer, index) => ({
            ...structuredClone(answer),
            id: `answer-${t}-${turn}-${index}`,
            selected: index === 0,
          }));
      questions.push({
        ...structuredClone(questionTemplate),
        threadId,
        turn,
        number,
        body: `${questionTemplate.body} Question **${number}** weighs \`option ${turn}\` against the [notes](https://example.com/${number}).`,
        routedTo: null,
        selectedAnswerId: answers[0]?.id ?? null,
        producedByDriveId: driveId,
        answers,
      });
      grilling.drives.push({
        ...structuredClone(driveTemplate),
        id: driveId,
        target: turn === 1 ? "initial" : "question",
        threadId: turn === 1 ? null : threadId,
        turn: turn === 1 ? null : turn - 1,
        status: "succeeded",
        failureMessage: null,
        superseded: false,
        result: null,
      });
    }
    grilling.threads.push({
      id: threadId,
      title: `Thread ${t + 1}`,
      state: resolved ? "resolved" : "open",
      understanding: resolved ? `Thread ${t + 1} settled on **option ${kPerThread}**.` : null,
      resolutionSourceDriveId: null,
      superseded: false,
      questions,
    });
  }
  return workspace;
}

function scriptedHost(workspace) {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
  window.__TARNWICK__ = {
    invoke(name) {
      // A host answers in a later task, as its messages arrive; the page's start-up and the
      // first snapshot are then measured apart.
      if (name === "get_grilling_workspace") {
        return new Promise((resolve) =>
          setTimeout(() => {
            window.__workspaceAnsweredAt = performance.now();
            resolve(workspace);
          }, 0),
        );
      }
      if (name === "get_harness_accounts") return Promise.resolve([]);
      if (name === "check_for_tarnwick_update") return Promise.resolve(null);
      return Promise.reject({ code: "store_operation_failed", message: name });
    },
    listen() {
      return Promise.resolve(() => {});
    },
  };
}

const env = await startBrowser("tarnwick-bench-");
try {
  const { browser, origin } = env;
  const page = await browser.newPage({ viewport: { width: 1280, height: 840 } });
  const workspace = longGrilling();
  const questions = kThreads * kPerThread;
  await page.addInitScript(scriptedHost, workspace);
  await page.goto(`${origin}/index.html`);
  const list = page.locator("#questions-panel [data-slot=questions-list]");
  await list.waitFor();
  await page.waitForFunction(
    (count) => document.querySelectorAll("#questions-panel [data-slot=question-post]").length === count,
    questions,
    { timeout: 60_000 },
  );
  const renderedAt = await page.evaluate(() => performance.now());

  const scroll = await list.evaluate(async (element, step) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    await frame();
    await frame();
    const start = performance.now();
    let frames = 0;
    element.scrollTop = 0;
    while (element.scrollTop + element.clientHeight < element.scrollHeight - 1) {
      element.scrollTop += step;
      frames += 1;
      await frame();
    }
    await frame();
    await frame();
    return { start, end: performance.now(), frames, height: element.scrollHeight };
  }, kStep);
  // The observer reports a task once it has ended; give the last ones a moment to arrive.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  const { tasks, answeredAt } = await page.evaluate(() => ({ tasks: window.__longTasks, answeredAt: window.__workspaceAnsweredAt }));

  const longest = (list) => (list.length === 0 ? 0 : Math.max(...list.map((task) => task.duration)));
  const round = (ms) => Number(ms.toFixed(1));
  // The task that hands over the workspace starts before its answer is noted.
  const beforeWorkspace = tasks.filter((task) => task.start + task.duration < answeredAt);
  const loading = tasks.filter((task) => task.start + task.duration >= answeredAt && task.start < scroll.start);
  const scrolling = tasks.filter((task) => task.start >= scroll.start);
  const report = {
    questions,
    threads: kThreads,
    posts: await page.locator("#questions-panel [data-slot=question-post]").count(),
    msFromWorkspaceToEveryPost: round(renderedAt - answeredAt),
    scrollFrames: scroll.frames,
    scrollHeightPx: scroll.height,
    msScrolling: round(scroll.end - scroll.start),
    longTasks: tasks.length,
    longestTaskMs: round(longest(tasks)),
    longestBeforeWorkspaceMs: round(longest(beforeWorkspace)),
    longestLoadingMs: round(longest(loading)),
    loadingTasksMs: loading.map((task) => round(task.duration)),
    longestScrollingMs: round(longest(scrolling)),
    scrollingTasksMs: scrolling.map((task) => round(task.duration)),
    targetMs: kTargetMs,
    meetsTarget: longest(tasks) <= kTargetMs,
  };
  console.log(JSON.stringify(report, null, 2));
} finally {
  await env.close();
}
