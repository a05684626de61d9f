// The browser preview's imitation of the back end's rules: one small function per action kind.
// Each rule works on a copy of the preview state and either returns its success text or throws a
// refusal; only a rule that succeeds has its copy kept, so a refused action changes nothing.

import type { Action, ActionKind, ActionOf } from "../actions";
import type { PreviewResult } from "../preview_api";
import type {
  AttachmentInputDto,
  AttachmentMetadataDto,
  DriveDto,
  GrillingDto,
  GrillingWorkspaceDto,
  ProviderConnectionDto,
  QuestionDto,
  QuestionThreadDto,
  RuntimeSelectionDto,
  StoreConnectionDto,
} from "../../contract.gen";
import {
  connectionKindFor,
  currentQuestion,
  defaultConnectionName,
  harnessFor,
  initialsOf,
  kLinearUser,
  newDrive,
  newGrilling,
  reproject,
  sampleActor,
  sampleDeletionPolicy,
  sampleModelsFor,
  sampleProviderCapability,
} from "./sample";

export type CounterName = "grilling" | "answer" | "drive" | "outcome" | "provider" | "store" | "attachment";

export interface PreviewState {
  workspace: GrillingWorkspaceDto;
  // The last number handed out for each kind of id the preview creates.
  counters: Record<CounterName, number>;
  // Working folders bound to Grillings, by Grilling id; a Grilling not listed uses the machine default.
  workingFolders: Record<string, string>;
}

export function initialCounters(): Record<CounterName, number> {
  return { grilling: 0, answer: 0, drive: 0, outcome: 0, provider: 0, store: 0, attachment: 0 };
}

class Refusal {
  constructor(readonly text: string) {}
}

function refuse(text: string): never {
  throw new Refusal(text);
}

// --- Texts -------------------------------------------------------------------------------

export const previewTexts = {
  notInQueue: "That Grilling is no longer in the active Store's Queue.",
  moved: "That Grilling has moved to another authoritative Store.",
  turnNotCurrent: "That Question turn is no longer current.",
  noLocalUser: "That Store has no authenticated local user.",
  cancelDrive: "Cancelling a Drive needs the Tarnwick app.",
  noActiveStore: "Choose an Authoritative Grilling Store in Connections.",
  noActiveProvider: "Choose an active AI Connection in Connections.",
  incompleteBegin: "Complete the Brief, model, and reasoning choices.",
  storeUnavailable: "Choose an available authoritative Store.",
  storeNotConnected: "That Grilling Store is not connected.",
  providerNotConfigured: "That AI Connection is not configured.",
  emptyAnswer: "Write an Answer or attach a file before submitting.",
  threadNotWaiting: "This Question Thread is not waiting for an Answer.",
  questionNotCurrent: "That Question is no longer current.",
  invalidChoice: "Choose a valid Answer before submitting.",
  unknownOption: "Choose only the available Answer options.",
  expectsFreeText: "This Question expects a free-text Answer.",
  threadNotCurrent: "That Question Thread is no longer current.",
  notClaimable: "Only an open, unassigned Question Thread can be claimed.",
  selectNotAuthor: "Only the Grilling Author can select an Answer.",
  answerGone: "That Answer Submission no longer exists on this turn.",
  noSelectedAnswer: "Choose a selected Answer on that exact turn first.",
  driveNotAuthor: "Only the Grilling Author can start another paid Drive.",
  retryNotAuthor: "Only the Grilling Author can retry this failed Drive.",
  failedDriveGone: "That failed Drive is no longer current.",
  reopenNotAuthor: "Only the Grilling Author can reopen this understanding.",
  nothingToReopen: "That resolved branch has no Question to reopen.",
  runtimeNotAuthor: "Only the Grilling Author can change Runtime Selection.",
  incompatibleRuntime: "Choose a compatible Runtime Selection.",
  cannotMigrate: "This Grilling cannot currently be migrated.",
  noDestination: "Choose a configured destination Store.",
  unmappedAuthor: "Map the Grilling Author to the destination Store user.",
  sameStore: "This Grilling already uses that Store.",
  archiveNotAuthor: "Only the Grilling Author can archive it.",
  archiveRunning: "Wait for the running Drive before archiving this Grilling.",
  restoreNotAuthor: "Only the Grilling Author can restore it.",
  deleteNotAuthor: "Only the Grilling Author can delete it.",
  unsupportedProvider: "That AI Provider is not supported.",
  displayNameRequired: "Display name is required.",
  localStoreGone: "That Local Store Connection no longer exists.",
  invalidVariable: "Use a valid credential environment variable name.",
  storeGone: "That Store Connection no longer exists.",
  providerGone: "That Provider Connection no longer exists.",
  // The dispatcher checks these before sending; without a host the preview stands in for it.
  storeNameRequired: "Give the Store Connection a name.",
  storeLocationIncomplete: "Complete the structured Store location fields.",
  linearClientIdRequired: "Enter the Linear client ID. Tarnwick cannot start Linear's browser sign-in without it.",
} as const;

