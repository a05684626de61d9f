// The rules of the Grill Settings dialog (the Runtime Selection and working folder of one
// Grilling) and of the automatic-publication panel. The editor is one immutable value; every
// step takes it and returns the next one, and a command's answer is applied only to the editor
// that sent it.

import type { Outcome } from "../bridge";
import type {
  RuntimeSelectionDto,
  SpecAutoPublicationBlockedReasonDto,
  SpecAutoPublicationDestinationDto,
  SpecAutoPublicationGithubInspectionDto,
  SpecAutoPublicationSettingDto,
  SpecAutoPublicationSettingsDto,
  WorkingFolderDto,
  WorkingFolderPickerSelectionDto,
  StrictSetSpecAutoPublicationRequest,
} from "../contract.gen";
import {
  changeRuntimeSelection,
  isRuntimeSelectionCompatible,
  runtimeSelectionsEqual,
  type RuntimeLevel,
  type RuntimeOptionTree,
} from "./runtime_options";
import {
  choiceOfSelection,
  explicitChoice,
  kMachineDefaultChoice,
  type WorkingFolderChoice,
} from "./working_folder";

// ---- Texts ------------------------------------------------------------------------------------

export const kGrillSettingsTexts = {
  title: "Grill Settings",
  note: "Changes affect Drives that have not started. Applying settings does not run a Drive or use provider credits.",
  unavailableToast: "Grill Settings are no longer available for that Grilling.",
  switchBlockedToast: "Apply or discard the open Grill Settings changes before opening another Grilling.",
  stale: "This Grilling changed in another window. Close and reopen Settings before applying changes.",
  runtimeConflict:
    "Runtime Selection changed outside this dialog while you had an unsaved edit. Discard or choose the current saved selection before applying.",
  runtimeUnavailable: "This Runtime Selection is unavailable. Choose a complete compatible replacement.",
  runtimeApplied: "Runtime Selection applied.",
  runtimeNotApplied: "Runtime Selection could not be applied.",
  folderNotLoaded: "Working Folder could not be loaded.",
  folderApplied: "Working Folder applied.",
  folderNotApplied: "Working Folder could not be applied.",
  pickerNotOpened: "Folder picker could not be opened.",
} as const;

// "Settings for <title>. Apply …": the dialog's description and the header button's description.
export function grillSettingsDescription(title: string): string {
  return `Settings for ${title}. Apply Runtime Selection and Working Folder changes independently.`;
}

// ---- Editor -----------------------------------------------------------------------------------

export interface GrillSettingsKey {
  storeConnectionId: string;
  grillingId: string;
}

export function sameKey(a: GrillSettingsKey, b: GrillSettingsKey): boolean {
  return a.storeConnectionId === b.storeConnectionId && a.grillingId === b.grillingId;
}

export type FolderLoad =
  | { kind: "loading" }
  | { kind: "loaded"; folder: WorkingFolderDto }
  | { kind: "failed"; error: string };

export type ResultTone = "success" | "failure";

export interface GrillSettingsResult {
  message: string;
  tone: ResultTone;
  // Grows by one per outcome, so an equal message is announced again.
  sequence: number;
}

export interface GrillSettingsEditor {
  key: GrillSettingsKey;
  title: string;
  editorNumber: number;
  saved: RuntimeSelectionDto;
  draft: RuntimeSelectionDto;
  folder: FolderLoad;
  // null: no pending working-folder change.
  pending: WorkingFolderChoice | null;
  runtimeError: string | null;
  folderError: string | null;
  busy: { runtime: boolean; folder: boolean; picker: boolean };
  result: GrillSettingsResult | null;
  stale: boolean;
  runtimeConflict: boolean;
}

// The counters are unsigned 64-bit on the back end's side; past the exactly representable range
// they stop growing rather than repeat.
export const kCounterLimit = Number.MAX_SAFE_INTEGER;

export function nextCounter(value: number): number {
  return value >= kCounterLimit ? kCounterLimit : value + 1;
}

// What the dialog reads of a Grilling in the workspace.
export interface GrillSettingsSource extends GrillSettingsKey {
  title: string;
  runtimeSelection: RuntimeSelectionDto;
  // The user may manage it: authored and not archived.
  manageable: boolean;
  // Still this Store's authoritative copy.
  authoritative: boolean;
}

