// The widths of the three working panels: the Grill Queue, the Questions panel and the Question
// Thread panel. Pure arithmetic over one small value, so the shell, the Grilling view and the two
// resize handles share it and the tests can check it without a page.

export const kHandleTrack = 16;
export const kMinWorkingWidth = 280;
export const kMinWorkingArea = 560;
export const kQueueMin = 240;
export const kQueueDefault = 320;
export const kQueueMax = 420;
export const kShareLowerBound = 0.3;
export const kShareUpperBound = 0.5;
export const kShareDefault = 0.5;
export const kKeyboardStep = 16;
export const kDoublePressMs = 500;
export const kDoublePressDistance = 4;
export const kPanelBreakpoint = 1120;
export const kWideBreakpoint = 1024;
export const kFallbackViewportWidth = 1440;

// The queue maximum keeps the thread panel at no more than 70 % of what the two right-hand panels
// and the queue share beyond the handles.
const kThreadShareCeiling = 0.7;

export type PanelLayout = {
  viewportWidth: number;
  queueWidth: number;
  share: number;
};

export type Adjustment = { kind: "move"; delta: number } | { kind: "minimum" } | { kind: "maximum" } | { kind: "reset" };

export interface HandleAria {
  min: number;
  max: number;
  now: number;
  text: string;
}

const clamp = (value: number, low: number, high: number): number => Math.min(Math.max(value, low), high);

function readViewportWidth(width: number | undefined): number {
  return width !== undefined && Number.isFinite(width) ? width : kFallbackViewportWidth;
}

// The window's inner width, or undefined where there is no window (tests, pre-rendering).
export function currentViewportWidth(): number | undefined {
  return typeof window === "undefined" ? undefined : window.innerWidth;
}

export function initialLayout(viewportWidth?: number): PanelLayout {
  return { viewportWidth: readViewportWidth(viewportWidth), queueWidth: kQueueDefault, share: kShareDefault };
}

// The width of the two right-hand panels together, never taken as less than the working area.
export function availableWidth(l: PanelLayout): number {
  return Math.max(l.viewportWidth - l.queueWidth - kHandleTrack, kMinWorkingArea);
}

export function shareBounds(l: PanelLayout): { min: number; max: number } {
  const min = clamp(kMinWorkingWidth / availableWidth(l), kShareLowerBound, kShareUpperBound);
  return { min, max: 1 - min };
}

function clampShare(l: PanelLayout, share: number): number {
  const { min, max } = shareBounds(l);
  return clamp(share, min, max);
}

export function adjustSplit(l: PanelLayout, a: Adjustment): PanelLayout {
  const { min, max } = shareBounds(l);
  let target: number;
  switch (a.kind) {
    case "move":
      target = l.share + a.delta / availableWidth(l);
      break;
    case "minimum":
      target = min;
      break;
    case "maximum":
      target = max;
      break;
    case "reset":
      target = kShareDefault;
      break;
  }
  return { ...l, share: clamp(target, min, max) };
}

// The Question Thread panel's width in pixels, which a queue adjustment keeps.
export function threadWidth(l: PanelLayout): number {
  const area = availableWidth(l);
  if (l.share * area < kMinWorkingWidth) return area - kMinWorkingWidth;
  return Math.max((1 - l.share) * area, kMinWorkingWidth);
}

function queueMaximumFor(l: PanelLayout, thread: number): number {
  const room = l.viewportWidth - kHandleTrack;
  return Math.max(kQueueMin, Math.min(room - thread - kMinWorkingWidth, kQueueMax, room - thread / kThreadShareCeiling));
}

export function queueMaximum(l: PanelLayout): number {
  return queueMaximumFor(l, threadWidth(l));
}

export function adjustQueue(l: PanelLayout, a: Adjustment): PanelLayout {
  const thread = threadWidth(l);
  const maximum = queueMaximumFor(l, thread);
  let target: number;
  switch (a.kind) {
    case "move":
      target = l.queueWidth + a.delta;
      break;
    case "minimum":
      target = kQueueMin;
      break;
    case "maximum":
      target = maximum;
      break;
    case "reset":
      target = kQueueDefault;
      break;
  }
  const queueWidth = clamp(target, kQueueMin, maximum);
  const next = { ...l, queueWidth };
  const { min } = shareBounds(next);
  return { ...next, share: clampShare(next, Math.max(min, 1 - thread / availableWidth(next))) };
}

// The queue width stays as it is until the next queue adjustment; only the share is brought back
// into the bounds of the new width. The same value comes back when nothing changed.
export function resizeViewport(l: PanelLayout, width: number | undefined): PanelLayout {
  const viewportWidth = readViewportWidth(width);
  if (viewportWidth === l.viewportWidth) return l;
  const next = { ...l, viewportWidth };
  return { ...next, share: clampShare(next, l.share) };
}

// Whole-number bounds for assistive technology; the tolerance keeps 0.3 x 100 and the like from
// rounding a step outwards.
const kRoundingTolerance = 1e-9;
const ceilWhole = (value: number): number => Math.ceil(value - kRoundingTolerance);
const floorWhole = (value: number): number => Math.floor(value + kRoundingTolerance);

export function queueHandleAria(l: PanelLayout): HandleAria {
  const min = kQueueMin;
  const max = Math.max(min, floorWhole(queueMaximum(l)));
  const now = clamp(Math.round(l.queueWidth), min, max);
  return { min, max, now, text: `Grill Queue ${now} pixels` };
}

export function splitHandleAria(l: PanelLayout): HandleAria {
  const bounds = shareBounds(l);
  const min = ceilWhole(bounds.min * 100);
  const max = Math.max(min, floorWhole(bounds.max * 100));
  const now = clamp(Math.round(l.share * 100), min, max);
  return { min, max, now, text: `Questions ${now} percent; Question Thread ${100 - now} percent` };
}

export function mainGridStyle(l: PanelLayout): string {
  return `--queue-panel-width: ${l.queueWidth}px`;
}

export function grillingGridStyle(l: PanelLayout): string {
  return `--minimum-working-panel-width: ${kMinWorkingWidth}px; --questions-panel-size: ${l.share}fr; --thread-panel-size: ${1 - l.share}fr`;
}
