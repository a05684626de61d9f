// What the Question Thread panel shows for the Question it shows: the header, the messages with
// their provenance and usage, which Drive display stands under them, the wording of the Drive
// Again and Reopen confirmations, and where the focus goes after an action. Pure; the panel
// renders these and sends the actions.

import type { RuntimeSelectionDto } from "../contract.gen";
import { sameJson } from "./workspace";
import type { GrillingRecord, QueueState } from "./policy";
import { harnessBrand, providerBrand, type Brand } from "./questions_view";
import {
  aggregateUsage,
  compactUsageText,
  longUsageText,
  presentDriveStatus,
  threadDriveStatus,
  threadMessages,
  usageSummaryOfElement,
  type DriveStatusPresentation,
  type ThreadMessage,
  type UsageSummary,
} from "./presentation";
import {
  entriesOfQuestion,
  sameQuestionRef,
  usageOfEntry,
  type AnswerEntry,
  type DriveStatusElement,
  type DriveUsageElement,
  type QuestionRef,
  type TranscriptEntry,
} from "./transcript";

// ---------------------------------------------------------------------------------------------
// Runtime

// The Grilling's runtime in one line: harness, provider, model and reasoning level.
export function runtimeLabel(selection: RuntimeSelectionDto): string {
  const parts = [harnessBrand(selection.harness).label, providerBrand(selection.provider).label];
  if (selection.model.trim() !== "") parts.push(selection.model);
  if (selection.reasoningLevel.trim() !== "") parts.push(selection.reasoningLevel);
  return parts.join(" · ");
}

// ---------------------------------------------------------------------------------------------
// Header

export const kQueueStateLabels: Readonly<Record<QueueState, string>> = {
  waitingForAnswer: "Waiting for Answer",
  driveActive: "Drive active",
  needsAttention: "Needs attention",
  resolved: "Resolved",
};

export type HeaderTone = "primary" | "red" | "green";

export const kQueueStateTones: Readonly<Record<QueueState, HeaderTone>> = {
  waitingForAnswer: "primary",
  driveActive: "primary",
  needsAttention: "red",
  resolved: "green",
};

export const kPreparingThreadsHeading = "Preparing Question Threads";
export const kNoQuestionText = "Open a Question to read its Answers.";
export const kReturningText = "Returning to the current Question…";

export interface ThreadHeader {
  tone: HeaderTone;
  // The shown Question's number; null when the thread no longer lists it.
  number: number | null;
  title: string;
  // The queue-state label, then " · Routed to " and the name when the shown Question is routed.
  detail: string;
  // The compact usage text of the thread's Drives; null shows no line.
  usage: string | null;
}

type HeaderSource = Pick<GrillingRecord, "threads" | "threadEntries" | "driveUsages">;

// The aggregate usage of the Drives that worked on a thread; none before any of them ran.
export function threadUsageSummary(usages: readonly DriveUsageElement[], threadId: string): UsageSummary {
  const own = usages.filter((element) => element.question !== null && element.question.threadId === threadId);
  return own.length === 0 ? { kind: "none" } : aggregateUsage(own.map((element) => element.usage));
}

export function threadHeader(grilling: HeaderSource, shown: QuestionRef): ThreadHeader {
  const entry = grilling.threadEntries.find((candidate) => candidate.id === shown.threadId);
  const question = grilling.threads
    .find((thread) => thread.id === shown.threadId)
    ?.questions.find((candidate) => candidate.turn === shown.turn);
  const state: QueueState = entry?.state ?? "waitingForAnswer";
  const routedTo = question?.routedTo ?? null;
  const label = kQueueStateLabels[state];
  return {
    tone: kQueueStateTones[state],
    number: question?.number ?? null,
    title: entry?.title ?? shown.threadId,
    detail: routedTo === null ? label : `${label} · Routed to ${routedTo}`,
    usage: compactUsageText(threadUsageSummary(grilling.driveUsages, shown.threadId)),
  };
}

// ---------------------------------------------------------------------------------------------
// Conversation

export interface Provenance {
  // The runtime recorded on the producing Drive; null when no producing Drive is known.
  runtime: RuntimeSelectionDto | null;
  harness: Brand;
  provider: Brand;
  // Read by assistive technology in place of the marks.
  text: string;
}

export interface ConversationMessage extends ThreadMessage {
  // Set on messages the agent wrote: the runtime of the Drive that produced them.
  provenance: Provenance | null;
  // The short text of a person's avatar.
  avatarText: string;
  // The long usage text of the producing Drive; null shows no line.
  usage: string | null;
  // Resolved Understandings and Outcomes that still stand are set off from the rest.
  highlighted: boolean;
}

