import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRoot } from "solid-js";
import type { Action } from "../src/view_model/actions";
import { buildRequest, createDispatcher, type Dispatcher } from "../src/view_model/dispatcher";
import type { PreviewBackend, PreviewResult } from "../src/view_model/preview_api";
import { initialState, type WorkspaceState } from "../src/view_model/workspace";
import { createWorkspace, type Workspace } from "../src/view_model/workspace_store";
import type { GrillingWorkspaceDto } from "../src/contract.gen";
import type { Outcome } from "../src/bridge";
import type { GrillingRecord } from "../src/view_model/policy";
import { kReviewingText, readProgress } from "../src/view_model/selection";
import { answer, bare, drive, grilling, question, thread, workspace } from "./dto_builders";
import { copy, fakeBridge } from "./workspace_fixtures";

const texts = (state: WorkspaceState) => state.toasts.map((toast) => [toast.kind, toast.text]);

function setup(options: { hostPresent?: boolean; preview?: PreviewBackend } = {}) {
  const fake = fakeBridge(options.hostPresent ?? true);
  let state = initialState(fake.bridge.hostPresent);
  const dispatcher: Dispatcher = createDispatcher({
    bridge: fake.bridge,
    preview: options.preview ?? null,
    getState: () => state,
    setState: (next) => {
      state = next;
    },
  });
  return { ...fake, dispatcher, state: () => state };
}

// A started workspace whose first snapshot holds `dto`.
async function started(dto = workspace({ grillings: [grilling("g-1"), grilling("g-2")] })) {
  const world = setup();
  world.server.workspace = dto;
  await world.dispatcher.start();
  world.calls.length = 0;
  return world;
}

const pin = (grillingId: string): Action => ({ kind: "pin", storeConnectionId: "s-1", grillingId });

// The Answer to the second question of g-1's first thread.
const submit: Action = {
  kind: "submitAnswer",
  storeConnectionId: "s-1",
  grillingId: "g-1",
  threadId: "t-1",
  turn: 2,
  body: "Three.",
  selectedOptionIds: null,
  attachments: [],
};

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("keys in flight", () => {
  it("a second Pin of the same Grilling is refused while the first runs", async () => {
    const world = await started();
    const release = world.hold("pin_grilling");
    const first = world.dispatcher.dispatch(pin("g-1"));
    await world.dispatcher.dispatch(pin("g-1"));
    expect(texts(world.state())).toEqual([["success", "That action is already in progress."]]);
    release();
    await first;
    expect(world.named("pin_grilling")).toHaveLength(1);
    expect(texts(world.state())).toEqual([
      ["success", "That action is already in progress."],
      ["success", "Grilling pinned on this machine."],
    ]);
    expect(world.state().inFlight.held).toEqual([]);
  });

  it("two Grillings can be pinned at the same time", async () => {
    const world = await started();
    const release = world.hold("pin_grilling");
    const both = Promise.all([world.dispatcher.dispatch(pin("g-1")), world.dispatcher.dispatch(pin("g-2"))]);
    expect(world.state().inFlight.held).toEqual(["pin:s-1:g-1", "pin:s-1:g-2"]);
    release();
    await both;
    expect(world.named("pin_grilling").map((call) => call.request)).toEqual([
      { storeConnectionId: "s-1", grillingId: "g-1" },
      { storeConnectionId: "s-1", grillingId: "g-2" },
    ]);
  });

  it("selecting two Answers of one Grilling refuses the second", async () => {
    const world = await started();
    const release = world.hold("select_grilling_answer");
    const select = (answerId: string, turn: number): Action => ({
      kind: "selectAnswer",
      storeConnectionId: "s-1",
      grillingId: "g-1",
      answerId,
      threadId: "t-1",
      turn,
    });
    const first = world.dispatcher.dispatch(select("ans-1", 2));
    await world.dispatcher.dispatch(select("ans-9", 3));
    release();
    await first;
    expect(world.named("select_grilling_answer")).toHaveLength(1);
    expect(texts(world.state())[0]).toEqual(["success", "That action is already in progress."]);
  });

  it("claiming has no key: two failures give two error toasts", async () => {
    const world = await started();
    world.on("claim_grilling_thread", () => ({ ok: false, error: "That Question Thread is no longer current." }));
    const claim: Action = { kind: "claimThread", storeConnectionId: "s-1", grillingId: "g-1", threadId: "t-1" };
    await Promise.all([world.dispatcher.dispatch(claim), world.dispatcher.dispatch(claim)]);
    expect(world.named("claim_grilling_thread")).toHaveLength(2);
    expect(texts(world.state())).toEqual([
      ["error", "That Question Thread is no longer current."],
      ["error", "That Question Thread is no longer current."],
    ]);
  });

  it("a refused command releases its key", async () => {
    const world = await started();
    world.on("pin_grilling", () => ({ ok: false, error: "Nope." }));
    await world.dispatcher.dispatch(pin("g-1"));
    expect(world.state().inFlight.held).toEqual([]);
    world.on("pin_grilling", () => ({ ok: true, value: null }));
    await world.dispatcher.dispatch(pin("g-1"));
    expect(world.named("pin_grilling")).toHaveLength(2);
  });

  it("Drive again holds its key until the next snapshot", async () => {
    const world = await started();
    await world.dispatcher.dispatch({ kind: "driveAgain", storeConnectionId: "s-1", grillingId: "g-1", threadId: "t-1", turn: 1 });
    expect(world.state().inFlight).toMatchObject({ held: ["drive:s-1:g-1:t-1:1"], releasedByNextSnapshot: ["drive:s-1:g-1:t-1:1"] });
    world.emit("grilling-workspace-updated", copy(world.server.workspace));
    expect(world.state().inFlight.held).toEqual([]);
  });

  it("redriving the Outcome holds its key until its refresh ends", async () => {
    const world = await started();
    const release = world.hold("get_grilling_workspace", { ok: false, error: "busy" });
    const run = world.dispatcher.dispatch({ kind: "redriveOutcome", storeConnectionId: "s-1", grillingId: "g-1", guidance: "Shorter." });
    await vi.waitFor(() => expect(world.named("get_grilling_workspace")).toHaveLength(1));
    expect(world.state().inFlight.held).toEqual(["redrive-outcome:s-1:g-1"]);
    release();
    await run;
    expect(world.state().inFlight.held).toEqual([]);
  });
});

