import type { JSX } from "solid-js";

// The root view of the interface; the workspace shell grows here.
export function Root(): JSX.Element {
  return null;
}
