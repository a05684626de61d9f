import type { JSX } from "solid-js";

// The Grill Settings dialog of one Grilling, opened from its row menu or its Grilling menu.
export function GrillSettingsDialog(): JSX.Element {
  return null;
}
