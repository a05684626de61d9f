// Small drawings of the Questions panel: vendor marks of a runtime selection and the AI mark of
// agent-written previews. Decoration only; the label beside them carries the meaning.

import { Show, type JSX } from "solid-js";
import type { RuntimeSelectionDto } from "../../contract.gen";
import { harnessBrand, providerBrand, type BrandMark } from "../../view_model/questions_view";
import { joinClasses } from "../kit";

function Logo(props: { mark: BrandMark; class?: string }): JSX.Element {
  const box = () => joinClasses("shrink-0", props.class ?? "size-4");
  return (
    <Show when={props.mark !== null}>
      <svg aria-hidden="true" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" class={box()}>
        <Show when={props.mark === "openai"}>
          <path d="M8 1.8 13.4 4.9v6.2L8 14.2 2.6 11.1V4.9Z" />
          <path d="M8 4.6 10.9 6.3v3.4L8 11.4 5.1 9.7V6.3Z" />
        </Show>
        <Show when={props.mark === "anthropic"}>
          <path d="M5.6 3 2 13h2.1l.8-2.3h3.4L9.1 13h2.1L7.6 3Zm-.1 5.9L6.6 5.6l1.1 3.3Z" fill="currentColor" stroke="none" />
          <path d="M9.4 3h2.1L15 13h-2.1Z" fill="currentColor" stroke="none" />
        </Show>
        <Show when={props.mark === "openrouter"}>
          <path d="M2 8h4.5c2 0 2.5-4 5-4H14M2 8h4.5c2 0 2.5 4 5 4H14" stroke-linecap="round" />
          <path d="m12.2 2.6 1.8 1.4-1.8 1.4M12.2 10.6l1.8 1.4-1.8 1.4" stroke-linecap="round" stroke-linejoin="round" />
        </Show>
      </svg>
    </Show>
  );
}

// The Agent Harness's mark with a small Provider badge, named for assistive technology.
export function HarnessMark(props: { runtime: RuntimeSelectionDto }): JSX.Element {
  const harness = () => harnessBrand(props.runtime.harness);
  const provider = () => providerBrand(props.runtime.provider);
  return (
    <span
      data-slot="harness-mark"
      role="img"
      aria-label={`Agent Harness ${harness().label}; AI Provider ${provider().label}`}
      class="relative flex size-8 shrink-0 items-center justify-center rounded-full bg-primary/10 text-primary"
    >
      <Show when={harness().mark !== null} fallback={<span aria-hidden="true" class="text-xs font-semibold">AI</span>}>
        <Logo mark={harness().mark} />
      </Show>
      <Show when={provider().mark !== null}>
        <span class="absolute -right-1 -bottom-1 flex size-4 items-center justify-center rounded-full border border-border bg-background text-muted-foreground">
          <Logo mark={provider().mark} class="size-2.5" />
        </span>
      </Show>
    </span>
  );
}

export function AiMark(): JSX.Element {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" fill="currentColor" class="size-3.5 shrink-0 text-primary">
      <path d="M8 1.5 9.4 6.6 14.5 8 9.4 9.4 8 14.5 6.6 9.4 1.5 8 6.6 6.6Z" />
    </svg>
  );
}

export function FileIcon(): JSX.Element {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" class="size-4 shrink-0">
      <path d="M4 1.8h5.2L12.5 5v9.2H4Z" stroke-linejoin="round" />
      <path d="M9 1.8v3.5h3.5" stroke-linejoin="round" />
    </svg>
  );
}

export function RefreshIcon(props: { spinning: boolean }): JSX.Element {
  return (
    <svg
      aria-hidden="true"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      class={joinClasses("size-4", props.spinning && "animate-spin motion-reduce:animate-none")}
    >
      <path d="M13.5 8A5.5 5.5 0 1 1 11.9 4.1" />
      <path d="M13.5 2.5v3.2h-3.2" />
    </svg>
  );
}
