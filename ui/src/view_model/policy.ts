// What the views decide on, read from the workspace snapshot: the summary of each Grilling, the
// sections of the Grill Queue, the menu of a queue row, whether a Grilling may move to another
// Store, and what the user may do with one Question. Pure; nothing here sends or keeps anything.

import type {
  DriveDto,
  DriveStatusDto,
  GrillingDeletionPolicyDto,
  GrillingDto,
  GrillingWorkspaceDto,
  QuestionDto,
  QuestionThreadDto,
  QuestionTurnDto,
  StoreConnectionDto,
  StoreCopyStateDto,
} from "../contract.gen";
import {
  driveStatusOfQuestion,
  driveStatusOfThread,
  driveStatusSummary,
  sameQuestionRef,
  type AnswerEntry,
  type DriveStatusSummary,
  type QuestionRef,
  type TranscriptEntry,
  type TranscriptParts,
} from "./transcript";
import { sameJson } from "../workspace_reader";

export type { QuestionRef } from "./transcript";

// ---------------------------------------------------------------------------------------------
// Grilling summary

export type QueueState = "waitingForAnswer" | "driveActive" | "needsAttention" | "resolved";

export interface ThreadEntry {
  id: string;
  title: string;
  // The last Question of the thread that is not superseded.
  currentQuestion: QuestionDto | null;
  routedTo: string | null;
  // None once the thread is resolved.
  currentQuestionRef: QuestionRef | null;
  state: QueueState;
  // Not resolved, and has a current Question.
  open: boolean;
}

export interface GrillingSummary {
  id: string;
  storeConnectionId: string;
  title: string;
  pinned: boolean;
  archived: boolean;
  authored: boolean;
  complete: boolean;
  copyState: StoreCopyStateDto;
  // The last Drive that is not superseded; none for a cancelled or succeeded one, or no Drive.
  latestDriveState: DriveStatusSummary | null;
  queueState: QueueState;
  // A Drive that is not superseded is running.
  running: boolean;
  threadEntries: ThreadEntry[];
}

// What the views read of one Grilling: its contract record, its summary (`pinned`: its id is in
// the pinned list; `archived`: archived by lifecycle, by list, or here since), its transcript and
// Drive lists, and the Question Thread open in it. The workspace builds these from each snapshot.
export interface GrillingRecord extends GrillingDto, GrillingSummary, TranscriptParts {
  openThreadId: string | null;
}

// A snapshot as shown. Its number is left out: it orders snapshots (the dispatcher keeps the
// highest applied) and shows nothing, so a snapshot that shows what the last one did is the same view.
export interface WorkspaceView extends Omit<GrillingWorkspaceDto, "sequence" | "grillings" | "archivedGrillings"> {
  grillings: GrillingRecord[];
  archivedGrillings: GrillingRecord[];
}

const kAttentionStatuses: readonly DriveStatusDto[] = ["interrupted", "failed", "waiting_for_connection", "incompatible_runtime"];
const kActiveStatuses: readonly DriveStatusDto[] = ["due", "running"];

function lastCurrent<T extends { superseded: boolean }>(items: readonly T[], match: (item: T) => boolean = () => true): T | null {
  for (let i = items.length - 1; i >= 0; i -= 1) {
    const item = items[i]!;
    if (!item.superseded && match(item)) return item;
  }
  return null;
}

export function latestDriveState(drives: readonly DriveDto[]): DriveStatusSummary | null {
  const drive = lastCurrent(drives);
  return drive === null ? null : driveStatusSummary(drive);
}

export function queueStateOf(grilling: Pick<GrillingDto, "outcome" | "drives">): QueueState {
  if (grilling.outcome !== null) return "resolved";
  const current = grilling.drives.filter((drive) => !drive.superseded);
  if (current.some((drive) => kAttentionStatuses.includes(drive.status))) return "needsAttention";
  if (current.some((drive) => kActiveStatuses.includes(drive.status))) return "driveActive";
  return "waitingForAnswer";
}

export function isRunning(drives: readonly DriveDto[]): boolean {
  return drives.some((drive) => !drive.superseded && drive.status === "running");
}

