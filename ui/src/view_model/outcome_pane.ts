// The derived records of a Grilling's Outcome stage: the spec control (status badge, the one
// action offered and why it is disabled), the spec notice, the spec section's status, the texts
// of the Outcome pane, and the sequencing rules of the spec reader. All pure: every view
// recomputes them from the current snapshot.

import type {
  GrillingDto,
  ReadSpecDraftRequest,
  SpecDraftDto,
  SpecDraftSummaryDto,
  SpecEffectAvailabilityDto,
  SpecOutcomeCapabilityDto,
  SpecOutcomeRevisionDto,
  SpecPublicationArtifactDto,
  SpecPublicationDestinationDto,
} from "../contract.gen";
import { kBlockedReasonTexts } from "./grill_settings";
import { longUsageText, threadMessages, usageSummaryOfElement } from "./presentation";
import { avatarText, provenanceOf, type ConversationMessage } from "./thread_view";
import { usageOfEntry } from "./transcript";
import type { GrillingRecord } from "./policy";

// ---------------------------------------------------------------------------------------------
// Fixed texts

export const kOutcomeHeading = "Grilling Outcome";
export const kOutcomeHeadingId = "pending-outcome-heading";
export const kOutcomeSubtitle = "The final synthesis that closes this Grilling";
export const kPendingOutcomeText =
  "Every Question in this Grilling is resolved. This Drive writes the Outcome that closes it; until it succeeds the Grilling stays open.";
export const kOutcomeReturningText = "Returning to the current Question…";
export const kSpecFailurePrefix = "Spec draft failed. ";
export const kOutcomeComposerLabel = "Message the Outcome Drive";
export const kOutcomeComposerInputId = "outcome-composer-input";
export const kOutcomeComposerPlaceholder = "Steer the Outcome — what should change?";
export const kOutcomeComposerHint = "Starts a paid Outcome Drive with your message.";
export const kCreditTitle = "Prepare spec with selected AI; may use provider credits";
export const kCreditLead = "May use provider credits. ";
export const kCodexDisclosure =
  "For this Codex Outcome, Tarnwick sends a bounded tracked-HEAD documentation snapshot: relative paths and committed file contents only. Uncommitted, untracked, ignored, symlink, and submodule content is excluded.";
export const kClaudeDisclosure = "Claude receives only the durable Grilling and this Outcome; no repository files are sent.";

export const kSpecReaderHeadingId = "spec-reader-heading";
export const kReaderPreparingText = "The local Spec is being prepared.";
export const kReaderFailedText =
  "The local Spec could not be prepared. Retry is always explicit and may use provider credits.";
export const kReaderNotReadyText = "This local Spec is not ready to read.";
export const kReaderLoadingTitle = "Loading local Spec…";
export const kReaderLoadingText = "Loading the current local Spec…";
export const kReaderMismatchText = "The local spec no longer matches the exact current Outcome.";
export const kReaderNoLongerReadyText = "The local spec is no longer ready to read.";
export const kReaderNoTitleText = "The ready local spec has no title.";
export const kReaderNoBodyText = "The ready local spec has no body.";

// ---------------------------------------------------------------------------------------------
// The Outcome and its records

export type OutcomeRevision = SpecOutcomeRevisionDto;
export type OutcomeRuntime = "codex" | "claude";

type OutcomeSource = Pick<GrillingDto, "id" | "outcome" | "drives">;

export function sameRevision(a: OutcomeRevision, b: OutcomeRevision): boolean {
  return a.grillingId === b.grillingId && a.outcomeDriveId === b.outcomeDriveId;
}

// The Drive that wrote the current Outcome: the last standing Drive whose result is that Outcome,
// else the last standing Outcome result when the Grilling records none of its own.
export function outcomeDriveIdOf(grilling: OutcomeSource): string | null {
  const standing = grilling.drives.filter((drive) => !drive.superseded && drive.result?.kind === "grillingOutcome");
  if (grilling.outcome !== null) {
    const writer = standing.filter((drive) => drive.result?.kind === "grillingOutcome" && drive.result.body === grilling.outcome);
    return writer.at(-1)?.id ?? standing.at(-1)?.id ?? null;
  }
  return standing.at(-1)?.id ?? null;
}

