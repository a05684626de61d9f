import {
  batch,
  createContext,
  createEffect,
  createMemo,
  createSignal,
  For,
  on,
  onCleanup,
  Show,
  useContext,
  type Accessor,
  type JSX,
} from "solid-js";
import { Portal } from "solid-js/web";
import {
  initialMenuIndex,
  menuKey,
  menuKeySuppresses,
  placeMenu,
  placementStyle,
  viewportSize,
  type MenuItemRole,
  type OpenerBox,
} from "../../view_model/kit_rules";
import { buttonClass } from "./button";
import { joinClasses, listen } from "./util";
import { CheckIcon, DotsIcon } from "./icons";

export interface ContextMenuItem {
  // The action's key, handed to the owner's callback and written to data-context-menu-action.
  action: string;
  label: JSX.Element;
  role?: MenuItemRole;
  checked?: boolean;
  destructive?: boolean;
  disabled?: boolean;
  icon?: JSX.Element;
}

export interface ContextMenuGroup {
  label: string;
  items: readonly ContextMenuItem[];
}

// The model of one menu, shared by its opener button, its menu and any region that opens it with
// the pointer's secondary button.
export interface ContextMenuHandle {
  open: Accessor<boolean>;
  anchor: Accessor<OpenerBox | undefined>;
  active: Accessor<number | undefined>;
  setActive: (index: number | undefined) => void;
  itemCount: Accessor<number>;
  setItemCount: (count: number) => void;
  opener: Accessor<HTMLElement | undefined>;
  setOpener: (element: HTMLElement) => void;
  openFromOpener: () => void;
  // For a region's "contextmenu" event: suppresses the browser's menu and opens at the pointer.
  openAtPointer: (event: MouseEvent) => void;
  close: (returnFocus: boolean) => void;
}

export const ContextMenuController = createContext<ContextMenuHandle>();

export function createContextMenu(): ContextMenuHandle {
  const [open, setOpen] = createSignal(false);
  const [anchor, setAnchor] = createSignal<OpenerBox>();
  const [active, setActive] = createSignal<number>();
  const [itemCount, setItemCount] = createSignal(0);
  const [opener, setOpener] = createSignal<HTMLElement>();
  const openAt = (box: OpenerBox): void =>
    batch(() => {
      setAnchor(box);
      setOpen(true);
    });
  return {
    open,
    anchor,
    active,
    setActive,
    itemCount,
    setItemCount,
    opener,
    setOpener,
    openFromOpener: () => {
      const box = opener()?.getBoundingClientRect();
      openAt(box === undefined ? { left: 0, top: 0, bottom: 0 } : { left: box.left, top: box.top, bottom: box.bottom });
    },
    openAtPointer: (event) => {
      event.preventDefault();
      openAt({ left: event.clientX, top: event.clientY, bottom: event.clientY });
    },
    close: (returnFocus) => {
      batch(() => {
        setOpen(false);
        setActive(undefined);
      });
      if (returnFocus) opener()?.focus();
    },
  };
}

function useContextMenu(part: string): ContextMenuHandle {
  const handle = useContext(ContextMenuController);
  if (handle === undefined) throw new Error(`${part} must be rendered inside a ContextMenu`);
  return handle;
}

export interface ContextMenuOpenerProps {
  label: string;
  id: string;
  menuId?: string;
  icon?: JSX.Element;
  class?: string;
}

export function ContextMenuOpener(props: ContextMenuOpenerProps): JSX.Element {
  const menu = useContextMenu("ContextMenuOpener");
  return (
    <button
      ref={(element) => menu.setOpener(element)}
      type="button"
      id={props.id}
      aria-label={props.label}
      aria-haspopup="menu"
      aria-expanded={menu.open()}
      aria-controls={menu.open() ? props.menuId : undefined}
      data-trw-context-menu-opener=""
      data-state={menu.open() ? "open" : "closed"}
      class={buttonClass("ghost", "smallIcon", props.class)}
      onClick={() => (menu.open() ? menu.close(false) : menu.openFromOpener())}
    >
      {props.icon ?? <DotsIcon />}
    </button>
  );
}

export interface ContextMenuContentProps {
  groups: readonly ContextMenuGroup[];
  onAction: (action: string) => void;
  id?: string;
  // The menu's accessible name; without it the menu is named by its opener.
  label?: string;
  class?: string;
}

interface FlatItem {
  item: ContextMenuItem;
  index: number;
}