export function newEditor(source: GrillSettingsSource, editorNumber: number): GrillSettingsEditor {
  return {
    key: { storeConnectionId: source.storeConnectionId, grillingId: source.grillingId },
    title: source.title,
    editorNumber,
    saved: { ...source.runtimeSelection },
    draft: { ...source.runtimeSelection },
    folder: { kind: "loading" },
    pending: null,
    runtimeError: null,
    folderError: null,
    busy: { runtime: false, folder: false, picker: false },
    result: null,
    stale: false,
    runtimeConflict: false,
  };
}

export function runtimeDirty(editor: GrillSettingsEditor): boolean {
  return !runtimeSelectionsEqual(editor.draft, editor.saved);
}

export function anyBusy(editor: GrillSettingsEditor): boolean {
  return editor.busy.runtime || editor.busy.folder || editor.busy.picker;
}

// Work that another Grilling's editor must not throw away, and that a reload would lose.
export function hasUnsentWork(editor: GrillSettingsEditor | null): boolean {
  return editor !== null && (runtimeDirty(editor) || editor.pending !== null || anyBusy(editor));
}

export type OpenDecision =
  | { kind: "open"; editor: GrillSettingsEditor }
  | { kind: "keep" }
  | { kind: "refuse"; toast: string };

// Opening Grill Settings for a Grilling (null: not in the workspace) while `current` is open.
export function openGrillSettings(
  current: GrillSettingsEditor | null,
  source: GrillSettingsSource | null,
  editorNumber: number,
): OpenDecision {
  if (source === null || !source.manageable) return { kind: "refuse", toast: kGrillSettingsTexts.unavailableToast };
  if (current !== null && sameKey(current.key, source)) return { kind: "keep" };
  if (hasUnsentWork(current)) return { kind: "refuse", toast: kGrillSettingsTexts.switchBlockedToast };
  return { kind: "open", editor: newEditor(source, editorNumber) };
}

export function recordResult(editor: GrillSettingsEditor, message: string, tone: ResultTone): GrillSettingsEditor {
  return { ...editor, result: { message, tone, sequence: nextCounter(editor.result?.sequence ?? 0) } };
}

function clearConflictIfSettled(editor: GrillSettingsEditor): GrillSettingsEditor {
  return editor.runtimeConflict && !runtimeDirty(editor) ? { ...editor, runtimeConflict: false } : editor;
}

// A choice at one step of the selector; a refused change leaves the editor as it was.
export function chooseRuntime(
  editor: GrillSettingsEditor,
  tree: RuntimeOptionTree,
  level: RuntimeLevel,
  id: string,
): GrillSettingsEditor {
  const draft = changeRuntimeSelection(tree, editor.draft, level, id);
  if (draft === null) return editor;
  return clearConflictIfSettled({ ...editor, draft });
}

export function discardChanges(editor: GrillSettingsEditor): GrillSettingsEditor {
  return { ...editor, draft: { ...editor.saved }, pending: null, runtimeConflict: false };
}

export function canApplyRuntime(editor: GrillSettingsEditor, tree: RuntimeOptionTree): boolean {
  return (
    !editor.stale &&
    !editor.runtimeConflict &&
    !editor.busy.runtime &&
    runtimeDirty(editor) &&
    isRuntimeSelectionCompatible(tree, editor.draft)
  );
}

export function startRuntimeApply(editor: GrillSettingsEditor): GrillSettingsEditor {
  return { ...editor, busy: { ...editor.busy, runtime: true } };
}

function matches(editor: GrillSettingsEditor | null, key: GrillSettingsKey, editorNumber: number): editor is GrillSettingsEditor {
  return editor !== null && editor.editorNumber === editorNumber && sameKey(editor.key, key);
}

