// What the Questions panel shows of a Grilling, worded: badges, footers, preview notes and the
// open buttons' labels of its posts, which post is open and which is current, how a post's
// surface is drawn, the first Drive's area, the brand of a Drive's runtime, and the Move Store
// form. Pure; the panel's components only place these on the page.

import type { AttachmentMetadataDto, RuntimeSelectionDto, StoreConnectionDto } from "../contract.gen";
import type { ActionOf } from "./actions";
import { markdownPlainText } from "./markdown";
import {
  currentQuestion,
  kQuestionStateLabels,
  selectedAnswerText,
  shownQuestion,
  type PendingOutcomePost,
  type Post,
  type QuestionPost,
  type QuestionState,
  type UnderstandingPreview,
} from "./posts";
import {
  longUsageText,
  presentDriveStatus,
  usageSummaryOfElement,
  type DriveStatusPresentation,
} from "./presentation";
import type { FocusTarget } from "./selection";
import { sameQuestionRef, type TranscriptSource } from "./transcript";
import { sameJson } from "./workspace";

export type PlainText = (markdown: string) => string;

// ---------------------------------------------------------------------------------------------
// Question posts

// The kit's badge tones.
export type PostTone = "primary" | "green" | "red" | "warning" | "link" | "muted";

export const kQuestionStateTones: Readonly<Record<QuestionState, PostTone>> = {
  waitingForAnswer: "primary",
  answersAvailable: "warning",
  answerSelected: "green",
  driveActive: "link",
  resolved: "green",
  superseded: "muted",
  closed: "muted",
  needsAttention: "red",
};

// States in which the chosen Answer is part of what the Question came to.
const kStatesNamingSelectedAnswer: ReadonlySet<QuestionState> = new Set(["answerSelected", "resolved", "superseded", "closed"]);

export function longStateLabel(state: QuestionState, selectedAnswerText: string | null): string {
  const label = kQuestionStateLabels[state];
  const text = selectedAnswerText?.trim() ?? "";
  return text !== "" && kStatesNamingSelectedAnswer.has(state) ? `${label}. Selected Answer: ${text}` : label;
}

export function answerSummary(post: Pick<QuestionPost, "answerCount" | "selectedAnswer" | "awaitsAnswer">): string {
  const count = post.answerCount;
  const selected = post.selectedAnswer !== null;
  if (count <= 0) return post.awaitsAnswer ? "Answer this" : "No answers";
  if (count === 1) return selected ? "1 answer · selected" : "1 answer";
  return selected ? `${count} answers · one selected` : `${count} answers`;
}

// Null when the post has no understanding previews.
export function understandingSummary(previews: readonly Pick<UnderstandingPreview, "superseded">[]): string | null {
  const previous = previews.filter((preview) => preview.superseded).length;
  const current = previews.length - previous;
  if (current === 0) {
    if (previous === 0) return null;
    return previous === 1 ? "1 previous Resolved Understanding" : `${previous} previous Resolved Understandings`;
  }
  const head = current === 1 ? "Resolved Understanding" : `${current} Resolved Understandings`;
  if (previous === 0) return head;
  return previous === 1 ? `${head}; 1 previous understanding` : `${head}; ${previous} previous understandings`;
}

export interface PreviewNote {
  state: "current" | "superseded";
  label: string;
  // One line of plain text.
  text: string;
  accessibleText: string;
}

export function understandingNote(preview: Pick<UnderstandingPreview, "text" | "superseded">, plainText: PlainText = markdownPlainText): PreviewNote {
  const label = preview.superseded ? "Previous Resolved Understanding" : "Resolved Understanding";
  const plain = plainText(preview.text);
  const text = plain === "" ? "Understanding available in Question Thread" : plain;
  return { state: preview.superseded ? "superseded" : "current", label, text, accessibleText: `${label}: ${text}` };
}

export interface QuestionPostView {
  badge: string;
  tone: PostTone;
  stateLabel: string;
  answerSummary: string;
  // The long usage text of the Drive that wrote the Question; null when there is nothing to show.
  usageText: string | null;
  notes: PreviewNote[];
  openLabel: string;
}

export function questionPostView(post: QuestionPost, plainText: PlainText = markdownPlainText): QuestionPostView {
  const answers = answerSummary(post);
  const summary = understandingSummary(post.understandings);
  const openLabel =
    `Open Question ${post.number}: ${post.title} thread. ${longStateLabel(post.state, selectedAnswerText(post, plainText))}. ` +
    `${answers}. ${post.body}` +
    (summary === null ? "" : ` Contains ${summary}.`);
  return {
    badge: `#${post.number}`,
    tone: kQuestionStateTones[post.state],
    stateLabel: kQuestionStateLabels[post.state],
    answerSummary: answers,
    usageText: longUsageText(usageSummaryOfElement(post.usage)),
    notes: post.understandings.map((preview) => understandingNote(preview, plainText)),
    openLabel,
  };
}