const T = previewTexts;

// --- Lookups and common checks -----------------------------------------------------------

function next(state: PreviewState, counter: CounterName): number {
  state.counters[counter] += 1;
  return state.counters[counter];
}

function blank(text: string | null | undefined): boolean {
  return text === null || text === undefined || text.trim() === "";
}

function findStore(workspace: GrillingWorkspaceDto, id: string): StoreConnectionDto {
  return workspace.storeConnections.find((store) => store.id === id) ?? refuse(T.storeGone);
}

function findProvider(workspace: GrillingWorkspaceDto, id: string): ProviderConnectionDto {
  return workspace.providerConnections.find((provider) => provider.id === id) ?? refuse(T.providerGone);
}

type ArchivedGrillings = "refuse" | "allow" | "only";

// The Grilling an action names, from the active Store's queue, still held there authoritatively.
function locate(
  workspace: GrillingWorkspaceDto,
  storeConnectionId: string,
  grillingId: string,
  archived: ArchivedGrillings = "refuse",
): GrillingDto {
  if (storeConnectionId !== workspace.activeStoreConnectionId) refuse(T.notInQueue);
  const pools =
    archived === "refuse"
      ? [workspace.grillings]
      : archived === "only"
        ? [workspace.archivedGrillings]
        : [workspace.grillings, workspace.archivedGrillings];
  const grilling = pools
    .flat()
    .find((entry) => entry.id === grillingId && entry.storeConnectionId === storeConnectionId);
  if (grilling === undefined) refuse(T.notInQueue);
  if (grilling.copyState !== "authoritative") refuse(T.moved);
  return grilling;
}

function localUser(workspace: GrillingWorkspaceDto, storeConnectionId: string): string {
  const user = workspace.storeConnections.find((store) => store.id === storeConnectionId)?.currentUser ?? null;
  if (blank(user)) refuse(T.noLocalUser);
  return user!;
}

function requireAuthor(grilling: GrillingDto, text: string): void {
  if (!grilling.isAuthor) refuse(text);
}

// Locate, acting user and Author: the checks every Author-only action on a Grilling shares.
function authored(
  workspace: GrillingWorkspaceDto,
  target: { storeConnectionId: string; grillingId: string },
  notAuthor: string,
  archived: ArchivedGrillings = "refuse",
): GrillingDto {
  const grilling = locate(workspace, target.storeConnectionId, target.grillingId, archived);
  localUser(workspace, grilling.storeConnectionId);
  requireAuthor(grilling, notAuthor);
  return grilling;
}

function findThread(grilling: GrillingDto, threadId: string): QuestionThreadDto {
  const entry = grilling.threads.find((item) => item.id === threadId);
  if (entry === undefined || entry.superseded) refuse(T.threadNotCurrent);
  return entry;
}

function currentTurn(grilling: GrillingDto, threadId: string, turn: number): { entry: QuestionThreadDto; question: QuestionDto } {
  const entry = findThread(grilling, threadId);
  const question = currentQuestion(entry);
  if (question === undefined || question.turn !== turn) refuse(T.turnNotCurrent);
  return { entry, question };
}

function liveDrives(grilling: GrillingDto): DriveDto[] {
  return grilling.drives.filter((item) => !item.superseded);
}

function isRunning(grilling: GrillingDto): boolean {
  return liveDrives(grilling).some((item) => item.status === "running");
}