// The answer of update_grilling_runtime for the selection that was sent. The back end now holds
// what was sent, so that becomes the saved selection even if the draft moved on meanwhile.
export function finishRuntimeApply(
  editor: GrillSettingsEditor | null,
  key: GrillSettingsKey,
  editorNumber: number,
  sent: RuntimeSelectionDto,
  outcome: Outcome<null>,
): GrillSettingsEditor | null {
  if (!matches(editor, key, editorNumber)) return editor;
  const idle = { ...editor, busy: { ...editor.busy, runtime: false } };
  if (!outcome.ok) {
    return recordResult({ ...idle, runtimeError: outcome.error }, kGrillSettingsTexts.runtimeNotApplied, "failure");
  }
  const applied = { ...idle, saved: { ...sent }, runtimeError: null, runtimeConflict: false };
  return recordResult(applied, kGrillSettingsTexts.runtimeApplied, "success");
}

export function folderLoaded(
  editor: GrillSettingsEditor | null,
  editorNumber: number,
  outcome: Outcome<WorkingFolderDto>,
): GrillSettingsEditor | null {
  if (editor === null || editor.editorNumber !== editorNumber) return editor;
  if (outcome.ok) return { ...editor, folder: { kind: "loaded", folder: outcome.value } };
  const failed = { ...editor, folder: { kind: "failed", error: outcome.error } as FolderLoad, folderError: outcome.error };
  return recordResult(failed, kGrillSettingsTexts.folderNotLoaded, "failure");
}

// The folder the trigger names: the pending choice, else the loaded folder, else nothing known.
export function folderChoiceOf(editor: GrillSettingsEditor): WorkingFolderChoice | null {
  if (editor.pending !== null) return editor.pending;
  if (editor.folder.kind !== "loaded") return null;
  const folder = editor.folder.folder;
  return folder.source === "bound" ? explicitChoice(folder.path, folder.recentId) : kMachineDefaultChoice;
}

// The path the folder dialog opens at: the pending explicit path, else the Grilling's current one.
export function folderDialogPath(editor: GrillSettingsEditor): string | null {
  if (editor.pending !== null) return editor.pending.kind === "explicit" ? editor.pending.path : null;
  return editor.folder.kind === "loaded" ? editor.folder.folder.path : null;
}

export function choosePendingFolder(editor: GrillSettingsEditor, selection: WorkingFolderPickerSelectionDto): GrillSettingsEditor {
  return { ...editor, pending: choiceOfSelection(selection) };
}

export function useMachineDefault(editor: GrillSettingsEditor): GrillSettingsEditor {
  return { ...editor, pending: kMachineDefaultChoice };
}

export function setPickerBusy(editor: GrillSettingsEditor, busy: boolean): GrillSettingsEditor {
  return { ...editor, busy: { ...editor.busy, picker: busy } };
}

export function pickerFailed(editor: GrillSettingsEditor, error: string): GrillSettingsEditor {
  return recordResult({ ...editor, folderError: error }, kGrillSettingsTexts.pickerNotOpened, "failure");
}

export function canApplyFolder(editor: GrillSettingsEditor): boolean {
  return editor.pending !== null && !editor.stale && !editor.busy.folder && !editor.busy.picker;
}

export function startFolderApply(editor: GrillSettingsEditor): GrillSettingsEditor {
  return { ...editor, busy: { ...editor.busy, folder: true } };
}

export function finishFolderApply(
  editor: GrillSettingsEditor | null,
  key: GrillSettingsKey,
  editorNumber: number,
  outcome: Outcome<WorkingFolderDto>,
): GrillSettingsEditor | null {
  if (!matches(editor, key, editorNumber)) return editor;
  const idle = { ...editor, busy: { ...editor.busy, folder: false } };
  if (!outcome.ok) {
    return recordResult({ ...idle, folderError: outcome.error }, kGrillSettingsTexts.folderNotApplied, "failure");
  }
  const applied: GrillSettingsEditor = {
    ...idle,
    folder: { kind: "loaded", folder: outcome.value },
    pending: null,
    folderError: null,
  };
  return recordResult(applied, kGrillSettingsTexts.folderApplied, "success");
}

// Each workspace snapshot while the editor is open. A Grilling that is gone, archived, moved or no
// longer the user's makes the editor stale; a Runtime Selection changed elsewhere is taken in
// without touching an unsaved edit, which is then flagged as a conflict.
export function observeGrilling(editor: GrillSettingsEditor, source: GrillSettingsSource | null): GrillSettingsEditor {
  if (source === null || !source.manageable || !source.authoritative) {
    return editor.stale ? editor : { ...editor, stale: true };
  }
  const current = source.runtimeSelection;
  const title = source.title === editor.title ? editor : { ...editor, title: source.title };
  if (runtimeSelectionsEqual(current, editor.saved)) return title;
  if (!runtimeDirty(editor)) return { ...title, saved: { ...current }, draft: { ...current } };
  return {
    ...title,
    saved: { ...current },
    runtimeConflict: title.runtimeConflict || !runtimeSelectionsEqual(editor.draft, current),
  };
}

