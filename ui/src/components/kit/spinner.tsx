import type { JSX } from "solid-js";
import { joinClasses } from "./util";

// Without a label it is decoration; with one it announces itself as a status.
export function Spinner(props: { size?: "regular" | "small"; label?: string; class?: string }): JSX.Element {
  return (
    <span
      data-slot="spinner"
      role={props.label ? "status" : undefined}
      aria-label={props.label}
      aria-hidden={props.label ? undefined : "true"}
      class={joinClasses(
        "inline-block shrink-0 animate-spin rounded-full border-2 border-muted-foreground/30 border-t-foreground motion-reduce:animate-none",
        props.size === "small" ? "size-3" : "size-4",
        props.class,
      )}
    />
  );
}
