import { describe, expect, it } from "vitest";
import type { DriveStatusDto, GrillingDto } from "../src/contract.gen";
import {
  buildPosts,
  currentQuestion,
  kPendingOutcomeStoppedText,
  kPendingOutcomeWritingText,
  postsOfRecord,
  selectedAnswerText,
  shownQuestion,
  threadFocus,
  type Post,
  type QuestionPost,
} from "../src/view_model/posts";
import { buildTranscriptParts } from "../src/view_model/transcript";
import type { GrillingRecord } from "../src/view_model/policy";
import { buildGrillingRecord } from "../src/view_model/workspace";
import { answer, drive, executed, grillingOf, question, reported, resultDrive, thread } from "./dto_builders";

const postsOf = (dto: GrillingDto) => buildPosts({ ...dto, ...buildTranscriptParts(dto) });
const questionPost = (posts: Post[], threadId: string, turn: number) =>
  posts.find((post): post is QuestionPost => post.kind === "question" && post.threadId === threadId && post.turn === turn)!;
const order = (posts: Post[]) => posts.map((post) => post.id);

describe("Question states", () => {
  it("gives an answered Question Answer selected and the open one Waiting for Answer, the open one first and current", () => {
    const dto = grillingOf({
      threads: [
        thread("t", {
          questions: [question("t", 1, { answers: [answer("a", { order: 0, selected: true })] }), question("t", 2)],
        }),
      ],
    });
    const posts = postsOf(dto);
    expect(posts.map((post) => [post.id, post.kind === "question" && post.state])).toEqual([
      ["question:t:2", "waitingForAnswer"],
      ["question:t:1", "answerSelected"],
    ]);
    expect(currentQuestion(posts)).toEqual({ threadId: "t", turn: 2 });
  });

  const oneQuestion = (
    change: { thread?: Parameters<typeof thread>[1]; question?: Parameters<typeof question>[2]; drive?: DriveStatusDto | null } = {},
  ) =>
    grillingOf({
      threads: [thread("t", { questions: [question("t", 1, change.question)], ...change.thread })],
      drives: change.drive == null ? [] : [drive("d", "t", 1, { status: change.drive })],
    });
  const selected = { answers: [answer("a", { order: 0, selected: true })] };

  it.each([
    { name: "a failed Drive over a selected answer", dto: oneQuestion({ question: selected, drive: "failed" }), state: "needsAttention" },
    { name: "a Drive waiting for its connection", dto: oneQuestion({ drive: "waiting_for_connection" }), state: "needsAttention" },
    { name: "a due Drive over a selected answer", dto: oneQuestion({ question: selected, drive: "due" }), state: "driveActive" },
    { name: "a running Drive", dto: oneQuestion({ drive: "running" }), state: "driveActive" },
    { name: "a cancelled Drive and no answers", dto: oneQuestion({ drive: "cancelled" }), state: "waitingForAnswer" },
    {
      name: "answers none of which is selected",
      dto: oneQuestion({ question: { answers: [answer("a", { order: 0 }), answer("b", { order: 1 })] } }),
      state: "answersAvailable",
    },
    {
      name: "a superseded Question with answers",
      dto: oneQuestion({ question: { superseded: true, answers: [answer("a", { order: 0 })] } }),
      state: "superseded",
    },
    {
      name: "a superseded Question with a failed Drive",
      dto: oneQuestion({ question: { superseded: true }, drive: "failed" }),
      state: "superseded",
    },
    { name: "the current Question of a resolved thread", dto: oneQuestion({ thread: { state: "resolved" }, drive: "due" }), state: "resolved" },
    {
      name: "a resolved thread's current Question whose Drive failed",
      dto: oneQuestion({ thread: { state: "resolved" }, drive: "failed" }),
      state: "needsAttention",
    },
    { name: "a routed open Question without answers", dto: oneQuestion({ question: { routedTo: "zoe" } }), state: "waitingForAnswer" },
  ])("gives $name the state $state", ({ dto, state }) => {
    expect(questionPost(postsOf(dto), "t", 1).state).toBe(state);
  });

  it("keeps older Questions of a resolved thread as they were, and the last current one Resolved", () => {
    const dto = grillingOf({
      threads: [
        thread("t", {
          state: "resolved",
          questions: [
            question("t", 1, { answers: [answer("a", { order: 0, selected: true })] }),
            question("t", 2),
            question("t", 3),
            question("t", 4, { superseded: true }),
          ],
        }),
      ],
    });
    const posts = postsOf(dto);
    expect([1, 2, 3, 4].map((turn) => questionPost(posts, "t", turn).state)).toEqual([
      "answerSelected",
      "closed",
      "resolved",
      "superseded",
    ]);
    expect(questionPost(posts, "t", 2).awaitsAnswer).toBe(false);
    // Every Question is settled: the current one is the post listed last, the highest number.
    expect(order(posts)).toEqual(["question:t:1", "question:t:2", "question:t:3", "question:t:4"]);
    expect(currentQuestion(posts)).toEqual({ threadId: "t", turn: 4 });
  });

  it("lets a Question of a thread that is not in the Grilling await nothing", () => {
    const dto = grillingOf({ threads: [thread("t", { questions: [question("gone", 1)] })] });
    expect(questionPost(postsOf(dto), "gone", 1)).toMatchObject({ title: "gone", awaitsAnswer: false, state: "closed" });
  });

  it("awaits an answer on a thread with no current Question only while it is open", () => {
    const dto = grillingOf({ threads: [thread("t", { questions: [question("t", 1, { superseded: true })] })] });
    expect(questionPost(postsOf(dto), "t", 1).awaitsAnswer).toBe(false);
  });
});

