import { onMount, Show, type JSX } from "solid-js";
import { Button, type ButtonVariant } from "./button";
import { Dialog, DialogFooter } from "./dialog";
import type { MaybeAccessor } from "./util";

export interface AlertDialogProps {
  open: MaybeAccessor<boolean>;
  id: string;
  title: JSX.Element;
  description: JSX.Element;
  warning?: JSX.Element;
  // The owner's wording, which may change while busy ("Reloading…").
  confirmLabel: JSX.Element;
  confirmVariant?: ButtonVariant;
  busy?: boolean;
  fallbackFocusIds?: string[];
  onConfirm: () => void;
  onCancel: () => void;
}

// No keyboard guard: an alert dialog closes only through its two buttons. Focus starts on
// "Cancel", so a stray "Enter" never confirms a destructive step. The confirm button carries its
// variant's name in data-variant (every kit button does).
export function AlertDialog(props: AlertDialogProps): JSX.Element {
  const variant = (): ButtonVariant => props.confirmVariant ?? "default";
  return (
    <Dialog
      open={props.open}
      alert
      id={props.id}
      titleId={`${props.id}-title`}
      descriptionId={`${props.id}-description`}
      fallbackFocusIds={props.fallbackFocusIds}
      title={props.title}
      description={
        <>
          {props.description}
          <Show when={props.warning !== undefined}>
            <div
              id={`${props.id}-warning`}
              data-slot="alert-dialog-warning"
              class="mt-4 rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-sm leading-relaxed text-foreground"
            >
              {props.warning}
            </div>
          </Show>
        </>
      }
    >
      <DialogFooter>
        <Button
          ref={(element) => onMount(() => element.focus())}
          variant="outline"
          onClick={() => props.onCancel()}
        >
          Cancel
        </Button>
        <Button
          variant={variant()}
          data-slot="alert-dialog-confirm"
          disabled={props.busy === true}
          onClick={() => props.onConfirm()}
        >
          {props.confirmLabel}
        </Button>
      </DialogFooter>
    </Dialog>
  );
}
