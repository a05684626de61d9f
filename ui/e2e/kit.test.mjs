// The interface kit in Debian's Chromium: a fixture page mounts the components with small owners
// (e2e/fixtures/kit_fixture.tsx), and the tests drive them with the real keyboard and pointer.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { buildFixture } from "./harness.mjs";
import { serve } from "./server.mjs";

const kFixture = "e2e/fixtures/kit.html";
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
const kPhone = { width: 390, height: 844 };
const kDesktop = { width: 1280, height: 800 };
const kWait = { timeout: 5000 };

let folder;
let server;
let origin;
let context;
let page;


async function freshPage(viewport) {
  await page?.close();
  page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(`${origin}/${kFixture}`);
  await page.waitForSelector("#menu-top-opener", kWait);
}

const focusedId = () => page.evaluate(() => document.activeElement?.id ?? "");
const log = () => page.evaluate(() => window.kitLog);
const box = (selector) => page.locator(selector).boundingBox();

before(async () => {
  folder = await mkdtemp(path.join(tmpdir(), "tarnwick-kit-"));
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

describe("context menu", () => {
  beforeEach(() => freshPage(kPhone));

  async function openMenu(name) {
    await page.click(`#menu-${name}-opener`);
    await page.waitForSelector(`#menu-${name}[role="menu"]`, kWait);
  }

  it("opens below an opener at the top of the viewport and focuses the first radio item", async () => {
    await openMenu("top");
    const opener = await box("#menu-top-opener");
    const menu = await box("#menu-top");
    assert.equal(menu.x, opener.x);
    assert.equal(menu.y, opener.y + opener.height + 8);
    const style = await page.getAttribute("#menu-top", "style");
    assert.match(style, /^left: \d+(\.\d+)?px; top: \d+(\.\d+)?px$/);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-context-menu-action")), "compact");
    assert.equal(await page.getAttribute("#menu-top-opener", "aria-expanded"), "true");
  });

  it("exposes groups, separators and checked radio items", async () => {
    await openMenu("top");
    const shape = await page.evaluate(() =>
      [...document.querySelectorAll("#menu-top > *")].map((element) =>
        element.getAttribute("role") === "group"
          ? {
              group: element.getAttribute("aria-label"),
              items: [...element.children].map((item) => [
                item.getAttribute("role"),
                item.getAttribute("data-context-menu-action"),
                item.getAttribute("data-context-menu-index"),
                item.getAttribute("aria-checked"),
              ]),
            }
          : { separator: element.getAttribute("role"), orientation: element.getAttribute("aria-orientation") },
      ),
    );
    assert.deepEqual(shape, [
      {
        group: "View",
        items: [
          ["menuitemradio", "compact", "0", "false"],
          ["menuitemradio", "comfortable", "1", "true"],
        ],
      },
      { separator: "separator", orientation: "horizontal" },
      {
        group: "Grilling",
        items: [
          ["menuitem", "rename", "2", null],
          ["menuitem", "archive", "3", null],
          ["menuitem", "delete", "4", null],
        ],
      },
    ]);
  });

  it("opens above an opener near the bottom", async () => {
    await openMenu("bottom");
    const opener = await box("#menu-bottom-opener");
    const menu = await box("#menu-bottom");
    assert.ok(opener.y > 780, `opener at ${opener.y}`);
    assert.equal(menu.y + menu.height, opener.y - 8);
  });

  it("moves a menu too wide for the room to its right so it ends 8 px from the edge", async () => {
    await openMenu("right");
    const opener = await box("#menu-right-opener");
    const menu = await box("#menu-right");
    assert.ok(menu.x < opener.x);
    assert.equal(Math.round(menu.x + menu.width), kPhone.width - 8);
  });

  it("opens at the pointer from the owner's region and suppresses the browser's menu", async () => {
    await page.evaluate(() => addEventListener("contextmenu", (e) => (window.contextMenuSuppressed = e.defaultPrevented)));
    await page.mouse.click(200, 340, { button: "right" });
    await page.waitForSelector("#menu-region-menu", kWait);
    assert.equal(await page.evaluate(() => window.contextMenuSuppressed), true);
    const menu = await box("#menu-region-menu");
    // 340 px down leaves room above the pointer, which wins.
    assert.equal(menu.x, 200);
    assert.equal(menu.y + menu.height, 340 - 8);
    await page.keyboard.press("Enter");
    await page.waitForSelector("#menu-region-menu", { state: "detached", ...kWait });
    assert.deepEqual(await log(), ["region:open:menu-region-opener"]);
  });

  it("moves with the arrow keys, wrapping both ways, and from no active item", async () => {
    await openMenu("top");
    const active = () => page.evaluate(() => document.activeElement?.getAttribute("data-context-menu-index"));
    await page.evaluate(() => document.getElementById("menu-top").focus());
    await page.keyboard.press("ArrowUp");
    assert.equal(await active(), "4");
    await page.keyboard.press("ArrowDown");
    assert.equal(await active(), "0");
    await page.keyboard.press("ArrowUp");
    assert.equal(await active(), "4");
    await page.keyboard.press("Home");
    assert.equal(await active(), "0");
    await page.keyboard.press("End");
    assert.equal(await active(), "4");
    await page.evaluate(() => document.getElementById("menu-top").focus());
    await page.keyboard.press("ArrowDown");
    assert.equal(await active(), "0");
  });

  it("activates an item: closes, returns focus to the opener, then runs the action", async () => {
    await openMenu("top");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#menu-top", { state: "detached", ...kWait });
    assert.equal(await focusedId(), "menu-top-opener");
    // The action saw focus already back on the opener.
    assert.deepEqual(await log(), ["top:delete:menu-top-opener"]);
  });

  it("activates with the pointer, and ignores a disabled item", async () => {
    await openMenu("top");
    await page.hover('#menu-top [data-context-menu-action="rename"]');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-context-menu-action")), "rename");
    // Forced: Playwright itself refuses to click an aria-disabled element.
    await page.click('#menu-top [data-context-menu-action="archive"]', { force: true });
    assert.equal(await page.isVisible("#menu-top"), true);
    await page.click('#menu-top [data-context-menu-action="rename"]');
    await page.waitForSelector("#menu-top", { state: "detached", ...kWait });
    assert.deepEqual(await log(), ["top:rename:menu-top-opener"]);
  });

  it("closes on Escape and returns focus to the opener", async () => {
    await openMenu("top");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#menu-top", { state: "detached", ...kWait });
    assert.equal(await focusedId(), "menu-top-opener");
    assert.deepEqual(await log(), []);
  });

  it("closes on Tab without returning focus, which moves on past the opener", async () => {
    await openMenu("top");
    await page.keyboard.press("Tab");
    await page.waitForSelector("#menu-top", { state: "detached", ...kWait });
    assert.equal(await focusedId(), "after-top-opener");
    assert.deepEqual(await log(), []);
  });

  it("closes on a press outside it without moving focus back", async () => {
    await openMenu("top");
    await page.mouse.click(300, 600);
    await page.waitForSelector("#menu-top", { state: "detached", ...kWait });
    assert.notEqual(await focusedId(), "menu-top-opener");
  });
});

describe("dialogs", () => {
  beforeEach(() => freshPage(kPhone));

  it("does nothing on Escape in an alert dialog, and disables confirm while busy", async () => {
    await page.click("#open-alert");
    await page.waitForSelector('[role="alertdialog"]#fixture-alert', kWait);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#fixture-alert"), true);
    const attributes = await page.evaluate(() => {
      const panel = document.getElementById("fixture-alert");
      const confirm = panel.querySelector('[data-slot="alert-dialog-confirm"]');
      return {
        modal: panel.getAttribute("aria-modal"),
        labelledBy: panel.getAttribute("aria-labelledby"),
        describedBy: panel.getAttribute("aria-describedby"),
        title: document.getElementById("fixture-alert-title")?.textContent,
        warning: document.getElementById("fixture-alert-warning")?.getAttribute("data-slot"),
        warningInDescription: document.getElementById("fixture-alert-description")?.contains(document.getElementById("fixture-alert-warning")),
        variant: confirm.getAttribute("data-variant"),
        label: confirm.textContent,
      };
    });
    assert.deepEqual(attributes, {
      modal: "true",
      labelledBy: "fixture-alert-title",
      describedBy: "fixture-alert-description",
      title: "Reload Tarnwick?",
      warning: "alert-dialog-warning",
      warningInDescription: true,
      variant: "destructive",
      label: "Reload anyway",
    });
    await page.evaluate(() => window.kit.setAlertBusy(true));
    const confirm = page.locator('#fixture-alert [data-slot="alert-dialog-confirm"]');
    assert.equal(await confirm.isDisabled(), true);
    assert.equal(await confirm.textContent(), "Reloading…");
    await page.click("#fixture-alert >> text=Cancel");
    await page.waitForSelector("#fixture-alert", { state: "detached", ...kWait });
    assert.deepEqual(await log(), ["alert:cancel"]);
    await page.waitForFunction(() => document.activeElement?.id === "open-alert", null, kWait);
  });

  it("keeps Tab inside a guarded dialog and closes it on Escape", async () => {
    await page.click("#open-guarded");
    await page.waitForSelector('[role="dialog"]#guarded-dialog', kWait);
    await page.focus("#guarded-last");
    await page.keyboard.press("Tab");
    assert.equal(await focusedId(), "guarded-first");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedId(), "guarded-last");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedId(), "guarded-middle");
    // Focus on none of the focusable elements: Tab goes to the first.
    await page.evaluate(() => document.getElementById("guarded-dialog").focus());
    await page.keyboard.press("Tab");
    assert.equal(await focusedId(), "guarded-first");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#guarded-dialog", { state: "detached", ...kWait });
    assert.deepEqual(await log(), ["guarded:close"]);
    await page.waitForFunction(() => document.activeElement?.id === "open-guarded", null, kWait);
  });

  it("sends focus to the first existing fallback id when the opener is gone", async () => {
    await page.click("#open-fallback");
    await page.waitForSelector("#fallback-dialog", kWait);
    await page.evaluate(() => document.getElementById("open-fallback").remove());
    await page.click("#fallback-done");
    await page.waitForSelector("#fallback-dialog", { state: "detached", ...kWait });
    await page.waitForFunction(() => document.activeElement?.id === "fallback-target", null, kWait);
  });

  it("wraps a 300-character single-word title inside the panel", async () => {
    await page.click("#open-long");
    await page.waitForSelector("#long-dialog", kWait);
    const layout = await page.evaluate(() => {
      const panel = document.getElementById("long-dialog");
      const title = document.getElementById("long-dialog-title");
      const lineHeight = parseFloat(getComputedStyle(title).lineHeight);
      return {
        panelWidth: panel.getBoundingClientRect().width,
        panelScroll: panel.scrollWidth - panel.clientWidth,
        titleWidth: title.getBoundingClientRect().width,
        lines: Math.round(title.getBoundingClientRect().height / lineHeight),
        length: title.textContent.length,
      };
    });
    assert.equal(layout.length, 300);
    assert.ok(layout.panelWidth <= kPhone.width - 24, `panel is ${layout.panelWidth}px wide`);
    assert.equal(layout.panelScroll, 0);
    assert.ok(layout.titleWidth <= layout.panelWidth - 48, `title is ${layout.titleWidth}px wide`);
    assert.ok(layout.lines > 1, "the title should wrap");
  });
});

