import type { JSX } from "solid-js";
import { kDotClasses, type Tone } from "./badge";
import { joinClasses } from "./util";

// Decoration only: owners put the status word beside it in a visually hidden text.
export function StatusDot(props: { tone: Tone; class?: string }): JSX.Element {
  return (
    <span
      aria-hidden="true"
      data-slot="status-dot"
      data-tone={props.tone}
      class={joinClasses("inline-block size-2 shrink-0 rounded-full", kDotClasses[props.tone], props.class)}
    />
  );
}
