// The Outcome pane, its spec control and the spec reader in Debian's Chromium, over the browser
// preview's resolved sample Grilling.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { invokes, nextFrame, openPage as open, scriptedHost, startBrowser } from "./harness.mjs";
import { resolvedWorkspace } from "./spec_workspace.mjs";

const kViewport = { width: 1280, height: 840 };
const questions = (page) => page.locator("#questions-panel");
const thread = (page) => page.locator("#question-thread-panel");

let env;

before(async () => {
  env = await startBrowser("tarnwick-outcome-");
});

after(async () => {
  await env?.close();
});

async function chooseReleaseNotes(page) {
  await page.locator("#grill-queue-panel").getByRole("button", { name: /^Release notes from merged work — / }).click();
  await questions(page).locator("[data-slot=outcome-post]").waitFor();
}

describe("Outcome pane in the browser preview", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("shows the Outcome with its ready spec's control and the message box", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    await chooseReleaseNotes(page);
    await questions(page)
      .getByRole("button", { name: "Open Grilling Outcome. The final synthesis that closes this Grilling." })
      .click();
    const heading = thread(page).locator("#pending-outcome-heading");
    await heading.waitFor();
    assert.equal(await heading.innerText(), "Grilling Outcome");
    assert.equal(await heading.getAttribute("tabindex"), "-1");
    const pane = thread(page).locator("[data-slot=outcome-pane]");
    assert.match(await pane.locator("[data-message-kind=outcome]").innerText(), /Release notes are written for customers first\./);

    const control = pane.locator("[data-slot=outcome-pane-spec-action] [data-slot=outcome-spec-control]");
    assert.equal(await control.locator("[data-slot=badge]").innerText(), "Ready to review");
    const publish = page.locator("#spec-outcome-grilling-release-notes-drive-release-notes-outcome-publish");
    assert.equal(await publish.innerText(), "Publish Spec");
    assert.equal(await publish.getAttribute("aria-haspopup"), "dialog");
    assert.equal(await publish.isDisabled(), false);
    // A ready draft is reviewed as it is: no credits, so no disclosure.
    assert.equal(await page.locator("[data-slot=spec-generation-disclosure]").count(), 0);
    assert.equal(await pane.locator("[data-slot=outcome-spec-failure]").count(), 0);

    const composer = thread(page).locator("form[data-slot=outcome-composer]");
    const input = page.getByRole("textbox", { name: "Message the Outcome Drive" });
    assert.equal(await input.getAttribute("id"), "outcome-composer-input");
    assert.equal(await input.getAttribute("placeholder"), "Steer the Outcome — what should change?");
    const submit = composer.locator("button[type=submit]");
    for (const [text, label] of [["", "Rewrite the Outcome"], ["Shorter, please", "Send"], ["", "Rewrite the Outcome"]]) {
      await input.fill(text);
      await page.waitForFunction(
        ([selector, expected]) => document.querySelector(selector)?.textContent === expected,
        ["form[data-slot=outcome-composer] button[type=submit]", label],
      );
    }
    assert.equal(await composer.getByText("Starts a paid Outcome Drive with your message.").count(), 1);
    assert.equal(await submit.isEnabled(), true);
  });

  it("sends the message to the Outcome Drive and empties the box once it went through", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    await chooseReleaseNotes(page);
    await questions(page)
      .getByRole("button", { name: "Open Grilling Outcome. The final synthesis that closes this Grilling." })
      .click();
    const input = page.getByRole("textbox", { name: "Message the Outcome Drive" });
    await input.fill("Shorter, please");
    await thread(page).getByRole("button", { name: "Send" }).click();
    await page.getByText("Message sent. The Outcome Drive is running with it.").waitFor();
    await thread(page).getByRole("button", { name: "Rewrite the Outcome" }).waitFor();
    assert.equal(await input.inputValue(), "");
  });

  it("opens the spec reader from the spec section and reads the local spec", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    await chooseReleaseNotes(page);
    const section = questions(page).locator("[data-slot=spec-section]");
    await section.waitFor();
    assert.equal(await section.locator("[data-slot=spec-section-state]").innerText(), "Ready");
    assert.equal(await section.locator("[data-slot=spec-section-notice]").count(), 0);
    await section.getByRole("button", { name: "Open Spec. Status: Ready" }).click();

    const reader = thread(page).locator("[data-slot=spec-reader]");
    await reader.locator("h3", { hasText: "Publish reviewed Grilling specs" }).waitFor();
    assert.equal(await reader.locator("#spec-reader-heading").innerText(), "Spec");
    assert.equal(await reader.locator("[data-slot=spec-reader-state]").innerText(), "Ready");
    const scroller = reader.locator("[data-slot=spec-reader-scroller]");
    assert.equal(await scroller.getByRole("heading", { name: "User Stories" }).count(), 1);
    assert.deepEqual(await scroller.getByRole("listitem").allInnerTexts(), [
      "As the Author, I can read the exact local Spec before deciding whether to publish it.",
    ]);
    await page.waitForFunction(() => document.activeElement?.id === "spec-reader-heading");

    // Opening a Question leaves the reader.
    await questions(page).getByRole("button", { name: /^Open Question 1: / }).click();
    await reader.waitFor({ state: "detached" });
  });
});

