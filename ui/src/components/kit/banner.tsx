import { Show, splitProps, type JSX } from "solid-js";
import { joinClasses } from "./util";

export type BannerTone = "neutral" | "warning" | "error";

const kBannerClasses: Record<BannerTone, string> = {
  neutral: "bg-muted text-muted-foreground border-border",
  warning: "bg-warning/10 text-warning border-warning/20",
  error: "bg-red/10 text-red border-red/20",
};

// The owner adds the role and live-region attributes it needs through the rest props.
export type BannerProps = Omit<JSX.HTMLAttributes<HTMLDivElement>, "class"> & {
  tone?: BannerTone;
  actions?: JSX.Element;
  class?: string;
};

export function Banner(props: BannerProps): JSX.Element {
  const [local, rest] = splitProps(props, ["tone", "actions", "class", "children"]);
  return (
    <div
      data-slot="banner"
      data-tone={local.tone ?? "neutral"}
      class={joinClasses(
        "flex items-center justify-between gap-4 rounded-lg border px-4 py-3 text-sm",
        kBannerClasses[local.tone ?? "neutral"],
        local.class,
      )}
      {...rest}
    >
      <div class="min-w-0 flex-1">{local.children}</div>
      <Show when={local.actions}>
        <div class="flex shrink-0 items-center gap-2">{local.actions}</div>
      </Show>
    </div>
  );
}