export function outcomeRevisionOf(grilling: OutcomeSource): OutcomeRevision | null {
  const outcomeDriveId = outcomeDriveIdOf(grilling);
  return outcomeDriveId === null ? null : { grillingId: grilling.id, outcomeDriveId };
}

// Only the Author of the authoritative copy acts on its spec.
export function ownsSpec(grilling: Pick<GrillingDto, "isAuthor" | "copyState">): boolean {
  return grilling.isAuthor && grilling.copyState === "authoritative";
}

export function draftOfRevision(drafts: readonly SpecDraftSummaryDto[], revision: OutcomeRevision): SpecDraftSummaryDto | null {
  return drafts.find((draft) => sameRevision(draft.revision, revision)) ?? null;
}

export function outcomeRuntimeOf(grilling: Pick<GrillingDto, "drives">, outcomeDriveId: string): OutcomeRuntime | null {
  const drive = grilling.drives.find((item) => item.id === outcomeDriveId);
  const harness = drive?.execution?.runtimeSelection.harness;
  return harness === "codex" || harness === "claude" ? harness : null;
}

export function generationAvailable(
  runtime: OutcomeRuntime | null,
  capabilities: readonly SpecOutcomeCapabilityDto[],
  revision: OutcomeRevision,
): boolean {
  if (runtime === null) return false;
  const capability = capabilities.find(
    (item) => item.grillingId === revision.grillingId && item.outcomeDriveId === revision.outcomeDriveId,
  );
  return capability?.generationAvailable === true;
}

// ---------------------------------------------------------------------------------------------
// Spec control

export type StatusTone = "neutral" | "progress" | "success" | "attention" | "error";

export interface SpecStatus {
  text: string;
  tone: StatusTone;
}

export type SpecAction =
  | { kind: "publishSpec" }
  | { kind: "reviewRetry" }
  | { kind: "checkGithub"; publicationId: string; destination: SpecPublicationDestinationDto }
  | { kind: "checkPublication"; publicationId: string; destination: SpecPublicationDestinationDto };

export interface SpecControl {
  revision: OutcomeRevision;
  status: SpecStatus | null;
  action: SpecAction | null;
  retry: boolean;
  disabled: boolean;
  reason: string | null;
  costsCredits: boolean;
  generationContext: OutcomeRuntime | null;
  idBase: string;
}

export interface SpecInputs {
  specDrafts: readonly SpecDraftSummaryDto[];
  specOutcomeCapabilities: readonly SpecOutcomeCapabilityDto[];
  specEffects: SpecEffectAvailabilityDto;
}

export type SpecGrilling = Pick<GrillingDto, "id" | "isAuthor" | "copyState" | "outcome" | "drives">;

function idPart(text: string): string {
  return text.replace(/[^A-Za-z0-9_]/g, "-");
}

export function specIdBase(revision: OutcomeRevision): string {
  return `spec-outcome-${idPart(revision.grillingId)}-${idPart(revision.outcomeDriveId)}`;
}

export function specPublishButtonId(revision: OutcomeRevision): string {
  return `${specIdBase(revision)}-publish`;
}

export function specGenerationContextId(revision: OutcomeRevision): string {
  return `${specIdBase(revision)}-generation-context`;
}

// Older decoded forms may come without an artifact.
export function publishedText(artifact: SpecPublicationArtifactDto | null | undefined): string {
  if (artifact === null || artifact === undefined) return "Published";
  return artifact.kind === "githubIssue" ? `Published #${artifact.issueNumber}` : `Published ${artifact.issueIdentifier}`;
}

export function specStatus(draft: SpecDraftSummaryDto | null): SpecStatus | null {
  if (draft === null) return null;
  const publication = draft.publication;
  if (publication !== null) {
    switch (publication.state) {
      case "pending":
        return { text: "Publishing", tone: "progress" };
      case "published":
      case "reconciled":
        return { text: publishedText(publication.artifact), tone: "success" };
      case "unknown":
        return { text: "Check publication", tone: "attention" };
      case "checkedAbsent":
        return { text: "No issue found", tone: "attention" };
      case "conflict":
        return { text: "Multiple matches", tone: "error" };
    }
  }
  switch (draft.state) {
    case "queued":
      return { text: "Waiting to prepare", tone: "progress" };
    case "generating":
      return { text: "Preparing", tone: "progress" };
    case "ready":
      return { text: "Ready to review", tone: "neutral" };
    case "failed":
      return { text: "Draft failed", tone: "error" };
  }
}

