// The one way a view changes anything on the back end: an action goes in, the dispatcher refuses
// a duplicate, builds and sends the command, shows the outcome as a toast, updates the state at
// once where it can, and arranges the refresh that keeps the state in step until the back end's
// next snapshot arrives.

import {
  writeBeginGrillingRequest,
  writeCancelDriveRequest,
  writeClaimThreadRequest,
  writeGrillingLocationRequest,
  writeMigrateGrillingRequest,
  writeProviderConnectionIdRequest,
  writeQuestionTurnRequest,
  writeRedriveOutcomeRequest,
  writeRetryDriveRequest,
  writeRotateProviderCredentialRequest,
  writeSelectAnswerRequest,
  writeStoreConnectionIdRequest,
  writeSubmitAnswerRequest,
  writeUpdateLocalActorProfileRequest,
  writeUpdateRuntimeRequest,
  type AddLinearStoreRequest,
  type CommandName,
  type CommandRequest,
  type CommandResponse,
  type DriveProgressDto,
  type GrillingWorkspaceDto,
  type SpecDraftSummaryDto,
} from "../contract.gen";
import {
  commandPort,
  failureText,
  prefixUnread,
  readWorkspaceAnswer,
  refusalOnly,
  subscribeWorkspaceEvents,
  workspaceAnswerNumber,
  type CommandArgument,
  type CommandBridge,
  type CommandOutcome,
  type CommandPort,
  type Outcome,
  type WorkspaceEventSink,
} from "../bridge";
import { createWorkspaceReader } from "../workspace_reader";
import { inFlightKey, type Action, type ActionOf } from "./actions";
import type { PreviewBackend } from "./preview_api";
import {
  answerShown,
  applySnapshot,
  awaitAnswer,
  dismissToast,
  focusOutcome,
  holdKey,
  isHeld,
  localUpdate,
  mergeProgress,
  openQuestionThread,
  pushToast,
  refreshFailed,
  releaseAtNextSnapshot,
  releaseKey,
  replaceSpecDrafts,
  requestNewGrilling,
  selectGrilling,
  setHarnessAccounts,
  setLoadStatus,
  startFailed,
  threadDriveIds,
  type SubmittedAnswer,
  type ToastKind,
  type WorkspaceState,
} from "./workspace";

export const kDuplicateActionText = "That action is already in progress.";
export const kRefreshFailurePrefix = "Could not load the local Grilling workspace: ";
export const kMissingGrillingText = "Tarnwick created the Grilling, but its detail was missing from the refreshed workspace.";
export const kUnverifiedAnswerText = "Tarnwick could not verify whether your Answer was saved. Reload before trying again.";
export const kSuccessToastMs = 5000;

// ---------------------------------------------------------------------------------------------
// Requests

// A command and its request as the contract types them; commands without a request carry none.
export type RequestPlan =
  | { ok: true; command: CommandName; request?: CommandRequest<CommandName> }
  | { ok: false; error: string };

const kEnvironmentVariableName = /^[A-Za-z_][A-Za-z0-9_]*$/;

function blank(value: string | null | undefined): boolean {
  return value === null || value === undefined || value.trim() === "";
}

function filled(value: string | null | undefined): value is string {
  return !blank(value);
}

function send<N extends CommandName>(command: N, ...request: CommandArgument<N>): RequestPlan {
  return request.length === 0 ? { ok: true, command } : { ok: true, command, request: request[0] };
}

function refuse(error: string): RequestPlan {
  return { ok: false, error };
}

function environmentVariable(text: string | null | undefined): Outcome<string> {
  const name = (text ?? "").trim();
  if (name === "") return { ok: false, error: "Enter the environment variable that contains the credential." };
  if (!kEnvironmentVariableName.test(name)) {
    return { ok: false, error: "Use a valid environment variable name, such as OPENROUTER_API_KEY." };
  }
  return { ok: true, value: name };
}