describe("checks before sending", () => {
  const provider = (providerKind: string, apiKey: string | null): Action => ({ kind: "addProviderConnection", providerKind, name: "Mine", apiKey });
  const store = (change: Partial<Extract<Action, { kind: "addStoreConnection" }>>): Action => ({
    kind: "addStoreConnection",
    storeKind: "linear",
    name: "Team",
    teamId: "team-1",
    apiBase: "https://api.linear.app",
    credentialKind: "api_key",
    ...change,
  });
  const credential = (environmentVariable: string): Action => ({ kind: "importStoreCredential", storeConnectionId: "s-1", environmentVariable });

  it.each([
    { name: "a blank OpenRouter key", action: provider("openrouter", "   "), error: "Enter the OpenRouter API key." },
    { name: "a missing Anthropic key", action: provider("anthropic_api_key", null), error: "Enter the Anthropic API key." },
    { name: "an unknown Provider", action: provider("gemini", "k"), error: "That AI Provider is not supported by the native Harness." },
    { name: "a blank Store name", action: store({ name: " ", teamId: "" }), error: "Give the Store Connection a name." },
    { name: "a SQLite Store without path", action: store({ storeKind: "sqlite", path: " ", profile: "default" }), error: "Complete the structured Store location fields." },
    { name: "a GitHub Store without repository", action: store({ storeKind: "github", owner: "acme", repo: null }), error: "Complete the structured Store location fields." },
    { name: "a Linear Store without API base", action: store({ apiBase: "" }), error: "Complete the structured Store location fields." },
    {
      name: "a Linear OAuth Store without client id",
      action: store({ credentialKind: "oauth_token", redirectUri: "http://127.0.0.1/cb" }),
      error: "Enter the Linear client ID. Tarnwick cannot start Linear's browser sign-in without it.",
    },
    { name: "some of the Linear OAuth fields", action: store({ clientId: "c", redirectUri: "http://127.0.0.1/cb" }), error: "Complete the structured Store location fields." },
    { name: "a blank environment variable", action: credential("  "), error: "Enter the environment variable that contains the credential." },
    { name: "a name that starts with a digit", action: credential("1X"), error: "Use a valid environment variable name, such as OPENROUTER_API_KEY." },
    { name: "a name with a hyphen", action: credential("A-B"), error: "Use a valid environment variable name, such as OPENROUTER_API_KEY." },
  ])("refuses $name and sends nothing", async ({ action, error }) => {
    const world = await started();
    await world.dispatcher.dispatch(action);
    expect(world.calls).toEqual([]);
    expect(texts(world.state())).toEqual([["error", error]]);
  });

  it.each([
    { name: "an environment variable, trimmed", action: credential(" _FOO1 "), command: "import_store_credential_from_environment", request: { storeConnectionId: "s-1", environmentVariable: "_FOO1" } },
    {
      name: "a rotation from the environment",
      action: { kind: "rotateStoreCredential", storeConnectionId: "s-1", environmentVariable: "FOO" } as Action,
      command: "rotate_store_credential_from_environment",
      request: { storeConnectionId: "s-1", environmentVariable: "FOO" },
    },
    { name: "an OpenRouter key", action: provider("openrouter", "sk-1"), command: "add_openrouter_connection", request: { name: "Mine", apiKey: "sk-1" } },
    { name: "a subscription", action: provider("openai_subscription", null), command: "add_openai_subscription_connection", request: { name: "Mine" } },
    {
      name: "a Linear Store without OAuth",
      action: store({ clientId: " " }),
      command: "add_linear_store_connection",
      request: {
        name: "Team",
        teamId: "team-1",
        apiBase: "https://api.linear.app",
        credentialKind: "api_key",
        clientId: null,
        redirectUri: null,
        authorizationEndpoint: null,
        tokenEndpoint: null,
      },
    },
    {
      name: "a local profile without avatar",
      action: { kind: "updateLocalProfile", storeConnectionId: "s-1", displayName: "Ana", avatar: null } as Action,
      command: "update_local_store_actor_profile",
      request: { storeConnectionId: "s-1", displayName: "Ana", avatar: null },
    },
  ])("sends $name", ({ action, command, request }) => {
    const plan = buildRequest(action);
    expect(plan).toEqual({ ok: true, command, request });
    // Fields go out in the documented order.
    expect(plan.ok && Object.keys(plan.request ?? {})).toEqual(Object.keys(request));
  });

  it("writes an Answer with a numeric turn and a list of attachments even when empty", () => {
    const plan = buildRequest({
      kind: "submitAnswer",
      storeConnectionId: "s-1",
      grillingId: "g-1",
      threadId: "t-1",
      turn: 3,
      body: "Yes.",
      selectedOptionIds: ["o-2"],
      attachments: [],
    });
    expect(plan.ok && JSON.stringify({ request: plan.request })).toBe(
      '{"request":{"storeConnectionId":"s-1","grillingId":"g-1","threadId":"t-1","turn":3,"body":"Yes.","selectedOptionIds":["o-2"],"attachments":[],"submissionId":null}}',
    );
    const withId = buildRequest({ ...submit, submissionId: "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0" });
    expect(withId.ok && Object.entries(withId.request ?? {}).at(-1)).toEqual(["submissionId", "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"]);
  });

  it("writes a Grilling's begin in order, with no working folder as null", () => {
    const plan = buildRequest({ kind: "beginGrilling", title: "T", brief: "B", attachments: [], contextRoot: null, model: "m", reasoningLevel: "high" });
    expect(plan.ok && Object.entries(plan.request ?? {})).toEqual([
      ["title", "T"],
      ["brief", "B"],
      ["attachments", []],
      ["contextRoot", null],
      ["model", "m"],
      ["reasoningLevel", "high"],
    ]);
    expect(buildRequest({ kind: "recheckHarnessAccounts" })).toEqual({ ok: true, command: "recheck_harness_accounts" });
  });
});

