// Human Answers in the making: one draft per Question, kept in this window while the user moves
// around the workspace, moved or dropped when an action changes where its Grilling lives, and
// kept as a saved draft when its Question closes before it was sent. Pure.

import type { QuestionPresentationDto } from "../contract.gen";
import type { Action, ActionOf } from "./actions";
import {
  emptyComposer,
  kGrillingAttachmentBytes,
  totalBytes,
  type ComposerState,
  type ComposerView,
  type ReadyFile,
} from "./attachments";
import type { WorkspaceView } from "./policy";
import { findGrilling } from "./workspace";

// ---------------------------------------------------------------------------------------------
// Question keys

export interface QuestionKey {
  storeConnectionId: string;
  grillingId: string;
  threadId: string;
  turn: number;
}

export function questionKeyId(key: QuestionKey): string {
  return JSON.stringify([key.storeConnectionId, key.grillingId, key.threadId, key.turn]);
}

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareQuestionKeys(a: QuestionKey, b: QuestionKey): number {
  return (
    compareText(a.storeConnectionId, b.storeConnectionId) ||
    compareText(a.grillingId, b.grillingId) ||
    compareText(a.threadId, b.threadId) ||
    a.turn - b.turn
  );
}

// ---------------------------------------------------------------------------------------------
// Drafts

// `text` is the typed Answer of a free-text Question, or the custom answer of a choice Question.
export interface AnswerDraft extends ComposerState {
  // Sorted by id.
  selectedOptionIds: readonly string[];
}

export function emptyDraft(): AnswerDraft {
  return { ...emptyComposer(), selectedOptionIds: [] };
}

// Something a reload or a discard would lose.
export function draftHasWork(draft: AnswerDraft): boolean {
  return (
    draft.text.trim() !== "" || draft.selectedOptionIds.length > 0 || draft.ready.length > 0 || draft.pending.length > 0
  );
}

export interface DraftEntry {
  key: QuestionKey;
  draft: AnswerDraft;
  // The toast that the Question closed under this draft was shown once.
  closedNoticeShown: boolean;
}

export interface DraftStore {
  entries: Readonly<Record<string, DraftEntry>>;
}

export const kEmptyDraftStore: DraftStore = { entries: {} };

export function draftOf(store: DraftStore, key: QuestionKey): AnswerDraft | null {
  return store.entries[questionKeyId(key)]?.draft ?? null;
}

// In key order.
export function draftEntries(store: DraftStore): DraftEntry[] {
  return Object.values(store.entries).sort((a, b) => compareQuestionKeys(a.key, b.key));
}

// Every edit lands in the Question's draft, which the first edit creates.
export function editDraft(store: DraftStore, key: QuestionKey, change: (draft: AnswerDraft) => AnswerDraft): DraftStore {
  const id = questionKeyId(key);
  const entry = store.entries[id];
  const before = entry?.draft ?? emptyDraft();
  const draft = change(before);
  if (entry !== undefined && draft === before) return store;
  return {
    entries: { ...store.entries, [id]: { key: { ...key }, draft, closedNoticeShown: entry?.closedNoticeShown ?? false } },
  };
}

export function dropDraft(store: DraftStore, key: QuestionKey): DraftStore {
  const id = questionKeyId(key);
  if (!(id in store.entries)) return store;
  const { [id]: _dropped, ...entries } = store.entries;
  return { entries };
}

export function hasUnsentDrafts(store: DraftStore): boolean {
  return Object.values(store.entries).some((entry) => draftHasWork(entry.draft));
}

function keepEntries(store: DraftStore, keep: (key: QuestionKey) => boolean): DraftStore {
  const entries: Record<string, DraftEntry> = {};
  let changed = false;
  for (const [id, entry] of Object.entries(store.entries)) {
    if (keep(entry.key)) entries[id] = entry;
    else changed = true;
  }
  return changed ? { entries } : store;
}

