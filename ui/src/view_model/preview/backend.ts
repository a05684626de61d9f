// The back end of the page when it runs in an ordinary browser: the sample workspace held in
// memory, the preview's rules for actions, and answers for the calls views make themselves.
// Nothing is persisted; a reload starts from the sample again.

import type { Outcome } from "../../bridge";
import type {
  CommandName,
  GrillingDto,
  HarnessAccountStatusDto,
  RecentWorkingFolderDto,
  SpecAutoPublicationLinearOptionDto,
  SpecAutoPublicationSettingsDto,
  SpecDraftDto,
  SpecDraftSummaryDto,
  SpecOutcomeRevisionDto,
  SpecPublicationPreviewDto,
  SpecPublicationSummaryDto,
  SpecRepositoryDto,
  WorkingFolderDto,
  WorkingFolderPickerSelectionDto,
} from "../../contract.gen";
import type { PreviewBackend } from "../preview_api";
import { applyPreviewAction, initialCounters, previewTexts, type PreviewState } from "./rules";
import {
  kDemoChosenFolder,
  kDemoChosenFolderRecentId,
  kDemoWorkingFolder,
  kDemoWorkingFolderRecentId,
  kGithubUser,
  sampleHarnessAccounts,
  sampleWorkspace,
} from "./sample";

export const kNeedsAppText = "That needs the Tarnwick app.";
export const kAutoPublicationText = "Auto-publication settings are available in the desktop app.";
export const kIncompleteRequestText = "The browser preview could not read that request.";

type DirectCall = (state: PreviewState, request: unknown) => Outcome<unknown>;

function ok(value: unknown): Outcome<unknown> {
  return { ok: true, value };
}

function fail(error: string): Outcome<unknown> {
  return { ok: false, error };
}

function member(request: unknown, key: string): unknown {
  return typeof request === "object" && request !== null ? (request as Record<string, unknown>)[key] : undefined;
}

function textMember(request: unknown, key: string): string | null {
  const value = member(request, key);
  return typeof value === "string" ? value : null;
}

// --- Working folders ---------------------------------------------------------------------

function recentIdOf(path: string): string | null {
  if (path === kDemoChosenFolder) return kDemoChosenFolderRecentId;
  if (path === kDemoWorkingFolder) return kDemoWorkingFolderRecentId;
  return null;
}

const chosenSelection: WorkingFolderPickerSelectionDto = { path: kDemoChosenFolder, recentId: kDemoChosenFolderRecentId };

function grillingNamed(state: PreviewState, request: unknown): GrillingDto | null {
  const storeConnectionId = textMember(request, "storeConnectionId");
  const grillingId = textMember(request, "grillingId");
  const { grillings, archivedGrillings } = state.workspace;
  return (
    [...grillings, ...archivedGrillings].find(
      (grilling) => grilling.id === grillingId && grilling.storeConnectionId === storeConnectionId,
    ) ?? null
  );
}

function folderOf(state: PreviewState, grillingId: string): WorkingFolderDto {
  const bound = state.workingFolders[grillingId];
  if (bound === undefined) {
    return { path: kDemoWorkingFolder, available: true, source: "machineDefault", recentId: null };
  }
  return { path: bound, available: true, source: "bound", recentId: recentIdOf(bound) };
}

// Runs `answer` for the Grilling the request names, or fails as an action on a missing one would.
function forGrilling(answer: (state: PreviewState, grilling: GrillingDto, request: unknown) => Outcome<unknown>): DirectCall {
  return (state, request) => {
    const grilling = grillingNamed(state, request);
    return grilling === null ? fail(previewTexts.notInQueue) : answer(state, grilling, request);
  };
}

const updateWorkingFolder = forGrilling((state, grilling, request) => {
  const selection = member(request, "selection");
  const mode = textMember(selection, "mode");
  const path = textMember(selection, "path");
  if (mode === "machineDefault") {
    delete state.workingFolders[grilling.id];
  } else if (mode === "explicit" && path !== null && path.trim() !== "") {
    state.workingFolders[grilling.id] = path;
  } else {
    return fail(kIncompleteRequestText);
  }
  return ok(folderOf(state, grilling.id));
});