describe("Question post fields", () => {
  const dto = grillingOf({
    threads: [
      thread("t", {
        title: "Pricing tiers",
        questions: [
          question("t", 1, {
            number: 7,
            producedByDriveId: "d-1",
            answers: [
              answer("a", { order: 0, selected: true, body: "First\n\npick" }),
              answer("b", { order: 1 }),
              answer("c", { order: 2, selected: true, body: "**Second** pick" }),
            ],
          }),
          question("t", 2, { answers: [answer("e", { order: 0, selected: true, body: "  \n" })] }),
        ],
      }),
    ],
    drives: [drive("d-1", null, null, executed(reported(9, 3)))],
  });

  it("counts the answers and takes the last selected one and its plain text", () => {
    const post = questionPost(postsOf(dto), "t", 1);
    expect(post).toMatchObject({
      id: "question:t:1",
      number: 7,
      title: "Pricing tiers",
      body: "Question t/1",
      answerCount: 3,
    });
    expect(post.selectedAnswer?.id).toBe("c");
    expect(selectedAnswerText(post)).toBe("Second pick");
    expect(post.usage).toMatchObject({ driveId: "d-1", usage: reported(9, 3) });
  });

  it("keeps no selected answer text when it is empty", () => {
    const post = questionPost(postsOf(dto), "t", 2);
    expect(post.selectedAnswer?.id).toBe("e");
    expect(selectedAnswerText(post)).toBeNull();
    expect(post.usage).toBeNull();
  });
});

describe("understanding previews and legacy posts", () => {
  const understanding = (driveId: string, threadId: string, turn: number, superseded: boolean) =>
    resultDrive(
      driveId,
      threadId,
      turn,
      { kind: "resolvedUnderstanding", threadId, body: `By ${driveId}.` },
      { superseded, ...executed(reported(1, 1)) },
    );

  it("lists an understanding under the Question it names, current ones first, and others as legacy posts", () => {
    const dto = grillingOf({
      threads: [
        thread("t-a", {
          state: "resolved",
          resolutionSourceDriveId: "d-new",
          questions: [question("t-a", 1), question("t-a", 2), question("t-a", 3)],
        }),
        thread("t-b", { state: "resolved", understanding: "Agreed by hand.", questions: [question("t-b", 1, { number: 4 })] }),
      ],
      drives: [
        understanding("d-old", "t-a", 3, true),
        understanding("d-new", "t-a", 3, false),
        understanding("d-far", "t-a", 9, false),
      ],
    });
    const posts = postsOf(dto);
    expect(questionPost(posts, "t-a", 3).understandings).toEqual([
      { id: "drive-result:d-new", text: "By d-new.", superseded: false, usage: expect.objectContaining({ driveId: "d-new" }) },
      { id: "drive-result:d-old", text: "By d-old.", superseded: true, usage: expect.objectContaining({ driveId: "d-old" }) },
    ]);
    expect(questionPost(posts, "t-a", 1).understandings).toEqual([]);
    expect(posts.filter((post) => post.kind === "legacyUnderstanding")).toEqual([
      { kind: "legacyUnderstanding", id: "understanding:t-b", text: "Agreed by hand.", superseded: false, usage: null },
      {
        kind: "legacyUnderstanding",
        id: "drive-result:d-far",
        text: "By d-far.",
        superseded: true,
        usage: expect.objectContaining({ driveId: "d-far" }),
      },
    ]);
    expect(posts.some((post) => post.id === "drive-result:d-new")).toBe(false);
  });
});