// Drives that a new Drive for the same target replaces: everything not running and not done.
function supersedeStale(grilling: GrillingDto, matches: (item: DriveDto) => boolean): void {
  for (const item of liveDrives(grilling)) {
    if (matches(item) && item.status !== "running" && item.status !== "succeeded") item.superseded = true;
  }
}

function compatible(workspace: GrillingWorkspaceDto, selection: RuntimeSelectionDto): boolean {
  const connection = workspace.providerConnections.find((item) => item.id === selection.providerConnectionId);
  const capability = workspace.runtime.providerConnections.find(
    (item) => item.providerConnectionId === selection.providerConnectionId,
  );
  if (connection === undefined || capability === undefined || !capability.available) return false;
  if (connection.harness !== selection.harness || connection.provider !== selection.provider) return false;
  const model = capability.models.find((item) => item.id === selection.model);
  return model !== undefined && model.reasoningLevels.includes(selection.reasoningLevel);
}

function storedAttachments(state: PreviewState, inputs: AttachmentInputDto[]): AttachmentMetadataDto[] {
  return inputs.map((input) => ({
    id: `attachment-demo-${next(state, "attachment")}`,
    name: input.name,
    mediaType: input.mediaType,
    sizeBytes: input.sizeBytes,
  }));
}

function firstLine(text: string): string {
  const line = text.trim().split("\n")[0]!.trim();
  return line.length > 80 ? `${line.slice(0, 79)}…` : line;
}

const kVariableName = /^[A-Za-z_][A-Za-z0-9_]*$/;

function variableName(text: string): string {
  const name = text.trim();
  if (!kVariableName.test(name)) refuse(T.invalidVariable);
  return name;
}

// --- Rules -------------------------------------------------------------------------------

type Rule<K extends ActionKind> = (state: PreviewState, action: ActionOf<K>) => string;

const beginGrilling: Rule<"beginGrilling"> = (state, action) => {
  const ws = state.workspace;
  if (ws.activeStoreConnectionId === null) refuse(T.noActiveStore);
  if (ws.activeProviderConnectionId === null) refuse(T.noActiveProvider);
  if (blank(action.brief) || blank(action.model) || blank(action.reasoningLevel)) refuse(T.incompleteBegin);
  const store = ws.storeConnections.find((item) => item.id === ws.activeStoreConnectionId);
  if (store === undefined || !store.available) refuse(T.storeUnavailable);
  if (store.login.state !== "ready") refuse(T.storeNotConnected);
  const author = localUser(ws, store.id);
  const provider = ws.providerConnections.find((item) => item.id === ws.activeProviderConnectionId);
  if (provider === undefined || !provider.runtimeAvailable) refuse(T.providerNotConfigured);
  const selection: RuntimeSelectionDto = {
    harness: provider.harness,
    provider: provider.provider,
    providerConnectionId: provider.id,
    model: action.model,
    reasoningLevel: action.reasoningLevel,
  };
  if (!compatible(ws, selection)) refuse(T.incompatibleRuntime);

  const id = `grilling-demo-${next(state, "grilling")}`;
  const grilling = newGrilling({
    id,
    storeConnectionId: store.id,
    title: blank(action.title) ? firstLine(action.brief) : action.title.trim(),
    brief: action.brief,
    author,
    runtimeSelection: selection,
    briefAttachments: storedAttachments(state, action.attachments),
    drives: [newDrive(`drive-${id}-1`, "initial", "running", selection)],
  });
  ws.grillings.unshift(grilling);
  if (action.contextRoot !== null) state.workingFolders[id] = action.contextRoot;
  return "Grilling saved. The first local Drive is running.";
};

const selectActiveStore: Rule<"selectActiveStore"> = (state, action) => {
  state.workspace.activeStoreConnectionId = findStore(state.workspace, action.storeConnectionId).id;
  return "Authoritative Grilling Store switched for the whole app.";
};

const selectActiveProvider: Rule<"selectActiveProvider"> = (state, action) => {
  state.workspace.activeProviderConnectionId = findProvider(state.workspace, action.providerConnectionId).id;
  return "Active AI Connection updated for new Grillings.";
};

