// The Settings dialog in Debian's Chromium: over the browser preview's sample, and against a
// scripted host object that records every command, to follow API keys from the form to the host.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { golden, invokes, openPage as open, scriptedHost, startBrowser } from "./harness.mjs";

let env;

before(async () => {
  env = await startBrowser("tarnwick-settings-");
});

after(async () => {
  await env?.close();
});

const kViewport = { width: 1280, height: 900 };
const openPage = (setup) => open(env, kViewport, setup);

const dialog = (page) => page.getByRole("dialog", { name: "Settings" });
const tab = (page, name) => dialog(page).getByRole("tab", { name, exact: true });
const aiRow = (page, provider) => page.locator(`[data-slot=ai-connection][data-provider=${provider}]`);
const storeForm = (page) => page.locator("[data-slot=add-store-form]");
const toastTexts = (page) => page.locator("[data-slot=toast] p").allTextContents();

async function waitForToast(page, text) {
  await page.locator("[data-slot=toast] p", { hasText: text }).first().waitFor();
}

async function openSettings(page) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await dialog(page).waitFor();
}

async function openStores(page) {
  await openSettings(page);
  await tab(page, "Grilling Stores").click();
  await storeForm(page).waitFor();
}

const selectedTab = (page) =>
  page.evaluate(() => ({
    selected: document.querySelector('[role=tab][aria-selected="true"]')?.textContent,
    focused: document.activeElement?.getAttribute("role") === "tab" ? document.activeElement.textContent : null,
  }));

