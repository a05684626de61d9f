import { describe, expect, it } from "vitest";
import type { DriveStatusDto, DriveUsageReportDto } from "../src/contract.gen";
import {
  aggregateUsage,
  compactUsageLine,
  compactUsageText,
  driveStatusSummary,
  formatCount,
  formatUsdMicros,
  initialDriveStatus,
  longUsageLine,
  longUsageText,
  presentDriveStatus,
  threadDriveStatus,
  threadMessages,
  usageSummaryOf,
  type UsageCounts,
  type UsageSummary,
} from "../src/view_model/presentation";
import { buildTranscriptParts, type TranscriptEntry } from "../src/view_model/transcript";
import { answer, drive, grillingOf, question, reported, thread } from "./dto_builders";

describe("Drive status summaries", () => {
  it.each<{ status: DriveStatusDto; failureMessage: string | null; label: string | null; detail?: string; tone?: string; spinner?: boolean }>([
    { status: "due", failureMessage: null, label: "Drive due", detail: "Ready to advance with the selected Answer and Runtime Selection.", tone: "muted", spinner: false },
    { status: "running", failureMessage: null, label: "Thinking…", detail: "Tarnwick is using the Author's selected Runtime Selection.", tone: "muted", spinner: true },
    { status: "interrupted", failureMessage: null, label: "Drive interrupted", detail: "Tarnwick closed before the Drive output was saved.", tone: "warning", spinner: false },
    { status: "failed", failureMessage: "Codex crashed.", label: "Drive failed", detail: "Codex crashed.", tone: "red", spinner: false },
    { status: "failed", failureMessage: null, label: "Drive failed", detail: "The local Harness failed this Drive.", tone: "red", spinner: false },
    { status: "waiting_for_connection", failureMessage: null, label: "Waiting for connection", detail: "The Author's selected Provider Connection is unavailable.", tone: "warning", spinner: false },
    { status: "incompatible_runtime", failureMessage: "No claude here.", label: "Runtime unavailable", detail: "No claude here.", tone: "warning", spinner: false },
    { status: "incompatible_runtime", failureMessage: null, label: "Runtime unavailable", detail: "The saved Runtime Selection is not available on this machine.", tone: "warning", spinner: false },
    { status: "cancelled", failureMessage: null, label: null },
    { status: "succeeded", failureMessage: null, label: null },
  ])("words a $status Drive (message $failureMessage)", ({ status, failureMessage, label, detail, tone, spinner }) => {
    const summary = driveStatusSummary(drive("d", "t", 1, { status, failureMessage }));
    if (label === null) {
      expect(summary).toBeNull();
      return;
    }
    expect(presentDriveStatus(summary!, true)).toMatchObject({ label, detail, tone, spinner });
  });

  it("words the queued state", () => {
    expect(presentDriveStatus({ state: "queued" }, true)).toEqual({
      label: "Queued…",
      detail: "Waiting behind the running Drive.",
      tone: "muted",
      spinner: true,
      running: false,
      retryOffered: false,
      stopOffered: false,
    });
  });

  it.each([
    { state: "running" as const, mayAct: true, running: true, retry: false, stop: true },
    { state: "running" as const, mayAct: false, running: true, retry: false, stop: false },
    { state: "interrupted" as const, mayAct: true, running: false, retry: true, stop: false },
    { state: "interrupted" as const, mayAct: false, running: false, retry: false, stop: false },
    { state: "due" as const, mayAct: true, running: false, retry: false, stop: false },
    { state: "waitingForConnection" as const, mayAct: true, running: false, retry: false, stop: false },
  ])("offers retry and stop for $state only to a user who may act ($mayAct)", ({ state, mayAct, running, retry, stop }) => {
    expect(presentDriveStatus({ state }, mayAct)).toMatchObject({ running, retryOffered: retry, stopOffered: stop });
  });

  it.each([true, false])("offers retry of a failed Drive when the user may act (%s)", (mayAct) => {
    expect(presentDriveStatus({ state: "failed", message: "x" }, mayAct).retryOffered).toBe(mayAct);
    expect(presentDriveStatus({ state: "runtimeUnavailable", message: "x" }, mayAct).retryOffered).toBe(false);
  });
});