export interface Conversation {
  grillingId: string;
  question: QuestionRef;
  messages: ConversationMessage[];
}

export function avatarText(name: string): string {
  const first = Array.from(name.trim())[0];
  return first === undefined ? "?" : first.toUpperCase();
}

// A message without a known producing Drive names the runtime as unknown rather than guessing.
export function provenanceOf(usage: DriveUsageElement | null): Provenance {
  const runtime = usage?.runtimeSelection ?? null;
  const harness = harnessBrand(runtime?.harness ?? "");
  const provider = providerBrand(runtime?.provider ?? "");
  return { runtime, harness, provider, text: `AI Provider ${provider.label}; Agent Harness ${harness.label}` };
}

const kAgentKinds: ReadonlySet<ThreadMessage["kind"]> = new Set(["question", "resolvedUnderstanding", "outcome"]);

type ConversationSource = Pick<GrillingRecord, "id" | "isAuthor" | "transcript" | "producingDrives" | "driveUsages">;

// The exchange of the shown Question: the Question, its Answers and the understandings that name
// it, in transcript order. Selecting an Answer is offered to the Grilling's author.
export function buildConversation(grilling: ConversationSource, shown: QuestionRef): Conversation {
  const entries: TranscriptEntry[] = entriesOfQuestion(grilling.transcript, shown);
  const messages = threadMessages(entries, grilling.id, grilling.isAuthor).map((message): ConversationMessage => {
    const producing = usageOfEntry(grilling, message.entryId);
    const agent = kAgentKinds.has(message.kind);
    return {
      ...message,
      provenance: agent ? provenanceOf(producing) : null,
      avatarText: avatarText(message.authorName),
      usage: longUsageText(usageSummaryOfElement(producing)),
      highlighted: !message.superseded && (message.kind === "resolvedUnderstanding" || message.kind === "outcome"),
    };
  });
  return { grillingId: grilling.id, question: { threadId: shown.threadId, turn: shown.turn }, messages };
}

// A conversation computed for another Grilling or Question is not shown.
export function conversationMatches(
  conversation: Conversation | null,
  grillingId: string,
  shown: QuestionRef | null,
): conversation is Conversation {
  return conversation !== null && conversation.grillingId === grillingId && sameQuestionRef(conversation.question, shown);
}

// Messages equal to one of the previous list keep the previous object, so keyed rows stay.
export function keepUnchangedMessages(
  previous: readonly ConversationMessage[],
  next: ConversationMessage[],
): ConversationMessage[] {
  if (previous.length === 0) return next;
  const byId = new Map(previous.map((message) => [message.entryId, message]));
  let reused = 0;
  const kept = next.map((message) => {
    const before = byId.get(message.entryId);
    if (before !== undefined && sameJson(before, message)) {
      reused += 1;
      return before;
    }
    return message;
  });
  return reused === previous.length && kept.length === previous.length ? (previous as ConversationMessage[]) : kept;
}

// ---------------------------------------------------------------------------------------------
// Drive displays

export type DriveDisplay =
  | { kind: "none" }
  // `driveId`: the running Drive of the shown Question, whose progress the block shows.
  | { kind: "running"; presentation: DriveStatusPresentation; driveId: string | null }
  | { kind: "queued"; presentation: DriveStatusPresentation }
  // `driveId`: the Drive whose state the row shows, which "Retry failed Drive" retries.
  | { kind: "status"; presentation: DriveStatusPresentation; driveId: string | null };

type DisplaySource = Pick<GrillingRecord, "driveStatuses" | "isAuthor">;

function lastElementFor(statuses: readonly DriveStatusElement[], shown: QuestionRef, state?: DriveStatusElement["summary"]["state"]) {
  for (let index = statuses.length - 1; index >= 0; index -= 1) {
    const element = statuses[index]!;
    if (element.question === null || !sameQuestionRef(element.question, shown)) continue;
    if (state === undefined || element.summary.state === state) return element;
  }
  return null;
}

// The one display under the messages, from the shown Question's Drive status. Stop and retry
// are offered to the Grilling's author.
export function driveDisplay(grilling: DisplaySource, shown: QuestionRef): DriveDisplay {
  const summary = threadDriveStatus(grilling, shown);
  if (summary === null) return { kind: "none" };
  const presentation = presentDriveStatus(summary, grilling.isAuthor);
  switch (summary.state) {
    case "running":
      return { kind: "running", presentation, driveId: lastElementFor(grilling.driveStatuses, shown, "running")?.driveId ?? null };
    case "queued":
      return { kind: "queued", presentation };
    default:
      return { kind: "status", presentation, driveId: lastElementFor(grilling.driveStatuses, shown)?.driveId ?? null };
  }
}