describe("browser preview", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("opens from the active-pairing chip and from Settings, and gives focus back when closed", async () => {
    opened = await openPage();
    const { page } = opened;
    const chip = page.locator("[data-slot=active-pairing]");
    await chip.click();
    await dialog(page).waitFor();
    assert.equal(await dialog(page).locator("[data-slot=dialog-description]").textContent(),
      "How this machine is set up: the CLIs Tarnwick drives, where Grillings are stored, and the app's own preferences. Every credential stays on this machine — Codex, Claude Code, and GitHub CLI each keep their own.");
    assert.deepEqual(await selectedTab(page), { selected: "AI Connections", focused: "AI Connections" });
    const close = page.locator("#settings-dialog-close");
    assert.equal(await close.getAttribute("aria-label"), "Close settings");
    await close.click();
    await dialog(page).waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.dataset.slot === "active-pairing");

    await openSettings(page);
    assert.equal((await selectedTab(page)).selected, "AI Connections");
    await close.click();
    await dialog(page).waitFor({ state: "detached" });
  });

  it("has the three sections, moved between with the arrow keys, Home and End", async () => {
    opened = await openPage();
    const { page } = opened;
    await openSettings(page);
    const tablist = dialog(page).getByRole("tablist", { name: "Settings sections" });
    assert.deepEqual(await tablist.getByRole("tab").allTextContents(), ["AI Connections", "Grilling Stores", "App"]);
    assert.deepEqual(
      await tablist.getByRole("tab").evaluateAll((tabs) => tabs.map((t) => t.id)),
      ["settings-ai-connections-tab", "settings-grilling-stores-tab", "settings-app-tab"],
    );
    for (const [key, name] of [
      ["ArrowDown", "Grilling Stores"],
      ["ArrowDown", "App"],
      ["ArrowDown", "AI Connections"],
      ["ArrowUp", "App"],
      ["Home", "AI Connections"],
      ["End", "App"],
    ]) {
      await page.keyboard.press(key);
      assert.deepEqual(await selectedTab(page), { selected: name, focused: name }, `after ${key}`);
    }
    // The App section names the machine's default working folder.
    assert.equal(
      await dialog(page).locator("[data-slot=machine-context-root]").textContent(),
      "Machine context root: /private/tmp/tarnwick-demo-workspace",
    );
    await page.keyboard.press("ArrowDown");
    assert.equal(await aiRow(page, "openrouter").count(), 1);
  });

  it("refuses a blank Store name and a Linear browser sign-in without a client ID, sending nothing", async () => {
    opened = await openPage();
    const { page } = opened;
    await openStores(page);
    const storeRows = page.locator("[data-slot=store-connection]");
    const before = await storeRows.count();
    const error = storeForm(page).locator("[data-slot=settings-form-error]");

    await storeForm(page).getByLabel("Name", { exact: true }).fill("   ");
    await storeForm(page).getByRole("button", { name: "Save Store Connection" }).click();
    assert.equal(await error.textContent(), "Give the Store Connection a name.");

    await storeForm(page).getByRole("radio", { name: /Linear OAuth/ }).check();
    await storeForm(page).getByLabel("Name", { exact: true }).fill("Team Linear");
    assert.equal(await storeForm(page).getByLabel("Linear client ID").getAttribute("autocomplete"), "off");
    await storeForm(page).getByRole("button", { name: "Save Store Connection" }).click();
    assert.equal(await error.textContent(), "Enter the Linear client ID. Tarnwick cannot start Linear's browser sign-in without it.");
    assert.equal(await storeRows.count(), before);
    assert.deepEqual(await toastTexts(page), []);

    // With the client ID the Store is added and the form starts over.
    await storeForm(page).getByLabel("Linear client ID").fill("client-7");
    await storeForm(page).getByRole("button", { name: "Save Store Connection" }).click();
    await storeRows.nth(before).waitFor();
    const added = storeRows.nth(before);
    assert.match(await added.innerText(), /Team Linear/);
    assert.match(await added.innerText(), /team PLAT/);
    assert.equal(await error.count(), 0);
    assert.equal(await storeForm(page).getByLabel("Linear client ID").inputValue(), "");
  });

  it("asks before removing a connection, and a saved OpenRouter key leaves the field empty", async () => {
    opened = await openPage();
    const { page } = opened;
    await openSettings(page);
    const row = aiRow(page, "openrouter");
    const remove = row.getByRole("button", { name: "Remove", exact: true });
    await remove.click();
    const confirm = page.locator("#remove-provider-connection-confirmation");
    await confirm.waitFor();
    assert.equal(await confirm.getAttribute("role"), "alertdialog");
    assert.equal(await page.locator("#remove-provider-connection-confirmation-title").textContent(), "Remove the Provider Connection Personal OpenRouter?");

    // Cancelling changes nothing and gives focus back inside Settings.
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.textContent === "Remove" && document.activeElement.closest("[data-provider=openrouter]") !== null);
    assert.equal(await row.locator("[data-slot=ai-connection-status]").textContent(), "Ready");

    await remove.click();
    await confirm.getByRole("button", { name: "Remove Provider Connection" }).click();
    await confirm.waitFor({ state: "detached" });
    await waitForToast(page, "Provider Connection removed from this machine.");
    assert.equal(await row.locator("[data-slot=ai-connection-status]").textContent(), "Not set up");
    assert.equal(await row.locator("h3").textContent(), "OpenRouter API key");

    // "Use for new Grillings" on an API-key method asks for the key and sends nothing.
    await row.getByRole("button", { name: "Use OpenRouter API key for new Grillings" }).click();
    assert.equal(await row.locator("[data-slot=settings-form-error]").textContent(), "Enter the OpenRouter API key.");

    const key = row.getByPlaceholder("Enter the OpenRouter API key.");
    assert.equal(await key.getAttribute("type"), "password");
    assert.equal(await key.getAttribute("autocomplete"), "off");
    await key.fill("sk-or-preview-secret");
    await row.getByRole("button", { name: "Save key" }).click();
    await row.locator("[data-slot=ai-connection-status]", { hasText: "Ready" }).waitFor();
    assert.equal(await row.locator("h3").textContent(), "Personal OpenRouter");
    assert.equal(await row.locator("[data-slot=ai-connection-account]").textContent(), "Key held in this machine's keychain");
    // The form went behind "Replace key" and opens again empty.
    await row.getByRole("button", { name: "Replace key" }).click();
    assert.equal(await row.getByPlaceholder("Enter the OpenRouter API key.").inputValue(), "");
    assert.ok(!(await page.evaluate(() => document.body.innerText)).includes("sk-or-preview-secret"));
  });

  it("adds the ChatGPT subscription under its default name when it is not set up", async () => {
    opened = await openPage();
    const { page } = opened;
    await openSettings(page);
    const row = aiRow(page, "openai_subscription");
    await row.getByRole("button", { name: "Remove", exact: true }).click();
    await page.locator("#remove-provider-connection-confirmation").getByRole("button", { name: "Remove Provider Connection" }).click();
    await row.locator("[data-slot=ai-connection-status]", { hasText: "Not set up" }).waitFor();
    await row.getByRole("button", { name: "Use ChatGPT subscription for new Grillings" }).click();
    await row.locator("h3", { hasText: "Personal ChatGPT" }).waitFor();
    assert.equal(await row.locator("[data-slot=ai-connection-account]").textContent(), "maren@example.com · Plus plan");
  });
});

// ---------------------------------------------------------------------------------------------

const kAccounts = [
  { harnessId: "claude", state: "signed_out", identity: null, plan: null, cliVersion: null, signInCommand: "claude /login" },
  { harnessId: "codex", state: "connected", identity: "ana@example.com", plan: null, cliVersion: "0.46.0", signInCommand: "codex login" },
];

