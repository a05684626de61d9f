// What the page-level dialogs and regions share: whether Settings is open, which Grilling's Grill
// Settings are open, and the line the live region announces. The views that own them read and set
// these.

import { createContext, createSignal, useContext, type Accessor } from "solid-js";

export interface GrillSettingsTarget {
  storeConnectionId: string;
  grillingId: string;
}

export interface ShellState {
  settingsOpen: Accessor<boolean>;
  openSettings(): void;
  closeSettings(): void;
  // The Grilling whose Grill Settings dialog is open, or null.
  grillSettings: Accessor<GrillSettingsTarget | null>;
  openGrillSettings(storeConnectionId: string, grillingId: string): void;
  closeGrillSettings(): void;
  announcement: Accessor<string>;
  announce(text: string): void;
}

export function createShellState(): ShellState {
  const [settingsOpen, setSettingsOpen] = createSignal(false);
  const [grillSettings, setGrillSettings] = createSignal<GrillSettingsTarget | null>(null);
  const [announcement, setAnnouncement] = createSignal("");
  return {
    settingsOpen,
    openSettings: () => setSettingsOpen(true),
    closeSettings: () => setSettingsOpen(false),
    grillSettings,
    openGrillSettings: (storeConnectionId, grillingId) => setGrillSettings({ storeConnectionId, grillingId }),
    closeGrillSettings: () => setGrillSettings(null),
    announcement,
    announce: setAnnouncement,
  };
}

export const ShellContext = createContext<ShellState>();

export function useShell(): ShellState {
  const state = useContext(ShellContext);
  if (state === undefined) throw new Error("useShell outside the workspace shell");
  return state;
}
