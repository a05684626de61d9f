import { describe, expect, it } from "vitest";
import type { DriveDto, GrillingDto, QuestionThreadDto } from "../src/contract.gen";
import {
  questionActionKey,
  questionActions,
  questionControls,
  type QuestionActions,
} from "../src/view_model/question_actions";
import { answer, bare, drive, question, thread } from "./dto_builders";
import { recordOf } from "./policy_fixtures";

const running = (id: string, threadId: string | null, turn: number | null) => drive(id, threadId, turn, { status: "running" });
const due = (id: string, threadId: string | null, turn: number | null) => drive(id, threadId, turn, { status: "due" });
const failed = (id: string, threadId: string, turn: number, status: DriveDto["status"] = "failed") =>
  drive(id, threadId, turn, { status });

// Thread A: Question 1 answered and selected, Question 2 current with a selected Answer.
// Thread B: one open Question routed to nobody.
function grilling(change: Partial<GrillingDto> = {}, threadA: Partial<QuestionThreadDto> = {}) {
  return recordOf(
    bare("g-1", {
      threads: [
        thread("A", {
          questions: [
            question("A", 1, { answers: [answer("a-1", { selected: true })] }),
            question("A", 2, { answers: [answer("a-2", { selected: true }), answer("a-3", { order: 2 })] }),
          ],
          ...threadA,
        }),
        thread("B", { questions: [question("B", 1)] }),
      ],
      ...change,
    }),
  );
}

const actionsFor = (record: ReturnType<typeof grilling>, threadId: string | null) =>
  questionActions(record, questionActionKey(record, threadId === null ? null : { threadId }));

describe("Question action flags", () => {
  const cases: { name: string; record: ReturnType<typeof grilling>; thread: string | null; expected: Partial<QuestionActions> }[] = [
    {
      name: "an open thread of an author with nothing running",
      record: grilling(),
      thread: "A",
      expected: { open: true, answerAcceptedNow: true, claimOffered: true, driveAgainAllowed: true, driveAgainQueues: false, reopenOffered: false, driveAgainTarget: { threadId: "A", turn: 2 } },
    },
    {
      name: "a thread routed to somebody offers no Claim",
      record: grilling({}, { questions: [question("A", 1, { routedTo: "ana" })] }),
      thread: "A",
      expected: { open: true, claimOffered: false },
    },
    {
      name: "a viewer who did not author it",
      record: grilling({ isAuthor: false }, { state: "resolved" }),
      thread: "A",
      expected: { open: false, driveAgainAllowed: false, reopenOffered: false },
    },
    {
      name: "a viewer who did not author it may still claim and answer",
      record: grilling({ isAuthor: false }),
      thread: "B",
      expected: { open: true, answerAcceptedNow: true, claimOffered: true, driveAgainAllowed: false },
    },
    {
      name: "its own running Drive without a pending selection",
      record: grilling({ drives: [running("d-1", "A", 2)] }),
      thread: "A",
      expected: { answerAcceptedNow: false, driveAgainAllowed: false, driveAgainQueues: true },
    },
    {
      name: "its own running Drive with the selection pending here",
      record: grilling({ drives: [running("d-1", "A", 2)], pendingAnswerSelectionTurn: { threadId: "A", turn: 2 } }),
      thread: "A",
      expected: { driveAgainAllowed: true, driveAgainQueues: true },
    },
    {
      name: "a pending selection of an older Question is the target",
      record: grilling({ pendingAnswerSelectionTurn: { threadId: "A", turn: 1 } }),
      thread: "A",
      expected: { driveAgainTarget: { threadId: "A", turn: 1 }, driveAgainAllowed: true },
    },
    {
      name: "no selected Answer and no pending selection",
      record: grilling({}, { questions: [question("A", 1, { answers: [answer("a-1")] })] }),
      thread: "A",
      expected: { driveAgainTarget: null, driveAgainAllowed: false, driveAgainQueues: false },
    },
    ...(["failed", "interrupted", "waiting_for_connection", "incompatible_runtime"] as const).map((status) => ({
      name: `the thread's latest Drive at an earlier turn is ${status}`,
      record: grilling({ drives: [failed("d-1", "A", 1, status)] }),
      thread: "A",
      expected: { driveAgainAllowed: false },
    })),
    {
      name: "the target already has a queued Drive",
      record: grilling({ drives: [running("d-1", "B", 1), due("d-2", "A", 2)] }),
      thread: "A",
      expected: { driveAgainAllowed: false, driveAgainQueues: true, answerAcceptedNow: false },
    },
    {
      name: "a queued Drive without a selected Answer still accepts an Answer",
      record: grilling({ drives: [running("d-1", "A", 2), due("d-2", "B", 1)] }),
      thread: "B",
      expected: { answerAcceptedNow: true },
    },
    {
      name: "another thread's running Drive",
      record: grilling({ drives: [running("d-1", "B", 1)] }),
      thread: "A",
      expected: { answerAcceptedNow: true, driveAgainAllowed: true, driveAgainQueues: false },
    },
    {
      name: "a resolved thread offers Reopen and no composer",
      record: grilling({}, { state: "resolved" }),
      thread: "A",
      expected: { open: false, answerAcceptedNow: false, claimOffered: false, driveAgainAllowed: false, reopenOffered: true },
    },
    {
      name: "no Question shown",
      record: grilling(),
      thread: null,
      expected: { open: false, answerAcceptedNow: false, claimOffered: false, driveAgainAllowed: false, driveAgainQueues: false, reopenOffered: false, driveAgainTarget: null },
    },
  ];

  it.each(cases)("$name", ({ record, thread: threadId, expected }) => {
    expect(actionsFor(record, threadId)).toMatchObject(expected);
  });

  it("keys a thread by the turn of its current Question, or 0 without one", () => {
    const record = grilling({ threads: [thread("A", { questions: [question("A", 1), question("A", 2, { superseded: true })] }), thread("C")] });
    expect(questionActionKey(record, { threadId: "A" })).toEqual({ threadId: "A", turn: 1 });
    expect(questionActionKey(record, { threadId: "C" })).toEqual({ threadId: "C", turn: 0 });
    expect(questionActionKey(record, null)).toBeNull();
  });
});