function hostAnswers(over) {
  return {
    get_grilling_workspace: { ok: resolvedWorkspace({ editVersion: 2 }) },
    get_harness_accounts: { ok: [] },
    check_for_tarnwick_update: { ok: null },
    ...over,
  };
}

const specAnswer = (editVersion) => ({
  draftId: "sd-1",
  revision: { grillingId: "g-1", outcomeDriveId: "d.9" },
  state: "ready",
  editVersion,
  title: `Plan v${editVersion}`,
  body: "Body",
});

describe("spec reader with the desktop host", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  const openReader = async (page) => {
    const section = questions(page).locator("[data-slot=spec-section]");
    await section.getByRole("button", { name: "Open Spec. Status: Ready" }).click();
    return thread(page).locator("[data-slot=spec-reader]");
  };

  it("drops the answer for an older edit version and reads the new one", async () => {
    const setup = { script: scriptedHost, arg: { answers: hostAnswers({ read_spec_draft: "hold" }) } };
    opened = await open(env, kViewport, setup);
    const { page } = opened;
    const reader = await openReader(page);
    await reader.getByRole("status").filter({ hasText: "Loading the current local Spec…" }).waitFor();
    assert.equal(await reader.locator("h3").innerText(), "Loading local Spec…");

    // The read for version 3 is answered at once; the held read for version 2 settles after it.
    await page.evaluate((answer) => (window.__answers.read_spec_draft = { ok: answer }), specAnswer(3));
    await page.evaluate((payload) => window.__emit("grilling-workspace-updated", payload), resolvedWorkspace({ editVersion: 3 }));
    await reader.locator("h3", { hasText: "Plan v3" }).waitFor();
    const reads = (await invokes(page)).filter(([name]) => name === "read_spec_draft").map(([, args]) => args.request);
    assert.deepEqual(reads, [
      { storeConnectionId: "s-1", draftId: "sd-1", revision: { grillingId: "g-1", outcomeDriveId: "d.9" }, expectedEditVersion: 2 },
      { storeConnectionId: "s-1", draftId: "sd-1", revision: { grillingId: "g-1", outcomeDriveId: "d.9" }, expectedEditVersion: 3 },
    ]);
    await page.evaluate((answer) => window.__release("read_spec_draft", { ok: answer }), specAnswer(2));
    await nextFrame(page);
    assert.equal(await reader.locator("h3").innerText(), "Plan v3");
  });

  for (const [name, answer, text] of [
    ["a refusal", { err: { code: "spec_draft_stale", message: "The draft changed." } }, "The draft changed."],
    ["an answer for another version", { ok: specAnswer(5) }, "The local spec no longer matches the exact current Outcome."],
    ["an answer without a title", { ok: { ...specAnswer(2), title: null } }, "The ready local spec has no title."],
  ]) {
    it(`shows ${name} in red`, async () => {
      opened = await open(env, kViewport, { script: scriptedHost, arg: { answers: hostAnswers({ read_spec_draft: answer }) } });
      const { page } = opened;
      const reader = await openReader(page);
      const line = reader.locator("p.text-red", { hasText: text });
      await line.waitFor();
      assert.equal(await reader.locator("[data-slot=spec-reader-state]").innerText(), "Ready");
    });
  }
});