describe("submitting an Answer", () => {
  const key = "answer:s-1:g-1:t-1:2";
  const response = (answerId: string) => ({
    answer: { ...grilling("x").threads[0].questions[1].answers[1], id: answerId },
    disposition: "selected",
    scheduledDriveId: "d-new",
  });

  it("is confirmed by a refreshed snapshot that shows it, and tells the drafts then", async () => {
    const world = await started();
    const confirmed = vi.fn();
    const succeeded = vi.fn();
    world.dispatcher.onAnswerConfirmed(confirmed);
    world.dispatcher.onActionSucceeded(succeeded);
    world.on("submit_grilling_answer", () => ({ ok: true, value: response("ans-2") }));
    await world.dispatcher.dispatch(submit);
    expect(world.calls.map((call) => call.name)).toEqual(["submit_grilling_answer", "get_grilling_workspace"]);
    expect(world.state().inFlight).toEqual({ held: [], releasedByNextSnapshot: [], awaiting: {} });
    expect(confirmed).toHaveBeenCalledWith(submit);
    expect(succeeded).not.toHaveBeenCalled();
    expect(world.state().toasts).toEqual([]);
  });

  it("stays held, quietly, while no snapshot shows it", async () => {
    const world = await started();
    world.on("submit_grilling_answer", () => ({ ok: true, value: response("ans-new") }));
    await world.dispatcher.dispatch(submit);
    expect(world.state().inFlight.held).toEqual([key]);
    expect(world.state().inFlight.awaiting).toEqual({ [key]: { answerId: "ans-new", scheduledDriveId: "d-new" } });
    expect(world.state().toasts).toEqual([]);
    await world.dispatcher.dispatch(submit);
    expect(world.named("submit_grilling_answer")).toHaveLength(1);
  });

  it("an unreadable response confirms strictly by new Drives", async () => {
    const world = await started();
    world.on("submit_grilling_answer", () => ({ ok: true, value: { answer: null } }));
    await world.dispatcher.dispatch(submit);
    expect(world.state().inFlight.held).toEqual([key]);
    expect(texts(world.state())).toEqual([["error", "Tarnwick could not verify whether your Answer was saved. Reload before trying again."]]);

    // A Drive for that turn that was not there before sending counts as the Answer saved.
    const other = await started(workspace({ grillings: [grilling("g-1", "s-1", { drives: [drive("d-1", "t-1", 2)] })] }));
    other.on("submit_grilling_answer", () => {
      other.server.workspace = workspace({ grillings: [grilling("g-1", "s-1", { drives: [drive("d-1", "t-1", 2), drive("d-2", "t-1", 2)] })] });
      return { ok: true, value: "garbage" };
    });
    await other.dispatcher.dispatch(submit);
    expect(other.state().inFlight.held).toEqual([]);
    expect(other.state().toasts).toEqual([]);
  });
});

describe("the submission id of an Answer", () => {
  const kUuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  const notes = { clientId: "c-1", name: "notes.txt", mediaType: "text/plain", sizeBytes: 2, contentBase64: "aGk=" };
  const withFile: Action = { ...submit, attachments: [notes] };
  const sentIds = (world: { named: (name: string) => { request: unknown }[] }) =>
    world.named("submit_grilling_answer").map((call) => (call.request as { submissionId: string | null }).submissionId);
  // Answers the submissions in turn: refused while `refusals` lasts, then saved and shown.
  function answering(world: Awaited<ReturnType<typeof started>>, refusals: number) {
    world.on("submit_grilling_answer", () => {
      if (refusals > 0) {
        refusals -= 1;
        return { ok: false, error: "The Store Connection is unavailable." };
      }
      return { ok: true, value: { answer: answer("ans-2"), disposition: "selected", scheduledDriveId: null } };
    });
  }

  it("is fresh for a new draft and sent again with the same draft after a failure, until it succeeds", async () => {
    const world = await started();
    answering(world, 2);
    await world.dispatcher.dispatch(withFile);
    // A copy of the draft, as the composer builds it anew for every submit.
    await world.dispatcher.dispatch(structuredClone(withFile));
    await world.dispatcher.dispatch(structuredClone(withFile));
    await world.dispatcher.dispatch(structuredClone(withFile));
    const [first, ...rest] = sentIds(world);
    expect(first).toMatch(kUuid);
    expect(rest).toHaveLength(3);
    expect(rest.slice(0, 2)).toEqual([first, first]);
    // The third try went through: the same draft again is a new Answer.
    expect(rest[2]).toMatch(kUuid);
    expect(rest[2]).not.toBe(first);
    expect(world.state().inFlight.held).toEqual([]);
  });

  it.each([
    { name: "its text", change: { body: "Four." } },
    { name: "its chosen options", change: { selectedOptionIds: ["o-1"] } },
    { name: "a file taken off", change: { attachments: [] } },
    { name: "a file's content", change: { attachments: [{ ...notes, contentBase64: "aG8=", sizeBytes: 2 }] } },
    { name: "another file", change: { attachments: [notes, { ...notes, clientId: "c-2" }] } },
    { name: "its turn", change: { turn: 3 } },
    { name: "its thread", change: { threadId: "t-2" } },
    { name: "its Grilling", change: { grillingId: "g-2" } },
  ])("is fresh for a draft that failed and changed $name, and kept for that one's retry", async ({ change }) => {
    const world = await started();
    answering(world, 3);
    const changed = { ...withFile, ...change } as Action;
    await world.dispatcher.dispatch(withFile);
    await world.dispatcher.dispatch(changed);
    await world.dispatcher.dispatch(changed);
    const [original, edited, retried] = sentIds(world);
    expect(edited).toMatch(kUuid);
    expect(edited).not.toBe(original);
    expect(retried).toBe(edited);
  });

  it("goes to the browser preview with the Answer, and again with its retry", async () => {
    const sample = workspace({ grillings: [grilling("g-1")] });
    const applied: Action[] = [];
    const results = [{ ok: false, text: "That Answer no longer matches the Question." }, { ok: true, text: "Answer submitted." }];
    const preview: PreviewBackend = {
      workspace: () => ({ ...sample, sequence: sample.sequence + applied.length + 1 }),
      harnessAccounts: () => [],
      apply(action) {
        applied.push(action);
        return results[applied.length - 1] as PreviewResult;
      },
      invoke: async () => ({ ok: true, value: null }),
    };
    const world = setup({ hostPresent: false, preview });
    await world.dispatcher.start();
    await world.dispatcher.dispatch(submit);
    await world.dispatcher.dispatch(submit);
    const ids = applied.map((action) => (action as Extract<Action, { kind: "submitAnswer" }>).submissionId);
    expect(ids[0]).toMatch(kUuid);
    expect(ids).toEqual([ids[0], ids[0]]);
    expect(world.calls).toEqual([]);
  });
});

