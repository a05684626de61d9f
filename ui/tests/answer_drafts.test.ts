import { describe, expect, it } from "vitest";
import type { QuestionPresentationDto } from "../src/contract.gen";
import type { Action } from "../src/view_model/actions";
import {
  activateOption,
  answerComposerView,
  choiceDescription,
  compareQuestionKeys,
  draftEntries,
  draftOf,
  draftsAfterAction,
  dropDraft,
  editDraft,
  emptyAnswerText,
  emptyDraft,
  hasUnsentDrafts,
  kAnswerOverBudgetText,
  kChoiceEmptyText,
  kEmptyDraftStore,
  kFreeTextEmptyText,
  noticeClosedDrafts,
  questionOpen,
  remainingAttachmentBudget,
  routeText,
  savedDraftOf,
  submitAnswerAction,
  typeAnswer,
  typeCustomAnswer,
  type AnswerDraft,
  type ChoicePresentation,
  type DraftStore,
  type QuestionKey,
} from "../src/view_model/answer_drafts";
import { acceptSelection, composerError, finishRead, kBudgetText, submitDisabled } from "../src/view_model/attachments";
import type { WorkspaceView } from "../src/view_model/policy";
import { bare, question, thread, view } from "./dto_builders";
import { ready } from "./policy_fixtures";

const key = (change: Partial<QuestionKey> = {}): QuestionKey => ({
  storeConnectionId: "s-1",
  grillingId: "g-1",
  threadId: "t-1",
  turn: 1,
  ...change,
});

const text = (value: string) => (draft: AnswerDraft) => typeAnswer(draft, value);

function storeOf(...keys: QuestionKey[]): DraftStore {
  return keys.reduce((store, k) => editDraft(store, k, text(`draft ${k.grillingId}/${k.threadId}/${k.turn}`)), kEmptyDraftStore);
}

const storesOf = (store: DraftStore) => draftEntries(store).map((entry) => [entry.key.storeConnectionId, entry.key.grillingId, entry.key.turn]);

function choice(mode: "single" | "multiple", allowCustom: boolean): ChoicePresentation {
  return {
    kind: "multiple_choice",
    options: [
      { id: "b", label: "Option B" },
      { id: "a", label: "Option A" },
      { id: "c", label: "Option C" },
    ],
    allow_custom_response: allowCustom,
    selection_mode: mode,
  };
}

function withFile(draft: AnswerDraft, size: number, budget = 16_384): { draft: AnswerDraft; error: string | null } {
  const intake = acceptSelection(draft, [{ name: `f${size}.txt`, mediaType: "text/plain", sizeBytes: size }], budget);
  const id = intake.clientIds[0];
  return { draft: id ? finishRead(intake.state, id, "data:,QQ==") : intake.state, error: intake.error };
}

describe("the draft store", () => {
  it("creates a draft on the first edit and keeps drafts of other Questions apart", () => {
    const store = editDraft(storeOf(key()), key({ turn: 2 }), text("second"));
    expect(draftOf(store, key())?.text).toBe("draft g-1/t-1/1");
    expect(draftOf(store, key({ turn: 2 }))?.text).toBe("second");
    expect(draftOf(store, key({ threadId: "t-2" }))).toBeNull();
  });

  it("orders keys by Store, Grilling and thread texts, then by turn", () => {
    const keys = [key({ turn: 10 }), key({ threadId: "t-0", turn: 99 }), key({ turn: 2 }), key({ storeConnectionId: "s-0", grillingId: "z" })];
    expect([...keys].sort(compareQuestionKeys).map((k) => [k.storeConnectionId, k.threadId, k.turn])).toEqual([
      ["s-0", "t-1", 1],
      ["s-1", "t-0", 99],
      ["s-1", "t-1", 2],
      ["s-1", "t-1", 10],
    ]);
  });

  const g1 = key();
  const g1Other = key({ threadId: "t-9", turn: 3 });
  const g2 = key({ grillingId: "g-2" });
  const elsewhere = key({ storeConnectionId: "s-2", grillingId: "g-3" });
  const before = storeOf(g1, g1Other, g2, elsewhere);
  const migrate = (source: string, destination: string): Action => ({
    kind: "migrateGrilling",
    sourceStoreConnectionId: source,
    destinationStoreConnectionId: destination,
    grillingId: "g-1",
    destinationAuthor: "ana",
  });

  it.each<[string, Action, (string | number)[][]]>([
    [
      "an Answer that went through drops its Question's draft",
      { kind: "submitAnswer", ...g1, body: "", selectedOptionIds: null, attachments: [] },
      [["s-1", "g-1", 3], ["s-1", "g-2", 1], ["s-2", "g-3", 1]],
    ],
    [
      "a migration moves every draft of the Grilling to the destination Store",
      migrate("s-1", "s-2"),
      [["s-1", "g-2", 1], ["s-2", "g-1", 1], ["s-2", "g-1", 3], ["s-2", "g-3", 1]],
    ],
    ["a deletion drops the Grilling's drafts", { kind: "delete", storeConnectionId: "s-1", grillingId: "g-1" }, [["s-1", "g-2", 1], ["s-2", "g-3", 1]]],
    ["a deletion under another Store drops nothing", { kind: "delete", storeConnectionId: "s-2", grillingId: "g-1" }, [["s-1", "g-1", 1], ["s-1", "g-1", 3], ["s-1", "g-2", 1], ["s-2", "g-3", 1]]],
    ["a removed Store Connection drops its drafts", { kind: "removeStoreConnection", storeConnectionId: "s-1" }, [["s-2", "g-3", 1]]],
  ])("%s", (_name, action, keys) => {
    expect(storesOf(draftsAfterAction(before, action))).toEqual(keys);
  });

  it.each<[string, Action]>([
    ["a migration to the same Store", migrate("s-1", "s-1")],
    ["any other action", { kind: "pin", storeConnectionId: "s-1", grillingId: "g-1" }],
  ])("leaves the drafts as they are after %s", (_name, action) => {
    expect(draftsAfterAction(before, action)).toBe(before);
  });

  it("keeps a migrated draft's text, choices and files under the new key", () => {
    const store = editDraft(before, g1, (draft) => withFile(activateOption(draft, choice("multiple", true), "a"), 300).draft);
    const moved = draftsAfterAction(store, migrate("s-1", "s-2"));
    expect(draftOf(moved, { ...g1, storeConnectionId: "s-2" })).toEqual(draftOf(store, g1));
    expect(draftOf(moved, g1)).toBeNull();
  });

  it.each([
    ["an empty draft", (d: AnswerDraft) => d, false],
    ["white space", text("  \n"), false],
    ["text", text("x"), true],
    ["a chosen option", (d: AnswerDraft) => activateOption(d, choice("single", false), "a"), true],
    ["a file", (d: AnswerDraft) => withFile(d, 10).draft, true],
  ])("counts %s as unsent work: %s", (_name, change, unsent) => {
    expect(hasUnsentDrafts(editDraft(kEmptyDraftStore, key(), change))).toBe(unsent);
  });
});

