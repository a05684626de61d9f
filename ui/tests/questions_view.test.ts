import { describe, expect, it } from "vitest";
import type { DriveDto, DriveStatusDto, GrillingDto, StoreConnectionDto } from "../src/contract.gen";
import { buildPosts, type Post, type QuestionPost, type QuestionState } from "../src/view_model/posts";
import {
  answerSummary,
  attachmentSizeText,
  currentPostId,
  defaultDestinationAuthor,
  harnessBrand,
  initialDriveArea,
  longStateLabel,
  migrateAction,
  moveDestinations,
  moveGrillingEnabled,
  nextRenderLimit,
  openPostId,
  outcomeNote,
  pendingOutcomeOpenLabel,
  postMuted,
  postOpenable,
  postSurface,
  providerBrand,
  questionPostView,
  reusePosts,
  understandingNote,
  understandingSummary,
} from "../src/view_model/questions_view";
import { buildTranscriptParts } from "../src/view_model/transcript";
import { answer, drive, executed, grillingOf, question, reported, resultDrive, runtime, thread } from "./dto_builders";

const recordOf = (dto: GrillingDto) => ({ ...dto, ...buildTranscriptParts(dto) });
const postsOf = (dto: GrillingDto) => buildPosts(recordOf(dto));
const questionPost = (posts: readonly Post[], threadId: string, turn: number) =>
  posts.find((post): post is QuestionPost => post.kind === "question" && post.threadId === threadId && post.turn === turn)!;

describe("state labels", () => {
  const named: QuestionState[] = ["answerSelected", "resolved", "superseded", "closed"];
  const plain: QuestionState[] = ["waitingForAnswer", "answersAvailable", "driveActive", "needsAttention"];

  it.each(named)("names the selected Answer after %s", (state) => {
    expect(longStateLabel(state, "  Three tiers. ")).toMatch(/\. Selected Answer: Three tiers\.$/);
  });

  it.each(plain)("never names the selected Answer after %s", (state) => {
    expect(longStateLabel(state, "Three tiers.")).not.toContain("Selected Answer");
  });

  it.each([null, "", "   \n"])("gives the bare label when the selected Answer's text is %j", (text) => {
    expect(longStateLabel("resolved", text)).toBe("Resolved");
  });

  it("writes the label and the text exactly", () => {
    expect(longStateLabel("answerSelected", "CSV")).toBe("Answer selected. Selected Answer: CSV");
  });
});

describe("answer summary", () => {
  const some = answer("x", { order: 0 });
  it.each([
    { count: 0, selected: false, awaits: true, text: "Answer this" },
    { count: 0, selected: false, awaits: false, text: "No answers" },
    { count: 1, selected: false, awaits: true, text: "1 answer" },
    { count: 1, selected: true, awaits: false, text: "1 answer · selected" },
    { count: 2, selected: false, awaits: true, text: "2 answers" },
    { count: 3, selected: true, awaits: true, text: "3 answers · one selected" },
  ])("reads $text for $count answers (selected: $selected, awaits: $awaits)", ({ count, selected, awaits, text }) => {
    const selectedAnswer = selected ? { ...some, kind: "answer" as const, threadId: "t", turn: 1, selected: true, superseded: false } : null;
    expect(answerSummary({ answerCount: count, selectedAnswer, awaitsAnswer: awaits })).toBe(text);
  });
});

describe("Resolved Understanding summary", () => {
  const previews = (current: number, previous: number) => [
    ...Array.from({ length: current }, () => ({ superseded: false })),
    ...Array.from({ length: previous }, () => ({ superseded: true })),
  ];
  it.each([
    [0, 0, null],
    [0, 1, "1 previous Resolved Understanding"],
    [0, 3, "3 previous Resolved Understandings"],
    [1, 0, "Resolved Understanding"],
    [1, 1, "Resolved Understanding; 1 previous understanding"],
    [1, 2, "Resolved Understanding; 2 previous understandings"],
    [2, 0, "2 Resolved Understandings"],
    [2, 1, "2 Resolved Understandings; 1 previous understanding"],
    [4, 2, "4 Resolved Understandings; 2 previous understandings"],
  ])("with %i current and %i previous reads %j", (current, previous, text) => {
    expect(understandingSummary(previews(current, previous))).toBe(text);
  });
});

