// The page's one publication flow: it answers the spec control's buttons, talks to the back end
// through the workspace's commands, and draws whichever dialog its state calls for.

import { createSignal, onCleanup, type JSX } from "solid-js";
import { kRefreshFailurePrefix } from "../../view_model/dispatcher";
import { buildSpecControl, type SpecControl } from "../../view_model/outcome_pane";
import { previewReviewDraft } from "../../view_model/preview/backend";
import {
  actionStillAvailable,
  createFlowController,
  dialogOf,
  flowRevision,
  kIdle,
  withDraftPublication,
  type FlowState,
} from "../../view_model/publication_flow";
import { useWorkspace } from "../../view_model/workspace_store";
import { setSpecActionHandler } from "../outcome/spec_links";
import { ConfirmDialog, PreparingDialog, ReviewDialog, UnknownDialog, type FlowViewProps } from "./dialogs";

export function PublicationFlow(): JSX.Element {
  const workspace = useWorkspace();
  const [state, setState] = createSignal<FlowState>(kIdle);

  const snapshot = () => workspace.state().snapshot;
  const publishAllowed = () => snapshot()?.specEffects.publish ?? false;
  // The spec control of the flow's own Grilling, as the Outcome pane would build it now.
  const currentControl = (): SpecControl | null => {
    const flow = flowRevision(state());
    const view = snapshot();
    if (flow === null || view === null) return null;
    const grilling = view.grillings.find((record) => record.id === flow.revision.grillingId);
    if (grilling === undefined) return null;
    return buildSpecControl(grilling, {
      specDrafts: view.specDrafts,
      specOutcomeCapabilities: view.specOutcomeCapabilities,
      specEffects: view.specEffects,
    });
  };

  const flow = createFlowController(
    {
      hostPresent: workspace.hostPresent,
      getState: state,
      setState: (next) => setState(() => next),
      send: (name, ...request) => workspace.command(name, ...request),
      drafts: () => snapshot()?.specDrafts ?? [],
      control: currentControl,
      publishAllowed,
      toast: (text) => workspace.pushToast(text, "error"),
      writePublication: (revision, publication) =>
        workspace.updateSpecDrafts((drafts) => withDraftPublication(drafts, revision, publication)),
      // One fetch: the workspace's refresh applies a snapshot or leaves its failure as a toast.
      async refreshWorkspace() {
        const before = workspace.state().nextToastId;
        await workspace.refresh();
        return !workspace.state().toasts.some((toast) => toast.id >= before && toast.text.startsWith(kRefreshFailurePrefix));
      },
      sampleDraft: previewReviewDraft,
    },
  );

  onCleanup(
    setSpecActionHandler((control, storeConnectionId) => {
      const kind = control.action?.kind;
      if (kind === "publishSpec" || kind === "reviewRetry") void flow.start(control, storeConnectionId);
      else if (kind === "checkGithub" || kind === "checkPublication") flow.openCheck(control);
    }),
  );
  onCleanup(workspace.registerUnsentChanges(() => dialogOf(state()) !== null));

  const view: FlowViewProps = {
    state,
    flow,
    available: () => actionStillAvailable(currentControl(), state()),
    publishAllowed,
  };
  return (
    <>
      <PreparingDialog {...view} />
      <ReviewDialog {...view} />
      <ConfirmDialog {...view} />
      <UnknownDialog {...view} />
    </>
  );
}
