// The publication flow of one page: its states, the moves between them, the checks every answer
// must pass before it changes anything, and the texts of its dialogs. All pure; the dialogs and
// the command calls live in components/publication.

import type { CommandArgument } from "../bridge";
import type {
  CommandResponse,
  ConfirmSpecPublicationResultDto,
  PrepareSpecDraftRequest,
  PrepareSpecPublicationRequest,
  SpecContextSnapshotReviewDto,
  SpecDraftDto,
  SpecDraftSummaryDto,
  SpecPublicationDestinationDto,
  SpecPublicationPreviewDto,
  SpecPublicationSummaryDto,
  SpecRepositoryDto,
} from "../contract.gen";
import { sameRevision, type OutcomeRevision, type SpecControl } from "./outcome_pane";

// ---------------------------------------------------------------------------------------------
// Fixed texts

export const kPreparingDialogId = "spec-draft-preparing";
export const kReviewDialogId = "spec-review-dialog";
export const kConfirmDialogId = "spec-publish-confirmation";
export const kUnknownDialogId = "spec-publication-unknown";

export const kPreparingTitle = "Preparing spec draft";
export const kPreparingDescription =
  "Tarnwick is using this Outcome’s supported AI Runtime to prepare the editable draft. Nothing is sent to GitHub.";
export const kReviewTitle = "Review spec before publishing";
export const kReviewDescription = "Edit the draft here. Nothing is sent to GitHub until you continue and confirm.";
export const kRetryDescription =
  "This retry is read-only. It reuses the same publication UUID, hidden marker, title, and body. Continue to make a fresh final confirmation for that unchanged content.";
export const kReviewNote =
  "The exact GitHub repository and signed-in account are resolved only when you continue, before the separate confirmation.";
export const kNoLongerAvailableText =
  "This Publish Spec action is no longer available for the current Outcome. Close it and review the latest status.";
export const kPublishUnavailableNote =
  "GitHub publishing is unavailable. You can still review this local draft, but Continue is disabled until the GitHub publication connection is ready.";
export const kPublishUnavailableText = "GitHub publishing is unavailable for this local workspace.";
export const kConfirmTitle = "Publish this spec to GitHub?";
export const kUnknownTitle = "Publication status unknown";

export const kDraftMismatchText = "The spec draft no longer matches the exact current Outcome.";
export const kDraftQueuedText = "The spec draft is waiting to be prepared.";
export const kDraftGeneratingText = "The spec draft is still being prepared.";
export const kDraftFailedText = "The selected AI could not prepare this spec draft.";
export const kDraftNoTitleText = "The ready spec draft has no title.";
export const kDraftNoBodyText = "The ready spec draft has no body.";
export const kPreviewMismatchText = "The prepared publication no longer matches this spec review.";
export const kCheckOutcomeMismatchText = "The publication check no longer matches the exact current Outcome.";
export const kCheckPublicationMismatchText = "The publication check no longer matches the exact accepted publication.";

// ---------------------------------------------------------------------------------------------
// States

export interface Review {
  storeConnectionId: string;
  draftId: string;
  revision: OutcomeRevision;
  editVersion: number;
  title: string;
  body: string;
  retry: boolean;
}

export interface Tracked {
  publicationId: string;
  revision: OutcomeRevision;
  destination: SpecPublicationDestinationDto;
}

export type FlowState =
  | { kind: "idle" }
  | { kind: "preparing"; storeConnectionId: string; revision: OutcomeRevision; retry: boolean }
  | { kind: "reviewing"; review: Review; continuing: boolean }
  | { kind: "confirming"; review: Review; preview: SpecPublicationPreviewDto }
  | { kind: "submitting"; review: Review; preview: SpecPublicationPreviewDto }
  | ({ kind: "pending" } & Tracked)
  | ({ kind: "published"; issue: { number: number; url: string } } & Tracked)
  | ({ kind: "unknown" } & Tracked)
  | ({ kind: "checking" } & Tracked);

export const kIdle: FlowState = { kind: "idle" };

// The dialog each state shows; any of them counts as an open review for the reload guard.
export function dialogOf(state: FlowState): string | null {
  switch (state.kind) {
    case "preparing":
      return kPreparingDialogId;
    case "reviewing":
      return kReviewDialogId;
    case "confirming":
    case "submitting":
      return kConfirmDialogId;
    case "unknown":
    case "checking":
      return kUnknownDialogId;
    default:
      return null;
  }
}

