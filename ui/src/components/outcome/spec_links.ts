// What the Outcome views share with the rest of the page: which spec the reader shows, and who
// answers the spec control's button. The publication flow registers itself as that answer when
// it is mounted; until then the button does nothing.

import { createSignal } from "solid-js";
import type { FocusPost } from "../../view_model/selection";
import type { OutcomeRevision, SpecControl } from "../../view_model/outcome_pane";

export interface OpenedSpec {
  revision: OutcomeRevision;
  // The focus post when the reader was opened: any later navigation replaces it and closes the
  // reader.
  openedAt: FocusPost | null;
}

const [openedSpec, setOpenedSpec] = createSignal<OpenedSpec | null>(null);

export { openedSpec };

export function openSpecReader(revision: OutcomeRevision, openedAt: FocusPost | null): void {
  setOpenedSpec({ revision, openedAt });
}

export function closeSpecReader(): void {
  setOpenedSpec(null);
}

export type SpecActionHandler = (control: SpecControl, storeConnectionId: string) => void;

let actionHandler: SpecActionHandler | null = null;

// Returns the function that removes the handler again.
export function setSpecActionHandler(handler: SpecActionHandler): () => void {
  actionHandler = handler;
  return () => {
    if (actionHandler === handler) actionHandler = null;
  };
}

export function runSpecAction(control: SpecControl, storeConnectionId: string): void {
  actionHandler?.(control, storeConnectionId);
}
