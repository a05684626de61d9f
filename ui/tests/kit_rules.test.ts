import { describe, expect, it } from "vitest";
import {
  choiceKey,
  doubleClickResets,
  guardKey,
  handleKeyAdjustment,
  initialMenuIndex,
  isDoublePress,
  kNoPress,
  menuKey,
  menuKeySuppresses,
  placeMenu,
  placementStyle,
  sectionKey,
  sectionTabId,
  trackMovement,
  trackPress,
  viewportSize,
  type ChoiceKeyOutcome,
  type GuardOutcome,
  type MenuKeyOutcome,
  type Press,
} from "../src/view_model/kit_rules";

describe("resize handle presses", () => {
  const first: Press = { time: 1000, x: 100, y: 200 };

  it.each([
    ["200 ms and 0 px apart", { time: 1200, x: 100, y: 200 }, true],
    ["500 ms and 4 px apart both ways", { time: 1500, x: 96, y: 204 }, true],
    ["600 ms apart", { time: 1600, x: 100, y: 200 }, false],
    ["501 ms apart", { time: 1501, x: 100, y: 200 }, false],
    ["5 px apart horizontally", { time: 1100, x: 105, y: 200 }, false],
    ["5 px apart vertically", { time: 1100, x: 100, y: 195 }, false],
    ["earlier than the first (clock went back)", { time: 900, x: 100, y: 200 }, false],
  ])("two presses %s: double press %s", (_name, second, expected) => {
    expect(isDoublePress(first, second)).toBe(expected);
    const tracked = trackPress(trackPress(kNoPress, first), second);
    expect(tracked.qualified).toBe(expected);
    // The browser's own double click only resets when the second press qualified.
    expect(doubleClickResets(tracked)).toBe(expected);
  });

  it("needs a previous press, and movement in between ends the chance", () => {
    expect(trackPress(kNoPress, first).qualified).toBe(false);
    const moved = trackMovement(trackPress(kNoPress, first));
    expect(trackPress(moved, { ...first, time: 1100 }).qualified).toBe(false);
    // A qualified double press followed by a drag no longer resets on the double click.
    const dragged = trackMovement(trackPress(trackPress(kNoPress, first), { ...first, time: 1100 }));
    expect(doubleClickResets(dragged)).toBe(false);
  });

  it.each([
    ["ArrowLeft", { kind: "move", delta: -16 }],
    ["ArrowRight", { kind: "move", delta: 16 }],
    ["Home", { kind: "minimum" }],
    ["End", { kind: "maximum" }],
    ["ArrowUp", undefined],
    ["Enter", undefined],
  ])("key %s adjusts by %o", (key, adjustment) => {
    expect(handleKeyAdjustment(key)).toEqual(adjustment);
  });
});

describe("context menu placement", () => {
  const viewport = { width: 390, height: 844 };
  const menu = { width: 200, height: 150 };

  it.each([
    // The opener at the top: no room above, so below it with an 8 px gap.
    ["below an opener at the top", { left: 20, top: 10, bottom: 42 }, menu, { left: 20, top: 50 }],
    // Room above wins.
    ["above an opener near the bottom", { left: 20, top: 780, bottom: 812 }, menu, { left: 20, top: 622 }],
    // Exactly 8 px spare at the top still counts as fitting above.
    ["above with exactly 8 px to spare", { left: 20, top: 166, bottom: 198 }, menu, { left: 20, top: 8 }],
    ["below with 7 px to spare", { left: 20, top: 165, bottom: 197 }, menu, { left: 20, top: 205 }],
    // Too wide for the room to the right: moved left to end 8 px from the edge.
    ["left of a wide menu near the right edge", { left: 300, top: 10, bottom: 42 }, menu, { left: 182, top: 50 }],
    ["clamped to 8 px from the left edge", { left: 2, top: 10, bottom: 42 }, menu, { left: 8, top: 50 }],
    // Wider than the viewport: the left bound wins.
    ["left at 8 px when wider than the viewport", { left: 100, top: 10, bottom: 42 }, { width: 500, height: 100 }, { left: 8, top: 50 }],
    // Below would overflow the bottom: moved up to end 8 px above it.
    ["moved up to stay inside", { left: 20, top: 100, bottom: 132 }, { width: 200, height: 800 }, { left: 20, top: 36 }],
    // Taller than the viewport: never above 8 px from the top.
    ["never above 8 px", { left: 20, top: 100, bottom: 132 }, { width: 200, height: 900 }, { left: 20, top: 8 }],
  ])("%s", (_name, opener, size, placement) => {
    expect(placeMenu(opener, size, viewport)).toEqual(placement);
  });

  it("writes the placement and falls back to 390 x 844", () => {
    expect(placementStyle({ left: 182, top: 50 })).toBe("left: 182px; top: 50px");
    expect(viewportSize(undefined)).toEqual({ width: 390, height: 844 });
    expect(viewportSize({ innerWidth: 1280, innerHeight: 720 })).toEqual({ width: 1280, height: 720 });
  });

  it.each([
    [["menuitem", "menuitemradio", "menuitemradio"], 1],
    [["menuitem", "menuitem"], 0],
    [["menuitemradio"], 0],
    [[], undefined],
  ] as const)("first focus among %o goes to %s", (roles, index) => {
    expect(initialMenuIndex(roles)).toBe(index);
  });
});

