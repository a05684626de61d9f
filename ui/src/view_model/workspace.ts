// The workspace state every view reads, and the pure steps that change it: a snapshot, an event
// or a command's answer goes in, the next state comes out. Unchanged parts keep their identity
// so keyed rows are not rebuilt when a snapshot repeats most of the previous one.

import type {
  DriveProgressDto,
  GrillingDto,
  GrillingWorkspaceDto,
  HarnessAccountStatusDto,
  SpecDraftSummaryDto,
} from "../contract.gen";
import type { Action } from "./actions";
import { buildGrillingSummary, type GrillingRecord, type WorkspaceView } from "./policy";
import { postsOfRecord, threadFocus } from "./posts";
import {
  carryOpenThread,
  carrySelection,
  dropStoppedProgress,
  firstOfStore,
  mergeProgressRecord,
  seedProgress,
  selectableGrilling,
  type FocusPost,
  type ProgressStore,
} from "./selection";
import { buildTranscriptParts, type TranscriptParts } from "./transcript";
import { sameJson } from "../workspace_reader";

export type LoadStatus =
  | { kind: "loading" }
  | { kind: "waiting" }
  | { kind: "ready" }
  | { kind: "failed"; message: string; recoverable: boolean };

export type ToastKind = "success" | "error";

export interface Toast {
  id: number;
  text: string;
  kind: ToastKind;
}

export interface AwaitingAnswer {
  answerId: string;
  scheduledDriveId: string | null;
}

export interface InFlight {
  // In the order they were taken.
  held: string[];
  releasedByNextSnapshot: string[];
  awaiting: Record<string, AwaitingAnswer>;
}

export interface WorkspaceState {
  hostPresent: boolean;
  snapshot: WorkspaceView | null;
  selectedGrillingId: string | null;
  // The user asked for the New Grilling composer although a Grilling may be selected.
  newGrillingRequested: boolean;
  // The post the last navigation aimed at; views read it through `focusTargetOf`.
  focusPost: FocusPost | null;
  loadStatus: LoadStatus;
  harnessAccounts: HarnessAccountStatusDto[];
  inFlight: InFlight;
  toasts: Toast[];
  // The id the next toast takes.
  nextToastId: number;
  // The live progress of Drives, by `progressKey`.
  progress: ProgressStore;
}

export function initialState(hostPresent: boolean): WorkspaceState {
  return {
    hostPresent,
    snapshot: null,
    selectedGrillingId: null,
    newGrillingRequested: false,
    focusPost: null,
    loadStatus: { kind: "loading" },
    harnessAccounts: [],
    inFlight: { held: [], releasedByNextSnapshot: [], awaiting: {} },
    toasts: [],
    nextToastId: 1,
    progress: {},
  };
}

// Content equality of contract values lives with the snapshot reader, which needs it fastest.
export { sameJson };

const kGrillingFields = [
  "id",
  "storeConnectionId",
  "title",
  "brief",
  "briefAttachments",
  "attachmentBytesUsed",
  "author",
  "isAuthor",
  "runtimeSelection",
  "lifecycle",
  "copyState",
  "copyStoreConnectionId",
  "pendingAnswerSelectionTurn",
  "threads",
  "drives",
  "outcome",
  "complete",
] as const satisfies readonly (keyof GrillingDto)[];

// Fails to compile when the contract gains a Grilling field that the comparison would miss.
const kEveryGrillingField: Exclude<keyof GrillingDto, (typeof kGrillingFields)[number]> extends never
  ? true
  : never = true;
void kEveryGrillingField;

function sameGrilling(dto: GrillingDto, record: GrillingRecord): boolean {
  for (const field of kGrillingFields) {
    if (!sameJson(dto[field], record[field])) return false;
  }
  return true;
}

type RecordFields = Omit<GrillingRecord, keyof TranscriptParts>;

interface LazyParts {
  fields: RecordFields;
  parts: () => TranscriptParts;
}

// The transcript and Drive lists of a record are built when a view first reads them: a snapshot
// brings every Grilling of every Store, while the views read the parts of the open one alone.
const lazyParts = new WeakMap<GrillingRecord, LazyParts>();