export function threadEntryOf(thread: QuestionThreadDto, drives: readonly DriveDto[]): ThreadEntry {
  const resolved = thread.state === "resolved";
  const currentQuestion = lastCurrent(thread.questions);
  let state: QueueState = "waitingForAnswer";
  if (resolved) {
    state = "resolved";
  } else {
    const drive = lastCurrent(drives, (candidate) => candidate.threadId === thread.id);
    if (drive !== null && kActiveStatuses.includes(drive.status)) state = "driveActive";
    else if (drive !== null && kAttentionStatuses.includes(drive.status)) state = "needsAttention";
  }
  return {
    id: thread.id,
    title: thread.title,
    currentQuestion,
    routedTo: currentQuestion?.routedTo ?? null,
    currentQuestionRef:
      resolved || currentQuestion === null ? null : { threadId: currentQuestion.threadId, turn: currentQuestion.turn },
    state,
    open: !resolved && currentQuestion !== null,
  };
}

export function buildGrillingSummary(dto: GrillingDto, pinned: boolean, archived: boolean): GrillingSummary {
  return {
    id: dto.id,
    storeConnectionId: dto.storeConnectionId,
    title: dto.title,
    pinned,
    archived,
    authored: dto.isAuthor,
    complete: dto.complete,
    copyState: dto.copyState,
    latestDriveState: latestDriveState(dto.drives),
    queueState: queueStateOf(dto),
    running: isRunning(dto.drives),
    threadEntries: dto.threads.map((thread) => threadEntryOf(thread, dto.drives)),
  };
}

// The label and dot tone of a Grilling row; archived and complete come before the queue state.
export type RowTone = "primary" | "green" | "red" | "link" | "muted";

export function grillingRowStatus(grilling: Pick<GrillingSummary, "archived" | "complete" | "queueState">): {
  label: string;
  tone: RowTone;
} {
  if (grilling.archived) return { label: "Archived", tone: "muted" };
  if (grilling.complete) return { label: "Complete", tone: "green" };
  switch (grilling.queueState) {
    case "driveActive":
      return { label: "Drive active", tone: "link" };
    case "needsAttention":
      return { label: "Needs attention", tone: "red" };
    case "resolved":
      return { label: "Resolved", tone: "green" };
    case "waitingForAnswer":
      return { label: "Waiting for Answer", tone: "primary" };
  }
}

// ---------------------------------------------------------------------------------------------
// Store Connections

type StoreSource = Pick<WorkspaceView, "storeConnections" | "activeStoreConnectionId">;

export function storeConnection(view: StoreSource, storeConnectionId: string | null): StoreConnectionDto | null {
  if (storeConnectionId === null) return null;
  return view.storeConnections.find((store) => store.id === storeConnectionId) ?? null;
}

export function currentUser(view: StoreSource, storeConnectionId: string | null): string | null {
  return storeConnection(view, storeConnectionId)?.currentUser ?? null;
}

export function activeDeletionPolicy(view: StoreSource): GrillingDeletionPolicyDto | null {
  return storeConnection(view, view.activeStoreConnectionId)?.deletion ?? null;
}

// ---------------------------------------------------------------------------------------------
// Grill Queue sections

export const kQueueSectionNames = [
  "Authored",
  "Routed to you",
  "Open Pool",
  "Routed elsewhere",
  "Other Grillings",
  "Archived",
] as const;

export type QueueSectionName = (typeof kQueueSectionNames)[number];

export interface GrillingRow {
  kind: "grilling";
  // Unique across every section of one snapshot.
  key: string;
  grilling: GrillingRecord;
}

export interface ThreadRow {
  kind: "thread";
  key: string;
  grilling: GrillingRecord;
  thread: ThreadEntry;
}

export type QueueRow = GrillingRow | ThreadRow;

export interface QueueSection {
  name: QueueSectionName;
  rows: QueueRow[];
}

// Rows are kept per record, so a record that a snapshot left alone keeps its row objects and
// keyed lists leave its row in place.
const grillingRows = new WeakMap<GrillingRecord, GrillingRow>();
const threadRows = new WeakMap<GrillingRecord, Map<string, ThreadRow>>();

function grillingRow(grilling: GrillingRecord): GrillingRow {
  let row = grillingRows.get(grilling);
  if (row === undefined) {
    row = { kind: "grilling", key: `grilling:${grilling.storeConnectionId}:${grilling.id}`, grilling };
    grillingRows.set(grilling, row);
  }
  return row;
}