// Starts and checks are taken only when no flow is under way.
export function canStart(state: FlowState): boolean {
  return state.kind === "idle" || state.kind === "pending" || state.kind === "published";
}

// Busy states ignore every dismissal.
export function canClose(state: FlowState): boolean {
  return (
    state.kind !== "preparing" &&
    state.kind !== "submitting" &&
    state.kind !== "checking" &&
    !(state.kind === "reviewing" && state.continuing)
  );
}

export function flowRevision(state: FlowState): { revision: OutcomeRevision; retry: boolean } | null {
  switch (state.kind) {
    case "preparing":
      return { revision: state.revision, retry: state.retry };
    case "reviewing":
    case "confirming":
    case "submitting":
      return { revision: state.review.revision, retry: state.review.retry };
    default:
      return null;
  }
}

// Whether the dialog's main button may still act: the current spec control must still offer the
// same kind of start for the very Outcome the flow was opened for.
export function actionStillAvailable(control: SpecControl | null, state: FlowState): boolean {
  const flow = flowRevision(state);
  if (control === null || flow === null || control.disabled || control.action === null) return false;
  if (control.action.kind !== "publishSpec" && control.action.kind !== "reviewRetry") return false;
  return sameRevision(control.revision, flow.revision) && control.retry === flow.retry;
}

// ---------------------------------------------------------------------------------------------
// Start

export function regenerateFor(drafts: readonly SpecDraftSummaryDto[], revision: OutcomeRevision): boolean {
  return drafts.some((draft) => sameRevision(draft.revision, revision) && draft.state === "failed");
}

export function draftRequest(
  storeConnectionId: string,
  revision: OutcomeRevision,
  drafts: readonly SpecDraftSummaryDto[],
): PrepareSpecDraftRequest {
  return {
    storeConnectionId,
    revision: { grillingId: revision.grillingId, outcomeDriveId: revision.outcomeDriveId },
    regenerate: regenerateFor(drafts, revision),
  };
}

// The failure text of a prepared draft, or null when it can be reviewed. Checked in this order.
export function draftAnswerFailure(requested: OutcomeRevision, answer: SpecDraftDto): string | null {
  if (!sameRevision(requested, answer.revision)) return kDraftMismatchText;
  switch (answer.state) {
    case "queued":
      return kDraftQueuedText;
    case "generating":
      return kDraftGeneratingText;
    case "failed":
      return kDraftFailedText;
    case "ready":
      break;
  }
  if (answer.title === null) return kDraftNoTitleText;
  if (answer.body === null) return kDraftNoBodyText;
  return null;
}

export function reviewOfDraft(storeConnectionId: string, answer: SpecDraftDto, retry: boolean): Review {
  return {
    storeConnectionId,
    draftId: answer.draftId,
    revision: answer.revision,
    editVersion: answer.editVersion,
    title: answer.title ?? "",
    body: answer.body ?? "",
    retry,
  };
}

// ---------------------------------------------------------------------------------------------
// Continue and publish

export function publicationRequest(review: Review): PrepareSpecPublicationRequest {
  return { draftId: review.draftId, expectedEditVersion: review.editVersion, title: review.title, body: review.body };
}

export function previewFailure(review: Review, preview: SpecPublicationPreviewDto): string | null {
  return preview.draftId === review.draftId && sameRevision(preview.revision, review.revision) ? null : kPreviewMismatchText;
}

export function continueLabel(continuing: boolean): string {
  return continuing ? "Preparing confirmation…" : "Continue";
}

// What a confirmation answer makes of the flow, and the publication the workspace copy takes.
export function afterConfirm(
  review: Review,
  preview: SpecPublicationPreviewDto,
  answer: ConfirmSpecPublicationResultDto,
): { state: FlowState; publication: SpecPublicationSummaryDto } {
  const destination: SpecPublicationDestinationDto = { kind: "github", repository: preview.repository };
  const tracked: Tracked = { publicationId: answer.publicationId, revision: review.revision, destination };
  switch (answer.state) {
    case "pending":
      return { state: { kind: "pending", ...tracked }, publication: { state: "pending", publicationId: answer.publicationId, destination } };
    case "unknown":
      return { state: { kind: "unknown", ...tracked }, publication: { state: "unknown", publicationId: answer.publicationId, destination } };
    case "published":
      return {
        state: { kind: "published", ...tracked, issue: { number: answer.issue.number, url: answer.issue.url } },
        publication: {
          state: "published",
          publicationId: answer.publicationId,
          destination,
          artifact: { kind: "githubIssue", issueNumber: answer.issue.number, issueUrl: answer.issue.url },
        },
      };
  }
}