describe("thread and initial Drive status", () => {
  const twoThreads = (driveA: DriveStatusDto, driveB: DriveStatusDto) => {
    const dto = grillingOf({
      threads: [thread("t-a", { questions: [question("t-a", 1)] }), thread("t-b", { questions: [question("t-b", 1), question("t-b", 2)] })],
      drives: [drive("d-b", "t-b", 1, { status: driveB }), drive("d-a", "t-a", 2, { status: driveA })],
    });
    return buildTranscriptParts(dto);
  };

  it("shows a thread queued behind another thread's Drive, then thinking once its own starts", () => {
    const waiting = twoThreads("due", "running");
    expect(presentDriveStatus(threadDriveStatus(waiting, { threadId: "t-a", turn: 2 })!, true)).toMatchObject({
      label: "Queued…",
      detail: "Waiting behind the running Drive.",
    });
    const started = twoThreads("running", "succeeded");
    expect(presentDriveStatus(threadDriveStatus(started, { threadId: "t-a", turn: 2 })!, true).label).toBe("Thinking…");
  });

  it("shows a due Drive as due when only a Grilling-wide Drive runs", () => {
    const dto = grillingOf({
      drives: [drive("d-0", null, null, { status: "running" }), drive("d-a", "t-a", 2, { status: "due" })],
    });
    expect(threadDriveStatus(buildTranscriptParts(dto), { threadId: "t-a", turn: 2 })).toEqual({ state: "due" });
  });

  it("shows nothing for a thread whose only Drive worked on an earlier turn", () => {
    const parts = twoThreads("succeeded", "failed");
    expect(threadDriveStatus(parts, { threadId: "t-b", turn: 2 })).toBeNull();
    expect(threadDriveStatus(parts, null)).toBeNull();
  });

  it("shows the first Drive until the Grilling has a Question", () => {
    const first = drive("d-0", null, null, { status: "running" });
    const before = buildTranscriptParts(grillingOf({ drives: [first] }));
    expect(initialDriveStatus(before)).toEqual({ state: "running" });
    const after = buildTranscriptParts(
      grillingOf({ drives: [first], threads: [thread("t", { questions: [question("t", 1, { superseded: true })] })] }),
    );
    expect(initialDriveStatus(after)).toBeNull();
    const onlyThreadDrive = buildTranscriptParts(grillingOf({ drives: [drive("d", "t", 1, { status: "due" })] }));
    expect(initialDriveStatus(onlyThreadDrive)).toBeNull();
  });
});

describe("numbers and money", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1_000, "1,000"],
    [1_234_567, "1,234,567"],
    [100_000_000, "100,000,000"],
    [2 ** 64, "18,446,744,073,709,551,616"],
  ])("writes the count %d as %s", (value, text) => {
    expect(formatCount(value)).toBe(text);
  });

  it.each([
    [1_500_000, "$1.500"],
    [20_000, "$0.020"],
    [1_234_500, "$1.2345"],
    [0, "$0.000"],
    [1, "$0.000001"],
    [12_345_678_900, "$12345.6789"],
    [10_000_000, "$10.000"],
  ])("writes %d millionths of a dollar as %s", (micros, text) => {
    expect(formatUsdMicros(micros)).toBe(text);
  });
});

