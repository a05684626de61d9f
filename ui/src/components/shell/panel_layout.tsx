// The panel widths of the workspace, shared by the root view (queue handle) and the Grilling
// view (split handle). Held in memory only: every page load starts from the defaults.

import { createContext, createSignal, useContext, type Accessor } from "solid-js";
import {
  adjustQueue,
  adjustSplit,
  initialLayout,
  resizeViewport,
  type Adjustment,
  type PanelLayout,
} from "../../view_model/layout";

export interface PanelLayoutState {
  layout: Accessor<PanelLayout>;
  adjustQueue(adjustment: Adjustment): void;
  adjustSplit(adjustment: Adjustment): void;
  // Reads the window's width again after a resize.
  resize(): void;
}

function viewportWidth(): number | undefined {
  return typeof window === "undefined" ? undefined : window.innerWidth;
}

export function createPanelLayoutState(): PanelLayoutState {
  const [layout, setLayout] = createSignal<PanelLayout>(initialLayout(viewportWidth()));
  return {
    layout,
    adjustQueue: (adjustment) => setLayout((l) => adjustQueue(l, adjustment)),
    adjustSplit: (adjustment) => setLayout((l) => adjustSplit(l, adjustment)),
    resize: () => setLayout((l) => resizeViewport(l, viewportWidth())),
  };
}

export const PanelLayoutContext = createContext<PanelLayoutState>();

export function usePanelLayout(): PanelLayoutState {
  const state = useContext(PanelLayoutContext);
  if (state === undefined) throw new Error("usePanelLayout outside the workspace shell");
  return state;
}
