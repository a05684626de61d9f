// Sends the dialog's actions through the dispatcher and tells each form whether its action went
// through, so a form can close and drop its input on success and keep it on failure. The
// dispatcher shows the toasts either way.

import { createSignal } from "solid-js";
import type { Action } from "../../view_model/actions";
import { actionBusy, actionTag } from "../../view_model/settings";
import type { Workspace } from "../../view_model/workspace_store";

export interface ActionRunner {
  // True when the dispatcher reported this very action as done.
  run(action: Action): Promise<boolean>;
  busy(action: Action): boolean;
}

export function createActionRunner(workspace: Workspace): ActionRunner {
  const [pending, setPending] = createSignal<ReadonlySet<string>>(new Set());
  const change = (tag: string, on: boolean) =>
    setPending((current) => {
      const next = new Set(current);
      if (on) next.add(tag);
      else next.delete(tag);
      return next;
    });

  return {
    async run(action) {
      const tag = actionTag(action);
      let succeeded = false;
      const stop = workspace.onActionSucceeded((done) => {
        if (done === action) succeeded = true;
      });
      change(tag, true);
      try {
        await workspace.dispatch(action);
      } finally {
        stop();
        change(tag, false);
      }
      return succeeded;
    },
    busy: (action) => actionBusy(action, pending(), workspace.state().inFlight.held),
  };
}
