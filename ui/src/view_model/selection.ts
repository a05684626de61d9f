// The client state beside the snapshot: which Grilling is open and which of its Question Threads,
// the post the last navigation aimed at, and the live progress texts of running Drives. The rules
// here are pure; the workspace state calls them when a snapshot, a selection or a progress record
// arrives.

import type { DriveDto, DriveProgressDto, QuestionThreadDto } from "../contract.gen";
import { kFallbackViewportWidth, kPanelBreakpoint } from "./layout";
import type { GrillingRecord, ThreadEntry, WorkspaceView } from "./policy";
import type { DriveUsageElement, QuestionRef, TranscriptParts } from "./transcript";

// ---------------------------------------------------------------------------------------------
// Selection

export type FocusTarget = { kind: "question"; question: QuestionRef } | { kind: "outcome" };

// The post of the Questions panel that the last navigation aimed at, in the Grilling it belongs to.
export interface FocusPost {
  grillingId: string;
  target: FocusTarget;
}

// The Question that opening a thread focuses; the store passes the posts' rule.
export type ThreadFocusRule = (grilling: GrillingRecord, threadId: string) => QuestionRef | null;

function records(view: WorkspaceView): GrillingRecord[] {
  return [...view.grillings, ...view.archivedGrillings];
}

// A Grilling that may be open: one of the active Store's, active or archived.
export function selectableGrilling(view: WorkspaceView | null, grillingId: string | null): GrillingRecord | null {
  if (view === null || grillingId === null || view.activeStoreConnectionId === null) return null;
  const store = view.activeStoreConnectionId;
  return records(view).find((record) => record.id === grillingId && record.storeConnectionId === store) ?? null;
}

export function firstOfStore(view: WorkspaceView | null, storeConnectionId: string | null): string | null {
  if (view === null || storeConnectionId === null) return null;
  return view.grillings.find((record) => record.storeConnectionId === storeConnectionId)?.id ?? null;
}

// The selection after a snapshot of the same Store: kept while the Grilling is still there, else
// the Store's first Grilling. A selection the workspace is still waiting for stays as it is.
export function carrySelection(view: WorkspaceView, selectedId: string | null, awaitingSelected: boolean): string | null {
  if (selectedId !== null && (awaitingSelected || selectableGrilling(view, selectedId) !== null)) return selectedId;
  return firstOfStore(view, view.activeStoreConnectionId);
}

// The open thread of a rebuilt record: the previous one while it exists, else the first thread.
export function carryOpenThread(previous: string | null | undefined, threads: readonly QuestionThreadDto[]): string | null {
  if (previous !== null && previous !== undefined && threads.some((thread) => thread.id === previous)) return previous;
  return threads[0]?.id ?? null;
}

export function openThreadEntry(grilling: Pick<GrillingRecord, "openThreadId" | "threadEntries">): ThreadEntry | null {
  const id = grilling.openThreadId;
  if (id === null) return null;
  return grilling.threadEntries.find((entry) => entry.id === id) ?? null;
}

// The focus post of one Grilling; a post aimed at another Grilling is no focus here.
export function focusTargetOf(focus: FocusPost | null, grillingId: string | null): FocusTarget | null {
  return focus !== null && focus.grillingId === grillingId ? focus.target : null;
}

// The focused Question, as the shown-Question rule reads it.
export function focusQuestionOf(focus: FocusPost | null, grillingId: string | null): QuestionRef | null {
  const target = focusTargetOf(focus, grillingId);
  return target !== null && target.kind === "question" ? target.question : null;
}

// The Drives whose usage a Question Thread's header sums: every Drive of the thread that ran,
// superseded ones included, since their spend stays spent.
export function threadUsageElements(grilling: Pick<TranscriptParts, "driveUsages">, threadId: string): DriveUsageElement[] {
  return grilling.driveUsages.filter((element) => element.question !== null && element.question.threadId === threadId);
}

// ---------------------------------------------------------------------------------------------
// Focus and scrolling after a navigation

export const kThreadHeadingId = "question-thread-heading";
export const kThreadPanelId = "question-thread-panel";

export interface NavigationEffect {
  // Focused after one turn of the event loop, when the element exists.
  focusId: string;
  // Scrolled into view in the stacked layout only.
  scrollId: string | null;
  // Whether the scroll happens at once or together with the focus.
  scrollAtOnce: boolean;
}

export function stackedLayout(innerWidth: number | undefined): boolean {
  const width = innerWidth !== undefined && Number.isFinite(innerWidth) ? innerWidth : kFallbackViewportWidth;
  return width < kPanelBreakpoint;
}

export function selectGrillingEffect(innerWidth: number | undefined): NavigationEffect {
  return { focusId: kThreadHeadingId, scrollId: stackedLayout(innerWidth) ? kThreadPanelId : null, scrollAtOnce: false };
}

export function openThreadEffect(innerWidth: number | undefined): NavigationEffect {
  return { focusId: kThreadHeadingId, scrollId: stackedLayout(innerWidth) ? kThreadPanelId : null, scrollAtOnce: true };
}

// The Answer composer holds the focus when the focused element sits in the composer form of the
// Question Thread panel; that composer gets the focus back after a changed snapshot re-renders.
export const kThreadComposerSelector = `#${kThreadPanelId} form[data-slot='composer']`;

// ---------------------------------------------------------------------------------------------
// Drive progress

export const kProgressTextLimit = 160;
export const kProgressLineLimit = 50;
export const kReviewingText = "Reviewing the selected Answer and current Grilling context";

