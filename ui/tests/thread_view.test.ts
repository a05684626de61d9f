import { describe, expect, it } from "vitest";
import type { DriveDto, GrillingDto, RuntimeSelectionDto } from "../src/contract.gen";
import { markdownPlainText } from "../src/view_model/markdown";
import {
  actionFocusPlan,
  avatarText,
  buildConversation,
  conversationMatches,
  driveAgainConfirmation,
  driveDisplay,
  hasOutcome,
  keepUnchangedMessages,
  reopenAccessibleLabel,
  reopenConfirmation,
  runtimeLabel,
  threadHeader,
  type ThreadAction,
} from "../src/view_model/thread_view";
import { answer, drive, grillingOf, question, reported, thread } from "./dto_builders";
import { recordOf } from "./policy_fixtures";

const claude: RuntimeSelectionDto = {
  harness: "claude",
  provider: "anthropic_subscription",
  providerConnectionId: "p-claude",
  model: "sonnet",
  reasoningLevel: "xhigh",
};

function ran(id: string, threadId: string | null, turn: number | null, change: Partial<DriveDto> = {}): DriveDto {
  return drive(id, threadId, turn, { execution: { runtimeSelection: claude, usage: reported(1_200, 300) }, ...change });
}

const T = { threadId: "t-1", turn: 1 };

// Thread t-1: Question 1 (written by the first Drive) with three Answers, the last one selected,
// and Question 2 of thread t-2 beside it.
function conversationGrilling(change: Partial<GrillingDto> = {}): GrillingDto {
  return grillingOf({
    isAuthor: true,
    runtimeSelection: claude,
    threads: [
      thread("t-1", {
        title: "Contrast rules",
        questions: [
          question("t-1", 1, {
            producedByDriveId: "d-1",
            answers: [
              answer("a-1", { order: 1, answerer: "ines" }),
              answer("a-2", { order: 2, answerer: "ines" }),
              answer("a-3", { order: 3, answerer: "ines", selected: true }),
              answer("a-4", { order: 4, answerer: "tobias" }),
            ],
          }),
        ],
      }),
      thread("t-2", { questions: [question("t-2", 1, { number: 2 })] }),
    ],
    drives: [ran("d-1", null, null, { status: "succeeded" })],
    ...change,
  });
}

describe("runtime label", () => {
  it("names the runtime by harness, provider, model and level", () => {
    expect(runtimeLabel(claude)).toBe("Claude Code · Anthropic · sonnet · xhigh");
    expect(runtimeLabel({ ...claude, harness: "", model: " ", reasoningLevel: "" })).toBe("Unknown Agent Harness · Anthropic");
  });
});

describe("thread header", () => {
  it.each<{ name: string; change: Partial<GrillingDto>; tone: string; detail: string }>([
    { name: "waiting", change: {}, tone: "primary", detail: "Waiting for Answer" },
    { name: "running", change: { drives: [ran("d-2", "t-1", 1, { status: "running" })] }, tone: "primary", detail: "Drive active" },
    { name: "failed", change: { drives: [ran("d-2", "t-1", 1, { status: "failed" })] }, tone: "red", detail: "Needs attention" },
  ])("shows the $name thread's state in its tone", ({ change, tone, detail }) => {
    const header = threadHeader(recordOf(conversationGrilling(change)), T);
    expect(header).toMatchObject({ tone, detail, number: 1, title: "Contrast rules" });
  });

  it("shows a resolved thread in green and names whom the shown Question is routed to", () => {
    const resolved = conversationGrilling({
      threads: [
        thread("t-1", {
          title: "Contrast rules",
          state: "resolved",
          understanding: "7:1",
          questions: [question("t-1", 1, { routedTo: "ines", number: 4 })],
        }),
      ],
    });
    expect(threadHeader(recordOf(resolved), T)).toMatchObject({ tone: "green", number: 4, detail: "Resolved · Routed to ines" });
  });

  it("sums the usage of the thread's own Drives only, and shows none before one ran", () => {
    expect(threadHeader(recordOf(conversationGrilling()), T).usage).toBeNull();
    const drives = [
      ran("d-1", null, null),
      ran("d-2", "t-1", 1, { superseded: true }),
      ran("d-3", "t-1", 1, { status: "running", execution: { runtimeSelection: claude, usage: null } }),
      ran("d-4", "t-2", 1),
    ];
    const header = threadHeader(recordOf(conversationGrilling({ drives })), T);
    expect(header.usage).toBe("1/2 Drives · 1,200 in · 300 out");
  });

  it("falls back to the thread id and no number for a Question the Grilling does not list", () => {
    expect(threadHeader(recordOf(conversationGrilling()), { threadId: "gone", turn: 9 })).toMatchObject({
      title: "gone",
      number: null,
      detail: "Waiting for Answer",
    });
  });
});

