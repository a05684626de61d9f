// Grill Settings in Debian's Chromium over the browser preview's sample, and the
// automatic-publication panel on a fixture page against a scripted host object.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { buildFixture, invokes, nextFrame, openPage as open, scriptedHost, startBrowser } from "./harness.mjs";
import { serve } from "./server.mjs";

const kFixture = "e2e/fixtures/auto_publication.html";
const kViewport = { width: 1280, height: 900 };
const kGrilling = "grilling-field-sync";
const kTitle = "Offline sync for the field app";

let env;
let fixture;

before(async () => {
  env = await startBrowser("tarnwick-grill-settings-");
  const folder = await mkdtemp(path.join(tmpdir(), "tarnwick-auto-publication-"));
  const dist = path.join(folder, "dist");
  await buildFixture(kFixture, dist);
  const { server, origin } = await serve(dist, []);
  fixture = { folder, server, origin };
});

after(async () => {
  await env?.close();
  if (fixture !== undefined) {
    await new Promise((resolve) => fixture.server.close(resolve));
    await rm(fixture.folder, { recursive: true, force: true });
  }
});

const dialog = (page) => page.locator("#grill-settings-dialog");
const select = (page, key) => page.locator(`#grill-settings-runtime-${key}`);
const applyRuntime = (page) => dialog(page).locator("[data-action=apply-runtime]");
const result = (page) => page.locator("#grill-settings-result");
const folderTrigger = (page) => page.locator("#grill-settings-working-folder-trigger");
const folderMenu = (page) => page.locator("[data-slot=working-folder-picker-menu]");
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? "");
const toast = (page, text) => page.locator("[data-slot=toast]", { hasText: text }).first();

async function openGrillSettings(page) {
  await page.locator(`[id="grilling-actions-${kGrilling}"]`).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Settings", exact: true }).click();
  await dialog(page).waitFor();
}

const selectedValues = (page) =>
  Promise.all(["harness", "provider", "providerConnectionId", "model", "reasoningLevel"].map((key) => select(page, key).inputValue()));

const optionLabels = (page, key) => select(page, key).locator("option").allTextContents();

