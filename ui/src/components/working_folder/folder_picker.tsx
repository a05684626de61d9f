// The working-folder picker: a trigger naming the current folder and a menu of the recently used
// folders with "Open folder…". The host holds the choice and decides what a chosen folder means.

import { createEffect, createSignal, For, on, onCleanup, Show, type Accessor, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import type { WorkingFolderPickerSelectionDto } from "../../contract.gen";
import { menuKey, menuKeySuppresses, placeMenu, placementStyle, viewportSize } from "../../view_model/kit_rules";
import {
  closePickerMenu,
  explicitPathOf,
  kClosedPickerMenu,
  openPickerMenu,
  pickerMenuFailed,
  pickerMenuLoaded,
  pickerMenuNotice,
  recentIdOf,
  triggerAccessibleLabel,
  triggerLabel,
  type WorkingFolderChoice,
  type WorkingFolderPickerOperations,
} from "../../view_model/working_folder";
import { buttonClass, joinClasses } from "../kit";
import { listen } from "../kit/util";
import { CheckIcon, FolderIcon } from "../kit/icons";

export interface WorkingFolderPickerProps {
  // The trigger's element id.
  id: string;
  // null while the host knows no folder yet.
  choice: Accessor<WorkingFolderChoice | null>;
  operations: WorkingFolderPickerOperations;
  // A recent folder was activated or the folder dialog returned one.
  onSelect: (selection: WorkingFolderPickerSelectionDto) => void;
  // The path the folder dialog opens at; the choice's explicit path when left out.
  dialogPath?: () => string | null;
  // Told when the folder dialog opens and when its answer is in.
  onDialogBusy?: (busy: boolean) => void;
  disabled?: boolean;
  class?: string;
}

const kItemSelector = '[role="menuitemradio"],[role="menuitem"]';

const kItemClass =
  "flex w-full cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm outline-none focus:bg-accent focus:text-accent-foreground";

export function WorkingFolderPicker(props: WorkingFolderPickerProps): JSX.Element {
  const [menu, setMenu] = createSignal(kClosedPickerMenu);
  const [activating, setActivating] = createSignal(false);
  let trigger: HTMLButtonElement | undefined;
  let surface: HTMLDivElement | undefined;

  const items = (): HTMLElement[] =>
    surface === undefined ? [] : Array.from(surface.querySelectorAll<HTMLElement>(kItemSelector));

  const close = (returnFocus: boolean): void => {
    setMenu((state) => closePickerMenu(state));
    if (returnFocus) trigger?.focus();
  };

  const open = async (): Promise<void> => {
    const next = openPickerMenu(menu());
    setMenu(next);
    const outcome = await props.operations.listRecent();
    setMenu((state) => pickerMenuLoaded(state, next.load, outcome));
  };

  const chooseRecent = async (recentId: string): Promise<void> => {
    if (activating()) return;
    setActivating(true);
    const outcome = await props.operations.activateRecent(recentId);
    setActivating(false);
    if (!outcome.ok) {
      setMenu((state) => pickerMenuFailed(state, outcome.error));
      return;
    }
    close(true);
    props.onSelect(outcome.value);
  };

  const openDialog = async (): Promise<void> => {
    const path = props.dialogPath !== undefined ? props.dialogPath() : explicitPathOf(props.choice());
    close(true);
    props.onDialogBusy?.(true);
    let selection: WorkingFolderPickerSelectionDto | null = null;
    try {
      selection = await props.operations.openDialog(path);
    } finally {
      props.onDialogBusy?.(false);
    }
    if (selection !== null) props.onSelect(selection);
    trigger?.focus();
  };

  const wireSurface = (element: HTMLDivElement): void => {
    surface = element;
    listen(element, "keydown", (event) => {
      const list = items();
      const active = list.findIndex((item) => item === document.activeElement);
      const outcome = menuKey(event.key, active < 0 ? undefined : active, list.length);
      if (menuKeySuppresses(outcome)) event.preventDefault();
      switch (outcome.kind) {
        case "move":
          list[outcome.index]?.focus();
          break;
        case "activate":
          list[outcome.index]?.click();
          break;
        case "close":
          if (!outcome.returnFocus) trigger?.focus();
          close(outcome.returnFocus);
          break;
        case "ignore":
          break;
      }
    });
  };

  // Placed at the trigger once the menu can be measured, and again when its content changes size.
  const place = (): void => {
    if (surface === undefined || trigger === undefined) return;
    const anchor = trigger.getBoundingClientRect();
    const box = surface.getBoundingClientRect();
    surface.setAttribute(
      "style",
      placementStyle(
        placeMenu(
          { left: anchor.left, top: anchor.top, bottom: anchor.bottom },
          { width: box.width, height: box.height },
          viewportSize(window),
        ),
      ),
    );
  };

  createEffect(
    on(
      () => menu().open,
      (isOpen) => {
        if (!isOpen) return;
        queueMicrotask(() => {
          place();
          surface?.focus();
        });
      },
    ),
  );
  // The recent folders arrive after opening: once they are in, the keyboard starts on the chosen
  // folder (or the first item) unless the user has already moved.
  createEffect(
    on(
      () => [menu().open, menu().loading, menu().recent] as const,
      ([isOpen, loading]) => {
        if (!isOpen || loading) return;
        queueMicrotask(() => {
          place();
          if (document.activeElement !== surface) return;
          const list = items();
          const checked = list.find((item) => item.getAttribute("aria-checked") === "true");
          (checked ?? list[0])?.focus();
        });
      },
    ),
  );

  const onOutsidePress = (event: PointerEvent): void => {
    if (!menu().open) return;
    const target = event.target;
    if (!(target instanceof Node)) return;
    if (surface?.contains(target) || trigger?.contains(target)) return;
    close(false);
  };
  document.addEventListener("pointerdown", onOutsidePress, true);
  onCleanup(() => document.removeEventListener("pointerdown", onOutsidePress, true));

  const notice = () => pickerMenuNotice(menu());
  const menuId = () => `${props.id}-menu`;

  return (
    <>
      <button
        ref={(element) => (trigger = element)}
        type="button"
        id={props.id}
        data-slot="working-folder-trigger"
        aria-haspopup="menu"
        aria-expanded={menu().open}
        aria-controls={menu().open ? menuId() : undefined}
        aria-label={triggerAccessibleLabel(props.choice())}
        disabled={props.disabled}
        class={buttonClass("outline", "small", joinClasses("max-w-full min-w-0 justify-start", props.class))}
        onClick={() => (menu().open ? close(false) : void open())}
      >
        <FolderIcon />
        <span data-slot="working-folder-label" class="min-w-0 truncate">
          {triggerLabel(props.choice())}
        </span>
      </button>
      <Show when={menu().open}>
        <Portal>
          <div
            ref={wireSurface}
            id={menuId()}
            role="menu"
            aria-label="Working folders"
            aria-orientation="vertical"
            aria-busy={menu().loading || activating() ? "true" : undefined}
            tabindex="-1"
            data-slot="working-folder-picker-menu"
            style="left: 0px; top: 0px"
            class="fixed z-50 max-h-[calc(100vh-1rem)] min-w-64 max-w-[calc(100vw-1rem)] overflow-y-auto rounded-md border bg-popover p-1 text-popover-foreground shadow-md focus:outline-none"
          >
            <div role="presentation" class="px-2 py-1 text-xs font-medium text-muted-foreground">
              Recent
            </div>
            <For each={menu().recent}>
              {(folder) => {
                const checked = () => recentIdOf(props.choice()) === folder.id;
                return (
                  <button
                    type="button"
                    role="menuitemradio"
                    aria-checked={checked()}
                    tabindex="-1"
                    data-recent-id={folder.id}
                    class={kItemClass}
                    onPointerMove={(event) => event.currentTarget.focus()}
                    onClick={() => void chooseRecent(folder.id)}
                  >
                    <span class="flex size-4 shrink-0 items-center justify-center">
                      <Show when={checked()}>
                        <CheckIcon />
                      </Show>
                    </span>
                    <span class="min-w-0 flex-1 truncate">{folder.label}</span>
                  </button>
                );
              }}
            </For>
            <Show when={notice().kind !== "none"}>
              <div
                role={notice().kind === "loading" ? "status" : notice().kind === "error" ? "alert" : undefined}
                data-slot={`working-folder-picker-${notice().kind}`}
                class={joinClasses("px-2 py-1.5 text-sm", notice().kind === "error" ? "text-red" : "text-muted-foreground")}
              >
                {(notice() as { text: string }).text}
              </div>
            </Show>
            <div role="separator" aria-orientation="horizontal" class="my-1 h-px bg-border" />
            <button
              type="button"
              role="menuitem"
              tabindex="-1"
              data-action="open-working-folder"
              class={kItemClass}
              onPointerMove={(event) => event.currentTarget.focus()}
              onClick={() => void openDialog()}
            >
              <span class="flex size-4 shrink-0 items-center justify-center">
                <FolderIcon />
              </span>
              <span class="min-w-0 flex-1 truncate">Open folder…</span>
            </button>
          </div>
        </Portal>
      </Show>
    </>
  );
}