function recordWithParts(fields: RecordFields, parts: () => TranscriptParts): GrillingRecord {
  const record: GrillingRecord = {
    ...fields,
    timeText: "now",
    get latestCurrentDrive() {
      return parts().latestCurrentDrive;
    },
    get transcript() {
      return parts().transcript;
    },
    get producingDrives() {
      return parts().producingDrives;
    },
    get driveStatuses() {
      return parts().driveStatuses;
    },
    get driveUsages() {
      return parts().driveUsages;
    },
  };
  lazyParts.set(record, { fields, parts });
  return record;
}

// The contract record each Grilling record was last found equal to. Snapshot readers hand back
// the same object for a Grilling that did not change, so a record whose source is the incoming
// object needs no comparison at all.
const sources = new WeakMap<GrillingRecord, GrillingDto>();

function unchangedSince(dto: GrillingDto, record: GrillingRecord): boolean {
  if (sources.get(record) === dto) return true;
  if (!sameGrilling(dto, record)) return false;
  sources.set(record, dto);
  return true;
}

// The view form of one Grilling. The previous record is returned as it is when nothing it shows
// has changed, and its derived parts are reused when only its flags did.
export function buildGrillingRecord(
  dto: GrillingDto,
  pinned: boolean,
  archived: boolean,
  previous?: GrillingRecord,
): GrillingRecord {
  let record: GrillingRecord;
  if (previous !== undefined && unchangedSince(dto, previous)) {
    if (previous.pinned === pinned && previous.archived === archived) return previous;
    const lazy = lazyParts.get(previous);
    record = lazy === undefined ? { ...previous, pinned, archived } : recordWithParts({ ...lazy.fields, pinned, archived }, lazy.parts);
  } else {
    let parts: TranscriptParts | undefined;
    record = recordWithParts(
      {
        ...dto,
        ...buildGrillingSummary(dto, pinned, archived),
        openThreadId: carryOpenThread(previous?.openThreadId, dto.threads),
      },
      () => (parts ??= buildTranscriptParts(dto)),
    );
  }
  sources.set(record, dto);
  return record;
}

function recordKey(storeConnectionId: string, grillingId: string): string {
  return `${storeConnectionId}\u0000${grillingId}`;
}

function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    if (a[i] !== b[i]) return false;
  }
  return true;
}

// The Grillings each records list was built from, place by place. When the reader hands over the
// same Grilling objects again, mostly at the same place or one place on (one Grilling moved to the
// front), their records are found by place: no key string to build and look up for each of
// thousands of Grillings on every snapshot.
const builtFrom = new WeakMap<readonly GrillingRecord[], readonly GrillingDto[]>();

function buildRecords(
  dtos: readonly GrillingDto[],
  pinned: ReadonlySet<string>,
  archived: boolean,
  previous: () => ReadonlyMap<string, GrillingRecord>,
  previousList: GrillingRecord[] | undefined,
): GrillingRecord[] {
  const previousDtos = previousList === undefined ? undefined : builtFrom.get(previousList);
  const records = dtos.map((dto, i) => {
    const isPinned = pinned.has(dto.id);
    const isArchived = archived || dto.lifecycle === "archived";
    if (previousDtos !== undefined) {
      const at = previousDtos[i] === dto ? i : previousDtos[i - 1] === dto ? i - 1 : previousDtos[i + 1] === dto ? i + 1 : -1;
      const record = at < 0 ? undefined : previousList![at];
      if (record !== undefined && record.pinned === isPinned && record.archived === isArchived && sources.get(record) === dto) return record;
    }
    return buildGrillingRecord(dto, isPinned, isArchived, previous().get(recordKey(dto.storeConnectionId, dto.id)));
  });
  const list = previousList !== undefined && sameItems(records, previousList) ? previousList : records;
  builtFrom.set(list, dtos);
  return list;
}