// The toast of a confirmation whose fate is unknown, after one refresh of the workspace.
export function uncertainText(failure: string, refreshed: boolean): string {
  return refreshed
    ? `${failure} Tarnwick could not determine whether native accepted this confirmation. The confirmation will not be reused; the durable publication state was refreshed.`
    : `${failure} Tarnwick could not determine whether native accepted this confirmation, and the durable state could not be refreshed. The confirmation will not be reused; reload Tarnwick before any further publication action.`;
}

// Writes a publication into the draft of that Outcome revision; its notice goes with it.
export function withDraftPublication(
  drafts: readonly SpecDraftSummaryDto[],
  revision: OutcomeRevision,
  publication: SpecPublicationSummaryDto,
): SpecDraftSummaryDto[] {
  return drafts.map((draft) =>
    sameRevision(draft.revision, revision) ? { ...draft, publication, publicationNotice: null } : draft,
  );
}

// ---------------------------------------------------------------------------------------------
// Check

export function openCheck(control: SpecControl): FlowState | null {
  const action = control.action;
  if (action === null || (action.kind !== "checkGithub" && action.kind !== "checkPublication")) return null;
  return { kind: "unknown", publicationId: action.publicationId, revision: control.revision, destination: action.destination };
}

function sameRepository(a: SpecRepositoryDto, b: SpecRepositoryDto): boolean {
  return (
    a.host === b.host &&
    a.nameWithOwner === b.nameWithOwner &&
    a.visibility === b.visibility &&
    a.isFork === b.isFork &&
    a.parentNameWithOwner === b.parentNameWithOwner
  );
}

export function sameDestination(a: SpecPublicationDestinationDto, b: SpecPublicationDestinationDto): boolean {
  if (a.kind === "github" && b.kind === "github") return sameRepository(a.repository, b.repository);
  if (a.kind === "linear" && b.kind === "linear") return a.storeConnectionId === b.storeConnectionId && a.teamId === b.teamId;
  return false;
}

export function checkAnswerFailure(
  tracked: Tracked,
  drafts: readonly SpecDraftSummaryDto[],
  summary: SpecPublicationSummaryDto,
): string | null {
  if (!drafts.some((draft) => sameRevision(draft.revision, tracked.revision))) return kCheckOutcomeMismatchText;
  if (summary.publicationId !== tracked.publicationId || !sameDestination(summary.destination, tracked.destination)) {
    return kCheckPublicationMismatchText;
  }
  return null;
}

export function checkLabel(destination: SpecPublicationDestinationDto, checking: boolean): string {
  if (checking) return "Checking…";
  return destination.kind === "github" ? "Check GitHub" : "Check publication";
}

// ---------------------------------------------------------------------------------------------
// Texts of the confirmation and of the unknown outcome

export function repositoryText(repository: Pick<SpecRepositoryDto, "host" | "nameWithOwner">): string {
  return `${repository.host.replace(/\/+$/, "")}/${repository.nameWithOwner}`;
}

export function visibilityText(visibility: string): string {
  return visibility === "" ? "Unknown" : visibility.charAt(0).toUpperCase() + visibility.slice(1);
}

export function forkText(repository: Pick<SpecRepositoryDto, "isFork" | "parentNameWithOwner">): string {
  if (!repository.isFork) return "Not a fork";
  return repository.parentNameWithOwner !== null ? `Fork of ${repository.parentNameWithOwner}` : "Fork (parent unavailable)";
}

function oneDecimal(value: number): string {
  const rounded = Math.round(value * 10) / 10;
  return Number.isInteger(rounded) ? String(rounded) : rounded.toFixed(1);
}