describe("context menu keys", () => {
  it.each<[string, number | undefined, number, MenuKeyOutcome]>([
    ["ArrowDown", undefined, 4, { kind: "move", index: 0 }],
    ["ArrowDown", 1, 4, { kind: "move", index: 2 }],
    ["ArrowDown", 3, 4, { kind: "move", index: 0 }],
    ["ArrowUp", undefined, 4, { kind: "move", index: 3 }],
    ["ArrowUp", 2, 4, { kind: "move", index: 1 }],
    ["ArrowUp", 0, 4, { kind: "move", index: 3 }],
    ["Home", 2, 4, { kind: "move", index: 0 }],
    ["End", 0, 4, { kind: "move", index: 3 }],
    ["Enter", 2, 4, { kind: "activate", index: 2 }],
    [" ", 1, 4, { kind: "activate", index: 1 }],
    ["Spacebar", 0, 4, { kind: "activate", index: 0 }],
    ["Enter", undefined, 4, { kind: "ignore" }],
    ["Escape", 1, 4, { kind: "close", returnFocus: true }],
    ["Esc", undefined, 4, { kind: "close", returnFocus: true }],
    ["Tab", 1, 4, { kind: "close", returnFocus: false }],
    ["ArrowDown", undefined, 0, { kind: "ignore" }],
    ["ArrowUp", undefined, 0, { kind: "ignore" }],
    ["End", undefined, 0, { kind: "ignore" }],
    ["a", 1, 4, { kind: "ignore" }],
  ])("%s with active %s of %s items", (key, active, count, outcome) => {
    expect(menuKey(key, active, count)).toEqual(outcome);
  });

  it("suppresses the default of every handled key but Tab", () => {
    expect(menuKeySuppresses({ kind: "move", index: 0 })).toBe(true);
    expect(menuKeySuppresses({ kind: "activate", index: 0 })).toBe(true);
    expect(menuKeySuppresses({ kind: "close", returnFocus: true })).toBe(true);
    expect(menuKeySuppresses({ kind: "close", returnFocus: false })).toBe(false);
    expect(menuKeySuppresses({ kind: "ignore" })).toBe(false);
  });
});

describe("dialog keyboard guard", () => {
  it.each<[string, boolean, number, number, GuardOutcome]>([
    ["Tab", false, 2, 3, { kind: "focus", index: 0 }],
    ["Tab", false, 1, 3, { kind: "pass" }],
    ["Tab", false, -1, 3, { kind: "focus", index: 0 }],
    ["Tab", true, 0, 3, { kind: "focus", index: 2 }],
    ["Tab", true, 2, 3, { kind: "pass" }],
    ["Tab", true, -1, 3, { kind: "focus", index: 2 }],
    // One element: both directions come back to it.
    ["Tab", false, 0, 1, { kind: "focus", index: 0 }],
    ["Tab", true, 0, 1, { kind: "focus", index: 0 }],
    // Nothing to focus: the key is held so focus cannot leave the modal panel.
    ["Tab", false, -1, 0, { kind: "hold" }],
    ["Escape", false, 1, 3, { kind: "close" }],
    ["Enter", false, 1, 3, { kind: "pass" }],
  ])("%s (shift %s) on %s of %s", (key, shift, focused, count, outcome) => {
    expect(guardKey(key, shift, focused, count)).toEqual(outcome);
  });
});

describe("settings section keys", () => {
  it.each<[string, number, number | undefined]>([
    ["ArrowDown", 0, 1],
    ["ArrowDown", 3, 0],
    ["ArrowUp", 0, 3],
    ["ArrowUp", 2, 1],
    ["Home", 2, 0],
    ["End", 1, 3],
    ["ArrowUp", -1, 3],
    ["ArrowDown", -1, 0],
    ["ArrowLeft", 1, undefined],
    ["Enter", 1, undefined],
  ])("%s on tab %s of 4 selects %s", (key, index, next) => {
    expect(sectionKey(key, index, 4)).toBe(next);
  });

  it("does nothing without sections and names tabs by prefix and id", () => {
    expect(sectionKey("ArrowDown", 0, 0)).toBeUndefined();
    expect(sectionTabId("settings", "stores")).toBe("settings-stores-tab");
  });
});

describe("choice keys", () => {
  it.each<[string, boolean, boolean, boolean, ChoiceKeyOutcome]>([
    // key, checked, repeat, disabled
    ["Enter", false, false, false, "select"],
    ["Enter", true, false, false, "deselect"],
    [" ", true, false, false, "deselect"],
    ["Spacebar", true, false, false, "deselect"],
    // Selecting with Space is the native control's own job.
    [" ", false, false, false, "native"],
    // A held key acts once: its repeats are swallowed.
    ["Enter", false, true, false, "hold"],
    [" ", true, true, false, "hold"],
    ["Enter", false, false, true, "native"],
    [" ", true, false, true, "native"],
    ["ArrowDown", false, false, false, "native"],
  ])("%s on a %s option (repeat %s, disabled %s)", (key, checked, repeat, disabled, outcome) => {
    expect(choiceKey({ key, checked, repeat, disabled })).toBe(outcome);
  });
});
