// The Question Thread panel in Debian's Chromium: against the browser preview's sample, and
// against a scripted host whose workspace holds the Grilling each case needs.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { golden, invokes, openPage as open, scriptedHost, startBrowser } from "./harness.mjs";

let env;

before(async () => {
  env = await startBrowser("tarnwick-thread-");
});

after(async () => {
  await env?.close();
});

const kWide = { width: 1440, height: 900 };

const panelOf = (page) => page.locator("#question-thread-panel");
const heading = (page) => page.locator("#question-thread-heading");
const activeId = (page) => page.evaluate(() => document.activeElement?.id ?? "");
const sent = async (page, name) => (await invokes(page)).filter(([n]) => n === name).map(([, args]) => args);

async function waitForInvoke(page, name) {
  await page.waitForFunction((n) => window.__invokes.some(([sentName]) => sentName === n), name);
}

describe("browser preview", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("opens the Grilling with a running Drive, focuses its heading and shows the Drive thinking", async () => {
    opened = await open(env, kWide);
    const { page } = opened;
    const row = page.locator("#grill-queue-panel").getByRole("button", { name: /^Design tokens for the dark theme/ });
    await row.click();
    await heading(page).getByText("Contrast rules").waitFor();
    await page.waitForFunction(() => document.activeElement?.id === "question-thread-heading");

    const panel = panelOf(page);
    const thinking = panel.locator("[data-slot=drive-thinking]");
    await thinking.waitFor();
    // The first line a just-advanced Drive shows until the back end reports progress.
    assert.equal(
      await thinking.locator("[data-slot=drive-progress-summary]").innerText(),
      "Reviewing the selected Answer and current Grilling context",
    );
    assert.match(await thinking.locator("[data-slot=collapsible-trigger]").innerText(), /Thinking…/);
    assert.equal(await page.locator("[data-slot=drive-progress-announcer]").innerText(), "Reviewing the selected Answer and current Grilling context");
    // Maren authored this Grilling, so she may stop the Drive.
    await panel.getByRole("button", { name: "Stop this Drive" }).waitFor();

    const question = panel.locator("[data-slot=thread-message][data-message-kind=question]");
    assert.equal(await question.locator("[data-slot=message-harness]").innerText(), "Claude Code");
    assert.equal(await question.locator("[data-slot=ai-provenance]").textContent(), "AI Provider Anthropic; Agent Harness Claude Code");
  });
});

// ---------------------------------------------------------------------------------------------
// The scripted host

const kBase = golden("workspace with every list");

const claude = { harness: "claude", provider: "anthropic_subscription", providerConnectionId: "p-1", model: "sonnet", reasoningLevel: "xhigh" };

const usage = (inputTokens, outputTokens) => ({
  state: "reported",
  inputTokens,
  cachedInputTokens: null,
  outputTokens,
  reasoningOutputTokens: null,
  estimatedUsdMicros: null,
  scope: "invocation",
});

function answer(id, answerer, order, change = {}) {
  return { id, answerer, body: `Answer ${id}.`, choiceResponse: null, attachments: [], attachmentRejectionWarning: null, order, selected: false, ...change };
}

function question(threadId, turn, change = {}) {
  const answers = change.answers ?? [];
  return {
    threadId,
    turn,
    number: turn,
    presentation: { kind: "free_text" },
    body: `Question ${turn} of ${threadId}?`,
    routedTo: null,
    selectedAnswerId: answers.find((a) => a.selected)?.id ?? null,
    producedByDriveId: null,
    superseded: false,
    answers,
    ...change,
  };
}

function thread(id, title, questions, change = {}) {
  return { id, title, state: "open", understanding: null, resolutionSourceDriveId: null, superseded: false, questions, ...change };
}

function drive(id, threadId, turn, status, change = {}) {
  return {
    id,
    target: threadId === null ? "initial" : "question",
    threadId,
    turn,
    status,
    failureMessage: null,
    execution: status === "due" ? null : { runtimeSelection: claude, usage: status === "running" ? null : usage(7300, 540) },
    superseded: false,
    result: null,
    ...change,
  };
}

