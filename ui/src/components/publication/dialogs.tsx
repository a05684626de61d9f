// The four dialogs of the publication flow. They only draw the flow's state and hand presses to
// its controller; every rule lives in view_model/publication_flow.

import { Show, type JSX } from "solid-js";
import {
  canClose,
  checkLabel,
  confirmationText,
  continueLabel,
  kConfirmDialogId,
  kConfirmTitle,
  kNoLongerAvailableText,
  kPreparingDescription,
  kPreparingDialogId,
  kPreparingTitle,
  kPublishUnavailableNote,
  kRetryDescription,
  kReviewDescription,
  kReviewDialogId,
  kReviewNote,
  kReviewTitle,
  kUnknownDialogId,
  kUnknownTitle,
  unknownTexts,
  type FlowController,
  type FlowState,
} from "../../view_model/publication_flow";
import { AlertDialog, Button, Dialog, DialogFooter, Spinner, TextArea, VisuallyHidden } from "../kit";
import { SpecPreviewMarkdown } from "../markdown";

type Of<K extends FlowState["kind"]> = Extract<FlowState, { kind: K }>;

function narrow<K extends FlowState["kind"]>(state: FlowState, ...kinds: K[]): Of<K> | null {
  return (kinds as string[]).includes(state.kind) ? (state as Of<K>) : null;
}

export interface FlowViewProps {
  state: () => FlowState;
  flow: FlowController;
  // Whether the dialog's main button may still act for the current workspace.
  available: () => boolean;
  publishAllowed: () => boolean;
}

const kPanelClass = "workspace-panel";

export function PreparingDialog(props: FlowViewProps): JSX.Element {
  return (
    <Dialog
      open={() => props.state().kind === "preparing"}
      id={kPreparingDialogId}
      titleId={`${kPreparingDialogId}-title`}
      descriptionId={`${kPreparingDialogId}-description`}
      class={kPanelClass}
      title={
        <span class="flex items-center gap-2">
          <Spinner />
          {kPreparingTitle}
        </span>
      }
      description={
        <span role="status" aria-live="polite" aria-busy="true">
          {kPreparingDescription}
        </span>
      }
    />
  );
}

export function ReviewDialog(props: FlowViewProps): JSX.Element {
  const reviewing = () => narrow(props.state(), "reviewing");
  return (
    <Show when={reviewing()}>
      {(state) => {
        const review = () => state().review;
        const busy = () => state().continuing;
        const readOnly = () => review().retry;
        return (
          <Dialog
            open
            wide
            id={kReviewDialogId}
            titleId="spec-review-title"
            descriptionId="spec-review-description"
            class={kPanelClass}
            title={kReviewTitle}
            description={readOnly() ? kRetryDescription : kReviewDescription}
            onClose={() => props.flow.close()}
          >
            <p class="mt-2 text-sm text-muted-foreground">{kReviewNote}</p>
            <Show when={!props.available()}>
              <p data-slot="spec-review-unavailable" class="mt-3 text-sm text-warning">
                {kNoLongerAvailableText}
              </p>
            </Show>
            <Show when={!props.publishAllowed()}>
              <p data-slot="spec-review-publish-unavailable" class="mt-3 text-sm text-warning">
                {kPublishUnavailableNote}
              </p>
            </Show>
            <div class="mt-4 grid min-w-0 gap-4 lg:grid-cols-2">
              <div class="flex min-w-0 flex-col gap-3">
                <label class="flex flex-col gap-1 text-sm font-medium" for="spec-title">
                  Issue title
                </label>
                <input
                  id="spec-title"
                  type="text"
                  class="h-9 w-full rounded-md border border-input bg-transparent px-3 text-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50"
                  value={review().title}
                  readOnly={readOnly()}
                  disabled={busy()}
                  onInput={(event) => props.flow.editTitle(event.currentTarget.value)}
                />
                <label class="text-sm font-medium" for="spec-body">
                  Issue body
                </label>
                <TextArea
                  id="spec-body"
                  class="min-h-[18rem] font-mono"
                  value={review().body}
                  readOnly={readOnly()}
                  disabled={busy()}
                  onInput={(event) => props.flow.editBody(event.currentTarget.value)}
                />
              </div>
              <section class="min-w-0 rounded-md border p-3" aria-labelledby="spec-review-preview-heading">
                <h3 id="spec-review-preview-heading" class="mb-2 text-sm font-semibold">
                  Markdown preview
                </h3>
                <SpecPreviewMarkdown text={review().body} />
              </section>
            </div>
            <DialogFooter class="flex-col-reverse">
              <Button id="spec-review-cancel" variant="outline" disabled={busy()} onClick={() => props.flow.cancel()}>
                Cancel
              </Button>
              <Button
                data-action="continue"
                disabled={busy() || !props.available() || !props.publishAllowed()}
                onClick={() => void props.flow.continueReview()}
              >
                {continueLabel(busy())}
              </Button>
            </DialogFooter>
          </Dialog>
        );
      }}
    </Show>
  );
}

export function ConfirmDialog(props: FlowViewProps): JSX.Element {
  const confirming = () => narrow(props.state(), "confirming", "submitting");
  return (
    <Show when={confirming()}>
      {(state) => (
        <AlertDialog
          open
          id={kConfirmDialogId}
          title={kConfirmTitle}
          description={confirmationText(state().preview)}
          confirmLabel="Publish Spec"
          busy={state().kind === "submitting" || !props.available()}
          onConfirm={() => void props.flow.publish()}
          onCancel={() => props.flow.cancel()}
        />
      )}
    </Show>
  );
}

export function UnknownDialog(props: FlowViewProps): JSX.Element {
  const shown = () => narrow(props.state(), "unknown", "checking");
  return (
    <Show when={shown()}>
      {(state) => {
        const texts = () => unknownTexts(state().destination);
        const checking = () => state().kind === "checking";
        return (
          <Dialog
            open
            id={kUnknownDialogId}
            titleId={`${kUnknownDialogId}-title`}
            descriptionId={`${kUnknownDialogId}-description`}
            class={kPanelClass}
            title={
              <span class="[overflow-wrap:anywhere]">
                {kUnknownTitle}
                <VisuallyHidden>{texts().hiddenTitleTail}</VisuallyHidden>
              </span>
            }
            description={texts().description}
            onClose={() => {
              if (canClose(props.state())) props.flow.close();
            }}
          >
            <p class="mt-3 text-sm text-muted-foreground">{texts().firstNote}</p>
            <p class="mt-2 text-sm text-muted-foreground">{texts().secondNote}</p>
            <DialogFooter>
              <Button id="spec-publication-unknown-close" variant="outline" disabled={checking()} onClick={() => props.flow.close()}>
                Close
              </Button>
              <Button data-action="reconcile" disabled={checking()} onClick={() => void props.flow.check()}>
                {checkLabel(state().destination, checking())}
              </Button>
            </DialogFooter>
          </Dialog>
        );
      }}
    </Show>
  );
}
