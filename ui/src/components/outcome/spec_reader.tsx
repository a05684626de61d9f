// The spec reader: the stored local spec of the selected Outcome, read-only. Each read carries a
// growing sequence number; only the answer to the latest read is shown, and only while the
// workspace still shows that very draft, ready.

import { createEffect, createMemo, createSignal, Match, on, Show, Switch, type Accessor, type JSX } from "solid-js";
import type { ReadSpecDraftRequest } from "../../contract.gen";
import {
  createReadSequencer,
  kReaderLoadingText,
  kReaderLoadingTitle,
  kSpecReaderHeadingId,
  notReadyText,
  readAnswerApplies,
  readerStart,
  readerStateOfAnswer,
  sameReadRequest,
  type ReaderState,
  type ReaderTarget,
  type SpecSection,
} from "../../view_model/outcome_pane";
import { useWorkspace } from "../../view_model/workspace_store";
import { SpecPreviewMarkdown } from "../markdown";
import { SpecNoticeLine } from "./spec_notice";

const kHeadingClass =
  "min-w-0 truncate rounded-sm text-base font-semibold text-foreground focus:outline-none focus-visible:ring-1 focus-visible:ring-ring";
const kMutedClass = "px-4 py-4 text-sm text-muted-foreground";

export function SpecReader(props: { section: Accessor<SpecSection> }): JSX.Element {
  const workspace = useWorkspace();
  const sequencer = createReadSequencer();
  const target = (): ReaderTarget => {
    const section = props.section();
    return { storeConnectionId: section.storeConnectionId, revision: section.revision, draft: section.draft };
  };
  const start = createMemo(() => readerStart(target()));
  const request = createMemo<ReadSpecDraftRequest | null>(
    () => {
      const current = start();
      return "request" in current ? current.request : null;
    },
    null,
    { equals: sameReadRequest },
  );
  const [answered, setAnswered] = createSignal<ReaderState>({ kind: "loading" });

  createEffect(
    on(request, (sent) => {
      if (sent === null) return;
      const sequence = sequencer.next();
      setAnswered({ kind: "loading" });
      void workspace.command("read_spec_draft", sent).then((outcome) => {
        if (!readAnswerApplies(sequence, sequencer.latest(), sent, target())) return;
        setAnswered(outcome.ok ? readerStateOfAnswer(sent, outcome.value) : { kind: "failed", message: outcome.error });
      });
    }),
  );

  const state = (): ReaderState => {
    const current = start();
    return "state" in current ? current.state : answered();
  };

  return (
    <div data-slot="spec-reader" class="flex h-full min-h-0 flex-col">
      <header class="flex items-start gap-3 border-b px-4 py-3">
        <div class="min-w-0 flex-1">
          <h2 id={kSpecReaderHeadingId} tabindex="-1" class={kHeadingClass}>
            Spec
          </h2>
          <p data-slot="spec-reader-state" class="mt-0.5 truncate text-xs text-muted-foreground">
            {props.section().status}
          </p>
          <Show when={props.section().notice}>
            {(notice) => <SpecNoticeLine notice={notice()} slot="spec-reader-notice" class="mt-1" />}
          </Show>
        </div>
      </header>
      <div data-slot="spec-reader-scroller" class="min-h-0 flex-1 overflow-y-auto">
        <Switch>
          <Match when={state().kind === "loading"}>
            <div class="min-w-0 px-4 py-4">
              <h3 class="mb-4 break-words text-base font-semibold text-foreground">{kReaderLoadingTitle}</h3>
              <p role="status" class="text-sm text-muted-foreground">
                {kReaderLoadingText}
              </p>
            </div>
          </Match>
          <Match when={(() => { const s = state(); return s.kind === "notReady" ? s : null; })()}>
            {(shown) => <p class={kMutedClass}>{notReadyText(shown().reason)}</p>}
          </Match>
          <Match when={(() => { const s = state(); return s.kind === "failed" ? s : null; })()}>
            {(shown) => <p class="px-4 py-4 text-sm text-red">{shown().message}</p>}
          </Match>
          <Match when={(() => { const s = state(); return s.kind === "ready" ? s : null; })()}>
            {(shown) => (
              <div class="min-w-0 px-4 py-4">
                <h3 class="mb-4 break-words text-base font-semibold text-foreground">{shown().draft.title}</h3>
                <SpecPreviewMarkdown text={shown().draft.body} />
              </div>
            )}
          </Match>
        </Switch>
      </div>
    </div>
  );
}