// The option ids and custom text of an Answer, checked against the Question's presentation.
function choiceOf(question: QuestionDto, action: ActionOf<"submitAnswer">) {
  const chosen = action.selectedOptionIds ?? [];
  const presentation = question.presentation;
  if (presentation.kind === "free_text") {
    if (chosen.length > 0) refuse(T.expectsFreeText);
    return null;
  }
  const offered = new Map(presentation.options.map((option) => [option.id, option.label]));
  if (chosen.some((id) => !offered.has(id))) refuse(T.unknownOption);
  if (new Set(chosen).size !== chosen.length) refuse(T.invalidChoice);
  if (presentation.selection_mode === "single" && chosen.length > 1) refuse(T.invalidChoice);
  const custom = presentation.allow_custom_response && !blank(action.body) ? action.body : null;
  if (chosen.length === 0 && custom === null) refuse(T.invalidChoice);
  return { selectedOptionIds: [...chosen], customResponse: custom, labels: chosen.map((id) => offered.get(id)!) };
}

const submitAnswer: Rule<"submitAnswer"> = (state, action) => {
  const ws = state.workspace;
  const grilling = locate(ws, action.storeConnectionId, action.grillingId);
  const answerer = localUser(ws, grilling.storeConnectionId);
  const entry = findThread(grilling, action.threadId);
  if (entry.state !== "open") refuse(T.threadNotWaiting);
  const question = currentQuestion(entry) ?? refuse(T.questionNotCurrent);
  if (question.turn !== action.turn) refuse(T.turnNotCurrent);
  if (blank(action.body) && (action.selectedOptionIds ?? []).length === 0 && action.attachments.length === 0) {
    refuse(T.emptyAnswer);
  }
  const choice = choiceOf(question, action);

  const id = `answer-demo-${next(state, "answer")}`;
  const selected = question.selectedAnswerId === null && !question.answers.some((item) => item.selected);
  const body = blank(action.body) && choice !== null ? choice.labels.join(", ") : action.body;
  question.answers.push({
    id,
    answerer,
    body,
    choiceResponse: choice === null ? null : { selectedOptionIds: choice.selectedOptionIds, customResponse: choice.customResponse },
    attachments: storedAttachments(state, action.attachments),
    attachmentRejectionWarning: null,
    order: question.answers.reduce((last, item) => Math.max(last, item.order), 0) + 1,
    selected,
  });
  grilling.attachmentBytesUsed += action.attachments.reduce((sum, item) => sum + item.sizeBytes, 0);
  if (!selected) return "Alternative Answer submitted. The selected Answer is unchanged.";

  question.selectedAnswerId = id;
  const driveId = `drive-demo-${next(state, "drive")}`;
  grilling.drives.push(
    newDrive(driveId, "question", "due", grilling.runtimeSelection, { threadId: entry.id, turn: question.turn }),
  );
  return "Answer submitted and selected. The Author's next Drive is due.";
};

const claimThread: Rule<"claimThread"> = (state, action) => {
  const ws = state.workspace;
  const grilling = locate(ws, action.storeConnectionId, action.grillingId);
  const user = localUser(ws, grilling.storeConnectionId);
  const entry = findThread(grilling, action.threadId);
  const question = currentQuestion(entry);
  if (entry.state !== "open" || question === undefined || question.routedTo !== null) refuse(T.notClaimable);
  question.routedTo = user;
  return "Claimed. Routing is still only a suggestion; anyone may answer.";
};

const selectAnswer: Rule<"selectAnswer"> = (state, action) => {
  const grilling = authored(state.workspace, action, T.selectNotAuthor);
  const { entry, question } = currentTurn(grilling, action.threadId, action.turn);
  if (!question.answers.some((item) => item.id === action.answerId)) refuse(T.answerGone);
  question.selectedAnswerId = action.answerId;
  for (const item of question.answers) item.selected = item.id === action.answerId;
  grilling.pendingAnswerSelectionTurn = { threadId: entry.id, turn: question.turn };
  return "Answer selected. No credits spent until you choose Drive Again.";
};

