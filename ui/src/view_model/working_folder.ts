// The working-folder picker's rules: the folder a Grilling's agent runs in, as its host holds it,
// the trigger's texts, the menu's state, and the commands behind the menu for each host (the New
// Grilling composer and Grill Settings).

import type { CommandPort, Outcome } from "../bridge";
import {
  type RecentWorkingFolderDto,
  type WorkingFolderPickerSelectionDto,
  type WorkingFolderSelectionDto,
} from "../contract.gen";
import type { ToastKind } from "./workspace";

// The machine default is sent as null where a path is expected.
export type WorkingFolderChoice =
  | { kind: "machineDefault" }
  | { kind: "explicit"; path: string; recentId: string | null; label: string };

export const kMachineDefaultChoice: WorkingFolderChoice = { kind: "machineDefault" };

export const kMachineDefaultLabel = "Machine default";
export const kUnknownFolderLabel = "Working folder";

export function folderLabel(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  const last = trimmed.slice(cut + 1);
  return last === "" ? kUnknownFolderLabel : last;
}

export function explicitChoice(path: string, recentId: string | null): WorkingFolderChoice {
  return { kind: "explicit", path, recentId, label: folderLabel(path) };
}

export function choiceOfSelection(selection: WorkingFolderPickerSelectionDto): WorkingFolderChoice {
  return explicitChoice(selection.path, selection.recentId);
}

// The path handed to the folder dialog and to begin_grilling: null for the machine default.
export function explicitPathOf(choice: WorkingFolderChoice | null): string | null {
  return choice !== null && choice.kind === "explicit" ? choice.path : null;
}

export function recentIdOf(choice: WorkingFolderChoice | null): string | null {
  return choice !== null && choice.kind === "explicit" ? choice.recentId : null;
}

export function choicesEqual(a: WorkingFolderChoice | null, b: WorkingFolderChoice | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.kind !== b.kind) return false;
  return a.kind === "machineDefault" || (b.kind === "explicit" && a.path === b.path && a.recentId === b.recentId);
}

// The request member of update_grilling_working_folder for a choice.
export function selectionRequestOf(choice: WorkingFolderChoice): WorkingFolderSelectionDto {
  return choice.kind === "explicit" ? { mode: "explicit", path: choice.path } : { mode: "machineDefault" };
}

// null: nothing known yet (the host has not loaded its folder).
export function triggerLabel(choice: WorkingFolderChoice | null): string {
  if (choice === null) return kUnknownFolderLabel;
  return choice.kind === "machineDefault" ? kMachineDefaultLabel : choice.label;
}

export function triggerAccessibleLabel(choice: WorkingFolderChoice | null): string {
  return choice === null
    ? "Choose a working folder for this Grilling"
    : `Change working folder for this Grilling. Current folder: ${triggerLabel(choice)}`;
}

// ---- Menu -----------------------------------------------------------------------------------

export interface PickerMenuState {
  open: boolean;
  recent: RecentWorkingFolderDto[];
  loading: boolean;
  error: string | null;
  // Grows with every load, so that the answer of an earlier opening is dropped.
  load: number;
}

export const kClosedPickerMenu: PickerMenuState = { open: false, recent: [], loading: false, error: null, load: 0 };

export function openPickerMenu(state: PickerMenuState): PickerMenuState {
  return { ...state, open: true, loading: true, error: null, load: state.load + 1 };
}

export function closePickerMenu(state: PickerMenuState): PickerMenuState {
  return { ...state, open: false, loading: false };
}

export function pickerMenuLoaded(
  state: PickerMenuState,
  load: number,
  outcome: Outcome<RecentWorkingFolderDto[]>,
): PickerMenuState {
  if (load !== state.load || !state.open) return state;
  return outcome.ok
    ? { ...state, loading: false, recent: outcome.value, error: null }
    : { ...state, loading: false, error: outcome.error };
}

export function pickerMenuFailed(state: PickerMenuState, error: string): PickerMenuState {
  return state.open ? { ...state, error } : state;
}

// The line under the recent folders: only one shows at a time.
export type PickerMenuNotice =
  | { kind: "loading"; text: string }
  | { kind: "empty"; text: string }
  | { kind: "error"; text: string }
  | { kind: "none" };

export function pickerMenuNotice(state: PickerMenuState): PickerMenuNotice {
  if (state.loading) return { kind: "loading", text: "Loading recent folders…" };
  if (state.error !== null) return { kind: "error", text: state.error };
  if (state.recent.length === 0) return { kind: "empty", text: "No recent folders" };
  return { kind: "none" };
}

// ---- Host operations --------------------------------------------------------------------------

// What each host puts behind the menu. Failures of the first two come back as the text the menu
// shows; the folder dialog's failures are reported by the host itself, and null means nothing was
// chosen (a cancel or a failure).
export interface WorkingFolderPickerOperations {
  listRecent(): Promise<Outcome<RecentWorkingFolderDto[]>>;
  activateRecent(recentId: string): Promise<Outcome<WorkingFolderPickerSelectionDto>>;
  openDialog(currentPath: string | null): Promise<WorkingFolderPickerSelectionDto | null>;
}

function withError<T>(outcome: Outcome<T>, text: string): Outcome<T> {
  return outcome.ok ? outcome : { ok: false, error: text };
}

export const kNewGrillingRecentFailure = "Recent folders could not be loaded.";
export const kNewGrillingActivateFailure = "That recent folder is unavailable.";
export const kNewGrillingDialogFailurePrefix = "Tarnwick could not choose that working folder: ";

// The New Grilling composer's folder commands: machine-wide recent folders and the native dialog.
export function newGrillingFolderOperations(
  command: CommandPort,
  pushToast: (text: string, kind: ToastKind) => void,
): WorkingFolderPickerOperations {
  return {
    async listRecent() {
      return withError(await command("list_recent_working_folders"), kNewGrillingRecentFailure);
    },
    async activateRecent(recentId) {
      const outcome = await command("activate_recent_working_folder", { recentId });
      return withError(outcome, kNewGrillingActivateFailure);
    },
    async openDialog(currentPath) {
      const outcome = await command("pick_grilling_context_root", { currentRoot: currentPath });
      if (outcome.ok) return outcome.value;
      pushToast(kNewGrillingDialogFailurePrefix + outcome.error, "error");
      return null;
    },
  };
}

export interface GrillingFolderTarget {
  storeConnectionId: string;
  grillingId: string;
}

export const kGrillingRecentFailure = "Recent folders could not be loaded.";
export const kGrillingActivateFailure = "Recent folder unavailable";

// Grill Settings' folder commands, scoped to one Grilling. `onDialogFailure` receives the
// command's failure text.
export function grillingFolderOperations(
  command: CommandPort,
  target: GrillingFolderTarget,
  onDialogFailure: (text: string) => void,
): WorkingFolderPickerOperations {
  const { storeConnectionId, grillingId } = target;
  return {
    async listRecent() {
      const outcome = await command("list_grilling_recent_working_folders", { storeConnectionId, grillingId });
      return withError(outcome, kGrillingRecentFailure);
    },
    async activateRecent(recentId) {
      const outcome = await command("activate_grilling_recent_working_folder", {
        storeConnectionId,
        grillingId,
        recentId,
      });
      return withError(outcome, kGrillingActivateFailure);
    },
    async openDialog(currentPath) {
      const outcome = await command("pick_grilling_context_root", { currentRoot: currentPath });
      if (outcome.ok) return outcome.value;
      onDialogFailure(outcome.error);
      return null;
    },
  };
}