describe("conversation of the shown Question", () => {
  const record = recordOf(conversationGrilling());
  const messages = buildConversation(record, T).messages;

  it("holds the Question and its Answers only, grouped by author", () => {
    expect(messages.map((m) => [m.entryId, m.label, m.authorName, m.continuesPrevious])).toEqual([
      ["question:t-1:1", "Question", "Tarnwick AI", false],
      ["a-1", "Alternative Answer", "ines", false],
      ["a-2", "Alternative Answer", "ines", true],
      // The selected Answer always starts its own group.
      ["a-3", "Answer", "ines", false],
      ["a-4", "Alternative Answer", "tobias", false],
    ]);
  });

  it("gives the agent's messages the provenance and usage of the Drive that wrote them", () => {
    const [asked, answered] = messages;
    expect(asked!.provenance).toEqual({
      runtime: claude,
      harness: { label: "Claude Code", mark: "anthropic" },
      provider: { label: "Anthropic", mark: "anthropic" },
      text: "AI Provider Anthropic; Agent Harness Claude Code",
    });
    expect(asked!.usage).toBe("Drive usage · 1,200 input · 300 output");
    expect(answered).toMatchObject({ provenance: null, avatarText: "I", usage: null });
  });

  it("names the runtime as unknown when no producing Drive is known", () => {
    const bare = recordOf(conversationGrilling({ drives: [] }));
    expect(buildConversation(bare, T).messages[0]!.provenance!.text).toBe(
      "AI Provider Unknown AI Provider; Agent Harness Unknown Agent Harness",
    );
  });

  it("offers Use this Answer on current alternatives to the author only", () => {
    expect(messages.filter((m) => m.selectTarget !== null).map((m) => m.entryId)).toEqual(["a-1", "a-2", "a-4"]);
    const other = recordOf(conversationGrilling({ isAuthor: false }));
    expect(buildConversation(other, T).messages.some((m) => m.selectTarget !== null)).toBe(false);
  });

  it("sets off a current Resolved Understanding and dims a superseded one instead", () => {
    const withUnderstandings = (state: "resolved" | "open") =>
      recordOf(
        conversationGrilling({
          threads: [
            thread("t-1", {
              state,
              understanding: "Body text reaches 7:1.",
              resolutionSourceDriveId: "d-2",
              questions: [question("t-1", 1, { answers: [answer("a-1", { order: 1, selected: true })] })],
            }),
          ],
          drives: [ran("d-2", "t-1", 1)],
          outcome: "Tokens are fixed.",
        }),
      );
    const current = buildConversation(withUnderstandings("resolved"), T).messages;
    // The Outcome belongs to no Question.
    expect(current.map((m) => m.kind)).toEqual(["question", "answer", "resolvedUnderstanding"]);
    expect(current[2]).toMatchObject({ highlighted: true, superseded: false, continuesPrevious: false });
    const reopened = buildConversation(withUnderstandings("open"), T).messages;
    expect(reopened[2]).toMatchObject({ highlighted: false, superseded: true });
  });

  it.each([
    ["?", ""],
    ["?", "   "],
    ["I", " ines"],
    ["É", "élodie"],
  ])("shows %s in the avatar of %j", (text, name) => {
    expect(avatarText(name)).toBe(text);
  });

  it.each<[string, string | null, { threadId: string; turn: number } | null, boolean]>([
    ["the same Question", "g-1", T, true],
    ["another Grilling", "g-2", T, false],
    ["another turn", "g-1", { threadId: "t-1", turn: 2 }, false],
    ["another thread", "g-1", { threadId: "t-2", turn: 1 }, false],
    ["no Question", "g-1", null, false],
  ])("matches the computed conversation against %s", (_name, grillingId, shown, matches) => {
    expect(conversationMatches(buildConversation(record, T), grillingId!, shown)).toBe(matches);
  });

  it("has nothing to show before a conversation is computed", () => {
    expect(conversationMatches(null, "g-1", T)).toBe(false);
  });

  it("keeps unchanged messages as they were and replaces changed ones", () => {
    const again = buildConversation(recordOf(conversationGrilling()), T).messages;
    expect(keepUnchangedMessages(messages, again)).toBe(messages);
    const edited = conversationGrilling();
    edited.threads[0]!.questions[0]!.answers[3]!.body = "Changed.";
    const next = keepUnchangedMessages(messages, buildConversation(recordOf(edited), T).messages);
    expect(next.slice(0, 4).every((m, i) => m === messages[i])).toBe(true);
    expect(next[4]).not.toBe(messages[4]);
    expect(next[4]!.body).toBe("Changed.");
  });
});

