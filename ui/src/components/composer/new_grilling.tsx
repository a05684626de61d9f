// The New Grilling composer, shown in the workspace panel while no Grilling is selected: the
// Brief and its files, the model and reasoning level, and the folder the agent runs in.

import { createMemo, For, Show, type JSX } from "solid-js";
import { inFlightKey } from "../../view_model/actions";
import { kGrillingAttachmentBytes } from "../../view_model/attachments";
import {
  beginCostNote,
  beginGrillingAction,
  chooseRuntime,
  connectionsNotice,
  kBriefEmptyText,
  kBriefHelpText,
  kNewGrillingHeading,
  kRuntimeBlockedText,
  newGrillingComposerView,
  runtimeSelects,
} from "../../view_model/new_grilling";
import { choiceOfSelection, kMachineDefaultChoice, newGrillingFolderOperations } from "../../view_model/working_folder";
import { useWorkspace } from "../../view_model/workspace_store";
import { Banner, Button } from "../kit";
import { WorkingFolderPicker } from "../working_folder/folder_picker";
import { Composer, type ComposerChange } from "./composer";
import { useComposerStores } from "./composer_store";

const kBeginKey = inFlightKey({
  kind: "beginGrilling",
  title: "",
  brief: "",
  attachments: [],
  contextRoot: null,
  model: "",
  reasoningLevel: "",
}) as string;

const kSelectClass =
  "h-8 min-w-0 max-w-48 truncate rounded-md border border-input bg-background px-2 text-xs text-foreground " +
  "focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50";

function RuntimeSelect(props: {
  id: string;
  label: string;
  options: readonly { id: string; label: string }[];
  value: string;
  disabled: boolean;
  onChange: (id: string) => void;
}): JSX.Element {
  return (
    <span class="flex min-w-0 items-center">
      <label for={props.id} class="sr-only">
        {props.label}
      </label>
      <select
        id={props.id}
        class={kSelectClass}
        disabled={props.disabled}
        onChange={(event) => {
          const select = event.currentTarget;
          props.onChange(select.value);
          // A refused change leaves the choice as it was; the select shows it again.
          select.value = props.value;
        }}
      >
        <For each={props.options}>
          {(option) => (
            <option value={option.id} selected={option.id === props.value}>
              {option.label}
            </option>
          )}
        </For>
      </select>
    </span>
  );
}

export function NewGrillingComposer(): JSX.Element {
  const workspace = useWorkspace();
  const stores = useComposerStores();
  const state = stores.newGrilling;
  const tree = stores.runtimeTree;
  const snapshot = () => workspace.state().snapshot;
  const busy = () => workspace.state().inFlight.held.includes(kBeginKey);
  const disabled = () => snapshot() === null;
  const view = createMemo(() => newGrillingComposerView(state(), tree(), { disabled: disabled(), busy: busy() }));
  const selects = createMemo(() => runtimeSelects(tree(), state().runtime));
  const costNote = () => {
    const current = snapshot();
    return current === null ? null : beginCostNote(current);
  };
  const notice = () => {
    const current = snapshot();
    return current === null ? null : connectionsNotice(current);
  };
  const folderOperations = newGrillingFolderOperations(workspace.command, workspace.pushToast);

  const update = (change: ComposerChange) =>
    stores.updateNewGrilling((current) => {
      const composer = change(current.composer);
      return composer === current.composer ? current : { ...current, composer };
    });

  const begin = () => {
    const action = beginGrillingAction(state(), tree(), busy());
    if (action !== null) void workspace.dispatch(action);
  };

  return (
    <div data-slot="new-grilling" class="mx-auto flex w-full max-w-3xl flex-col gap-4 px-4 py-8 sm:px-6 lg:py-16">
      <h2 class="text-3xl font-semibold tracking-tight text-foreground">{kNewGrillingHeading}</h2>
      <Show when={notice()}>
        {(text) => (
          <Banner tone="warning" role="status" data-slot="new-grilling-connections-notice">
            {text()}
          </Banner>
        )}
      </Show>
      <Composer
        idPrefix="grilling-brief"
        label="Begin a Grilling"
        submitLabel="Begin Grilling"
        busyLabel="Starting Grilling"
        showSubmitLabel
        messages={{ emptyContent: kBriefEmptyText, blocked: kRuntimeBlockedText }}
        state={state().composer}
        update={update}
        view={view()}
        budget={kGrillingAttachmentBytes}
        onSubmit={begin}
        content={(api) => (
          <>
            <label for="grilling-brief-input" class="sr-only">
              Grilling Brief
            </label>
            <textarea
              id="grilling-brief-input"
              rows={7}
              placeholder="Describe the plan or decision Tarnwick should challenge…"
              aria-describedby={`grilling-composer-help ${api.errorId}`}
              aria-invalid={api.invalid() ? "true" : undefined}
              disabled={disabled()}
              value={state().composer.text}
              onInput={(event) => {
                const text = event.currentTarget.value;
                update((composer) => (composer.text === text ? composer : { ...composer, text }));
              }}
              onKeyDown={api.onKeyDown}
              class="block w-full resize-y bg-transparent text-sm text-foreground placeholder:text-muted-foreground focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-50"
            />
            <p id="grilling-composer-help" class="pt-2 text-xs text-muted-foreground">
              {kBriefHelpText}
            </p>
          </>
        )}
        footer={
          <>
            <fieldset class="flex min-w-0 flex-wrap items-center gap-2">
              <legend class="sr-only">Model and reasoning for this Grilling</legend>
              <RuntimeSelect
                id="grilling-model-select"
                label="Model"
                options={selects().models}
                value={selects().model}
                disabled={busy() || selects().models.length === 0}
                onChange={(id) => stores.updateNewGrilling((current) => chooseRuntime(current, tree(), 4, id))}
              />
              <RuntimeSelect
                id="grilling-reasoning-select"
                label="Reasoning level"
                options={selects().levels}
                value={selects().level}
                disabled={busy() || selects().levels.length === 0}
                onChange={(id) => stores.updateNewGrilling((current) => chooseRuntime(current, tree(), 5, id))}
              />
            </fieldset>
            <div data-slot="working-folder-controls" class="flex min-w-0 items-center gap-1">
              <WorkingFolderPicker
                id="grilling-working-folder-trigger"
                choice={() => state().folder}
                operations={folderOperations}
                disabled={busy()}
                onSelect={(selection) =>
                  stores.updateNewGrilling((current) => ({ ...current, folder: choiceOfSelection(selection) }))
                }
              />
              <Show when={state().folder.kind === "explicit"}>
                <Button
                  variant="ghost"
                  size="small"
                  data-slot="working-folder-reset"
                  aria-label="Use the default working folder"
                  disabled={busy()}
                  onClick={() => stores.updateNewGrilling((current) => ({ ...current, folder: kMachineDefaultChoice }))}
                >
                  <span aria-hidden="true">×</span>
                </Button>
              </Show>
            </div>
          </>
        }
      />
      <Show when={costNote()}>
        {(text) => (
          <p data-slot="begin-grilling-cost" class="text-xs text-muted-foreground">
            {text()}
          </p>
        )}
      </Show>
    </div>
  );
}
