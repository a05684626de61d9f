import { For, type JSX } from "solid-js";
import { joinClasses, read, type MaybeAccessor } from "./util";

export interface KitToast<Id = number> {
  id: Id;
  text: string;
  kind: "success" | "error";
}

export interface ToastListProps<Id = number> {
  toasts: MaybeAccessor<readonly KitToast<Id>[]>;
  onDismiss: (id: Id) => void;
}

// Clicks pass through the region to the page except on the toasts themselves.
export function ToastList<Id = number>(props: ToastListProps<Id>): JSX.Element {
  return (
    <div
      role="region"
      aria-label="Notifications"
      aria-live="polite"
      data-slot="toast-list"
      class="pointer-events-none fixed inset-x-4 bottom-4 z-[60] flex flex-col gap-2 sm:left-auto sm:items-end"
    >
      <For each={read(props.toasts)}>
        {(toast) => (
          <div
            role={toast.kind === "error" ? "alert" : "status"}
            data-slot="toast"
            data-kind={toast.kind}
            class={joinClasses(
              "trw-animate-toast pointer-events-auto flex w-full items-start gap-3 rounded-lg px-4 py-3 text-sm shadow-lg sm:max-w-sm",
              toast.kind === "error"
                ? "bg-destructive text-destructive-foreground"
                : "bg-primary text-primary-foreground",
            )}
          >
            <p class="trw-wrap-anywhere min-w-0 flex-1">{toast.text}</p>
            <button
              type="button"
              aria-label="Dismiss notification"
              class="-my-0.5 shrink-0 rounded px-1 text-base leading-none opacity-70 hover:opacity-100 focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-current"
              onClick={() => props.onDismiss(toast.id)}
            >
              ×
            </button>
          </div>
        )}
      </For>
    </div>
  );
}