describe("Question post view", () => {
  // Thread "t": #1 answered three times with one selected, #2 open and routed elsewhere. Thread
  // "r" (resolved): #3 older and unanswered, #4 its current one, understood three times.
  const understanding = (id: string, text: string, superseded = false): DriveDto =>
    resultDrive(id, "r", 2, { kind: "resolvedUnderstanding", threadId: "r", body: text }, { superseded });
  const dto = grillingOf({
    threads: [
      thread("t", {
        title: "Tiers",
        questions: [
          question("t", 1, {
            number: 1,
            body: "How many **tiers**?",
            producedByDriveId: "d-q",
            answers: [answer("a", { order: 0 }), answer("b", { order: 1, selected: true, body: "Three." }), answer("c", { order: 2 })],
          }),
          question("t", 2, { number: 2, routedTo: "zoe" }),
        ],
      }),
      thread("r", {
        title: "Rollout",
        state: "resolved",
        resolutionSourceDriveId: "d-u3",
        questions: [question("r", 1, { number: 3 }), question("r", 2, { number: 4, body: "Who owns it?" })],
      }),
    ],
    drives: [
      drive("d-q", null, null, executed(reported(1200, 450, { estimatedUsdMicros: 8125 }))),
      understanding("d-u1", "Platform owns it."),
      understanding("d-u2", ""),
      understanding("d-u3", "The **platform team** owns the rollout."),
    ],
  });
  const posts = postsOf(dto);

  it("gives three answers with one selected, the state's tone and badge, and the Drive's long usage", () => {
    const view = questionPostView(questionPost(posts, "t", 1));
    expect(view).toMatchObject({
      badge: "#1",
      tone: "green",
      stateLabel: "Answer selected",
      answerSummary: "3 answers · one selected",
      usageText: "Drive usage · 1,200 input · 450 output · est. $0.008125",
    });
    expect(view.openLabel).toBe(
      "Open Question 1: Tiers thread. Answer selected. Selected Answer: Three.. 3 answers · one selected. How many **tiers**?",
    );
  });

  it("asks for an answer in an open thread whoever it is routed to, and reads No answers for an older Question of a resolved one", () => {
    expect(questionPostView(questionPost(posts, "t", 2))).toMatchObject({ tone: "primary", answerSummary: "Answer this", usageText: null });
    expect(questionPostView(questionPost(posts, "r", 1))).toMatchObject({ tone: "muted", stateLabel: "Closed", answerSummary: "No answers" });
  });

  it("lists the current understanding first and counts the previous ones in the open label", () => {
    const view = questionPostView(questionPost(posts, "r", 2));
    expect(view.notes).toEqual([
      {
        state: "current",
        label: "Resolved Understanding",
        text: "The platform team owns the rollout.",
        accessibleText: "Resolved Understanding: The platform team owns the rollout.",
      },
      {
        state: "superseded",
        label: "Previous Resolved Understanding",
        text: "Platform owns it.",
        accessibleText: "Previous Resolved Understanding: Platform owns it.",
      },
      {
        state: "superseded",
        label: "Previous Resolved Understanding",
        text: "Understanding available in Question Thread",
        accessibleText: "Previous Resolved Understanding: Understanding available in Question Thread",
      },
    ]);
    expect(view.openLabel).toBe(
      "Open Question 4: Rollout thread. Resolved. No answers. Who owns it? Contains Resolved Understanding; 2 previous understandings.",
    );
  });

  it("reads 1 previous Resolved Understanding when the only preview is superseded", () => {
    const reopened = grillingOf({
      threads: [thread("r", { state: "open", questions: [question("r", 2)] })],
      drives: [understanding("d-u1", "Platform owns it.")],
    });
    expect(questionPostView(questionPost(postsOf(reopened), "r", 2)).openLabel).toMatch(
      / Contains 1 previous Resolved Understanding\.$/,
    );
  });

  it("shows the plain text of a Markdown understanding, or the fallback when nothing is left", () => {
    expect(understandingNote({ text: "- [x] `a` and [b](https://x.example)", superseded: false }).text).toBe("[x] a and b");
    expect(understandingNote({ text: "<!-- -->", superseded: true }).text).toBe("Understanding available in Question Thread");
  });
});

describe("Outcome posts", () => {
  it("previews the Outcome's plain text, or points to its own chat", () => {
    expect(outcomeNote("## Raise **prices**")).toEqual({ text: "Raise prices", accessibleText: "Grilling Outcome: Raise prices" });
    expect(outcomeNote("   ")).toEqual({
      text: "Outcome available in its own chat",
      accessibleText: "Grilling Outcome: Outcome available in its own chat",
    });
  });

  it("labels the pending Outcome's open button with its state and text", () => {
    expect(pendingOutcomeOpenLabel({ state: "needsAttention", text: "It stopped." })).toBe(
      "Open Grilling Outcome. Needs attention. It stopped.",
    );
  });
});

