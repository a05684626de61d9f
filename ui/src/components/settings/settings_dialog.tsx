import type { JSX } from "solid-js";

// The Settings dialog: AI Connections, Grilling Stores and App. Opened from the header.
export function SettingsDialog(): JSX.Element {
  return null;
}
