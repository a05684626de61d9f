// What the header shows of the workspace: the active pairing and the acting user.

import type { GrillingWorkspaceDto, ProviderConnectionDto, StoreConnectionDto } from "../contract.gen";

export interface ActivePairing {
  store: StoreConnectionDto | null;
  provider: ProviderConnectionDto | null;
  storeName: string;
  providerName: string;
}

type PairingSource = Pick<
  GrillingWorkspaceDto,
  "activeStoreConnectionId" | "activeProviderConnectionId" | "storeConnections" | "providerConnections"
>;

export function activePairing(snapshot: PairingSource): ActivePairing {
  const store = snapshot.storeConnections.find((s) => s.id === snapshot.activeStoreConnectionId) ?? null;
  const provider = snapshot.providerConnections.find((p) => p.id === snapshot.activeProviderConnectionId) ?? null;
  return {
    store,
    provider,
    storeName: store?.name ?? "No Store",
    providerName: provider?.name ?? "No AI",
  };
}

export interface StoreActorView {
  displayName: string;
  initials: string;
  avatar: string | null;
}

// The acting user of the active Store: its profile when the Store has one, else its bare login.
export function storeActor(snapshot: PairingSource): StoreActorView | null {
  const store = activePairing(snapshot).store;
  if (store === null) return null;
  if (store.currentActor !== null) {
    const { displayName, initials, avatar } = store.currentActor;
    return { displayName, initials, avatar };
  }
  if (store.currentUser === null) return null;
  return { displayName: store.currentUser, initials: initialsOf(store.currentUser), avatar: null };
}

export function initialsOf(name: string): string {
  const words = name.trim().split(/[\s._@-]+/u).filter((w) => w.length > 0);
  const letters = words.slice(0, 2).map((w) => [...w][0]!.toUpperCase());
  return letters.join("") || "?";
}

// A workspace that failed to load at start shows its failure instead of its data, even if a
// snapshot arrives later; only a reload leaves that state.
export function workspaceUnavailable(status: { kind: string; recoverable?: boolean }): boolean {
  return status.kind === "failed" && status.recoverable === false;
}
