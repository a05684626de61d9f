// The spec control of an Outcome: its status badge, the one action it offers and, when that
// action lets the Outcome's AI draft the spec, what the draft is made from.

import { Show, type JSX } from "solid-js";
import {
  disclosureText,
  kCreditLead,
  kStatusToneColour,
  specActionLabel,
  specButtonTitle,
  type SpecControl,
} from "../../view_model/outcome_pane";
import { Badge, Button } from "../kit";

export function SpecControlRow(props: { control: SpecControl; onAction: (control: SpecControl) => void }): JSX.Element {
  const control = () => props.control;
  return (
    <div data-slot="outcome-spec-control" class="relative z-20 mt-3 flex min-w-0 flex-wrap items-center gap-2">
      <Show when={control().status}>
        {(status) => <Badge tone={kStatusToneColour[status().tone]}>{status().text}</Badge>}
      </Show>
      <Show when={control().action}>
        {(action) => (
          <Button
            id={`${control().idBase}-publish`}
            type="button"
            size="small"
            aria-haspopup="dialog"
            disabled={control().disabled}
            title={specButtonTitle(control())}
            onClick={() => props.onAction(control())}
          >
            {specActionLabel(action())}
          </Button>
        )}
      </Show>
      <Show when={control().costsCredits ? control().generationContext : null}>
        {(context) => (
          <p
            data-slot="spec-generation-disclosure"
            id={`${control().idBase}-generation-context`}
            class="basis-full text-xs leading-relaxed text-muted-foreground"
          >
            <strong>{kCreditLead}</strong>
            {disclosureText(context())}
          </p>
        )}
      </Show>
    </div>
  );
}