describe("special outcomes", () => {
  it("deleting the selected Grilling moves the selection and shows the receipt with its warning", async () => {
    const world = await started(workspace({ grillings: [grilling("g-1"), grilling("g-9", "s-2"), grilling("g-2")] }));
    expect(world.state().selectedGrillingId).toBe("g-1");
    world.on("delete_grilling", () => ({
      ok: true,
      value: {
        storeConnectionId: "s-1",
        grillingId: "g-1",
        deletion: { mode: "permanent", actionLabel: "Delete", confirmation: "Sure?", receipt: "Grilling deleted.", retentionDays: null },
        localCleanupWarning: "The working-folder binding could not be removed.",
      },
    }));
    await world.dispatcher.dispatch({ kind: "delete", storeConnectionId: "s-1", grillingId: "g-1" });
    expect(world.state().selectedGrillingId).toBe("g-2");
    expect(world.state().snapshot!.grillings.map((g) => g.id)).toEqual(["g-9", "g-2"]);
    expect(texts(world.state())).toEqual([["success", "Grilling deleted. The working-folder binding could not be removed."]]);
  });

  it("an unreadable delete answer is an error and changes nothing", async () => {
    const world = await started();
    world.on("delete_grilling", () => ({ ok: true, value: null }));
    await world.dispatcher.dispatch({ kind: "delete", storeConnectionId: "s-1", grillingId: "g-1" });
    expect(texts(world.state())).toEqual([["error", "Invalid Delete Grilling response: expected an object, found null at $"]]);
    expect(world.state().snapshot!.grillings).toHaveLength(2);
    expect(world.state().inFlight.held).toEqual([]);
  });

  const githubStore = (state: string) => ({ ...JSON.parse(JSON.stringify(workspace().storeConnections[0])), id: "s-7", configuration: { kind: "github", owner: "acme", repo: "plans" }, login: { state, message: null } });
  const addGithub: Action = { kind: "addStoreConnection", storeKind: "github", name: "Repo", owner: "acme", repo: "plans" };

  it.each([
    { name: "signs in a GitHub Store that needs it", login: "needs_login", refusal: null, toast: ["success", "GitHub Store added and connected through GitHub CLI."], logins: 1 },
    {
      name: "reports a GitHub sign-in that fails",
      login: "needs_login",
      refusal: "gh is not installed.",
      toast: ["error", "GitHub Store was saved, but GitHub CLI sign-in did not complete: gh is not installed."],
      logins: 1,
    },
    { name: "uses the GitHub account already signed in", login: "ready", refusal: null, toast: ["success", "GitHub Store added through the active GitHub CLI account."], logins: 0 },
  ])("$name", async ({ login, refusal, toast, logins }) => {
    const world = await started();
    world.on("add_github_store_connection", () => ({ ok: true, value: githubStore(login) }));
    world.on("begin_github_store_login", () => (refusal === null ? { ok: true, value: null } : { ok: false, error: refusal }));
    await world.dispatcher.dispatch(addGithub);
    expect(world.named("begin_github_store_login").map((call) => call.request)).toEqual(
      Array(logins).fill({ storeConnectionId: "s-7" }),
    );
    expect(texts(world.state())).toEqual([toast]);
  });

  it.each([
    { openFails: null, toast: ["success", "Linear login opened in your browser."] },
    { openFails: "the browser blocked the OAuth window", toast: ["error", "Linear login started, but its authorization page could not be opened: the browser blocked the OAuth window"] },
  ])("opens the Linear login page ($toast.0)", async ({ openFails, toast }) => {
    const world = await started();
    world.server.openFails = openFails;
    world.on("begin_linear_store_login", () => ({ ok: true, value: { authorizationUrl: "https://linear.app/oauth/authorize?x=1" } }));
    await world.dispatcher.dispatch({ kind: "beginLinearLogin", storeConnectionId: "s-3" });
    expect(world.opened).toEqual(["https://linear.app/oauth/authorize?x=1"]);
    expect(texts(world.state())).toEqual([toast]);
  });
});

