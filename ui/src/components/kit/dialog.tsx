import { createComputed, on, onCleanup, Show, splitProps, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import { guardKey, kFocusableSelector } from "../../view_model/kit_rules";
import { focusIfPossible, joinClasses, read, uniqueId, type MaybeAccessor } from "./util";

export interface DialogProps {
  open: MaybeAccessor<boolean>;
  title: JSX.Element;
  description?: JSX.Element;
  children?: JSX.Element;
  // The panel's element id; the title and description ids derive from it unless given.
  id?: string;
  titleId?: string;
  descriptionId?: string;
  // Extra ids the panel is described by (the alert dialog's warning box).
  describedBy?: string[];
  // Tried in order when the element focused at opening is gone after closing.
  fallbackFocusIds?: string[];
  alert?: boolean;
  wide?: boolean;
  // Giving a close action attaches the keyboard guard: focus stays inside, "Escape" closes.
  onClose?: () => void;
  class?: string;
  ref?: (panel: HTMLDivElement) => void;
}

// Open dialogs, innermost last: only the innermost one guards the keyboard.
const openPanels: HTMLElement[] = [];

function isHTMLElement(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement;
}

// Runs on the next frame, once the panel is gone: focus only comes back when nothing else took
// it, so an owner that moved focus on purpose keeps its choice.
function returnFocus(noted: Element | null, fallbackIds: readonly string[]): void {
  requestAnimationFrame(() => {
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    if (focusIfPossible(noted)) return;
    for (const id of fallbackIds) {
      if (focusIfPossible(document.getElementById(id))) return;
    }
  });
}

function attachGuard(panel: HTMLElement, close: () => void): () => void {
  const onKeyDown = (event: KeyboardEvent): void => {
    if (event.defaultPrevented || openPanels[openPanels.length - 1] !== panel) return;
    const focusable = Array.from(panel.querySelectorAll(kFocusableSelector)).filter(isHTMLElement);
    const focused = focusable.findIndex((element) => element === document.activeElement);
    const outcome = guardKey(event.key, event.shiftKey, focused, focusable.length);
    if (outcome.kind === "pass") return;
    event.preventDefault();
    event.stopPropagation();
    if (outcome.kind === "close") close();
    else if (outcome.kind === "focus") focusable[outcome.index]?.focus();
  };
  document.addEventListener("keydown", onKeyDown);
  return () => document.removeEventListener("keydown", onKeyDown);
}

export function Dialog(props: DialogProps): JSX.Element {
  const fallbackId = uniqueId("tarnwick-dialog-");
  const baseId = (): string => props.id ?? fallbackId;
  const titleId = (): string => props.titleId ?? `${baseId()}-title`;
  const descriptionId = (): string => props.descriptionId ?? `${baseId()}-description`;
  const describedBy = (): string | undefined => {
    const ids = [...(props.description !== undefined ? [descriptionId()] : []), ...(props.describedBy ?? [])];
    return ids.length > 0 ? ids.join(" ") : undefined;
  };
  const isOpen = (): boolean => read(props.open);

  // Noted before the contents render, so a field the owner focuses on mount is not taken for
  // the opener.
  let noted: Element | null = null;
  createComputed(
    on(isOpen, (open, wasOpen) => {
      if (open && !wasOpen) noted = document.activeElement;
      else if (!open && wasOpen) returnFocus(noted, props.fallbackFocusIds ?? []);
    }),
  );
  onCleanup(() => {
    if (isOpen()) returnFocus(noted, props.fallbackFocusIds ?? []);
  });

  const panelRef = (panel: HTMLDivElement): void => {
    openPanels.push(panel);
    const detach = props.onClose !== undefined ? attachGuard(panel, () => props.onClose?.()) : undefined;
    onCleanup(() => {
      detach?.();
      const index = openPanels.indexOf(panel);
      if (index >= 0) openPanels.splice(index, 1);
    });
    props.ref?.(panel);
  };

  return (
    <Show when={isOpen()}>
      <Portal>
        <div data-slot="dialog-layer" class="fixed inset-0 z-50 flex items-center justify-center p-3 sm:p-4">
          <div data-slot="dialog-overlay" aria-hidden="true" class="trw-animate-overlay fixed inset-0 bg-black/80" />
          <div
            ref={panelRef}
            id={props.id}
            role={props.alert ? "alertdialog" : "dialog"}
            aria-modal="true"
            aria-labelledby={titleId()}
            aria-describedby={describedBy()}
            tabindex="-1"
            data-slot="dialog-content"
            class={joinClasses(
              "trw-animate-content relative w-full min-w-0 border bg-background text-foreground shadow-lg focus:outline-none",
              props.wide
                ? "max-h-[92vh] max-w-5xl overflow-y-auto rounded-xl p-4 sm:p-6"
                : "max-w-lg rounded-lg p-6",
              props.class,
            )}
          >
            <div data-slot="dialog-header" class="flex min-w-0 flex-col">
              <h2 id={titleId()} data-slot="dialog-title" class="trw-wrap-anywhere text-lg font-semibold">
                {props.title}
              </h2>
              <Show when={props.description !== undefined}>
                <div id={descriptionId()} data-slot="dialog-description" class="mt-2 text-sm text-muted-foreground">
                  {props.description}
                </div>
              </Show>
            </div>
            {props.children}
          </div>
        </div>
      </Portal>
    </Show>
  );
}

export type DialogFooterProps = Omit<JSX.HTMLAttributes<HTMLDivElement>, "class"> & { class?: string };

// A column below 640 px, a right-aligned row from there up.
export function DialogFooter(props: DialogFooterProps): JSX.Element {
  const [local, rest] = splitProps(props, ["class"]);
  return (
    <div
      data-slot="dialog-footer"
      class={joinClasses("mt-6 flex flex-col gap-2 sm:flex-row sm:justify-end", local.class)}
      {...rest}
    />
  );
}