const machineRecentFolders: RecentWorkingFolderDto[] = [
  { id: kDemoWorkingFolderRecentId, label: "tarnwick-demo-workspace" },
];
const grillingRecentFolders: RecentWorkingFolderDto[] = [{ id: kDemoChosenFolderRecentId, label: "chosen" }];

// --- Automatic publication ---------------------------------------------------------------

// Shown so the panel has something to draw; saving is left to the desktop app.
function autoPublicationSettings(state: PreviewState): SpecAutoPublicationSettingsDto {
  const stores = state.workspace.storeConnections;
  const github = stores.find((store) => store.configuration.kind === "github" && store.currentUser !== null);
  return {
    setting: { state: "off" },
    github:
      github === undefined
        ? { state: "blocked", reason: "githubSignedOut" }
        : { state: "availableToChooseFolder", accountLogin: github.currentUser! },
    linear: stores.flatMap((store): SpecAutoPublicationLinearOptionDto[] => {
      if (store.configuration.kind !== "linear") return [];
      const common = { storeConnectionId: store.id, connectionName: store.name, teamId: store.configuration.teamId };
      if (store.currentUser === null) return [{ state: "blocked", ...common, reason: "linearSignedOut" }];
      const actorDisplayName = store.currentActor?.displayName ?? store.currentUser;
      return [{ state: "available", selectionId: `demo-linear-selection-${store.id}`, ...common, actorDisplayName }];
    }),
  };
}

// --- Spec drafts -------------------------------------------------------------------------

export const kSpecDraftStaleText = "The spec draft no longer matches the exact current Outcome.";
export const kSpecDraftMissingText = "That spec draft is not in the preview.";

// What the reader shows of a ready draft.
const kSampleSpecBody = [
  "## Problem Statement",
  "",
  "A finished Grilling needs a reviewed, portable write-up.",
  "",
  "## User Stories",
  "",
  "1. As the Author, I can read the exact local Spec before deciding whether to publish it.",
].join("\n");

function sampleSpecDraft(summary: SpecDraftSummaryDto): SpecDraftDto {
  const ready = summary.state === "ready";
  return {
    draftId: summary.draftId,
    revision: summary.revision,
    state: summary.state,
    editVersion: summary.editVersion,
    title: ready ? "Publish reviewed Grilling specs" : null,
    body: ready ? kSampleSpecBody : null,
  };
}

function revisionMember(request: unknown): SpecOutcomeRevisionDto | null {
  const revision = member(request, "revision");
  const grillingId = textMember(revision, "grillingId");
  const outcomeDriveId = textMember(revision, "outcomeDriveId");
  return grillingId === null || outcomeDriveId === null ? null : { grillingId, outcomeDriveId };
}

function readSpecDraft(state: PreviewState, request: unknown): Outcome<unknown> {
  const draftId = textMember(request, "draftId");
  const revision = revisionMember(request);
  const expected = member(request, "expectedEditVersion");
  if (draftId === null || revision === null || typeof expected !== "number") return fail(kIncompleteRequestText);
  const draft = state.workspace.specDrafts.find((item) => item.draftId === draftId);
  if (draft === undefined) return fail(kSpecDraftMissingText);
  const sameRevision =
    draft.revision.grillingId === revision.grillingId && draft.revision.outcomeDriveId === revision.outcomeDriveId;
  if (!sameRevision || draft.editVersion !== expected) return fail(kSpecDraftStaleText);
  return ok(sampleSpecDraft(draft));
}