// What a successful action does to the drafts: an Answer that went through drops its own, a
// migration carries a Grilling's drafts to the destination Store, a deletion or a removed Store
// Connection drops them.
export function draftsAfterAction(store: DraftStore, action: Action): DraftStore {
  switch (action.kind) {
    case "submitAnswer":
      return dropDraft(store, action);
    case "migrateGrilling": {
      const { sourceStoreConnectionId: source, destinationStoreConnectionId: destination, grillingId } = action;
      if (source === destination) return store;
      const moving = (key: QuestionKey) => key.storeConnectionId === source && key.grillingId === grillingId;
      const moved = Object.values(store.entries).filter((entry) => moving(entry.key));
      if (moved.length === 0) return store;
      const entries: Record<string, DraftEntry> = { ...keepEntries(store, (key) => !moving(key)).entries };
      for (const entry of moved) {
        const key = { ...entry.key, storeConnectionId: destination };
        entries[questionKeyId(key)] = { ...entry, key };
      }
      return { entries };
    }
    case "delete":
      return keepEntries(
        store,
        (key) => key.storeConnectionId !== action.storeConnectionId || key.grillingId !== action.grillingId,
      );
    case "removeStoreConnection":
      return keepEntries(store, (key) => key.storeConnectionId !== action.storeConnectionId);
    default:
      return store;
  }
}

// ---------------------------------------------------------------------------------------------
// Editing

export type ChoicePresentation = Extract<QuestionPresentationDto, { kind: "multiple_choice" }>;

function sortedIds(ids: Iterable<string>): string[] {
  return [...new Set(ids)].sort(compareText);
}

export function typeAnswer(draft: AnswerDraft, text: string): AnswerDraft {
  return draft.text === text ? draft : { ...draft, text };
}

// Single selection: a new option replaces every choice and the custom answer; the chosen one
// activated again clears it. Multiple selection: the option is toggled, the custom answer stays.
export function activateOption(draft: AnswerDraft, presentation: ChoicePresentation, optionId: string): AnswerDraft {
  if (!presentation.options.some((option) => option.id === optionId)) return draft;
  const chosen = draft.selectedOptionIds.includes(optionId);
  if (presentation.selection_mode === "multiple") {
    const ids = chosen ? draft.selectedOptionIds.filter((id) => id !== optionId) : sortedIds([...draft.selectedOptionIds, optionId]);
    return { ...draft, selectedOptionIds: ids };
  }
  if (chosen) return { ...draft, selectedOptionIds: [] };
  return { ...draft, selectedOptionIds: [optionId], text: "" };
}

// The custom answer of a choice Question; in single selection it replaces the chosen option.
export function typeCustomAnswer(draft: AnswerDraft, presentation: ChoicePresentation, text: string): AnswerDraft {
  if (!presentation.allow_custom_response) return draft;
  const selectedOptionIds = presentation.selection_mode === "single" ? [] : draft.selectedOptionIds;
  return { ...draft, selectedOptionIds, text };
}

// ---------------------------------------------------------------------------------------------
// The composer's conditions and texts

export const kAnswerOverBudgetText = "Files exceed the attachment space now remaining in this Grilling.";
export const kAnswerOverBudgetStatus = "Files exceed the attachment space now remaining in this Grilling. Remove a file to submit.";
export const kFreeTextEmptyText = "Write an Answer or attach a file before submitting.";
export const kChoiceEmptyText = "Choose an Answer, write another answer, or attach a file before submitting.";
export const kClosedDraftToast =
  "This Question closed before your Answer was submitted. Its saved Answer draft is available below.";
export const kSavedDraftHeading = "Saved Answer draft";
export const kSavedDraftNote =
  "This Question closed before the Answer was submitted. Its choices, text, and files remain saved in this window; discard them only when they are no longer needed.";

export function remainingAttachmentBudget(attachmentBytesUsed: number): number {
  return attachmentBytesUsed >= kGrillingAttachmentBytes ? 0 : kGrillingAttachmentBytes - attachmentBytesUsed;
}

export function readyFilesFit(ready: readonly ReadyFile[], remaining: number): boolean {
  return totalBytes(ready) <= Math.min(remaining, kGrillingAttachmentBytes);
}