describe("the pending Outcome post", () => {
  const allResolved = (outcomeStatus: DriveStatusDto, change: Partial<GrillingDto> = {}) =>
    grillingOf({
      threads: [
        thread("t-a", { state: "resolved", questions: [question("t-a", 1)] }),
        thread("t-b", { state: "resolved", questions: [question("t-b", 1, { number: 2 })] }),
      ],
      drives: [drive("d-q", "t-a", 1, { status: "failed" }), drive("d-out", null, null, { target: "outcome", status: outcomeStatus })],
      ...change,
    });

  it.each([
    { status: "failed" as const, state: "needsAttention", text: kPendingOutcomeStoppedText },
    { status: "interrupted" as const, state: "needsAttention", text: kPendingOutcomeStoppedText },
    { status: "running" as const, state: "driveActive", text: kPendingOutcomeWritingText },
    { status: "due" as const, state: "driveActive", text: kPendingOutcomeWritingText },
  ])("comes first while the Outcome Drive is $status", ({ status, state, text }) => {
    const posts = postsOf(allResolved(status));
    expect(posts[0]).toEqual({ kind: "pendingOutcome", id: "pending-outcome-d-out", summary: expect.objectContaining({ state: expect.any(String) }), text, state });
  });

  it.each([
    { name: "a current Outcome exists", change: { outcome: "Done." } },
    { name: "a thread is still open", change: { threads: [thread("t-a", { questions: [question("t-a", 1)] })] } },
    { name: "the Grilling has no thread", change: { threads: [] } },
  ])("is not made when $name", ({ change }) => {
    expect(postsOf(allResolved("failed", change)).some((post) => post.kind === "pendingOutcome")).toBe(false);
  });

  it("is not made when the Outcome Drive succeeded", () => {
    expect(postsOf(allResolved("succeeded")).some((post) => post.kind === "pendingOutcome")).toBe(false);
  });

  it("is made while the only Outcome is superseded", () => {
    const dto = allResolved("running", {
      drives: [
        resultDrive("d-old", null, null, { kind: "grillingOutcome", body: "Old." }, { superseded: true }),
        drive("d-out", null, null, { status: "running" }),
      ],
    });
    expect(order(postsOf(dto))).toEqual(["pending-outcome-d-out", "drive-result:d-old", "question:t-a:1", "question:t-b:1"]);
  });
});