// ---- Automatic publication ---------------------------------------------------------------------

export const kAutoPublicationTexts = {
  heading: "Auto-publish completed Specs",
  description:
    "Default Off. When enabled, a newly completed Spec for the exact configured destination is published automatically without a per-Spec confirmation. Existing Specs are never backfilled or retried.",
  off: "Off",
  offDetail: "Completed Specs stay local until you publish them manually.",
  healthy: "Configured; Tarnwick rechecks the exact destination before each automatic publication.",
  noLinear: "Connect a Linear Grilling Store to choose a verified team and account.",
  saved: "Auto-publication setting saved.",
} as const;

export const kBlockedReasonTexts: Record<SpecAutoPublicationBlockedReasonDto, string> = {
  publisherUnavailable: "Automatic publication is unavailable in this build.",
  githubCliUnavailable: "Install the GitHub CLI to use GitHub auto-publication.",
  githubSignedOut: "Sign in with the GitHub CLI to use this destination.",
  repositoryUnavailable: "That folder is not an eligible GitHub issue repository.",
  repositoryMismatch: "The Working Folder no longer matches the configured GitHub repository.",
  accountMismatch: "The active GitHub CLI account no longer matches this setting.",
  linearConnectionUnavailable: "That saved Linear connection is unavailable.",
  linearSignedOut: "Reconnect Linear to use this destination.",
  linearTeamMismatch: "The saved Linear connection no longer grants access to this team.",
  linearActorMismatch: "The connected Linear account no longer matches this setting.",
};

export function destinationText(destination: SpecAutoPublicationDestinationDto): string {
  return destination.kind === "github"
    ? `GitHub · ${destination.nameWithOwner} · ${destination.accountLogin}`
    : `Linear · ${destination.connectionName} · ${destination.teamId} · ${destination.actorDisplayName}`;
}

export interface CurrentSettingView {
  title: string;
  detail: string;
  // Offered only while a destination is set.
  turnOff: boolean;
}

export function currentSettingView(setting: SpecAutoPublicationSettingDto): CurrentSettingView {
  if (setting.state === "off") {
    return { title: kAutoPublicationTexts.off, detail: kAutoPublicationTexts.offDetail, turnOff: false };
  }
  const detail =
    setting.status.state === "healthy" ? kAutoPublicationTexts.healthy : kBlockedReasonTexts[setting.status.reason];
  return { title: destinationText(setting.destination), detail, turnOff: true };
}

export function inspectionText(inspection: SpecAutoPublicationGithubInspectionDto): string {
  return `${inspection.nameWithOwner} · ${inspection.accountLogin}`;
}

export function linearOptionTitle(option: { connectionName: string; teamId: string }): string {
  return `Linear · ${option.connectionName} · ${option.teamId}`;
}

export function enableLinearLabel(option: { connectionName: string; teamId: string; actorDisplayName: string }): string {
  return `Enable Linear auto-publication for ${option.connectionName}, team ${option.teamId}, as ${option.actorDisplayName}`;
}

export function unavailableLinearLabel(option: { connectionName: string; teamId: string }): string {
  return `Linear auto-publication unavailable for ${option.connectionName}, team ${option.teamId}`;
}

export type AutoPublicationLoad =
  | { kind: "loading" }
  | { kind: "loaded"; settings: SpecAutoPublicationSettingsDto }
  | { kind: "failed"; error: string };

export interface AutoPublicationPanel {
  generation: number;
  load: AutoPublicationLoad;
  inspection: SpecAutoPublicationGithubInspectionDto | null;
  busy: { choosing: boolean; saving: boolean };
  // The last failed choose or save, shown until the next attempt.
  error: string | null;
}

export function initialAutoPublication(generation: number): AutoPublicationPanel {
  return { generation, load: { kind: "loading" }, inspection: null, busy: { choosing: false, saving: false }, error: null };
}