export interface ProgressEntry {
  // The highest sequence accepted for the Drive.
  sequence: number;
  // Distinct consecutive texts, oldest first.
  lines: readonly string[];
  // None once the Drive no longer runs.
  latest: string | null;
}

// Insertion order is the order entries were first seen; the keys are never integer-like.
export type ProgressStore = Readonly<Record<string, ProgressEntry>>;

export interface DriveKey {
  storeConnectionId: string;
  grillingId: string;
  driveId: string;
}

export function progressKey(key: DriveKey): string {
  return `${key.storeConnectionId}\u0000${key.grillingId}\u0000${key.driveId}`;
}

// One line of at most 160 characters, or none when nothing but white space is left.
export function normaliseProgressText(text: string | null | undefined): string | null {
  if (text === null || text === undefined) return null;
  const line = text.replace(/\s+/gu, " ").trim();
  if (line === "") return null;
  const characters = Array.from(line);
  return characters.length > kProgressTextLimit ? `${characters.slice(0, kProgressTextLimit - 1).join("")}…` : line;
}

function grillingOf(view: WorkspaceView | null, key: Pick<DriveKey, "storeConnectionId" | "grillingId">): GrillingRecord | null {
  if (view === null) return null;
  return records(view).find((r) => r.id === key.grillingId && r.storeConnectionId === key.storeConnectionId) ?? null;
}

// The Drive belongs to the active Store, its Grilling is in the snapshot, and it is a current
// Drive that runs.
export function driveRuns(view: WorkspaceView | null, key: DriveKey): boolean {
  if (view === null || key.storeConnectionId !== view.activeStoreConnectionId) return false;
  const grilling = grillingOf(view, key);
  if (grilling === null) return false;
  return grilling.drives.some((drive) => drive.id === key.driveId && !drive.superseded && drive.status === "running");
}

export function readProgress(store: ProgressStore, key: DriveKey): ProgressEntry | undefined {
  return store[progressKey(key)];
}

export function mergeProgressRecord(store: ProgressStore, view: WorkspaceView | null, record: DriveProgressDto): ProgressStore {
  if (!driveRuns(view, record)) return store;
  const key = progressKey(record);
  const entry = store[key];
  if (entry !== undefined && record.sequence <= entry.sequence) return store;
  const text = normaliseProgressText(record.summary);
  if (text === null) {
    return { ...store, [key]: { sequence: record.sequence, lines: entry?.lines ?? [], latest: entry?.latest ?? null } };
  }
  const previous = entry?.lines ?? [];
  let lines = previous[previous.length - 1] === text ? [...previous] : [...previous, text];
  if (lines.length > kProgressLineLimit) lines = lines.slice(lines.length - kProgressLineLimit);
  return { ...store, [key]: { sequence: record.sequence, lines, latest: text } };
}

function parseKey(key: string): DriveKey {
  const [storeConnectionId = "", grillingId = "", driveId = ""] = key.split("\u0000");
  return { storeConnectionId, grillingId, driveId };
}

// After a snapshot: an entry whose Drive no longer runs keeps its lines and loses its live text.
export function dropStoppedProgress(store: ProgressStore, view: WorkspaceView | null): ProgressStore {
  let next: Record<string, ProgressEntry> | null = null;
  for (const [key, entry] of Object.entries(store)) {
    if (entry.latest === null || driveRuns(view, parseKey(key))) continue;
    next ??= { ...store };
    next[key] = { ...entry, latest: null };
  }
  return next ?? store;
}

// The current Drive of the open thread, when it runs.
export function openThreadRunningDrive(grilling: GrillingRecord): DriveDto | null {
  const threadId = grilling.openThreadId;
  if (threadId === null) return null;
  for (let i = grilling.drives.length - 1; i >= 0; i -= 1) {
    const drive = grilling.drives[i]!;
    if (drive.superseded || drive.threadId !== threadId) continue;
    return drive.status === "running" ? drive : null;
  }
  return null;
}

// A Drive just advanced shows a first line before the back end reports any. The line takes
// sequence 0, below every sequence the back end sends, so the first real record replaces it.
export function seedProgress(store: ProgressStore, view: WorkspaceView | null, selectedId: string | null): ProgressStore {
  const grilling = selectableGrilling(view, selectedId);
  if (grilling === null) return store;
  const drive = openThreadRunningDrive(grilling);
  if (drive === null) return store;
  const key = progressKey({ storeConnectionId: grilling.storeConnectionId, grillingId: grilling.id, driveId: drive.id });
  if (store[key] !== undefined) return store;
  return { ...store, [key]: { sequence: 0, lines: [kReviewingText], latest: kReviewingText } };
}

// The running Drive whose progress the live region reads: the open thread's, else the last
// running Drive of the open Grilling (the first Drive or the Outcome Drive).
export function announcedDrive(view: WorkspaceView | null, selectedId: string | null): DriveKey | null {
  const grilling = selectableGrilling(view, selectedId);
  if (grilling === null) return null;
  let drive = openThreadRunningDrive(grilling);
  if (drive === null) {
    for (let i = grilling.drives.length - 1; i >= 0 && drive === null; i -= 1) {
      const candidate = grilling.drives[i]!;
      if (!candidate.superseded && candidate.status === "running") drive = candidate;
    }
  }
  if (drive === null) return null;
  return { storeConnectionId: grilling.storeConnectionId, grillingId: grilling.id, driveId: drive.id };
}

export function progressAnnouncement(store: ProgressStore, view: WorkspaceView | null, selectedId: string | null): string {
  const key = announcedDrive(view, selectedId);
  return key === null ? "" : (readProgress(store, key)?.latest ?? "");
}