interface ActionChoice {
  action: SpecAction | null;
  costsCredits: boolean;
}

function chooseAction(draft: SpecDraftSummaryDto | null, generation: boolean, effects: SpecEffectAvailabilityDto): ActionChoice {
  const none: ActionChoice = { action: null, costsCredits: false };
  if (draft === null) return generation ? { action: { kind: "publishSpec" }, costsCredits: true } : none;
  const publication = draft.publication;
  if (publication === null) {
    if (draft.state === "ready") return { action: { kind: "publishSpec" }, costsCredits: false };
    if (draft.state === "failed" && generation) return { action: { kind: "publishSpec" }, costsCredits: true };
    return none;
  }
  const github = publication.destination.kind === "github";
  const { publicationId, destination } = publication;
  if (publication.state === "unknown") {
    if (!github) return { action: { kind: "checkPublication", publicationId, destination }, costsCredits: false };
    return effects.reconcile ? { action: { kind: "checkGithub", publicationId, destination }, costsCredits: false } : none;
  }
  if (publication.state === "checkedAbsent" && github) return { action: { kind: "reviewRetry" }, costsCredits: false };
  return none;
}

function disabledAndReason(
  draft: SpecDraftSummaryDto | null,
  action: SpecAction | null,
  generation: boolean,
  effects: SpecEffectAvailabilityDto,
): { disabled: boolean; reason: string | null } {
  const byAction = { disabled: action === null, reason: null };
  if (draft === null) return byAction;
  if (draft.state === "queued") return { disabled: true, reason: "The spec draft is waiting to be prepared." };
  if (draft.state === "generating") return { disabled: true, reason: "The spec draft is still being prepared." };
  const publication = draft.publication;
  if (publication !== null) {
    switch (publication.state) {
      case "pending":
        return { disabled: true, reason: "Publication is already in progress." };
      case "published":
      case "reconciled":
        return { disabled: true, reason: "This Outcome already has a published spec." };
      case "conflict":
        return { disabled: true, reason: "Resolve the existing publication state before trying again." };
      case "unknown":
        if (publication.destination.kind === "github" && !effects.reconcile) {
          return { disabled: true, reason: "GitHub publication reconciliation is unavailable." };
        }
        return { disabled: false, reason: null };
      case "checkedAbsent":
        return { disabled: false, reason: null };
    }
  }
  if (draft.state === "failed" && !generation) {
    return { disabled: true, reason: "The exact Outcome runtime cannot prepare this failed draft again." };
  }
  return byAction;
}

// The spec control of a Grilling's current Outcome, or null when there is none to show.
export function buildSpecControl(grilling: SpecGrilling, inputs: SpecInputs): SpecControl | null {
  if (!ownsSpec(grilling)) return null;
  const revision = outcomeRevisionOf(grilling);
  if (revision === null) return null;
  const draft = draftOfRevision(inputs.specDrafts, revision);
  const publication = draft?.publication ?? null;
  // Linear publications come only from automatic publication; only an uncertain one is offered.
  if (publication !== null && publication.destination.kind === "linear" && publication.state !== "unknown") return null;
  const runtime = outcomeRuntimeOf(grilling, revision.outcomeDriveId);
  const generation = generationAvailable(runtime, inputs.specOutcomeCapabilities, revision);
  const { action, costsCredits } = chooseAction(draft, generation, inputs.specEffects);
  const { disabled, reason } = disabledAndReason(draft, action, generation, inputs.specEffects);
  return {
    revision,
    status: specStatus(draft),
    action,
    retry: action?.kind === "reviewRetry",
    disabled,
    reason,
    costsCredits,
    generationContext: costsCredits ? runtime : null,
    idBase: specIdBase(revision),
  };
}

export function specActionLabel(action: SpecAction): string {
  switch (action.kind) {
    case "publishSpec":
      return "Publish Spec";
    case "reviewRetry":
      return "Review Retry";
    case "checkGithub":
      return "Check GitHub";
    case "checkPublication":
      return "Check publication";
  }
}