// A ready draft is handed back as it is; a missing or failed one (or one asked to be made again)
// is made at once, ready, under a new id.
function prepareSpecDraft(state: PreviewState, request: unknown): Outcome<unknown> {
  const revision = revisionMember(request);
  const regenerate = member(request, "regenerate") === true;
  if (revision === null) return fail(kIncompleteRequestText);
  const drafts = state.workspace.specDrafts;
  const index = drafts.findIndex(
    (item) => item.revision.grillingId === revision.grillingId && item.revision.outcomeDriveId === revision.outcomeDriveId,
  );
  const existing = index < 0 ? undefined : drafts[index];
  if (existing !== undefined && existing.state === "ready" && !regenerate) return ok(sampleSpecDraft(existing));
  const made: SpecDraftSummaryDto = {
    draftId: `spec-draft-${revision.grillingId}-${revision.outcomeDriveId}`,
    revision,
    state: "ready",
    editVersion: (existing?.editVersion ?? 0) + 1,
    publication: null,
    publicationNotice: null,
    failureReason: null,
  };
  if (existing === undefined) drafts.push(made);
  else drafts[index] = made;
  return ok(sampleSpecDraft(made));
}

// --- Manual publication ------------------------------------------------------------------

export const kPreviewDraftId = "demo-spec-draft";
export const kPreviewCapabilityId = "demo-publication-capability";
export const kPreviewIssueNumber = 42;
const kPreviewRepository: SpecRepositoryDto = {
  host: "github.com",
  nameWithOwner: "example-org/grillings",
  visibility: "private",
  isFork: false,
  parentNameWithOwner: null,
};

const kPreviewReviewBody = [
  "## Problem Statement",
  "",
  "A finished Grilling needs a reviewed, portable write-up.",
  "",
  "## User Stories",
  "",
  "1. As the Author, I can review and edit the spec before anything is published.",
  "",
].join("\n");

// The draft the preview's publication flow reviews at once, without preparing one.
export function previewReviewDraft(revision: SpecOutcomeRevisionDto): SpecDraftDto {
  return {
    draftId: kPreviewDraftId,
    revision,
    state: "ready",
    editVersion: 1,
    title: "Publish reviewed Grilling specs",
    body: kPreviewReviewBody,
  };
}

// The Outcome each handed-out capability was prepared for.
type Capabilities = Map<string, SpecOutcomeRevisionDto>;

function preparePublication(capabilities: Capabilities): DirectCall {
  return (_state, request) => {
    const draftId = textMember(request, "draftId");
    const title = textMember(request, "title");
    const body = textMember(request, "body");
    const expected = member(request, "expectedEditVersion");
    const revision = revisionMember(request);
    if (draftId === null || title === null || body === null || typeof expected !== "number" || revision === null) {
      return fail(kIncompleteRequestText);
    }
    capabilities.set(kPreviewCapabilityId, revision);
    const preview: SpecPublicationPreviewDto = {
      capabilityId: kPreviewCapabilityId,
      draftId,
      revision,
      editVersion: Math.min(expected + 1, Number.MAX_SAFE_INTEGER),
      repository: kPreviewRepository,
      activeGithubLogin: kGithubUser,
      title,
      body,
      contextSnapshot: null,
    };
    return ok(preview);
  };
}

function setDraftPublication(state: PreviewState, revision: SpecOutcomeRevisionDto, publication: SpecPublicationSummaryDto): void {
  const drafts = state.workspace.specDrafts;
  const index = drafts.findIndex(
    (item) => item.revision.grillingId === revision.grillingId && item.revision.outcomeDriveId === revision.outcomeDriveId,
  );
  const existing = index < 0 ? undefined : drafts[index];
  const draft: SpecDraftSummaryDto = {
    draftId: existing?.draftId ?? kPreviewDraftId,
    revision,
    state: "ready",
    editVersion: existing?.editVersion ?? 1,
    publication,
    publicationNotice: null,
    failureReason: null,
  };
  if (existing === undefined) drafts.push(draft);
  else drafts[index] = draft;
}

