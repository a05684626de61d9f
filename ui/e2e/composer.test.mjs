// The composers in Debian's Chromium: the New Grilling composer and the Answer composer against
// the browser preview's sample, and the begin request against a scripted host.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { golden, invokes, openPage as open, scriptedHost, startBrowser } from "./harness.mjs";

let env;

before(async () => {
  env = await startBrowser("tarnwick-composer-");
});

after(async () => {
  await env?.close();
});

const kWide = { width: 1440, height: 900 };

const queue = (page) => page.locator("#grill-queue-panel");
const answerForm = (page) => page.locator("#question-thread-panel form[data-slot=composer]");
const briefForm = (page) => page.locator("#workspace-panel form[data-slot=composer]");
const answerInput = (page) => page.locator("#grilling-answer-input");
const items = (form) => form.locator("[data-slot=attachment]");

const textFile = (name, size) => ({ name, mimeType: "text/plain", buffer: Buffer.alloc(size, 97) });

async function openGrilling(page, title) {
  await queue(page).getByRole("button", { name: new RegExp(`^${title}`) }).first().click();
}

// The billing export's current Question is free text; the field sync's first one is a single
// choice with custom answers.
async function openFreeText(page) {
  await openGrilling(page, "Usage-based billing export");
  await answerInput(page).waitFor();
}

async function openChoice(page) {
  await openGrilling(page, "Offline sync for the field app");
  await page.locator("[data-slot=answer-choice-fields]").waitFor();
}

const conversationText = (page) => page.locator("#question-thread-panel [data-slot=conversation-content]").innerText();