// A reload starts a new generation: answers to earlier requests no longer apply, so nothing of
// theirs stays in flight either.
export function reloadAutoPublication(panel: AutoPublicationPanel): AutoPublicationPanel {
  return {
    ...panel,
    generation: nextCounter(panel.generation),
    load: { kind: "loading" },
    busy: { choosing: false, saving: false },
    error: null,
  };
}

export function autoPublicationLoaded(
  panel: AutoPublicationPanel,
  generation: number,
  outcome: Outcome<SpecAutoPublicationSettingsDto>,
): AutoPublicationPanel {
  if (generation !== panel.generation) return panel;
  return { ...panel, load: outcome.ok ? { kind: "loaded", settings: outcome.value } : { kind: "failed", error: outcome.error } };
}

export function startChoosing(panel: AutoPublicationPanel): AutoPublicationPanel {
  return { ...panel, busy: { ...panel.busy, choosing: true }, error: null };
}

// A cancelled dialog (null) keeps the earlier inspection and its one-use id.
export function choosingFinished(
  panel: AutoPublicationPanel,
  generation: number,
  outcome: Outcome<SpecAutoPublicationGithubInspectionDto | null>,
): AutoPublicationPanel {
  if (generation !== panel.generation) return panel;
  const idle = { ...panel, busy: { ...panel.busy, choosing: false } };
  if (!outcome.ok) return { ...idle, error: outcome.error };
  return outcome.value === null ? idle : { ...idle, inspection: outcome.value };
}

export function githubRequest(panel: AutoPublicationPanel): StrictSetSpecAutoPublicationRequest | null {
  return panel.inspection === null ? null : { state: "github", capabilityId: panel.inspection.capabilityId };
}

export function startSaving(panel: AutoPublicationPanel): AutoPublicationPanel {
  return { ...panel, busy: { ...panel.busy, saving: true }, error: null };
}

export type SaveStep = { panel: AutoPublicationPanel; reload: boolean };

// After a successful save the settings are fetched again, which also hands out fresh ids; a
// failure keeps everything, the held inspection included, and shows the command's message.
export function savingFinished(panel: AutoPublicationPanel, generation: number, outcome: Outcome<unknown>): SaveStep {
  if (generation !== panel.generation) return { panel, reload: false };
  const idle = { ...panel, busy: { ...panel.busy, saving: false } };
  if (!outcome.ok) return { panel: { ...idle, error: outcome.error }, reload: false };
  return { panel: { ...reloadAutoPublication(idle), inspection: null }, reload: true };
}

export function autoPublicationBusy(panel: AutoPublicationPanel): boolean {
  return panel.busy.choosing || panel.busy.saving || panel.load.kind === "loading";
}

// ---- Workspace lookups -------------------------------------------------------------------------

interface SourceRecord {
  id: string;
  storeConnectionId: string;
  title: string;
  runtimeSelection: RuntimeSelectionDto;
  authored: boolean;
  archived: boolean;
  copyState: string;
}

// The Grilling as the dialog reads it from a snapshot, active or archived; null when it is gone.
export function grillSettingsSource(
  view: { grillings: readonly SourceRecord[]; archivedGrillings: readonly SourceRecord[] } | null,
  key: GrillSettingsKey,
): GrillSettingsSource | null {
  if (view === null) return null;
  const match = (record: SourceRecord) => record.id === key.grillingId && record.storeConnectionId === key.storeConnectionId;
  const record = view.grillings.find(match) ?? view.archivedGrillings.find(match);
  if (record === undefined) return null;
  return {
    storeConnectionId: record.storeConnectionId,
    grillingId: record.id,
    title: record.title,
    runtimeSelection: record.runtimeSelection,
    manageable: record.authored && !record.archived,
    authoritative: record.copyState === "authoritative",
  };
}

// The message of the newest error toast from `fromId` on: what the dispatcher showed for a failed
// action that the caller sent.
export function errorToastSince(toasts: readonly { id: number; text: string; kind: string }[], fromId: number): string | null {
  for (let i = toasts.length - 1; i >= 0; i -= 1) {
    const toast = toasts[i]!;
    if (toast.id >= fromId && toast.kind === "error") return toast.text;
  }
  return null;
}
