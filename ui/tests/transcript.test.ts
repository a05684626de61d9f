import { describe, expect, it } from "vitest";
import type { DriveDto, GrillingDto } from "../src/contract.gen";
import { sampleWorkspace } from "../src/view_model/preview/sample";
import {
  buildTranscriptParts,
  driveStatusOfQuestion,
  driveStatusOfThread,
  entriesOfQuestion,
  producingDriveOf,
  usageOfEntry,
  type AnswerEntry,
  type DriveStatusElement,
  type TranscriptEntry,
  type UnderstandingEntry,
} from "../src/view_model/transcript";
import { answer, drive, executed, grillingOf, question, reported, resultDrive, thread } from "./dto_builders";

const ids = (entries: readonly TranscriptEntry[]) => entries.map((entry) => entry.id);
const entry = (dto: GrillingDto, id: string) => buildTranscriptParts(dto).transcript.find((e) => e.id === id);

// Two threads, Drive results of every kind that writes an entry, and an Outcome of its own.
function richGrilling(): GrillingDto {
  return grillingOf({
    threads: [
      thread("t-a", {
        questions: [
          question("t-a", 1, {
            producedByDriveId: "d-init",
            answers: [answer("ans-3", { order: 3 }), answer("ans-1", { order: 1 }), answer("ans-2", { order: 2 })],
          }),
          question("t-a", 2, { producedByDriveId: "d-next", answers: [answer("ans-4", { order: 0 })] }),
        ],
      }),
      thread("t-b", {
        state: "resolved",
        understanding: "B is settled by hand.",
        resolutionSourceDriveId: "d-spawn",
        questions: [question("t-b", 1)],
      }),
    ],
    drives: [
      resultDrive("d-init", null, null, { kind: "initialQuestions", questions: [] }),
      resultDrive("d-next", "t-a", 1, { kind: "nextQuestion", threadId: "t-a", body: "?", routedTo: null }),
      resultDrive("d-spawn", "t-b", 1, {
        kind: "spawnQuestionThread",
        sourceThreadId: "t-b",
        title: "C",
        body: "?",
        routedTo: null,
        resolvedUnderstanding: "B spawned C.",
      }),
      resultDrive("d-qd", "t-a", 2, {
        kind: "questionDrive",
        primary: { kind: "resolvedUnderstanding", threadId: "t-a", body: "A primary." },
        relatedQuestionAssessments: [
          { kind: "resolved", threadId: "t-b", turn: 1, understanding: "B related." },
          { kind: "stillOpen", threadId: "t-a", turn: 1 },
        ],
      }),
      resultDrive("d-out", null, null, { kind: "grillingOutcome", body: "Drive outcome." }),
    ],
    outcome: "Edited outcome.",
  });
}

