// The Grill Queue's scrolling list: a skeleton while the workspace loads, the failure banner when
// it cannot load, and otherwise the sections with their rows, the row menus and the delete
// confirmation.

import {
  For,
  Index,
  Match,
  Show,
  Switch,
  createComputed,
  createEffect,
  createMemo,
  createSelector,
  createSignal,
  on,
  type Accessor,
  type JSX,
} from "solid-js";
import {
  kQueueSectionNames,
  queueMenuContext,
  queueSections,
  sameQueueMenuContext,
  type QueueMenuContext,
  type QueueRow,
  type QueueSectionName,
  type WorkspaceView,
} from "../../view_model/policy";
import {
  kQueueSkeletonGroups,
  queueMenuCommand,
  queueMenuGroups,
  type DeleteTarget,
  type QueueMenuGroup,
} from "../../view_model/queue_view";
import { sameJson } from "../../view_model/workspace";
import { useWorkspace } from "../../view_model/workspace_store";
import { Banner } from "../kit";
import { useShell } from "../shell/shell_context";
import { DeleteGrillingDialog } from "./delete_grilling_dialog";
import { QueueRowItem } from "./queue_row";

export function QueueSkeleton(): JSX.Element {
  return (
    <div data-slot="grill-queue-skeleton" class="flex flex-col gap-5 px-3 pb-3">
      <For each={kQueueSkeletonGroups}>
        {(count) => (
          <div class="flex flex-col gap-2">
            <div aria-hidden="true" class="h-3 w-24 animate-pulse rounded bg-muted motion-reduce:animate-none" />
            <Index each={Array.from({ length: count })}>
              {() => (
                <div
                  aria-hidden="true"
                  data-slot="grilling-row-skeleton"
                  class="h-12 animate-pulse rounded-md bg-muted motion-reduce:animate-none"
                />
              )}
            </Index>
          </div>
        )}
      </For>
    </div>
  );
}

// What the rows' menus read of the snapshot besides their own row: whether their Grilling is
// running and the active Store's deletion rules. Each row is told only its own share, so that a
// Drive that starts or ends reaches the row of its Grilling alone, and a snapshot that leaves the
// deletion rules alone reaches no row: with a thousand rows even checking each row's inputs costs
// more than the change itself.
interface RowHandlers {
  isRunning: (grillingId: string) => boolean;
  deletion: () => QueueMenuContext["deletion"];
  isSelected: (grillingId: string) => boolean;
  onActivate: (row: QueueRow) => void;
  onMenuAction: (row: QueueRow, key: string) => void;
}

const kNoneRunning: ReadonlySet<string> = new Set();

function RowOfSection(props: { row: QueueRow; handlers: RowHandlers }): JSX.Element {
  // Compared by content, so an open menu keeps its items (and focus) across unrelated changes.
  const groups = createMemo<QueueMenuGroup[]>((previous) => {
    const id = props.row.grilling.id;
    // The row's own share of the snapshot's running set.
    const running: ReadonlySet<string> = props.handlers.isRunning(id) ? new Set([id]) : kNoneRunning;
    const next = queueMenuGroups(props.row, { running, deletion: props.handlers.deletion() });
    return previous !== undefined && sameJson(previous, next) ? previous : next;
  });
  // No containment on the row: WebKit gives every contained element a render layer of its own,
  // and with a thousand rows redoing the layers after each event cost the window more than the
  // change itself (see QueueRowItem). Not content-visibility either: WebKitGTK left such rows
  // empty after a resize.
  return (
    <li>
      <QueueRowItem
        row={props.row}
        // Thread rows never show the selection, so only Grilling rows follow it.
        selectedGrillingId={
          props.row.kind === "grilling" && props.handlers.isSelected(props.row.grilling.id) ? props.row.grilling.id : null
        }
        menuGroups={groups()}
        onActivate={props.handlers.onActivate}
        onMenuAction={props.handlers.onMenuAction}
      />
    </li>
  );
}

function QueueSectionView(props: { name: QueueSectionName; rows: QueueRow[]; handlers: RowHandlers }): JSX.Element {
  const headingId = () => `grill-queue-section-${props.name.toLowerCase().replaceAll(" ", "-")}`;
  return (
    <section data-slot="grill-queue-section" data-section={props.name} aria-labelledby={headingId()} class="flex flex-col gap-1">
      <h2 id={headingId()} class="px-3 text-2xs font-semibold uppercase tracking-[0.14em] text-muted-foreground">
        {props.name}
      </h2>
      <ul role="list" class="flex flex-col gap-0.5">
        {/* Keyed by row: a row whose Grilling did not change keeps its element and its open menu. */}
        <For each={props.rows}>{(row) => <RowOfSection row={row} handlers={props.handlers} />}</For>
      </ul>
    </section>
  );
}

