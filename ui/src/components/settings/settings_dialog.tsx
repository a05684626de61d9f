// The Settings dialog: AI Connections, Grilling Stores and App, with the confirmations before a
// connection is removed or a credential cleared. Opened from the header; it keeps nothing once
// closed, since its contents mount only while it is open.

import { Match, Show, Switch, createSignal, onMount, type JSX } from "solid-js";
import { sectionTabId } from "../../view_model/kit_rules";
import {
  confirmation,
  initialStoreForm,
  kSettingsDescription,
  kSettingsSections,
  type ConfirmTarget,
  type SettingsSectionId,
  type StoreForm,
} from "../../view_model/settings";
import { useWorkspace } from "../../view_model/workspace_store";
import { AlertDialog, Dialog, SettingsSections } from "../kit";
import { useShell } from "../shell/shell_context";
import { createActionRunner, type ActionRunner } from "./action_runner";
import { AiConnectionsSection } from "./ai_connections";
import { AppSection } from "./app_section";
import { GrillingStoresSection } from "./grilling_stores";

const kDialogId = "settings-dialog";
const kSectionsPrefix = "settings";

function ConnectionConfirmation(props: { target: ConfirmTarget | null; runner: ActionRunner; onClose: () => void }): JSX.Element {
  return (
    <Show when={props.target} keyed>
      {(target) => {
        const wording = confirmation(target);
        const confirm = async () => {
          await props.runner.run(wording.action);
          props.onClose();
        };
        return (
          <AlertDialog
            open
            id={wording.id}
            title={wording.title}
            description={wording.body}
            confirmLabel={wording.confirmLabel}
            confirmVariant="destructive"
            busy={props.runner.busy(wording.action)}
            // The row's button may be gone once the removal went through.
            fallbackFocusIds={[kDialogId]}
            onConfirm={() => void confirm()}
            onCancel={() => props.onClose()}
          />
        );
      }}
    </Show>
  );
}

function SettingsContent(props: { initialSection: SettingsSectionId; onClose: () => void }): JSX.Element {
  const workspace = useWorkspace();
  const runner = createActionRunner(workspace);
  const [section, setSection] = createSignal<SettingsSectionId>(props.initialSection);
  const [target, setTarget] = createSignal<ConfirmTarget | null>(null);
  const [storeForm, setStoreForm] = createSignal<StoreForm>(initialStoreForm());
  onMount(() => document.getElementById(sectionTabId(kSectionsPrefix, section()))?.focus());
  return (
    <>
      <button
        type="button"
        id="settings-dialog-close"
        aria-label="Close settings"
        class="absolute top-3 right-3 flex size-9 items-center justify-center rounded-md text-xl leading-none text-muted-foreground hover:bg-accent hover:text-accent-foreground focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
        onClick={() => props.onClose()}
      >
        ×
      </button>
      <SettingsSections
        idPrefix={kSectionsPrefix}
        label="Settings sections"
        sections={kSettingsSections}
        selected={section()}
        onSelect={(id) => setSection(id as SettingsSectionId)}
      >
        {(id) => (
          <Switch>
            <Match when={id === "ai-connections"}>
              <AiConnectionsSection runner={runner} onConfirm={setTarget} />
            </Match>
            <Match when={id === "grilling-stores"}>
              <GrillingStoresSection runner={runner} onConfirm={setTarget} storeForm={storeForm} setStoreForm={setStoreForm} />
            </Match>
            <Match when={id === "app"}>
              <AppSection />
            </Match>
          </Switch>
        )}
      </SettingsSections>
      <ConnectionConfirmation target={target()} runner={runner} onClose={() => setTarget(null)} />
    </>
  );
}

export function SettingsDialog(): JSX.Element {
  const shell = useShell();
  return (
    <Dialog open={shell.settingsOpen} id={kDialogId} wide title="Settings" description={kSettingsDescription}>
      <SettingsContent initialSection="ai-connections" onClose={() => shell.closeSettings()} />
    </Dialog>
  );
}
