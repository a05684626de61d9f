// The New Grilling composer's rules: its state (the Brief with its files, the model and
// reasoning choice, the working folder), the title a Brief gives, when it may begin, the begin
// action it sends and what is left after a successful begin. Pure.

import type { ProviderConnectionDto, RuntimeSelectionDto } from "../contract.gen";
import type { ActionOf } from "./actions";
import { emptyComposer, hasContent, type ComposerState, type ComposerView, type ReadyFile } from "./attachments";
import {
  changeRuntimeSelection,
  isRuntimeSelectionCompatible,
  runtimeDisplayLists,
  runtimePathOfConnection,
  runtimeSelectionsEqual,
  type RuntimeOption,
  type RuntimeOptionTree,
} from "./runtime_options";
import { explicitPathOf, kMachineDefaultChoice, type WorkingFolderChoice } from "./working_folder";

export const kNewGrillingHeading = "What should we grill?";
export const kBriefEmptyText = "Add a Brief or file before beginning.";
export const kRuntimeBlockedText = "Choose a compatible model and reasoning level.";
export const kNoConnectionsText =
  "Choose an Authoritative Grilling Store and Active AI Connection in Connections before beginning.";
export const kBriefHelpText = "Humans write every Answer. AI only derives the next Question.";
export const kAttachedFilesTitle = "Attached files";

export interface NewGrillingState {
  composer: ComposerState;
  // None until the workspace suggests one.
  runtime: RuntimeSelectionDto | null;
  folder: WorkingFolderChoice;
}

export function initialNewGrilling(): NewGrillingState {
  return { composer: emptyComposer(), runtime: null, folder: kMachineDefaultChoice };
}

// A reload would lose it: a Brief with more than white space, any file, or a chosen folder.
export function hasUnsentBrief(state: NewGrillingState): boolean {
  const { composer } = state;
  return (
    composer.text.trim() !== "" ||
    composer.ready.length > 0 ||
    composer.pending.length > 0 ||
    state.folder.kind === "explicit"
  );
}

// After a successful begin the Brief, its files and the chosen folder go; the model, the level
// and the file counter stay.
export function emptiedAfterBegin(state: NewGrillingState): NewGrillingState {
  return {
    composer: { ...emptyComposer(), fileCounter: state.composer.fileCounter },
    runtime: state.runtime,
    folder: kMachineDefaultChoice,
  };
}

// The first line of the Brief with text in it, its white space collapsed; else the first file's
// name; else a fixed title.
export function deriveTitle(brief: string, ready: readonly Pick<ReadyFile, "name">[]): string {
  for (const raw of brief.split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line.trim() === "") continue;
    return line.replace(/\s+/g, " ").trim();
  }
  const first = ready[0];
  if (first !== undefined && first.name.trim() !== "") return first.name;
  return kAttachedFilesTitle;
}

// ---------------------------------------------------------------------------------------------
// The model and reasoning choice

// The path of the active Provider Connection with its first model and that model's default level.
export function suggestedRuntime(tree: RuntimeOptionTree, activeProviderConnectionId: string | null): RuntimeSelectionDto | null {
  return activeProviderConnectionId === null ? null : runtimePathOfConnection(tree, activeProviderConnectionId);
}

function runtimeCompatible(tree: RuntimeOptionTree, runtime: RuntimeSelectionDto | null): boolean {
  return runtime !== null && isRuntimeSelectionCompatible(tree, runtime);
}

// A picked model and level survive new snapshots while the suggestion names the same Provider
// Connection and the pick stays in the tree; otherwise the suggestion replaces the whole choice.
export function followSuggestion(
  state: NewGrillingState,
  suggestion: RuntimeSelectionDto | null,
  tree: RuntimeOptionTree,
): NewGrillingState {
  const current = state.runtime;
  if (
    current !== null &&
    suggestion !== null &&
    current.providerConnectionId === suggestion.providerConnectionId &&
    isRuntimeSelectionCompatible(tree, current)
  ) {
    return state;
  }
  if (current === suggestion || (current !== null && suggestion !== null && runtimeSelectionsEqual(current, suggestion))) {
    return state;
  }
  return { ...state, runtime: suggestion, composer: { ...state.composer, submitAttempted: false } };
}

export interface RuntimeSelects {
  models: RuntimeOption[];
  levels: RuntimeOption[];
  model: string;
  level: string;
}

export function runtimeSelects(tree: RuntimeOptionTree, runtime: RuntimeSelectionDto | null): RuntimeSelects {
  if (runtime === null) return { models: [], levels: [], model: "", level: "" };
  const lists = runtimeDisplayLists(tree, runtime);
  return { models: lists[3], levels: lists[4], model: runtime.model, level: runtime.reasoningLevel };
}

// A refused change keeps the choice as it was.
export function chooseRuntime(
  state: NewGrillingState,
  tree: RuntimeOptionTree,
  level: 4 | 5,
  id: string,
): NewGrillingState {
  if (state.runtime === null) return state;
  const next = changeRuntimeSelection(tree, state.runtime, level, id);
  return next === null ? state : { ...state, runtime: next };
}

// ---------------------------------------------------------------------------------------------
// Beginning

export function newGrillingComposerView(
  state: NewGrillingState,
  tree: RuntimeOptionTree,
  flags: { disabled: boolean; busy: boolean },
): ComposerView {
  return {
    text: state.composer.text,
    readyCount: state.composer.ready.length,
    pendingCount: state.composer.pending.length,
    extraContent: false,
    ready: runtimeCompatible(tree, state.runtime),
    disabled: flags.disabled,
    busy: flags.busy,
  };
}

// The begin action, or null when nothing may be sent: a begin in flight, nothing to grill, or a
// model and level the machine cannot run.
export function beginGrillingAction(
  state: NewGrillingState,
  tree: RuntimeOptionTree,
  beginInFlight: boolean,
): ActionOf<"beginGrilling"> | null {
  const { composer, runtime } = state;
  if (beginInFlight || runtime === null || !runtimeCompatible(tree, runtime)) return null;
  if (!hasContent({ text: composer.text, readyCount: composer.ready.length, extraContent: false })) return null;
  return {
    kind: "beginGrilling",
    title: deriveTitle(composer.text, composer.ready),
    brief: composer.text,
    attachments: composer.ready.map((file) => ({ ...file })),
    contextRoot: explicitPathOf(state.folder),
    model: runtime.model,
    reasoningLevel: runtime.reasoningLevel,
  };
}

// ---------------------------------------------------------------------------------------------
// Notes around the composer

export interface ConnectionsSource {
  activeStoreConnectionId: string | null;
  activeProviderConnectionId: string | null;
  providerConnections: readonly Pick<ProviderConnectionDto, "id" | "name">[];
}

// Null when the active Provider Connection is unknown.
export function beginCostNote(source: ConnectionsSource): string | null {
  const id = source.activeProviderConnectionId;
  if (id === null) return null;
  const connection = source.providerConnections.find((candidate) => candidate.id === id);
  return connection === undefined ? null : `Beginning starts a paid Drive on ${connection.name}.`;
}

export function connectionsNotice(source: ConnectionsSource): string | null {
  return source.activeStoreConnectionId === null || source.activeProviderConnectionId === null ? kNoConnectionsText : null;
}