describe("loading the workspace", () => {
  it("starts with a refresh, then the accounts, then the three subscriptions", async () => {
    const world = setup();
    await world.dispatcher.start();
    expect(world.calls.map((call) => call.name)).toEqual(["get_grilling_workspace", "get_harness_accounts"]);
    expect(world.subscribed).toEqual(["grilling-workspace-updated", "grilling-drive-progress", "harness-accounts-updated"]);
    expect(world.state().loadStatus).toEqual({ kind: "ready" });
  });

  it("a workspace that fails to load at start stays failed after a later snapshot event", async () => {
    const world = setup();
    world.on("get_grilling_workspace", () => ({ ok: false, error: "The local Grilling runtime is unavailable." }));
    world.on("get_harness_accounts", () => ({ ok: false, error: "ignored" }));
    await world.dispatcher.start();
    const failed = { kind: "failed", message: "Could not load the local Grilling workspace: The local Grilling runtime is unavailable.", recoverable: false };
    expect(world.state().loadStatus).toEqual(failed);
    expect(world.state().toasts).toEqual([]);
    world.emit("grilling-workspace-updated", workspace({ grillings: [grilling("g-1")] }));
    expect(world.state().snapshot).not.toBeNull();
    expect(world.state().loadStatus).toEqual(failed);
    await world.dispatcher.retryLoad();
    expect(world.named("get_grilling_workspace")).toHaveLength(1);
  });

  it("an unreadable snapshot fails with the reader's text", async () => {
    const world = setup();
    world.server.workspace = { grillings: [] };
    await world.dispatcher.start();
    expect(world.state().loadStatus).toMatchObject({ kind: "failed", message: expect.stringMatching(/^Could not load the local Grilling workspace: missing member/) });
  });

  it("a failed refresh of a ready workspace is an error toast", async () => {
    const world = await started();
    world.on("get_grilling_workspace", () => ({ ok: false, error: "Busy." }));
    await world.dispatcher.refresh();
    expect(world.state().loadStatus).toEqual({ kind: "ready" });
    expect(texts(world.state())).toEqual([["error", "Could not load the local Grilling workspace: Busy."]]);
  });

  it("a begun Grilling missing from the refreshed workspace fails recoverably, and the retry refreshes again", async () => {
    const world = await started();
    const composer = vi.fn();
    world.dispatcher.onActionSucceeded(composer);
    world.on("begin_grilling", () => ({ ok: true, value: { grilling: grilling("g-new"), initialDrive: { storeConnectionId: "s-1", grillingId: "g-new", driveId: "d-1", status: "running" } } }));
    const begin: Action = { kind: "beginGrilling", title: "T", brief: "B", attachments: [], contextRoot: null, model: "m", reasoningLevel: "high" };
    await world.dispatcher.dispatch(begin);
    expect(composer).toHaveBeenCalledWith(begin);
    expect(world.state().selectedGrillingId).toBe("g-new");
    expect(world.state().loadStatus).toEqual({
      kind: "failed",
      message: "Tarnwick created the Grilling, but its detail was missing from the refreshed workspace.",
      recoverable: true,
    });
    expect(texts(world.state())).toEqual([["success", "Grilling saved. Its first local Drive has been scheduled."]]);

    world.server.workspace = workspace({ grillings: [grilling("g-1"), grilling("g-new")] });
    await world.dispatcher.retryLoad();
    expect(world.named("get_grilling_workspace")).toHaveLength(2);
    expect(world.state().loadStatus).toEqual({ kind: "ready" });
  });

  it("a begun Grilling already in the snapshot needs no wait", async () => {
    const world = await started();
    world.on("begin_grilling", () => ({ ok: true, value: { grilling: grilling("g-2"), initialDrive: { storeConnectionId: "s-1", grillingId: "g-2", driveId: "d-1", status: "running" } } }));
    await world.dispatcher.dispatch({ kind: "beginGrilling", title: "T", brief: "B", attachments: [], contextRoot: null, model: "m", reasoningLevel: "high" });
    expect(world.named("get_grilling_workspace")).toHaveLength(0);
    expect(world.state()).toMatchObject({ loadStatus: { kind: "ready" }, selectedGrillingId: "g-2" });
  });

  it("an accounts event replaces the accounts and refreshes the workspace", async () => {
    const world = setup();
    await world.dispatcher.start();
    world.calls.length = 0;
    const accounts = [{ harnessId: "claude", state: "signed_out", identity: null, plan: null, cliVersion: "2.1", signInCommand: "claude login" }];
    world.emit("harness-accounts-updated", accounts);
    expect(world.state().harnessAccounts).toEqual(accounts);
    await vi.waitFor(() => expect(world.calls.map((call) => call.name)).toEqual(["get_grilling_workspace"]));
  });
});

describe("snapshots one after another", () => {
  // Four Grillings with one open Question each; payloads are new objects every time, as the host
  // parses each event afresh.
  const kIds = ["g-1", "g-2", "g-3", "g-4"];
  const openQuestion = () => [thread("t-1", { questions: [question("t-1", 1)] })];
  const base = () => workspace({ grillings: kIds.map((id) => grilling(id, "s-1", { threads: openQuestion(), drives: [] })) });
  const answered = (dto: GrillingWorkspaceDto, id: string) => {
    const next = copy(dto);
    next.grillings.find((g) => g.id === id)!.threads[0]!.questions[0]!.answers.push(answer("a-9", { body: "In May." }));
    return next;
  };
  const answerBodies = (record: GrillingRecord) =>
    record.transcript.flatMap((entry) => (entry.kind === "answer" ? [entry.body] : []));

  it("an equal snapshot, pushed or fetched, changes nothing and keeps every derived part", async () => {
    const world = await started(base());
    const before = world.state();
    const transcripts = before.snapshot!.grillings.map((record) => record.transcript);
    world.emit("grilling-workspace-updated", copy(base()));
    expect(world.state()).toBe(before);
    await world.dispatcher.refresh();
    world.emit("grilling-workspace-updated", copy(base()));
    expect(world.state()).toBe(before);
    world.state().snapshot!.grillings.forEach((record, i) => expect(record.transcript).toBe(transcripts[i]));
  });

  it("replaces only the Grilling that changed, shows its Answer, and follows removals and order", async () => {
    const world = await started(base());
    const before = world.state().snapshot!.grillings;
    world.emit("grilling-workspace-updated", answered(base(), "g-3"));
    const after = world.state().snapshot!.grillings;
    expect(after.map((record) => record === before[kIds.indexOf(record.id)])).toEqual([true, true, false, true]);
    expect(answerBodies(after[2]!)).toEqual(["In May."]);
    expect(answerBodies(before[2]!)).toEqual([]);

    const reordered = answered(base(), "g-3");
    reordered.grillings = [reordered.grillings[3]!, reordered.grillings[2]!, reordered.grillings[0]!];
    world.emit("grilling-workspace-updated", reordered);
    const last = world.state().snapshot!.grillings;
    expect(last.map((record) => record.id)).toEqual(["g-4", "g-3", "g-1"]);
    expect(last).toEqual([after[3], after[2], after[0]]);
    last.forEach((record) => expect(record).toBe(after.find((candidate) => candidate.id === record.id)));
  });
});

