// What the browser suites share: one built interface served on loopback, Chromium, pages whose
// uncaught errors are collected, and a scripted host object.

import { mkdtemp, rm } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { buildInterface } from "../scripts/build.mjs";
import { kMetadataFile } from "../scripts/page.mjs";
import { serve } from "./server.mjs";

const kChromiumFlags = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"];

const goldens = JSON.parse(readFileSync(new URL("../tests/fixtures/contract-golden.json", import.meta.url), "utf8"));

// A golden record by its name in tests/fixtures/contract-golden.json.
export function golden(name) {
  return JSON.parse(goldens.find((g) => g.name === name).text);
}

// Builds the interface (or takes the build scripts/test-e2e.mjs made for every suite), serves it
// and starts Chromium; `close` undoes all of it.
export async function startBrowser(prefix) {
  const folder = await mkdtemp(path.join(tmpdir(), prefix));
  const shared = process.env.TARNWICK_TEST_DIST;
  const dist = shared || path.join(folder, "dist");
  const metadata = shared
    ? JSON.parse(readFileSync(path.join(shared, kMetadataFile), "utf8"))
    : await buildInterface(dist);
  const { server, origin } = await serve(dist, metadata.indexScriptHashes);
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: kChromiumFlags });
  return {
    browser,
    origin,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
      await rm(folder, { recursive: true, force: true });
    },
  };
}

// Opens the page; `errors` collects uncaught errors, console errors and failed loads.
// `setup` ({script, arg}) runs before any page script, e.g. scriptedHost below.
export async function openPage(env, viewport, setup) {
  const page = await env.browser.newPage({ viewport });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    // Failed loads are judged by their responses below, so the browser's own favicon request
    // does not count; Chromium does not know the policy's navigate-to directive and says so.
    const text = message.text();
    if (message.type() === "error" && !text.includes("navigate-to") && !text.startsWith("Failed to load resource")) {
      errors.push(text);
    }
  });
  page.on("response", (response) => {
    if (response.status() >= 400 && !response.url().endsWith("/favicon.ico")) errors.push(response.url());
  });
  if (setup) await page.addInitScript(setup.script, setup.arg);
  await page.goto(`${env.origin}/index.html`);
  return { page, errors };
}

// The host object the desktop shell injects, scripted: every invoke is recorded in
// window.__invokes as [name] or [name, args] and answered from `answers`: {ok: value},
// {err: refusal}, or "hold" (settled later by window.__release(name, {ok} | {err})).
// window.__emit(event, payload) delivers an event to the page's listeners.
// Like the app, it numbers the workspace snapshots it hands over in the order it takes them: an
// answer to the workspace question when the question comes (a held one too), an event when it is
// emitted.
export function scriptedHost({ answers }) {
  window.__invokes = [];
  window.__held = {};
  const listeners = new Map();
  let taken = 0;
  const snapshotNumbered = (value, number) =>
    value !== null && typeof value === "object" && "sequence" in value ? { ...value, sequence: number } : value;
  const workspaceAnswer = (name) => (name === "get_grilling_workspace" ? (taken += 1) : null);
  window.__emit = (event, payload) => {
    const delivered = event === "grilling-workspace-updated" ? snapshotNumbered(payload, (taken += 1)) : payload;
    for (const handler of listeners.get(event) ?? []) handler({ event, payload: delivered });
  };
  window.__release = (name, outcome) => {
    const pending = window.__held[name] ?? [];
    window.__held[name] = [];
    for (const { resolve, reject, number } of pending) {
      "err" in outcome ? reject(outcome.err) : resolve(number === null ? outcome.ok : snapshotNumbered(outcome.ok, number));
    }
  };
  window.__answers = answers;
  window.__TARNWICK__ = {
    invoke(name, args) {
      window.__invokes.push(args === undefined ? [name] : [name, args]);
      const answer = window.__answers[name];
      if (answer === undefined) return Promise.reject({ code: "store_operation_failed", message: `${name} is not scripted` });
      const number = workspaceAnswer(name);
      if (answer === "hold") return new Promise((resolve, reject) => (window.__held[name] ??= []).push({ resolve, reject, number }));
      if (answer !== null && typeof answer === "object" && "err" in answer) return Promise.reject(answer.err);
      return Promise.resolve(number === null ? answer.ok : snapshotNumbered(answer.ok, number));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

export const invokes = (page) => page.evaluate(() => window.__invokes);
export const invokedNames = async (page) => (await invokes(page)).map(([name]) => name);

// Two animation frames: what the last change drew is on screen.
export const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Builds a test page of our own (an HTML file under e2e/fixtures that mounts components) with
// the interface's plugins into `outDir`; the loopback server then serves it as the page.
export async function buildFixture(fixture, outDir) {
  const [{ build }, { default: solid }, { default: tailwindcss }] = await Promise.all([
    import("vite"),
    import("vite-plugin-solid"),
    import("@tailwindcss/vite"),
  ]);
  const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
  await build({
    root,
    configFile: false,
    publicDir: false,
    logLevel: "warn",
    plugins: [solid(), tailwindcss()],
    build: {
      outDir,
      emptyOutDir: true,
      target: "es2022",
      modulePreload: false,
      reportCompressedSize: false,
      rolldownOptions: {
        input: path.join(root, fixture),
        external: ["/assets/InterVariable.woff2"],
        checks: { bundlerTimings: false },
      },
    },
  });
}
