// The posts of the Questions panel, the state of each Question, their order, and which Question
// a Grilling returns to. Recomputed from the Grilling record every time; nothing is kept.

import { markdownPlainText } from "./markdown";
import {
  needsAttention,
  sameQuestionRef,
  usageOfEntry,
  outcomeDriveStatus,
  type AnswerEntry,
  type DriveStatusSummary,
  type DriveUsageElement,
  type QuestionEntry,
  type QuestionRef,
  type TranscriptSource,
  type UnderstandingEntry,
} from "./transcript";

export type QuestionState =
  | "waitingForAnswer"
  | "answersAvailable"
  | "answerSelected"
  | "driveActive"
  | "resolved"
  | "superseded"
  | "closed"
  | "needsAttention";

export const kQuestionStateLabels: Readonly<Record<QuestionState, string>> = {
  waitingForAnswer: "Waiting for Answer",
  answersAvailable: "Answers available",
  answerSelected: "Answer selected",
  driveActive: "Drive active",
  resolved: "Resolved",
  superseded: "Superseded",
  closed: "Closed",
  needsAttention: "Needs attention",
};

// The states of Questions still in play.
export function isActiveQuestionState(state: QuestionState): boolean {
  return (
    state === "waitingForAnswer" || state === "answersAvailable" || state === "driveActive" || state === "needsAttention"
  );
}

export interface UnderstandingPreview {
  id: string;
  text: string;
  superseded: boolean;
  usage: DriveUsageElement | null;
}

export interface QuestionPost {
  kind: "question";
  // The Question entry's id.
  id: string;
  threadId: string;
  turn: number;
  number: number;
  // The thread's title, or its id when the thread is not in the Grilling.
  title: string;
  // Markdown.
  body: string;
  superseded: boolean;
  answerCount: number;
  selectedAnswer: AnswerEntry | null;
  // Plain text of the selected answer; null when there is none or it is empty.
  selectedAnswerText: string | null;
  awaitsAnswer: boolean;
  // Current ones first, then superseded ones, each in transcript order.
  understandings: UnderstandingPreview[];
  // The Drive that wrote the Question; null when none is known.
  usage: DriveUsageElement | null;
  state: QuestionState;
}

export interface LegacyUnderstandingPost {
  kind: "legacyUnderstanding";
  id: string;
  text: string;
  superseded: boolean;
  usage: DriveUsageElement | null;
}

export interface OutcomePost {
  kind: "outcome";
  id: string;
  text: string;
  superseded: boolean;
  usage: DriveUsageElement | null;
}

export interface PendingOutcomePost {
  kind: "pendingOutcome";
  // "pending-outcome-" followed by the Outcome Drive's id.
  id: string;
  summary: DriveStatusSummary;
  text: string;
  state: "needsAttention" | "driveActive";
}

export type Post = QuestionPost | LegacyUnderstandingPost | OutcomePost | PendingOutcomePost;

export const kPendingOutcomeStoppedText =
  "Every Question is resolved, so the Outcome Drive is the only step left — and it stopped before writing one. Open this post to retry it and close this Grilling.";
export const kPendingOutcomeWritingText =
  "Every Question is resolved. The Outcome Drive is writing the synthesis that closes this Grilling.";

// One line of text from Markdown, for previews.
export type PlainText = (markdown: string) => string;

function questionRefOf(entry: { threadId: string; turn: number }): QuestionRef {
  return { threadId: entry.threadId, turn: entry.turn };
}

function questionState(
  source: TranscriptSource,
  entry: QuestionEntry,
  facts: { selected: boolean; answerCount: number; awaitsAnswer: boolean; currentOfResolvedThread: boolean },
): QuestionState {
  if (entry.superseded) return "superseded";
  const ref = questionRefOf(entry);
  const own = source.driveStatuses.filter(
    (element) => element.question !== null && sameQuestionRef(element.question, ref),
  );
  if (own.some((element) => needsAttention(element.summary))) return "needsAttention";
  if (facts.currentOfResolvedThread) return "resolved";
  if (own.some((element) => element.summary.state === "due" || element.summary.state === "running")) {
    return "driveActive";
  }
  if (facts.selected) return "answerSelected";
  if (facts.answerCount >= 1) return "answersAvailable";
  if (facts.awaitsAnswer) return "waitingForAnswer";
  return "closed";
}

function pendingOutcomePost(source: TranscriptSource): PendingOutcomePost | null {
  const element = outcomeDriveStatus(source);
  if (element === null) return null;
  const stopped = needsAttention(element.summary);
  return {
    kind: "pendingOutcome",
    id: `pending-outcome-${element.driveId}`,
    summary: element.summary,
    text: stopped ? kPendingOutcomeStoppedText : kPendingOutcomeWritingText,
    state: stopped ? "needsAttention" : "driveActive",
  };
}

const kMaxU64 = 2 ** 64;

// Smaller keys first: the pending Outcome, Questions in play by number, the Outcome and legacy
// understandings, then settled Questions by number.
function sortKey(post: Post): readonly [number, number] {
  switch (post.kind) {
    case "pendingOutcome":
      return [0, 0];
    case "question":
      return isActiveQuestionState(post.state) ? [0, Math.min(post.number + 1, kMaxU64)] : [2, post.number];
    case "outcome":
    case "legacyUnderstanding":
      return [1, 0];
  }
}