describe("an answer that an event overtook", () => {
  // The back end writes a workspace answer out after taking it under its lock, so the event of a
  // later step can reach the page first. `answered(status)` is g-1 with its second turn answered
  // and that Answer's Drive d-2 in `status`; null is before the Answer.
  const answered = (status: "due" | "running" | null) =>
    workspace({
      grillings: [
        bare("g-1", {
          threads: [
            thread("t-1", {
              questions: [
                question("t-1", 1, { answers: [answer("ans-1")] }),
                question("t-1", 2, { answers: status === null ? [] : [answer("ans-2")] }),
              ],
            }),
          ],
          drives: status === null ? [drive("d-1", "t-1", 1)] : [drive("d-1", "t-1", 1), drive("d-2", "t-1", 2, { status })],
        }),
        bare("g-2"),
      ],
    });
  const d2 = { storeConnectionId: "s-1", grillingId: "g-1", driveId: "d-2" };
  const d2Status = (state: WorkspaceState) =>
    state.snapshot!.grillings.find((g) => g.id === "g-1")!.drives.find((d) => d.id === "d-2")?.status;
  const progress = (sequence: number, summary: string) => ({ ...d2, sequence, summary });
  const answerKey = "answer:s-1:g-1:t-1:2";
  const submitted = (answerId: string) => ({
    ok: true as const,
    value: { answer: { ...answer(answerId), body: "Three." }, disposition: "selected", scheduledDriveId: "d-2" },
  });
  // The workspace question is out, its answer held.
  const asked = (world: { named: (name: string) => unknown[] }) =>
    vi.waitFor(() => expect(world.named("get_grilling_workspace")).toHaveLength(1));

  it("keeps an Answer's Drive running with its progress, and confirms the Answer from the event", async () => {
    const world = await started(answered(null));
    const confirmed = vi.fn();
    world.dispatcher.onAnswerConfirmed(confirmed);
    world.on("submit_grilling_answer", () => submitted("ans-2"));
    const release = world.hold("get_grilling_workspace", { ok: true, value: answered("due") });
    const run = world.dispatcher.dispatch(submit);
    await asked(world);
    world.emit("grilling-workspace-updated", answered("running"));
    world.emit("grilling-drive-progress", progress(1, "Reading the brief"));
    release();
    await run;

    expect(d2Status(world.state())).toBe("running");
    // The open thread's running Drive shows its first line at once, before any progress.
    expect(readProgress(world.state().progress, d2)).toEqual({ sequence: 1, lines: [kReviewingText, "Reading the brief"], latest: "Reading the brief" });
    world.emit("grilling-drive-progress", progress(2, "Drafting questions"));
    expect(readProgress(world.state().progress, d2)?.lines).toEqual([kReviewingText, "Reading the brief", "Drafting questions"]);
    expect(confirmed).toHaveBeenCalledWith(submit);
    expect(world.state().inFlight).toEqual({ held: [], releasedByNextSnapshot: [], awaiting: {} });
    expect(world.state().toasts).toEqual([]);
  });

  it("at start, the snapshot sent again to a new listener wins over an older snapshot", async () => {
    const world = setup();
    const release = world.hold("get_grilling_workspace", { ok: true, value: answered("due") });
    const starting = world.dispatcher.start();
    await asked(world);
    world.emit("grilling-workspace-updated", answered("running"));
    release();
    await starting;
    expect(world.state().loadStatus).toEqual({ kind: "ready" });
    expect(d2Status(world.state())).toBe("running");
    expect(world.state().toasts).toEqual([]);
  });

  // A reloaded page gets the last event again when it starts listening, and that comes back
  // before the start's question, which waits for the runtime; the event was written before the
  // question, so a start-up that failed since (a poisoned runtime) must still show.
  it.each([
    { name: "a refusal", outcome: { ok: false, error: "The local Grilling runtime is unavailable." }, message: /^Could not load the local Grilling workspace: The local Grilling runtime is unavailable\.$/ },
    { name: "an unreadable answer", outcome: { ok: true, value: { grillings: [] } }, message: /^Could not load the local Grilling workspace: ./ },
  ] as const)("at start, $name fails the start whether the snapshot sent again comes before or after it", async ({ outcome, message }) => {
    for (const eventFirst of [true, false]) {
      const world = setup();
      const release = world.hold("get_grilling_workspace", outcome);
      const starting = world.dispatcher.start();
      await asked(world);
      if (eventFirst) world.emit("grilling-workspace-updated", answered("running"));
      release();
      await starting;
      if (!eventFirst) world.emit("grilling-workspace-updated", answered("running"));
      expect(world.state().loadStatus).toEqual({ kind: "failed", message: expect.stringMatching(message), recoverable: false });
      expect(world.state().toasts).toEqual([]);
    }
  });

  it.each([
    { name: "nothing", between: (_world: ReturnType<typeof setup>) => undefined },
    { name: "an unreadable workspace event", between: (world: ReturnType<typeof setup>) => world.emit("grilling-workspace-updated", { grillings: 1 }) },
    { name: "a progress event", between: (world: ReturnType<typeof setup>) => world.emit("grilling-drive-progress", progress(1, "Reading the brief")) },
  ])("an answer with $name in between is applied", async ({ between }) => {
    const world = await started(answered(null));
    const release = world.hold("get_grilling_workspace", { ok: true, value: answered("running") });
    const refreshing = world.dispatcher.refresh();
    await asked(world);
    between(world);
    release();
    await refreshing;
    expect(d2Status(world.state())).toBe("running");
  });

  it.each([
    { name: "shows the begun Grilling the answer lacks", event: ["g-1", "g-new"], answer: ["g-1"], status: { kind: "ready" }, selected: "g-new" },
    {
      name: "no longer holds the begun Grilling the answer shows",
      event: ["g-1"],
      answer: ["g-1", "g-new"],
      status: { kind: "failed", message: "Tarnwick created the Grilling, but its detail was missing from the refreshed workspace.", recoverable: true },
      selected: "g-new",
    },
  ])("a begun Grilling is waited for in the event that $name", async ({ event, answer: ids, status, selected }) => {
    const world = await started(workspace({ grillings: [bare("g-1")] }));
    const of = (list: string[]) => workspace({ grillings: list.map((id) => bare(id)) });
    world.on("begin_grilling", () => ({ ok: true, value: { grilling: bare("g-new"), initialDrive: { storeConnectionId: "s-1", grillingId: "g-new", driveId: "d-1", status: "running" } } }));
    const release = world.hold("get_grilling_workspace", { ok: true, value: of(ids) });
    const run = world.dispatcher.dispatch({ kind: "beginGrilling", title: "T", brief: "B", attachments: [], contextRoot: null, model: "m", reasoningLevel: "high" });
    await asked(world);
    expect(world.state().loadStatus).toEqual({ kind: "waiting" });
    world.emit("grilling-workspace-updated", of(event));
    release();
    await run;
    expect(world.state().loadStatus).toEqual(status);
    expect(world.state().selectedGrillingId).toBe(selected);
    expect(world.state().snapshot!.grillings.map((g) => g.id)).toEqual(event);
  });

  it.each([
    { name: "an event that shows it, though the answer is refused", event: "running", outcome: { ok: false, error: "Busy." }, toasts: [], held: [] },
    {
      name: "an event without it, though the answer shows it",
      event: null,
      outcome: { ok: true, value: answered("due") },
      toasts: [["error", "Tarnwick could not verify whether your Answer was saved. Reload before trying again."]],
      held: [answerKey],
    },
  ] as const)("an Answer whose response did not read is judged on $name", async ({ event, outcome, toasts, held }) => {
    const world = await started(answered(null));
    world.on("submit_grilling_answer", () => ({ ok: true, value: "garbage" }));
    const release = world.hold("get_grilling_workspace", outcome);
    const run = world.dispatcher.dispatch(submit);
    await asked(world);
    world.emit("grilling-workspace-updated", answered(event));
    release();
    await run;
    expect(texts(world.state())).toEqual(toasts);
    expect(world.state().inFlight.held).toEqual(held);
  });

  // The back end numbers its snapshots in the order it took them; these give the numbers
  // themselves, to put what reaches the page out of that order.
  const numbered = (sequence: number, status: "due" | "running" | null) => ({ ...answered(status), sequence });
  type World = ReturnType<typeof setup>;
  const event = (sequence: number, status: "due" | "running" | null) => (world: World) =>
    world.emit("grilling-workspace-updated", numbered(sequence, status));

  it.each([
    { name: "an older event after a newer one", steps: [event(5, "running"), event(4, "due")] },
    { name: "an older event after two, the older of them first", steps: [event(3, "due"), event(5, "running"), event(4, "due")] },
    // The same number is the same snapshot, which the page shows already.
    { name: "an event with the number of the one shown", steps: [event(5, "running"), event(5, "due")] },
    { name: "an older event after an answer", answer: 5, steps: [event(4, "due")] },
  ])("the newest snapshot stays through $name", async ({ answer, steps }) => {
    const world = await started(answered(null));
    if (answer !== undefined) {
      world.server.workspace = numbered(answer, "running");
      await world.dispatcher.refresh();
    }
    for (const step of steps) step(world);
    expect(d2Status(world.state())).toBe("running");
    expect(world.state().toasts).toEqual([]);
  });

  it("of two workspace questions out, the answer of the first is not applied after the second's", async () => {
    const world = await started(answered(null));
    const answers: ((outcome: Outcome<unknown>) => void)[] = [];
    world.on("get_grilling_workspace", () => new Promise((resolve) => answers.push(resolve)));
    const first = world.dispatcher.refresh();
    const second = world.dispatcher.refresh();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]!({ ok: true, value: numbered(7, "running") });
    await second;
    answers[0]!({ ok: true, value: numbered(6, "due") });
    await first;
    expect(d2Status(world.state())).toBe("running");
  });

  it("an answer older than the snapshot shown is left unread", async () => {
    const world = await started(answered(null));
    // Read, it would fail the refresh with a toast.
    const release = world.hold("get_grilling_workspace", { ok: true, value: { sequence: 4, grillings: [] } });
    const refreshing = world.dispatcher.refresh();
    await asked(world);
    event(5, "running")(world);
    release();
    await refreshing;
    expect(d2Status(world.state())).toBe("running");
    expect(world.state().toasts).toEqual([]);
  });

  // A selection of the AI Connection took its snapshot before the Answer was submitted, and it
  // reaches the page after the submit's own event, while the question after the submit is out.
  it.each([
    { name: "read", response: submitted("ans-2") },
    { name: "unreadable", response: { ok: true as const, value: "garbage" } },
  ])("an Answer whose response is $name is confirmed by the answer after a late older snapshot", async ({ response }) => {
    const world = await started(answered(null));
    const confirmed = vi.fn();
    world.dispatcher.onAnswerConfirmed(confirmed);
    world.on("submit_grilling_answer", () => {
      // The step sends its event before the command's answer.
      event(3, "due")(world);
      return response;
    });
    const release = world.hold("get_grilling_workspace", { ok: true, value: { ...numbered(4, "running"), activeProviderConnectionId: "p-2" } });
    const run = world.dispatcher.dispatch(submit);
    await asked(world);
    world.emit("grilling-workspace-updated", { ...numbered(2, null), activeProviderConnectionId: "p-2" });
    release();
    await run;

    expect(confirmed).toHaveBeenCalledWith(submit);
    expect(world.state().inFlight).toEqual({ held: [], releasedByNextSnapshot: [], awaiting: {} });
    expect(world.state().toasts).toEqual([]);
    expect(d2Status(world.state())).toBe("running");
    expect(world.state().snapshot!.activeProviderConnectionId).toBe("p-2");
  });

  it("a redriven Outcome lets its key go when its refused refresh was overtaken, with no failure shown", async () => {
    const world = await started(answered(null));
    const release = world.hold("get_grilling_workspace", { ok: false, error: "Busy." });
    const run = world.dispatcher.dispatch({ kind: "redriveOutcome", storeConnectionId: "s-1", grillingId: "g-1", guidance: "Shorter." });
    await asked(world);
    world.emit("grilling-workspace-updated", answered("running"));
    release();
    await run;
    expect(world.state().inFlight.held).toEqual([]);
    expect(texts(world.state())).toEqual([["success", "Message sent. The Outcome Drive is running with it."]]);
  });
});

