import { createContext, createSignal, Show, useContext, type Accessor, type JSX } from "solid-js";
import { CollapsibleChevron } from "./icons";
import { joinClasses, uniqueId } from "./util";

export interface CollapsibleState {
  open: Accessor<boolean>;
  toggle: () => void;
  contentId: string;
}

export const CollapsibleContext = createContext<CollapsibleState>();

function useCollapsible(part: string): CollapsibleState {
  const state = useContext(CollapsibleContext);
  if (state === undefined) throw new Error(`${part} must be rendered inside a Collapsible`);
  return state;
}

// Controlled when `open` is given (the owner keeps the state and hears `onOpenChange`),
// otherwise it keeps its own, starting from `defaultOpen`.
export interface CollapsibleRootProps {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  children: JSX.Element;
}

export function CollapsibleRoot(props: CollapsibleRootProps): JSX.Element {
  const [own, setOwn] = createSignal(props.defaultOpen === true);
  const open = (): boolean => props.open ?? own();
  const state: CollapsibleState = {
    open,
    toggle: () => {
      const next = !open();
      if (props.open === undefined) setOwn(next);
      props.onOpenChange?.(next);
    },
    contentId: uniqueId("tarnwick-collapsible-content-"),
  };
  return <CollapsibleContext.Provider value={state}>{props.children}</CollapsibleContext.Provider>;
}

export function CollapsibleTrigger(props: { children: JSX.Element; class?: string; chevron?: boolean }): JSX.Element {
  const state = useCollapsible("CollapsibleTrigger");
  return (
    <button
      type="button"
      data-slot="collapsible-trigger"
      data-state={state.open() ? "open" : "closed"}
      aria-expanded={state.open()}
      aria-controls={state.contentId}
      class={joinClasses(
        "flex w-full items-center gap-2 rounded-md text-left text-sm text-muted-foreground transition-colors hover:text-foreground",
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50 motion-reduce:transition-none",
        props.class,
      )}
      onClick={() => state.toggle()}
    >
      <Show when={props.chevron !== false}>
        <CollapsibleChevron />
      </Show>
      {props.children}
    </button>
  );
}

export function CollapsibleContent(props: { children: JSX.Element; class?: string }): JSX.Element {
  const state = useCollapsible("CollapsibleContent");
  return (
    <Show when={state.open()}>
      <div
        id={state.contentId}
        data-slot="collapsible-content"
        class={joinClasses("mt-2 pl-6 text-sm text-muted-foreground", props.class)}
      >
        {props.children}
      </div>
    </Show>
  );
}

export interface CollapsibleProps extends Omit<CollapsibleRootProps, "children"> {
  trigger: JSX.Element;
  children: JSX.Element;
  class?: string;
}

export function Collapsible(props: CollapsibleProps): JSX.Element {
  return (
    <CollapsibleRoot open={props.open} defaultOpen={props.defaultOpen} onOpenChange={props.onOpenChange}>
      <div data-slot="collapsible" class={props.class}>
        <CollapsibleTrigger>{props.trigger}</CollapsibleTrigger>
        <CollapsibleContent>{props.children}</CollapsibleContent>
      </div>
    </CollapsibleRoot>
  );
}
