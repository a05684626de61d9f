// The Questions panel in Debian's Chromium: the browser preview's sample Grilling, and Grillings
// made from the golden workspace behind a scripted host.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { golden, invokes, openPage as open, scriptedHost, startBrowser } from "./harness.mjs";

let env;

before(async () => {
  env = await startBrowser("tarnwick-questions-");
});

after(async () => {
  await env?.close();
});

const kViewport = { width: 1280, height: 840 };
const panel = (page) => page.locator("#questions-panel");
const questionPosts = (page) => panel(page).locator("[data-slot=question-post]");
const openButton = (page, number) => panel(page).getByRole("button", { name: new RegExp(`^Open Question ${number}: `) });

describe("browser preview", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("lists the Brief and the Question posts with their badges, states, usage and labels", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    const list = panel(page).getByRole("list", { name: "Questions in this Grilling" });
    await list.waitFor();
    const brief = list.locator("[data-slot=brief-post]");
    assert.match(await brief.innerText(), /^maren opened this Grilling\n/);
    assert.equal(await brief.locator(".qv-md li").count(), 2, "the Brief's list items are rendered Markdown");
    assert.deepEqual(await brief.getByRole("list", { name: "Attached files" }).innerText(), "site-visit-notes.md\n2 KB · text/markdown");
    assert.equal(await panel(page).locator("[data-slot=initial-drive]").count(), 0);

    await questionPosts(page).nth(2).waitFor();
    const rows = await questionPosts(page).evaluateAll((posts) =>
      posts.map((post) => ({
        badge: post.querySelector("[data-slot=question-number]").textContent,
        tone: post.querySelector("[data-slot=question-number]").dataset.tone,
        heading: post.querySelector("[data-slot=question-heading]").textContent,
        footer: post.querySelector("[data-slot=question-footer]").textContent,
        usage: post.querySelector("[data-slot=post-usage]")?.textContent ?? null,
      })),
    );
    assert.deepEqual(rows, [
      {
        badge: "#1",
        tone: "primary",
        heading: "Conflict handling",
        footer: "Waiting for Answer · Answer this · Drive usage · 18,234 input · 9,117 cached · 1,402 output · 467 reasoning · est. $0.04125",
        usage: "Drive usage · 18,234 input · 9,117 cached · 1,402 output · 467 reasoning · est. $0.04125",
      },
      {
        badge: "#3",
        tone: "primary",
        heading: "Storage budget",
        footer: "Waiting for Answer · Answer this · Drive usage · 21,870 input · 10,935 cached · 988 output · 329 reasoning · est. $0.0384",
        usage: "Drive usage · 21,870 input · 10,935 cached · 988 output · 329 reasoning · est. $0.0384",
      },
      {
        badge: "#2",
        tone: "green",
        heading: "Storage budget",
        footer: "Answer selected · 2 answers · one selected · Drive usage · 18,234 input · 9,117 cached · 1,402 output · 467 reasoning · est. $0.04125",
        usage: "Drive usage · 18,234 input · 9,117 cached · 1,402 output · 467 reasoning · est. $0.04125",
      },
    ]);
    assert.equal(
      await openButton(page, 2).getAttribute("aria-label"),
      "Open Question 2: Storage budget thread. Answer selected. Selected Answer: Up to 200 MB. Older photos can be downloaded again.. " +
        "2 answers · one selected. How much storage may the app use on one device?",
    );
    assert.equal(
      await openButton(page, 1).getAttribute("aria-label"),
      "Open Question 1: Conflict handling thread. Waiting for Answer. Answer this. " +
        "When the same form was edited offline on two devices, which copy should win?",
    );
    assert.equal(await openButton(page, 1).getAttribute("aria-controls"), "question-thread-panel");
  });

  it("marks the current Question open, and opening another post moves the mark to it", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    await openButton(page, 3).waitFor();
    const openIds = () => panel(page).locator("[data-state=open]").evaluateAll((posts) => posts.map((post) => post.dataset.postId));
    assert.deepEqual(await openIds(), ["question:thread-field-sync-conflicts:1"]);
    assert.equal(await openButton(page, 1).getAttribute("aria-current"), "true");

    await openButton(page, 3).click();
    await page.waitForFunction(() =>
      document.querySelector("[data-post-id='question:thread-field-sync-storage:2']")?.dataset.state === "open",
    );
    assert.deepEqual(await openIds(), ["question:thread-field-sync-storage:2"]);
    assert.equal(await openButton(page, 1).getAttribute("aria-current"), null);
    assert.equal(
      await panel(page).locator("[data-post-id='question:thread-field-sync-storage:2']").getAttribute("data-surface"),
      "open",
    );
  });

  const chooseGrilling = async (page, title) => {
    await page.locator("#grill-queue-panel").getByRole("button", { name: new RegExp(`^${title} — `) }).click();
    await panel(page).locator("[data-slot=brief-post]").waitFor();
  };

  it("puts a resolved Grilling's Outcome first, its understandings under their Questions, and opens the Outcome", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    await chooseGrilling(page, "Release notes from merged work");
    const outcome = panel(page).locator("[data-slot=outcome-post]");
    await outcome.waitFor();
    const slots = await panel(page).locator("[data-post-id]").evaluateAll((posts) => posts.map((post) => post.dataset.slot));
    assert.deepEqual(slots, ["outcome-post", "question-post", "question-post"]);
    assert.equal(await outcome.locator("[data-slot=outcome-heading]").innerText(), "Grilling Outcome");
    assert.match(
      await outcome.getByRole("note").getAttribute("aria-label"),
      /^Grilling Outcome: Release notes from merged work Release notes are written for customers first\. /,
    );

    const first = questionPosts(page).first();
    assert.equal(await first.locator("[data-slot=question-number]").getAttribute("data-tone"), "green");
    const note = first.getByRole("note");
    assert.equal(await note.getAttribute("data-state"), "current");
    assert.equal(
      await note.getAttribute("aria-label"),
      "Resolved Understanding: Release notes address customers first; internal details belong in the changelog.",
    );
    assert.match(
      await openButton(page, 1).getAttribute("aria-label"),
      /^Open Question 1: Audience thread\. Resolved\. Selected Answer: Customers\. 1 answer · selected\. .* Contains Resolved Understanding\.$/,
    );

    // Every Question is settled: the current one is the last post, until the Outcome is opened.
    assert.equal(await questionPosts(page).last().getAttribute("data-state"), "open");
    await outcome.getByRole("button", { name: "Open Grilling Outcome. The final synthesis that closes this Grilling." }).click();
    await page.waitForFunction(() => document.querySelector("[data-slot=outcome-post]")?.dataset.state === "open");
    assert.equal(await panel(page).locator("[data-state=open]").count(), 1);
  });

  it("shows a failed first Drive with its message and retries it for the author", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    await chooseGrilling(page, "Search relevance tuning");
    const card = panel(page).getByRole("status").filter({ hasText: "Drive failed" });
    await card.waitFor();
    assert.match(await card.innerText(), /Codex exited before writing this Grilling's first Question\./);
    await card.getByRole("button", { name: "Retry failed Drive" }).click();
    // The preview runs the Drive again; its author may stop it.
    const running = panel(page).getByRole("status").filter({ hasText: "Thinking…" });
    await running.locator("[data-slot=initial-drive-cancel]").getByRole("button", { name: "Stop this Drive" }).waitFor();
    assert.equal(await panel(page).locator("[data-slot=initial-drive-retry]").count(), 0);
  });
});