describe("editing choices", () => {
  const single = choice("single", true);
  const multiple = choice("multiple", true);

  it("clears a chosen option when a custom answer is typed, and the custom answer when an option is chosen", () => {
    const chosenA = activateOption(emptyDraft(), single, "a");
    expect(chosenA.selectedOptionIds).toEqual(["a"]);
    const typed = typeCustomAnswer(chosenA, single, "Neither");
    expect([typed.selectedOptionIds, typed.text]).toEqual([[], "Neither"]);
    const chosenB = activateOption(typed, single, "b");
    expect([chosenB.selectedOptionIds, chosenB.text]).toEqual([["b"], ""]);
  });

  it("clears the chosen option when it is activated again, which leaves nothing to submit", () => {
    const cleared = activateOption(activateOption(emptyDraft(), single, "a"), single, "a");
    expect(cleared.selectedOptionIds).toEqual([]);
    expect(submitDisabled(answerComposerView(cleared, 16_384, { disabled: false, busy: false }))).toBe(true);
    expect(submitDisabled(answerComposerView(activateOption(cleared, single, "c"), 16_384, { disabled: false, busy: false }))).toBe(false);
  });

  it("toggles options of a multiple selection, keeps them sorted and keeps the custom answer", () => {
    let draft = typeCustomAnswer(emptyDraft(), multiple, "Also this");
    draft = activateOption(activateOption(activateOption(draft, multiple, "c"), multiple, "a"), multiple, "b");
    expect(draft.selectedOptionIds).toEqual(["a", "b", "c"]);
    draft = activateOption(draft, multiple, "b");
    expect([draft.selectedOptionIds, draft.text]).toEqual([["a", "c"], "Also this"]);
  });

  it("ignores an option the Question does not offer and a custom answer it does not allow", () => {
    const draft = emptyDraft();
    expect(activateOption(draft, single, "zz")).toBe(draft);
    expect(typeCustomAnswer(draft, choice("single", false), "text")).toBe(draft);
  });
});

