// Small form pieces shared by the Settings sections: a labelled text field, a field whose label
// only assistive technology reads, and the line that shows why a form was refused.

import { Show, type JSX } from "solid-js";
import { joinClasses } from "../kit";

export const kInputClass =
  "h-9 w-full min-w-0 rounded-md border border-input bg-transparent px-3 text-sm placeholder:text-muted-foreground " +
  "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50";

export interface TextFieldProps {
  id: string;
  label: string;
  value: string;
  onInput: (value: string) => void;
  placeholder?: string;
  type?: "text" | "password" | "url";
  noAutocomplete?: boolean;
  // The label is read by assistive technology only.
  hiddenLabel?: boolean;
  disabled?: boolean;
  class?: string;
  ref?: (input: HTMLInputElement) => void;
}

export function TextField(props: TextFieldProps): JSX.Element {
  return (
    <div class={joinClasses("flex min-w-0 flex-col gap-1.5", props.class)}>
      <label for={props.id} class={props.hiddenLabel ? "sr-only" : "text-sm font-medium"}>
        {props.label}
      </label>
      <input
        ref={props.ref}
        id={props.id}
        type={props.type ?? "text"}
        value={props.value}
        placeholder={props.placeholder}
        autocomplete={props.noAutocomplete || props.type === "password" ? "off" : undefined}
        spellcheck={false}
        disabled={props.disabled}
        class={kInputClass}
        onInput={(event) => props.onInput(event.currentTarget.value)}
      />
    </div>
  );
}

// Local refusals stay next to their form; nothing was sent.
export function FormError(props: { id: string; text: string | null }): JSX.Element {
  return (
    <Show when={props.text}>
      {(text) => (
        <p id={props.id} role="alert" data-slot="settings-form-error" class="text-sm text-red">
          {text()}
        </p>
      )}
    </Show>
  );
}