function threadRow(grilling: GrillingRecord, thread: ThreadEntry): ThreadRow {
  let rows = threadRows.get(grilling);
  if (rows === undefined) {
    rows = new Map();
    threadRows.set(grilling, rows);
  }
  let row = rows.get(thread.id);
  if (row === undefined || row.thread !== thread) {
    row = { kind: "thread", key: `thread:${grilling.storeConnectionId}:${grilling.id}:${thread.id}`, grilling, thread };
    rows.set(thread.id, row);
  }
  return row;
}

function routedSection(routedTo: string | null, user: string | null): QueueSectionName {
  if (routedTo === null) return user === null ? "Routed to you" : "Open Pool";
  return user !== null && routedTo === user ? "Routed to you" : "Routed elsewhere";
}

const sectionsCache = new WeakMap<WorkspaceView, QueueSection[]>();

export function queueSections(view: WorkspaceView | null): QueueSection[] {
  if (view !== null) {
    const cached = sectionsCache.get(view);
    if (cached !== undefined) return cached;
  }
  const rows = new Map<QueueSectionName, QueueRow[]>(kQueueSectionNames.map((name) => [name, []]));
  const active = view?.activeStoreConnectionId ?? null;
  if (view !== null && active !== null) {
    const user = currentUser(view, active);
    for (const grilling of [...view.grillings, ...view.archivedGrillings]) {
      if (grilling.storeConnectionId !== active) continue;
      if (grilling.archived) {
        rows.get("Archived")!.push(grillingRow(grilling));
      } else if (grilling.authored) {
        rows.get("Authored")!.push(grillingRow(grilling));
      } else {
        const open = grilling.threadEntries.filter((entry) => entry.open);
        if (open.length === 0) rows.get("Other Grillings")!.push(grillingRow(grilling));
        for (const entry of open) rows.get(routedSection(entry.routedTo, user))!.push(threadRow(grilling, entry));
      }
    }
  }
  const sections = kQueueSectionNames.map((name) => {
    const list = rows.get(name)!;
    // Stable: pinned rows first, each group in snapshot order.
    return { name, rows: [...list.filter((row) => row.grilling.pinned), ...list.filter((row) => !row.grilling.pinned)] };
  });
  if (view !== null) sectionsCache.set(view, sections);
  return sections;
}

const runningCache = new WeakMap<WorkspaceView, ReadonlySet<string>>();

// The ids of the active Store's Grillings with a running Drive; their rows are busy.
export function runningSet(view: WorkspaceView | null): ReadonlySet<string> {
  if (view === null) return new Set();
  const cached = runningCache.get(view);
  if (cached !== undefined) return cached;
  const ids = new Set<string>();
  for (const grilling of [...view.grillings, ...view.archivedGrillings]) {
    if (grilling.storeConnectionId === view.activeStoreConnectionId && grilling.running) ids.add(grilling.id);
  }
  runningCache.set(view, ids);
  return ids;
}

// ---------------------------------------------------------------------------------------------
// Menus

export type RowMenuAction = "pin" | "unpin" | "settings" | "archive" | "restore" | "delete" | "move_store";

export interface RowMenuItem {
  action: RowMenuAction;
  label: string;
  destructive?: boolean;
}

export interface RowMenuGroup {
  label: "Queue" | "Grilling" | "Delete";
  items: RowMenuItem[];
}

export interface RowMenu {
  // The menu's accessible label.
  label: string;
  groups: RowMenuGroup[];
}

export function canManage(grilling: Pick<GrillingSummary, "authored">): boolean {
  return grilling.authored;
}