describe("toasts", () => {
  it("a success toast leaves after 5,000 ms; an error toast stays", async () => {
    const world = await started();
    world.dispatcher.pushToast("Saved.", "success");
    world.dispatcher.pushToast("Broken.", "error");
    vi.advanceTimersByTime(4999);
    expect(texts(world.state())).toEqual([["success", "Saved."], ["error", "Broken."]]);
    vi.advanceTimersByTime(1);
    expect(texts(world.state())).toEqual([["error", "Broken."]]);
    vi.advanceTimersByTime(60_000);
    expect(texts(world.state())).toEqual([["error", "Broken."]]);
  });

  it("a toast's timer removes only its own toast", async () => {
    const world = await started();
    world.dispatcher.pushToast("First.", "success");
    vi.advanceTimersByTime(3000);
    world.dispatcher.dismissToast(1);
    world.dispatcher.pushToast("Second.", "success");
    vi.advanceTimersByTime(2000);
    expect(texts(world.state())).toEqual([["success", "Second."]]);
  });
});

describe("without the host", () => {
  function samplePreview(result: PreviewResult) {
    const sample = workspace({ grillings: [grilling("g-1"), grilling("g-2")] });
    const applied: Action[] = [];
    const preview: PreviewBackend = {
      // Numbered as taken, as the preview numbers its snapshots.
      workspace: () => {
        sample.sequence += 1;
        return sample;
      },
      harnessAccounts: () => [],
      apply(action) {
        applied.push(action);
        if (result.ok && action.kind === "beginGrilling") sample.grillings.push(grilling("grilling-demo-1"));
        if (result.ok && action.kind === "pin") sample.pinnedGrillingIds.push(action.grillingId);
        // The preview changes its records in place, deep inside.
        if (result.ok && action.kind === "claimThread") sample.grillings[0].threads[0].questions[1].routedTo = "me";
        return result;
      },
      invoke: async () => ({ ok: true, value: null }),
    };
    return { preview, applied, sample };
  }

  it("fails an action the preview throws on, and lets its key go", async () => {
    const { preview } = samplePreview({ ok: true, text: "Pinned." });
    preview.apply = () => {
      throw new Error("the sample is broken");
    };
    const world = setup({ hostPresent: false, preview });
    await world.dispatcher.start();
    const pin: Action = { kind: "pin", storeConnectionId: "s-1", grillingId: "g-1" };
    await world.dispatcher.dispatch(pin);
    await world.dispatcher.dispatch(pin);
    expect(texts(world.state())).toEqual([
      ["error", "the sample is broken"],
      ["error", "the sample is broken"],
    ]);
    expect(world.state().inFlight.held).toEqual([]);
  });

  it("fills the state from the preview without attempting any command", async () => {
    const { preview } = samplePreview({ ok: true, text: "" });
    const world = setup({ hostPresent: false, preview });
    await world.dispatcher.start();
    expect(world.calls).toEqual([]);
    expect(world.subscribed).toEqual([]);
    expect(world.state()).toMatchObject({ loadStatus: { kind: "ready" }, selectedGrillingId: "g-1" });
  });

  it("applies an action to the preview and takes its changed workspace", async () => {
    const { preview, applied } = samplePreview({ ok: true, text: "Grilling pinned on this machine." });
    const world = setup({ hostPresent: false, preview });
    await world.dispatcher.start();
    await world.dispatcher.dispatch(pin("g-2"));
    expect(applied).toEqual([pin("g-2")]);
    expect(world.calls).toEqual([]);
    expect(world.state().snapshot!.grillings[1].pinned).toBe(true);
    expect(world.state().inFlight.held).toEqual([]);
    expect(texts(world.state())).toEqual([["success", "Grilling pinned on this machine."]]);

    await world.dispatcher.dispatch({ kind: "beginGrilling", title: "T", brief: "B", attachments: [], contextRoot: null, model: "m", reasoningLevel: "high" });
    expect(world.state().snapshot!.grillings.map((g) => g.id)).toEqual(["g-1", "g-2", "grilling-demo-1"]);
    expect(world.state().selectedGrillingId).toBe("grilling-demo-1");

    const before = world.state().snapshot!.grillings[0];
    await world.dispatcher.dispatch({ kind: "claimThread", storeConnectionId: "s-1", grillingId: "g-1", threadId: "t-1" });
    const after = world.state().snapshot!.grillings[0];
    expect(after).not.toBe(before);
    expect(after.threads[0].questions[1].routedTo).toBe("me");
  });

  it("shows the preview's refusal as an error and releases the key", async () => {
    const { preview } = samplePreview({ ok: false, text: "Cancelling a Drive needs the Tarnwick app." });
    const world = setup({ hostPresent: false, preview });
    await world.dispatcher.start();
    const cancel: Action = { kind: "cancelDrive", storeConnectionId: "s-1", grillingId: "g-1", driveId: "d-1" };
    await world.dispatcher.dispatch(cancel);
    expect(texts(world.state())).toEqual([["error", "Cancelling a Drive needs the Tarnwick app."]]);
    expect(world.state().inFlight.held).toEqual([]);
  });
});