const driveAgain: Rule<"driveAgain"> = (state, action) => {
  const grilling = authored(state.workspace, action, T.driveNotAuthor);
  const { entry, question } = currentTurn(grilling, action.threadId, action.turn);
  if (question.selectedAnswerId === null) refuse(T.noSelectedAnswer);
  const busy = isRunning(grilling);
  supersedeStale(grilling, (item) => item.threadId === entry.id && item.turn === question.turn);
  const id = `drive-demo-${next(state, "drive")}`;
  grilling.drives.push(
    newDrive(id, "question", busy ? "due" : "running", grilling.runtimeSelection, { threadId: entry.id, turn: question.turn }),
  );
  const pending = grilling.pendingAnswerSelectionTurn;
  if (pending !== null && pending.threadId === entry.id && pending.turn === question.turn) {
    grilling.pendingAnswerSelectionTurn = null;
  }
  return busy
    ? "Drive Again queued behind the running Drive with its own frozen inputs."
    : "Drive Again started with the selected Answer and Runtime Selection.";
};

const redriveOutcome: Rule<"redriveOutcome"> = (state, action) => {
  const grilling = authored(state.workspace, action, T.driveNotAuthor);
  const busy = isRunning(grilling);
  supersedeStale(grilling, (item) => item.target === "outcome");
  const id = `drive-outcome-${next(state, "outcome")}`;
  grilling.drives.push(newDrive(id, "outcome", busy ? "due" : "running", grilling.runtimeSelection));
  return "Message sent. The Outcome Drive is running with it.";
};

const retryDrive: Rule<"retryDrive"> = (state, action) => {
  const grilling = authored(state.workspace, action, T.retryNotAuthor);
  const drive = liveDrives(grilling).find((item) => item.id === action.driveId);
  if (drive === undefined || (drive.status !== "failed" && drive.status !== "interrupted")) refuse(T.failedDriveGone);
  drive.status = isRunning(grilling) ? "due" : "running";
  drive.failureMessage = null;
  return "Retry started. Your Provider may charge again.";
};

const reopenThread: Rule<"reopenThread"> = (state, action) => {
  const grilling = authored(state.workspace, action, T.reopenNotAuthor);
  const entry = findThread(grilling, action.threadId);
  if (entry.state !== "resolved" || currentQuestion(entry) === undefined) refuse(T.nothingToReopen);
  entry.state = "open";
  grilling.complete = false;
  return "Resolved Understanding reopened for a human correction.";
};

const cancelDrive: Rule<"cancelDrive"> = () => refuse(T.cancelDrive);

const updateRuntime: Rule<"updateRuntime"> = (state, action) => {
  const grilling = authored(state.workspace, action, T.runtimeNotAuthor);
  if (!compatible(state.workspace, action.runtimeSelection)) refuse(T.incompatibleRuntime);
  grilling.runtimeSelection = { ...action.runtimeSelection };
  return "Runtime Selection updated for the next Drive.";
};

const migrateGrilling: Rule<"migrateGrilling"> = (state, action) => {
  const ws = state.workspace;
  const grilling = locate(ws, action.sourceStoreConnectionId, action.grillingId, "allow");
  if (grilling.lifecycle === "archived" || isRunning(grilling)) refuse(T.cannotMigrate);
  localUser(ws, grilling.storeConnectionId);
  if (action.destinationStoreConnectionId === grilling.storeConnectionId) refuse(T.sameStore);
  const destination = ws.storeConnections.find((item) => item.id === action.destinationStoreConnectionId);
  if (destination === undefined) refuse(T.noDestination);
  if (!destination.available || blank(destination.currentUser)) refuse(T.storeNotConnected);
  if (blank(action.destinationAuthor)) refuse(T.unmappedAuthor);
  grilling.storeConnectionId = destination.id;
  grilling.author = action.destinationAuthor.trim();
  return "Grilling migrated. Its stable Tarnwick IDs were preserved.";
};

const pin: Rule<"pin"> = (state, action) => {
  const grilling = locate(state.workspace, action.storeConnectionId, action.grillingId, "allow");
  const pinned = state.workspace.pinnedGrillingIds;
  if (!pinned.includes(grilling.id)) pinned.push(grilling.id);
  return "Grilling pinned on this machine.";
};

const unpin: Rule<"unpin"> = (state, action) => {
  const grilling = locate(state.workspace, action.storeConnectionId, action.grillingId, "allow");
  state.workspace.pinnedGrillingIds = state.workspace.pinnedGrillingIds.filter((id) => id !== grilling.id);
  return "Grilling unpinned on this machine.";
};