describe("transcript entries", () => {
  it("lists the Brief, each thread's Questions with ordered Answers and understanding, then Drive results, then the Outcome", () => {
    expect(ids(buildTranscriptParts(richGrilling()).transcript)).toEqual([
      "brief:g-1",
      "question:t-a:1",
      "ans-1",
      "ans-2",
      "ans-3",
      "question:t-a:2",
      "ans-4",
      "question:t-b:1",
      "understanding:t-b",
      "drive-result:d-spawn",
      "drive-result:d-qd:primary",
      "drive-result:d-qd:related:t-b:1",
      "drive-result:d-out",
      "outcome:g-1",
    ]);
  });

  it("pairs each written entry with the Drive that wrote it, in transcript order", () => {
    expect(buildTranscriptParts(richGrilling()).producingDrives).toEqual([
      ["question:t-a:1", "d-init"],
      ["question:t-a:2", "d-next"],
      ["drive-result:d-spawn", "d-spawn"],
      ["drive-result:d-qd:primary", "d-qd"],
      ["drive-result:d-qd:related:t-b:1", "d-qd"],
      ["drive-result:d-out", "d-out"],
    ]);
  });

  it("carries the Brief, Question and Answer fields", () => {
    const dto = grillingOf({
      briefAttachments: [{ id: "a-1", name: "n.md", mediaType: "text/markdown", sizeBytes: 3 }],
      threads: [
        thread("t", {
          questions: [
            question("t", 4, {
              number: 9,
              presentation: {
                kind: "multiple_choice",
                options: [{ id: "o", label: "One" }],
                allow_custom_response: false,
                selection_mode: "single",
              },
              superseded: true,
              answers: [answer("x", { order: 0, attachmentRejectionWarning: "Too large." })],
            }),
          ],
        }),
      ],
    });
    const [brief, asked, answered] = buildTranscriptParts(dto).transcript;
    expect(brief).toEqual({
      kind: "brief",
      id: "brief:g-1",
      author: "ana",
      body: "Decide pricing.",
      attachments: dto.briefAttachments,
    });
    expect(asked).toMatchObject({ kind: "question", threadId: "t", turn: 4, number: 9, superseded: true });
    expect(asked).toHaveProperty("presentation.options", [{ id: "o", label: "One" }]);
    // An Answer is superseded exactly when its Question is.
    expect(answered).toMatchObject({ kind: "answer", threadId: "t", turn: 4, superseded: true, attachmentRejectionWarning: "Too large." });
  });

  it("keeps list order for answers with equal order", () => {
    const dto = grillingOf({
      threads: [thread("t", { questions: [question("t", 1, { answers: [answer("b", { order: 5 }), answer("a", { order: 5 }), answer("c", { order: 2 })] })] })],
    });
    expect(ids(buildTranscriptParts(dto).transcript)).toEqual(["brief:g-1", "question:t:1", "c", "b", "a"]);
  });

  it.each([
    { name: "its own flag", selected: true, selectedAnswerId: null, expected: true },
    { name: "the Question's selected answer id", selected: false, selectedAnswerId: "x", expected: true },
    { name: "neither", selected: false, selectedAnswerId: "other", expected: false },
  ])("marks an answer selected by $name", ({ selected, selectedAnswerId, expected }) => {
    const dto = grillingOf({
      threads: [thread("t", { questions: [question("t", 1, { selectedAnswerId, answers: [answer("x", { order: 0, selected })] })] })],
    });
    expect((entry(dto, "x") as AnswerEntry).selected).toBe(expected);
  });

  it("is the same for the same Grilling and leaves the record untouched", () => {
    const dto = richGrilling();
    const before = structuredClone(dto);
    expect(buildTranscriptParts(dto)).toEqual(buildTranscriptParts(structuredClone(dto)));
    expect(dto).toEqual(before);
    expect(buildTranscriptParts(dto).timeText).toBe("now");
  });
});