function providerRequest(action: ActionOf<"addProviderConnection">): RequestPlan {
  const { name, apiKey } = action;
  switch (action.providerKind) {
    case "anthropic_subscription":
      return send("add_anthropic_subscription_connection", { name });
    case "openai_subscription":
      return send("add_openai_subscription_connection", { name });
    case "anthropic_api_key":
      if (!filled(apiKey)) return refuse("Enter the Anthropic API key.");
      return send("add_anthropic_api_key_connection", { name, apiKey });
    case "openrouter":
      if (!filled(apiKey)) return refuse("Enter the OpenRouter API key.");
      return send("add_openrouter_connection", { name, apiKey });
    default:
      return refuse("That AI Provider is not supported by the native Harness.");
  }
}

function storeRequest(action: ActionOf<"addStoreConnection">): RequestPlan {
  const incomplete = "Complete the structured Store location fields.";
  const { name } = action;
  if (blank(name)) return refuse("Give the Store Connection a name.");
  switch (action.storeKind) {
    case "sqlite": {
      const { path, profile } = action;
      if (!filled(path) || !filled(profile)) return refuse(incomplete);
      return send("add_sqlite_store_connection", { name, path, profile });
    }
    case "github": {
      const { owner, repo } = action;
      if (!filled(owner) || !filled(repo)) return refuse(incomplete);
      return send("add_github_store_connection", { name, owner, repo });
    }
    case "linear": {
      const { teamId, apiBase, credentialKind } = action;
      if (!filled(teamId) || !filled(apiBase) || !filled(credentialKind)) return refuse(incomplete);
      if (credentialKind === "oauth_token" && blank(action.clientId)) {
        return refuse("Enter the Linear client ID. Tarnwick cannot start Linear's browser sign-in without it.");
      }
      // An empty form field is an absent one: the four OAuth fields come together or not at all.
      const oauth = [action.clientId, action.redirectUri, action.authorizationEndpoint, action.tokenEndpoint];
      const given = oauth.filter(filled).length;
      if (given !== 0 && given !== oauth.length) return refuse(incomplete);
      const field = (value: string | null | undefined) => (filled(value) ? value : null);
      const request: AddLinearStoreRequest = {
        name,
        teamId,
        apiBase,
        credentialKind,
        clientId: field(action.clientId),
        redirectUri: field(action.redirectUri),
        authorizationEndpoint: field(action.authorizationEndpoint),
        tokenEndpoint: field(action.tokenEndpoint),
      };
      return send("add_linear_store_connection", request);
    }
  }
}

