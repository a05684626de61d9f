// The Grilling a panel of the Grilling detail holds. It follows the selection one task late, so
// the snapshot or click that changes the selection does not also build the new Grilling's panels
// in the same task. Until it catches up the panel keeps what it showed, as it was.

import { createComputed, createMemo, createSignal, onCleanup, untrack, type Accessor } from "solid-js";
import type { FocusTarget } from "../view_model/selection";
import type { GrillingRecord } from "../view_model/policy";
import type { Workspace } from "../view_model/workspace_store";

export interface ShownGrilling {
  id: Accessor<string | null>;
  record: Accessor<GrillingRecord | null>;
  focusPost: Accessor<FocusTarget | null>;
}

export function createShownGrilling(workspace: Pick<Workspace, "selectedGrilling" | "focusPost">): ShownGrilling {
  const selectedId = createMemo(() => workspace.selectedGrilling()?.id ?? null);
  const [id, setId] = createSignal<string | null>(null);
  // A timer rather than a message: navigation moves the focus into the new panel from a timer of
  // its own, set after this one, so the panel is there by then.
  createComputed(() => {
    const next = selectedId();
    if (next === untrack(id)) return;
    const timer = setTimeout(() => setId(next), 0);
    onCleanup(() => clearTimeout(timer));
  });
  const caughtUp = () => id() === selectedId();
  const record = createMemo<GrillingRecord | null>((previous) => {
    const shownId = id();
    if (shownId === null) return null;
    const selected = workspace.selectedGrilling();
    if (selected !== null && selected.id === shownId) return selected;
    return previous !== null && previous.id === shownId ? previous : null;
  }, null);
  const focusPost = createMemo<FocusTarget | null>((previous) => (caughtUp() ? workspace.focusPost() : previous), null);
  return { id, record, focusPost };
}
