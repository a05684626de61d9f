// The decisions of the interface kit that do not need a page: where a context menu goes, what a
// key does in a menu, a guarded dialog, the settings tabs, a choice option and a resize handle.
// The components only read the DOM, ask these functions and apply the answer.

import { kDoublePressDistance, kDoublePressMs, kKeyboardStep, type Adjustment } from "./layout";

// ---- Resize handle ----------------------------------------------------------------------------

export interface Press {
  time: number;
  x: number;
  y: number;
}

// The last primary press on one handle, and whether that press completed a double press.
export interface PressTracker {
  last: Press | undefined;
  qualified: boolean;
}

export const kNoPress: PressTracker = { last: undefined, qualified: false };

export function isDoublePress(previous: Press | undefined, current: Press): boolean {
  if (previous === undefined) return false;
  const elapsed = current.time - previous.time;
  return (
    elapsed >= 0 &&
    elapsed <= kDoublePressMs &&
    Math.abs(current.x - previous.x) <= kDoublePressDistance &&
    Math.abs(current.y - previous.y) <= kDoublePressDistance
  );
}

export function trackPress(tracker: PressTracker, press: Press): PressTracker {
  return { last: press, qualified: isDoublePress(tracker.last, press) };
}

// Dragging between two presses means they were not meant as one gesture.
export function trackMovement(_tracker: PressTracker): PressTracker {
  return kNoPress;
}

// The browser reports a double click by its own timing and slop; only a second press that met
// the handle's own rule may reset the layout again.
export function doubleClickResets(tracker: PressTracker): boolean {
  return tracker.qualified;
}

export function handleKeyAdjustment(key: string): Adjustment | undefined {
  switch (key) {
    case "ArrowLeft":
      return { kind: "move", delta: -kKeyboardStep };
    case "ArrowRight":
      return { kind: "move", delta: kKeyboardStep };
    case "Home":
      return { kind: "minimum" };
    case "End":
      return { kind: "maximum" };
    default:
      return undefined;
  }
}

// ---- Context menu -----------------------------------------------------------------------------