export function rowMenu(
  grilling: Pick<GrillingSummary, "title" | "pinned" | "archived">,
  manage: boolean,
  busy: boolean,
  deletion: GrillingDeletionPolicyDto | null,
): RowMenu {
  const groups: RowMenuGroup[] = [
    { label: "Queue", items: [grilling.pinned ? { action: "unpin", label: "Unpin" } : { action: "pin", label: "Pin" }] },
  ];
  if (manage) {
    const items: RowMenuItem[] = [];
    if (!grilling.archived) items.push({ action: "settings", label: "Settings" });
    if (!busy) items.push(grilling.archived ? { action: "restore", label: "Restore" } : { action: "archive", label: "Archive" });
    if (items.length > 0) groups.push({ label: "Grilling", items });
    // A Store whose policy is not listed offers no deletion rather than a guessed one.
    if (!busy && deletion !== null && deletion.mode !== "unsupported") {
      groups.push({ label: "Delete", items: [{ action: "delete", label: deletion.actionLabel, destructive: true }] });
    }
  }
  return { label: `Actions for ${grilling.title}`, groups };
}

// What a queue row's menu reads of the snapshot besides its row. Most snapshots leave it as it
// was, so views that hold many rows can follow it instead of the whole snapshot.
export interface QueueMenuContext {
  running: ReadonlySet<string>;
  deletion: GrillingDeletionPolicyDto | null;
}

export function queueMenuContext(view: WorkspaceView): QueueMenuContext {
  return { running: runningSet(view), deletion: activeDeletionPolicy(view) };
}

export function sameQueueMenuContext(a: QueueMenuContext, b: QueueMenuContext): boolean {
  if (a.running.size !== b.running.size || !sameJson(a.deletion, b.deletion)) return false;
  for (const id of a.running) {
    if (!b.running.has(id)) return false;
  }
  return true;
}

// The menu of a queue row as the view offers it, from the row and the snapshot (or what its menu
// reads of it).
export function queueRowMenu(row: QueueRow, source: WorkspaceView | QueueMenuContext): RowMenu {
  if (row.kind === "thread") return rowMenu(row.grilling, false, false, null);
  const context = "running" in source ? source : queueMenuContext(source);
  return rowMenu(row.grilling, canManage(row.grilling), context.running.has(row.grilling.id), context.deletion);
}

export function moveStoreOffered(
  grilling: Pick<GrillingSummary, "storeConnectionId" | "archived" | "running">,
  view: Pick<WorkspaceView, "storeConnections">,
): boolean {
  const user = view.storeConnections.find((store) => store.id === grilling.storeConnectionId)?.currentUser ?? null;
  return (
    user !== null &&
    user.trim() !== "" &&
    !grilling.archived &&
    !grilling.running &&
    view.storeConnections.some((store) => store.id !== grilling.storeConnectionId)
  );
}

// The actions menu of the open Grilling (its Brief post), or null when it would be empty.
export function grillingActionsMenu(
  grilling: Pick<GrillingSummary, "id" | "title" | "storeConnectionId" | "archived" | "running">,
  view: Pick<WorkspaceView, "storeConnections">,
): (RowMenu & { id: string }) | null {
  if (!moveStoreOffered(grilling, view)) return null;
  return {
    id: `grilling-topic-actions-${grilling.id}`,
    label: `Manage ${grilling.title}`,
    groups: [{ label: "Grilling", items: [{ action: "move_store", label: "Move Store" }] }],
  };
}

// ---------------------------------------------------------------------------------------------
// What the user may do with a Question

// What the Question rules read of a Grilling record.
export type ActionSource = Pick<GrillingDto, "isAuthor" | "threads" | "pendingAnswerSelectionTurn"> &
  Pick<GrillingSummary, "archived" | "threadEntries"> &
  TranscriptParts;

function lastOf<T>(items: readonly T[], match: (item: T) => boolean): T | null {
  for (let i = items.length - 1; i >= 0; i -= 1) {
    if (match(items[i]!)) return items[i]!;
  }
  return null;
}

function answersOf(transcript: readonly TranscriptEntry[], ref: QuestionRef): AnswerEntry[] {
  return transcript.filter(
    (entry): entry is AnswerEntry => entry.kind === "answer" && entry.threadId === ref.threadId && entry.turn === ref.turn,
  );
}

// A thread is settled when its entry is resolved; a thread the Grilling does not list is settled
// while the transcript holds a current Resolved Understanding of it.
export function threadSettled(grilling: Pick<ActionSource, "threadEntries" | "transcript">, threadId: string): boolean {
  const entry = grilling.threadEntries.find((candidate) => candidate.id === threadId);
  if (entry !== undefined) return entry.state === "resolved";
  return grilling.transcript.some((item) => item.kind === "understanding" && item.threadId === threadId && !item.superseded);
}

