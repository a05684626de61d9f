import type { JSX } from "solid-js";

export function VisuallyHidden(props: { children: JSX.Element; id?: string }): JSX.Element {
  return (
    <span id={props.id} class="sr-only">
      {props.children}
    </span>
  );
}