export interface OpenerBox {
  left: number;
  top: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface MenuPlacement {
  left: number;
  top: number;
}

export const kMenuMargin = 8;
export const kFallbackViewport: Size = { width: 390, height: 844 };

export function viewportSize(view?: { innerWidth?: number; innerHeight?: number }): Size {
  const width = view?.innerWidth;
  const height = view?.innerHeight;
  return {
    width: typeof width === "number" && Number.isFinite(width) ? width : kFallbackViewport.width,
    height: typeof height === "number" && Number.isFinite(height) ? height : kFallbackViewport.height,
  };
}

export function placeMenu(opener: OpenerBox, menu: Size, viewport: Size): MenuPlacement {
  const rightmost = Math.max(kMenuMargin, viewport.width - menu.width - kMenuMargin);
  const left = Math.min(Math.max(opener.left, kMenuMargin), rightmost);
  const above = opener.top - menu.height - kMenuMargin;
  if (above >= kMenuMargin) return { left, top: above };
  const lowest = viewport.height - menu.height - kMenuMargin;
  return { left, top: Math.max(Math.min(opener.bottom + kMenuMargin, lowest), kMenuMargin) };
}

export function placementStyle(placement: MenuPlacement): string {
  return `left: ${placement.left}px; top: ${placement.top}px`;
}

export type MenuItemRole = "menuitem" | "menuitemradio";

export function initialMenuIndex(roles: readonly MenuItemRole[]): number | undefined {
  const radio = roles.indexOf("menuitemradio");
  if (radio >= 0) return radio;
  const item = roles.indexOf("menuitem");
  return item >= 0 ? item : undefined;
}

export type MenuKeyOutcome =
  | { kind: "move"; index: number }
  | { kind: "activate"; index: number }
  | { kind: "close"; returnFocus: boolean }
  | { kind: "ignore" };

export function menuKey(key: string, active: number | undefined, count: number): MenuKeyOutcome {
  switch (key) {
    case "ArrowDown":
      if (count === 0) return { kind: "ignore" };
      return { kind: "move", index: active === undefined || active >= count - 1 ? 0 : active + 1 };
    case "ArrowUp":
      if (count === 0) return { kind: "ignore" };
      return { kind: "move", index: active === undefined || active <= 0 || active >= count ? count - 1 : active - 1 };
    case "Home":
      return count === 0 ? { kind: "ignore" } : { kind: "move", index: 0 };
    case "End":
      return count === 0 ? { kind: "ignore" } : { kind: "move", index: count - 1 };
    case "Enter":
    case " ":
    case "Spacebar":
      return active === undefined || active >= count ? { kind: "ignore" } : { kind: "activate", index: active };
    case "Escape":
    case "Esc":
      return { kind: "close", returnFocus: true };
    case "Tab":
      return { kind: "close", returnFocus: false };
    default:
      return { kind: "ignore" };
  }
}

// "Tab" closes the menu but must still move focus, so it keeps its default action.
export function menuKeySuppresses(outcome: MenuKeyOutcome): boolean {
  if (outcome.kind === "ignore") return false;
  return outcome.kind !== "close" || outcome.returnFocus;
}

// ---- Dialog keyboard guard --------------------------------------------------------------------

export const kFocusableSelector =
  'button:not([disabled]),[href],input:not([disabled]),select:not([disabled]),textarea:not([disabled]),[contenteditable="true"],[tabindex]:not([tabindex="-1"])';

// "hold": the key is the guard's, but there is nothing to move focus to, so focus stays put
// rather than leaving the modal panel.
export type GuardOutcome = { kind: "focus"; index: number } | { kind: "hold" } | { kind: "close" } | { kind: "pass" };

// `focused` is the position of the focused element among the panel's focusable elements, or -1.
export function guardKey(key: string, shiftKey: boolean, focused: number, count: number): GuardOutcome {
  if (key === "Escape" || key === "Esc") return { kind: "close" };
  if (key !== "Tab") return { kind: "pass" };
  const outside = focused < 0 || focused >= count;
  if (shiftKey) {
    if (!outside && focused !== 0) return { kind: "pass" };
    return count === 0 ? { kind: "hold" } : { kind: "focus", index: count - 1 };
  }
  if (!outside && focused !== count - 1) return { kind: "pass" };
  return count === 0 ? { kind: "hold" } : { kind: "focus", index: 0 };
}

// ---- Settings sections ------------------------------------------------------------------------

export function sectionKey(key: string, index: number, count: number): number | undefined {
  if (count === 0) return undefined;
  const known = index >= 0 && index < count;
  switch (key) {
    case "ArrowDown":
      return known && index < count - 1 ? index + 1 : 0;
    case "ArrowUp":
      return known && index > 0 ? index - 1 : count - 1;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}

export function sectionTabId(prefix: string, sectionId: string): string {
  return `${prefix}-${sectionId}-tab`;
}

export function sectionPanelId(prefix: string, sectionId: string): string {
  return `${prefix}-${sectionId}-panel`;
}

// ---- Choice -----------------------------------------------------------------------------------

// "native": left to the native control. "hold": the kit's key, but a repeat of a held key, which
// is swallowed so that the native control cannot toggle on it either.
export type ChoiceKeyOutcome = "select" | "deselect" | "hold" | "native";

export interface ChoiceKeyInput {
  key: string;
  repeat: boolean;
  checked: boolean;
  disabled: boolean;
}

export function choiceKey(input: ChoiceKeyInput): ChoiceKeyOutcome {
  const enter = input.key === "Enter";
  const space = input.key === " " || input.key === "Spacebar";
  if (input.disabled || (!enter && !space)) return "native";
  if (input.repeat) return "hold";
  if (input.checked) return "deselect";
  return enter ? "select" : "native";
}
