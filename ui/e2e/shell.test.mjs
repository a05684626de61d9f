// The workspace shell in Debian's Chromium: once as the browser preview (no host object) and once
// against a scripted host object that records every command and answers from a table.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { golden, invokedNames, invokes, nextFrame, openPage as open, scriptedHost, startBrowser } from "./harness.mjs";

const kWorkspace = golden("workspace with every list");

let env;

before(async () => {
  env = await startBrowser("tarnwick-shell-");
});

after(async () => {
  await env?.close();
});

const openPage = (viewport, setup) => open(env, viewport, setup);

const handle = (page, label) => page.getByRole("separator", { name: label });

async function ariaValues(locator) {
  return locator.evaluate((e) => ({
    min: Number(e.getAttribute("aria-valuemin")),
    max: Number(e.getAttribute("aria-valuemax")),
    now: Number(e.getAttribute("aria-valuenow")),
    text: e.getAttribute("aria-valuetext"),
  }));
}

describe("browser preview", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("shows the shell over the sample workspace without a host", async () => {
    opened = await openPage({ width: 1280, height: 840 });
    const { page } = opened;
    await page.getByRole("button", { name: "+ New Grilling" }).waitFor();
    assert.equal(await page.locator("header").getByText("Tarnwick", { exact: true }).count(), 1);
    const queue = page.locator("#grill-queue-panel");
    assert.equal(await queue.getAttribute("aria-label"), "Grill Queue");
    assert.equal(await page.locator("#workspace-panel").getAttribute("aria-label"), "Tarnwick workspace");
    assert.equal(await page.locator("[data-slot=active-pairing-error]").count(), 0);
    assert.equal(await page.locator("[data-slot=active-pairing-skeleton]").count(), 0);
  });

  it("resizes the Grill Queue from the keyboard and reports it to assistive technology", async () => {
    opened = await openPage({ width: 1280, height: 840 });
    const { page } = opened;
    const queueHandle = handle(page, "Resize Grill Queue and Questions");
    await queueHandle.waitFor();
    assert.equal(await queueHandle.getAttribute("aria-controls"), "grill-queue-panel workspace-panel");
    assert.deepEqual(await ariaValues(queueHandle), { min: 240, max: 420, now: 320, text: "Grill Queue 320 pixels" });
    assert.equal(Math.round((await page.locator("#grill-queue-panel").boundingBox()).width), 320);

    await queueHandle.focus();
    await page.keyboard.press("End");
    assert.deepEqual(await ariaValues(queueHandle), { min: 240, max: 420, now: 420, text: "Grill Queue 420 pixels" });
    assert.equal(Math.round((await page.locator("#grill-queue-panel").boundingBox()).width), 420);
    await page.keyboard.press("ArrowLeft");
    assert.equal((await ariaValues(queueHandle)).now, 404);
    await page.keyboard.press("Home");
    assert.equal((await ariaValues(queueHandle)).now, 240);
  });

  it("has two fixed columns and no handles below 1,120 px, and one column below 1,024 px", async () => {
    opened = await openPage({ width: 1100, height: 840 });
    const { page } = opened;
    await page.getByRole("button", { name: "+ New Grilling" }).waitFor();
    assert.equal(await page.locator("[data-slot=resizable-handle]:visible").count(), 0);
    const queue = await page.locator("#grill-queue-panel").boundingBox();
    const workspace = await page.locator("#workspace-panel").boundingBox();
    assert.equal(Math.round(queue.width), 320);
    assert.equal(Math.round(workspace.x), 320);

    await page.setViewportSize({ width: 1200, height: 840 });
    await page.locator("[data-slot=resizable-handle]:visible").first().waitFor();
    await page.setViewportSize({ width: 900, height: 840 });
    await page.locator("[data-slot=resizable-handle]:visible").first().waitFor({ state: "detached" }).catch(() => {});
    const stacked = await page.locator("#workspace-panel").boundingBox();
    assert.ok(stacked.y > (await page.locator("#grill-queue-panel").boundingBox()).y, "the workspace stacks below the queue");
  });
});

const kAccounts = [{ harnessId: "claude", state: "connected", identity: "sam@example.com", plan: null, cliVersion: "2.0.0", signInCommand: null }];

function hostAnswers(over = {}) {
  return {
    get_grilling_workspace: { ok: kWorkspace },
    get_harness_accounts: { ok: kAccounts },
    check_for_tarnwick_update: { ok: null },
    ...over,
  };
}