describe("open, current, openable and muted posts", () => {
  const open = (outcome: string | null = null) =>
    postsOf(
      grillingOf({
        threads: [
          thread("a", { questions: [question("a", 1, { answers: [answer("x", { order: 0, selected: true })] }), question("a", 2)] }),
          thread("b", { state: "resolved", questions: [question("b", 1, { number: 3 })] }),
          thread("c", { questions: [question("gone", 1, { number: 4 })] }),
        ],
        outcome,
      }),
    );

  it("opens the shown Question: the focused one, else the current one", () => {
    const posts = open();
    expect(currentPostId(posts)).toBe("question:a:2");
    expect(openPostId(posts, null)).toBe("question:a:2");
    expect(openPostId(posts, { kind: "question", question: { threadId: "b", turn: 1 } })).toBe("question:b:1");
    expect(openPostId(posts, { kind: "question", question: { threadId: "b", turn: 9 } })).toBe("question:a:2");
  });

  it("opens the current Outcome while the focus is on the Outcome, and nothing when there is none", () => {
    expect(openPostId(open("Done."), { kind: "outcome" })).toBe("outcome:g-1");
    expect(openPostId(open(), { kind: "outcome" })).toBeNull();
    expect(currentPostId([])).toBeNull();
  });

  it("lets a Question open only a thread of the Grilling and never a legacy understanding", () => {
    const posts = open("Done.");
    const threads = new Set(["a", "b", "c"]);
    expect(posts.map((post) => [post.id, postOpenable(post, threads)])).toEqual([
      ["question:a:2", true],
      ["outcome:g-1", true],
      ["question:a:1", true],
      ["question:b:1", true],
      ["question:gone:1", false],
    ]);
    const legacy: Post = { kind: "legacyUnderstanding", id: "understanding:z", text: "", superseded: false, usage: null };
    expect(postOpenable(legacy, threads)).toBe(false);
  });

  it("mutes superseded posts only", () => {
    const superseded = postsOf(grillingOf({ threads: [thread("a", { questions: [question("a", 1, { superseded: true }), question("a", 2)] })] }));
    expect(superseded.map((post) => [post.id, postMuted(post)])).toEqual([
      ["question:a:2", false],
      ["question:a:1", true],
    ]);
  });

  it.each([
    [{ openable: true, open: true, muted: true, current: true }, "open"],
    [{ openable: true, open: false, muted: true, current: true }, "muted"],
    [{ openable: true, open: false, muted: false, current: true }, "interactive"],
    [{ openable: false, open: true, muted: false, current: true }, "current"],
    [{ openable: false, open: true, muted: true, current: false }, "plain"],
  ] as const)("draws %o as %s", (flags, surface) => {
    expect(postSurface(flags)).toBe(surface);
  });
});

describe("keeping rows across snapshots", () => {
  const dto = (body: string) =>
    grillingOf({ threads: [thread("t", { questions: [question("t", 1), question("t", 2, { body })] })] });

  it("returns the previous list when nothing changed, and keeps the unchanged posts of a changed one", () => {
    const first = postsOf(dto("Old?"));
    expect(reusePosts(first, postsOf(dto("Old?")))).toBe(first);
    const changed = reusePosts(first, postsOf(dto("New?")));
    expect(changed).not.toBe(first);
    expect(changed.find((post) => post.id === "question:t:1")).toBe(first.find((post) => post.id === "question:t:1"));
    const second = changed.find((post) => post.id === "question:t:2") as QuestionPost;
    expect(second.body).toBe("New?");
    expect(second).not.toBe(first.find((post) => post.id === "question:t:2"));
  });

  it("follows a new order with the same objects", () => {
    const first = postsOf(dto("Old?"));
    const reversed = [...postsOf(dto("Old?"))].reverse();
    const merged = reusePosts(first, reversed);
    expect(merged).not.toBe(first);
    expect(merged).toEqual([first[1], first[0]]);
    expect(merged[0]).toBe(first[1]);
  });

  it.each([
    [0, 500, 30, 30],
    [480, 500, 30, 500],
    [500, 500, 30, 500],
    [10, 500, 0, 11],
  ])("grows %i of %i posts by %i to %i", (limit, total, slice, next) => {
    expect(nextRenderLimit(limit, total, slice)).toBe(next);
  });
});