// The view form of a whole snapshot; every part equal to the previous view's is the previous
// view's own value, and an equal snapshot is the previous view itself.
export function buildWorkspaceView(dto: GrillingWorkspaceDto, previous: WorkspaceView | null): WorkspaceView {
  // The previous records by Store and id, made only when a Grilling is not found by place.
  let byKey: Map<string, GrillingRecord> | null = null;
  const previousByKey = (): ReadonlyMap<string, GrillingRecord> => {
    if (byKey === null) {
      byKey = new Map();
      if (previous !== null) {
        for (const record of previous.grillings) byKey.set(recordKey(record.storeConnectionId, record.id), record);
        for (const record of previous.archivedGrillings) byKey.set(recordKey(record.storeConnectionId, record.id), record);
      }
    }
    return byKey;
  };
  const pinned = new Set(dto.pinnedGrillingIds);
  const { sequence: _number, ...shown } = dto;
  const view: WorkspaceView = {
    ...shown,
    grillings: buildRecords(dto.grillings, pinned, false, previousByKey, previous?.grillings),
    archivedGrillings: buildRecords(dto.archivedGrillings, pinned, true, previousByKey, previous?.archivedGrillings),
  };
  if (previous === null) return view;
  let unchanged = true;
  const fields = Object.keys(view) as (keyof WorkspaceView)[];
  for (const field of fields) {
    if (view[field] === previous[field]) continue;
    if (field !== "grillings" && field !== "archivedGrillings" && sameJson(view[field], previous[field])) {
      (view as unknown as Record<string, unknown>)[field] = previous[field];
      continue;
    }
    unchanged = false;
  }
  return unchanged && fields.length === Object.keys(previous).length ? previous : view;
}

// ---------------------------------------------------------------------------------------------
// Selection

function selectedIsShown(state: WorkspaceState): boolean {
  const id = state.selectedGrillingId;
  return id !== null && state.snapshot !== null && state.snapshot.grillings.some((record) => record.id === id);
}

// The load status waits for the selected Grilling: after a begin, or after a refresh that lacked it.
function awaitingSelected(status: LoadStatus): boolean {
  return status.kind === "waiting" || (status.kind === "failed" && status.recoverable);
}

// A status that waits for the selected Grilling is ready once the Grilling is in the snapshot,
// or at once when nothing is selected any more: there is then nothing left to wait for.
function settleLoad(state: WorkspaceState): WorkspaceState {
  const found = state.snapshot !== null && (state.selectedGrillingId === null || selectedIsShown(state));
  return awaitingSelected(state.loadStatus) && found ? { ...state, loadStatus: { kind: "ready" } } : state;
}

// The first progress line of the open thread's running Drive, when the store has none for it.
function withSeededProgress(state: WorkspaceState): WorkspaceState {
  const progress = seedProgress(state.progress, state.snapshot, state.selectedGrillingId);
  return progress === state.progress ? state : { ...state, progress };
}

// Opens a thread of a Grilling of the active Store and aims the focus post at the Question that
// opening the thread focuses. A thread the Grilling does not hold changes nothing.
function openThreadOf(state: WorkspaceState, grillingId: string, threadId: string): WorkspaceState {
  const record = selectableGrilling(state.snapshot, grillingId);
  if (record === null || !record.threads.some((thread) => thread.id === threadId)) return state;
  const next = updateGrilling(state, record.storeConnectionId, record.id, (r) =>
    r.openThreadId === threadId ? r : { ...r, openThreadId: threadId },
  );
  const question = threadFocus(postsOfRecord(record), threadId);
  const focusPost: FocusPost | null = question === null ? null : { grillingId, target: { kind: "question", question } };
  return { ...next, focusPost };
}

// Opens a Grilling, and the named thread in it; without a thread the Grilling keeps its open one.
export function selectGrilling(
  state: WorkspaceState,
  grillingId: string | null,
  threadId: string | null = null,
): WorkspaceState {
  let next = state;
  if (state.selectedGrillingId !== grillingId || state.newGrillingRequested) {
    const keepFocus = state.focusPost !== null && state.focusPost.grillingId === grillingId;
    next = {
      ...state,
      selectedGrillingId: grillingId,
      newGrillingRequested: false,
      focusPost: keepFocus ? state.focusPost : null,
    };
  }
  if (grillingId !== null && threadId !== null) next = openThreadOf(next, grillingId, threadId);
  return withSeededProgress(settleLoad(next));
}

export function openQuestionThread(state: WorkspaceState, grillingId: string, threadId: string): WorkspaceState {
  return withSeededProgress(openThreadOf(state, grillingId, threadId));
}

// The Outcome post of a Grilling becomes the focus post.
export function focusOutcome(state: WorkspaceState, grillingId: string): WorkspaceState {
  const focus = state.focusPost;
  if (focus !== null && focus.grillingId === grillingId && focus.target.kind === "outcome") return state;
  return { ...state, focusPost: { grillingId, target: { kind: "outcome" } } };
}