// Due Drives of an archived Grilling stay due: nothing starts a Drive of an archived Grilling,
// which is what pausing them means, and restoring lets them run again.
const archive: Rule<"archive"> = (state, action) => {
  const ws = state.workspace;
  const grilling = authored(ws, action, T.archiveNotAuthor);
  if (isRunning(grilling)) refuse(T.archiveRunning);
  grilling.lifecycle = "archived";
  ws.grillings = ws.grillings.filter((item) => item !== grilling);
  ws.archivedGrillings.push(grilling);
  return "Grilling archived. Due Drives are paused.";
};

const restore: Rule<"restore"> = (state, action) => {
  const ws = state.workspace;
  const grilling = authored(ws, action, T.restoreNotAuthor, "only");
  grilling.lifecycle = "active";
  ws.archivedGrillings = ws.archivedGrillings.filter((item) => item !== grilling);
  ws.grillings.push(grilling);
  return "Grilling restored to the active queue.";
};

function forgetGrillings(state: PreviewState, gone: (grilling: GrillingDto) => boolean): void {
  const ws = state.workspace;
  const ids = new Set([...ws.grillings, ...ws.archivedGrillings].filter(gone).map((grilling) => grilling.id));
  ws.grillings = ws.grillings.filter((grilling) => !ids.has(grilling.id));
  ws.archivedGrillings = ws.archivedGrillings.filter((grilling) => !ids.has(grilling.id));
  ws.pinnedGrillingIds = ws.pinnedGrillingIds.filter((id) => !ids.has(id));
  ws.specDrafts = ws.specDrafts.filter((draft) => !ids.has(draft.revision.grillingId));
  for (const id of ids) delete state.workingFolders[id];
}

const deleteGrilling: Rule<"delete"> = (state, action) => {
  const grilling = authored(state.workspace, action, T.deleteNotAuthor, "allow");
  forgetGrillings(state, (item) => item === grilling);
  return "Grilling deleted from the demo Store.";
};

const kApiKeyPrompts: Record<string, string> = {
  anthropic_api_key: "Enter the Anthropic API key.",
  openrouter: "Enter the OpenRouter API key.",
};

const addProviderConnection: Rule<"addProviderConnection"> = (state, action) => {
  const ws = state.workspace;
  const kind = connectionKindFor(action.providerKind) ?? refuse(T.unsupportedProvider);
  const prompt = kApiKeyPrompts[action.providerKind];
  if (prompt !== undefined && blank(action.apiKey)) refuse(prompt);
  const id = `provider-demo-${next(state, "provider")}`;
  ws.providerConnections.push({
    id,
    name: blank(action.name) ? defaultConnectionName(action.providerKind) : action.name.trim(),
    harness: harnessFor(action.providerKind),
    provider: action.providerKind,
    kind,
    credentialStatus: prompt === undefined ? "native_login" : "present",
    runtimeAvailable: true,
  });
  ws.runtime.providerConnections.push(sampleProviderCapability(id, action.providerKind));
  if (ws.activeProviderConnectionId === null) ws.activeProviderConnectionId = id;
  return "Provider Connection saved on this machine.";
};

function storeLocation(action: ActionOf<"addStoreConnection">): StoreConnectionDto["configuration"] {
  const incomplete = (...fields: (string | null | undefined)[]) => {
    if (fields.some(blank)) refuse(T.storeLocationIncomplete);
  };
  switch (action.storeKind) {
    case "sqlite":
      incomplete(action.path, action.profile);
      return { kind: "sqlite", path: action.path!.trim(), profile: action.profile!.trim() };
    case "github":
      incomplete(action.owner, action.repo);
      return { kind: "github", owner: action.owner!.trim(), repo: action.repo!.trim() };
    case "linear": {
      incomplete(action.teamId, action.apiBase, action.credentialKind);
      if (action.credentialKind!.trim() === "oauth_token" && blank(action.clientId)) refuse(T.linearClientIdRequired);
      const oauth = [action.clientId, action.redirectUri, action.authorizationEndpoint, action.tokenEndpoint];
      const given = oauth.filter((field) => field !== null && field !== undefined);
      if (given.length !== 0 && (given.length !== oauth.length || given.some(blank))) refuse(T.storeLocationIncomplete);
      return {
        kind: "linear",
        teamId: action.teamId!.trim(),
        apiBase: action.apiBase!.trim(),
        credentialKind: action.credentialKind!.trim(),
        oauth:
          given.length === 0
            ? null
            : {
                clientId: action.clientId!,
                redirectUri: action.redirectUri!,
                authorizationEndpoint: action.authorizationEndpoint!,
                tokenEndpoint: action.tokenEndpoint!,
              },
      };
    }
  }
}