export function specButtonTitle(control: Pick<SpecControl, "reason" | "costsCredits">): string | undefined {
  if (control.reason !== null) return control.reason;
  return control.costsCredits ? kCreditTitle : undefined;
}

export function disclosureText(context: OutcomeRuntime): string {
  return context === "codex" ? kCodexDisclosure : kClaudeDisclosure;
}

// Badge colour of each status tone, by the kit's tone names.
export const kStatusToneColour = {
  neutral: "muted",
  progress: "link",
  success: "green",
  attention: "warning",
  error: "red",
} as const satisfies Record<StatusTone, string>;

// ---------------------------------------------------------------------------------------------
// Spec notice and spec section

export interface SpecNotice {
  text: string;
  tone: "attention" | "error";
}

export function destinationKinds(destinations: readonly SpecPublicationDestinationDto[]): string {
  const names = new Set(destinations.map((destination) => (destination.kind === "github" ? "GitHub" : "Linear")));
  return [...names].sort().join(" and ");
}

export function specNotice(draft: SpecDraftSummaryDto | null): SpecNotice | null {
  const notice = draft?.publicationNotice ?? null;
  if (draft === null || notice === null) return null;
  if (notice.kind === "automaticBlocked") {
    const tail = draft.state === "ready" ? " The local Spec remains ready to review." : " The local Spec remains available.";
    return { text: `Auto-publish blocked. ${kBlockedReasonTexts[notice.reason]}${tail}`, tone: "attention" };
  }
  return {
    text: `Publication history conflict. Tarnwick found ${notice.intentCount} publication records across ${destinationKinds(notice.destinations)} and will not choose one automatically.`,
    tone: "error",
  };
}

// The attribute a notice line carries for its tone.
export function noticeDataTone(notice: SpecNotice): "warning" | "error" {
  return notice.tone === "attention" ? "warning" : "error";
}

export function specSectionStatus(draft: SpecDraftSummaryDto): string {
  if (draft.publicationNotice?.kind === "historicalConflict") return "Conflict";
  const publication = draft.publication;
  if (publication !== null) {
    switch (publication.state) {
      case "pending":
        return "Publishing";
      case "published":
      case "reconciled":
        return publishedText(publication.artifact);
      case "unknown":
        return "Unknown";
      case "checkedAbsent":
        return "Ready";
      case "conflict":
        return "Conflict";
    }
  }
  switch (draft.state) {
    case "queued":
    case "generating":
      return "Preparing";
    case "ready":
      return "Ready";
    case "failed":
      return "Failed";
  }
}

export interface SpecSection {
  revision: OutcomeRevision;
  storeConnectionId: string;
  draft: SpecDraftSummaryDto;
  status: string;
  notice: SpecNotice | null;
  accessibleName: string;
}

// The spec section under a finished Grilling, shown only once its current Outcome has a draft.
export function buildSpecSection(
  grilling: SpecGrilling & Pick<GrillingDto, "complete" | "storeConnectionId">,
  drafts: readonly SpecDraftSummaryDto[],
): SpecSection | null {
  if (!ownsSpec(grilling) || !grilling.complete) return null;
  const revision = outcomeRevisionOf(grilling);
  if (revision === null) return null;
  const draft = draftOfRevision(drafts, revision);
  if (draft === null) return null;
  const status = specSectionStatus(draft);
  const notice = specNotice(draft);
  const accessibleName = `Open Spec. Status: ${status}` + (notice === null ? "" : `. ${notice.text}`);
  return { revision, storeConnectionId: grilling.storeConnectionId, draft, status, notice, accessibleName };
}

// ---------------------------------------------------------------------------------------------
// Outcome message box

export function outcomeSubmitLabel(sending: boolean, text: string): string {
  if (sending) return "Sending…";
  return text === "" ? "Rewrite the Outcome" : "Send";
}

// ---------------------------------------------------------------------------------------------
// Spec reader

export interface ReaderTarget {
  storeConnectionId: string;
  revision: OutcomeRevision;
  draft: SpecDraftSummaryDto | null;
}