function grilling(id, title, change = {}) {
  return {
    id,
    storeConnectionId: "s-1",
    title,
    brief: "Decide.",
    briefAttachments: [],
    attachmentBytesUsed: 0,
    author: "maren",
    isAuthor: true,
    runtimeSelection: claude,
    lifecycle: "active",
    copyState: "authoritative",
    copyStoreConnectionId: null,
    pendingAnswerSelectionTurn: null,
    threads: [],
    drives: [],
    outcome: null,
    complete: false,
    ...change,
  };
}

function workspaceOf(grillings) {
  return {
    ...kBase,
    grillings,
    archivedGrillings: [],
    authoredGrillingIds: grillings.filter((g) => g.isAuthor).map((g) => g.id),
    pinnedGrillingIds: [],
    routedThreads: [],
    openPoolThreads: [],
    storeFailures: [],
    storeConnections: [{ ...kBase.storeConnections[0], currentUser: "maren", available: true, availabilityMessage: null }],
  };
}

// Question 1 of "Contrast rules", written by the first Drive: two Answers by ines (the second
// continues the first), her selected one, and one by tobias; its own Drive runs.
const running = grilling("g-run", "Dark theme tokens", {
  threads: [
    thread("t-1", "Contrast rules", [
      question("t-1", 1, {
        producedByDriveId: "d-1",
        answers: [
          answer("a-1", "ines", 1),
          answer("a-2", "ines", 2),
          answer("a-3", "ines", 3, { selected: true }),
          answer("a-4", "tobias", 4),
        ],
      }),
    ]),
  ],
  drives: [drive("d-1", null, null, "succeeded"), drive("d-2", "t-1", 1, "running")],
});

// An open thread routed to nobody whose selected Answer has not been driven yet.
const settled = grilling("g-again", "Rollout plan", {
  threads: [
    thread("t-1", "Rollout owner", [
      question("t-1", 1, { producedByDriveId: "d-1", answers: [answer("a-1", "maren", 1, { selected: true, body: "The **platform** team." }), answer("a-2", "ben", 2)] }),
    ]),
  ],
  drives: [drive("d-1", null, null, "succeeded")],
});

const resolved = grilling("g-done", "Release notes", {
  outcome: "Ship notes from merged work.",
  complete: true,
  threads: [
    thread("t-1", "Audience", [question("t-1", 1, { answers: [answer("a-1", "maren", 1, { selected: true })] })], {
      state: "resolved",
      understanding: "Customers first.",
    }),
  ],
  drives: [drive("d-1", null, null, "succeeded")],
});

const failed = grilling("g-failed", "Billing export", {
  threads: [thread("t-1", "Export format", [question("t-1", 1, { answers: [answer("a-1", "maren", 1, { selected: true })] })])],
  drives: [drive("d-1", null, null, "succeeded"), drive("d-2", "t-1", 1, "failed", { failureMessage: "Claude exited early." })],
});

const kAccounts = [{ harnessId: "claude", state: "connected", identity: "maren@example.com", plan: null, cliVersion: "2.0.0", signInCommand: null }];

function hostAnswers(grillings, over = {}) {
  return {
    get_grilling_workspace: { ok: workspaceOf(grillings) },
    get_harness_accounts: { ok: kAccounts },
    check_for_tarnwick_update: { ok: null },
    ...over,
  };
}

async function openHost(grillings, over = {}, viewport = kWide) {
  const opened = await open(env, viewport, { script: scriptedHost, arg: { answers: hostAnswers(grillings, over) } });
  await heading(opened.page).waitFor();
  return opened;
}

const progress = (sequence, summary) => ({ storeConnectionId: "s-1", grillingId: "g-run", driveId: "d-2", sequence, summary });