export const kLoginPlaceholders = {
  github: "Derived after GitHub login",
  linear: "Derived after Linear login",
} as const;

const addStoreConnection: Rule<"addStoreConnection"> = (state, action) => {
  if (blank(action.name)) refuse(T.storeNameRequired);
  const configuration = storeLocation(action);
  const id = `store-demo-${next(state, "store")}`;
  const base = { id, name: action.name.trim(), deletion: sampleDeletionPolicy(configuration.kind), configuration };
  if (configuration.kind === "sqlite") {
    state.workspace.storeConnections.push({
      ...base,
      currentUser: configuration.profile,
      currentActor: sampleActor(`actor-${id}`, configuration.profile),
      credentialRequired: false,
      credentialPresent: false,
      available: true,
      availabilityMessage: null,
      login: { state: "ready", message: null },
    });
  } else {
    const placeholder = kLoginPlaceholders[configuration.kind];
    const needsKey = configuration.kind === "linear" && configuration.credentialKind === "api_key";
    state.workspace.storeConnections.push({
      ...base,
      currentUser: null,
      // The acting user is known only once the Store's own login has run.
      currentActor: { stableId: `pending-${id}`, displayName: placeholder, avatar: null, initials: "?" },
      credentialRequired: true,
      credentialPresent: false,
      available: false,
      availabilityMessage: null,
      login: { state: needsKey ? "needs_credential" : "needs_login", message: null },
    });
  }
  return "Store Connection saved on this machine.";
};

const updateLocalProfile: Rule<"updateLocalProfile"> = (state, action) => {
  const store = state.workspace.storeConnections.find((item) => item.id === action.storeConnectionId);
  if (store === undefined || store.configuration.kind !== "sqlite") refuse(T.localStoreGone);
  if (blank(action.displayName)) refuse(T.displayNameRequired);
  const displayName = action.displayName.trim();
  store.currentActor = {
    stableId: store.currentActor?.stableId ?? `actor-${store.id}`,
    displayName,
    avatar: blank(action.avatar) ? null : action.avatar,
    initials: initialsOf(displayName),
  };
  return "Local profile updated.";
};

const removeStoreConnection: Rule<"removeStoreConnection"> = (state, action) => {
  const ws = state.workspace;
  const store = findStore(ws, action.storeConnectionId);
  ws.storeConnections = ws.storeConnections.filter((item) => item !== store);
  forgetGrillings(state, (grilling) => grilling.storeConnectionId === store.id);
  if (ws.activeStoreConnectionId === store.id) ws.activeStoreConnectionId = null;
  return "Store Connection removed from this machine.";
};

// A login that has run: the Store reaches its acting user and can be used.
function completeLogin(store: StoreConnectionDto, user: string): void {
  store.login = { state: "ready", message: null };
  store.credentialPresent = true;
  store.available = true;
  store.availabilityMessage = null;
  if (store.currentUser === null) {
    store.currentUser = user;
    store.currentActor = sampleActor(`actor-${store.id}`, "Maren");
  }
}

function refreshCredential(state: PreviewState, storeConnectionId: string, environmentVariable: string): string {
  const store = findStore(state.workspace, storeConnectionId);
  variableName(environmentVariable);
  store.credentialPresent = true;
  if (store.login.state === "needs_credential") completeLogin(store, kLinearUser);
  return "Store credential refreshed from the named environment variable.";
}

const importStoreCredential: Rule<"importStoreCredential"> = (state, action) =>
  refreshCredential(state, action.storeConnectionId, action.environmentVariable);

const rotateStoreCredential: Rule<"rotateStoreCredential"> = (state, action) =>
  refreshCredential(state, action.storeConnectionId, action.environmentVariable);