describe("tool tip", () => {
  beforeEach(() => freshPage(kPhone));

  it("opens on focus, and Escape closes it without reaching a document listener", async () => {
    await page.evaluate(() => {
      window.documentEscapes = 0;
      document.addEventListener("keydown", (event) => {
        if (event.key === "Escape") window.documentEscapes += 1;
      });
    });
    const trigger = page.locator('[data-slot="tooltip-trigger"]');
    await trigger.focus();
    const content = page.locator('[data-slot="tooltip-content"]');
    await content.waitFor(kWait);
    const id = await content.getAttribute("id");
    assert.match(id, /^tarnwick-tooltip-content-\d+$/);
    assert.equal(await content.getAttribute("role"), "tooltip");
    assert.equal(await trigger.getAttribute("role"), "img");
    assert.equal(await trigger.getAttribute("aria-label"), "About Drives");
    assert.equal(await trigger.getAttribute("data-state"), "open");
    const tip = await content.boundingBox();
    const anchor = await trigger.boundingBox();
    assert.ok(tip.x >= anchor.x + anchor.width, "the tip sits to the right of its trigger");
    await page.keyboard.press("Escape");
    await content.waitFor({ state: "detached", ...kWait });
    assert.equal(await trigger.getAttribute("data-state"), "closed");
    assert.equal(await page.evaluate(() => window.documentEscapes), 0);
    // Closed, the tip leaves "Escape" to the page.
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => window.documentEscapes), 1);
  });
});

