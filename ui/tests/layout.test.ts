import { describe, expect, it } from "vitest";
import {
  adjustQueue,
  adjustSplit,
  availableWidth,
  grillingGridStyle,
  initialLayout,
  mainGridStyle,
  queueHandleAria,
  queueMaximum,
  resizeViewport,
  shareBounds,
  splitHandleAria,
  threadWidth,
  type Adjustment,
  type PanelLayout,
} from "../src/view_model/layout";

const at = (viewportWidth: number, queueWidth = 320, share = 0.5): PanelLayout => ({ viewportWidth, queueWidth, share });
const end: Adjustment = { kind: "maximum" };
const home: Adjustment = { kind: "minimum" };
const reset: Adjustment = { kind: "reset" };
const move = (delta: number): Adjustment => ({ kind: "move", delta });

describe("the starting layout", () => {
  it.each([
    [1280, 1280],
    [undefined, 1440],
    [Number.NaN, 1440],
  ])("takes the viewport width %s as %s, with the default queue and share", (width, expected) => {
    expect(initialLayout(width)).toEqual({ viewportWidth: expected, queueWidth: 320, share: 0.5 });
  });
});

describe("the working area and its share bounds", () => {
  it.each([
    // viewport, queue, available, min share
    [1280, 320, 944, 0.3],
    [1136, 320, 800, 0.35],
    [1000, 320, 664, 280 / 664],
    // Stacked or narrow windows still compute with no less than the working area.
    [800, 320, 560, 0.5],
    [900, 420, 560, 0.5],
  ])("at %s px with a %s px queue: A = %s, m = %s", (viewport, queue, available, min) => {
    const layout = at(viewport, queue);
    expect(availableWidth(layout)).toBe(available);
    const bounds = shareBounds(layout);
    expect(bounds.min).toBeCloseTo(min, 12);
    expect(bounds.max).toBeCloseTo(1 - min, 12);
  });
});

describe("adjusting the split", () => {
  it.each([
    ["a move by a pixel delta", at(1280), move(94.4), 0.6],
    ["the minimum", at(1280, 320, 0.6), home, 0.3],
    ["the maximum", at(1280), end, 0.7],
    ["a reset", at(1280, 320, 0.62), reset, 0.5],
    ["a move in a window too narrow for any give", at(800), move(200), 0.5],
  ])("%s", (_name, layout, adjustment, share) => {
    const next = adjustSplit(layout, adjustment);
    expect(next.share).toBeCloseTo(share, 12);
    expect(next.queueWidth).toBe(layout.queueWidth);
  });

  // The thread panel keeps the larger of 280 px and 30 % of the working area.
  it.each([1280, 1536, 1136, 1000])("stops a far drag to the right at %s px", (viewport) => {
    const layout = at(viewport);
    const dragged = adjustSplit(layout, move(100_000));
    const area = availableWidth(layout);
    expect((1 - dragged.share) * area).toBeCloseTo(Math.max(280, 0.3 * area), 9);
    expect(adjustSplit(dragged, move(50)).share).toBe(dragged.share);
    expect(adjustSplit(layout, move(-100_000)).share * area).toBeCloseTo(Math.max(280, 0.3 * area), 9);
  });
});

