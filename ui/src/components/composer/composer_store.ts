// The unsent work of the composers, kept for the life of the window rather than of a view: the
// New Grilling Brief survives opening a Grilling and coming back, and an Answer draft survives
// switching Grillings. One store per workspace; it hears of the dispatcher's successes, counts
// for the reload guard and tells the user once when a Question closes under a draft.

import { createEffect, createMemo, createRoot, createSignal, on, untrack, type Accessor } from "solid-js";
import { inFlightKey } from "../../view_model/actions";
import {
  draftOf,
  draftsAfterAction,
  dropDraft,
  editDraft,
  hasUnsentDrafts,
  kClosedDraftToast,
  kEmptyDraftStore,
  noticeClosedDrafts,
  type AnswerDraft,
  type DraftStore,
  type QuestionKey,
} from "../../view_model/answer_drafts";
import {
  emptiedAfterBegin,
  followSuggestion,
  hasUnsentBrief,
  initialNewGrilling,
  suggestedRuntime,
  type NewGrillingState,
} from "../../view_model/new_grilling";
import { runtimeOptionTreeOf, type RuntimeOptionTree } from "../../view_model/runtime_options";
import { useWorkspace, type Workspace } from "../../view_model/workspace_store";

export interface ComposerStores {
  newGrilling: Accessor<NewGrillingState>;
  updateNewGrilling(change: (state: NewGrillingState) => NewGrillingState): void;
  // The tree the New Grilling selects offer, rebuilt with every snapshot.
  runtimeTree: Accessor<RuntimeOptionTree>;
  drafts: Accessor<DraftStore>;
  draftOf(key: QuestionKey): AnswerDraft | null;
  editDraft(key: QuestionKey, change: (draft: AnswerDraft) => AnswerDraft): void;
  discardDraft(key: QuestionKey): void;
  // An Answer for this Question is on its way.
  answerSending(key: QuestionKey): boolean;
}

// The in-flight key of an Answer to the Question.
export function answerKeyOf(key: QuestionKey): string {
  return inFlightKey({ kind: "submitAnswer", ...key, body: "", selectedOptionIds: null, attachments: [] }) as string;
}

function createComposerStores(workspace: Workspace): ComposerStores {
  const [newGrilling, setNewGrilling] = createSignal<NewGrillingState>(initialNewGrilling());
  const [drafts, setDrafts] = createSignal<DraftStore>(kEmptyDraftStore);

  workspace.onActionSucceeded((action) => {
    setDrafts((store) => draftsAfterAction(store, action));
    if (action.kind === "beginGrilling") setNewGrilling(emptiedAfterBegin);
  });
  workspace.onAnswerConfirmed((action) => setDrafts((store) => dropDraft(store, action)));
  workspace.registerUnsentChanges(() => hasUnsentBrief(newGrilling()));
  workspace.registerUnsentChanges(() => hasUnsentDrafts(drafts()));

  const answerSending = (key: QuestionKey) => workspace.state().inFlight.held.includes(answerKeyOf(key));
  const snapshot = createMemo(() => workspace.state().snapshot);
  const runtimeTree = createMemo(() => runtimeOptionTreeOf(snapshot()));
  const suggestion = createMemo(() => suggestedRuntime(runtimeTree(), snapshot()?.activeProviderConnectionId ?? null));

  createEffect(
    on([suggestion, runtimeTree], ([suggested, tree]) => setNewGrilling((state) => followSuggestion(state, suggested, tree))),
  );

  // Only a new snapshot can close a Question; the drafts are read as they are at that moment.
  createEffect(
    on(snapshot, (view) => {
      const result = noticeClosedDrafts(untrack(drafts), view, (key) => untrack(() => answerSending(key)));
      if (result.toasts.length === 0) return;
      setDrafts(result.store);
      for (const _key of result.toasts) workspace.pushToast(kClosedDraftToast, "success");
    }),
  );

  return {
    newGrilling,
    updateNewGrilling: (change) => setNewGrilling(change),
    runtimeTree,
    drafts,
    draftOf: (key) => draftOf(drafts(), key),
    editDraft: (key, change) => setDrafts((store) => editDraft(store, key, change)),
    discardDraft: (key) => setDrafts((store) => dropDraft(store, key)),
    answerSending,
  };
}

const stores = new WeakMap<Workspace, ComposerStores>();

// The workspace's composer stores, made on first use; they live as long as the workspace.
export function composerStoresOf(workspace: Workspace): ComposerStores {
  let found = stores.get(workspace);
  if (found === undefined) {
    found = createRoot(() => createComposerStores(workspace));
    stores.set(workspace, found);
  }
  return found;
}

export function useComposerStores(): ComposerStores {
  return composerStoresOf(useWorkspace());
}
