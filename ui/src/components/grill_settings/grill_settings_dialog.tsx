// The Grill Settings dialog of one Grilling, opened from its row menu or its Grilling header: the
// Runtime Selection for its next Drive and the folder its agent runs in, applied independently.

import {
  createEffect,
  createMemo,
  createSignal,
  For,
  on,
  onCleanup,
  Show,
  untrack,
  type Accessor,
  type JSX,
} from "solid-js";
import type { RuntimeSelectionDto } from "../../contract.gen";
import type { Action } from "../../view_model/actions";
import {
  anyBusy,
  canApplyFolder,
  canApplyRuntime,
  choosePendingFolder,
  chooseRuntime,
  discardChanges,
  errorToastSince,
  finishFolderApply,
  finishRuntimeApply,
  folderChoiceOf,
  folderDialogPath,
  folderLoaded,
  grillSettingsDescription,
  grillSettingsSource,
  hasUnsentWork,
  kGrillSettingsTexts,
  nextCounter,
  observeGrilling,
  openGrillSettings,
  pickerFailed,
  runtimeDirty,
  setPickerBusy,
  startFolderApply,
  startRuntimeApply,
  useMachineDefault,
  type GrillSettingsEditor,
  type GrillSettingsKey,
} from "../../view_model/grill_settings";
import { grillSettingsTriggerId } from "../../view_model/queue_view";
import {
  isRuntimeSelectionCompatible,
  kRuntimeLevels,
  kRuntimeSelectionKeys,
  runtimeDisplayLists,
  runtimeOptionTreeOf,
  type RuntimeLevel,
  type RuntimeOptionTree,
} from "../../view_model/runtime_options";
import { grillingFolderOperations, selectionRequestOf } from "../../view_model/working_folder";
import { useWorkspace } from "../../view_model/workspace_store";
import { Button, Dialog, DialogFooter, SettingsSections, joinClasses } from "../kit";
import { useShell } from "../shell/shell_context";
import { WorkingFolderPicker } from "../working_folder/folder_picker";

type SectionId = "runtime" | "working-folder";

const kSections = [
  { id: "runtime", label: "Runtime Selection" },
  { id: "working-folder", label: "Working Folder" },
] as const;

const kStepLabels: Record<RuntimeLevel, string> = {
  1: "1. Agent Harness",
  2: "2. AI Provider",
  3: "3. Provider Connection",
  4: "4. Model",
  5: "5. Reasoning",
};

const kAlertClass = "rounded-md border border-red/20 bg-red/10 px-3 py-2 text-sm text-red";

export function runtimeSelectId(level: RuntimeLevel): string {
  return `grill-settings-runtime-${kRuntimeSelectionKeys[level - 1]}`;
}

interface RuntimeSelectorProps {
  draft: RuntimeSelectionDto;
  tree: RuntimeOptionTree;
  disabled: boolean;
  // False when the tree's change rule refused the choice.
  onChoose: (level: RuntimeLevel, id: string) => boolean;
}

// Five selects over the option tree: choosing at one step resets only the steps after it.
export function RuntimeSelector(props: RuntimeSelectorProps): JSX.Element {
  const lists = createMemo(() => runtimeDisplayLists(props.tree, props.draft));
  return (
    <fieldset data-slot="runtime-selector" class="min-w-0">
      <legend class="sr-only">Runtime Selection</legend>
      <p class="text-sm text-muted-foreground">Changing an earlier choice resets only the choices that depend on it.</p>
      <div class="mt-3 grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-5">
        <For each={kRuntimeLevels}>
          {(level) => {
            const key = kRuntimeSelectionKeys[level - 1]!;
            const value = () => props.draft[key];
            return (
              <div class="flex min-w-0 flex-col gap-1.5">
                <label for={runtimeSelectId(level)} class="text-xs font-medium text-muted-foreground">
                  {kStepLabels[level]}
                </label>
                <select
                  id={runtimeSelectId(level)}
                  disabled={props.disabled}
                  class="h-9 w-full min-w-0 truncate rounded-md border border-input bg-background px-2 text-sm focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:opacity-50"
                  onChange={(event) => {
                    const select = event.currentTarget;
                    if (!props.onChoose(level, select.value)) select.value = value();
                  }}
                >
                  <Show when={value() === ""}>
                    <option value="" disabled selected>
                      Choose…
                    </option>
                  </Show>
                  <For each={lists()[level - 1]}>
                    {(option) => (
                      <option value={option.id} selected={option.id === value()}>
                        {option.label}
                      </option>
                    )}
                  </For>
                </select>
              </div>
            );
          }}
        </For>
      </div>
    </fieldset>
  );
}