describe("understandings", () => {
  const resolvedBy = (state: "open" | "resolved", understanding: string) =>
    grillingOf({
      threads: [
        thread("t", {
          state,
          understanding,
          resolutionSourceDriveId: "d-2",
          questions: [question("t", 1), question("t", 2, { answers: [answer("x", { order: 0 })] })],
        }),
      ],
      drives: [resultDrive("d-2", "t", 2, { kind: "resolvedUnderstanding", threadId: "t", body: "Settled." })],
    });

  it("shows a thread's understanding once, as the Drive result, after every Question and Answer", () => {
    const parts = buildTranscriptParts(resolvedBy("resolved", "Settled."));
    expect(ids(parts.transcript)).toEqual(["brief:g-1", "question:t:1", "question:t:2", "x", "drive-result:d-2"]);
    expect(parts.transcript[4]).toEqual({
      kind: "understanding",
      id: "drive-result:d-2",
      threadId: "t",
      text: "Settled.",
      source: { threadId: "t", turn: 2 },
      superseded: false,
    });
  });

  it("marks the Drive's understanding superseded once the thread is reopened", () => {
    expect(entry(resolvedBy("open", "Settled."), "drive-result:d-2")).toMatchObject({ superseded: true });
  });

  it("keeps the thread's own understanding when its text differs from every Drive's", () => {
    const transcript = buildTranscriptParts(resolvedBy("resolved", "Settled, edited.")).transcript;
    expect(ids(transcript).slice(-2)).toEqual(["understanding:t", "drive-result:d-2"]);
    // Its source is the resolving Drive's Question; the resolving Drive's result stays current.
    expect(transcript.at(-2)).toMatchObject({ source: { threadId: "t", turn: 2 }, superseded: false });
  });

  it("matches understanding texts exactly, and across superseded Drives", () => {
    const dto = resolvedBy("resolved", "Settled.");
    dto.drives[0] = { ...dto.drives[0]!, superseded: true };
    expect(ids(buildTranscriptParts(dto).transcript)).not.toContain("understanding:t");
    expect(ids(buildTranscriptParts(resolvedBy("resolved", "Settled. ")).transcript)).toContain("understanding:t");
  });

  it.each([
    { name: "a resolved thread", state: "resolved" as const, expected: false },
    { name: "an open thread", state: "open" as const, expected: true },
  ])("marks the thread's own understanding of $name", ({ state, expected }) => {
    const dto = grillingOf({ threads: [thread("t", { state, understanding: "U." })] });
    expect(entry(dto, "understanding:t")).toMatchObject({ superseded: expected, source: null });
  });

  it.each<{ name: string; source: DriveDto | null; expected: { threadId: string; turn: number } | null }>([
    { name: "the resolving Drive's Question", source: drive("d", "t", 3), expected: { threadId: "t", turn: 3 } },
    { name: "nothing when that Drive works on another thread", source: drive("d", "u", 3), expected: null },
    { name: "nothing when that Drive names no turn", source: drive("d", "t", null), expected: null },
    { name: "nothing when that Drive is not listed", source: null, expected: null },
  ])("takes as the thread understanding's source $name", ({ source, expected }) => {
    const dto = grillingOf({
      threads: [thread("t", { state: "resolved", understanding: "U.", resolutionSourceDriveId: "d" })],
      drives: source === null ? [] : [source],
    });
    expect((entry(dto, "understanding:t") as UnderstandingEntry).source).toEqual(expected);
  });

  it.each([
    { name: "current", thread: {}, drive: {}, superseded: false },
    { name: "superseded with a superseded thread", thread: { superseded: true }, drive: {}, superseded: true },
    { name: "superseded with a superseded Drive", thread: {}, drive: { superseded: true }, superseded: true },
    { name: "superseded with an open thread", thread: { state: "open" as const }, drive: {}, superseded: true },
    { name: "superseded when another Drive resolved the thread", thread: { resolutionSourceDriveId: "d-other" }, drive: {}, superseded: true },
    { name: "current when no Drive is named", thread: { resolutionSourceDriveId: null }, drive: {}, superseded: false },
  ])("marks a Drive result's understanding $name", ({ thread: threadChange, drive: driveChange, superseded }) => {
    const dto = grillingOf({
      threads: [thread("t", { state: "resolved", resolutionSourceDriveId: "d", ...threadChange })],
      drives: [resultDrive("d", "t", 1, { kind: "resolvedUnderstanding", threadId: "t", body: "U." }, driveChange)],
    });
    expect(entry(dto, "drive-result:d")).toMatchObject({ superseded });
  });

  it.each([
    { driveSuperseded: false, superseded: false },
    { driveSuperseded: true, superseded: true },
  ])("marks an understanding of a thread that is not in the Grilling as its Drive ($driveSuperseded)", ({ driveSuperseded, superseded }) => {
    const dto = grillingOf({
      drives: [
        resultDrive("d", "gone", 1, { kind: "resolvedUnderstanding", threadId: "gone", body: "U." }, { superseded: driveSuperseded }),
      ],
    });
    expect(entry(dto, "drive-result:d")).toMatchObject({ threadId: "gone", superseded });
  });

  it.each([
    { name: "the Drive's Question when it is in the spawning thread", at: ["t", 2] as const, expected: { threadId: "t", turn: 2 } },
    { name: "nothing when the Drive works on another thread", at: ["u", 2] as const, expected: null },
    { name: "nothing when the Drive has no Question", at: [null, null] as const, expected: null },
  ])("gives a spawned thread's understanding as source $name", ({ at, expected }) => {
    const dto = grillingOf({
      drives: [
        resultDrive("d", at[0], at[1], {
          kind: "spawnQuestionThread",
          sourceThreadId: "t",
          title: "New",
          body: "?",
          routedTo: null,
          resolvedUnderstanding: "Split.",
        }),
      ],
    });
    expect(entry(dto, "drive-result:d")).toMatchObject({ threadId: "t", text: "Split.", source: expected });
  });

  it("writes one entry for a question Drive with a next Question and one resolved related assessment", () => {
    const dto = grillingOf({
      threads: [thread("t-a", { questions: [question("t-a", 1)] }), thread("t-b", { state: "resolved", questions: [question("t-b", 2)] })],
      drives: [
        resultDrive("d", "t-a", 1, {
          kind: "questionDrive",
          primary: { kind: "nextQuestion", threadId: "t-a", body: "?", routedTo: null },
          relatedQuestionAssessments: [
            { kind: "resolved", threadId: "t-b", turn: 2, understanding: "B done." },
            { kind: "stillOpen", threadId: "t-a", turn: 1 },
          ],
        }),
      ],
    });
    const parts = buildTranscriptParts(dto);
    const written = parts.transcript.filter((e) => e.id.startsWith("drive-result:"));
    expect(written).toEqual([
      {
        kind: "understanding",
        id: "drive-result:d:related:t-b:2",
        threadId: "t-b",
        text: "B done.",
        source: { threadId: "t-b", turn: 2 },
        superseded: false,
      },
    ]);
    expect(producingDriveOf(parts, "drive-result:d:related:t-b:2")).toBe("d");
  });

  it("takes a spawned thread's primary understanding from its own field", () => {
    const dto = grillingOf({
      drives: [
        resultDrive("d", "t", 1, {
          kind: "questionDrive",
          primary: { kind: "spawnQuestionThread", sourceThreadId: "t", title: "N", body: "?", routedTo: null, resolvedUnderstanding: "Split." },
          relatedQuestionAssessments: [],
        }),
      ],
    });
    expect(entry(dto, "drive-result:d:primary")).toMatchObject({ text: "Split.", source: { threadId: "t", turn: 1 } });
  });
});

