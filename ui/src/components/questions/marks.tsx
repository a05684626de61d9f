// The vendor marks of a runtime selection, as the Questions panel and the thread show them. The
// drawings themselves are in the kit's icon set.

import { Show, type JSX } from "solid-js";
import type { RuntimeSelectionDto } from "../../contract.gen";
import { harnessBrand, providerBrand } from "../../view_model/questions_view";
import { BrandLogo } from "../kit/icons";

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
        <BrandLogo mark={harness().mark} />
      </Show>
      <Show when={provider().mark !== null}>
        <span class="absolute -right-1 -bottom-1 flex size-4 items-center justify-center rounded-full border border-border bg-background text-muted-foreground">
          <BrandLogo mark={provider().mark} class="size-2.5" />
        </span>
      </Show>
    </span>
  );
}