describe("settings sections, choice, collapsible and toasts", () => {
  beforeEach(() => freshPage(kPhone));

  it("selects and focuses the last tab on ArrowUp from the first, and wraps back", async () => {
    await page.focus("#fixture-settings-stores-tab");
    await page.keyboard.press("ArrowUp");
    assert.equal(await focusedId(), "fixture-settings-about-tab");
    assert.equal(await page.getAttribute("#fixture-settings-about-tab", "aria-selected"), "true");
    assert.equal(await page.textContent('[data-slot="settings-section-panel"]'), "Panel about");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focusedId(), "fixture-settings-stores-tab");
    await page.keyboard.press("End");
    assert.equal(await focusedId(), "fixture-settings-about-tab");
    await page.keyboard.press("Home");
    assert.equal(await focusedId(), "fixture-settings-stores-tab");
    assert.equal(await page.getAttribute('[role="tablist"]', "aria-orientation"), "vertical");
  });

  it("toggles a choice once while Enter is held", async () => {
    const alpha = page.locator('input[value="alpha"]');
    await alpha.focus();
    await page.keyboard.down("Enter");
    await page.keyboard.down("Enter");
    await page.keyboard.down("Enter");
    await page.keyboard.up("Enter");
    assert.deepEqual(await log(), ["choice:select:alpha"]);
    assert.equal(await alpha.isChecked(), true);
    await page.keyboard.press("Enter");
    assert.deepEqual(await log(), ["choice:select:alpha", "choice:deselect:alpha"]);
    assert.equal(await alpha.isChecked(), false);
  });

  it("deselects with Space once, without the native control checking it again", async () => {
    const beta = page.locator('input[value="beta"]');
    await beta.focus();
    await page.keyboard.down(" ");
    await page.keyboard.down(" ");
    await page.keyboard.up(" ");
    await page.waitForFunction(() => !document.querySelector('input[value="beta"]').checked, null, kWait);
    assert.deepEqual(await log(), ["choice:deselect:beta"]);
    // Unselected, Space is the native control's: it selects.
    await page.keyboard.press(" ");
    await page.waitForFunction(() => document.querySelector('input[value="beta"]').checked, null, kWait);
    assert.deepEqual(await log(), ["choice:deselect:beta", "choice:select:beta"]);
  });

  it("opens a collapsible with its chevron turned", async () => {
    const trigger = page.locator('[data-slot="collapsible-trigger"]');
    assert.equal(await trigger.getAttribute("data-state"), "closed");
    assert.equal(await page.locator('[data-slot="collapsible-content"]').count(), 0);
    await trigger.click();
    assert.equal(await trigger.getAttribute("data-state"), "open");
    const content = page.locator('[data-slot="collapsible-content"]');
    assert.match(await content.getAttribute("id"), /^tarnwick-collapsible-content-\d+$/);
    assert.equal(await trigger.getAttribute("aria-controls"), await content.getAttribute("id"));
    // The turn is animated; its end state is upside down.
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('[data-slot="reasoning-chevron"]')).transform === "matrix(-1, 0, 0, -1, 0, 0)",
      null,
      kWait,
    );
  });

  it("shows toasts in order with their roles, and dismisses one", async () => {
    await page.evaluate(() => {
      window.kit.pushToast("Grilling saved.", "success");
      window.kit.pushToast("Tarnwick could not reload.", "error");
    });
    const region = page.locator('[role="region"][aria-label="Notifications"]');
    assert.equal(await region.getAttribute("aria-live"), "polite");
    const toasts = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('[data-slot="toast"]')].map((toast) => [toast.getAttribute("role"), toast.querySelector("p").textContent]),
      );
    assert.deepEqual(await toasts(), [
      ["status", "Grilling saved."],
      ["alert", "Tarnwick could not reload."],
    ]);
    await page.click('[data-slot="toast"][role="status"] button[aria-label="Dismiss notification"]');
    assert.deepEqual(await toasts(), [["alert", "Tarnwick could not reload."]]);
    assert.deepEqual(await log(), ["toast:dismiss:1"]);
  });
});