// ---------------------------------------------------------------------------------------------
// Outcome and legacy posts

export const kOutcomeOpenLabel = "Open Grilling Outcome. The final synthesis that closes this Grilling.";

export function outcomeNote(text: string, plainText: PlainText = markdownPlainText): { text: string; accessibleText: string } {
  const plain = plainText(text);
  const preview = plain === "" ? "Outcome available in its own chat" : plain;
  return { text: preview, accessibleText: `Grilling Outcome: ${preview}` };
}

export function pendingOutcomeOpenLabel(post: Pick<PendingOutcomePost, "state" | "text">): string {
  return `Open Grilling Outcome. ${longStateLabel(post.state, null)}. ${post.text}`;
}

export function legacyUnderstandingLabel(superseded: boolean): string {
  return superseded ? "Previous Legacy Resolved Understanding" : "Legacy Resolved Understanding";
}

// ---------------------------------------------------------------------------------------------
// Which post is open, current, openable or muted, and how it is drawn

// The post the Question Thread panel (or the Outcome pane) shows: the Outcome post, or the pending
// one, while the focus is on the Outcome; otherwise the shown Question's post.
export function openPostId(posts: readonly Post[], focus: FocusTarget | null): string | null {
  if (focus !== null && focus.kind === "outcome") {
    const outcome =
      posts.find((post) => post.kind === "pendingOutcome") ??
      posts.find((post) => post.kind === "outcome" && !post.superseded);
    return outcome?.id ?? null;
  }
  const shown = shownQuestion(posts, focus === null ? null : focus.question);
  return questionPostId(posts, shown);
}

// The post of the Question the Grilling returns to.
export function currentPostId(posts: readonly Post[]): string | null {
  return questionPostId(posts, currentQuestion(posts));
}

function questionPostId(posts: readonly Post[], ref: ReturnType<typeof currentQuestion>): string | null {
  if (ref === null) return null;
  const post = posts.find((candidate) => candidate.kind === "question" && sameQuestionRef(candidate, ref));
  return post?.id ?? null;
}

// A Question opens its thread, which must be one of the Grilling's; the current Outcome and the
// pending one open the Outcome pane. Superseded Outcomes and legacy understandings lead nowhere.
export function postOpenable(post: Post, threadIds: ReadonlySet<string>): boolean {
  switch (post.kind) {
    case "question":
      return threadIds.has(post.threadId);
    case "outcome":
      return !post.superseded;
    case "pendingOutcome":
      return true;
    case "legacyUnderstanding":
      return false;
  }
}

// Work that later work replaced is drawn muted.
export function postMuted(post: Post): boolean {
  return post.kind !== "pendingOutcome" && post.superseded;
}

export interface PostFlags {
  openable: boolean;
  open: boolean;
  muted: boolean;
  current: boolean;
}

// "open": primary left border on a faint primary background; "muted": faint muted background;
// "interactive": lightens on hover with the pointer cursor; "current": primary left border only.
export type PostSurface = "open" | "muted" | "interactive" | "current" | "plain";

export function postSurface(flags: PostFlags): PostSurface {
  if (flags.openable) {
    if (flags.open) return "open";
    if (flags.muted) return "muted";
    return "interactive";
  }
  return flags.current ? "current" : "plain";
}

// The new posts with every post equal in content to one of the previous list replaced by that
// previous object, and the previous list itself when nothing changed, so keyed rows stay.
export function reusePosts(previous: readonly Post[] | undefined, next: readonly Post[]): readonly Post[] {
  if (previous === undefined || previous.length === 0) return next;
  const byId = new Map(previous.map((post) => [post.id, post]));
  let unchanged = previous.length === next.length;
  const merged = next.map((post, index) => {
    const before = byId.get(post.id);
    const kept = before !== undefined && sameJson(before, post) ? before : post;
    if (kept !== previous[index]) unchanged = false;
    return kept;
  });
  return unchanged ? previous : merged;
}

// How many posts are on the page after one more slice of rendering.
export function nextRenderLimit(limit: number, total: number, slice: number): number {
  return Math.min(total, Math.max(limit, 0) + Math.max(slice, 1));
}

// ---------------------------------------------------------------------------------------------
// The first Drive

export type InitialDriveArea =
  | { kind: "none" }
  // No Drive status to show yet.
  | { kind: "preparing" }
  | {
      kind: "status";
      driveId: string;
      presentation: DriveStatusPresentation;
      usageText: string | null;
      runtimeSelection: RuntimeSelectionDto;
    };

export const kPreparingText = "The first Drive is preparing this Grilling's Questions.";