export function requestNewGrilling(state: WorkspaceState): WorkspaceState {
  return state.newGrillingRequested ? state : { ...state, newGrillingRequested: true };
}

// ---------------------------------------------------------------------------------------------
// Snapshots and loading

// The steps run for every snapshot that arrives, from an event or from a refresh.
export function applySnapshot(state: WorkspaceState, dto: GrillingWorkspaceDto): WorkspaceState {
  const previous = state.snapshot;
  const snapshot = buildWorkspaceView(dto, previous);
  let next: WorkspaceState = snapshot === previous ? state : { ...state, snapshot };

  const storeChanged = previous === null || previous.activeStoreConnectionId !== snapshot.activeStoreConnectionId;
  if (storeChanged) {
    next = {
      ...next,
      selectedGrillingId: firstOfStore(snapshot, snapshot.activeStoreConnectionId),
      newGrillingRequested: false,
      focusPost: null,
    };
  } else if (snapshot !== previous) {
    const selectedGrillingId = carrySelection(snapshot, next.selectedGrillingId, awaitingSelected(next.loadStatus));
    if (selectedGrillingId !== next.selectedGrillingId) next = { ...next, selectedGrillingId };
  }

  if (next.loadStatus.kind === "loading") next = { ...next, loadStatus: { kind: "ready" } };
  else next = settleLoad(next);

  const released = next.inFlight.releasedByNextSnapshot;
  if (released.length > 0) {
    next = {
      ...next,
      inFlight: {
        ...next.inFlight,
        held: next.inFlight.held.filter((key) => !released.includes(key)),
        releasedByNextSnapshot: [],
      },
    };
  }

  if (snapshot !== previous) {
    const progress = dropStoppedProgress(next.progress, snapshot);
    if (progress !== next.progress) next = { ...next, progress };
    next = withSeededProgress(next);
  }
  return next;
}

// A local change to the spec drafts of the current snapshot, such as a publication the back end
// has just accepted; the next snapshot replaces it.
export function replaceSpecDrafts(
  state: WorkspaceState,
  update: (drafts: readonly SpecDraftSummaryDto[]) => SpecDraftSummaryDto[],
): WorkspaceState {
  const view = state.snapshot;
  if (view === null) return state;
  return { ...state, snapshot: { ...view, specDrafts: update(view.specDrafts) } };
}

// A refresh that did not produce a snapshot. Only a ready workspace shows it as a toast.
export function refreshFailed(state: WorkspaceState, text: string): WorkspaceState {
  const status = state.loadStatus;
  switch (status.kind) {
    case "ready":
      return pushToast(state, text, "error");
    case "loading":
      return { ...state, loadStatus: { kind: "failed", message: text, recoverable: false } };
    case "waiting":
      return { ...state, loadStatus: { kind: "failed", message: text, recoverable: true } };
    case "failed":
      return { ...state, loadStatus: { ...status, message: text } };
  }
}

// The workspace could not be had at start: the page shows only this failure until it is reloaded,
// even over a snapshot it already shows.
export function startFailed(state: WorkspaceState, text: string): WorkspaceState {
  return { ...state, loadStatus: { kind: "failed", message: text, recoverable: false } };
}

export function setLoadStatus(state: WorkspaceState, loadStatus: LoadStatus): WorkspaceState {
  return { ...state, loadStatus };
}

export function setHarnessAccounts(state: WorkspaceState, accounts: HarnessAccountStatusDto[]): WorkspaceState {
  return sameJson(state.harnessAccounts, accounts) ? state : { ...state, harnessAccounts: accounts };
}

// ---------------------------------------------------------------------------------------------
// Toasts

const kMaxToastId = Number.MAX_SAFE_INTEGER;

export function pushToast(state: WorkspaceState, text: string, kind: ToastKind): WorkspaceState {
  const id = state.nextToastId;
  return {
    ...state,
    toasts: [...state.toasts, { id, text, kind }],
    nextToastId: id >= kMaxToastId ? kMaxToastId : id + 1,
  };
}

export function dismissToast(state: WorkspaceState, id: number): WorkspaceState {
  const toasts = state.toasts.filter((toast) => toast.id !== id);
  return toasts.length === state.toasts.length ? state : { ...state, toasts };
}