function MenuSurface(props: ContextMenuContentProps): JSX.Element {
  const menu = useContextMenu("ContextMenuContent");
  let surface: HTMLDivElement | undefined;

  const groups = createMemo(() => {
    let index = 0;
    return props.groups.map((group) => ({
      label: group.label,
      items: group.items.map((item): FlatItem => ({ item, index: index++ })),
    }));
  });
  const flat = createMemo(() => groups().flatMap((group) => group.items));
  createEffect(() => menu.setItemCount(flat().length));

  const itemElement = (index: number): HTMLElement | undefined =>
    surface?.querySelector<HTMLElement>(`[data-context-menu-index="${index}"]`) ?? undefined;
  const focusItem = (index: number): void => itemElement(index)?.focus();

  const activate = (index: number): void => {
    const entry = flat()[index];
    if (entry === undefined || entry.item.disabled) return;
    menu.close(true);
    props.onAction(entry.item.action);
  };

  // Placed once it can be measured, and again if it is reopened elsewhere while open.
  createEffect(
    on(menu.anchor, (anchor) => {
      if (surface === undefined || anchor === undefined) return;
      const box = surface.getBoundingClientRect();
      // Written as the attribute itself: a style property would be re-serialised by the browser.
      surface.setAttribute(
        "style",
        placementStyle(placeMenu(anchor, { width: box.width, height: box.height }, viewportSize(window))),
      );
      const initial = initialMenuIndex(flat().map((entry) => entry.item.role ?? "menuitem"));
      if (initial === undefined) surface.focus();
      else focusItem(initial);
    }),
  );

  const onOutsidePress = (event: PointerEvent): void => {
    const target = event.target;
    if (!(target instanceof Node)) return;
    if (surface?.contains(target) || menu.opener()?.contains(target)) return;
    menu.close(false);
  };
  document.addEventListener("pointerdown", onOutsidePress, true);
  onCleanup(() => document.removeEventListener("pointerdown", onOutsidePress, true));

  const wire = (element: HTMLDivElement): void => {
    surface = element;
    listen(element, "keydown", (event) => {
      const outcome = menuKey(event.key, menu.active(), flat().length);
      if (menuKeySuppresses(outcome)) event.preventDefault();
      switch (outcome.kind) {
        case "move":
          focusItem(outcome.index);
          break;
        case "activate":
          activate(outcome.index);
          break;
        case "close":
          // "Tab" goes on from the opener, so focus lands after it rather than at the page's end,
          // where the menu's own elements sit.
          if (!outcome.returnFocus) menu.opener()?.focus();
          menu.close(outcome.returnFocus);
          break;
        case "ignore":
          break;
      }
    });
  };

  return (
    <div
      ref={wire}
      id={props.id}
      role="menu"
      aria-orientation="vertical"
      aria-label={props.label}
      aria-labelledby={props.label === undefined ? menu.opener()?.id || undefined : undefined}
      tabindex="-1"
      data-slot="context-menu"
      style="left: 0px; top: 0px"
      class={joinClasses(
        "fixed z-50 max-h-[calc(100vh-1rem)] min-w-40 overflow-y-auto rounded-md border bg-popover p-1 text-popover-foreground shadow-md focus:outline-none",
        props.class,
      )}
      onFocus={(event) => {
        if (event.target === event.currentTarget) menu.setActive(undefined);
      }}
    >
      <For each={groups()}>
        {(group, groupIndex) => (
          <>
            <Show when={groupIndex() > 0}>
              <div role="separator" aria-orientation="horizontal" class="my-1 h-px bg-border" />
            </Show>
            <div role="group" aria-label={group.label}>
              <For each={group.items}>
                {(entry) => (
                  <button
                    type="button"
                    role={entry.item.role ?? "menuitem"}
                    aria-checked={entry.item.role === "menuitemradio" ? entry.item.checked === true : undefined}
                    aria-disabled={entry.item.disabled ? "true" : undefined}
                    tabindex="-1"
                    data-context-menu-action={entry.item.action}
                    data-context-menu-index={entry.index}
                    class={joinClasses(
                      "flex w-full cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm outline-none",
                      entry.item.destructive
                        ? "text-destructive focus:bg-destructive/10 focus:text-destructive"
                        : "focus:bg-accent focus:text-accent-foreground",
                      entry.item.disabled && "opacity-50",
                    )}
                    onFocus={() => menu.setActive(entry.index)}
                    onPointerMove={() => {
                      if (menu.active() !== entry.index) focusItem(entry.index);
                    }}
                    onClick={() => activate(entry.index)}
                  >
                    <Show when={entry.item.role === "menuitemradio"}>
                      <span class="flex size-4 shrink-0 items-center justify-center">
                        <Show when={entry.item.checked}>
                          <CheckIcon />
                        </Show>
                      </span>
                    </Show>
                    <Show when={entry.item.icon !== undefined}>
                      <span class="flex size-4 shrink-0 items-center justify-center">{entry.item.icon}</span>
                    </Show>
                    <span class="min-w-0 flex-1 truncate">{entry.item.label}</span>
                  </button>
                )}
              </For>
            </div>
          </>
        )}
      </For>
    </div>
  );
}

export function ContextMenuContent(props: ContextMenuContentProps): JSX.Element {
  const menu = useContextMenu("ContextMenuContent");
  return (
    <Show when={menu.open()}>
      <Portal>
        <MenuSurface {...props} />
      </Portal>
    </Show>
  );
}

// An opener shown only while its `group` is hovered or holds focus, or its menu is open (always
// on narrow windows). It hides its icon rather than fading itself out: opacity below 1 gives the
// element a render layer of its own in WebKit, and a list of a thousand rows would make as many.
// It stays in the tab order either way.
export const kOpenerShownOnHover =
  "sm:[&>svg]:invisible sm:group-hover:[&>svg]:visible sm:group-focus-within:[&>svg]:visible sm:data-[state=open]:[&>svg]:visible";

export interface ContextMenuProps {
  // Pass one made with createContextMenu() when a region should open the menu with the pointer.
  controller?: ContextMenuHandle;
  openerLabel: string;
  openerId: string;
  openerIcon?: JSX.Element;
  openerClass?: string;
  menuId?: string;
  menuLabel?: string;
  groups: readonly ContextMenuGroup[];
  onAction: (action: string) => void;
}

export function ContextMenu(props: ContextMenuProps): JSX.Element {
  const handle = props.controller ?? createContextMenu();
  return (
    <ContextMenuController.Provider value={handle}>
      <ContextMenuOpener
        label={props.openerLabel}
        id={props.openerId}
        menuId={props.menuId}
        icon={props.openerIcon}
        class={props.openerClass}
      />
      <ContextMenuContent id={props.menuId} label={props.menuLabel} groups={props.groups} onAction={props.onAction} />
    </ContextMenuController.Provider>
  );
}
