// What the page-level dialogs and regions share: whether Settings is open, and the line the
// live region announces. The views that own them read and set these.

import { createContext, createSignal, useContext, type Accessor } from "solid-js";

export interface ShellState {
  settingsOpen: Accessor<boolean>;
  openSettings(): void;
  closeSettings(): void;
  announcement: Accessor<string>;
  announce(text: string): void;
}

export function createShellState(): ShellState {
  const [settingsOpen, setSettingsOpen] = createSignal(false);
  const [announcement, setAnnouncement] = createSignal("");
  return {
    settingsOpen,
    openSettings: () => setSettingsOpen(true),
    closeSettings: () => setSettingsOpen(false),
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
