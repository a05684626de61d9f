// Applying a workspace event of 1,000 Grillings, one of them changed, in Debian's Chromium: the
// time from the event's JSON text to the next frame, against JSON.parse alone on the same text.
//
//   node bench/workspace_event.mjs [--runs N]

import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { scriptedHost, startBrowser } from "../e2e/harness.mjs";

const { values } = parseArgs({ options: { runs: { type: "string", default: "40" } } });
const runs = Number(values.runs);
const kGrillings = 1000;

const goldens = JSON.parse(readFileSync(new URL("../tests/fixtures/contract-golden.json", import.meta.url), "utf8"));
const base = JSON.parse(goldens.find((g) => g.name === "workspace with every list").text);

function workspaceOf(count) {
  const workspace = structuredClone(base);
  const [template] = base.grillings;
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
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const env = await startBrowser("tarnwick-bench-");
try {
  const { browser, origin } = env;
  const page = await browser.newPage({ viewport: { width: 1280, height: 840 } });
  const workspace = workspaceOf(kGrillings);
  const answers = {
    get_grilling_workspace: { ok: workspace },
    get_harness_accounts: { ok: [] },
    check_for_tarnwick_update: { ok: null },
  };
  await page.addInitScript(scriptedHost, { answers });
  await page.goto(`${origin}/index.html`);
  await page.locator("[data-slot=active-pairing]").waitFor();

  const result = await page.evaluate(
    async ({ workspace, runs }) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      // Each run changes one Grilling's title, as one Drive's progress would.
      const texts = Array.from({ length: runs }, (_, run) => {
        const next = structuredClone(workspace);
        next.grillings[run % next.grillings.length].title = `Changed in run ${run}`;
        return JSON.stringify(next);
      });
      const parseOnly = [];
      for (const text of texts) {
        const start = performance.now();
        JSON.parse(text);
        parseOnly.push(performance.now() - start);
      }
      // The state and the views update synchronously when the event is handled; the frame after
      // it is what the user sees. An idle frame gives the floor that the frame rate sets.
      const applied = [];
      const toFrame = [];
      const idleFrame = [];
      for (const text of texts) {
        await frame();
        const start = performance.now();
        window.__emit("grilling-workspace-updated", JSON.parse(text));
        applied.push(performance.now() - start);
        await frame();
        toFrame.push(performance.now() - start);
        await frame();
        const idle = performance.now();
        await frame();
        idleFrame.push(performance.now() - idle);
      }
      return { parseOnly, applied, toFrame, idleFrame, bytes: texts[0].length };
    },
    { workspace, runs },
  );
  const report = {
    grillings: kGrillings,
    payloadBytes: result.bytes,
    runs,
    medianJsonParseMs: Number(median(result.parseOnly).toFixed(2)),
    medianParseAndApplyMs: Number(median(result.applied).toFixed(2)),
    medianEventToNextFrameMs: Number(median(result.toFrame).toFixed(2)),
    medianIdleFrameMs: Number(median(result.idleFrame).toFixed(2)),
  };
  console.log(JSON.stringify(report));
} finally {
  await env.close();
}
