import type { JSX } from "solid-js";
import type { Adjustment, HandleAria } from "../../view_model/layout";
import {
  doubleClickResets,
  handleKeyAdjustment,
  kNoPress,
  trackMovement,
  trackPress,
  type PressTracker,
} from "../../view_model/kit_rules";
import { joinClasses, read, type MaybeAccessor } from "./util";

export interface ResizeHandleProps {
  label: string;
  // Space-separated ids of the two panels the handle sizes.
  controls: string;
  aria: MaybeAccessor<HandleAria>;
  onAdjust: (adjustment: Adjustment) => void;
  class?: string;
}

// The vertical separator between two panels: drag, double press to reset, or keys.
export function ResizeHandle(props: ResizeHandleProps): JSX.Element {
  let tracker: PressTracker = kNoPress;
  let lastX = 0;
  let lastY = 0;
  const values = (): HandleAria => read(props.aria);

  const onPointerDown = (event: PointerEvent): void => {
    if (event.button !== 0) return;
    event.preventDefault();
    const handle = event.currentTarget as HTMLElement;
    handle.setPointerCapture(event.pointerId);
    handle.focus({ preventScroll: true });
    lastX = event.clientX;
    lastY = event.clientY;
    tracker = trackPress(tracker, { time: event.timeStamp, x: event.clientX, y: event.clientY });
    if (tracker.qualified) props.onAdjust({ kind: "reset" });
  };

  const onPointerMove = (event: PointerEvent): void => {
    const handle = event.currentTarget as HTMLElement;
    if (!handle.hasPointerCapture(event.pointerId)) return;
    const dx = event.clientX - lastX;
    const dy = event.clientY - lastY;
    if (dx === 0 && dy === 0) return;
    lastX = event.clientX;
    lastY = event.clientY;
    tracker = trackMovement(tracker);
    if (dx !== 0) props.onAdjust({ kind: "move", delta: dx });
  };

  const endDrag = (event: PointerEvent): void => {
    const handle = event.currentTarget as HTMLElement;
    if (handle.hasPointerCapture(event.pointerId)) handle.releasePointerCapture(event.pointerId);
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={props.label}
      aria-controls={props.controls}
      aria-valuemin={values().min}
      aria-valuemax={values().max}
      aria-valuenow={values().now}
      aria-valuetext={values().text}
      tabindex="0"
      data-slot="resizable-handle"
      class={joinClasses(
        "group relative hidden w-2 shrink-0 cursor-col-resize touch-none select-none items-center justify-center panel:flex",
        "focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring",
        props.class,
      )}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onDblClick={(event) => {
        if (event.button === 0 && doubleClickResets(tracker)) props.onAdjust({ kind: "reset" });
      }}
      onKeyDown={(event) => {
        const adjustment = handleKeyAdjustment(event.key);
        if (adjustment === undefined) return;
        event.preventDefault();
        props.onAdjust(adjustment);
      }}
    >
      <span aria-hidden="true" class="pointer-events-none absolute inset-y-0 left-1/2 w-px -translate-x-1/2 bg-border" />
      <span
        data-slot="resizable-handle-bar"
        aria-hidden="true"
        class="pointer-events-none relative h-8 w-1.5 rounded-full bg-muted-foreground opacity-0 transition-opacity group-hover:opacity-100 group-focus-visible:opacity-100 motion-reduce:transition-none"
      />
    </div>
  );
}