describe("post order, current Question, thread focus and shown Question", () => {
  // Thread a: #1 settled with a selected answer, #3 in play. Thread b: #2 in play, #5 superseded.
  // An Outcome and a legacy understanding sit between the two groups.
  const dto = grillingOf({
    threads: [
      thread("t-a", {
        questions: [
          question("t-a", 1, { number: 1, answers: [answer("a1", { order: 0, selected: true })] }),
          question("t-a", 2, { number: 3 }),
        ],
      }),
      thread("t-b", {
        questions: [question("t-b", 1, { number: 5, superseded: true }), question("t-b", 2, { number: 2, answers: [answer("b1", { order: 0 })] })],
      }),
    ],
    drives: [resultDrive("d-u", null, null, { kind: "resolvedUnderstanding", threadId: "t-x", body: "Elsewhere." })],
    outcome: "Provisional.",
  });
  const posts = postsOf(dto);

  it("lists Questions in play by number, then the Outcome and legacy understandings, then settled Questions by number", () => {
    expect(order(posts)).toEqual([
      "question:t-b:2",
      "question:t-a:2",
      "drive-result:d-u",
      "outcome:g-1",
      "question:t-a:1",
      "question:t-b:1",
    ]);
  });

  it("takes the lowest-numbered Question in play as current", () => {
    expect(currentQuestion(posts)).toEqual({ threadId: "t-b", turn: 2 });
    expect(currentQuestion([])).toBeNull();
  });

  it("lists a Question in play with the largest number before the Outcome", () => {
    const big = grillingOf({
      threads: [thread("t", { questions: [question("t", 1, { number: 2 ** 64 })] })],
      outcome: "Provisional.",
    });
    expect(order(postsOf(big))).toEqual(["question:t:1", "outcome:g-1"]);
  });

  it.each([
    { name: "its highest-numbered Question in play", threadId: "t-a", expected: { threadId: "t-a", turn: 2 } },
    { name: "the Question in play over a higher superseded one", threadId: "t-b", expected: { threadId: "t-b", turn: 2 } },
    { name: "nothing for a thread without Questions", threadId: "t-x", expected: null },
  ])("focuses on opening a thread $name", ({ threadId, expected }) => {
    expect(threadFocus(posts, threadId)).toEqual(expected);
  });

  it("focuses the highest-numbered settled Question when none is in play, the later post winning a tie", () => {
    const settled = grillingOf({
      threads: [
        thread("t", {
          state: "resolved",
          questions: [question("t", 1, { number: 4 }), question("t", 2, { number: 4 }), question("t", 3, { number: 2 })],
        }),
      ],
    });
    expect(threadFocus(postsOf(settled), "t")).toEqual({ threadId: "t", turn: 2 });
  });

  it.each([
    { name: "the focused Question when it has a post", focus: { threadId: "t-a", turn: 1 }, expected: { threadId: "t-a", turn: 1 } },
    { name: "the current Question when the focus has no post", focus: { threadId: "t-a", turn: 9 }, expected: { threadId: "t-b", turn: 2 } },
    { name: "the current Question without a focus", focus: null, expected: { threadId: "t-b", turn: 2 } },
  ])("shows $name", ({ focus, expected }) => {
    expect(shownQuestion(posts, focus)).toEqual(expected);
  });

  it("is the same for the same record", () => {
    expect(postsOf(structuredClone(dto))).toEqual(posts);
  });
});

describe("posts shared by the views of a record", () => {
  const dto = grillingOf({
    threads: [thread("t", { questions: [question("t", 1, { answers: [answer("a", { order: 0 })] }), question("t", 2)] })],
    drives: [drive("d", "t", 2, { status: "running" })],
  });
  const record = buildGrillingRecord(dto, false, false);

  it("builds the posts of a record once and hands the same list to every reader", () => {
    const posts = postsOfRecord(record);
    expect(posts).toEqual(buildPosts(record));
    expect(postsOfRecord(record)).toBe(posts);
  });

  it("keeps the posts of a record rebuilt for its flags from an equal snapshot", () => {
    const posts = postsOfRecord(record);
    const pinned = buildGrillingRecord(structuredClone(dto), true, false, record);
    expect(pinned).not.toBe(record);
    expect(postsOfRecord(pinned)).toBe(posts);
    const opened: GrillingRecord = { ...record, openThreadId: "t" };
    expect(postsOfRecord(opened)).toBe(posts);
  });

  it("builds new posts for a changed snapshot", () => {
    const posts = postsOfRecord(record);
    const selected = structuredClone(dto);
    selected.threads[0]!.questions[0]!.answers[0]!.selected = true;
    const next = postsOfRecord(buildGrillingRecord(selected, false, false, record));
    expect(next).not.toBe(posts);
    expect(questionPost([...next], "t", 1).state).toBe("answerSelected");
  });

  it.each([
    { name: "Drive statuses", change: { driveStatuses: [] } },
    { name: "threads", change: { threads: [thread("t", { state: "resolved", questions: dto.threads[0]!.questions })] } },
    { name: "usage lines", change: { driveUsages: [] } },
    { name: "producing Drives", change: { producingDrives: [] } },
  ])("builds new posts when only the record's $name differ, the transcript kept", ({ change }) => {
    const posts = postsOfRecord(record);
    const changed = { ...record, ...change };
    const next = postsOfRecord(changed);
    expect(next).not.toBe(posts);
    expect(next).toEqual(buildPosts(changed));
    expect(postsOfRecord(changed)).toBe(next);
  });
});