// The command and its request for an action, with the checks made before anything is sent.
// The contract's writers put the fields in the order the back end documents them.
export function buildRequest(action: Action): RequestPlan {
  switch (action.kind) {
    case "beginGrilling":
      return send("begin_grilling", writeBeginGrillingRequest(action));
    case "selectActiveStore":
      return send("select_active_store", writeStoreConnectionIdRequest(action));
    case "selectActiveProvider":
      return send("select_active_provider_connection", writeProviderConnectionIdRequest(action));
    case "submitAnswer":
      // Null option ids keep a free-text Answer apart from a choice with no option ticked.
      return send(
        "submit_grilling_answer",
        writeSubmitAnswerRequest({ ...action, turn: Number(action.turn), submissionId: action.submissionId ?? null }),
      );
    case "claimThread":
      return send("claim_grilling_thread", writeClaimThreadRequest(action));
    case "selectAnswer":
      return send("select_grilling_answer", writeSelectAnswerRequest(action));
    case "driveAgain":
      return send("drive_grilling_again", writeQuestionTurnRequest(action));
    case "redriveOutcome":
      return send("redrive_grilling_outcome", writeRedriveOutcomeRequest(action));
    case "retryDrive":
      return send("retry_grilling_drive", writeRetryDriveRequest(action));
    case "reopenThread":
      return send("reopen_grilling_thread", writeClaimThreadRequest(action));
    case "cancelDrive":
      return send("cancel_grilling_drive", writeCancelDriveRequest(action));
    case "updateRuntime":
      return send("update_grilling_runtime", writeUpdateRuntimeRequest(action));
    case "migrateGrilling":
      return send("migrate_grilling", writeMigrateGrillingRequest(action));
    case "pin":
      return send("pin_grilling", writeGrillingLocationRequest(action));
    case "unpin":
      return send("unpin_grilling", writeGrillingLocationRequest(action));
    case "archive":
      return send("archive_grilling", writeGrillingLocationRequest(action));
    case "restore":
      return send("restore_grilling", writeGrillingLocationRequest(action));
    case "delete":
      return send("delete_grilling", writeGrillingLocationRequest(action));
    case "addProviderConnection":
      return providerRequest(action);
    case "addStoreConnection":
      return storeRequest(action);
    case "updateLocalProfile":
      return send("update_local_store_actor_profile", writeUpdateLocalActorProfileRequest({ ...action, avatar: action.avatar ?? null }));
    case "removeStoreConnection":
      return send("remove_store_connection", writeStoreConnectionIdRequest(action));
    case "importStoreCredential":
    case "rotateStoreCredential": {
      const name = environmentVariable(action.environmentVariable);
      if (!name.ok) return refuse(name.error);
      const request = { storeConnectionId: action.storeConnectionId, environmentVariable: name.value };
      return action.kind === "importStoreCredential"
        ? send("import_store_credential_from_environment", request)
        : send("rotate_store_credential_from_environment", request);
    }
    case "clearStoreCredential":
      return send("clear_store_credential", writeStoreConnectionIdRequest(action));
    case "beginGithubLogin":
      return send("begin_github_store_login", writeStoreConnectionIdRequest(action));
    case "beginLinearLogin":
      return send("begin_linear_store_login", writeStoreConnectionIdRequest(action));
    case "refreshLinearLogin":
      return send("refresh_linear_store_login", writeStoreConnectionIdRequest(action));
    case "removeProviderConnection":
      return send("remove_provider_connection", writeProviderConnectionIdRequest(action));
    case "recheckHarnessAccounts":
      return send("recheck_harness_accounts");
    case "rotateProviderCredential":
      return send("rotate_provider_credential", writeRotateProviderCredentialRequest(action));
  }
}

const kSuccessTexts: Partial<Record<CommandName, string>> = {
  begin_grilling: "Grilling saved. Its first local Drive has been scheduled.",
  claim_grilling_thread: "Question Thread claimed.",
  select_grilling_answer: "Answer selected. No credits spent until Drive Again.",
  drive_grilling_again: "Drive Again started with the selected Answer.",
  redrive_grilling_outcome: "Message sent. The Outcome Drive is running with it.",
  retry_grilling_drive: "Drive retry started. Your Provider may charge again.",
  reopen_grilling_thread: "Resolved Understanding reopened.",
  cancel_grilling_drive: "Drive cancelled.",
  update_grilling_runtime: "Runtime Selection updated for the next Drive.",
  migrate_grilling: "Grilling moved to its new authoritative Store.",
  pin_grilling: "Grilling pinned on this machine.",
  unpin_grilling: "Grilling unpinned on this machine.",
  archive_grilling: "Grilling archived. Due Drives are paused.",
  restore_grilling: "Grilling restored to the active queue.",
  select_active_store: "Authoritative Grilling Store switched for the whole app.",
  add_sqlite_store_connection: "Local SQL Store added.",
  add_linear_store_connection: "Linear Store added. Log in or import a credential next.",
  update_local_store_actor_profile: "Local profile updated.",
  begin_github_store_login: "GitHub CLI is connected for this Store.",
  refresh_linear_store_login: "Linear login state refreshed.",
  remove_store_connection: "Store Connection removed from this machine.",
  import_store_credential_from_environment: "Store credential imported from the environment.",
  rotate_store_credential_from_environment: "Store credential rotated from the environment.",
  clear_store_credential: "Store credential cleared from this machine.",
  select_active_provider_connection: "Active AI Connection updated for new Grillings.",
  add_anthropic_subscription_connection: "Claude subscription connection added.",
  add_openai_subscription_connection: "OpenAI subscription connection added.",
  add_anthropic_api_key_connection: "Anthropic API key connection added to this machine.",
  add_openrouter_connection: "OpenRouter connection added to this machine.",
  rotate_provider_credential: "Provider credential rotated on this machine.",
  remove_provider_connection: "Provider Connection removed from this machine.",
  recheck_harness_accounts: "Agent Harness accounts checked again.",
};