describe("the Answer composer's rules", () => {
  it.each([
    [0, 16_384],
    [16_000, 384],
    [16_384, 0],
    [20_000, 0],
  ])("leaves %i bytes used %i bytes of space", (used, remaining) => {
    expect(remainingAttachmentBudget(used)).toBe(remaining);
  });

  it("accepts a 300-byte file but refuses a 500-byte one when the Grilling holds 16,000 bytes", () => {
    const remaining = remainingAttachmentBudget(16_000);
    expect(withFile(emptyDraft(), 300, remaining).error).toBeNull();
    expect(withFile(emptyDraft(), 500, remaining).error).toBe(kBudgetText);
  });

  it("blocks files that no longer fit after the Grilling's used space grew, until one is removed", () => {
    const draft = withFile(withFile(typeAnswer(emptyDraft(), "See files"), 4000).draft, 3000).draft;
    const flags = { disabled: false, busy: false };
    const grown = answerComposerView(draft, remainingAttachmentBudget(10_000), flags);
    expect(submitDisabled(grown)).toBe(true);
    expect(composerError(grown, null, true, { emptyContent: kFreeTextEmptyText, blocked: kAnswerOverBudgetText })).toBe(kAnswerOverBudgetText);
    const fewer = { ...draft, ready: draft.ready.slice(1) };
    expect(submitDisabled(answerComposerView(fewer, remainingAttachmentBudget(10_000), flags))).toBe(false);
  });

  const free: QuestionPresentationDto = { kind: "free_text" };
  it("names the empty-content message by presentation", () => {
    expect(emptyAnswerText(free)).toBe(kFreeTextEmptyText);
    expect(emptyAnswerText(choice("single", false))).toBe(kChoiceEmptyText);
  });

  it.each([
    ["single", false, "Choose one option. Activate the selected option again to clear it."],
    ["single", true, "Choose one option or write another answer. Activate the selected option again to clear it."],
    ["multiple", false, "Select one or more options."],
    ["multiple", true, "Select one or more options, write another answer, or do both."],
  ] as const)("describes %s selection with custom answers %s", (mode, custom, description) => {
    expect(choiceDescription(choice(mode, custom))).toBe(description);
  });

  it("routes to the named person or to the Open Pool", () => {
    expect(routeText("tobias")).toBe("Routed to tobias");
    expect(routeText(null)).toBe("Routed to Open Pool");
  });

  it("sends two options and the custom text of a multiple choice, the ids sorted", () => {
    const multiple = choice("multiple", true);
    let draft = activateOption(activateOption(emptyDraft(), multiple, "c"), multiple, "a");
    draft = typeCustomAnswer(draft, multiple, "  and more ");
    draft = withFile(draft, 12).draft;
    expect(submitAnswerAction(key(), draft, multiple)).toEqual({
      kind: "submitAnswer",
      storeConnectionId: "s-1",
      grillingId: "g-1",
      threadId: "t-1",
      turn: 1,
      body: "  and more ",
      selectedOptionIds: ["a", "c"],
      attachments: draft.ready,
    });
  });

  it("sends no option list for a free-text Answer", () => {
    expect(submitAnswerAction(key(), typeAnswer(emptyDraft(), "Yes"), free).selectedOptionIds).toBeNull();
  });
});

describe("Questions that close under a draft", () => {
  // g-1 under s-1: thread t-1 at turn 2 (turn 1 answered), thread t-2 resolved.
  function snapshot(change: { t1Turns?: number[]; t2State?: "open" | "resolved" } = {}): WorkspaceView {
    const turns = change.t1Turns ?? [1, 2];
    const grilling = bare("g-1", {
      threads: [
        thread("t-1", { questions: turns.map((turn) => question("t-1", turn)) }),
        thread("t-2", { state: change.t2State ?? "resolved", questions: [question("t-2", 1)] }),
      ],
    });
    return ready(view({ grillings: [grilling] })).snapshot!;
  }

  it.each([
    ["the thread's current Question", key({ turn: 2 }), true],
    ["an earlier turn", key({ turn: 1 }), false],
    ["a resolved thread's Question", key({ threadId: "t-2" }), false],
    ["a thread the Grilling lacks", key({ threadId: "t-9" }), false],
    ["a Grilling the snapshot lacks", key({ grillingId: "g-9" }), null],
    ["the same Grilling id under another Store", key({ storeConnectionId: "s-2", turn: 2 }), null],
  ])("reads %s as open: %s", (_name, k, open) => {
    expect(questionOpen(snapshot(), k)).toBe(open);
  });

  it("notices each closed draft once, skips empty drafts, open Questions and Answers being sent", () => {
    const closed = key({ turn: 1 });
    const sending = key({ threadId: "t-2" });
    let store = storeOf(closed, key({ turn: 2 }), sending);
    store = editDraft(store, key({ threadId: "t-9" }), (d) => d);
    const first = noticeClosedDrafts(store, snapshot(), (k) => k.threadId === "t-2");
    expect(first.toasts).toEqual([closed]);
    expect(noticeClosedDrafts(first.store, snapshot(), () => false).toasts).toEqual([sending]);
    expect(noticeClosedDrafts(first.store, snapshot(), (k) => k.threadId === "t-2").toasts).toEqual([]);
  });

  it("shows the saved draft of a closed Question until it is discarded, and none for an open one", () => {
    const closed = key({ turn: 1 });
    const store = storeOf(closed, key({ turn: 2 }));
    expect(savedDraftOf(store, snapshot(), closed)?.text).toBe("draft g-1/t-1/1");
    expect(savedDraftOf(store, snapshot(), key({ turn: 2 }))).toBeNull();
    expect(savedDraftOf(dropDraft(store, closed), snapshot(), closed)).toBeNull();
  });
});