describe("browser preview", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("refuses six files and an oversized one, lists a small one with its size and type, and removes it", async () => {
    opened = await open(env, kWide);
    const { page } = opened;
    await openFreeText(page);
    const form = answerForm(page);
    const input = form.locator("input[type=file]");
    const error = page.locator("#grilling-answer-composer-error");

    await input.setInputFiles(Array.from({ length: 6 }, (_, i) => textFile(`note-${i}.txt`, 10)));
    assert.equal(await error.innerText(), "Attach up to 5 files to one message.");
    assert.equal(await error.getAttribute("role"), "alert");
    assert.equal(await items(form).count(), 0);

    await input.setInputFiles([textFile("big.txt", 16_385)]);
    assert.equal(await error.innerText(), "big.txt is larger than the 16 KB per-file limit.");
    assert.equal(await items(form).count(), 0);

    await input.setInputFiles([textFile("notes.txt", 1536)]);
    const item = items(form).first();
    await item.getByText("1.5 KB · text/plain", { exact: true }).waitFor();
    assert.equal(await error.count(), 0);
    assert.equal(await form.getByRole("list", { name: "Attached files" }).getAttribute("data-slot"), "attachment-group");
    // A file alone is an Answer.
    assert.equal(await form.getByRole("button", { name: "Submit Answer" }).isEnabled(), true);

    // The same file again stays one file.
    await input.setInputFiles([textFile("notes.txt", 1536)]);
    await page.waitForFunction(() => !document.querySelector("#question-thread-panel [data-slot=attachment][data-state=reading]"));
    assert.equal(await items(form).count(), 1);

    await form.getByRole("button", { name: "Remove notes.txt" }).click();
    assert.equal(await items(form).count(), 0);
    assert.equal(await form.getByRole("button", { name: "Submit Answer" }).isDisabled(), true);
  });

  it("begins a Grilling from the New Grilling composer and opens it", async () => {
    opened = await open(env, kWide);
    const { page } = opened;
    await queue(page).getByRole("button", { name: "+ New Grilling" }).click();
    const brief = page.locator("#grilling-brief-input");
    await brief.waitFor();
    const form = briefForm(page);
    assert.equal(await form.getAttribute("aria-label"), "Begin a Grilling");
    const begin = form.getByRole("button", { name: "Begin Grilling" });
    assert.equal(await begin.isDisabled(), true);

    // Enter on an empty Brief is a refused attempt, and says why.
    await brief.press("Enter");
    const error = page.locator("#grilling-brief-composer-error");
    assert.equal(await error.innerText(), "Add a Brief or file before beginning.");
    assert.equal(await brief.getAttribute("aria-invalid"), "true");
    await brief.pressSequentially("S");
    await error.waitFor({ state: "detached" });
    assert.equal(await begin.isEnabled(), true);

    const model = await form.getByRole("combobox", { name: "Model" }).inputValue();
    const levels = await form.getByRole("combobox", { name: "Reasoning level" }).locator("option").evaluateAll((options) => options.map((o) => o.value));
    const level = levels.at(-1);
    await form.getByRole("combobox", { name: "Reasoning level" }).selectOption(level);
    await brief.fill("  Ship   the offline sync \nwith every detail");
    await begin.click();
    await page.getByRole("status").filter({ hasText: /^Grilling saved\./ }).waitFor();
    // The new Grilling's controls carry its id.
    await page.locator("[id*='grilling-demo-']").first().waitFor({ state: "attached" });
    await page.locator("#questions-panel").getByText("with every detail").waitFor();
    await queue(page).getByRole("button", { name: /^Ship the offline sync/ }).waitFor();

    // The next New Grilling starts empty, with no message and the same model and level.
    await queue(page).getByRole("button", { name: "+ New Grilling" }).click();
    await brief.waitFor();
    assert.equal(await brief.inputValue(), "");
    assert.equal(await page.locator("#grilling-brief-composer-error").count(), 0);
    assert.equal(await page.locator("[data-slot=working-folder-label]").innerText(), "Machine default");
    assert.equal(await briefForm(page).getByRole("combobox", { name: "Model" }).inputValue(), model);
    assert.equal(await briefForm(page).getByRole("combobox", { name: "Reasoning level" }).inputValue(), level);
  });

  it("answers a free-text Question and a choice Question", async () => {
    opened = await open(env, kWide);
    const { page } = opened;
    await openFreeText(page);
    await answerInput(page).fill("Parquet works as well.");
    await answerForm(page).getByRole("button", { name: "Submit Answer" }).click();
    await page.waitForFunction(() => document.querySelector("#grilling-answer-input")?.value === "");
    assert.match(await conversationText(page), /Parquet works as well\./);

    await openChoice(page);
    const form = answerForm(page);
    const submit = form.getByRole("button", { name: "Submit Answer" });
    const merge = page.locator("#grilling-answer-option-ask-person");
    assert.equal(await merge.getAttribute("name"), "grilling-answer-choice");
    await merge.check();
    // The chosen option activated again clears it, and with it the Answer.
    await merge.click();
    assert.equal(await merge.isChecked(), false);
    assert.equal(await submit.isDisabled(), true);
    await form.getByRole("textbox", { name: "Custom Answer" }).fill("Keep both copies");
    await merge.check();
    assert.equal(await form.getByRole("textbox", { name: "Custom Answer" }).inputValue(), "");
    // A notice of the first Answer may cover the button. It also leaves on its own after five
    // seconds, so it is dismissed inside the page at once: a click from here could wait for a
    // notice that has just gone.
    await page.evaluate(() => {
      for (const dismiss of document.querySelectorAll('[data-slot="toast"] button[aria-label="Dismiss notification"]')) {
        dismiss.click();
      }
    });
    await submit.click();
    await page.waitForFunction(() => !document.querySelector("#grilling-answer-option-ask-person")?.checked);
    assert.match(await conversationText(page), /Ask the technician to merge/);
  });

  it("brings a half-written Answer back after switching Grillings", async () => {
    opened = await open(env, kWide);
    const { page } = opened;
    await openFreeText(page);
    await answerInput(page).fill("Half an Ans");
    await answerForm(page).locator("input[type=file]").setInputFiles([textFile("draft.txt", 900)]);
    await items(answerForm(page)).getByText("900 B · text/plain").waitFor();

    await openChoice(page);
    await page.locator("#grilling-answer-option-server-wins").check();
    assert.equal(await items(answerForm(page)).count(), 0);

    await openFreeText(page);
    await page.waitForFunction(() => document.querySelector("#grilling-answer-input")?.value === "Half an Ans");
    await items(answerForm(page)).getByText("draft.txt").waitFor();

    await openChoice(page);
    await page.waitForFunction(() => document.querySelector("#grilling-answer-option-server-wins")?.checked === true);

    // Unsent Answers ask before the reload shortcut reloads the page.
    await page.keyboard.press("Control+r");
    const reload = page.getByRole("alertdialog", { name: "Reload Tarnwick?" });
    await reload.waitFor();
    await reload.getByRole("button", { name: "Cancel" }).click();
    await reload.waitFor({ state: "detached" });
  });

  it("offers the recent folders and the folder dialog from the New Grilling composer", async () => {
    opened = await open(env, kWide);
    const { page } = opened;
    await page.getByRole("button", { name: "+ New Grilling" }).click();
    const trigger = page.locator("#grilling-working-folder-trigger");
    assert.equal((await trigger.innerText()).trim(), "Machine default");
    await trigger.click();
    const menu = page.getByRole("menu", { name: "Working folders" });
    await menu.waitFor();
    const text = await menu.innerText();
    for (const shown of ["Recent", "tarnwick-demo-workspace", "Open folder…"]) {
      assert.ok(text.includes(shown), `${shown} in ${JSON.stringify(text)}`);
    }
    await menu.getByRole("menuitem", { name: "Open folder…" }).click();
    await page.waitForFunction(
      () => document.getElementById("grilling-working-folder-trigger")?.innerText.trim() === "chosen",
    );
  });

  it("asks before a reload while a Brief is unsent, and not before", async () => {
    opened = await open(env, kWide);
    const { page } = opened;
    await queue(page).getByRole("button", { name: "+ New Grilling" }).click();
    const brief = page.locator("#grilling-brief-input");
    await brief.fill("A plan");
    await page.keyboard.press("Control+r");
    const reload = page.getByRole("alertdialog", { name: "Reload Tarnwick?" });
    await reload.waitFor();
    await reload.getByRole("button", { name: "Cancel" }).click();
    await reload.waitFor({ state: "detached" });

    // White space alone is nothing to lose.
    await brief.fill("  \n ");
    const reloaded = page.waitForEvent("framenavigated");
    await page.keyboard.press("Control+r");
    await reloaded;
  });

  for (const [width, submits] of [
    [639, false],
    [640, true],
    [1024, true],
  ]) {
    it(`${submits ? "submits" : "breaks the line"} on Enter at ${width} px`, async () => {
      opened = await open(env, { width, height: 900 });
      const { page } = opened;
      await openFreeText(page);
      const input = answerInput(page);
      await input.fill("First line");
      await input.press("Shift+Enter");
      assert.equal(await input.inputValue(), "First line\n");
      await input.press("End");
      await input.pressSequentially("second");
      await input.press("Enter");
      if (submits) {
        await page.waitForFunction(() => document.querySelector("#grilling-answer-input")?.value === "");
        assert.match(await conversationText(page), /second/);
      } else {
        assert.equal(await input.inputValue(), "First line\nsecond\n");
        assert.doesNotMatch(await conversationText(page), /First line/);
      }
    });
  }
});