describe("the workspace store and its reload guard", () => {
  function store(hostPresent = true) {
    const fake = fakeBridge(hostPresent);
    let taken = 0;
    const preview: PreviewBackend = {
      workspace: () => workspace({ sequence: (taken += 1) }),
      harnessAccounts: () => [],
      apply: () => ({ ok: true, text: "" }),
      invoke: async () => ({ ok: true, value: null }),
    };
    let workspaceStore!: Workspace;
    createRoot(() => {
      workspaceStore = createWorkspace({ bridge: fake.bridge, preview, page: null });
    });
    return { fake, workspace: workspaceStore };
  }

  it("reloads at once with nothing unsent", async () => {
    const { fake, workspace: ws } = store();
    await ws.start();
    await ws.requestReload();
    expect(fake.reloads()).toBe(1);
    expect(ws.reloadRequest()).toBe("none");
  });

  it("asks first with unsent changes or an action in flight, and cancelling returns to none", async () => {
    const { fake, workspace: ws } = store();
    await ws.start();
    const remove = ws.registerUnsentChanges(() => true);
    await ws.requestReload();
    expect(ws.reloadRequest()).toBe("confirm");
    ws.cancelReload();
    expect(ws.reloadRequest()).toBe("none");
    remove();

    const release = fake.hold("pin_grilling");
    const pinning = ws.dispatch(pin("g-1"));
    await ws.requestReload();
    expect(ws.reloadRequest()).toBe("confirm");
    expect(fake.reloads()).toBe(0);
    release();
    await pinning;
  });

  it.each([
    { hostPresent: true, toast: "Tarnwick could not reload: Tarnwick could not reload its window." },
    { hostPresent: false, toast: "Tarnwick could not reload this browser preview." },
  ])("a confirmed reload that fails shows its toast (host $hostPresent)", async ({ hostPresent, toast }) => {
    const { fake, workspace: ws } = store(hostPresent);
    await ws.start();
    fake.server.reloadFails = "Tarnwick could not reload its window.";
    ws.registerUnsentChanges(() => true);
    await ws.requestReload();
    const confirming = ws.confirmReload();
    expect(ws.reloadRequest()).toBe("reloading");
    await confirming;
    expect(fake.reloads()).toBe(1);
    expect(ws.reloadRequest()).toBe("none");
    expect(texts(ws.state())).toEqual([["error", toast]]);
  });
});