// ---------------------------------------------------------------------------------------------
// Keys of actions in flight

export function isHeld(state: WorkspaceState, key: string): boolean {
  return state.inFlight.held.includes(key);
}

export function holdKey(state: WorkspaceState, key: string): WorkspaceState {
  if (isHeld(state, key)) return state;
  return { ...state, inFlight: { ...state.inFlight, held: [...state.inFlight.held, key] } };
}

// Lets the key go wherever it waits: held, waiting for a snapshot, or waiting for an Answer.
export function releaseKey(state: WorkspaceState, key: string): WorkspaceState {
  const { held, releasedByNextSnapshot, awaiting } = state.inFlight;
  if (!held.includes(key) && !releasedByNextSnapshot.includes(key) && !(key in awaiting)) return state;
  const { [key]: _dropped, ...rest } = awaiting;
  return {
    ...state,
    inFlight: {
      held: held.filter((k) => k !== key),
      releasedByNextSnapshot: releasedByNextSnapshot.filter((k) => k !== key),
      awaiting: rest,
    },
  };
}

export function releaseAtNextSnapshot(state: WorkspaceState, key: string): WorkspaceState {
  if (state.inFlight.releasedByNextSnapshot.includes(key)) return state;
  return {
    ...state,
    inFlight: { ...state.inFlight, releasedByNextSnapshot: [...state.inFlight.releasedByNextSnapshot, key] },
  };
}

export function awaitAnswer(state: WorkspaceState, key: string, entry: AwaitingAnswer): WorkspaceState {
  return { ...state, inFlight: { ...state.inFlight, awaiting: { ...state.inFlight.awaiting, [key]: entry } } };
}

// ---------------------------------------------------------------------------------------------
// Confirming a submitted Answer

export interface SubmittedAnswer {
  storeConnectionId: string;
  grillingId: string;
  threadId: string;
  turn: number;
  // The Drives of that thread, not superseded, that the Grilling showed before sending.
  priorDriveIds: readonly string[];
}

export function findGrilling(
  view: WorkspaceView | null,
  storeConnectionId: string,
  grillingId: string,
): GrillingRecord | undefined {
  if (view === null) return undefined;
  const match = (record: GrillingRecord) => record.id === grillingId && record.storeConnectionId === storeConnectionId;
  return view.grillings.find(match) ?? view.archivedGrillings.find(match);
}

// The Drives that a confirmation must not count as new.
export function threadDriveIds(
  view: WorkspaceView | null,
  storeConnectionId: string,
  grillingId: string,
  threadId: string,
): string[] {
  const grilling = findGrilling(view, storeConnectionId, grillingId);
  if (grilling === undefined) return [];
  return grilling.drives.filter((drive) => drive.threadId === threadId && !drive.superseded).map((drive) => drive.id);
}

// Whether the snapshot shows the Answer saved: its id, the Drive it scheduled, or a new Drive for
// its thread and turn.
export function answerShown(
  view: WorkspaceView | null,
  answer: SubmittedAnswer,
  awaiting: AwaitingAnswer | undefined,
): boolean {
  const grilling = findGrilling(view, answer.storeConnectionId, answer.grillingId);
  if (grilling === undefined) return false;
  if (awaiting !== undefined) {
    for (const thread of grilling.threads) {
      if (thread.resolutionSourceDriveId !== null && thread.resolutionSourceDriveId === awaiting.scheduledDriveId) {
        return true;
      }
      for (const question of thread.questions) {
        if (question.answers.some((candidate) => candidate.id === awaiting.answerId)) return true;
        if (awaiting.scheduledDriveId !== null && question.producedByDriveId === awaiting.scheduledDriveId) return true;
      }
    }
    if (awaiting.scheduledDriveId !== null && grilling.drives.some((drive) => drive.id === awaiting.scheduledDriveId)) {
      return true;
    }
  }
  return grilling.drives.some(
    (drive) =>
      drive.threadId === answer.threadId &&
      drive.turn === answer.turn &&
      !drive.superseded &&
      !answer.priorDriveIds.includes(drive.id),
  );
}

// ---------------------------------------------------------------------------------------------
// Local updates after a successful action, so views change before the next snapshot