describe("with the desktop host", () => {
  let opened;
  afterEach(async () => {
    await opened?.page.close();
  });

  it("loads the workspace, asks for the accounts and subscribes, and names the active pairing", async () => {
    opened = await openPage({ width: 1280, height: 840 }, { script: scriptedHost, arg: { answers: hostAnswers() } });
    const { page } = opened;
    const chip = page.locator("[data-slot=active-pairing]");
    await chip.waitFor();
    assert.match(await chip.innerText(), /Local · OpenRouter/);
    const sent = await invokes(page);
    assert.deepEqual(sent.slice(0, 2), [["get_grilling_workspace"], ["get_harness_accounts"]]);
    assert.ok(sent.some(([name]) => name === "check_for_tarnwick_update"));
    assert.deepEqual(opened.errors, []);
  });

  it("applies a workspace event and refuses an invalid one with a toast", async () => {
    opened = await openPage({ width: 1280, height: 840 }, { script: scriptedHost, arg: { answers: hostAnswers() } });
    const { page } = opened;
    const chip = page.locator("[data-slot=active-pairing]");
    await chip.waitFor();
    const renamed = structuredClone(kWorkspace);
    renamed.storeConnections[0].name = "Renamed Store";
    await page.evaluate((payload) => window.__emit("grilling-workspace-updated", payload), renamed);
    await page.getByText("Renamed Store · OpenRouter").waitFor();

    await page.evaluate(() => window.__emit("grilling-workspace-updated", { grillings: 1 }));
    const toast = page.getByRole("alert").filter({ hasText: "Tarnwick received an invalid workspace update: " });
    await toast.waitFor();
    assert.match(await chip.innerText(), /Renamed Store · OpenRouter/);
    await toast.getByRole("button", { name: "Dismiss notification" }).click();
    await toast.waitFor({ state: "detached" });

    await page.evaluate(() => window.__emit("harness-accounts-updated", [{ harnessId: 3 }]));
    await page.getByRole("alert").filter({ hasText: "Tarnwick received an invalid Agent Harness account update: " }).waitFor();
  });

  it("shows a failed start in place of the workspace", async () => {
    const answers = hostAnswers({ get_grilling_workspace: { err: { code: "store_operation_failed", message: "disk gone" } } });
    opened = await openPage({ width: 1280, height: 840 }, { script: scriptedHost, arg: { answers } });
    const { page } = opened;
    await page.locator("[data-slot=active-pairing-error]").getByText("Workspace unavailable").waitFor();
    await page.getByText("Grill Queue unavailable").waitFor();
    await page.locator("[data-slot=store-actor-error]").getByText("Connections unavailable").waitFor();
    await page.locator("#workspace-panel").getByRole("alert").getByText("Could not load the local Grilling workspace: disk gone").waitFor();
    // A later snapshot does not revive a workspace that failed at start.
    await page.evaluate((payload) => window.__emit("grilling-workspace-updated", payload), kWorkspace);
    await nextFrame(page);
    assert.equal(await page.getByText("Workspace unavailable").count(), 1);
  });

  it("offers an update and shows a failed apply under the card", async () => {
    const answers = hostAnswers({
      check_for_tarnwick_update: { ok: { commit: "0123456789abcdef0123456789abcdef01234567", commitShort: "0123456" } },
      apply_tarnwick_update: "hold",
    });
    opened = await openPage({ width: 1280, height: 840 }, { script: scriptedHost, arg: { answers } });
    const { page } = opened;
    const card = page.locator("#tarnwick-update-card");
    await card.waitFor();
    assert.equal(await card.getAttribute("data-slot"), "update-card");
    assert.equal(await card.locator("[data-slot=update-card-title]").innerText(), "Relaunch to update");
    assert.equal(await card.locator("[data-slot=update-card-build]").innerText(), "build 0123456");
    const action = card.locator("[data-slot=update-card-action]");
    await action.click();
    await card.locator("[data-slot=update-card-title]").getByText("Updating…").waitFor();
    assert.equal(await action.isDisabled(), true);
    // The apply is refused: the card comes back usable, with its failure line.
    await page.evaluate(() => window.__release("apply_tarnwick_update", { err: { code: "update_failed", message: "no" } }));
    await card.locator("[data-slot=update-card-error]").getByText("Update failed — try again").waitFor();
    assert.equal(await card.locator("[data-slot=update-card-title]").innerText(), "Relaunch to update");
    assert.equal(await action.isDisabled(), false);
    assert.equal((await invokedNames(page)).filter((n) => n === "apply_tarnwick_update").length, 1);
    // A later attempt clears the message while it runs.
    await action.click();
    await card.locator("[data-slot=update-card-error]").waitFor({ state: "detached" });
  });

  it("reloads at once on the menu's refresh request when nothing is unsent", async () => {
    opened = await openPage({ width: 1280, height: 840 }, { script: scriptedHost, arg: { answers: hostAnswers({ reload_tarnwick_window: "hold" }) } });
    const { page } = opened;
    await page.locator("[data-slot=active-pairing]").waitFor();
    await page.evaluate(() => dispatchEvent(new Event("tarnwick-app-refresh-requested")));
    await page.waitForFunction(() => window.__invokes.some(([name]) => name === "reload_tarnwick_window"));
    assert.equal(await page.getByRole("alertdialog").count(), 0);
  });
});