describe("Grill Settings over the browser preview", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("changes the Runtime Selection and applies it through the dispatcher", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    await openGrillSettings(page);
    assert.equal(await dialog(page).getAttribute("aria-labelledby"), "grill-settings-title");
    assert.equal(await page.locator("#grill-settings-title").textContent(), "Grill Settings");
    assert.equal(
      await page.locator("#grill-settings-description").textContent(),
      `Settings for ${kTitle}. Apply Runtime Selection and Working Folder changes independently.`,
    );
    assert.deepEqual(await selectedValues(page), ["claude", "anthropic_subscription", "provider-claude", "opus", "medium"]);
    assert.deepEqual(await optionLabels(page, "reasoningLevel"), ["Medium", "Low", "High", "Xhigh", "Max"]);
    assert.equal(await applyRuntime(page).isDisabled(), true, "nothing to apply yet");

    await select(page, "model").selectOption("sonnet");
    assert.deepEqual(await selectedValues(page), ["claude", "anthropic_subscription", "provider-claude", "sonnet", "medium"]);
    assert.equal(await applyRuntime(page).isDisabled(), false);

    // An unsaved change asks before the browser's reload shortcut reloads the page.
    await page.keyboard.press("Control+r");
    const reload = page.getByRole("alertdialog", { name: "Reload Tarnwick?" });
    await reload.waitFor();
    await reload.getByRole("button", { name: "Cancel" }).click();
    await reload.waitFor({ state: "detached" });

    await applyRuntime(page).click();
    await toast(page, "Runtime Selection updated for the next Drive.").waitFor();
    await result(page).getByRole("status").filter({ hasText: "Runtime Selection applied." }).waitFor();
    assert.equal(await result(page).getAttribute("data-result-sequence"), "1");
    assert.equal(await applyRuntime(page).isDisabled(), true, "the applied selection is the saved one");
    assert.deepEqual(await selectedValues(page), ["claude", "anthropic_subscription", "provider-claude", "sonnet", "medium"]);

    // Changing the provider takes the first connection, model and default level under it.
    await select(page, "harness").selectOption("codex");
    assert.deepEqual(await selectedValues(page), ["codex", "openai_subscription", "provider-chatgpt", "gpt-5-codex", "medium"]);
    await dialog(page).locator("[data-action=discard-grill-settings]").click();
    assert.equal(await select(page, "model").inputValue(), "sonnet");

    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    await page.waitForFunction((id) => document.activeElement?.id === id, `grilling-actions-${kGrilling}`);
  });

  it("chooses a folder through the picker and applies it", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    await openGrillSettings(page);
    await dialog(page).getByRole("tab", { name: "Working Folder" }).click();
    await dialog(page).locator("[data-slot=working-folder-path]").waitFor();
    assert.equal(await dialog(page).locator("[data-slot=working-folder-path]").textContent(), "/private/tmp/tarnwick-demo-workspace");
    await dialog(page).getByText("This computer’s default", { exact: true }).waitFor();
    assert.equal(await folderTrigger(page).locator("[data-slot=working-folder-label]").textContent(), "Machine default");
    assert.equal(
      await folderTrigger(page).getAttribute("aria-label"),
      "Change working folder for this Grilling. Current folder: Machine default",
    );

    await folderTrigger(page).click();
    await folderMenu(page).getByRole("menuitemradio").first().waitFor();
    assert.equal(await folderMenu(page).getAttribute("aria-label"), "Working folders");
    assert.deepEqual(await folderMenu(page).locator("[role=presentation], [role=menuitemradio], [role=menuitem]").allTextContents(), [
      "Recent",
      "chosen",
      "Open folder…",
    ]);
    assert.equal(await folderMenu(page).getByRole("menuitemradio").getAttribute("data-recent-id"), "demo-chosen");
    // The keyboard starts on the first folder; End goes to the last item; Escape gives focus back.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "chosen");
    await page.keyboard.press("End");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-action")), "open-working-folder");
    await page.keyboard.press("Escape");
    await folderMenu(page).waitFor({ state: "detached" });
    assert.equal(await focusedId(page), "grill-settings-working-folder-trigger");

    await folderTrigger(page).click();
    await folderMenu(page).locator("[data-action=open-working-folder]").click();
    await folderMenu(page).waitFor({ state: "detached" });
    await page.waitForFunction(
      () => document.querySelector("#grill-settings-working-folder-trigger [data-slot=working-folder-label]")?.textContent === "chosen",
    );
    assert.equal(await focusedId(page), "grill-settings-working-folder-trigger");
    const pending = dialog(page).locator("[data-slot=grill-settings-pending-folder]");
    assert.equal(await pending.innerText(), "Pending change\n/private/tmp/tarnwick-demo-workspace/chosen");

    await dialog(page).locator("[data-action=apply-working-folder]").click();
    await result(page).getByRole("status").filter({ hasText: "Working Folder applied." }).waitFor();
    await dialog(page).getByText("Bound to this Grilling", { exact: true }).waitFor();
    assert.equal(await pending.count(), 0);
    assert.equal(await dialog(page).locator("[data-slot=working-folder-path]").textContent(), "/private/tmp/tarnwick-demo-workspace/chosen");
    assert.equal(await folderTrigger(page).locator("[data-slot=working-folder-label]").textContent(), "chosen");

    // The machine default becomes a pending change that can be thrown away.
    await dialog(page).locator("[data-action=use-machine-default]").click();
    assert.equal(await pending.innerText(), "Pending change\nUse this computer’s default folder");
    assert.equal(await folderTrigger(page).locator("[data-slot=working-folder-label]").textContent(), "Machine default");
    await dialog(page).locator("[data-action=discard-grill-settings]").click();
    assert.equal(await pending.count(), 0);

    await page.locator("#grill-settings-close").click();
    await dialog(page).waitFor({ state: "detached" });
    await page.waitForFunction((id) => document.activeElement?.id === id, `grilling-actions-${kGrilling}`);
  });
});

// ---- Automatic publication --------------------------------------------------------------------

const kInspection = { capabilityId: "cap-1", host: "github.com", nameWithOwner: "example-org/specs", accountLogin: "maren-gh" };

const kSettings = {
  setting: {
    state: "enabled",
    destination: { kind: "github", host: "github.com", nameWithOwner: "example-org/old", accountLogin: "maren-gh" },
    status: { state: "blocked", reason: "repositoryMismatch" },
  },
  github: { state: "availableToChooseFolder", accountLogin: "maren-gh" },
  linear: [
    { state: "available", selectionId: "sel-1", storeConnectionId: "s-l", connectionName: "Team Linear", teamId: "ENG", actorDisplayName: "Maren" },
    { state: "blocked", storeConnectionId: "s-l2", connectionName: "Old Linear", teamId: "OPS", reason: "linearSignedOut" },
  ],
};

const refusal = (message) => ({ err: { code: "spec_auto_publication_stale", message } });