describe("outcomes", () => {
  const withOutcome = (outcome: string | null, driveSuperseded = false) =>
    grillingOf({
      outcome,
      drives: [resultDrive("d", null, null, { kind: "grillingOutcome", body: "Ship it." }, { superseded: driveSuperseded })],
    });

  it.each([
    { name: "equals the Drive's", outcome: "Ship it.", expected: ["drive-result:d"] },
    { name: "differs from the Drive's", outcome: "Ship it later.", expected: ["drive-result:d", "outcome:g-1"] },
    { name: "is absent", outcome: null, expected: ["drive-result:d"] },
  ])("lists the Outcome entries when the Grilling's outcome $name", ({ outcome, expected }) => {
    const outcomes = buildTranscriptParts(withOutcome(outcome)).transcript.filter((e) => e.kind === "outcome");
    expect(ids(outcomes)).toEqual(expected);
  });

  it("marks a Drive's Outcome superseded with its Drive, and still lets it stand for an equal text", () => {
    const parts = buildTranscriptParts(withOutcome("Ship it.", true));
    expect(parts.transcript.filter((e) => e.kind === "outcome")).toEqual([
      { kind: "outcome", id: "drive-result:d", text: "Ship it.", superseded: true },
    ]);
  });
});

describe("Drive lists", () => {
  it("keeps no current Drive and no status when every Drive is superseded, but lists every execution's usage", () => {
    const usage = reported(10, 2);
    const dto = grillingOf({
      drives: [
        drive("d-1", null, null, { status: "failed", superseded: true, ...executed(usage) }),
        drive("d-2", "t", 1, { status: "due", superseded: true }),
        drive("d-3", "t", 2, { status: "running", superseded: true, ...executed() }),
      ],
    });
    const parts = buildTranscriptParts(dto);
    expect(parts.latestCurrentDrive).toBeNull();
    expect(parts.driveStatuses).toEqual([]);
    expect(parts.driveUsages).toEqual([
      { usage, runtimeSelection: dto.drives[0]!.execution!.runtimeSelection, driveId: "d-1", question: null, target: "initial", superseded: true },
      { usage: null, runtimeSelection: dto.drives[2]!.execution!.runtimeSelection, driveId: "d-3", question: { threadId: "t", turn: 2 }, target: "question", superseded: true },
    ]);
  });

  it("takes the last Drive that is not superseded as the latest, with no summary once it succeeded", () => {
    const dto = grillingOf({
      drives: [drive("d-1", null, null, { status: "failed" }), drive("d-2", "t", 1), drive("d-3", "t", 2, { status: "due", superseded: true })],
    });
    expect(buildTranscriptParts(dto).latestCurrentDrive).toEqual({ id: "d-2", summary: null, question: { threadId: "t", turn: 1 } });
  });

  it("lists a status for each current Drive that has one, in order", () => {
    const dto = grillingOf({
      drives: [
        drive("d-1", null, null, { status: "failed", failureMessage: null }),
        drive("d-2", "t", 1, { status: "cancelled" }),
        drive("d-3", "t", null, { status: "incompatible_runtime", failureMessage: "No codex." }),
        drive("d-4", "t", 2, { status: "running", superseded: true }),
        drive("d-5", "t", 3, { status: "waiting_for_connection" }),
      ],
    });
    expect(buildTranscriptParts(dto).driveStatuses).toEqual([
      { summary: { state: "failed", message: "The local Harness failed this Drive." }, driveId: "d-1", question: null },
      { summary: { state: "runtimeUnavailable", message: "No codex." }, driveId: "d-3", question: null },
      { summary: { state: "waitingForConnection" }, driveId: "d-5", question: { threadId: "t", turn: 3 } },
    ]);
  });

  it("finds the usage of the Drive that wrote an entry", () => {
    const usage = reported(5, 1);
    const dto = grillingOf({
      threads: [thread("t", { questions: [question("t", 1, { producedByDriveId: "d-1" }), question("t", 2, { producedByDriveId: "d-gone" })] })],
      drives: [drive("d-1", null, null, executed(usage))],
    });
    const parts = buildTranscriptParts(dto);
    expect(usageOfEntry(parts, "question:t:1")?.usage).toEqual(usage);
    expect(producingDriveOf(parts, "question:t:2")).toBe("d-gone");
    expect(usageOfEntry(parts, "question:t:2")).toBeNull();
    expect(usageOfEntry(parts, "brief:g-1")).toBeNull();
  });
});

