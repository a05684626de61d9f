// The spec section under a finished Grilling in the Questions panel: the spec's status and notice,
// and the way into the spec reader.

import { createMemo, Show, type JSX } from "solid-js";
import { buildSpecSection, kSpecReaderHeadingId } from "../../view_model/outcome_pane";
import { stackedLayout, kThreadPanelId } from "../../view_model/selection";
import { useWorkspace } from "../../view_model/workspace_store";
import { SpecNoticeLine } from "./spec_notice";
import { openSpecReader } from "./spec_links";

export function SpecSectionEntry(): JSX.Element {
  const workspace = useWorkspace();
  const section = createMemo(() => {
    const grilling = workspace.selectedGrilling();
    if (grilling === null) return null;
    return buildSpecSection(grilling, workspace.state().snapshot?.specDrafts ?? []);
  });
  const open = (revision: Parameters<typeof openSpecReader>[0]) => {
    openSpecReader(revision, workspace.state().focusPost);
    // The panels are stacked on narrow windows: the reader is further down the page.
    if (stackedLayout(window.innerWidth)) document.getElementById(kThreadPanelId)?.scrollIntoView({ block: "start" });
    // The reader is drawn on the next update; its heading takes the focus once it is there.
    setTimeout(() => document.getElementById(kSpecReaderHeadingId)?.focus(), 0);
  };
  return (
    <Show when={section()}>
      {(current) => (
        <div data-slot="spec-section" class="border-t border-border px-3 py-2">
          <button
            type="button"
            aria-label={current().accessibleName}
            class="flex w-full min-w-0 items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-muted focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring"
            onClick={() => open(current().revision)}
          >
            <span class="shrink-0 font-semibold text-foreground">Spec</span>
            <span aria-hidden="true" class="shrink-0 text-muted-foreground">
              ·
            </span>
            <span data-slot="spec-section-state" class="min-w-0 flex-1 truncate text-muted-foreground">
              {current().status}
            </span>
            <span aria-hidden="true" class="shrink-0 text-muted-foreground">
              ›
            </span>
          </button>
          <Show when={current().notice}>
            {(notice) => <SpecNoticeLine notice={notice()} slot="spec-section-notice" class="px-2 pt-1" />}
          </Show>
        </div>
      )}
    </Show>
  );
}