// The fixed success toast of a command; null for those whose answer decides the text.
export function successText(command: CommandName): string | null {
  return kSuccessTexts[command] ?? null;
}

// What makes two submissions of an Answer the same draft: where it goes and all it says.
function draftIdentity(action: ActionOf<"submitAnswer">): string {
  return JSON.stringify([
    action.storeConnectionId,
    action.grillingId,
    action.threadId,
    Number(action.turn),
    action.body,
    action.selectedOptionIds,
    action.attachments.map((file) => [file.clientId, file.name, file.mediaType, file.sizeBytes, file.contentBase64]),
  ]);
}

// ---------------------------------------------------------------------------------------------
// The dispatcher

export type RefreshFollowUp =
  | { kind: "none" }
  // The page's first question: a failure is the start-up's, shown as such.
  | { kind: "start" }
  | { kind: "newGrilling"; grillingId: string }
  | { kind: "answer"; action: ActionOf<"submitAnswer">; key: string; answer: SubmittedAnswer; strict: boolean }
  | { kind: "redrive"; key: string };

export interface DispatcherDeps {
  bridge: CommandBridge;
  // Required without the host: every action and the snapshots come from it.
  preview: PreviewBackend | null;
  getState(): WorkspaceState;
  setState(state: WorkspaceState): void;
}

export interface Dispatcher {
  dispatch(action: Action): Promise<void>;
  // Sends one command whose answer the caller reads itself (working folders, specs, updates).
  command: CommandPort;
  pushToast(text: string, kind: ToastKind): void;
  dismissToast(id: number): void;
  refresh(followUp?: RefreshFollowUp): Promise<void>;
  retryLoad(): Promise<void>;
  // Opens a Grilling, and the named Question Thread in it.
  selectGrilling(grillingId: string | null, threadId?: string | null): void;
  // Opens a Question Thread of a Grilling of the active Store; the selection stays as it is.
  openQuestionThread(grillingId: string, threadId: string): void;
  focusOutcome(grillingId: string): void;
  requestNewGrilling(): void;
  updateSpecDrafts(change: (drafts: readonly SpecDraftSummaryDto[]) => SpecDraftSummaryDto[]): void;
  onDriveProgress(progress: DriveProgressDto): void;
  start(): Promise<void>;
  // Collaborators that keep drafts: told of every successful action except an Answer sent to
  // the host, which they hear of once a refreshed snapshot confirms it.
  onActionSucceeded(listener: (action: Action) => void): () => void;
  onAnswerConfirmed(listener: (action: ActionOf<"submitAnswer">) => void): () => void;
  readonly events: WorkspaceEventSink;
}

// Sends the command a plan names. The plan was built for one command and its request, so the
// pair is passed on as invokeCommand takes it.
function sendPlan(command: CommandPort, plan: Extract<RequestPlan, { ok: true }>): Promise<CommandOutcome<unknown>> {
  const argument = (plan.request === undefined ? [] : [plan.request]) as CommandArgument<CommandName>;
  return command(plan.command, ...argument);
}