function hostAnswers(workspace, over = {}) {
  return {
    get_grilling_workspace: { ok: workspace },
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

  it("sends API keys in the add commands and shows them nowhere afterwards", async () => {
    const workspace = { ...golden("workspace with every list"), providerConnections: [], activeProviderConnectionId: null };
    const answers = hostAnswers(workspace, {
      add_openrouter_connection: { err: { code: "credential_store_failed", message: "The keychain is locked." } },
      add_anthropic_api_key_connection: { ok: null },
    });
    opened = await openPage({ script: scriptedHost, arg: { answers } });
    const { page } = opened;
    await openSettings(page);
    const pageShows = (secret) =>
      page.evaluate(
        (s) => document.body.innerText.includes(s) || [...document.querySelectorAll("input")].some((input) => input.value.includes(s)),
        secret,
      );

    // A refusal keeps the typed key in its field, and shows the host's message.
    const router = aiRow(page, "openrouter");
    await router.getByPlaceholder("Enter the OpenRouter API key.").fill("sk-or-host-secret");
    await router.getByRole("button", { name: "Save key" }).click();
    await waitForToast(page, "The keychain is locked.");
    assert.equal(await router.getByPlaceholder("Enter the OpenRouter API key.").inputValue(), "sk-or-host-secret");

    await page.evaluate(() => {
      window.__answers.add_openrouter_connection = { ok: null };
    });
    await router.getByRole("button", { name: "Save key" }).click();
    await waitForToast(page, "OpenRouter connection added to this machine.");
    assert.equal(await router.getByPlaceholder("Enter the OpenRouter API key.").inputValue(), "");

    const anthropic = aiRow(page, "anthropic_api_key");
    await anthropic.getByPlaceholder("Enter the Anthropic API key.").fill(" sk-ant-host-secret");
    await anthropic.getByRole("button", { name: "Save key" }).click();
    await waitForToast(page, "Anthropic API key connection added to this machine.");

    const sent = (await invokes(page)).filter(([name]) => name.startsWith("add_"));
    assert.deepEqual(sent, [
      ["add_openrouter_connection", { request: { name: "Personal OpenRouter", apiKey: "sk-or-host-secret" } }],
      ["add_openrouter_connection", { request: { name: "Personal OpenRouter", apiKey: "sk-or-host-secret" } }],
      ["add_anthropic_api_key_connection", { request: { name: "Anthropic key", apiKey: " sk-ant-host-secret" } }],
    ]);
    assert.equal(await pageShows("sk-or-host-secret"), false);
    assert.equal(await pageShows("sk-ant-host-secret"), false);
  });

  it("shows a signed-out CLI's sign-in command with Copy and Recheck", async () => {
    opened = await openPage({ script: scriptedHost, arg: { answers: hostAnswers(golden("workspace with every list"), { recheck_harness_accounts: { ok: kAccounts } }) } });
    const { page } = opened;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: env.origin });
    await openSettings(page);
    const row = aiRow(page, "anthropic_subscription");
    await row.locator("[data-slot=ai-connection-hint]").waitFor();
    assert.match(await row.locator("[data-slot=ai-connection-hint]").innerText(), /Sign in with the CLI that owns this account, then Recheck:/);
    assert.equal(await row.locator("[data-slot=ai-connection-sign-in-command]").textContent(), "claude /login");
    await row.getByRole("button", { name: "Copy this sign-in command" }).click();
    await page.waitForFunction(async () => (await navigator.clipboard.readText()) === "claude /login");
    await row.getByRole("button", { name: "Recheck" }).click();
    await waitForToast(page, "Agent Harness accounts checked again.");
    assert.ok((await invokes(page)).some(([name, args]) => name === "recheck_harness_accounts" && args === undefined));
  });

  it("reports a Linear sign-in the host refuses, and sends the Store's own commands", async () => {
    const answers = hostAnswers(golden("workspace with every list"), {
      begin_linear_store_login: { err: { code: "store_operation_failed", message: "Linear sign-in is not available on this machine." } },
      remove_store_connection: { ok: null },
    });
    opened = await openPage({ script: scriptedHost, arg: { answers } });
    const { page } = opened;
    await openStores(page);
    const linear = page.locator("[data-slot=store-connection][data-store-id=s-2]");
    await linear.getByRole("button", { name: "Log in to Linear" }).click();
    await page.locator('[data-slot=toast][role=alert] p', { hasText: "Linear sign-in is not available on this machine." }).waitFor();

    await linear.getByRole("button", { name: "Remove", exact: true }).click();
    const confirm = page.locator("#remove-store-connection-confirmation");
    assert.equal(await page.locator("#remove-store-connection-confirmation-title").textContent(), "Remove the Store Connection Team Linear?");
    await confirm.getByRole("button", { name: "Remove Store Connection" }).click();
    await waitForToast(page, "Store Connection removed from this machine.");
    const sent = (await invokes(page)).filter(([name]) => name.includes("store"));
    assert.deepEqual(sent, [
      ["begin_linear_store_login", { request: { storeConnectionId: "s-2" } }],
      ["remove_store_connection", { request: { storeConnectionId: "s-2" } }],
    ]);
    assert.deepEqual(opened.errors, []);
  });
});