describe("resize handle", () => {
  beforeEach(() => freshPage(kDesktop));

  const handle = '[data-slot="resizable-handle"]';
  const now = () => page.getAttribute(handle, "aria-valuenow");

  it("is hidden below 1120 px", async () => {
    await page.setViewportSize({ width: 1100, height: 800 });
    assert.equal(await page.isVisible(handle), false);
    await page.setViewportSize(kDesktop);
    assert.equal(await page.isVisible(handle), true);
    assert.equal(await page.getAttribute(`${handle} [data-slot="resizable-handle-bar"]`, "aria-hidden"), "true");
  });

  it("adjusts with the keys and announces its value", async () => {
    await page.focus(handle);
    await page.keyboard.press("End");
    assert.equal(await now(), "420");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await page.getAttribute(handle, "aria-valuetext"), "Grill Queue 404 pixels");
    await page.keyboard.press("Home");
    assert.equal(await now(), "240");
    await page.keyboard.press("ArrowRight");
    assert.equal(await now(), "256");
  });

  it("drags by the pointer's movement", async () => {
    const { x, y, width, height } = await box(handle);
    await page.mouse.move(x + width / 2, y + height / 2);
    await page.mouse.down();
    await page.mouse.move(x + width / 2 + 30, y + height / 2);
    await page.mouse.up();
    assert.equal(await now(), "350");
  });

  it("resets on a double press but not on presses 5 px apart", async () => {
    const { x, y, width, height } = await box(handle);
    const cx = x + width / 2;
    const cy = y + height / 2;
    await page.focus(handle);
    await page.keyboard.press("End");
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.move(cx, cy + 5);
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    assert.equal(await now(), "420");
    assert.ok(!(await log()).includes("handle:reset"));
    await page.mouse.down({ clickCount: 3 });
    await page.mouse.up({ clickCount: 3 });
    assert.equal(await now(), "320");
  });
});