function mapRecords(
  records: GrillingRecord[],
  storeConnectionId: string,
  grillingId: string,
  change: (record: GrillingRecord) => GrillingRecord,
): GrillingRecord[] {
  let changed = false;
  const next = records.map((record) => {
    if (record.id !== grillingId || record.storeConnectionId !== storeConnectionId) return record;
    const updated = change(record);
    if (updated !== record) changed = true;
    return updated;
  });
  return changed ? next : records;
}

function updateGrilling(
  state: WorkspaceState,
  storeConnectionId: string,
  grillingId: string,
  change: (record: GrillingRecord) => GrillingRecord,
  changeView: (view: WorkspaceView) => WorkspaceView = (view) => view,
): WorkspaceState {
  const view = state.snapshot;
  if (view === null) return state;
  const grillings = mapRecords(view.grillings, storeConnectionId, grillingId, change);
  const archivedGrillings = mapRecords(view.archivedGrillings, storeConnectionId, grillingId, change);
  if (grillings === view.grillings && archivedGrillings === view.archivedGrillings) return state;
  return { ...state, snapshot: changeView({ ...view, grillings, archivedGrillings }) };
}

function setPinned(state: WorkspaceState, storeConnectionId: string, grillingId: string, pinned: boolean): WorkspaceState {
  return updateGrilling(
    state,
    storeConnectionId,
    grillingId,
    (record) => (record.pinned === pinned ? record : { ...record, pinned }),
    (view) => {
      const others = view.pinnedGrillingIds.filter((id) => id !== grillingId);
      return { ...view, pinnedGrillingIds: pinned ? [...others, grillingId] : others };
    },
  );
}

function removeGrilling(state: WorkspaceState, storeConnectionId: string, grillingId: string): WorkspaceState {
  const view = state.snapshot;
  if (view === null) return state;
  const keep = (record: GrillingRecord) => record.id !== grillingId || record.storeConnectionId !== storeConnectionId;
  const snapshot: WorkspaceView = {
    ...view,
    grillings: view.grillings.filter(keep),
    archivedGrillings: view.archivedGrillings.filter(keep),
  };
  if (state.selectedGrillingId !== grillingId) return { ...state, snapshot };
  return { ...state, snapshot, selectedGrillingId: firstOfStore(snapshot, snapshot.activeStoreConnectionId), focusPost: null };
}

export function localUpdate(state: WorkspaceState, action: Action): WorkspaceState {
  const view = state.snapshot;
  if (view === null) return state;
  switch (action.kind) {
    case "selectActiveStore": {
      const snapshot = { ...view, activeStoreConnectionId: action.storeConnectionId };
      return {
        ...state,
        snapshot,
        selectedGrillingId: firstOfStore(snapshot, action.storeConnectionId),
        newGrillingRequested: false,
        focusPost: null,
      };
    }
    case "selectActiveProvider":
      return { ...state, snapshot: { ...view, activeProviderConnectionId: action.providerConnectionId } };
    case "selectAnswer":
      return updateGrilling(state, action.storeConnectionId, action.grillingId, (record) => ({
        ...record,
        pendingAnswerSelectionTurn: { threadId: action.threadId, turn: action.turn },
      }));
    case "driveAgain":
      return updateGrilling(state, action.storeConnectionId, action.grillingId, (record) => {
        const pending = record.pendingAnswerSelectionTurn;
        if (pending === null || pending.threadId !== action.threadId || pending.turn !== action.turn) return record;
        return { ...record, pendingAnswerSelectionTurn: null };
      });
    case "pin":
    case "unpin":
      return setPinned(state, action.storeConnectionId, action.grillingId, action.kind === "pin");
    case "archive":
    case "restore": {
      const archived = action.kind === "archive";
      return updateGrilling(state, action.storeConnectionId, action.grillingId, (record) =>
        record.archived === archived ? record : { ...record, archived },
      );
    }
    case "delete":
      return removeGrilling(state, action.storeConnectionId, action.grillingId);
    default:
      return state;
  }
}

// ---------------------------------------------------------------------------------------------
// Drive progress

export function mergeProgress(state: WorkspaceState, record: DriveProgressDto): WorkspaceState {
  const progress = mergeProgressRecord(state.progress, state.snapshot, record);
  return progress === state.progress ? state : { ...state, progress };
}