function SectionHeading(props: { title: string; detail: string }): JSX.Element {
  return (
    <div class="flex flex-col gap-1">
      <h3 class="text-base font-semibold">{props.title}</h3>
      <p class="text-sm text-muted-foreground">{props.detail}</p>
    </div>
  );
}

function Announcement(props: { slot: string; children: JSX.Element }): JSX.Element {
  return (
    <div role="alert" aria-live="assertive" data-slot={props.slot} class={kAlertClass}>
      {props.children}
    </div>
  );
}

export function GrillSettingsDialog(): JSX.Element {
  const workspace = useWorkspace();
  const shell = useShell();
  const [editor, setEditor] = createSignal<GrillSettingsEditor | null>(null);
  const [section, setSection] = createSignal<SectionId>("runtime");
  // Kept after closing, so focus can still find the Grilling's row.
  const [lastKey, setLastKey] = createSignal<GrillSettingsKey | null>(null);
  const snapshot = createMemo(() => workspace.state().snapshot);
  const tree = createMemo(() => runtimeOptionTreeOf(snapshot()));
  let editorNumbers = 0;

  onCleanup(workspace.registerUnsentChanges(() => hasUnsentWork(editor())));

  const update = (change: (current: GrillSettingsEditor) => GrillSettingsEditor, editorNumber?: number): void => {
    setEditor((current) =>
      current === null || (editorNumber !== undefined && current.editorNumber !== editorNumber) ? current : change(current),
    );
  };

  async function loadFolder(opened: GrillSettingsEditor): Promise<void> {
    const outcome = await workspace.command("get_grilling_working_folder", { ...opened.key });
    setEditor((current) => folderLoaded(current, opened.editorNumber, outcome));
    if (!outcome.ok && editor()?.editorNumber === opened.editorNumber) workspace.pushToast(outcome.error, "error");
  }

  // The shell names the Grilling to show; the opening rule decides whether that may happen now.
  createEffect(
    on(shell.grillSettings, (target) => {
      untrack(() => {
        if (target === null) {
          setEditor(null);
          return;
        }
        const current = editor();
        editorNumbers = nextCounter(editorNumbers);
        const decision = openGrillSettings(current, grillSettingsSource(snapshot(), target), editorNumbers);
        switch (decision.kind) {
          case "keep":
            return;
          case "refuse":
            workspace.pushToast(decision.toast, "error");
            if (current === null) shell.closeGrillSettings();
            else shell.openGrillSettings(current.key.storeConnectionId, current.key.grillingId);
            return;
          case "open":
            setLastKey(decision.editor.key);
            setSection("runtime");
            setEditor(decision.editor);
            void loadFolder(decision.editor);
            return;
        }
      });
    }),
  );

  createEffect(
    on(
      snapshot,
      (view) => {
        const current = untrack(editor);
        if (current !== null) setEditor(observeGrilling(current, grillSettingsSource(view, current.key)));
      },
      { defer: true },
    ),
  );

  const close = (): void => shell.closeGrillSettings();

  async function applyRuntime(): Promise<void> {
    const current = editor();
    if (current === null || !canApplyRuntime(current, tree())) return;
    const { key, editorNumber } = current;
    const sent = { ...current.draft };
    setEditor(startRuntimeApply(current));
    const action: Action = { kind: "updateRuntime", ...key, runtimeSelection: sent };
    let succeeded = false;
    const firstToast = workspace.state().nextToastId;
    const stop = workspace.onActionSucceeded((done) => {
      if (done === action) succeeded = true;
    });
    try {
      await workspace.dispatch(action);
    } finally {
      stop();
    }
    const error = errorToastSince(workspace.state().toasts, firstToast) ?? kGrillSettingsTexts.runtimeNotApplied;
    setEditor((latest) =>
      finishRuntimeApply(latest, key, editorNumber, sent, succeeded ? { ok: true, value: null } : { ok: false, error }),
    );
  }

  async function applyFolder(): Promise<void> {
    const current = editor();
    if (current === null || current.pending === null || !canApplyFolder(current)) return;
    const { key, editorNumber } = current;
    setEditor(startFolderApply(current));
    const outcome = await workspace.command("update_grilling_working_folder", {
      ...key,
      selection: selectionRequestOf(current.pending),
    });
    setEditor((latest) => finishFolderApply(latest, key, editorNumber, outcome));
    if (!outcome.ok && editor()?.editorNumber === editorNumber) workspace.pushToast(outcome.error, "error");
  }

  // One set of folder commands per opened editor; answers for an earlier one change nothing.
  const openedNumber = createMemo(() => editor()?.editorNumber);
  const folderOperations = createMemo(
    on(
      openedNumber,
      () => {
        const current = untrack(editor);
        if (current === null) return null;
        const { editorNumber } = current;
        return grillingFolderOperations(workspace.command, current.key, (text) => {
          if (editor()?.editorNumber !== editorNumber) return;
          update((latest) => pickerFailed(latest, text), editorNumber);
          workspace.pushToast(text, "error");
        });
      },
    ),
  );

  return (
    <Dialog
      open={() => editor() !== null}
      id="grill-settings-dialog"
      titleId="grill-settings-title"
      descriptionId="grill-settings-description"
      title={kGrillSettingsTexts.title}
      description={grillSettingsDescription(editor()?.title ?? "")}
      fallbackFocusIds={(() => {
        const key = lastKey();
        return key === null ? [] : [grillSettingsTriggerId(key.storeConnectionId, key.grillingId)];
      })()}
      wide
      onClose={close}
      ref={() => queueMicrotask(() => document.getElementById("grill-settings-runtime-tab")?.focus())}
    >
      <Show when={editor()}>
        {(current) => (
          <GrillSettingsBody
            editor={current}
            tree={tree}
            section={section}
            onSection={setSection}
            onChooseRuntime={(level, id) => {
              const before = current();
              const next = chooseRuntime(before, tree(), level, id);
              setEditor(next);
              return next !== before;
            }}
            onApplyRuntime={() => void applyRuntime()}
            onDiscard={() => update(discardChanges)}
            onUseMachineDefault={() => update(useMachineDefault)}
            onApplyFolder={() => void applyFolder()}
            folderPicker={() => {
              // Rebuilt only for another editor: the menu keeps its state across edits.
              const operations = folderOperations();
              const editorNumber = untrack(() => current().editorNumber);
              return operations === null ? null : (
                <WorkingFolderPicker
                  id="grill-settings-working-folder-trigger"
                  choice={() => folderChoiceOf(current())}
                  dialogPath={() => folderDialogPath(current())}
                  operations={operations}
                  disabled={current().busy.folder}
                  onSelect={(selection) => update((latest) => choosePendingFolder(latest, selection), editorNumber)}
                  onDialogBusy={(busy) => update((latest) => setPickerBusy(latest, busy), editorNumber)}
                />
              );
            }}
          />
        )}
      </Show>
      <DialogFooter>
        <Button id="grill-settings-close" variant="outline" onClick={close}>
          Close
        </Button>
      </DialogFooter>
    </Dialog>
  );
}

