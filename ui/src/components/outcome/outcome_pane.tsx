// The Outcome pane of the Question Thread panel: the Outcome (or the text that stands for it while
// the Outcome Drive works), why the spec draft failed, the spec control, and the message box that
// drives the Outcome again.

import { createMemo, createSignal, onCleanup, Show, type Accessor, type JSX } from "solid-js";
import { inFlightKey, type Action } from "../../view_model/actions";
import {
  buildSpecControl,
  draftOfRevision,
  kOutcomeComposerHint,
  kOutcomeComposerInputId,
  kOutcomeComposerLabel,
  kOutcomeComposerPlaceholder,
  kOutcomeHeading,
  kOutcomeHeadingId,
  kOutcomeReturningText,
  kOutcomeSubtitle,
  kPendingOutcomeText,
  kSpecFailurePrefix,
  outcomeMessage,
  outcomeRevisionOf,
  outcomeSubmitLabel,
  type SpecControl,
} from "../../view_model/outcome_pane";
import { outcomeDriveStatus } from "../../view_model/transcript";
import type { GrillingRecord } from "../../view_model/policy";
import { useWorkspace } from "../../view_model/workspace_store";
import { Banner, Button, TextArea, VisuallyHidden } from "../kit";
import { ThreadMessageList } from "../thread/thread_messages";
import { SpecControlRow } from "./spec_control";
import { runSpecAction } from "./spec_links";

const kHeadingClass =
  "min-w-0 truncate rounded-sm text-base font-semibold text-foreground focus:outline-none focus-visible:ring-1 focus-visible:ring-ring";

// The Outcome's own message has nothing to select.
const kNoAnswerUse = { busy: false, selectingId: null, onUse: () => undefined };

function OutcomeComposer(props: { grilling: Accessor<GrillingRecord> }): JSX.Element {
  const workspace = useWorkspace();
  const [text, setText] = createSignal("");
  const action = (): Action => ({
    kind: "redriveOutcome",
    storeConnectionId: props.grilling().storeConnectionId,
    grillingId: props.grilling().id,
    guidance: text(),
  });
  const sending = () => {
    const key = inFlightKey(action());
    return key !== null && workspace.state().inFlight.held.includes(key);
  };
  onCleanup(
    workspace.onActionSucceeded((done) => {
      const grilling = props.grilling();
      if (done.kind === "redriveOutcome" && done.grillingId === grilling.id && done.storeConnectionId === grilling.storeConnectionId) {
        setText("");
      }
    }),
  );
  const submit = (event: SubmitEvent) => {
    event.preventDefault();
    if (sending()) return;
    void workspace.dispatch(action());
  };
  return (
    <form data-slot="outcome-composer" class="shrink-0 border-t border-border px-4 py-3 sm:px-5" onSubmit={submit}>
      <label for={kOutcomeComposerInputId}>
        <VisuallyHidden>{kOutcomeComposerLabel}</VisuallyHidden>
      </label>
      <TextArea
        id={kOutcomeComposerInputId}
        placeholder={kOutcomeComposerPlaceholder}
        value={text()}
        onInput={(event) => setText(event.currentTarget.value)}
        class="min-h-16"
      />
      <div class="mt-2 flex flex-wrap items-center justify-between gap-2">
        <p class="text-xs text-muted-foreground">{kOutcomeComposerHint}</p>
        <Button type="submit" size="small" disabled={sending()}>
          {outcomeSubmitLabel(sending(), text())}
        </Button>
      </div>
    </form>
  );
}

export function OutcomePane(props: { grilling: Accessor<GrillingRecord> }): JSX.Element {
  const workspace = useWorkspace();
  const grilling = props.grilling;
  const message = createMemo(() => outcomeMessage(grilling()));
  const pending = createMemo(() => message() === null && outcomeDriveStatus(grilling()) !== null);
  const specInputs = () => {
    const snapshot = workspace.state().snapshot;
    return {
      specDrafts: snapshot?.specDrafts ?? [],
      specOutcomeCapabilities: snapshot?.specOutcomeCapabilities ?? [],
      specEffects: snapshot?.specEffects ?? { publish: false, reconcile: false },
    };
  };
  const control = createMemo(() => (message() === null ? null : buildSpecControl(grilling(), specInputs())));
  const failure = createMemo(() => {
    const revision = outcomeRevisionOf(grilling());
    if (message() === null || revision === null) return null;
    return draftOfRevision(specInputs().specDrafts, revision)?.failureReason ?? null;
  });
  const shownControl = () => {
    const current = control();
    return current !== null && (current.status !== null || current.action !== null) ? current : null;
  };
  const act = (chosen: SpecControl) => runSpecAction(chosen, grilling().storeConnectionId);

  return (
    <Show
      when={message() !== null || pending()}
      fallback={
        <p role="status" class="px-4 py-4 text-sm text-muted-foreground">
          {kOutcomeReturningText}
        </p>
      }
    >
      <header class="flex items-start gap-3 border-b px-4 py-3">
        <div class="min-w-0 flex-1">
          <h2 id={kOutcomeHeadingId} tabindex="-1" class={kHeadingClass}>
            {kOutcomeHeading}
          </h2>
          <p class="mt-0.5 truncate text-xs text-muted-foreground">{kOutcomeSubtitle}</p>
        </div>
      </header>
      <div data-slot="outcome-pane" class="min-h-0 flex-1 overflow-y-auto">
        <div class="px-4 py-4">
          <Show when={message()} fallback={<p class="text-sm text-muted-foreground">{kPendingOutcomeText}</p>}>
            {(current) => <ThreadMessageList messages={[current()]} useAnswer={kNoAnswerUse} />}
          </Show>
        </div>
        <Show when={failure()}>
          {(reason) => (
            <div data-slot="outcome-spec-failure" class="px-4 pb-2 pt-1 sm:px-5">
              <Banner tone="error" role="alert">
                {kSpecFailurePrefix + reason()}
              </Banner>
            </div>
          )}
        </Show>
        <Show when={shownControl()}>
          {(current) => (
            <div data-slot="outcome-pane-spec-action" class="px-4 pb-1 pt-2 sm:px-5">
              <SpecControlRow control={current()} onAction={act} />
            </div>
          )}
        </Show>
      </div>
      <Show when={message() !== null && grilling().isAuthor}>
        <OutcomeComposer grilling={grilling} />
      </Show>
    </Show>
  );
}