const clearStoreCredential: Rule<"clearStoreCredential"> = (state, action) => {
  const store = findStore(state.workspace, action.storeConnectionId);
  store.credentialPresent = false;
  store.login = { state: "needs_login", message: null };
  // A local SQL Store's user is its profile, not something a credential proves.
  if (store.configuration.kind !== "sqlite") {
    store.currentUser = null;
    store.currentActor = null;
  }
  return "Store credential cleared from this machine.";
};

function beginLogin(state: PreviewState, storeConnectionId: string): string {
  const store = findStore(state.workspace, storeConnectionId);
  store.login = { state: "authorizing", message: null };
  return "Native Store login started.";
}

const beginGithubLogin: Rule<"beginGithubLogin"> = (state, action) => beginLogin(state, action.storeConnectionId);
const beginLinearLogin: Rule<"beginLinearLogin"> = (state, action) => beginLogin(state, action.storeConnectionId);

// The preview has no browser sign-in to wait for: refreshing a Linear login that is under way
// finishes it.
const refreshLinearLogin: Rule<"refreshLinearLogin"> = (state, action) => {
  const store = findStore(state.workspace, action.storeConnectionId);
  if (store.login.state === "authorizing") completeLogin(store, kLinearUser);
  return "Linear login state refreshed.";
};

const removeProviderConnection: Rule<"removeProviderConnection"> = (state, action) => {
  const ws = state.workspace;
  const provider = findProvider(ws, action.providerConnectionId);
  ws.providerConnections = ws.providerConnections.filter((item) => item !== provider);
  ws.runtime.providerConnections = ws.runtime.providerConnections.filter(
    (item) => item.providerConnectionId !== provider.id,
  );
  if (ws.activeProviderConnectionId === provider.id) ws.activeProviderConnectionId = null;
  return "Provider Connection removed from this machine.";
};

const recheckHarnessAccounts: Rule<"recheckHarnessAccounts"> = () => "Agent Harness accounts checked again.";

const rotateProviderCredential: Rule<"rotateProviderCredential"> = (state, action) => {
  const ws = state.workspace;
  const provider = findProvider(ws, action.providerConnectionId);
  if (blank(action.apiKey)) refuse(kApiKeyPrompts[provider.provider] ?? "Enter this AI Provider's API key.");
  provider.credentialStatus = "present";
  provider.runtimeAvailable = true;
  const capability = ws.runtime.providerConnections.find((item) => item.providerConnectionId === provider.id);
  if (capability === undefined) {
    ws.runtime.providerConnections.push(sampleProviderCapability(provider.id, provider.provider));
  } else if (!capability.available || capability.models.length === 0) {
    capability.available = true;
    capability.models = sampleModelsFor(provider.provider);
  }
  return "Provider credential rotated on this machine.";
};

const rules: { [K in ActionKind]: Rule<K> } = {
  beginGrilling,
  selectActiveStore,
  selectActiveProvider,
  submitAnswer,
  claimThread,
  selectAnswer,
  driveAgain,
  redriveOutcome,
  retryDrive,
  reopenThread,
  cancelDrive,
  updateRuntime,
  migrateGrilling,
  pin,
  unpin,
  archive,
  restore,
  delete: deleteGrilling,
  addProviderConnection,
  addStoreConnection,
  updateLocalProfile,
  removeStoreConnection,
  importStoreCredential,
  rotateStoreCredential,
  clearStoreCredential,
  beginGithubLogin,
  beginLinearLogin,
  refreshLinearLogin,
  removeProviderConnection,
  recheckHarnessAccounts,
  rotateProviderCredential,
};

// Applies one action to the state. On success the state takes the changed copy; on refusal it is
// left exactly as it was.
export function applyPreviewAction(state: PreviewState, action: Action): PreviewResult {
  const draft = structuredClone(state);
  const rule = rules[action.kind] as (state: PreviewState, action: Action) => string;
  let text: string;
  try {
    text = rule(draft, action);
  } catch (error) {
    if (error instanceof Refusal) return { ok: false, text: error.text };
    throw error;
  }
  reproject(draft.workspace);
  state.workspace = draft.workspace;
  state.counters = draft.counters;
  state.workingFolders = draft.workingFolders;
  return { ok: true, text };
}
