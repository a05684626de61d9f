// How the first Drive is doing while the Grilling has no Question yet, with its retry and stop
// controls for the author.

import { Match, Show, Switch, type JSX } from "solid-js";
import { inFlightKey, type Action } from "../../view_model/actions";
import { mayActOnDrives, type GrillingRecord } from "../../view_model/policy";
import { initialDriveArea, kPreparingText, type InitialDriveArea } from "../../view_model/questions_view";
import { isHeld } from "../../view_model/workspace";
import { useWorkspace } from "../../view_model/workspace_store";
import { Button, joinClasses, Spinner } from "../kit";
import { RefreshIcon } from "../kit/icons";
import { HarnessMark } from "./marks";

const kToneBorders = {
  muted: "border-border",
  warning: "border-warning/40",
  red: "border-red/40",
} as const;

const kRetryNote = "Retry may cause another provider charge because Tarnwick makes no exactly-once billing claim.";
const kStopNote = "Stopping does not refund what this Drive has already spent.";

type StatusArea = Extract<InitialDriveArea, { kind: "status" }>;

function StatusCard(props: { grilling: GrillingRecord; area: StatusArea }): JSX.Element {
  const workspace = useWorkspace();
  const target = () => ({
    storeConnectionId: props.grilling.storeConnectionId,
    grillingId: props.grilling.id,
    driveId: props.area.driveId,
  });
  const retry = (): Action => ({ kind: "retryDrive", ...target() });
  const cancel = (): Action => ({ kind: "cancelDrive", ...target() });
  const held = (action: Action) => {
    const key = inFlightKey(action);
    return key !== null && isHeld(workspace.state(), key);
  };
  const shown = () => props.area.presentation;
  return (
    <div
      role="status"
      data-slot="initial-drive-status"
      data-tone={shown().tone}
      class={joinClasses("flex flex-col gap-3 rounded-lg border bg-card px-4 py-3", kToneBorders[shown().tone])}
    >
      <div class="flex items-start gap-3">
        <HarnessMark runtime={props.area.runtimeSelection} />
        <div class="flex min-w-0 flex-1 flex-col gap-0.5">
          <p
            class={joinClasses(
              "flex items-center gap-2 text-sm font-medium",
              shown().tone === "red" ? "text-red" : shown().tone === "warning" ? "text-warning" : "text-foreground",
            )}
          >
            <Show when={shown().spinner}>
              <Spinner size="small" />
            </Show>
            {shown().label}
          </p>
          <p class="text-sm break-words text-muted-foreground">{shown().detail}</p>
          <Show when={props.area.usageText}>
            {(usage) => <p class="truncate text-2xs text-muted-foreground">{usage()}</p>}
          </Show>
        </div>
      </div>
      <Show when={shown().retryOffered}>
        <div class="flex flex-col gap-2 sm:flex-row sm:items-center sm:justify-between">
          <p class="text-xs text-muted-foreground">{kRetryNote}</p>
          <Button
            variant="outline"
            size="small"
            data-slot="initial-drive-retry"
            disabled={held(retry())}
            onClick={() => void workspace.dispatch(retry())}
          >
            <RefreshIcon spinning={held(retry())} />
            Retry failed Drive
          </Button>
        </div>
      </Show>
      <Show when={shown().stopOffered}>
        <div data-slot="initial-drive-cancel" class="flex flex-col gap-2 sm:flex-row sm:items-center sm:justify-between">
          <p class="text-xs text-muted-foreground">{kStopNote}</p>
          <Button
            variant="outline"
            size="small"
            data-slot="cancel-drive"
            disabled={held(cancel())}
            onClick={() => void workspace.dispatch(cancel())}
          >
            Stop this Drive
          </Button>
        </div>
      </Show>
    </div>
  );
}

export function InitialDrive(props: { grilling: GrillingRecord }): JSX.Element {
  const area = () => initialDriveArea(props.grilling, mayActOnDrives(props.grilling));
  const statusArea = () => {
    const shown = area();
    return shown.kind === "status" ? shown : null;
  };
  return (
    <Switch>
      <Match when={area().kind === "preparing"}>
        <li data-slot="initial-drive" class="px-4 py-4">
          <p class="text-sm text-muted-foreground">{kPreparingText}</p>
        </li>
      </Match>
      <Match when={statusArea()}>
        {(shown) => (
          <li data-slot="initial-drive" class="px-4 py-4">
            <StatusCard grilling={props.grilling} area={shown()} />
          </li>
        )}
      </Match>
    </Switch>
  );
}