describe("usage", () => {
  const counts = (change: Partial<UsageCounts> = {}): UsageCounts => ({
    inputTokens: 1_234,
    cachedInputTokens: null,
    outputTokens: 56,
    reasoningOutputTokens: null,
    estimatedUsdMicros: null,
    ...change,
  });

  it.each([
    { name: "only the two counts", usage: counts(), compact: "1,234 in · 56 out", long: "1,234 input · 56 output" },
    {
      name: "zero cached and reasoning counts and a zero cost",
      usage: counts({ cachedInputTokens: 0, reasoningOutputTokens: 0, estimatedUsdMicros: 0 }),
      compact: "1,234 in · 56 out · ~$0.000",
      long: "1,234 input · 0 cached · 56 output · 0 reasoning · est. $0.000",
    },
    {
      name: "every part",
      usage: counts({ cachedInputTokens: 1_000, reasoningOutputTokens: 7, estimatedUsdMicros: 41_250 }),
      compact: "1,234 in · 1,000 cached · 56 out · 7 reason · ~$0.04125",
      long: "1,234 input · 1,000 cached · 56 output · 7 reasoning · est. $0.04125",
    },
  ])("writes usage lines with $name", ({ usage, compact, long }) => {
    expect(compactUsageLine(usage)).toBe(compact);
    expect(longUsageLine(usage)).toBe(long);
  });

  const line = "10 in · 2 out";
  const longLine = "10 input · 2 output";
  it.each<{ name: string; summary: UsageSummary; compact: string | null; long: string | null }>([
    {
      name: "one Drive's invocation",
      summary: usageSummaryOf(reported(10, 2)),
      compact: `Drive · ${line}`,
      long: `Drive usage · ${longLine}`,
    },
    {
      name: "a Harness Conversation total",
      summary: usageSummaryOf(reported(10, 2, { scope: "harnessConversationTotal" })),
      compact: `Harness total · ${line}`,
      long: `Harness Conversation total · ${longLine}`,
    },
    { name: "an unavailable report", summary: usageSummaryOf({ state: "unavailable" }), compact: "Usage unavailable", long: "Usage unavailable" },
    { name: "no report", summary: usageSummaryOf(null), compact: null, long: null },
    { name: "an empty group", summary: aggregateUsage([]), compact: "Usage unavailable", long: "Usage unavailable" },
    {
      name: "a group without reports",
      summary: aggregateUsage([null, { state: "unavailable" }]),
      compact: "Usage unavailable",
      long: "Usage unavailable",
    },
    {
      name: "two of three Drives reported",
      summary: aggregateUsage([reported(4, 1), { state: "unavailable" }, reported(6, 1)]),
      compact: `2/3 Drives · ${line}`,
      long: `Partial usage (2 of 3 Drives) · ${longLine}`,
    },
    {
      name: "every Drive reported",
      summary: aggregateUsage([reported(4, 1), reported(6, 1)]),
      compact: `2 Drives · ${line}`,
      long: `2 Drives · ${longLine}`,
    },
    {
      name: "more reports than Drives",
      summary: { kind: "aggregate", reported: 3, drives: 2, sum: counts() },
      compact: "Usage unavailable",
      long: "Usage unavailable",
    },
    {
      name: "counts of four digits",
      summary: { kind: "aggregate", reported: 1_000, drives: 1_000, sum: counts() },
      compact: "1000 Drives · 1,234 in · 56 out",
      long: "1000 Drives · 1,234 input · 56 output",
    },
  ])("writes the usage of $name", ({ summary, compact, long }) => {
    expect(compactUsageText(summary)).toBe(compact);
    expect(longUsageText(summary)).toBe(long);
  });

  it("sums optional fields only over the reports that carry them", () => {
    const reports: DriveUsageReportDto[] = [
      reported(1, 2, { cachedInputTokens: 3, estimatedUsdMicros: 500_000 }),
      reported(10, 20, { estimatedUsdMicros: 1_000_000 }),
    ];
    expect(aggregateUsage(reports)).toEqual({
      kind: "aggregate",
      reported: 2,
      drives: 2,
      sum: { inputTokens: 11, cachedInputTokens: 3, outputTokens: 22, reasoningOutputTokens: null, estimatedUsdMicros: 1_500_000 },
    });
  });
});