// The answer of a plan sent for `name`, as that command's record.
function answerOf<N extends CommandName>(outcome: CommandOutcome<unknown>, _name: N): CommandOutcome<CommandResponse<N>> {
  return outcome as CommandOutcome<CommandResponse<N>>;
}

function listeners<T>() {
  const set = new Set<(value: T) => void>();
  return {
    add(listener: (value: T) => void): () => void {
      const entry = (value: T) => listener(value);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    notify(value: T): void {
      for (const listener of [...set]) {
        try {
          listener(value);
        } catch (error) {
          // A collaborator's fault must not stop the action's own steps; it still surfaces.
          queueMicrotask(() => {
            throw error;
          });
        }
      }
    },
  };
}

export function createDispatcher(deps: DispatcherDeps): Dispatcher {
  const { bridge, preview } = deps;
  const hostPresent = bridge.hostPresent;
  const command = commandPort(bridge);
  // Fetched and pushed snapshots are read by one reader, so each takes from the one before it
  // whatever did not change.
  const readWorkspace = createWorkspaceReader();
  if (!hostPresent && preview === null) throw new Error("the browser preview needs its back end");
  const succeeded = listeners<Action>();
  const confirmed = listeners<ActionOf<"submitAnswer">>();
  // The submission of each Question's draft that failed last, by the Answer's key. A failure may
  // come after the Answer was saved (its reply lost), so the same draft sent again carries the
  // same submission id, which the back end takes as the same Answer; a changed draft, or one sent
  // after a success, gets a fresh id.
  const failedSubmissions = new Map<string, { draft: string; submissionId: string }>();

  const get = deps.getState;
  const update = (change: (state: WorkspaceState) => WorkspaceState) => {
    const current = get();
    const next = change(current);
    if (next !== current) deps.setState(next);
  };

  function toast(text: string, kind: ToastKind): void {
    const id = get().nextToastId;
    update((state) => pushToast(state, text, kind));
    if (kind === "success") {
      setTimeout(() => update((state) => dismissToast(state, id)), kSuccessToastMs);
    }
  }

  function previewSnapshot(): GrillingWorkspaceDto {
    // The preview changes its workspace in place; a copy keeps the previous view comparable.
    return structuredClone((preview as PreviewBackend).workspace());
  }

  // The number of the newest snapshot the page applied. The back end numbers its snapshots in the
  // order it takes them under its lock, and writes events and answers out after letting the lock
  // go, so they can reach the page in another order: an answer after the event of a later step, an
  // event after a newer one, one answer after another's. A snapshot is applied only when its
  // number is higher. An equal number is the same snapshot (an answer and its own event), which
  // the page holds already.
  let applied = 0;

  // Applies `snapshot` if it is newer than what the page shows; `also` changes the state with it.
  function take(snapshot: GrillingWorkspaceDto, also: (state: WorkspaceState) => WorkspaceState = (state) => state): boolean {
    if (snapshot.sequence <= applied) return false;
    applied = snapshot.sequence;
    update((state) => also(applySnapshot(state, snapshot)));
    return true;
  }

  function takePushed(snapshot: GrillingWorkspaceDto): void {
    take(snapshot);
  }

  function takePreviewState(): void {
    const backend = preview as PreviewBackend;
    const snapshot = previewSnapshot();
    const accounts = structuredClone(backend.harnessAccounts());
    const withAccounts = (state: WorkspaceState) => setHarnessAccounts(state, accounts);
    if (!take(snapshot, withAccounts)) update(withAccounts);
  }

  type WorkspaceAnswer =
    | { kind: "newer"; snapshot: GrillingWorkspaceDto }
    | { kind: "notNewer" }
    | { kind: "failed"; error: string };

  // Asks for the workspace. The answer comes back as the step that reads it, against the newest
  // snapshot the page holds when it is read: one that is not newer is left unread.
  async function askWorkspace(): Promise<() => WorkspaceAnswer> {
    const judge = (snapshot: GrillingWorkspaceDto): WorkspaceAnswer =>
      snapshot.sequence > applied ? { kind: "newer", snapshot } : { kind: "notNewer" };
    if (!hostPresent) {
      const snapshot = previewSnapshot();
      return () => judge(snapshot);
    }
    const answer = await bridge.send("get_grilling_workspace", undefined);
    return () => {
      const number = workspaceAnswerNumber(answer);
      if (number !== null && number <= applied) return { kind: "notNewer" };
      const outcome = readWorkspaceAnswer(answer, readWorkspace);
      return outcome.ok ? judge(outcome.value) : { kind: "failed", error: kRefreshFailurePrefix + outcome.error };
    };
  }

  async function refresh(followUp: RefreshFollowUp = { kind: "none" }): Promise<void> {
    const appliedBefore = applied;
    const read = await askWorkspace();
    const answer = read();
    if (answer.kind === "newer") {
      take(answer.snapshot);
    } else if (answer.kind === "failed") {
      // The workspace could not be had at start: the start-up failed, whatever the snapshot the
      // shell hands a reloaded page again shows, which was written before the question.
      if (followUp.kind === "start") {
        update((state) => startFailed(state, answer.error));
        return;
      }
      // After a newer snapshot came meanwhile, the follow-up is judged on it and the failure is
      // not shown: a step sends its event before its command's answer, and the back end sends no
      // snapshot older than one it sent, so a snapshot that came after the question shows every
      // command answered before it.
      if (applied === appliedBefore) {
        update((state) => refreshFailed(state, answer.error));
        if (followUp.kind === "redrive") update((state) => releaseKey(state, followUp.key));
        // Nothing can confirm the Answer now; an unread response must still be reported.
        if (followUp.kind === "answer" && followUp.strict) toast(kUnverifiedAnswerText, "error");
        return;
      }
    }
    // Whatever the answer, the follow-up is judged on the newest snapshot the page holds.
    switch (followUp.kind) {
      case "newGrilling": {
        const state = get();
        const shown = state.snapshot?.grillings.some((record) => record.id === followUp.grillingId) ?? false;
        if (state.loadStatus.kind === "waiting" && !shown) {
          update((s) => setLoadStatus(s, { kind: "failed", message: kMissingGrillingText, recoverable: true }));
        }
        return;
      }
      case "answer": {
        const state = get();
        if (answerShown(state.snapshot, followUp.answer, state.inFlight.awaiting[followUp.key])) {
          update((s) => releaseKey(s, followUp.key));
          confirmed.notify(followUp.action);
        } else if (followUp.strict) {
          toast(kUnverifiedAnswerText, "error");
        }
        return;
      }
      case "redrive":
        update((state) => releaseKey(state, followUp.key));
        return;
      case "start":
      case "none":
        return;
    }
  }

  // The common steps after an action went through: its key, the collaborators, the toast and the
  // local update. An Answer sent to the host keeps its key until a snapshot confirms it.
  function succeed(action: Action, key: string | null, text: string | null, native: boolean): void {
    const nativeAnswer = native && action.kind === "submitAnswer";
    if (key !== null && !nativeAnswer) {
      if (action.kind === "driveAgain" || action.kind === "redriveOutcome") {
        update((state) => releaseAtNextSnapshot(state, key));
      } else {
        update((state) => releaseKey(state, key));
      }
    }
    if (!nativeAnswer) succeeded.notify(action);
    if (action.kind === "beginGrilling") update((state) => ({ ...state, newGrillingRequested: false }));
    if (text !== null) toast(text, "success");
    update((state) => localUpdate(state, action));
  }

  // `sent` is the action as it goes out, an Answer with its submission id.
  async function dispatchToPreview(action: Action, sent: Action, key: string | null, fail: (text: string) => void) {
    const backend = preview as PreviewBackend;
    const before = new Set(get().snapshot?.grillings.map((record) => record.id) ?? []);
    let result: ReturnType<PreviewBackend["apply"]>;
    try {
      result = backend.apply(sent);
    } catch (error) {
      // A fault in the preview fails the action like a refusal, so its key is let go.
      fail(failureText(error));
      return;
    }
    if (!result.ok) {
      fail(result.text);
      return;
    }
    succeed(action, key, result.text, false);
    takePreviewState();
    if (action.kind === "beginGrilling") {
      const created = get().snapshot?.grillings.find((record) => !before.has(record.id));
      if (created !== undefined) update((state) => selectGrilling(state, created.id));
    }
  }

  async function dispatch(action: Action): Promise<void> {
    const priorDriveIds =
      action.kind === "submitAnswer"
        ? threadDriveIds(get().snapshot, action.storeConnectionId, action.grillingId, action.threadId)
        : [];
    const key = inFlightKey(action);
    if (key !== null) {
      if (isHeld(get(), key)) {
        toast(kDuplicateActionText, "success");
        return;
      }
      update((state) => holdKey(state, key));
    }
    let sent = action;
    let submission: { draft: string; submissionId: string } | null = null;
    if (action.kind === "submitAnswer" && key !== null) {
      const draft = draftIdentity(action);
      const failed = failedSubmissions.get(key);
      failedSubmissions.delete(key);
      submission = { draft, submissionId: failed?.draft === draft ? failed.submissionId : crypto.randomUUID() };
      sent = { ...action, submissionId: submission.submissionId };
    }
    const fail = (text: string) => {
      if (key !== null) update((state) => releaseKey(state, key));
      if (key !== null && submission !== null) failedSubmissions.set(key, submission);
      toast(text, "error");
    };

    if (!hostPresent) {
      await dispatchToPreview(action, sent, key, fail);
      return;
    }

    const plan = buildRequest(sent);
    if (!plan.ok) {
      fail(plan.error);
      return;
    }
    const outcome = await sendPlan(command, plan);
    if (!outcome.ok && !outcome.answered) {
      fail(outcome.error);
      return;
    }

    switch (action.kind) {
      case "beginGrilling": {
        const read = prefixUnread(answerOf(outcome, "begin_grilling"), "Invalid Begin Grilling response: ");
        if (!read.ok) {
          fail(read.error);
          return;
        }
        const grillingId = read.value.grilling.id;
        succeed(action, key, successText(plan.command), true);
        // The status that waits for the new Grilling refers to the selected one.
        update((state) => selectGrilling(state, grillingId));
        const state = get();
        const shown = state.snapshot?.grillings.some((record) => record.id === grillingId) ?? false;
        if (!shown && state.loadStatus.kind === "ready") {
          update((s) => setLoadStatus(s, { kind: "waiting" }));
          await refresh({ kind: "newGrilling", grillingId });
        }
        return;
      }
      case "submitAnswer": {
        const answerKey = key as string;
        const read = answerOf(outcome, "submit_grilling_answer");
        if (read.ok) {
          update((state) =>
            awaitAnswer(state, answerKey, {
              answerId: read.value.answer.id,
              scheduledDriveId: read.value.scheduledDriveId,
            }),
          );
        }
        succeed(action, key, null, true);
        const answer: SubmittedAnswer = {
          storeConnectionId: action.storeConnectionId,
          grillingId: action.grillingId,
          threadId: action.threadId,
          turn: action.turn,
          priorDriveIds,
        };
        await refresh({ kind: "answer", action, key: answerKey, answer, strict: !read.ok });
        return;
      }
      case "redriveOutcome":
        succeed(action, key, successText(plan.command), true);
        await refresh({ kind: "redrive", key: key as string });
        return;
      case "delete": {
        const read = prefixUnread(answerOf(outcome, "delete_grilling"), "Invalid Delete Grilling response: ");
        if (!read.ok) {
          fail(read.error);
          return;
        }
        const warning = read.value.localCleanupWarning;
        const text = warning === null ? read.value.deletion.receipt : `${read.value.deletion.receipt} ${warning}`;
        succeed(action, key, text, true);
        return;
      }
      case "beginLinearLogin": {
        const read = prefixUnread(answerOf(outcome, "begin_linear_store_login"), "Invalid Linear login response: ");
        if (!read.ok) {
          fail(read.error);
          return;
        }
        succeed(action, key, null, true);
        const opened = await bridge.openLoginPage(read.value.authorizationUrl);
        if (opened.ok) toast("Linear login opened in your browser.", "success");
        else toast(`Linear login started, but its authorization page could not be opened: ${opened.error}`, "error");
        return;
      }
      case "addStoreConnection":
        if (action.storeKind === "github") {
          const read = prefixUnread(answerOf(outcome, "add_github_store_connection"), "Invalid GitHub Store response: ");
          if (!read.ok) {
            fail(read.error);
            return;
          }
          succeed(action, key, null, true);
          if (read.value.login.state !== "needs_login") {
            toast("GitHub Store added through the active GitHub CLI account.", "success");
            return;
          }
          const login = refusalOnly(await command("begin_github_store_login", { storeConnectionId: read.value.id }));
          if (login.ok) toast("GitHub Store added and connected through GitHub CLI.", "success");
          else toast(`GitHub Store was saved, but GitHub CLI sign-in did not complete: ${login.error}`, "error");
          return;
        }
        succeed(action, key, successText(plan.command), true);
        return;
      default:
        succeed(action, key, successText(plan.command), true);
        return;
    }
  }

  function onDriveProgress(progress: DriveProgressDto): void {
    update((state) => mergeProgress(state, progress));
  }

  const events: WorkspaceEventSink = {
    workspace: takePushed,
    progress: onDriveProgress,
    accounts(accounts) {
      update((state) => setHarnessAccounts(state, accounts));
      void refresh();
    },
    invalid(text) {
      toast(text, "error");
    },
  };

  async function loadAccounts(): Promise<void> {
    const outcome = await command("get_harness_accounts");
    if (outcome.ok) update((state) => setHarnessAccounts(state, outcome.value));
  }

  async function start(): Promise<void> {
    if (!hostPresent) {
      takePreviewState();
      return;
    }
    // Started in this order without waiting for one another.
    await Promise.all([refresh({ kind: "start" }), loadAccounts(), subscribeWorkspaceEvents(bridge, events, readWorkspace)]);
  }

  async function retryLoad(): Promise<void> {
    const status = get().loadStatus;
    if (status.kind !== "failed" || !status.recoverable) return;
    update((state) => setLoadStatus(state, { kind: "waiting" }));
    // The status waits for the selected Grilling; a refresh that still lacks it fails again
    // instead of leaving the panels loading.
    const selected = get().selectedGrillingId;
    await refresh(selected === null ? { kind: "none" } : { kind: "newGrilling", grillingId: selected });
  }

  return {
    dispatch,
    command,
    pushToast: toast,
    dismissToast(id) {
      update((state) => dismissToast(state, id));
    },
    refresh,
    retryLoad,
    selectGrilling(grillingId, threadId = null) {
      update((state) => selectGrilling(state, grillingId, threadId));
    },
    openQuestionThread(grillingId, threadId) {
      update((state) => openQuestionThread(state, grillingId, threadId));
    },
    focusOutcome(grillingId) {
      update((state) => focusOutcome(state, grillingId));
    },
    requestNewGrilling() {
      update(requestNewGrilling);
    },
    updateSpecDrafts(change) {
      update((state) => replaceSpecDrafts(state, change));
    },
    onDriveProgress,
    start,
    onActionSucceeded: succeeded.add,
    onAnswerConfirmed: confirmed.add,
    events,
  };
}