export type NotReadyReason = "preparing" | "notReady" | "failed";

export type ReaderState =
  | { kind: "loading" }
  | { kind: "notReady"; reason: NotReadyReason }
  | { kind: "ready"; draft: { draftId: string; revision: OutcomeRevision; editVersion: number; title: string; body: string } }
  | { kind: "failed"; message: string };

export function notReadyText(reason: NotReadyReason): string {
  switch (reason) {
    case "preparing":
      return kReaderPreparingText;
    case "failed":
      return kReaderFailedText;
    case "notReady":
      return kReaderNotReadyText;
  }
}

// The request a target calls for, or the state to show when none is sent.
export function readerStart(target: ReaderTarget): { request: ReadSpecDraftRequest } | { state: ReaderState } {
  const draft = target.draft;
  if (draft === null || draft.state !== "ready") {
    const reason: NotReadyReason =
      draft === null ? "notReady" : draft.state === "failed" ? "failed" : "preparing";
    return { state: { kind: "notReady", reason } };
  }
  return {
    request: {
      storeConnectionId: target.storeConnectionId,
      draftId: draft.draftId,
      expectedEditVersion: draft.editVersion,
      revision: { grillingId: draft.revision.grillingId, outcomeDriveId: draft.revision.outcomeDriveId },
    },
  };
}

// Two requests are the same read when store, draft, edit version and revision all match.
export function sameReadRequest(a: ReadSpecDraftRequest | null, b: ReadSpecDraftRequest | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.storeConnectionId === b.storeConnectionId &&
    a.draftId === b.draftId &&
    a.expectedEditVersion === b.expectedEditVersion &&
    sameRevision(a.revision, b.revision)
  );
}

// An answer counts only for the latest request, and only while the workspace still shows that
// very draft, ready.
export function readAnswerApplies(
  sequence: number,
  latestSequence: number,
  request: ReadSpecDraftRequest,
  current: ReaderTarget,
): boolean {
  if (sequence !== latestSequence) return false;
  const start = readerStart(current);
  return "request" in start && sameReadRequest(start.request, request);
}

export function readerStateOfAnswer(request: ReadSpecDraftRequest, answer: SpecDraftDto): ReaderState {
  if (
    answer.draftId !== request.draftId ||
    answer.editVersion !== request.expectedEditVersion ||
    !sameRevision(answer.revision, request.revision)
  ) {
    return { kind: "failed", message: kReaderMismatchText };
  }
  if (answer.state !== "ready") return { kind: "failed", message: kReaderNoLongerReadyText };
  if (answer.title === null || answer.title.trim() === "") return { kind: "failed", message: kReaderNoTitleText };
  if (answer.body === null || answer.body.trim() === "") return { kind: "failed", message: kReaderNoBodyText };
  return {
    kind: "ready",
    draft: {
      draftId: answer.draftId,
      revision: answer.revision,
      editVersion: answer.editVersion,
      title: answer.title,
      body: answer.body,
    },
  };
}

// Keeps the sequence numbers of one reader: each new request takes a larger one, and only the
// answer to the latest one is applied.
export interface ReadSequencer {
  next(): number;
  latest(): number;
}

export function createReadSequencer(): ReadSequencer {
  let latest = 0;
  return {
    next: () => (latest += 1),
    latest: () => latest,
  };
}

// ---------------------------------------------------------------------------------------------
// The Outcome message

type OutcomeMessageSource = Pick<GrillingRecord, "id" | "isAuthor" | "transcript" | "producingDrives" | "driveUsages">;

// The conversation message of the current Outcome, drawn as the Question Thread draws it.
export function outcomeMessage(grilling: OutcomeMessageSource): ConversationMessage | null {
  const entry = grilling.transcript.filter((item) => item.kind === "outcome" && !item.superseded).at(-1);
  if (entry === undefined) return null;
  const [message] = threadMessages([entry], grilling.id, grilling.isAuthor);
  if (message === undefined) return null;
  const producing = usageOfEntry(grilling, message.entryId);
  return {
    ...message,
    provenance: provenanceOf(producing),
    avatarText: avatarText(message.authorName),
    usage: longUsageText(usageSummaryOfElement(producing)),
    highlighted: true,
  };
}