// The posts in the order the Questions panel lists them after the Brief post.
export function buildPosts(source: TranscriptSource, plainText: PlainText = markdownPlainText): Post[] {
  const transcript = source.transcript;
  const questions = transcript.filter((entry): entry is QuestionEntry => entry.kind === "question");
  const answers = transcript.filter((entry): entry is AnswerEntry => entry.kind === "answer");
  const understandings = transcript.filter((entry): entry is UnderstandingEntry => entry.kind === "understanding");
  const threads = new Map(source.threads.map((thread) => [thread.id, thread]));

  // The last Question of each thread that is not superseded.
  const currentOfThread = new Map<string, QuestionEntry>();
  for (const entry of questions) if (!entry.superseded) currentOfThread.set(entry.threadId, entry);

  const namesQuestion = (entry: UnderstandingEntry) =>
    entry.source !== null && questions.some((question) => sameQuestionRef(entry.source, questionRefOf(question)));
  const preview = (entry: UnderstandingEntry): UnderstandingPreview => ({
    id: entry.id,
    text: entry.text,
    superseded: entry.superseded,
    usage: usageOfEntry(source, entry.id),
  });

  const posts: Post[] = [];
  const pending = pendingOutcomePost(source);
  if (pending !== null) posts.push(pending);

  for (const entry of transcript) {
    switch (entry.kind) {
      case "question": {
        const ref = questionRefOf(entry);
        const thread = threads.get(entry.threadId);
        const own = answers.filter((answer) => sameQuestionRef(questionRefOf(answer), ref));
        const selectedAnswer = own.filter((answer) => answer.selected).pop() ?? null;
        const selectedText = selectedAnswer === null ? "" : plainText(selectedAnswer.body);
        const threadOpen =
          thread !== undefined && thread.state !== "resolved" && thread.questions.some((question) => !question.superseded);
        const awaitsAnswer = !entry.superseded && threadOpen;
        const related = understandings.filter((understanding) => understanding.source !== null && sameQuestionRef(understanding.source, ref));
        const state = questionState(source, entry, {
          selected: selectedAnswer !== null,
          answerCount: own.length,
          awaitsAnswer,
          currentOfResolvedThread: thread?.state === "resolved" && currentOfThread.get(entry.threadId) === entry,
        });
        posts.push({
          kind: "question",
          id: entry.id,
          threadId: entry.threadId,
          turn: entry.turn,
          number: entry.number,
          title: thread?.title ?? entry.threadId,
          body: entry.body,
          superseded: entry.superseded,
          answerCount: own.length,
          selectedAnswer,
          selectedAnswerText: selectedText === "" ? null : selectedText,
          awaitsAnswer,
          understandings: [
            ...related.filter((understanding) => !understanding.superseded).map(preview),
            ...related.filter((understanding) => understanding.superseded).map(preview),
          ],
          usage: usageOfEntry(source, entry.id),
          state,
        });
        break;
      }
      case "understanding":
        if (!namesQuestion(entry)) {
          posts.push({
            kind: "legacyUnderstanding",
            id: entry.id,
            text: entry.text,
            superseded: entry.superseded,
            usage: usageOfEntry(source, entry.id),
          });
        }
        break;
      case "outcome":
        posts.push({
          kind: "outcome",
          id: entry.id,
          text: entry.text,
          superseded: entry.superseded,
          usage: usageOfEntry(source, entry.id),
        });
        break;
      case "brief":
      case "answer":
        break;
    }
  }

  // The sort is stable, so equal keys keep transcript order.
  const keyed = posts.map((post) => ({ post, key: sortKey(post) }));
  keyed.sort((a, b) => a.key[0] - b.key[0] || (a.key[1] < b.key[1] ? -1 : a.key[1] > b.key[1] ? 1 : 0));
  return keyed.map(({ post }) => post);
}

function questionPosts(posts: readonly Post[]): QuestionPost[] {
  return posts.filter((post): post is QuestionPost => post.kind === "question");
}

// The Question a Grilling returns to: the lowest-numbered Question still in play, otherwise the
// Question post listed last.
export function currentQuestion(posts: readonly Post[]): QuestionRef | null {
  const questions = questionPosts(posts);
  let best: QuestionPost | undefined;
  for (const post of questions) {
    if (isActiveQuestionState(post.state) && (best === undefined || post.number < best.number)) best = post;
  }
  best ??= questions[questions.length - 1];
  return best === undefined ? null : questionRefOf(best);
}

// The Question that opening a thread focuses: its highest-numbered Question in play, otherwise
// its highest-numbered Question; the later post wins a tie.
export function threadFocus(posts: readonly Post[], threadId: string): QuestionRef | null {
  const ofThread = questionPosts(posts).filter((post) => post.threadId === threadId);
  const active = ofThread.filter((post) => isActiveQuestionState(post.state));
  const candidates = active.length > 0 ? active : ofThread;
  let best: QuestionPost | undefined;
  for (const post of candidates) if (best === undefined || post.number >= best.number) best = post;
  return best === undefined ? null : questionRefOf(best);
}

// The Question the Grilling detail shows: the focused one when it has a post, else the current.
export function shownQuestion(posts: readonly Post[], focus: QuestionRef | null): QuestionRef | null {
  if (focus !== null && questionPosts(posts).some((post) => sameQuestionRef(questionRefOf(post), focus))) {
    return { threadId: focus.threadId, turn: focus.turn };
  }
  return currentQuestion(posts);
}