interface BodyProps {
  editor: Accessor<GrillSettingsEditor>;
  tree: Accessor<RuntimeOptionTree>;
  section: Accessor<SectionId>;
  onSection: (id: SectionId) => void;
  onChooseRuntime: (level: RuntimeLevel, id: string) => boolean;
  onApplyRuntime: () => void;
  onDiscard: () => void;
  onUseMachineDefault: () => void;
  onApplyFolder: () => void;
  folderPicker: () => JSX.Element;
}

function GrillSettingsBody(props: BodyProps): JSX.Element {
  const editor = props.editor;
  const canDiscard = () => (runtimeDirty(editor()) || editor().pending !== null) && !anyBusy(editor());
  const discardButton = () => (
    <Button variant="outline" data-action="discard-grill-settings" disabled={!canDiscard()} onClick={props.onDiscard}>
      Discard changes
    </Button>
  );

  return (
    <div class="mt-4 flex min-w-0 flex-col gap-4">
      <p class="text-sm text-muted-foreground">{kGrillSettingsTexts.note}</p>
      <Show when={editor().stale}>
        <Announcement slot="grill-settings-stale-announcement">{kGrillSettingsTexts.stale}</Announcement>
      </Show>
      <ResultRegion editor={editor} />
      <SettingsSections
        idPrefix="grill-settings"
        label="Grill settings sections"
        sections={kSections}
        selected={props.section()}
        onSelect={(id) => props.onSection(id as SectionId)}
      >
        {(id) =>
          id === "runtime" ? (
            <section aria-labelledby="grill-settings-runtime-heading" class="flex min-w-0 flex-col gap-4">
              <div id="grill-settings-runtime-heading">
                <SectionHeading title="Runtime Selection" detail="Used for the next Drive in this Grilling." />
              </div>
              <Show when={editor().runtimeConflict}>
                <Announcement slot="grill-settings-runtime-conflict-announcement">
                  {kGrillSettingsTexts.runtimeConflict}
                </Announcement>
              </Show>
              <RuntimeSelector
                draft={editor().draft}
                tree={props.tree()}
                disabled={editor().busy.runtime}
                onChoose={props.onChooseRuntime}
              />
              <Show when={!isRuntimeSelectionCompatible(props.tree(), editor().draft)}>
                <Announcement slot="grill-settings-runtime-unavailable">{kGrillSettingsTexts.runtimeUnavailable}</Announcement>
              </Show>
              <Show when={editor().runtimeError}>
                {(error) => <p class="text-sm text-red" data-slot="grill-settings-runtime-error">{error()}</p>}
              </Show>
              <div class="flex flex-wrap gap-2">
                <Button
                  data-action="apply-runtime"
                  disabled={!canApplyRuntime(editor(), props.tree())}
                  onClick={props.onApplyRuntime}
                >
                  {editor().busy.runtime ? "Applying…" : "Apply Runtime"}
                </Button>
                {discardButton()}
              </div>
            </section>
          ) : (
            <WorkingFolderSection
              editor={editor}
              picker={props.folderPicker}
              discard={discardButton}
              onUseMachineDefault={props.onUseMachineDefault}
              onApply={props.onApplyFolder}
            />
          )
        }
      </SettingsSections>
    </div>
  );
}