describe("Drive display of the shown Question", () => {
  const display = (drives: DriveDto[], isAuthor = true, shown = T) =>
    driveDisplay(recordOf(conversationGrilling({ drives, isAuthor })), shown);

  it("shows a running Drive with its id, and offers stop to the author only", () => {
    const drives = [ran("d-1", null, null), ran("d-2", "t-1", 1, { status: "running" })];
    expect(display(drives)).toMatchObject({ kind: "running", driveId: "d-2", presentation: { label: "Thinking…", stopOffered: true } });
    expect(display(drives, false)).toMatchObject({ kind: "running", driveId: "d-2", presentation: { stopOffered: false } });
  });

  it("shows a due Drive behind a running one of another thread as queued", () => {
    const drives = [ran("d-2", "t-2", 1, { status: "running" }), drive("d-3", "t-1", 1, { status: "due" })];
    expect(display(drives)).toMatchObject({ kind: "queued", presentation: { label: "Queued…" } });
    expect(display([drive("d-3", "t-1", 1, { status: "due" })])).toMatchObject({ kind: "status", driveId: "d-3", presentation: { label: "Drive due" } });
  });

  it("retries the Drive whose failure the row shows, for the author only", () => {
    const drives = [ran("d-2", "t-1", 1, { status: "failed", failureMessage: "Claude exited." }), ran("d-4", "t-2", 1, { status: "failed" })];
    expect(display(drives)).toMatchObject({
      kind: "status",
      driveId: "d-2",
      presentation: { label: "Drive failed", detail: "Claude exited.", tone: "red", retryOffered: true },
    });
    expect(display(drives, false)).toMatchObject({ presentation: { retryOffered: false } });
  });

  it("shows nothing for a finished Drive or another Question's Drive", () => {
    expect(display([ran("d-2", "t-1", 1)])).toEqual({ kind: "none" });
    expect(display([ran("d-2", "t-1", 2, { status: "running" })])).toEqual({ kind: "none" });
  });
});

describe("confirmations", () => {
  const drives = [ran("d-1", null, null)];

  it("quotes the selected Answer and the current runtime before a Drive Again", () => {
    const grilling = recordOf(conversationGrilling({ drives }));
    expect(driveAgainConfirmation(grilling, T, false, markdownPlainText)).toEqual({
      title: "Drive Question #1 again?",
      description:
        "This starts another Drive using Selected Answer: Answer a-3. Current Runtime: Claude Code · Anthropic · sonnet · xhigh. Your Provider may charge.",
      confirmLabel: "Drive Again",
    });
  });

  it("queues behind the running Drive and still confirms without a selected Answer", () => {
    const grilling = recordOf(conversationGrilling({ drives }));
    const queued = driveAgainConfirmation(grilling, { threadId: "t-2", turn: 1 }, true, markdownPlainText);
    expect(queued.title).toBe("Drive Question #2 again?");
    expect(queued.description).toBe(
      "The running Drive keeps its frozen inputs. Confirming queues another Drive using Selected Answer: no selected Answer is available. Current Runtime: Claude Code · Anthropic · sonnet · xhigh. Your Provider may charge.",
    );
    expect(queued.confirmLabel).toBe("Queue Drive Again");
    expect(driveAgainConfirmation(grilling, null, false, markdownPlainText).title).toBe("Drive this Question again?");
  });

  it("words Reopen by whether the Grilling has an Outcome", () => {
    expect(reopenConfirmation("Contrast rules", true)).toEqual({
      title: "Reopen Contrast rules?",
      description:
        "This reopens the Thread for more Questions and discards this Grilling's Outcome. Its Resolved Understanding stops being the conclusion, and Tarnwick cannot restore either — you would reach a new one by answering again.",
      confirmLabel: "Reopen and discard the Outcome",
    });
    expect(reopenConfirmation(null, false)).toEqual({
      title: "Reopen this Question Thread?",
      description:
        "This reopens the Thread for more Questions. Its Resolved Understanding stops being the conclusion, and Tarnwick cannot restore either — you would reach a new one by answering again.",
      confirmLabel: "Reopen Thread",
    });
    expect(reopenAccessibleLabel("Reopen pending", "Contrast rules")).toBe("Reopen pending Question Thread Contrast rules");
    expect(reopenAccessibleLabel("Reopen", null)).toBe("Reopen");
  });

  it("counts a current Outcome entry or the Grilling's own Outcome, not a superseded one", () => {
    const outcomeDrive = (superseded: boolean) =>
      drive("d-9", null, null, { result: { kind: "grillingOutcome", body: "Done." }, superseded });
    expect(hasOutcome(recordOf(conversationGrilling({ outcome: "Done." })))).toBe(true);
    expect(hasOutcome(recordOf(conversationGrilling({ drives: [outcomeDrive(false)] })))).toBe(true);
    expect(hasOutcome(recordOf(conversationGrilling({ drives: [outcomeDrive(true)] })))).toBe(false);
  });
});

describe("after an action", () => {
  it.each<[ThreadAction, string]>([
    ["selectAnswer", "drive-again-trigger"],
    ["driveAgain", "cancel-drive"],
    ["claimThread", "composer"],
  ])("%s looks for %s, then the composer, then the panels", (action, slot) => {
    expect(actionFocusPlan(action)).toEqual({
      selectors: [`[data-slot='${slot}']:not([disabled])`, "form[data-slot='composer']"],
      panelIds: ["question-thread-panel", "questions-panel", "workspace-panel"],
    });
  });
});
