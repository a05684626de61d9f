// The root view: the header, the three working panels sized for the window, the update card,
// the toasts, the live region and the page's own dialogs. It also starts what belongs to the
// whole page: the workspace and its subscriptions, the width tracking and the update checks.

import { Show, createEffect, onCleanup, onMount, type JSX } from "solid-js";
import { grillingGridStyle, mainGridStyle, queueHandleAria, splitHandleAria } from "../../view_model/layout";
import { useWorkspace } from "../../view_model/workspace_store";
import { AlertDialog, Banner, Button, ResizeHandle, ToastList } from "../kit";
import { NewGrillingComposer } from "../composer/new_grilling";
import { GrillSettingsDialog } from "../grill_settings/grill_settings_dialog";
import { SpecSectionEntry } from "../outcome/spec_section";
import { QuestionsPanelContent } from "../questions/questions_panel";
import { GrillQueueList } from "../queue/queue_list";
import { SettingsDialog } from "../settings/settings_dialog";
import { QuestionThreadContent } from "../thread/thread_panel";
import { Header } from "./header";
import { PanelLayoutContext, createPanelLayoutState, usePanelLayout } from "./panel_layout";
import { QueuePanel } from "./queue_panel";
import { ShellContext, createShellState, useShell } from "./shell_context";
import { createUpdateState, startUpdateChecks } from "./update_card";

export const kReloadText =
  "You have unsent changes in a Grilling Brief, Answer, Grill Settings, or Publish Spec review, including a selected working folder, or an action is still in progress. Reloading can lose that draft or its result from this window.";

function ReloadDialog(): JSX.Element {
  const workspace = useWorkspace();
  const reloading = () => workspace.reloadRequest() === "reloading";
  return (
    <AlertDialog
      id="reload-tarnwick"
      open={() => workspace.reloadRequest() !== "none"}
      title="Reload Tarnwick?"
      description={kReloadText}
      confirmLabel={reloading() ? "Reloading…" : "Reload anyway"}
      confirmVariant="destructive"
      busy={reloading()}
      onConfirm={() => void workspace.confirmReload()}
      onCancel={() => workspace.cancelReload()}
    />
  );
}

// The selected Grilling: the Questions panel and the Question Thread panel, with the split
// handle between them from 1120 px.
function GrillingPanels(): JSX.Element {
  const layout = usePanelLayout();
  return (
    <div
      data-slot="grilling-panels"
      style={grillingGridStyle(layout.layout())}
      class="flex flex-col panel:grid panel:h-full panel:min-h-0 panel:grid-cols-[minmax(var(--minimum-working-panel-width),var(--questions-panel-size))_0.5rem_minmax(var(--minimum-working-panel-width),var(--thread-panel-size))]"
    >
      <section id="questions-panel" aria-label="Questions" class="min-h-[36rem] min-w-0 panel:min-h-0 panel:overflow-y-auto">
        <QuestionsPanelContent />
        <SpecSectionEntry />
      </section>
      <ResizeHandle
        label="Resize Questions and Question Thread"
        controls="questions-panel question-thread-panel"
        aria={() => splitHandleAria(layout.layout())}
        onAdjust={(a) => layout.adjustSplit(a)}
      />
      <section id="question-thread-panel" aria-label="Question Thread" class="min-h-[28rem] min-w-0 panel:min-h-0 panel:overflow-y-auto">
        <QuestionThreadContent />
      </section>
    </div>
  );
}

// What the workspace panel holds while the workspace is usable: the selected Grilling or the New
// Grilling composer, below the offer to load again after a recoverable failure.
function WorkingArea(): JSX.Element {
  const workspace = useWorkspace();
  const status = () => workspace.state().loadStatus;
  const recoverable = () => {
    const s = status();
    return s.kind === "failed" && s.recoverable ? s : null;
  };
  return (
    <>
      <Show when={recoverable()}>
        {(failed) => (
          <div class="p-4">
            <Banner
              tone="error"
              role="alert"
              actions={
                <Button variant="outline" size="small" onClick={() => void workspace.retryLoad()}>
                  Retry
                </Button>
              }
            >
              {failed().message}
            </Banner>
          </div>
        )}
      </Show>
      <Show
        when={workspace.state().selectedGrillingId !== null && !workspace.state().newGrillingRequested}
        fallback={<NewGrillingComposer />}
      >
        <GrillingPanels />
      </Show>
    </>
  );
}

function Shell(): JSX.Element {
  const workspace = useWorkspace();
  const layout = usePanelLayout();
  const shell = useShell();
  const update = createUpdateState(workspace.command);
  const openSettings = () => shell.openSettings();
  // A workspace that failed to load at start shows only its failure until the page reloads.
  const failure = () => {
    const status = workspace.state().loadStatus;
    return status.kind === "failed" ? status : null;
  };
  // The live region follows the open Grilling's running Drive.
  createEffect(() => shell.announce(workspace.progressAnnouncement()));

  onMount(() => {
    const onResize = () => layout.resize();
    window.addEventListener("resize", onResize);
    onCleanup(() => window.removeEventListener("resize", onResize));
    startUpdateChecks(update);
  });

  return (
    <div class="flex min-h-screen flex-col bg-background lg:h-screen">
      <Header onOpenSettings={openSettings} />
      <div
        data-slot="workspace-grid"
        style={mainGridStyle(layout.layout())}
        class="flex min-h-0 flex-1 flex-col lg:grid lg:grid-cols-[20rem_minmax(0,1fr)] panel:grid-cols-[var(--queue-panel-width)_0.5rem_minmax(0,1fr)]"
      >
        <QueuePanel update={update} onNewGrilling={() => workspace.requestNewGrilling()}>
          <GrillQueueList />
        </QueuePanel>
        <ResizeHandle
          label="Resize Grill Queue and Questions"
          controls="grill-queue-panel workspace-panel"
          aria={() => queueHandleAria(layout.layout())}
          onAdjust={(a) => layout.adjustQueue(a)}
        />
        <main
          id="workspace-panel"
          aria-label="Tarnwick workspace"
          tabindex="-1"
          class="min-h-[32rem] min-w-0 lg:min-h-0 lg:overflow-hidden max-panel:overflow-y-auto"
        >
          <Show when={failure()?.recoverable === false ? failure() : null} fallback={<WorkingArea />}>
            {(failed) => (
              <div class="p-4">
                <Banner tone="error" role="alert">
                  {failed().message}
                </Banner>
              </div>
            )}
          </Show>
        </main>
      </div>
      <ToastList toasts={() => workspace.state().toasts} onDismiss={(id) => workspace.dismissToast(id)} />
      <div data-slot="drive-progress-announcer" class="sr-only" aria-live="polite" aria-atomic="true">
        {shell.announcement()}
      </div>
      <SettingsDialog />
      <GrillSettingsDialog />
      <ReloadDialog />
    </div>
  );
}

export function WorkspaceShell(): JSX.Element {
  const layout = createPanelLayoutState();
  const shell = createShellState();
  return (
    <ShellContext.Provider value={shell}>
      <PanelLayoutContext.Provider value={layout}>
        <Shell />
      </PanelLayoutContext.Provider>
    </ShellContext.Provider>
  );
}
