import type { JSX } from "solid-js";

// The New Grilling composer, shown in the workspace panel while no Grilling is selected.
export function NewGrillingComposer(): JSX.Element {
  return null;
}