describe("adjusting the queue", () => {
  it("ends at 420 px in a 1280 px window and keeps the thread panel's 472 px", () => {
    const layout = initialLayout(1280);
    expect(threadWidth(layout)).toBe(472);
    expect(queueMaximum(layout)).toBe(420);
    const next = adjustQueue(layout, end);
    expect(next.queueWidth).toBe(420);
    expect(next.share).toBeCloseTo(1 - 472 / 844, 12);
    expect(next.share).toBeCloseTo(0.4408, 4);
    expect(threadWidth(next)).toBeCloseTo(472, 9);
  });

  it.each([
    // viewport, adjustment, queue width
    [1280, home, 240],
    [1280, move(50), 370],
    [1280, move(-1000), 240],
    [1280, move(1000), 420],
    // The thread panel's 332 px and a 280 px Questions panel leave 372 px.
    [1000, end, 372],
    // No room at all: the queue minimum still holds.
    [700, end, 240],
  ])("at %s px, %o gives %s px and keeps the thread width", (viewport, adjustment, queue) => {
    const layout = initialLayout(viewport);
    const next = adjustQueue(layout, adjustment);
    expect(next.queueWidth).toBe(queue);
    const bounds = shareBounds(next);
    expect(next.share).toBeGreaterThanOrEqual(bounds.min);
    expect(next.share).toBeLessThanOrEqual(bounds.max);
    if (viewport >= 1000) expect(threadWidth(next)).toBeCloseTo(threadWidth(layout), 9);
  });

  it("resets to 320 px and gives the thread panel back its width", () => {
    const moved = adjustQueue(initialLayout(1280), move(-80));
    expect(moved.queueWidth).toBe(240);
    const back = adjustQueue(moved, reset);
    expect(back.queueWidth).toBe(320);
    expect(back.share).toBeCloseTo(0.5, 12);
  });

  it("measures the thread panel from the working minimum when the Questions panel is under it", () => {
    expect(threadWidth(at(1280, 320, 0.2))).toBe(944 - 280);
    expect(threadWidth(at(1280, 320, 0.8))).toBe(280);
  });
});

describe("resizing the window", () => {
  it("clamps the share into the new bounds and keeps the queue width", () => {
    const wide = at(1536, 400, 0.3);
    const narrow = resizeViewport(wide, 1216);
    expect(narrow).toEqual({ viewportWidth: 1216, queueWidth: 400, share: 0.35 });
  });

  it("gives back the same layout when nothing changed, and reads a missing width as 1440", () => {
    const layout = initialLayout(1280);
    expect(resizeViewport(layout, 1280)).toBe(layout);
    expect(resizeViewport(layout, undefined).viewportWidth).toBe(1440);
  });
});

describe("handle values for assistive technology", () => {
  it.each([
    ["the defaults at 1280 px", initialLayout(1280), { min: 240, max: 420, now: 320, text: "Grill Queue 320 pixels" }],
    ["the maximum at 1000 px", at(1000), { min: 240, max: 372, now: 320, text: "Grill Queue 320 pixels" }],
    ["a fractional width", at(1280, 300.6), { min: 240, max: 420, now: 301, text: "Grill Queue 301 pixels" }],
    ["a width above the maximum", at(700, 300), { min: 240, max: 240, now: 240, text: "Grill Queue 240 pixels" }],
  ])("queue handle: %s", (_name, layout, aria) => {
    expect(queueHandleAria(layout)).toEqual(aria);
  });

  it.each([
    ["the defaults", initialLayout(1280), { min: 30, max: 70, now: 50, text: "Questions 50 percent; Question Thread 50 percent" }],
    ["after End on the queue", adjustQueue(initialLayout(1280), end), { min: 34, max: 66, now: 44, text: "Questions 44 percent; Question Thread 56 percent" }],
    ["exact bounds of 0.35", at(1136, 320, 0.35), { min: 35, max: 65, now: 35, text: "Questions 35 percent; Question Thread 65 percent" }],
    ["bounds rounded inwards", at(1000), { min: 43, max: 57, now: 50, text: "Questions 50 percent; Question Thread 50 percent" }],
  ])("split handle: %s", (_name, layout, aria) => {
    expect(splitHandleAria(layout)).toEqual(aria);
  });
});

describe("grid styles", () => {
  it("writes the widths as custom properties", () => {
    const layout = at(1280, 360, 0.25);
    expect(mainGridStyle(layout)).toBe("--queue-panel-width: 360px");
    expect(grillingGridStyle(layout)).toBe(
      "--minimum-working-panel-width: 280px; --questions-panel-size: 0.25fr; --thread-panel-size: 0.75fr",
    );
  });
});