function confirmPublication(capabilities: Capabilities): DirectCall {
  return (state, request) => {
    const capabilityId = textMember(request, "capabilityId");
    if (capabilityId === null) return fail(kIncompleteRequestText);
    const revision = capabilities.get(capabilityId);
    if (revision === undefined) return fail(kIncompleteRequestText);
    capabilities.delete(capabilityId);
    const publicationId = `demo-publication-${revision.grillingId}`;
    const url = `https://${kPreviewRepository.host}/${kPreviewRepository.nameWithOwner}/issues/${kPreviewIssueNumber}`;
    setDraftPublication(state, revision, {
      state: "published",
      publicationId,
      destination: { kind: "github", repository: kPreviewRepository },
      artifact: { kind: "githubIssue", issueNumber: kPreviewIssueNumber, issueUrl: url },
    });
    return ok({ state: "published", publicationId, issue: { number: kPreviewIssueNumber, url } });
  };
}

// A check finds nothing new: the same publication, still unknown.
function reconcilePublication(state: PreviewState, request: unknown): Outcome<unknown> {
  const publicationId = textMember(request, "publicationId");
  const publication = state.workspace.specDrafts.find((draft) => draft.publication?.publicationId === publicationId)?.publication;
  if (publicationId === null || publication === undefined || publication === null) return fail(kIncompleteRequestText);
  return ok({ state: "unknown", publicationId, destination: publication.destination });
}

// --- Direct calls ------------------------------------------------------------------------

// The workspace as a snapshot handed out now: like the app, the preview numbers every snapshot in
// the order it is taken, and the page applies only a higher number than it holds.
function takeSnapshot(state: PreviewState): PreviewState["workspace"] {
  state.workspace.sequence += 1;
  return state.workspace;
}

function directCalls(accounts: HarnessAccountStatusDto[]): Partial<Record<CommandName, DirectCall>> {
  const capabilities: Capabilities = new Map();
  return {
    get_grilling_workspace: (state) => ok(takeSnapshot(state)),
    get_harness_accounts: () => ok(accounts),

    check_for_tarnwick_update: () => ok(null),
    apply_tarnwick_update: () => fail(kNeedsAppText),

    get_grilling_working_folder: forGrilling((state, grilling) => ok(folderOf(state, grilling.id))),
    update_grilling_working_folder: updateWorkingFolder,
    pick_grilling_context_root: () => ok(chosenSelection),
    list_recent_working_folders: () => ok(machineRecentFolders),
    activate_recent_working_folder: () => ok(chosenSelection),
    list_grilling_recent_working_folders: forGrilling(() => ok(grillingRecentFolders)),
    activate_grilling_recent_working_folder: forGrilling(() => ok(chosenSelection)),

    get_spec_auto_publication_settings: (state) => ok(autoPublicationSettings(state)),
    pick_spec_auto_publication_github_folder: () => fail(kAutoPublicationText),
    set_spec_auto_publication: () => fail(kAutoPublicationText),

    read_spec_draft: readSpecDraft,
    prepare_spec_draft: prepareSpecDraft,
    prepare_spec_publication: preparePublication(capabilities),
    confirm_spec_publication: confirmPublication(capabilities),
    reconcile_spec_publication_intent: reconcilePublication,
  };
}

export function createPreviewBackend(): PreviewBackend {
  const state: PreviewState = { workspace: sampleWorkspace(), counters: initialCounters(), workingFolders: {} };
  const accounts = sampleHarnessAccounts();
  const calls = directCalls(accounts);
  return {
    workspace: () => structuredClone(takeSnapshot(state)),
    harnessAccounts: () => structuredClone(accounts),
    apply: (action) => applyPreviewAction(state, action),
    invoke(name, request) {
      const call = calls[name as CommandName];
      const outcome = call === undefined ? fail(kNeedsAppText) : call(state, request);
      // Callers keep what they receive; the preview's own state must not change under them.
      return Promise.resolve(outcome.ok ? { ok: true, value: structuredClone(outcome.value) } : outcome);
    },
  };
}
