// Rendered Markdown in Debian's Chromium: raw HTML stays text, refused links lead nowhere, and a
// click on an allowed link goes to the opener without navigating the page
// (e2e/fixtures/markdown_fixture.tsx).

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { buildFixture } from "./harness.mjs";
import { serve } from "./server.mjs";

const kFixture = "e2e/fixtures/markdown.html";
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
const kWait = { timeout: 5000 };

let folder;
let server;
let origin;
let context;
let page;


before(async () => {
  folder = await mkdtemp(path.join(tmpdir(), "tarnwick-markdown-"));
  const dist = path.join(folder, "dist");
  await buildFixture(kFixture, dist);
  ({ server, origin } = await serve(dist, []));
  context = await chromium.launchPersistentContext(path.join(folder, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: kChromiumFlags,
  });
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("rendered Markdown", () => {
  beforeEach(async () => {
    await page?.close();
    page = await context.newPage();
    await page.goto(`${origin}/${kFixture}`);
    await page.waitForSelector("#conversation a", kWait);
    // Nothing may leave the machine: the opener only records, and a page that navigated or
    // reloaded loses the marker.
    await page.evaluate(() => {
      window.opened = [];
      window.open = (...args) => {
        window.opened.push(args);
        return null;
      };
      window.stillHere = true;
      document.addEventListener("click", () => window.markdownLog.push("document:click"));
    });
  });

  const opened = () => page.evaluate(() => window.opened);
  const clicksAbove = () => page.evaluate(() => window.markdownLog);
  const stayed = async (url) => {
    assert.equal(page.url(), url);
    assert.equal(await page.evaluate(() => window.stillHere), true);
  };

  it("shows raw HTML as typed, and keeps a refused link's text without a destination", async () => {
    const first = page.locator("#conversation p").first();
    assert.match(await first.innerText(), /^<b>bold<\/b> x y$/);
    assert.equal(await page.locator("#conversation b").count(), 0);
    assert.equal(await page.getAttribute("#conversation a >> text=x", "href"), "");
    assert.match(await page.getAttribute("#conversation a >> text=y", "href"), /^https:\/\//i);
    assert.equal(await page.getAttribute("#conversation", "class"), "qv-md text-sm leading-relaxed text-foreground/90");
    assert.equal(await page.getAttribute("#conversation img", "referrerpolicy"), "no-referrer");
  });

  it("hands an https link to the opener without navigating or reaching the parent", async () => {
    const url = page.url();
    await page.click("#conversation a >> text=y");
    assert.deepEqual(await opened(), [["HTTPS://example.com", "_blank", "noopener"]]);
    assert.deepEqual(await clicksAbove(), []);
    await stayed(url);
    await page.click("#conversation a >> text=mail");
    assert.deepEqual((await opened())[1], ["mailto:team@example.com", "_blank", "noopener"]);
  });

  it("takes over clicks on refused and relative links and opens nothing", async () => {
    const url = page.url();
    await page.click("#conversation a >> text=x");
    await page.click("#conversation a >> text=relative");
    assert.deepEqual(await opened(), []);
    assert.deepEqual(await clicksAbove(), []);
    await stayed(url);
  });

  it("leaves clicks outside links alone", async () => {
    await page.click("#conversation p >> nth=0", { position: { x: 2, y: 2 } });
    assert.deepEqual(await clicksAbove(), ["parent:click", "document:click"]);
    assert.deepEqual(await opened(), []);
  });

  it("shows images in the spec preview as their alt text", async () => {
    assert.equal(await page.getAttribute("#spec", "data-slot"), "spec-markdown-preview");
    assert.equal(await page.locator("#spec img").count(), 0);
    assert.match(await page.innerText("#spec"), /\[Image: the diagram\]/);
    const box = page.locator('#spec input[type="checkbox"]');
    assert.equal(await box.isChecked(), true);
    assert.equal(await box.isDisabled(), true);
  });
});