describe("thread messages", () => {
  const dto = grillingOf({
    threads: [
      thread("t", {
        state: "resolved",
        understanding: "Settled.",
        questions: [
          question("t", 1, {
            selectedAnswerId: "a-3",
            answers: [
              answer("a-1", { order: 1, answerer: "ben" }),
              answer("a-2", { order: 2, answerer: "ben" }),
              answer("a-3", { order: 3, answerer: "ben" }),
              answer("a-4", { order: 4, answerer: "cy" }),
            ],
          }),
        ],
      }),
    ],
    outcome: "Ship.",
  });
  const transcript = buildTranscriptParts(dto).transcript;

  it("labels, attributes and groups each entry", () => {
    const messages = threadMessages(transcript, "g-1", true);
    expect(messages.map((m) => [m.entryId, m.label, m.authorName, m.continuesPrevious])).toEqual([
      ["brief:g-1", "Grilling Brief", "ana", false],
      ["question:t:1", "Question", "Tarnwick AI", false],
      ["a-1", "Alternative Answer", "ben", false],
      ["a-2", "Alternative Answer", "ben", true],
      // The selected answer always starts its own group.
      ["a-3", "Answer", "ben", false],
      ["a-4", "Alternative Answer", "cy", false],
      ["understanding:t", "Resolved Understanding", "Tarnwick AI", false],
      ["outcome:g-1", "Grilling Outcome", "Tarnwick AI", false],
    ]);
    expect(messages.map((m) => m.kind)).toEqual([
      "brief",
      "question",
      "alternativeAnswer",
      "alternativeAnswer",
      "answer",
      "alternativeAnswer",
      "resolvedUnderstanding",
      "outcome",
    ]);
    expect(messages[4]!.selected).toBe(true);
  });

  it("continues a Question that follows a Question, but never a superseded entry", () => {
    const entries: TranscriptEntry[] = [
      { kind: "question", id: "q1", threadId: "t", turn: 1, number: 1, body: "?", presentation: { kind: "free_text" }, superseded: false },
      { kind: "question", id: "q2", threadId: "t", turn: 2, number: 2, body: "?", presentation: { kind: "free_text" }, superseded: false },
      { kind: "question", id: "q3", threadId: "t", turn: 3, number: 3, body: "?", presentation: { kind: "free_text" }, superseded: true },
    ];
    expect(threadMessages(entries, "g", false).map((m) => m.continuesPrevious)).toEqual([false, true, false]);
  });

  it.each([
    { name: "an alternative when the user may select", maySelect: true, superseded: false, id: "a-1", target: { grillingId: "g-1", answerId: "a-1" } },
    { name: "nothing when the user may not select", maySelect: false, superseded: false, id: "a-1", target: null },
    { name: "nothing for the selected answer", maySelect: true, superseded: false, id: "a-3", target: null },
    { name: "nothing for a superseded answer", maySelect: true, superseded: true, id: "a-1", target: null },
  ])("offers Use this Answer for $name", ({ maySelect, superseded, id, target }) => {
    const entries = transcript.map((entry) => (entry.kind === "answer" ? { ...entry, superseded } : entry));
    const message = threadMessages(entries, "g-1", maySelect).find((m) => m.entryId === id)!;
    expect(message.selectTarget).toEqual(target);
  });

  it("carries an answer's attachments and warning, and the Brief's attachments", () => {
    const attachment = { id: "f", name: "f.png", mediaType: "image/png", sizeBytes: 1 };
    const withFiles = grillingOf({
      briefAttachments: [attachment],
      threads: [thread("t", { questions: [question("t", 1, { answers: [answer("a", { order: 0, attachments: [attachment], attachmentRejectionWarning: "Too big." })] })] })],
    });
    const messages = threadMessages(buildTranscriptParts(withFiles).transcript, "g-1", true);
    expect(messages[0]!.attachments).toEqual([attachment]);
    expect(messages[2]).toMatchObject({ attachments: [attachment], attachmentRejectionWarning: "Too big.", body: "Answer a" });
    expect(messages[1]!.attachments).toEqual([]);
  });
});
