import { Index, Show, type JSX } from "solid-js";
import { choiceKey } from "../../view_model/kit_rules";
import { TickIcon } from "./icons";
import { joinClasses, listen, read, type MaybeAccessor } from "./util";

export interface ChoiceOption {
  id: string;
  label: JSX.Element;
  description?: JSX.Element;
  checked: boolean;
  disabled?: boolean;
}

export interface ChoiceProps {
  kind: "single" | "multiple";
  options: MaybeAccessor<readonly ChoiceOption[]>;
  onSelect: (id: string) => void;
  onDeselect: (id: string) => void;
  // The native controls' group name; radio buttons need one to move between each other.
  name: string;
  label?: string;
  class?: string;
}

// The owner's options are the truth: the native controls are put back to them after every
// change, so a selection the owner refuses does not stay drawn by the browser.
export function Choice(props: ChoiceProps): JSX.Element {
  const options = (): readonly ChoiceOption[] => read(props.options);
  const inputs: HTMLInputElement[] = [];
  const resync = (): void =>
    queueMicrotask(() => {
      options().forEach((option, index) => {
        const input = inputs[index];
        if (input !== undefined) input.checked = option.checked;
      });
    });

  const wire = (input: HTMLInputElement, index: number, option: () => ChoiceOption): void => {
    inputs[index] = input;
    listen(input, "keydown", (event) => {
      const current = option();
      const outcome = choiceKey({
        key: event.key,
        repeat: event.repeat,
        checked: current.checked,
        disabled: current.disabled === true,
      });
      if (outcome === "native") return;
      event.preventDefault();
      event.stopPropagation();
      if (outcome === "select") props.onSelect(current.id);
      else if (outcome === "deselect") props.onDeselect(current.id);
      resync();
    });
    listen(input, "change", () => {
      const current = option();
      if (input.checked) props.onSelect(current.id);
      else props.onDeselect(current.id);
      resync();
    });
  };

  return (
    <div
      role={props.kind === "single" ? "radiogroup" : "group"}
      aria-label={props.label}
      data-slot="choice"
      data-kind={props.kind}
      class={joinClasses("flex flex-col gap-3", props.class)}
    >
      <Index each={options()}>
        {(option, index) => (
          <label
            data-slot="choice-option"
            data-state={option().checked ? "checked" : "unchecked"}
            data-disabled={option().disabled ? "" : undefined}
            class={joinClasses(
              "flex items-start gap-3 text-sm",
              option().disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer",
            )}
          >
            <span class="relative flex size-5 shrink-0">
              <input
                ref={(input) => wire(input, index, option)}
                type={props.kind === "single" ? "radio" : "checkbox"}
                name={props.name}
                value={option().id}
                checked={option().checked}
                disabled={option().disabled === true}
                class="peer absolute inset-0 m-0 size-5 cursor-pointer opacity-0 disabled:cursor-not-allowed"
              />
              <span
                aria-hidden="true"
                class={joinClasses(
                  "pointer-events-none flex size-5 items-center justify-center border border-input",
                  "peer-focus-visible:ring-[3px] peer-focus-visible:ring-ring/50",
                  props.kind === "single" ? "rounded-full" : "rounded-[4px]",
                  props.kind === "multiple" && option().checked && "border-primary bg-primary text-primary-foreground",
                )}
              >
                <Show when={option().checked}>
                  {props.kind === "single" ? <span class="size-2.5 rounded-full bg-primary" /> : <TickIcon />}
                </Show>
              </span>
            </span>
            <span class="flex min-w-0 flex-col gap-0.5">
              <span class="leading-5">{option().label}</span>
              <Show when={option().description !== undefined}>
                <span class="text-muted-foreground">{option().description}</span>
              </Show>
            </span>
          </label>
        )}
      </Index>
    </div>
  );
}
