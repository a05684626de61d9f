// The confirmation before a Grilling is deleted, in the words of the active Store's policy.

import { Show, createMemo, type JSX } from "solid-js";
import { inFlightKey } from "../../view_model/actions";
import { deleteConfirmation, type DeleteTarget } from "../../view_model/queue_view";
import { useWorkspace } from "../../view_model/workspace_store";
import { AlertDialog } from "../kit";

export interface DeleteGrillingDialogProps {
  target: DeleteTarget | null;
  // Called when the dialog should close: after "Cancel", or once the confirmed deletion settled.
  onClose: (target: DeleteTarget) => void;
}

function DeleteDialog(props: { target: DeleteTarget; onClose: (target: DeleteTarget) => void }): JSX.Element {
  const workspace = useWorkspace();
  const wording = createMemo(() => deleteConfirmation(props.target));
  const action = () =>
    ({ kind: "delete", storeConnectionId: props.target.storeConnectionId, grillingId: props.target.grillingId }) as const;
  // Busy while this Grilling's deletion is in flight, also one confirmed before a "Cancel".
  const busy = () => workspace.state().inFlight.held.includes(inFlightKey(action()) as string);
  const confirm = async () => {
    const target = props.target;
    await workspace.dispatch(action());
    props.onClose(target);
  };
  return (
    <AlertDialog
      open
      id={wording().id}
      title={wording().title}
      description={wording().description}
      confirmLabel={wording().confirmLabel}
      confirmVariant="destructive"
      busy={busy()}
      // The opener's row is gone once the deletion succeeded.
      fallbackFocusIds={["workspace-panel"]}
      onConfirm={() => void confirm()}
      onCancel={() => props.onClose(props.target)}
    />
  );
}

export function DeleteGrillingDialog(props: DeleteGrillingDialogProps): JSX.Element {
  return (
    <Show when={props.target} keyed>
      {(target) => <DeleteDialog target={target} onClose={props.onClose} />}
    </Show>
  );
}
