// The Grill Queue panel's frame: its header control and, at its foot, the update card. The
// rows themselves are drawn by the queue view inside the scrolling list.

import { Match, Switch, type JSX } from "solid-js";
import { useWorkspace } from "../../view_model/workspace_store";
import { Button } from "../kit";
import { UpdateCard, type UpdateState } from "./update_card";

export function NewGrillingControl(props: { onNewGrilling: () => void }): JSX.Element {
  const workspace = useWorkspace();
  const status = () => workspace.state().loadStatus;
  return (
    <Switch
      fallback={
        <Button variant="default" class="w-full" onClick={() => props.onNewGrilling()}>
          + New Grilling
        </Button>
      }
    >
      <Match when={status().kind === "loading"}>
        <div data-slot="new-grilling-skeleton" aria-hidden="true" class="h-9 w-full animate-pulse rounded-md bg-muted" />
      </Match>
      <Match when={(() => { const s = status(); return s.kind === "failed" && !s.recoverable; })()}>
        <p class="w-full text-center text-sm text-muted-foreground">Grill Queue unavailable</p>
      </Match>
    </Switch>
  );
}

export function QueuePanel(props: { update: UpdateState; onNewGrilling: () => void; children?: JSX.Element }): JSX.Element {
  return (
    <aside
      id="grill-queue-panel"
      aria-label="Grill Queue"
      class="flex max-h-[38vh] min-h-0 min-w-0 flex-col border-b lg:max-h-none lg:border-r lg:border-b-0"
    >
      <div class="p-3">
        <NewGrillingControl onNewGrilling={props.onNewGrilling} />
      </div>
      <div data-slot="grill-queue-list" class="min-h-0 flex-1 overflow-y-auto">
        {props.children}
      </div>
      <UpdateCard state={props.update} />
    </aside>
  );
}