export type StatusRowTone = "neutral" | "warning" | "error";

export function bannerTone(presentation: Pick<DriveStatusPresentation, "tone">): StatusRowTone {
  switch (presentation.tone) {
    case "muted":
      return "neutral";
    case "warning":
      return "warning";
    case "red":
      return "error";
  }
}

export const kRetryNote = "Retry may cause another provider charge because Tarnwick makes no exactly-once billing claim.";
export const kStopNote = "Stopping does not refund what this Drive has already spent.";

// ---------------------------------------------------------------------------------------------
// Confirmations

type DialogSource = Pick<GrillingRecord, "threads" | "transcript" | "runtimeSelection">;

export interface Confirmation {
  title: string;
  description: string;
  confirmLabel: string;
}

export function questionNumberOf(grilling: Pick<GrillingRecord, "threads">, ref: QuestionRef | null): number | null {
  if (ref === null) return null;
  const thread = grilling.threads.find((candidate) => candidate.id === ref.threadId);
  return thread?.questions.find((question) => question.turn === ref.turn)?.number ?? null;
}

// The Markdown of the Answer Drive Again would use: the target Question's last selected, current
// Answer.
export function selectedAnswerBody(transcript: readonly TranscriptEntry[], target: QuestionRef | null): string | null {
  if (target === null) return null;
  let found: AnswerEntry | null = null;
  for (const entry of transcript) {
    if (entry.kind !== "answer" || !entry.selected || entry.superseded) continue;
    if (entry.threadId === target.threadId && entry.turn === target.turn) found = entry;
  }
  return found?.body ?? null;
}

// `plainText` turns the selected Answer's Markdown into the text the description quotes.
export function driveAgainConfirmation(
  grilling: DialogSource,
  target: QuestionRef | null,
  queues: boolean,
  plainText: (markdown: string) => string,
): Confirmation {
  const number = questionNumberOf(grilling, target);
  const body = selectedAnswerBody(grilling.transcript, target);
  const text = body === null ? "" : plainText(body).trim();
  const lead = queues
    ? "The running Drive keeps its frozen inputs. Confirming queues another Drive"
    : "This starts another Drive";
  return {
    title: number === null ? "Drive this Question again?" : `Drive Question #${number} again?`,
    description:
      `${lead} using Selected Answer: ${text === "" ? "no selected Answer is available" : text}. ` +
      `Current Runtime: ${runtimeLabel(grilling.runtimeSelection)}. Your Provider may charge.`,
    confirmLabel: queues ? "Queue Drive Again" : "Drive Again",
  };
}

// An Outcome stands while the Grilling records one or the transcript holds a current one.
export function hasOutcome(grilling: Pick<GrillingRecord, "outcome" | "transcript">): boolean {
  return grilling.outcome !== null || grilling.transcript.some((entry) => entry.kind === "outcome" && !entry.superseded);
}

export function reopenConfirmation(title: string | null, outcome: boolean): Confirmation {
  return {
    title: title === null ? "Reopen this Question Thread?" : `Reopen ${title}?`,
    description:
      "This reopens the Thread for more Questions" +
      (outcome ? " and discards this Grilling's Outcome" : "") +
      ". Its Resolved Understanding stops being the conclusion, and Tarnwick cannot restore either — you would reach a new one by answering again.",
    confirmLabel: outcome ? "Reopen and discard the Outcome" : "Reopen Thread",
  };
}

export function reopenAccessibleLabel(label: string, title: string | null): string {
  return title === null ? label : `${label} Question Thread ${title}`;
}

// ---------------------------------------------------------------------------------------------
// Focus after an action

export type ThreadAction = "selectAnswer" | "driveAgain" | "retryDrive" | "cancelDrive" | "reopenThread" | "claimThread";

// The control each action hands the focus to when it is there and usable: the next step the
// user is likely to take.
export const kActionFocusSlots: Readonly<Record<ThreadAction, string>> = {
  selectAnswer: "drive-again-trigger",
  driveAgain: "cancel-drive",
  retryDrive: "cancel-drive",
  cancelDrive: "drive-again-trigger",
  reopenThread: "composer",
  claimThread: "composer",
};

export const kFocusPanelIds = ["question-thread-panel", "questions-panel", "workspace-panel"] as const;

export interface FocusPlan {
  // Tried in order inside the Question Thread panel.
  selectors: string[];
  // Then the first of these panels that takes the focus.
  panelIds: readonly string[];
}

export function actionFocusPlan(action: ThreadAction): FocusPlan {
  return {
    selectors: [`[data-slot='${kActionFocusSlots[action]}']:not([disabled])`, "form[data-slot='composer']"],
    panelIds: kFocusPanelIds,
  };
}
