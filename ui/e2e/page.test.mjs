// The built page in Debian's Chromium under the application's security policy.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { buildInterface } from "../scripts/build.mjs";
import { kLoaderGlobal, kStartedEvent } from "../scripts/page.mjs";
import { serve } from "./server.mjs";

const kChromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
const kBackground = "rgb(23, 23, 23)";

let folder;
let server;
let origin;
let context;
let page;
let started;
const violations = [];

before(async () => {
  folder = await mkdtemp(path.join(tmpdir(), "tarnwick-page-"));
  const dist = path.join(folder, "dist");
  const metadata = await buildInterface(dist);
  ({ server, origin } = await serve(dist, metadata.indexScriptHashes));
  context = await chromium.launchPersistentContext(path.join(folder, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: kChromiumFlags,
  });
  page = context.pages()[0] ?? (await context.newPage());
  // Refusals show as console errors (integrity, policy) or failed responses; the browser's
  // own favicon request is not the page's.
  page.on("console", (message) => {
    if (/valid digest|blocked|Refused/i.test(message.text())) violations.push(message.text());
  });
  page.on("response", (response) => {
    if (response.status() >= 400 && !response.url().endsWith("/favicon.ico")) violations.push(response.url());
  });
  // Registered before any page script, so the start event cannot be missed.
  await page.addInitScript((event) => {
    window.__startEvents = [];
    addEventListener(event, (e) => window.__startEvents.push(Object.keys(e.detail ?? {}).sort()));
  }, kStartedEvent);
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.__startEvents.length > 0, null, { timeout: 15000 });
  started = await page.evaluate(() => window.__startEvents);
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("built page", () => {
  it("runs the hashed start-up script, which starts the module", async () => {
    assert.deepEqual(started, [["start"]]);
    const exported = await page.evaluate((name) => Object.keys(window[name] ?? {}).sort(), kLoaderGlobal);
    assert.deepEqual(exported, ["default", "hasHost", "hostFunctions"]);
    assert.deepEqual(violations, []);
  });

  it("refuses an inline script without its hash", async () => {
    const outcome = await page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true });
          const script = document.createElement("script");
          script.textContent = "window.__unhashedRan = true;";
          document.head.append(script);
        }),
    );
    assert.match(outcome, /^script-src/);
    assert.equal(await page.evaluate(() => window.__unhashedRan), undefined);
  });

  it("applies the style sheet and loads the typeface", async () => {
    const styles = await page.evaluate(async () => {
      await document.fonts.load("16px Inter");
      const inter = [...document.fonts].find((face) => face.family.replaceAll('"', "") === "Inter");
      return {
        background: getComputedStyle(document.body).backgroundColor,
        height: getComputedStyle(document.body).height === `${innerHeight}px`,
        margin: getComputedStyle(document.body).margin,
        font: inter?.status,
        family: getComputedStyle(document.body).fontFamily,
      };
    });
    assert.deepEqual(styles, {
      background: kBackground,
      height: true,
      margin: "0px",
      font: "loaded",
      family: 'Inter, system-ui, -apple-system, "Segoe UI", sans-serif',
    });
  });

  it("wraps a long unbroken title inside its container", async () => {
    const box = await page.evaluate(() => {
      const container = document.createElement("div");
      container.style.cssText = "display: flex; width: 240px;";
      const title = document.createElement("h2");
      title.className = "trw-wrap-anywhere";
      title.textContent = "W".repeat(300);
      container.append(title);
      document.body.append(container);
      const result = {
        container: container.getBoundingClientRect().width,
        title: title.getBoundingClientRect().width,
        overflow: container.scrollWidth,
        lines: Math.round(title.getBoundingClientRect().height / parseFloat(getComputedStyle(title).lineHeight)),
      };
      container.remove();
      return result;
    });
    assert.equal(box.container, 240);
    assert.ok(box.title <= 240, `title is ${box.title}px wide`);
    assert.ok(box.overflow <= 240, `container scrolls to ${box.overflow}px`);
    assert.ok(box.lines > 1, "the title should wrap");
  });

  it("stops the shimmer when reduced motion is preferred", async () => {
    const shimmer = async () =>
      page.evaluate(() => {
        const text = document.createElement("span");
        text.className = "trw-shimmer";
        text.textContent = "Driving";
        document.body.append(text);
        const style = getComputedStyle(text);
        const result = {
          animation: style.animationName,
          gradient: style.backgroundImage.includes("gradient"),
          fill: style.webkitTextFillColor === style.color,
        };
        text.remove();
        return result;
      });
    await page.emulateMedia({ reducedMotion: "no-preference" });
    assert.deepEqual(await shimmer(), { animation: "trw-shimmer", gradient: true, fill: false });
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.deepEqual(await shimmer(), { animation: "none", gradient: false, fill: true });
  });

  it("keeps the dark palette under a light colour scheme", async () => {
    for (const colorScheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme });
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), kBackground);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).color), "rgb(242, 242, 242)");
    }
  });
});