export function emptyAnswerText(presentation: QuestionPresentationDto): string {
  return presentation.kind === "free_text" ? kFreeTextEmptyText : kChoiceEmptyText;
}

export function choiceDescription(presentation: ChoicePresentation): string {
  const custom = presentation.allow_custom_response;
  if (presentation.selection_mode === "single") {
    return custom
      ? "Choose one option or write another answer. Activate the selected option again to clear it."
      : "Choose one option. Activate the selected option again to clear it.";
  }
  return custom ? "Select one or more options, write another answer, or do both." : "Select one or more options.";
}

export function routeText(routedTo: string | null): string {
  return `Routed to ${routedTo ?? "Open Pool"}`;
}

// The generic composer's view of a draft: a chosen option counts as content, and the ready
// files must fit into what remains of the Grilling's attachment space.
export function answerComposerView(
  draft: AnswerDraft,
  remaining: number,
  flags: { disabled: boolean; busy: boolean },
): ComposerView {
  return {
    text: draft.text,
    readyCount: draft.ready.length,
    pendingCount: draft.pending.length,
    extraContent: draft.selectedOptionIds.length > 0,
    ready: readyFilesFit(draft.ready, remaining),
    disabled: flags.disabled,
    busy: flags.busy,
  };
}

// The submit action of a draft. A free-text Answer sends no option list at all, which the back
// end reads as free text; a choice Answer sends its ids sorted.
export function submitAnswerAction(
  key: QuestionKey,
  draft: AnswerDraft,
  presentation: QuestionPresentationDto,
): ActionOf<"submitAnswer"> {
  return {
    kind: "submitAnswer",
    storeConnectionId: key.storeConnectionId,
    grillingId: key.grillingId,
    threadId: key.threadId,
    turn: key.turn,
    body: draft.text,
    selectedOptionIds: presentation.kind === "free_text" ? null : sortedIds(draft.selectedOptionIds),
    attachments: draft.ready.map((file) => ({ ...file })),
  };
}

// ---------------------------------------------------------------------------------------------
// Questions that closed under a draft

// Open for answers: the Question is its thread's current one and the thread is not resolved.
// Unknown when the snapshot lacks the Grilling (another Store is active, or it was removed).
export function questionOpen(view: WorkspaceView | null, key: QuestionKey): boolean | null {
  const grilling = findGrilling(view, key.storeConnectionId, key.grillingId);
  if (grilling === undefined) return null;
  const entry = grilling.threadEntries.find((candidate) => candidate.id === key.threadId);
  const current = entry?.currentQuestionRef ?? null;
  return entry !== undefined && entry.open && current !== null && current.turn === key.turn;
}

// The draft kept for a closed Question, shown in place of its composer; null while it is open or
// has nothing in it.
export function savedDraftOf(store: DraftStore, view: WorkspaceView | null, key: QuestionKey): AnswerDraft | null {
  const draft = draftOf(store, key);
  if (draft === null || !draftHasWork(draft)) return null;
  return questionOpen(view, key) === false ? draft : null;
}

export interface ClosedNotices {
  store: DraftStore;
  // One toast per Question, the first time a snapshot shows it closed.
  toasts: QuestionKey[];
}

// Drafts whose Question a snapshot shows closed get their one notice. A draft whose Answer is
// still being sent is left alone: the confirmation that follows drops it.
export function noticeClosedDrafts(
  store: DraftStore,
  view: WorkspaceView | null,
  sending: (key: QuestionKey) => boolean,
): ClosedNotices {
  const toasts: QuestionKey[] = [];
  let entries: Record<string, DraftEntry> | null = null;
  for (const entry of draftEntries(store)) {
    if (entry.closedNoticeShown || !draftHasWork(entry.draft) || sending(entry.key)) continue;
    if (questionOpen(view, entry.key) !== false) continue;
    entries ??= { ...store.entries };
    entries[questionKeyId(entry.key)] = { ...entry, closedNoticeShown: true };
    toasts.push(entry.key);
  }
  return { store: entries === null ? store : { entries }, toasts };
}