export interface QuestionFlags {
  threadOpen: boolean;
  answerInputAllowed: boolean;
  claimable: boolean;
  alternativesSelectable: boolean;
  driveAgainReady: boolean;
  retryOffered: boolean;
  reopenOffered: boolean;
  manage: boolean;
}

function pendingMatches(pending: QuestionTurnDto | null, ref: QuestionRef | null): boolean {
  if (ref === null) return pending === null;
  return pending !== null && pending.threadId === ref.threadId && pending.turn === ref.turn;
}

// The flags of one Question of the Grilling; with no Question only the Grilling-wide ones hold.
export function questionFlags(grilling: ActionSource, ref: QuestionRef | null): QuestionFlags {
  const author = grilling.isAuthor;
  const entry = ref === null ? null : (grilling.threadEntries.find((candidate) => candidate.id === ref.threadId) ?? null);
  const questionState = driveStatusOfQuestion(grilling.driveStatuses, ref)?.state ?? null;
  // The thread at any turn: the Outcome Drive's once every thread is resolved and no Outcome
  // stands, else queued behind a running Drive, else its last Drive's.
  const threadState = ref === null ? null : (driveStatusOfThread(grilling, ref.threadId)?.state ?? null);
  const running = grilling.driveStatuses.some(
    (element) => element.summary.state === "running" && ref !== null && element.question !== null && sameQuestionRef(element.question, ref),
  );
  const pendingHere = pendingMatches(grilling.pendingAnswerSelectionTurn, ref);
  const answers = ref === null ? [] : answersOf(grilling.transcript, ref);
  const selected = answers.some((answer) => answer.selected && !answer.superseded);
  const alternatives = answers.some((answer) => !answer.selected && !answer.superseded);
  const settled = ref !== null && threadSettled(grilling, ref.threadId);
  const threadOpen = entry !== null && entry.open;
  const driveableThread =
    threadState === null || threadState === "due" || threadState === "running" || threadState === "queued";
  return {
    threadOpen,
    answerInputAllowed: threadOpen && questionState !== "running" && !(selected && questionState === "queued"),
    claimable: threadOpen && entry.routedTo === null,
    alternativesSelectable: author && alternatives,
    driveAgainReady:
      author && selected && !settled && driveableThread && (!running || pendingHere) && questionState !== "queued",
    retryOffered: author && (threadState === "interrupted" || threadState === "failed"),
    reopenOffered: author && settled,
    manage: author && !grilling.archived,
  };
}

// The Question that Drive Again would drive in a thread: the pending selection there, else the
// Question of the thread's last selected, current Answer.
export function driveAgainTarget(grilling: ActionSource, threadId: string): QuestionRef | null {
  const pending = grilling.pendingAnswerSelectionTurn;
  if (pending !== null && pending.threadId === threadId) return { threadId: pending.threadId, turn: pending.turn };
  const last = lastOf(
    grilling.transcript,
    (entry) => entry.kind === "answer" && entry.threadId === threadId && entry.selected && !entry.superseded,
  ) as AnswerEntry | null;
  return last === null ? null : { threadId: last.threadId, turn: last.turn };
}

export interface OpenThreadFlags extends QuestionFlags {
  // The Question the flags were computed for: the thread's current one, or turn 0.
  question: QuestionRef;
  driveAgainTarget: QuestionRef | null;
}

// The flags of the open Question Thread: every flag for its current Question, except Drive Again,
// which is read for the Question Drive Again would drive.
export function openThreadFlags(grilling: ActionSource, threadId: string): OpenThreadFlags {
  const entry = grilling.threadEntries.find((candidate) => candidate.id === threadId);
  const question = entry?.currentQuestionRef ?? { threadId, turn: 0 };
  const target = driveAgainTarget(grilling, threadId);
  return {
    ...questionFlags(grilling, question),
    driveAgainReady: target !== null && questionFlags(grilling, target).driveAgainReady,
    question,
    driveAgainTarget: target,
  };
}

// Stopping a running Drive and retrying a failed one belong to the Grilling's author.
export function mayActOnDrives(grilling: Pick<GrillingDto, "isAuthor">): boolean {
  return grilling.isAuthor;
}
