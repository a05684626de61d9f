import { createContext, createSignal, Show, useContext, type Accessor, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import { joinClasses, listen, uniqueId } from "./util";

export interface TooltipState {
  open: Accessor<boolean>;
  setOpen: (open: boolean) => void;
  contentId: string;
  trigger: Accessor<HTMLElement | undefined>;
  setTrigger: (element: HTMLElement) => void;
}

export const TooltipContext = createContext<TooltipState>();

export function createTooltipState(): TooltipState {
  const [open, setOpen] = createSignal(false);
  const [trigger, setTrigger] = createSignal<HTMLElement>();
  return { open, setOpen, contentId: uniqueId("tarnwick-tooltip-content-"), trigger, setTrigger };
}

function useTooltip(part: string): TooltipState {
  const state = useContext(TooltipContext);
  if (state === undefined) throw new Error(`${part} must be rendered inside a Tooltip`);
  return state;
}

export function TooltipTrigger(props: { label: string; children: JSX.Element; class?: string }): JSX.Element {
  const state = useTooltip("TooltipTrigger");
  const ref = (element: HTMLSpanElement): void => {
    state.setTrigger(element);
    // Only an open tip takes "Escape"; a closed one leaves it to the dialog around it.
    listen(element, "keydown", (event) => {
      if (event.key !== "Escape" || !state.open()) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      state.setOpen(false);
    });
  };
  return (
    <span
      ref={ref}
      role="img"
      tabindex="0"
      aria-label={props.label}
      aria-describedby={state.open() ? state.contentId : undefined}
      data-slot="tooltip-trigger"
      data-state={state.open() ? "open" : "closed"}
      class={joinClasses(
        "inline-flex items-center rounded-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50",
        props.class,
      )}
      onPointerEnter={() => state.setOpen(true)}
      onPointerLeave={() => state.setOpen(false)}
      onFocus={() => state.setOpen(true)}
      onBlur={() => state.setOpen(false)}
    >
      {props.children}
    </span>
  );
}

const kGap = 8;

export function TooltipContent(props: { children: JSX.Element; class?: string }): JSX.Element {
  const state = useTooltip("TooltipContent");
  // To the right of the trigger, centred on it; fixed, so no scrolling or clipping parent hides it.
  const position = (): string => {
    const box = state.trigger()?.getBoundingClientRect();
    if (box === undefined) return "";
    return `left: ${box.right + kGap}px; top: ${box.top + box.height / 2}px`;
  };
  return (
    <Show when={state.open()}>
      <Portal>
        <div
          id={state.contentId}
          role="tooltip"
          data-slot="tooltip-content"
          data-state="open"
          style={position()}
          class={joinClasses(
            "pointer-events-none fixed z-[70] w-max max-w-[calc(100vw-2rem)] -translate-y-1/2 break-words rounded-md border",
            "bg-popover px-2 py-1 text-xs text-popover-foreground shadow-md",
            props.class,
          )}
        >
          {props.children}
        </div>
      </Portal>
    </Show>
  );
}

export interface TooltipProps {
  label: string;
  text: JSX.Element;
  children: JSX.Element;
  class?: string;
}

export function Tooltip(props: TooltipProps): JSX.Element {
  const state = createTooltipState();
  return (
    <TooltipContext.Provider value={state}>
      <TooltipTrigger label={props.label} class={props.class}>
        {props.children}
      </TooltipTrigger>
      <TooltipContent>{props.text}</TooltipContent>
    </TooltipContext.Provider>
  );
}