describe("thread controls", () => {
  const held = {
    none: [] as string[],
    select: ["select:s-1:g-1"],
    drive: ["drive:s-1:g-1:A:2"],
    reopen: ["reopen:s-1:g-1:A"],
  };

  const controls = (record: ReturnType<typeof grilling>, keys: string[]) => {
    const key = questionActionKey(record, { threadId: "A" });
    return questionControls(record, key, questionActions(record, key), keys);
  };

  it.each([
    { name: "allowed", record: grilling(), held: held.none, expected: { driveAgain: true, driveAgainDisabled: false, driveAgainLabel: "Drive Again", driveAgainAccessibleLabel: "Drive Again for Question #2" } },
    { name: "queued behind its own Drive", record: grilling({ drives: [running("d-1", "A", 2)], pendingAnswerSelectionTurn: { threadId: "A", turn: 2 } }), held: held.none, expected: { driveAgain: true, driveAgainDisabled: false, driveAgainLabel: "Queue Drive Again" } },
    { name: "not allowed and nothing in flight", record: grilling({ drives: [running("d-1", "A", 2)] }), held: held.none, expected: { driveAgain: false } },
    { name: "its Drive Again in flight", record: grilling({ drives: [running("d-1", "A", 2)] }), held: held.drive, expected: { driveAgain: true, driveAgainDisabled: true, driveAgainLabel: "Drive Again pending" } },
    { name: "a selection in flight", record: grilling({ drives: [running("d-1", "A", 2)] }), held: [...held.select, ...held.drive], expected: { driveAgain: true, driveAgainDisabled: true, driveAgainLabel: "Waiting to confirm the selected Answer before Drive Again" } },
    { name: "a resolved thread", record: grilling({}, { state: "resolved" }), held: held.select, expected: { driveAgain: false, reopen: true, reopenLabel: "Reopen" } },
    { name: "a reopen in flight for a user who may not reopen", record: grilling({ isAuthor: false }, { state: "resolved" }), held: held.reopen, expected: { reopen: true, reopenLabel: "Reopen pending" } },
    { name: "an open thread", record: grilling(), held: held.reopen, expected: { reopen: true, claim: true } },
    { name: "an open thread, nothing in flight", record: grilling({}, { questions: [question("A", 1, { routedTo: "ben" })] }), held: held.none, expected: { reopen: false, claim: false } },
  ])("$name", ({ record, held: keys, expected }) => {
    expect(controls(record, keys)).toMatchObject(expected);
  });
});
