// The interface's one set of drawn icons. Every icon is decoration beside a text or a label that
// carries its meaning, and each is drawn here once.

import { Show, type JSX } from "solid-js";
import type { BrandMark } from "../../view_model/questions_view";
import { joinClasses } from "./util";

const kTickPath = "M20 6 9 17l-5-5";

// The tick of checked menu items.
export function CheckIcon(): JSX.Element {
  return (
    <svg
      aria-hidden="true"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      class="size-4"
    >
      <path d="M3 8.5 6.5 12 13 4.5" />
    </svg>
  );
}

// The bold tick of a ticked box in a list of choices. `plain` draws it as the Answer composer's
// option list does, inside a box that is already hidden from assistive technology.
export function TickIcon(props: { plain?: boolean }): JSX.Element {
  if (props.plain) {
    return (
      <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3" class="size-4">
        <path d={kTickPath} />
      </svg>
    );
  }
  return (
    <svg
      aria-hidden="true"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="3"
      stroke-linecap="round"
      stroke-linejoin="round"
      class="size-4"
    >
      <path d={kTickPath} />
    </svg>
  );
}

// The three dots of a menu opener.
export function DotsIcon(): JSX.Element {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" fill="currentColor" class="size-4">
      <circle cx="3" cy="8" r="1.25" />
      <circle cx="8" cy="8" r="1.25" />
      <circle cx="13" cy="8" r="1.25" />
    </svg>
  );
}

// The chevron of a collapsible section; it turns with the section.
export function CollapsibleChevron(props: { class?: string }): JSX.Element {
  return (
    <svg
      data-slot="reasoning-chevron"
      aria-hidden="true"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      class={joinClasses("size-4 shrink-0 transition-transform motion-reduce:transition-none", props.class)}
    >
      <path d="M4 6l4 4 4-4" />
    </svg>
  );
}

// The composer's attach-files button.
export function PaperclipIcon(): JSX.Element {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" class="size-4">
      <path d="M13.5 7.5 8 13a3.5 3.5 0 0 1-5-5l5.5-5.5a2.3 2.3 0 0 1 3.3 3.3L6.3 11.3a1.2 1.2 0 0 1-1.7-1.7L9.5 4.7" />
    </svg>
  );
}

// A file waiting in the composer.
export function DraftFileIcon(): JSX.Element {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round" class="size-4 shrink-0 text-muted-foreground">
      <path d="M9.5 1.75H4.25c-.55 0-1 .45-1 1v10.5c0 .55.45 1 1 1h7.5c.55 0 1-.45 1-1V5z" />
      <path d="M9.5 1.75V5h3.25" />
    </svg>
  );
}

// A file attached to a posted brief.
export function FileIcon(): JSX.Element {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" class="size-4 shrink-0">
      <path d="M4 1.8h5.2L12.5 5v9.2H4Z" stroke-linejoin="round" />
      <path d="M9 1.8v3.5h3.5" stroke-linejoin="round" />
    </svg>
  );
}

// Retrying a Drive; it spins while the retry is being sent.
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

// A Drive's reasoning.
export function BrainIcon(): JSX.Element {
  return (
    <svg
      data-slot="reasoning-brain"
      aria-hidden="true"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      class="size-4 shrink-0"
    >
      <path d="M9.5 4a3 3 0 0 0-3 3 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 3 3 2.5 2.5 0 0 0 2.5-2.5V6.5A2.5 2.5 0 0 0 9.5 4z" />
      <path d="M14.5 4a3 3 0 0 1 3 3 3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-3 3 2.5 2.5 0 0 1-2.5-2.5V6.5A2.5 2.5 0 0 1 14.5 4z" />
    </svg>
  );
}

// The newer build on offer.
export function FlameIcon(): JSX.Element {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true">
      <path d="M12 3c1 3.5 5 5.5 5 10a5 5 0 0 1-10 0c0-2.5 1.5-3.5 2-5.5.8 1.3 1.5 2 2.5 2.5C11 7.5 11.5 5 12 3z" />
    </svg>
  );
}

// Going ahead with the update; it moves on hover.
export function ArrowIcon(): JSX.Element {
  return (
    <svg
      viewBox="0 0 24 24"
      width="16"
      height="16"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      aria-hidden="true"
      class="transition-transform group-hover:translate-x-0.5 motion-reduce:transition-none"
    >
      <path d="M5 12h14M13 6l6 6-6 6" />
    </svg>
  );
}

// A working folder.
export function FolderIcon(): JSX.Element {
  return (
    <svg
      aria-hidden="true"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linejoin="round"
      class="size-4"
    >
      <path d="M1.75 4.25c0-.55.45-1 1-1h3.1l1.5 1.5h5.9c.55 0 1 .45 1 1v6.5c0 .55-.45 1-1 1H2.75c-.55 0-1-.45-1-1z" />
    </svg>
  );
}

// The AI mark of agent-written previews.
export function AiMark(): JSX.Element {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" fill="currentColor" class="size-3.5 shrink-0 text-primary">
      <path d="M8 1.5 9.4 6.6 14.5 8 9.4 9.4 8 14.5 6.6 9.4 1.5 8 6.6 6.6Z" />
    </svg>
  );
}

// The vendor mark of an Agent Harness or AI Provider.
export function BrandLogo(props: { mark: BrandMark; class?: string }): JSX.Element {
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
