// What the Grill Queue draws for its rows and menus, read from the queue sections of the policy:
// the texts, tone and ids of one row, the menu groups with their action keys, what a menu action
// does, and the wording of the delete confirmation. Pure; the components only render these.

import type { DeletionModeDto, GrillingDeletionPolicyDto } from "../contract.gen";
import { kDeletionWording } from "./deletion_wording";
import type { Action } from "./actions";
import {
  activeDeletionPolicy,
  grillingRowStatus,
  queueRowMenu,
  queueSections,
  type QueueMenuContext,
  type QueueRow,
  type QueueSection,
  type QueueState,
  type RowMenuAction,
  type WorkspaceView,
} from "./policy";

// The kit's tone names that the queue uses (warning is never one of them).
export type QueueTone = "primary" | "green" | "red" | "link" | "muted";

// Row bars of the two skeleton groups shown while the workspace loads.
export const kQueueSkeletonGroups: readonly number[] = [3, 2];

// ---------------------------------------------------------------------------------------------
// Sections

// The sections that have rows, in queue order; an empty workspace has none, so no heading shows.
export function visibleSections(view: WorkspaceView | null): QueueSection[] {
  return queueSections(view).filter((section) => section.rows.length > 0);
}

// ---------------------------------------------------------------------------------------------
// Rows

export interface QueueRowView {
  kind: QueueRow["kind"];
  storeConnectionId: string;
  grillingId: string;
  // Thread rows only.
  threadId: string | null;
  firstLine: string;
  secondLine: string;
  tone: QueueTone;
  pinned: boolean;
  selected: boolean;
  accessibleLabel: string;
  actionsId: string;
  actionsLabel: string;
  // Grilling rows only: where focus goes back when the Grill Settings dialog closes.
  settingsTriggerId: string | null;
}

// The tone of a thread's state, as a Grilling row would show that queue state.
export function queueStateTone(state: QueueState): QueueTone {
  return grillingRowStatus({ archived: false, complete: false, queueState: state }).tone;
}

export function grillSettingsTriggerId(storeConnectionId: string, grillingId: string): string {
  return `grill-settings-queue-trigger-${storeConnectionId}-${grillingId}`;
}

export function queueRowView(row: QueueRow, selectedGrillingId: string | null): QueueRowView {
  const grilling = row.grilling;
  const common = {
    storeConnectionId: grilling.storeConnectionId,
    grillingId: grilling.id,
    pinned: grilling.pinned,
    actionsLabel: `Actions for ${grilling.title}`,
  };
  if (row.kind === "grilling") {
    const status = grillingRowStatus(grilling);
    return {
      ...common,
      kind: "grilling",
      threadId: null,
      firstLine: grilling.title,
      secondLine: status.label,
      tone: status.tone,
      selected: grilling.id === selectedGrillingId,
      accessibleLabel: `${grilling.title} — ${status.label}`,
      actionsId: `grilling-actions-${grilling.id}`,
      settingsTriggerId: grillSettingsTriggerId(grilling.storeConnectionId, grilling.id),
    };
  }
  const secondLine = `${row.thread.title} · ${grilling.timeText}`;
  return {
    ...common,
    kind: "thread",
    threadId: row.thread.id,
    firstLine: grilling.title,
    secondLine,
    tone: queueStateTone(row.thread.state),
    // Opening a thread selects its Grilling, but the Grilling row, not the thread row, shows it.
    selected: false,
    accessibleLabel: `${grilling.title} — ${secondLine}`,
    actionsId: `grilling-actions-${grilling.id}-${row.thread.id}`,
    settingsTriggerId: null,
  };
}

// ---------------------------------------------------------------------------------------------
// Menus

export interface QueueMenuItem {
  action: RowMenuAction;
  label: string;
  destructive: boolean;
}

export interface QueueMenuGroup {
  label: string;
  items: QueueMenuItem[];
}

export function queueMenuGroups(row: QueueRow, source: WorkspaceView | QueueMenuContext): QueueMenuGroup[] {
  return queueRowMenu(row, source).groups.map((group) => ({
    label: group.label,
    items: group.items.map((item) => ({ action: item.action, label: item.label, destructive: item.destructive === true })),
  }));
}

export interface DeleteTarget {
  storeConnectionId: string;
  grillingId: string;
  title: string;
  policy: GrillingDeletionPolicyDto;
}

export type QueueMenuCommand =
  | { kind: "dispatch"; action: Action }
  | { kind: "settings"; storeConnectionId: string; grillingId: string }
  | { kind: "confirmDelete"; target: DeleteTarget };

// What a menu action of a row does. An action key the row's menu does not offer does nothing, so
// a stale menu cannot archive a running Grilling or delete through an unsupported Store.
export function queueMenuCommand(row: QueueRow, key: string, view: WorkspaceView): QueueMenuCommand | null {
  const offered = queueMenuGroups(row, view).some((group) => group.items.some((item) => item.action === key));
  if (!offered) return null;
  const target = { storeConnectionId: row.grilling.storeConnectionId, grillingId: row.grilling.id };
  switch (key as RowMenuAction) {
    case "pin":
    case "unpin":
    case "archive":
    case "restore":
      return { kind: "dispatch", action: { kind: key as "pin" | "unpin" | "archive" | "restore", ...target } };
    case "settings":
      return { kind: "settings", ...target };
    case "delete": {
      const policy = deletionWording(activeDeletionPolicy(view));
      if (policy === null) return null;
      return { kind: "confirmDelete", target: { ...target, title: row.grilling.title, policy } };
    }
    default:
      return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Deletion

export { kDeletionWording };

// The Store's own wording, with a blank text taken from the wording of its mode, so that the
// confirmation never shows an unlabelled destructive button.
export function deletionWording(policy: GrillingDeletionPolicyDto | null): GrillingDeletionPolicyDto | null {
  if (policy === null) return null;
  const fallback = kDeletionWording[policy.mode];
  const pick = (text: string, other: string) => (text.trim() === "" ? other : text);
  return {
    ...policy,
    actionLabel: pick(policy.actionLabel, fallback.actionLabel),
    confirmation: pick(policy.confirmation, fallback.confirmation),
    receipt: pick(policy.receipt, fallback.receipt),
  };
}

export interface DeleteConfirmation {
  id: string;
  title: string;
  description: string;
  confirmLabel: string;
}

export function deleteConfirmation(target: DeleteTarget): DeleteConfirmation {
  return {
    id: `delete-grilling-${target.grillingId}`,
    title: `${target.policy.actionLabel}: ${target.title}`,
    description: target.policy.confirmation,
    confirmLabel: target.policy.actionLabel,
  };
}
