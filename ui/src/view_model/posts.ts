// The posts of the Questions panel, the state of each Question, their order, and which Question
// a Grilling returns to. Built once per Grilling record and shared by every view that reads them.

import { markdownPlainText } from "./markdown";
import {
  needsAttention,
  sameQuestionRef,
  outcomeDriveStatus,
  type AnswerEntry,
  type DriveStatusElement,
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

// Plain text of the post's selected Answer; null when there is none or it is empty. Worked out
// only for the rows that show it, since a long Grilling has hundreds of selected Answers.
export function selectedAnswerText(post: Pick<QuestionPost, "selectedAnswer">, plainText: PlainText = markdownPlainText): string | null {
  if (post.selectedAnswer === null) return null;
  const text = plainText(post.selectedAnswer.body);
  return text === "" ? null : text;
}

function questionState(
  own: readonly DriveStatusElement[],
  entry: QuestionEntry,
  facts: { selected: boolean; answerCount: number; awaitsAnswer: boolean; currentOfResolvedThread: boolean },
): QuestionState {
  if (entry.superseded) return "superseded";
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

// A turn, being a number, never holds the separator: two refs share a key only when they are equal.
function refKey(ref: QuestionRef): string {
  return `${ref.threadId}\u0000${ref.turn}`;
}

function groupBy<T>(items: readonly T[], key: (item: T) => string | null): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const k = key(item);
    if (k === null) continue;
    const group = groups.get(k);
    if (group === undefined) groups.set(k, [item]);
    else group.push(item);
  }
  return groups;
}

// The first element for each key, as a search from the front would find it.
function firstBy<T>(items: readonly T[], key: (item: T) => string): Map<string, T> {
  const firsts = new Map<string, T>();
  for (const item of items) {
    const k = key(item);
    if (!firsts.has(k)) firsts.set(k, item);
  }
  return firsts;
}

// The posts in the order the Questions panel lists them after the Brief post.
export function buildPosts(source: TranscriptSource): Post[] {
  const transcript = source.transcript;
  const questions = transcript.filter((entry): entry is QuestionEntry => entry.kind === "question");
  const answers = transcript.filter((entry): entry is AnswerEntry => entry.kind === "answer");
  const understandings = transcript.filter((entry): entry is UnderstandingEntry => entry.kind === "understanding");
  const threads = new Map(source.threads.map((thread) => [thread.id, thread]));

  // The last Question of each thread that is not superseded.
  const currentOfThread = new Map<string, QuestionEntry>();
  for (const entry of questions) if (!entry.superseded) currentOfThread.set(entry.threadId, entry);

  const questionKeys = new Set(questions.map(refKey));
  const answersOf = groupBy(answers, refKey);
  const understandingsOf = groupBy(understandings, (entry) => (entry.source === null ? null : refKey(entry.source)));
  const statusesOf = groupBy(source.driveStatuses, (element) => (element.question === null ? null : refKey(element.question)));
  const producing = firstBy(source.producingDrives, ([entryId]) => entryId);
  const usages = firstBy(source.driveUsages, (element) => element.driveId);
  const usageOf = (entryId: string): DriveUsageElement | null => {
    const driveId = producing.get(entryId)?.[1];
    return driveId === undefined ? null : (usages.get(driveId) ?? null);
  };
  const namesQuestion = (entry: UnderstandingEntry) => entry.source !== null && questionKeys.has(refKey(entry.source));
  const preview = (entry: UnderstandingEntry): UnderstandingPreview => ({
    id: entry.id,
    text: entry.text,
    superseded: entry.superseded,
    usage: usageOf(entry.id),
  });

  const posts: Post[] = [];
  const pending = pendingOutcomePost(source);
  if (pending !== null) posts.push(pending);

  for (const entry of transcript) {
    switch (entry.kind) {
      case "question": {
        const key = refKey(entry);
        const thread = threads.get(entry.threadId);
        const own = answersOf.get(key) ?? [];
        let selectedAnswer: AnswerEntry | null = null;
        for (const answer of own) if (answer.selected) selectedAnswer = answer;
        const threadOpen =
          thread !== undefined && thread.state !== "resolved" && thread.questions.some((question) => !question.superseded);
        const awaitsAnswer = !entry.superseded && threadOpen;
        const related = understandingsOf.get(key) ?? [];
        const state = questionState(statusesOf.get(key) ?? [], entry, {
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
          awaitsAnswer,
          understandings: [
            ...related.filter((understanding) => !understanding.superseded).map(preview),
            ...related.filter((understanding) => understanding.superseded).map(preview),
          ],
          usage: usageOf(entry.id),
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
            usage: usageOf(entry.id),
          });
        }
        break;
      case "outcome":
        posts.push({
          kind: "outcome",
          id: entry.id,
          text: entry.text,
          superseded: entry.superseded,
          usage: usageOf(entry.id),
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

type PostParts = Pick<TranscriptSource, "threads" | "producingDrives" | "driveStatuses" | "driveUsages">;

interface BuiltPosts {
  parts: PostParts;
  posts: readonly Post[];
}

// A record rebuilt for its flags alone (pinned, archived, its open thread) keeps its transcript
// and Drive lists, and so finds its posts here; one with new parts gets new posts.
const builtPosts = new WeakMap<TranscriptSource["transcript"], BuiltPosts>();

function sameParts(a: PostParts, b: PostParts): boolean {
  return (
    a.threads === b.threads &&
    a.producingDrives === b.producingDrives &&
    a.driveStatuses === b.driveStatuses &&
    a.driveUsages === b.driveUsages
  );
}

// The posts of a record, built once for its transcript and Drive lists and shared by every view;
// nobody may change them.
export function postsOfRecord(source: TranscriptSource): readonly Post[] {
  const built = builtPosts.get(source.transcript);
  if (built !== undefined && sameParts(built.parts, source)) return built.posts;
  const posts = buildPosts(source);
  const { threads, producingDrives, driveStatuses, driveUsages } = source;
  builtPosts.set(source.transcript, { parts: { threads, producingDrives, driveStatuses, driveUsages }, posts });
  return posts;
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