describe("first Drive area", () => {
  const initial = (status: DriveStatusDto, change: Partial<DriveDto> = {}) => drive("d-1", null, null, { status, ...change });
  const area = (change: Partial<GrillingDto>, mayAct = true) => initialDriveArea(recordOf(grillingOf(change)), mayAct);

  it("says the first Drive is preparing while there is no status to show", () => {
    expect(area({}).kind).toBe("preparing");
    expect(area({ drives: [initial("succeeded")] }).kind).toBe("preparing");
  });

  it("goes away with the first Question, whatever the first Drive did", () => {
    expect(area({ threads: [thread("t", { questions: [question("t", 1)] })], drives: [initial("failed")] })).toEqual({ kind: "none" });
  });

  it("offers retry of a failed first Drive to a user who may act, with its message and usage", () => {
    const failed = area({ drives: [initial("failed", { failureMessage: "Codex exited.", ...executed(reported(10, 2)) })] });
    expect(failed).toMatchObject({
      kind: "status",
      driveId: "d-1",
      presentation: { label: "Drive failed", detail: "Codex exited.", tone: "red", retryOffered: true, stopOffered: false },
      usageText: "Drive usage · 10 input · 2 output",
      runtimeSelection: runtime,
    });
    expect(area({ drives: [initial("failed")] }, false)).toMatchObject({
      presentation: { detail: "The local Harness failed this Drive.", retryOffered: false },
    });
  });

  it("offers stop of a running first Drive only to a user who may act, with the Grilling's runtime before it ran", () => {
    const own = { ...runtime, harness: "claude", provider: "anthropic_subscription" };
    expect(area({ runtimeSelection: own, drives: [initial("running")] })).toMatchObject({
      presentation: { label: "Thinking…", spinner: true, stopOffered: true },
      usageText: null,
      runtimeSelection: own,
    });
    expect(area({ drives: [initial("running")] }, false)).toMatchObject({ presentation: { stopOffered: false } });
  });

  it("shows the last Drive without a Question, not a Question's Drive", () => {
    const drives = [initial("interrupted"), drive("d-2", null, null, { status: "due" }), drive("d-3", "t", 1, { status: "failed" })];
    expect(area({ drives })).toMatchObject({ driveId: "d-2", presentation: { label: "Drive due" } });
  });
});

describe("brands", () => {
  it.each([
    ["codex", "OpenAI Codex", "openai"],
    ["claude", "Claude Code", "anthropic"],
    ["aider", "aider", null],
    ["  ", "Unknown Agent Harness", null],
  ])("names the harness %j %j", (id, label, mark) => {
    expect(harnessBrand(id)).toEqual({ label, mark });
  });

  it.each([
    ["openai", "OpenAI", "openai"],
    ["openai_subscription", "OpenAI", "openai"],
    ["anthropic_api_key", "Anthropic", "anthropic"],
    ["anthropic_subscription", "Anthropic", "anthropic"],
    ["openrouter", "OpenRouter", "openrouter"],
    ["mistral", "mistral", null],
    ["", "Unknown AI Provider", null],
  ])("names the provider %j %j", (id, label, mark) => {
    expect(providerBrand(id)).toEqual({ label, mark });
  });
});

describe("attachment sizes", () => {
  it.each([
    [0, "0 B"],
    [900, "900 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [2048, "2 KB"],
    [16_384, "16 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1 MB"],
    [1_572_864, "1.5 MB"],
  ])("writes %i bytes as %s", (bytes, text) => {
    expect(attachmentSizeText(bytes)).toBe(text);
  });
});

describe("Move Store form", () => {
  const store = (id: string, name: string, currentUser: string | null) => ({ id, name, currentUser }) as StoreConnectionDto;
  const stores = [store("s-1", "Local", "ana"), store("s-2", "GitHub", "ana-gh"), store("s-3", "Linear", null)];
  const destinations = moveDestinations("s-1", stores);

  it("lists every other Store in order and maps the author to whoever acts there", () => {
    expect(destinations).toEqual([
      { id: "s-2", name: "GitHub" },
      { id: "s-3", name: "Linear" },
    ]);
    expect(defaultDestinationAuthor("s-2", stores, "ana")).toBe("ana-gh");
    expect(defaultDestinationAuthor("s-3", stores, "ana")).toBe("ana");
    expect(defaultDestinationAuthor(null, stores, "ana")).toBe("ana");
  });

  it.each([
    [{ destinationId: "s-2", author: "ana", sending: false }, true],
    [{ destinationId: "s-2", author: "  ", sending: false }, false],
    [{ destinationId: "s-2", author: "ana", sending: true }, false],
    [{ destinationId: "s-1", author: "ana", sending: false }, false],
    [{ destinationId: null, author: "ana", sending: false }, false],
  ])("enables Move Grilling for %o: %s", (form, enabled) => {
    expect(moveGrillingEnabled(form, destinations)).toBe(enabled);
  });

  it("sends the Grilling's Store as the source and the field's text as the author", () => {
    expect(migrateAction({ id: "g-1", storeConnectionId: "s-1" }, { destinationId: "s-2", author: " ana " })).toEqual({
      kind: "migrateGrilling",
      sourceStoreConnectionId: "s-1",
      destinationStoreConnectionId: "s-2",
      grillingId: "g-1",
      destinationAuthor: " ana ",
    });
    expect(migrateAction({ id: "g-1", storeConnectionId: "s-1" }, { destinationId: null, author: "ana" })).toBeNull();
  });
});