export function byteSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${oneDecimal(bytes / 1024)} KB`;
  return `${oneDecimal(bytes / (1024 * 1024))} MB`;
}

export function evidenceText(snapshot: SpecContextSnapshotReviewDto | null): string {
  if (snapshot === null) {
    return "No repository files were used for this draft. Claude receives only the durable Grilling and Outcome.";
  }
  let text =
    `Codex drafted this spec from an immutable tracked-HEAD documentation snapshot at ${snapshot.generatedHeadOid}: ` +
    `${snapshot.documentCount} documents, ${byteSizeText(snapshot.totalBytes)}, scope “${snapshot.scope}”. ` +
    "The snapshot contained relative paths and committed contents only; uncommitted, untracked, ignored, symlink, and submodule content was excluded.";
  if (!snapshot.currentVerified) {
    text += ` Tarnwick could not verify current tracked HEAD against generated HEAD ${snapshot.generatedHeadOid}. Confirming accepts the reviewed draft and this exact unverified snapshot evidence.`;
  } else if (snapshot.changed) {
    text += ` Tracked HEAD changed after Codex drafted this spec: generated ${snapshot.generatedHeadOid}; current ${snapshot.currentHeadOid ?? "unavailable"}. Confirming accepts the reviewed draft and this exact changed-snapshot evidence.`;
  } else {
    text += " Tarnwick verified that current tracked HEAD still matches.";
  }
  return text;
}

export function confirmationText(preview: SpecPublicationPreviewDto): string {
  const repository = preview.repository;
  const main =
    `Signed in as ${preview.activeGithubLogin}. Publish one unlabeled GitHub issue to ${repositoryText(repository)} ` +
    `(${visibilityText(repository.visibility)}, ${forkText(repository)}) titled “${preview.title}”? ` +
    "Tarnwick adds a hidden tracking marker to reconcile the publication; it does not add labels. " +
    "GitHub may notify people mentioned in the issue and may run repository automation for a newly created issue.";
  return `${main} ${evidenceText(preview.contextSnapshot)}`;
}

export interface UnknownTexts {
  destination: string;
  description: string;
  firstNote: string;
  secondNote: string;
  hiddenTitleTail: string;
}

export function unknownTexts(destination: SpecPublicationDestinationDto): UnknownTexts {
  if (destination.kind === "github") {
    const place = repositoryText(destination.repository);
    return {
      destination: place,
      description: `Tarnwick accepted the publication for ${place}, but could not determine whether GitHub created the issue.`,
      firstNote:
        "Tarnwick made one issue-creation attempt and will not create another automatically. This read-only check only searches for the exact tracking marker.",
      secondNote: "Check this exact GitHub destination. Incomplete evidence stays Unknown and can be checked again.",
      hiddenTitleTail: ` Exact destination: ${place}.`,
    };
  }
  const place = `Linear team ${destination.teamId} through saved connection ${destination.storeConnectionId}`;
  return {
    destination: place,
    description: `Tarnwick accepted the publication for ${place}, but could not determine whether Linear created the issue.`,
    firstNote: "This check is read-only. It never creates or retries a Linear issue.",
    secondNote: "Check this exact saved Linear destination. Incomplete evidence stays Unknown and can be checked again.",
    hiddenTitleTail: ` Exact destination: ${place}.`,
  };
}

// ---------------------------------------------------------------------------------------------
// The flow's steps over its commands

export type Answer = { ok: true; value: unknown } | { ok: false; error: string };

// The commands the flow sends.
export type FlowCommand =
  | "prepare_spec_draft"
  | "prepare_spec_publication"
  | "confirm_spec_publication"
  | "reconcile_spec_publication_intent";

export interface FlowPorts {
  hostPresent: boolean;
  getState(): FlowState;
  setState(state: FlowState): void;
  // Sends a command and reads its answer as the contract's record; an unreadable answer comes
  // back as a failure.
  send<N extends FlowCommand>(
    name: N,
    ...request: CommandArgument<N>
  ): Promise<{ ok: true; value: CommandResponse<N> } | { ok: false; error: string }>;
  drafts(): readonly SpecDraftSummaryDto[];
  control(): SpecControl | null;
  publishAllowed(): boolean;
  toast(text: string): void;
  writePublication(revision: OutcomeRevision, publication: SpecPublicationSummaryDto): void;
  // Fetches the workspace once and applies it; false when no snapshot came back.
  refreshWorkspace(): Promise<boolean>;
  // The review the browser preview opens at once, without preparing a draft.
  sampleDraft(revision: OutcomeRevision): SpecDraftDto;
}

export interface FlowController {
  start(control: SpecControl, storeConnectionId: string): Promise<void>;
  openCheck(control: SpecControl): void;
  editTitle(text: string): void;
  editBody(text: string): void;
  continueReview(): Promise<void>;
  cancel(): void;
  publish(): Promise<void>;
  check(): Promise<void>;
  close(): void;
}

export function createFlowController(ports: FlowPorts): FlowController {
  // Every capability ever sent; none goes out twice, whatever the dialogs do.
  const usedCapabilities = new Set<string>();

  function edit(change: (review: Review) => Review): void {
    const state = ports.getState();
    if (state.kind !== "reviewing" || state.continuing || state.review.retry) return;
    ports.setState({ ...state, review: change(state.review) });
  }

  return {
    async start(control, storeConnectionId) {
      if (!canStart(ports.getState())) return;
      const retry = control.retry;
      const revision = control.revision;
      if (!ports.hostPresent) {
        ports.setState({ kind: "reviewing", review: reviewOfDraft(storeConnectionId, ports.sampleDraft(revision), retry), continuing: false });
        return;
      }
      ports.setState({ kind: "preparing", storeConnectionId, revision, retry });
      const answer = await ports.send("prepare_spec_draft", draftRequest(storeConnectionId, revision, ports.drafts()));
      const failure = answer.ok ? draftAnswerFailure(revision, answer.value) : answer.error;
      if (failure !== null || !answer.ok) {
        ports.setState(kIdle);
        ports.toast(failure ?? "");
        return;
      }
      ports.setState({ kind: "reviewing", review: reviewOfDraft(storeConnectionId, answer.value, retry), continuing: false });
    },

    openCheck(control) {
      if (!canStart(ports.getState())) return;
      const next = openCheck(control);
      if (next !== null) ports.setState(next);
    },

    editTitle: (title) => edit((review) => ({ ...review, title })),
    editBody: (body) => edit((review) => ({ ...review, body })),

    async continueReview() {
      const state = ports.getState();
      if (state.kind !== "reviewing" || state.continuing) return;
      if (!actionStillAvailable(ports.control(), state) || !ports.publishAllowed()) {
        if (ports.hostPresent && !ports.publishAllowed()) ports.toast(kPublishUnavailableText);
        return;
      }
      const review = state.review;
      ports.setState({ kind: "reviewing", review, continuing: true });
      const request: PrepareSpecPublicationRequest & { revision?: OutcomeRevision } = publicationRequest(review);
      // The preview has no store of drafts to learn the Outcome from.
      if (!ports.hostPresent) request.revision = review.revision;
      const answer = await ports.send("prepare_spec_publication", request);
      const failure = answer.ok ? previewFailure(review, answer.value) : answer.error;
      if (failure !== null || !answer.ok) {
        ports.setState({ kind: "reviewing", review, continuing: false });
        ports.toast(failure ?? "");
        return;
      }
      ports.setState({ kind: "confirming", review, preview: answer.value });
    },

    cancel() {
      const state = ports.getState();
      if (state.kind === "confirming") ports.setState({ kind: "reviewing", review: state.review, continuing: false });
      else if (state.kind === "reviewing" && !state.continuing) ports.setState(kIdle);
    },

    async publish() {
      const state = ports.getState();
      if (state.kind !== "confirming" || !actionStillAvailable(ports.control(), state)) return;
      if (ports.hostPresent && !ports.publishAllowed()) {
        ports.toast(kPublishUnavailableText);
        return;
      }
      const { review, preview } = state;
      if (usedCapabilities.has(preview.capabilityId)) return;
      usedCapabilities.add(preview.capabilityId);
      ports.setState({ kind: "submitting", review, preview });
      const answer = await ports.send("confirm_spec_publication", { capabilityId: preview.capabilityId });
      if (!answer.ok) {
        const refreshed = await ports.refreshWorkspace();
        ports.setState(kIdle);
        ports.toast(uncertainText(answer.error, refreshed));
        return;
      }
      const after = afterConfirm(review, preview, answer.value);
      ports.setState(after.state);
      ports.writePublication(review.revision, after.publication);
    },

    async check() {
      const state = ports.getState();
      if (state.kind !== "unknown") return;
      const tracked: Tracked = { publicationId: state.publicationId, revision: state.revision, destination: state.destination };
      ports.setState({ kind: "checking", ...tracked });
      const answer = await ports.send("reconcile_spec_publication_intent", { publicationId: tracked.publicationId });
      const failure = answer.ok ? checkAnswerFailure(tracked, ports.drafts(), answer.value) : answer.error;
      if (failure !== null || !answer.ok) {
        ports.setState({ kind: "unknown", ...tracked });
        ports.toast(failure ?? "");
        return;
      }
      ports.writePublication(tracked.revision, answer.value);
      ports.setState(answer.value.state === "unknown" ? { kind: "unknown", ...tracked } : kIdle);
    },

    close() {
      const state = ports.getState();
      if (dialogOf(state) !== null && canClose(state)) ports.setState(kIdle);
    },
  };
}
