// One row of the Grill Queue: a main button that opens the Grilling (or its Question Thread) and
// an actions menu, which the row's context-menu gesture opens too.

import { Show, createMemo, type JSX } from "solid-js";
import type { QueueRow } from "../../view_model/policy";
import { queueRowView, type QueueMenuGroup } from "../../view_model/queue_view";
import { ContextMenu, createContextMenu, joinClasses, kDotClasses, kOpenerShownOnHover } from "../kit";

export interface QueueRowProps {
  row: QueueRow;
  selectedGrillingId: string | null;
  // Read from the whole snapshot: the running set and the Store's deletion policy decide them.
  menuGroups: QueueMenuGroup[];
  onActivate: (row: QueueRow) => void;
  onMenuAction: (row: QueueRow, key: string) => void;
}

// Nothing in a row may take a render layer of its own in WebKit: opacity below 1, clipping with
// overflow: hidden, containment or a transform each give the element one, and with a thousand rows
// the window redid thousands of layers after every workspace event (about 40 ms a frame). So the
// lines clip with overflow: clip, which needs no layer and still ends them in an ellipsis, and the
// actions opener hides only its icon (kOpenerShownOnHover).
const kOneLine = "min-w-0 overflow-clip text-ellipsis whitespace-nowrap";

export function QueueRowItem(props: QueueRowProps): JSX.Element {
  const view = createMemo(() => queueRowView(props.row, props.selectedGrillingId));
  const menu = createContextMenu();

  // The Grill Settings dialog may give focus back to this id; it hands focus on to the opener.
  const forwardFocus = (event: FocusEvent) => {
    if (event.target !== event.currentTarget) return;
    (event.currentTarget as HTMLElement).querySelector<HTMLElement>("[data-trw-context-menu-opener]")?.focus();
  };

  return (
    <div
      role="group"
      aria-label={view().accessibleLabel}
      data-slot="grilling-queue-row"
      data-row-kind={view().kind}
      data-selected={view().selected ? "true" : undefined}
      class={joinClasses(
        "group flex min-w-0 items-center gap-1 rounded-md pr-1 transition-colors motion-reduce:transition-none",
        view().selected ? "bg-accent text-accent-foreground shadow-sm" : "text-muted-foreground hover:bg-accent/50",
      )}
      onContextMenu={(event) => menu.openAtPointer(event)}
    >
      <button
        type="button"
        aria-label={view().accessibleLabel}
        aria-current={view().selected ? "true" : undefined}
        class="flex min-w-0 flex-1 flex-col items-stretch gap-0.5 rounded-md px-3 py-2 text-left focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring"
        onClick={() => props.onActivate(props.row)}
      >
        <span class="flex min-w-0 items-center gap-2">
          <span
            aria-hidden="true"
            data-slot="grilling-queue-status-dot"
            data-tone={view().tone}
            class={joinClasses("inline-block size-2 shrink-0 rounded-full", kDotClasses[view().tone])}
          />
          <span class={joinClasses(kOneLine, "flex-1 text-sm font-medium", view().selected && "text-foreground")}>
            {view().firstLine}
          </span>
          <Show when={view().pinned}>
            <span role="img" aria-label="Pinned" class="shrink-0 text-2xs text-primary">
              ●
            </span>
          </Show>
        </span>
        <span data-slot="grilling-queue-status" class={joinClasses(kOneLine, "block pl-4 text-2xs text-muted-foreground")}>
          {view().secondLine}
        </span>
      </button>
      <span
        id={view().settingsTriggerId ?? undefined}
        tabindex={view().settingsTriggerId === null ? undefined : "-1"}
        class="flex shrink-0"
        onFocus={forwardFocus}
      >
        <ContextMenu
          controller={menu}
          openerId={view().actionsId}
          openerLabel={view().actionsLabel}
          openerClass={kOpenerShownOnHover}
          menuLabel={view().actionsLabel}
          groups={props.menuGroups}
          onAction={(key) => props.onMenuAction(props.row, key)}
        />
      </span>
    </div>
  );
}