describe("the automatic-publication panel with a host", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  async function openFixture(answers) {
    const page = await env.browser.newPage({ viewport: kViewport });
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.addInitScript(scriptedHost, { answers });
    await page.goto(`${fixture.origin}/${kFixture}`);
    opened = { page, errors };
    return page;
  }

  const panel = (page) => page.locator("[data-slot=spec-auto-publication]");
  const button = (page, name) => panel(page).getByRole("button", { name, exact: true });
  const sent = async (page, name) => (await invokes(page)).filter(([command]) => command === name);
  const release = (page, name, outcome) => page.evaluate(([n, o]) => window.__release(n, o), [name, outcome]);

  it("shows the host's refusal with Try again, then the loaded settings", async () => {
    const page = await openFixture({ get_spec_auto_publication_settings: "hold" });
    await panel(page).locator("[data-slot=spec-auto-publication-loading]").waitFor();
    await release(page, "get_spec_auto_publication_settings", refusal("Automatic publication is unavailable in this build."));
    await panel(page).getByRole("alert").filter({ hasText: "Automatic publication is unavailable in this build." }).waitFor();
    assert.equal(await panel(page).locator("[data-slot=spec-auto-publication-current]").count(), 0);

    await page.evaluate((settings) => (window.__answers.get_spec_auto_publication_settings = { ok: settings }), kSettings);
    await button(page, "Try again").click();
    const current = panel(page).locator("[data-slot=spec-auto-publication-current]");
    await current.waitFor();
    assert.deepEqual(await sent(page, "get_spec_auto_publication_settings"), [
      ["get_spec_auto_publication_settings"],
      ["get_spec_auto_publication_settings"],
    ]);
    assert.equal(
      await current.innerText(),
      "Current\nGitHub · example-org/old · maren-gh\nThe Working Folder no longer matches the configured GitHub repository.\nTurn off",
    );
    await panel(page).getByText("Signed in as maren-gh. Choose the exact repository Working Folder.").waitFor();
    assert.equal(await button(page, "Enable GitHub").isDisabled(), true, "no inspection held yet");
    const options = panel(page).locator("[data-slot=spec-auto-publication-linear-option]");
    assert.deepEqual(await options.locator("span.font-medium").allTextContents(), ["Linear · Team Linear · ENG", "Linear · Old Linear · OPS"]);
    await panel(page).getByRole("button", { name: "Enable Linear auto-publication for Team Linear, team ENG, as Maren" }).waitFor();
    const unavailable = panel(page).getByRole("button", { name: "Linear auto-publication unavailable for Old Linear, team OPS" });
    assert.equal(await unavailable.isDisabled(), true);
    await options.nth(1).getByText("Reconnect Linear to use this destination.").waitFor();
  });

  it("uses the one-use id of the inspected folder, keeps it on a refusal, and reloads after a save", async () => {
    const page = await openFixture({
      get_spec_auto_publication_settings: { ok: kSettings },
      pick_spec_auto_publication_github_folder: "hold",
      set_spec_auto_publication: refusal("That folder choice expired. Choose it again."),
    });
    await button(page, "Choose Working Folder").click();
    await button(page, "Choosing…").waitFor();
    await release(page, "pick_spec_auto_publication_github_folder", { ok: kInspection });
    const inspection = panel(page).locator("[data-slot=spec-auto-publication-github-inspection]");
    await inspection.waitFor();
    assert.equal(await inspection.textContent(), "example-org/specs · maren-gh");

    // A cancelled dialog keeps the earlier inspection.
    await button(page, "Choose Working Folder").click();
    await release(page, "pick_spec_auto_publication_github_folder", { ok: null });
    await button(page, "Choose Working Folder").waitFor();
    assert.equal(await inspection.textContent(), "example-org/specs · maren-gh");
    assert.equal(await button(page, "Enable GitHub").isDisabled(), false);

    await button(page, "Enable GitHub").click();
    await panel(page).getByRole("alert").filter({ hasText: "That folder choice expired. Choose it again." }).waitFor();
    assert.equal(await inspection.textContent(), "example-org/specs · maren-gh");

    await page.evaluate(() => (window.__answers.set_spec_auto_publication = { ok: null }));
    await button(page, "Turn off").click();
    await toast(page, "Auto-publication setting saved.").waitFor();
    await page.waitForFunction(() => window.__invokes.filter(([n]) => n === "get_spec_auto_publication_settings").length === 2);
    assert.deepEqual(await sent(page, "set_spec_auto_publication"), [
      ["set_spec_auto_publication", { request: { state: "github", capabilityId: "cap-1" } }],
      ["set_spec_auto_publication", { request: { state: "off" } }],
    ]);
    await panel(page).locator("[data-slot=spec-auto-publication-current]").waitFor();
    assert.equal(await inspection.count(), 0, "the used id is gone after the reload");
  });

  it("drops an answer that arrives after the panel was closed", async () => {
    const page = await openFixture({ get_spec_auto_publication_settings: { ok: kSettings }, set_spec_auto_publication: "hold" });
    await panel(page).getByRole("button", { name: "Enable Linear auto-publication for Team Linear, team ENG, as Maren" }).click();
    await page.locator("#toggle-panel").click();
    await panel(page).waitFor({ state: "detached" });
    await release(page, "set_spec_auto_publication", { ok: null });
    await nextFrame(page);
    assert.equal(await page.locator("[data-slot=toast]").count(), 0);
    assert.equal((await sent(page, "get_spec_auto_publication_settings")).length, 1);
    await page.locator("#toggle-panel").click();
    await panel(page).locator("[data-slot=spec-auto-publication-current]").waitFor();
    assert.equal((await sent(page, "get_spec_auto_publication_settings")).length, 2, "shown again, it loads again");
  });
});