// Shown only until the Grilling has its first Question. `mayAct` is the Grilling's authored flag.
export function initialDriveArea(
  grilling: Pick<TranscriptSource, "transcript" | "driveStatuses" | "driveUsages"> & { runtimeSelection: RuntimeSelectionDto },
  mayAct: boolean,
): InitialDriveArea {
  if (grilling.transcript.some((entry) => entry.kind === "question")) return { kind: "none" };
  let element = null;
  for (let index = grilling.driveStatuses.length - 1; index >= 0 && element === null; index -= 1) {
    const candidate = grilling.driveStatuses[index]!;
    if (candidate.question === null) element = candidate;
  }
  if (element === null) return { kind: "preparing" };
  const usage = grilling.driveUsages.find((candidate) => candidate.driveId === element.driveId) ?? null;
  return {
    kind: "status",
    driveId: element.driveId,
    presentation: presentDriveStatus(element.summary, mayAct),
    usageText: longUsageText(usageSummaryOfElement(usage)),
    // A Drive that has not run yet will run with the Grilling's own selection.
    runtimeSelection: usage?.runtimeSelection ?? grilling.runtimeSelection,
  };
}

// ---------------------------------------------------------------------------------------------
// Brands of a runtime selection

export type BrandMark = "openai" | "anthropic" | "openrouter" | null;

export interface Brand {
  label: string;
  mark: BrandMark;
}

export function harnessBrand(id: string): Brand {
  if (id === "codex") return { label: "OpenAI Codex", mark: "openai" };
  if (id === "claude") return { label: "Claude Code", mark: "anthropic" };
  return { label: id.trim() === "" ? "Unknown Agent Harness" : id, mark: null };
}

export function providerBrand(id: string): Brand {
  switch (id) {
    case "openai":
    case "openai_subscription":
      return { label: "OpenAI", mark: "openai" };
    case "anthropic":
    case "anthropic_subscription":
    case "anthropic_api_key":
      return { label: "Anthropic", mark: "anthropic" };
    case "openrouter":
      return { label: "OpenRouter", mark: "openrouter" };
    default:
      return { label: id.trim() === "" ? "Unknown AI Provider" : id, mark: null };
  }
}

// ---------------------------------------------------------------------------------------------
// Attachments

// 900 -> "900 B", 1536 -> "1.5 KB", 2048 -> "2 KB", 3 * 1048576 -> "3 MB".
export function attachmentSizeText(bytes: number): string {
  const size = Number.isFinite(bytes) ? Math.max(0, Math.trunc(bytes)) : 0;
  if (size < 1024) return `${size} B`;
  const [value, unit] = size < 1_048_576 ? [size / 1024, "KB"] : [size / 1_048_576, "MB"];
  const rounded = Math.round(value * 10) / 10;
  return `${Number.isInteger(rounded) ? rounded.toFixed(0) : rounded.toFixed(1)} ${unit}`;
}

export function attachmentDetail(attachment: Pick<AttachmentMetadataDto, "sizeBytes" | "mediaType">): string {
  return `${attachmentSizeText(attachment.sizeBytes)} · ${attachment.mediaType}`;
}

// ---------------------------------------------------------------------------------------------
// Move Store

export interface MoveDestination {
  id: string;
  name: string;
}

// Every Store Connection but the Grilling's own, in the snapshot's order.
export function moveDestinations(storeConnectionId: string, stores: readonly StoreConnectionDto[]): MoveDestination[] {
  return stores.filter((store) => store.id !== storeConnectionId).map((store) => ({ id: store.id, name: store.name }));
}

// Whoever acts in the destination Store, else the Grilling's author as it is known here.
export function defaultDestinationAuthor(
  destinationId: string | null,
  stores: readonly StoreConnectionDto[],
  grillingAuthor: string,
): string {
  const user = stores.find((store) => store.id === destinationId)?.currentUser ?? null;
  return user !== null && user.trim() !== "" ? user : grillingAuthor;
}

export interface MoveForm {
  destinationId: string | null;
  author: string;
  // A move of this Grilling is on its way.
  sending: boolean;
}

export function moveGrillingEnabled(form: MoveForm, destinations: readonly MoveDestination[]): boolean {
  return (
    !form.sending &&
    form.author.trim() !== "" &&
    form.destinationId !== null &&
    destinations.some((destination) => destination.id === form.destinationId)
  );
}

export function migrateAction(
  grilling: { id: string; storeConnectionId: string },
  form: Pick<MoveForm, "destinationId" | "author">,
): ActionOf<"migrateGrilling"> | null {
  if (form.destinationId === null) return null;
  return {
    kind: "migrateGrilling",
    sourceStoreConnectionId: grilling.storeConnectionId,
    destinationStoreConnectionId: form.destinationId,
    grillingId: grilling.id,
    destinationAuthor: form.author,
  };
}