// A pinned, archived or restored Grilling gets a new row, so the trigger that had focus (the menu
// gives it back there) is replaced. Focus then goes to the new element of the same id, unless the
// user had moved it elsewhere first.
function keepFocusAcrossRebuilds(root: HTMLElement, rebuilt: Accessor<unknown>): void {
  let focusedId: string | null = null;
  root.addEventListener("focusin", (event) => {
    const target = event.target as HTMLElement;
    focusedId = target.id === "" ? null : target.id;
  });
  root.addEventListener("focusout", (event) => {
    const target = event.target as HTMLElement;
    // A focus that leaves an element still on the page left on purpose.
    queueMicrotask(() => {
      if (target.isConnected && target.id === focusedId) focusedId = null;
    });
  });
  createEffect(
    on(rebuilt, () => {
      if (focusedId === null) return;
      const active = document.activeElement;
      if (active !== null && active !== document.body) return;
      document.getElementById(focusedId)?.focus();
    }, { defer: true }),
  );
}

function sameRows(a: readonly QueueRow[], b: readonly QueueRow[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    if (a[i] !== b[i]) return false;
  }
  return true;
}

function QueueSections(props: { view: WorkspaceView; handlers: RowHandlers }): JSX.Element {
  const sections = createMemo(() => queueSections(props.view));
  return (
    <div
      ref={(element) => keepFocusAcrossRebuilds(element, sections)}
      data-slot="grill-queue-sections"
      class="flex flex-col gap-4 px-2 pb-3"
    >
      {/* Keyed by name, so a new snapshot does not rebuild the sections whose rows stayed. */}
      <For each={kQueueSectionNames}>
        {(name) => {
          // The same list while its rows stay, so the keyed list below has nothing to compare.
          const rows = createMemo(() => sections().find((section) => section.name === name)?.rows ?? [], [], {
            equals: sameRows,
          });
          return (
            <Show when={rows().length > 0}>
              <QueueSectionView name={name} rows={rows()} handlers={props.handlers} />
            </Show>
          );
        }}
      </For>
    </div>
  );
}

export function GrillQueueList(): JSX.Element {
  const workspace = useWorkspace();
  const shell = useShell();
  const status = () => workspace.state().loadStatus;
  const snapshot = createMemo(() => workspace.state().snapshot);
  const selectedGrillingId = createMemo(() => workspace.state().selectedGrillingId);
  const isSelected = createSelector(selectedGrillingId);
  const failure = createMemo(() => {
    const current = status();
    return current.kind === "failed" && !current.recoverable ? current.message : null;
  });
  const [deleteTarget, setDeleteTarget] = createSignal<DeleteTarget | null>(null);

  const onActivate = (row: QueueRow) => {
    if (row.kind === "thread") workspace.selectGrilling(row.grilling.id, row.thread.id);
    else workspace.selectGrilling(row.grilling.id);
  };

  const onMenuAction = (row: QueueRow, key: string) => {
    const view = snapshot();
    if (view === null) return;
    const command = queueMenuCommand(row, key, view);
    if (command === null) return;
    switch (command.kind) {
      case "dispatch":
        void workspace.dispatch(command.action);
        return;
      case "settings":
        shell.openGrillSettings(command.storeConnectionId, command.grillingId);
        return;
      case "confirmDelete":
        setDeleteTarget(command.target);
        return;
    }
  };

  return (
    <>
      <Switch>
        <Match when={status().kind === "loading"}>
          <QueueSkeleton />
        </Match>
        <Match when={failure()}>
          {(message) => (
            <div class="px-3 pb-3">
              <Banner tone="error" role="alert" data-slot="grill-queue-error">
                {message()}
              </Banner>
            </div>
          )}
        </Match>
        <Match when={snapshot()}>
          {(view) => {
            // A signal rather than a memo: a memo that keeps its value still sends every reader
            // to check it, while an equal value set on a signal reaches no one.
            const [menuContext, setMenuContext] = createSignal(queueMenuContext(view()), { equals: sameQueueMenuContext });
            createComputed(() => setMenuContext(queueMenuContext(view())));
            const [deletion, setDeletion] = createSignal(menuContext().deletion, { equals: sameJson });
            createComputed(() => setDeletion(menuContext().deletion));
            const isRunning = createSelector<ReadonlySet<string>, string>(
              () => menuContext().running,
              (grillingId, running) => running.has(grillingId),
            );
            return (
              <QueueSections view={view()} handlers={{ isRunning, deletion, isSelected, onActivate, onMenuAction }} />
            );
          }}
        </Match>
      </Switch>
      <DeleteGrillingDialog
        target={deleteTarget()}
        onClose={(target) => {
          if (deleteTarget() === target) setDeleteTarget(null);
        }}
      />
    </>
  );
}