describe("entries of a Question", () => {
  it("holds the Question, its Answers and the understandings that name it, in transcript order", () => {
    const parts = buildTranscriptParts(richGrilling());
    expect(ids(entriesOfQuestion(parts.transcript, { threadId: "t-b", turn: 1 }))).toEqual([
      "question:t-b:1",
      "understanding:t-b",
      "drive-result:d-spawn",
      "drive-result:d-qd:related:t-b:1",
    ]);
    expect(ids(entriesOfQuestion(parts.transcript, { threadId: "t-a", turn: 1 }))).toEqual([
      "question:t-a:1",
      "ans-1",
      "ans-2",
      "ans-3",
    ]);
    expect(entriesOfQuestion(parts.transcript, { threadId: "t-a", turn: 9 })).toEqual([]);
  });
});

describe("Drive status of a Question and of a thread", () => {
  const element = (driveId: string, state: "due" | "running" | "failed", at: [string, number] | null): DriveStatusElement => ({
    summary: state === "failed" ? { state, message: "x" } : { state },
    driveId,
    question: at === null ? null : { threadId: at[0], turn: at[1] },
  });
  const source = (statuses: DriveStatusElement[], threads = [thread("t-a"), thread("t-b")], transcript: TranscriptEntry[] = []) => ({
    threads,
    transcript,
    driveStatuses: statuses,
  });

  it.each([
    { name: "nothing without a Question", statuses: [element("d", "due", ["t-b", 2])], ref: null, expected: null },
    { name: "nothing without Drives", statuses: [], ref: ["t-b", 2], expected: null },
    {
      name: "queued behind a running Drive of another thread",
      statuses: [element("d-1", "running", ["t-a", 1]), element("d-2", "due", ["t-b", 2])],
      ref: ["t-b", 2],
      expected: "queued",
    },
    {
      name: "queued behind its own Question's running Drive",
      statuses: [element("d-1", "running", ["t-b", 2]), element("d-2", "due", ["t-b", 2])],
      ref: ["t-b", 2],
      expected: "queued",
    },
    {
      name: "due while only a Drive of the whole Grilling runs",
      statuses: [element("d-1", "running", null), element("d-2", "due", ["t-b", 2])],
      ref: ["t-b", 2],
      expected: "due",
    },
    { name: "due once nothing runs", statuses: [element("d-2", "due", ["t-b", 2])], ref: ["t-b", 2], expected: "due" },
    {
      name: "the last Drive of the Question",
      statuses: [element("d-1", "failed", ["t-b", 2]), element("d-2", "running", ["t-b", 2])],
      ref: ["t-b", 2],
      expected: "running",
    },
    { name: "nothing for another turn", statuses: [element("d-1", "due", ["t-b", 1])], ref: ["t-b", 2], expected: null },
  ])("gives a Question $name", ({ statuses, ref, expected }) => {
    const summary = driveStatusOfQuestion(statuses, ref === null ? null : { threadId: ref[0] as string, turn: ref[1] as number });
    expect(summary?.state ?? null).toBe(expected);
  });

  it.each([
    {
      name: "queued behind another thread's running Drive",
      statuses: [element("d-1", "running", ["t-a", 1]), element("d-2", "due", ["t-b", 2])],
      threadId: "t-b",
      expected: "queued",
    },
    {
      name: "its own running Drive",
      statuses: [element("d-1", "running", ["t-a", 1]), element("d-2", "due", ["t-b", 2])],
      threadId: "t-a",
      expected: "running",
    },
    { name: "nothing for a thread without Drives", statuses: [element("d-1", "running", ["t-a", 1])], threadId: "t-b", expected: null },
    {
      name: "the Grilling-wide Drive when no thread is given",
      statuses: [element("d-0", "failed", null), element("d-1", "running", ["t-a", 1])],
      threadId: null,
      expected: "failed",
    },
  ])("gives a thread $name", ({ statuses, threadId, expected }) => {
    expect(driveStatusOfThread(source(statuses), threadId)?.state ?? null).toBe(expected);
  });

  it("gives every thread the Outcome Drive's status once all threads are resolved and no current Outcome exists", () => {
    const resolved = [thread("t-a", { state: "resolved" }), thread("t-b", { state: "resolved" })];
    const statuses = [element("d-1", "due", ["t-a", 1]), element("d-out", "running", null)];
    for (const threadId of ["t-a", "t-b", null]) {
      expect(driveStatusOfThread(source(statuses, resolved), threadId)?.state).toBe("running");
    }
    const superseded: TranscriptEntry = { kind: "outcome", id: "outcome:g", text: "o", superseded: true };
    expect(driveStatusOfThread(source(statuses, resolved, [superseded]), "t-b")?.state).toBe("running");
    const current: TranscriptEntry = { ...superseded, superseded: false };
    expect(driveStatusOfThread(source(statuses, resolved, [current]), "t-b")).toBeNull();
    expect(driveStatusOfThread(source(statuses, [resolved[0]!, thread("t-b")]), "t-b")).toBeNull();
    expect(driveStatusOfThread(source(statuses, []), "t-b")).toBeNull();
  });

  it("reads the statuses of a built record", () => {
    const dto = grillingOf({
      threads: [thread("t-a", { questions: [question("t-a", 1)] }), thread("t-b", { questions: [question("t-b", 2)] })],
      drives: [drive("d-1", "t-a", 1, { status: "running" }), drive("d-2", "t-b", 2, { status: "due" })],
    });
    const parts = buildTranscriptParts(dto);
    expect(driveStatusOfThread({ ...dto, ...parts }, "t-b")).toEqual({ state: "queued" });
    dto.drives[0] = { ...dto.drives[0]!, status: "succeeded" };
    expect(driveStatusOfThread({ ...dto, ...buildTranscriptParts(dto) }, "t-b")).toEqual({ state: "due" });
  });
});

describe("the sample workspace", () => {
  it("builds every Grilling with unique entry ids and producing Drives that exist", () => {
    const workspace = sampleWorkspace();
    for (const dto of [...workspace.grillings, ...workspace.archivedGrillings]) {
      const parts = buildTranscriptParts(dto);
      const entryIds = ids(parts.transcript);
      expect(new Set(entryIds).size).toBe(entryIds.length);
      expect(parts.transcript[0]!.kind).toBe("brief");
      for (const [entryId] of parts.producingDrives) expect(entryIds).toContain(entryId);
    }
  });
});
