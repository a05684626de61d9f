// Moving a Grilling to another Store Connection: the destination, whom the Grilling's author
// becomes there, and the button that sends the move.

import { createSignal, For, onCleanup, onMount, type JSX } from "solid-js";
import type { StoreConnectionDto } from "../../contract.gen";
import {
  defaultDestinationAuthor,
  migrateAction,
  moveDestinations,
  moveGrillingEnabled,
} from "../../view_model/questions_view";
import { useWorkspace } from "../../view_model/workspace_store";
import { Button } from "../kit";

export interface MoveStorePanelProps {
  grilling: { id: string; storeConnectionId: string; title: string; author: string };
  stores: readonly StoreConnectionDto[];
  onClose: () => void;
}

const kFieldClass =
  "h-9 w-full rounded-md border border-input bg-transparent px-3 text-sm text-foreground " +
  "focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:opacity-50";

export function MoveStorePanel(props: MoveStorePanelProps): JSX.Element {
  const workspace = useWorkspace();
  const destinations = () => moveDestinations(props.grilling.storeConnectionId, props.stores);
  const [destinationId, setDestinationId] = createSignal<string | null>(destinations()[0]?.id ?? null);
  // The author follows the chosen Store until the user writes one of their own.
  const [typedAuthor, setTypedAuthor] = createSignal<string | null>(null);
  const author = () => typedAuthor() ?? defaultDestinationAuthor(destinationId(), props.stores, props.grilling.author);
  const [sending, setSending] = createSignal(false);
  const form = () => ({ destinationId: destinationId(), author: author(), sending: sending() });
  const selectId = `move-store-destination-${props.grilling.id}`;
  const authorId = `move-store-author-${props.grilling.id}`;
  let firstField: HTMLSelectElement | undefined;

  onMount(() => firstField?.focus());
  onCleanup(
    workspace.onActionSucceeded((action) => {
      if (action.kind === "migrateGrilling" && action.grillingId === props.grilling.id) props.onClose();
    }),
  );

  const move = async () => {
    const action = migrateAction(props.grilling, form());
    if (action === null || !moveGrillingEnabled(form(), destinations())) return;
    setSending(true);
    try {
      await workspace.dispatch(action);
    } finally {
      setSending(false);
    }
  };

  return (
    <li data-slot="move-store-management-panel" class="border-b border-border bg-background-3 px-4 py-4">
      <form
        class="flex flex-col gap-3"
        aria-label={`Move ${props.grilling.title} to another Store`}
        onSubmit={(event) => {
          event.preventDefault();
          void move();
        }}
      >
        <div class="flex flex-col gap-1.5">
          <label for={selectId} class="text-xs font-medium text-foreground">
            Destination Store
          </label>
          <select
            ref={firstField}
            id={selectId}
            class={kFieldClass}
            disabled={sending()}
            value={destinationId() ?? ""}
            onChange={(event) => setDestinationId(event.currentTarget.value === "" ? null : event.currentTarget.value)}
          >
            <For each={destinations()}>
              {(destination) => (
                <option value={destination.id} selected={destination.id === destinationId()}>
                  {destination.name}
                </option>
              )}
            </For>
          </select>
        </div>
        <div class="flex flex-col gap-1.5">
          <label for={authorId} class="text-xs font-medium text-foreground">
            Destination Author mapping
          </label>
          <input
            id={authorId}
            type="text"
            autocomplete="off"
            class={kFieldClass}
            disabled={sending()}
            value={author()}
            onInput={(event) => setTypedAuthor(event.currentTarget.value)}
          />
        </div>
        <div class="flex flex-wrap justify-end gap-2">
          <Button variant="outline" size="small" onClick={() => props.onClose()}>
            Cancel
          </Button>
          <Button type="submit" size="small" disabled={!moveGrillingEnabled(form(), destinations())}>
            Move Grilling
          </Button>
        </div>
      </form>
    </li>
  );
}