function ResultRegion(props: { editor: Accessor<GrillSettingsEditor> }): JSX.Element {
  const result = () => props.editor().result;
  return (
    <div id="grill-settings-result" class="sr-only" data-result-sequence={String(result()?.sequence ?? 0)}>
      <Show when={result()} keyed>
        {(current) =>
          current.tone === "failure" ? (
            <p role="alert" data-tone="failure">
              {current.message}
            </p>
          ) : (
            <p role="status" aria-live="polite" data-tone="success">
              {current.message}
            </p>
          )
        }
      </Show>
    </div>
  );
}

interface FolderSectionProps {
  editor: Accessor<GrillSettingsEditor>;
  picker: () => JSX.Element;
  discard: () => JSX.Element;
  onUseMachineDefault: () => void;
  onApply: () => void;
}

function WorkingFolderSection(props: FolderSectionProps): JSX.Element {
  const editor = props.editor;
  const folder = () => editor().folder;
  const loaded = () => {
    const current = folder();
    return current.kind === "loaded" ? current.folder : null;
  };
  return (
    <section aria-labelledby="grill-settings-working-folder-heading" class="flex min-w-0 flex-col gap-4">
      <div id="grill-settings-working-folder-heading">
        <SectionHeading
          title="Working Folder"
          detail="Local to this computer. The selected Agent Harness runs from this folder."
        />
      </div>
      <Show when={folder().kind === "loading"}>
        <p role="status" class="text-sm text-muted-foreground">
          Loading working folder…
        </p>
      </Show>
      <Show when={editor().folderError}>
        {(error) => (
          <p class="text-sm text-red" data-slot="grill-settings-folder-error">
            {error()}
          </p>
        )}
      </Show>
      <Show when={loaded()}>
        {(current) => (
          <div data-slot="grill-settings-current-folder" class="flex min-w-0 flex-col gap-1 rounded-md border bg-background-3 px-3 py-2">
            <span class="text-xs font-medium text-muted-foreground">
              {current().source === "bound" ? "Bound to this Grilling" : "This computer’s default"}
            </span>
            <span data-slot="working-folder-path" class="trw-wrap-anywhere font-mono text-sm">
              {current().path}
            </span>
            <Show when={!current().available}>
              <p class="text-sm text-warning">
                This saved folder is unavailable on this computer. Choose a folder or use the machine default to repair it.
              </p>
            </Show>
          </div>
        )}
      </Show>
      <div class="flex min-w-0 flex-wrap items-center gap-2">
        {props.picker()}
        <Button
          variant="outline"
          size="small"
          data-action="use-machine-default"
          disabled={editor().busy.folder}
          onClick={props.onUseMachineDefault}
        >
          Use machine default
        </Button>
      </div>
      <Show when={editor().pending}>
        {(pending) => (
          <div data-slot="grill-settings-pending-folder" class="flex min-w-0 flex-col gap-1 rounded-md border border-primary/20 bg-primary/10 px-3 py-2">
            <span class="text-xs font-medium">Pending change</span>
            <span class={joinClasses("text-sm", pending().kind === "explicit" && "trw-wrap-anywhere font-mono")}>
              {(() => {
                const choice = pending();
                return choice.kind === "explicit" ? choice.path : "Use this computer’s default folder";
              })()}
            </span>
          </div>
        )}
      </Show>
      <div class="flex flex-wrap gap-2">
        <Button data-action="apply-working-folder" disabled={!canApplyFolder(editor())} onClick={props.onApply}>
          Apply Working Folder
        </Button>
        {props.discard()}
      </div>
    </section>
  );
}
