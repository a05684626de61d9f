import type { JSX } from "solid-js";
import { joinClasses } from "./util";

export function ShimmerText(props: { children: JSX.Element; class?: string }): JSX.Element {
  return (
    <div data-slot="shimmer-text" class={joinClasses("trw-shimmer text-muted-foreground", props.class)}>
      {props.children}
    </div>
  );
}