describe("with the desktop host", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("shows the progress lines as they arrive while the Drive thinks", async () => {
    opened = await openHost([running]);
    const { page } = opened;
    const summary = panelOf(page).locator("[data-slot=drive-thinking] [data-slot=drive-progress-summary]");
    await summary.getByText("Reviewing the selected Answer and current Grilling context").waitFor();

    const emit = (record) => page.evaluate((payload) => window.__emit("grilling-drive-progress", payload), record);
    await emit(progress(1, "  Reading the   Brief\n"));
    await summary.getByText("Reading the Brief", { exact: true }).waitFor();
    await emit(progress(2, "Weighing the contrast ratios"));
    await summary.getByText("Weighing the contrast ratios").waitFor();
    // An older record changes nothing.
    await emit(progress(1, "Stale line"));
    await emit(progress(3, null));
    assert.equal(await summary.innerText(), "Weighing the contrast ratios");
    assert.equal(await page.locator("[data-slot=drive-progress-announcer]").innerText(), "Weighing the contrast ratios");

    // Closed by the user, the disclosure stays closed while lines keep arriving.
    const trigger = panelOf(page).locator("[data-slot=drive-thinking] [data-slot=collapsible-trigger]");
    assert.equal(await trigger.getAttribute("aria-expanded"), "true");
    await trigger.click();
    await emit(progress(4, "Drafting the next Question"));
    await page.locator("[data-slot=drive-progress-announcer]").getByText("Drafting the next Question").waitFor();
    assert.equal(await trigger.getAttribute("aria-expanded"), "false");
    assert.equal(await summary.count(), 0);
    await trigger.click();
    await summary.getByText("Drafting the next Question").waitFor();
  });

  it("groups consecutive messages of one author and names the agent's provenance", async () => {
    opened = await openHost([running]);
    const { page } = opened;
    const messages = panelOf(page).locator("[data-slot=thread-message]");
    await messages.nth(4).waitFor();
    const rows = await messages.evaluateAll((all) =>
      all.map((m) => ({
        kind: m.dataset.messageKind,
        continues: m.dataset.continues,
        author: m.querySelector("[data-slot=message-author]")?.textContent ?? null,
        badges: Array.from(m.querySelectorAll("[data-slot=badge]"), (b) => b.textContent),
        provenance: m.querySelector("[data-slot=ai-provenance]")?.textContent ?? null,
        mark: m.querySelector("[data-slot=ai-avatar] [data-slot=harness-mark]") !== null,
        spacer: m.querySelector("[data-slot=message-avatar-space]") !== null,
      })),
    );
    assert.deepEqual(rows, [
      { kind: "question", continues: "false", author: "Tarnwick AI", badges: [], provenance: "AI Provider Anthropic; Agent Harness Claude Code", mark: true, spacer: false },
      { kind: "alternativeAnswer", continues: "false", author: "ines", badges: [], provenance: null, mark: false, spacer: false },
      { kind: "alternativeAnswer", continues: "true", author: null, badges: [], provenance: null, mark: false, spacer: true },
      { kind: "answer", continues: "false", author: "ines", badges: ["Selected"], provenance: null, mark: false, spacer: false },
      { kind: "alternativeAnswer", continues: "false", author: "tobias", badges: [], provenance: null, mark: false, spacer: false },
    ]);
    const question = messages.first();
    assert.equal(await question.locator("[data-slot=message-harness]").innerText(), "Claude Code");
    assert.equal(await question.locator("[data-slot=message-usage]").innerText(), "Drive usage · 7,300 input · 540 output");
    assert.equal(await question.locator("[data-slot=message-body]").innerText(), "Question 1 of t-1?");
    // The thread's header sums its own Drives: the running one has reported nothing yet.
    assert.equal(await panelOf(page).locator("[data-slot=question-thread-usage]").textContent(), "Question usage: Usage unavailable");
    assert.equal(await panelOf(page).locator("[data-slot=question-thread-state]").innerText(), "Drive active");
  });

  it("stops the running Drive, and offers no stop to a user who did not author the Grilling", async () => {
    opened = await openHost([running], { cancel_grilling_drive: { ok: null } });
    const { page } = opened;
    const stop = panelOf(page).locator("[data-slot=thread-drive-cancel]");
    await stop.getByText("Stopping does not refund what this Drive has already spent.").waitFor();
    await stop.getByRole("button", { name: "Stop this Drive" }).click();
    await waitForInvoke(page, "cancel_grilling_drive");
    assert.deepEqual(await sent(page, "cancel_grilling_drive"), [{ request: { storeConnectionId: "s-1", grillingId: "g-run", driveId: "d-2" } }]);
    await page.getByRole("status").filter({ hasText: "Drive cancelled." }).waitFor();

    await page.evaluate((payload) => window.__emit("grilling-workspace-updated", payload), workspaceOf([{ ...running, isAuthor: false }]));
    await page.waitForFunction(() => document.querySelector("[data-slot=cancel-drive]") === null);
    await panelOf(page).locator("[data-slot=drive-thinking]").getByText("Thinking…").waitFor();
  });

  it("confirms Drive Again before sending the target's thread and turn as a number", async () => {
    opened = await openHost([settled], { drive_grilling_again: "hold" });
    const { page } = opened;
    const trigger = panelOf(page).locator("[data-slot=drive-again-trigger]");
    assert.equal(await trigger.getAttribute("aria-label"), "Drive Again for Question #1");
    assert.equal(await trigger.getAttribute("aria-haspopup"), "dialog");

    // Cancelling sends nothing and gives the focus back to the panel.
    await trigger.click();
    const dialog = page.locator("#drive-again-confirmation");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.getElementById("question-thread-panel").contains(document.activeElement));
    assert.deepEqual(await sent(page, "drive_grilling_again"), []);

    await trigger.click();
    assert.equal(await dialog.getAttribute("role"), "alertdialog");
    assert.equal(await dialog.locator("#drive-again-confirmation-title").innerText(), "Drive Question #1 again?");
    assert.equal(
      await dialog.locator("#drive-again-confirmation-description").innerText(),
      "This starts another Drive using Selected Answer: The platform team.. Current Runtime: Claude Code · Anthropic · sonnet · xhigh. Your Provider may charge.",
    );
    await dialog.getByRole("button", { name: "Drive Again", exact: true }).click();
    await waitForInvoke(page, "drive_grilling_again");
    const [args] = await sent(page, "drive_grilling_again");
    assert.deepEqual(args, { request: { storeConnectionId: "s-1", grillingId: "g-again", threadId: "t-1", turn: 1 } });
    assert.equal(typeof args.request.turn, "number");
    await trigger.getByText("Drive Again pending").waitFor();
    await page.evaluate(() => window.__release("drive_grilling_again", { ok: null }));
    await page.getByRole("status").filter({ hasText: "Drive Again started with the selected Answer." }).waitFor();
  });

  it("claims a thread routed to nobody and selects an alternative Answer", async () => {
    opened = await openHost([settled], { claim_grilling_thread: { ok: null }, select_grilling_answer: "hold" });
    const { page } = opened;
    const panel = panelOf(page);
    await panel.getByRole("button", { name: "Claim" }).click();
    await waitForInvoke(page, "claim_grilling_thread");
    assert.deepEqual(await sent(page, "claim_grilling_thread"), [{ request: { storeConnectionId: "s-1", grillingId: "g-again", threadId: "t-1" } }]);
    await page.getByRole("status").filter({ hasText: "Question Thread claimed." }).waitFor();
    // Focus goes to the Answer composer of the thread.
    await page.waitForFunction(
      () => document.activeElement?.closest("#question-thread-panel form[data-slot=composer]") != null,
    );

    const use = panel.locator("[data-slot=use-answer]");
    assert.equal(await use.count(), 1);
    await use.click();
    await use.getByText("Selecting…").waitFor();
    assert.equal(await use.isDisabled(), true);
    assert.deepEqual(await sent(page, "select_grilling_answer"), [{ request: { storeConnectionId: "s-1", grillingId: "g-again", answerId: "a-2" } }]);
    await page.evaluate(() => window.__release("select_grilling_answer", { ok: null }));
    await page.getByRole("status").filter({ hasText: "Answer selected. No credits spent until Drive Again." }).waitFor();
    await use.getByText("Use this Answer").waitFor();
  });

  it("confirms Reopen of a resolved thread, naming the Outcome it discards", async () => {
    opened = await openHost([resolved], { reopen_grilling_thread: { ok: null } });
    const { page } = opened;
    assert.equal(await panelOf(page).locator("[data-slot=question-thread-state]").innerText(), "Resolved");
    assert.equal(await panelOf(page).locator("[data-slot=drive-again-trigger]").count(), 0);
    const trigger = panelOf(page).locator("[data-slot=reopen-trigger]");
    assert.equal(await trigger.getAttribute("aria-label"), "Reopen Question Thread Audience");
    await trigger.click();
    const dialog = page.locator("#reopen-confirmation");
    assert.equal(await dialog.locator("#reopen-confirmation-title").innerText(), "Reopen Audience?");
    assert.match(await dialog.locator("#reopen-confirmation-description").innerText(), /^This reopens the Thread for more Questions and discards this Grilling's Outcome\. /);
    const confirm = dialog.getByRole("button", { name: "Reopen and discard the Outcome" });
    assert.equal(await confirm.getAttribute("data-variant"), "destructive");
    await confirm.click();
    await waitForInvoke(page, "reopen_grilling_thread");
    assert.deepEqual(await sent(page, "reopen_grilling_thread"), [{ request: { storeConnectionId: "s-1", grillingId: "g-done", threadId: "t-1" } }]);
    await page.getByRole("status").filter({ hasText: "Resolved Understanding reopened." }).waitFor();
  });

  it("shows a failed Drive in the status row and retries that Drive", async () => {
    opened = await openHost([failed], { retry_grilling_drive: { ok: { warning: "", execution: null } } });
    const { page } = opened;
    const row = panelOf(page).locator("[data-slot=drive-status-row]");
    assert.equal(await row.getAttribute("role"), "status");
    assert.equal(await row.getAttribute("aria-live"), "polite");
    assert.equal(await row.locator("[data-slot=drive-status-label]").innerText(), "Drive failed");
    assert.equal(await row.locator("[data-slot=drive-status-detail]").innerText(), "Claude exited early.");
    await row.getByText("Retry may cause another provider charge because Tarnwick makes no exactly-once billing claim.").waitFor();
    await row.getByRole("button", { name: "Retry failed Drive" }).click();
    await waitForInvoke(page, "retry_grilling_drive");
    assert.deepEqual(await sent(page, "retry_grilling_drive"), [{ request: { storeConnectionId: "s-1", grillingId: "g-failed", driveId: "d-2" } }]);
  });

  it("says the threads are being prepared while the Grilling has none", async () => {
    const fresh = grilling("g-new", "Fresh Grilling", { drives: [drive("d-1", null, null, "running")] });
    opened = await openHost([fresh]);
    const { page } = opened;
    assert.equal(await heading(page).innerText(), "Preparing Question Threads");
    await panelOf(page).getByText("Open a Question to read its Answers.").waitFor();
    assert.equal(await panelOf(page).locator("[data-slot=message-scroller]").count(), 0);
  });

  it("moves the focus to the heading of the thread a queue row opens", async () => {
    opened = await openHost([settled, resolved]);
    const { page } = opened;
    await heading(page).getByText("Rollout owner").waitFor();
    await page.locator("#grill-queue-panel").getByRole("button", { name: /^Release notes/ }).click();
    await heading(page).getByText("Audience").waitFor();
    await page.waitForFunction(() => document.activeElement?.id === "question-thread-heading");
    assert.equal(await activeId(page), "question-thread-heading");
  });
});
