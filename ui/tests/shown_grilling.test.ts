import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createShownGrilling } from "../src/components/shown_grilling";
import type { FocusTarget } from "../src/view_model/selection";
import type { GrillingRecord } from "../src/view_model/policy";

const recordOf = (id: string, title = id) => ({ id, title }) as unknown as GrillingRecord;
const focusOn = (threadId: string): FocusTarget => ({ kind: "question", question: { threadId, turn: 1 } });

function world(initial: GrillingRecord | null) {
  const [selectedGrilling, setSelected] = createSignal<GrillingRecord | null>(initial);
  const [focusPost, setFocus] = createSignal<FocusTarget | null>(null);
  let dispose = () => {};
  const shown = createRoot((done) => {
    dispose = done;
    return createShownGrilling({ selectedGrilling, focusPost });
  });
  const now = () => ({ id: shown.id(), title: (shown.record() as { title?: string } | null)?.title ?? null, focus: shown.focusPost() });
  return { setSelected, setFocus, now, dispose };
}

describe("the Grilling a detail panel holds", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("takes up the selected Grilling one task after it appears, not in the task that selected it", () => {
    const w = world(recordOf("g-1"));
    w.setFocus(focusOn("t-1"));
    expect(w.now()).toEqual({ id: null, title: null, focus: null });
    vi.runOnlyPendingTimers();
    expect(w.now()).toEqual({ id: "g-1", title: "g-1", focus: focusOn("t-1") });
    w.dispose();
  });

  it("keeps the Grilling it showed, as it was, until it catches up with another selection", () => {
    const w = world(recordOf("g-1"));
    vi.runOnlyPendingTimers();
    w.setFocus(focusOn("t-1"));
    w.setSelected(recordOf("g-2"));
    w.setFocus(focusOn("t-2"));
    expect(w.now()).toEqual({ id: "g-1", title: "g-1", focus: focusOn("t-1") });
    vi.runOnlyPendingTimers();
    expect(w.now()).toEqual({ id: "g-2", title: "g-2", focus: focusOn("t-2") });
    w.dispose();
  });

  it("follows a new record and focus of the same Grilling at once", () => {
    const w = world(recordOf("g-1"));
    vi.runOnlyPendingTimers();
    w.setSelected(recordOf("g-1", "Renamed"));
    w.setFocus(focusOn("t-3"));
    expect(w.now()).toEqual({ id: "g-1", title: "Renamed", focus: focusOn("t-3") });
    w.dispose();
  });

  it.each([
    { name: "back to the shown Grilling", steps: ["g-2", "g-1"], shown: "g-1" },
    { name: "on to a third Grilling", steps: ["g-2", "g-3"], shown: "g-3" },
    { name: "to none", steps: ["g-2", null], shown: null },
  ])("ends on the last selection when it moves again before catching up: $name", ({ steps, shown }) => {
    const w = world(recordOf("g-1"));
    vi.runOnlyPendingTimers();
    for (const id of steps) w.setSelected(id === null ? null : recordOf(id));
    vi.runAllTimers();
    expect(w.now().id).toBe(shown);
    expect(w.now().title).toBe(shown);
    w.dispose();
  });

  it("has caught up by the time a navigation's own timer, set after the selection, runs", () => {
    const w = world(recordOf("g-1"));
    vi.runOnlyPendingTimers();
    const seen: Array<string | null> = [];
    w.setSelected(recordOf("g-2"));
    setTimeout(() => seen.push(w.now().id), 0);
    vi.runAllTimers();
    expect(seen).toEqual(["g-2"]);
    w.dispose();
  });
});