// ---------------------------------------------------------------------------------------------

const kAccounts = [{ harnessId: "codex", state: "connected", identity: "ana@example.com", plan: null, cliVersion: "1.0.0", signInCommand: null }];

// The golden workspace with its one active Grilling ("g-1", "Launch plan") changed.
function workspaceWith(change = {}, stores = {}) {
  const workspace = golden("workspace with every list");
  Object.assign(workspace.grillings[0], change);
  Object.assign(workspace.storeConnections[0], stores);
  return workspace;
}

function hostAnswers(workspace, over = {}) {
  return {
    get_grilling_workspace: { ok: workspace },
    get_harness_accounts: { ok: kAccounts },
    check_for_tarnwick_update: { ok: null },
    ...over,
  };
}

const firstDrive = (status, change = {}) => ({
  id: "d-1",
  target: "initial",
  threadId: null,
  turn: null,
  status,
  failureMessage: null,
  execution: null,
  superseded: false,
  result: null,
  ...change,
});

const commandsNamed = async (page, name) => (await invokes(page)).filter(([sent]) => sent === name);

describe("with a scripted host", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  const openWith = async (workspace, over) => {
    opened = await open(env, kViewport, { script: scriptedHost, arg: { answers: hostAnswers(workspace, over) } });
    await panel(opened.page).locator("[data-slot=brief-post]").waitFor();
    return opened.page;
  };

  it("shows raw HTML in the Brief as text and lets only allowed links lead anywhere", async () => {
    const page = await openWith(workspaceWith({ brief: "<b>bold</b> [x](javascript:alert(1)) [y](HTTPS://example.com)" }));
    const brief = panel(page).locator("[data-slot=brief-post]");
    await brief.getByText("<b>bold</b>").waitFor();
    assert.equal(await brief.locator("b").count(), 0);
    assert.equal(await brief.getByRole("link", { name: "x" }).getAttribute("href"), "");
    assert.equal(await brief.getByRole("link", { name: "y" }).evaluate((link) => link.protocol), "https:");
    // No Question and no Drive yet.
    assert.equal(
      await panel(page).locator("[data-slot=initial-drive]").innerText(),
      "The first Drive is preparing this Grilling's Questions.",
    );
    // The Store has no acting user, so moving is not offered and there is no options button.
    assert.equal(await panel(page).getByRole("button", { name: "Grilling options" }).count(), 0);
  });

  it("retries a failed first Drive for its author, and stops the control while the retry is on its way", async () => {
    const workspace = workspaceWith({ isAuthor: true, drives: [firstDrive("failed", { failureMessage: "Codex exited before writing." })] });
    const page = await openWith(workspace, { retry_grilling_drive: "hold" });
    const card = panel(page).getByRole("status").filter({ hasText: "Drive failed" });
    await card.waitFor();
    assert.match(await card.innerText(), /Codex exited before writing\./);
    assert.match(await card.innerText(), /Retry may cause another provider charge because Tarnwick makes no exactly-once billing claim\./);
    assert.equal(await card.getByRole("img", { name: "Agent Harness OpenAI Codex; AI Provider OpenAI" }).count(), 1);
    const retry = card.locator("[data-slot=initial-drive-retry]");
    assert.equal(await retry.innerText(), "Retry failed Drive");
    assert.equal(await card.locator("[data-slot=initial-drive-cancel]").count(), 0);

    await retry.click();
    await page.waitForFunction(() => window.__invokes.some(([name]) => name === "retry_grilling_drive"));
    assert.deepEqual(await commandsNamed(page, "retry_grilling_drive"), [
      ["retry_grilling_drive", { request: { storeConnectionId: "s-1", grillingId: "g-1", driveId: "d-1" } }],
    ]);
    assert.equal(await retry.isDisabled(), true);
    await page.evaluate(() => window.__release("retry_grilling_drive", { ok: { warning: "", execution: null } }));
    await page.getByText("Drive retry started. Your Provider may charge again.").waitFor();
    assert.equal(await retry.isDisabled(), false);
  });

  it("offers no retry of a failed first Drive to someone who did not author the Grilling", async () => {
    const page = await openWith(workspaceWith({ drives: [firstDrive("failed")] }));
    const card = panel(page).getByRole("status").filter({ hasText: "Drive failed" });
    await card.waitFor();
    assert.match(await card.innerText(), /The local Harness failed this Drive\./);
    assert.equal(await card.locator("[data-slot=initial-drive-retry]").count(), 0);
  });

  it("stops a running first Drive with the Drive's own request", async () => {
    const execution = {
      runtimeSelection: { harness: "claude", provider: "anthropic_api_key", providerConnectionId: "p-1", model: "m", reasoningLevel: "high" },
      usage: { state: "reported", inputTokens: 1200, cachedInputTokens: null, outputTokens: 450, reasoningOutputTokens: null, estimatedUsdMicros: 0, scope: "invocation" },
    };
    const workspace = workspaceWith({ isAuthor: true, drives: [firstDrive("running", { id: "d-7", execution })] });
    const page = await openWith(workspace, { cancel_grilling_drive: { ok: null } });
    const card = panel(page).getByRole("status").filter({ hasText: "Thinking…" });
    await card.waitFor();
    assert.match(await card.innerText(), /Drive usage · 1,200 input · 450 output · est\. \$0\.000/);
    assert.equal(await card.getByRole("img", { name: "Agent Harness Claude Code; AI Provider Anthropic" }).count(), 1);
    const group = card.locator("[data-slot=initial-drive-cancel]");
    assert.match(await group.innerText(), /Stopping does not refund what this Drive has already spent\./);
    await group.getByRole("button", { name: "Stop this Drive" }).click();
    await page.getByText("Drive cancelled.").waitFor();
    assert.deepEqual(await commandsNamed(page, "cancel_grilling_drive"), [
      ["cancel_grilling_drive", { request: { storeConnectionId: "s-1", grillingId: "g-1", driveId: "d-7" } }],
    ]);
  });

  it("moves the Grilling to another Store from the Brief post's menu", async () => {
    const page = await openWith(workspaceWith({}, { currentUser: "ana" }), { migrate_grilling: { ok: golden("migration") } });
    const brief = panel(page).locator("[data-slot=brief-post]");
    await brief.hover();
    await brief.getByRole("button", { name: "Grilling options" }).click();
    const menu = page.getByRole("menu", { name: "Manage Launch plan" });
    await menu.waitFor();
    assert.equal(await menu.getAttribute("id"), "grilling-topic-actions-g-1");
    assert.deepEqual(await menu.getByRole("group", { name: "Grilling" }).getByRole("menuitem").allInnerTexts(), ["Move Store"]);
    await menu.getByRole("menuitem", { name: "Move Store" }).click();

    const form = panel(page).locator("[data-slot=move-store-management-panel]");
    await form.waitFor();
    const destination = form.getByLabel("Destination Store");
    assert.deepEqual(await destination.locator("option").allInnerTexts(), ["Team Linear"]);
    const author = form.getByLabel("Destination Author mapping");
    assert.equal(await author.inputValue(), "u-42", "the author becomes whoever acts in the destination Store");
    await author.fill("  ");
    assert.equal(await form.getByRole("button", { name: "Move Grilling" }).isDisabled(), true);
    await author.fill("ana-linear");
    await form.getByRole("button", { name: "Move Grilling" }).click();
    await page.getByText("Grilling moved to its new authoritative Store.").waitFor();
    assert.deepEqual(await commandsNamed(page, "migrate_grilling"), [
      [
        "migrate_grilling",
        {
          request: {
            sourceStoreConnectionId: "s-1",
            destinationStoreConnectionId: "s-2",
            grillingId: "g-1",
            destinationAuthor: "ana-linear",
          },
        },
      ],
    ]);
    await form.waitFor({ state: "detached" });
  });
});
