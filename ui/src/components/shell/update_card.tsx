// The card at the foot of the Grill Queue that offers a newer build. The check runs when the
// shell starts and every 30 minutes; each answer replaces the last one.

import { createSignal, onCleanup, Show, type JSX } from "solid-js";
import type { AvailableUpdateDto } from "../../contract.gen";
import type { Workspace } from "../../view_model/workspace_store";
import { ArrowIcon, FlameIcon } from "../kit/icons";

export const kUpdateCheckIntervalMs = 1_800_000;

export interface UpdateState {
  update: () => AvailableUpdateDto | null;
  applying: () => boolean;
  failed: () => boolean;
  check(): Promise<void>;
  apply(): Promise<void>;
}

export function createUpdateState(command: Workspace["command"]): UpdateState {
  const [update, setUpdate] = createSignal<AvailableUpdateDto | null>(null);
  const [applying, setApplying] = createSignal(false);
  const [failed, setFailed] = createSignal(false);
  return {
    update,
    applying,
    failed,
    async check() {
      const outcome = await command("check_for_tarnwick_update");
      // A refusal, or an answer that does not read, offers nothing.
      setUpdate(outcome.ok ? outcome.value : null);
    },
    async apply() {
      if (applying()) return;
      setApplying(true);
      setFailed(false);
      const outcome = await command("apply_tarnwick_update");
      // On success the application is replaced and restarted; the page goes with it. Its answer
      // is not read.
      if (!outcome.ok && !outcome.answered) {
        setApplying(false);
        setFailed(true);
      }
    },
  };
}

// Runs the first check now and then on the interval, for as long as the owner lives.
export function startUpdateChecks(state: UpdateState): void {
  void state.check();
  const timer = setInterval(() => void state.check(), kUpdateCheckIntervalMs);
  onCleanup(() => clearInterval(timer));
}

export function UpdateCard(props: { state: UpdateState }): JSX.Element {
  return (
    <Show when={props.state.update()}>
      {(update) => (
        <div id="tarnwick-update-card" data-slot="update-card" class="border-t p-3">
          <button
            type="button"
            data-slot="update-card-action"
            class="group flex w-full items-center gap-3 rounded-md px-2 py-2 text-left hover:bg-accent focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50"
            disabled={props.state.applying()}
            onClick={() => void props.state.apply()}
          >
            <span class="text-warning">
              <FlameIcon />
            </span>
            <span class="flex min-w-0 flex-1 flex-col">
              <span data-slot="update-card-title" class="text-sm font-medium">
                {props.state.applying() ? "Updating…" : "Relaunch to update"}
              </span>
              <span data-slot="update-card-build" class="truncate text-2xs text-muted-foreground">
                {`build ${update().commitShort}`}
              </span>
            </span>
            <ArrowIcon />
          </button>
          <Show when={props.state.failed()}>
            <p data-slot="update-card-error" class="mt-1 px-2 text-2xs text-red">
              Update failed — try again
            </p>
          </Show>
        </div>
      )}
    </Show>
  );
}