// ---------------------------------------------------------------------------------------------
// The scripted host

const kBase = golden("workspace with every list");
const kEmptyWorkspace = { ...kBase, grillings: [], archivedGrillings: [], authoredGrillingIds: [], pinnedGrillingIds: [], routedThreads: [], openPoolThreads: [] };

const hostWith = (answers) => ({ script: scriptedHost, arg: { answers } });
const sent = async (page, name) => (await invokes(page)).filter(([n]) => n === name).map(([, args]) => args);

describe("scripted host", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("sends the Brief, its file, the chosen folder, model and level, and keeps them when the begin fails", async () => {
    opened = await open(
      env,
      kWide,
      hostWith({
        get_grilling_workspace: { ok: kEmptyWorkspace },
        get_harness_accounts: { ok: [] },
        pick_grilling_context_root: { ok: golden("picked folder") },
        list_recent_working_folders: { ok: [] },
        begin_grilling: "hold",
      }),
    );
    const { page } = opened;
    const brief = page.locator("#grilling-brief-input");
    await brief.waitFor();
    const form = briefForm(page);
    assert.equal(
      await page.locator("[data-slot=begin-grilling-cost]").innerText(),
      "Beginning starts a paid Drive on OpenRouter.",
    );
    // The active connection's first model with its default level.
    assert.equal(await form.getByRole("combobox", { name: "Model" }).inputValue(), "gpt-5-codex");
    assert.equal(await form.getByRole("combobox", { name: "Reasoning level" }).inputValue(), "high");
    await form.getByRole("combobox", { name: "Reasoning level" }).selectOption("low");

    await page.locator("#grilling-working-folder-trigger").click();
    await page.locator("[data-action=open-working-folder]").click();
    await page.locator("[data-slot=working-folder-label]").getByText("plans", { exact: true }).waitFor();
    await form.locator("[data-slot=working-folder-reset]").waitFor();

    await form.locator("input[type=file]").setInputFiles([{ name: "notes.md", mimeType: "text/markdown", buffer: Buffer.from("# Notes\n") }]);
    await items(form).getByText("8 B · text/markdown").waitFor();
    await brief.fill("\n  Launch   plan \nDetails follow.");
    await brief.press("Enter");

    await form.getByRole("button", { name: "Starting Grilling" }).waitFor();
    const [args] = await sent(page, "begin_grilling");
    assert.deepEqual(args, {
      request: {
        title: "Launch plan",
        brief: "\n  Launch   plan \nDetails follow.",
        attachments: [
          { clientId: "pending-file-1", name: "notes.md", mediaType: "text/markdown", sizeBytes: 8, contentBase64: Buffer.from("# Notes\n").toString("base64") },
        ],
        contextRoot: "/srv/plans",
        model: "gpt-5-codex",
        reasoningLevel: "low",
      },
    });

    await page.evaluate(() => window.__release("begin_grilling", { err: { code: "store_operation_failed", message: "The Store is busy." } }));
    await page.getByRole("alert").filter({ hasText: "The Store is busy." }).waitFor();
    await form.getByRole("button", { name: "Begin Grilling" }).waitFor();
    assert.equal(await brief.inputValue(), "\n  Launch   plan \nDetails follow.");
    assert.equal(await items(form).count(), 1);
    assert.equal(await page.locator("[data-slot=working-folder-label]").innerText(), "plans");
  });

  it("opens the begun Grilling once the refreshed workspace holds it", async () => {
    opened = await open(
      env,
      kWide,
      hostWith({
        get_grilling_workspace: { ok: kEmptyWorkspace },
        get_harness_accounts: { ok: [] },
        begin_grilling: { ok: golden("begin grilling") },
      }),
    );
    const { page } = opened;
    const brief = page.locator("#grilling-brief-input");
    await brief.waitFor();
    await page.evaluate((workspace) => (window.__answers.get_grilling_workspace = { ok: workspace }), kBase);
    await brief.fill("Plan the launch.");
    await briefForm(page).getByRole("button", { name: "Begin Grilling" }).click();
    await page.getByRole("status").filter({ hasText: "Grilling saved. Its first local Drive has been scheduled." }).waitFor();
    await page.locator("#questions-panel").waitFor();
    assert.equal(await page.locator("#grilling-brief-input").count(), 0);
    assert.equal((await sent(page, "begin_grilling")).length, 1);
  });
});
