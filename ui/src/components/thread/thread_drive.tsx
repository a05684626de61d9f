// What stands under the messages: the one Drive display of the shown Question (thinking, queued
// or the status row) and the stop group.

import { Match, Show, Switch, type Accessor, type JSX } from "solid-js";
import type { DriveStatusPresentation } from "../../view_model/presentation";
import { bannerTone, kRetryNote, kStopNote, type DriveDisplay } from "../../view_model/thread_view";
import {
  Banner,
  Button,
  CollapsibleChevron,
  CollapsibleContent,
  CollapsibleRoot,
  CollapsibleTrigger,
  ShimmerText,
  Spinner,
} from "../kit";
import { BrainIcon, RefreshIcon } from "../kit/icons";

export interface ProgressDisclosure {
  open: Accessor<boolean>;
  setOpen(open: boolean): void;
}

function ThinkingBlock(props: { latest: string | null; disclosure: ProgressDisclosure }): JSX.Element {
  return (
    <div data-slot="drive-thinking" class="mt-4">
      <Show
        when={props.latest}
        fallback={
          <div class="flex items-center gap-2 text-sm">
            <span data-slot="drive-progress-spinner" aria-hidden="true" class="flex">
              <Spinner size="small" />
            </span>
            <div data-slot="drive-progress-summary">
              <ShimmerText>Thinking…</ShimmerText>
            </div>
          </div>
        }
      >
        {(latest) => (
          <CollapsibleRoot open={props.disclosure.open()} onOpenChange={(open) => props.disclosure.setOpen(open)}>
            <CollapsibleTrigger chevron={false} class="w-auto">
              <BrainIcon />
              {/* A button holds phrasing content only, so the shimmer is drawn on a span here. */}
              <span data-slot="shimmer-text" class="trw-shimmer text-muted-foreground">
                Thinking…
              </span>
              <CollapsibleChevron />
            </CollapsibleTrigger>
            <CollapsibleContent>
              <p data-slot="drive-progress-summary" class="trw-wrap-anywhere">
                {latest()}
              </p>
            </CollapsibleContent>
          </CollapsibleRoot>
        )}
      </Show>
    </div>
  );
}

function QueuedLine(): JSX.Element {
  return (
    <div
      data-slot="queued-drive-activity"
      role="status"
      aria-live="polite"
      class="mt-4 flex items-center gap-2 text-xs text-muted-foreground"
    >
      <Spinner size="small" />
      Queued…
    </div>
  );
}

function StatusRow(props: {
  presentation: DriveStatusPresentation;
  canRetry: boolean;
  retrying: boolean;
  onRetry: () => void;
}): JSX.Element {
  return (
    <Banner
      data-slot="drive-status-row"
      role="status"
      aria-live="polite"
      tone={bannerTone(props.presentation)}
      class="mt-4 items-start"
      actions={
        <Show when={props.canRetry}>
          <Button variant="outline" size="small" data-slot="retry-drive" disabled={props.retrying} onClick={() => props.onRetry()}>
            <RefreshIcon spinning={props.retrying} />
            Retry failed Drive
          </Button>
        </Show>
      }
    >
      <p data-slot="drive-status-label" class="font-medium">
        {props.presentation.label}
      </p>
      <p data-slot="drive-status-detail" class="mt-0.5 trw-wrap-anywhere">
        {props.presentation.detail}
      </p>
      <Show when={props.canRetry}>
        <p data-slot="drive-retry-note" class="mt-2 text-xs">
          {kRetryNote}
        </p>
      </Show>
    </Banner>
  );
}

export interface DriveDisplayProps {
  display: DriveDisplay;
  // The running Drive's latest progress text.
  latest: string | null;
  disclosure: ProgressDisclosure;
  retrying: boolean;
  onRetry: (driveId: string) => void;
  stopping: boolean;
  onStop: (driveId: string) => void;
}

export function DriveDisplayView(props: DriveDisplayProps): JSX.Element {
  const running = () => (props.display.kind === "running" ? props.display : null);
  const status = () => (props.display.kind === "status" ? props.display : null);
  return (
    <Switch>
      <Match when={running()}>
        {(display) => (
          <>
            <ThinkingBlock latest={props.latest} disclosure={props.disclosure} />
            <Show when={display().presentation.stopOffered ? display().driveId : null}>
              {(driveId) => (
                <div data-slot="thread-drive-cancel" class="mt-3 flex flex-wrap items-center gap-3">
                  <Button
                    variant="outline"
                    size="small"
                    data-slot="cancel-drive"
                    disabled={props.stopping}
                    onClick={() => props.onStop(driveId())}
                  >
                    Stop this Drive
                  </Button>
                  <p class="text-xs text-muted-foreground">{kStopNote}</p>
                </div>
              )}
            </Show>
          </>
        )}
      </Match>
      <Match when={props.display.kind === "queued"}>
        <QueuedLine />
      </Match>
      <Match when={status()}>
        {(display) => (
          <StatusRow
            presentation={display().presentation}
            canRetry={display().presentation.retryOffered && display().driveId !== null}
            retrying={props.retrying}
            onRetry={() => {
              const driveId = display().driveId;
              if (driveId !== null) props.onRetry(driveId);
            }}
          />
        )}
      </Match>
    </Switch>
  );
}
