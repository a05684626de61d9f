import { Show, splitProps, type JSX } from "solid-js";
import { joinClasses } from "./util";

// In this order: owners may pick a tone by its index.
export const kTones = ["primary", "green", "red", "warning", "link", "muted"] as const;
export type Tone = (typeof kTones)[number];

const kBadgeClasses: Record<Tone, string> = {
  primary: "bg-primary/10 text-primary border-primary/20",
  green: "bg-green/10 text-green border-green/20",
  red: "bg-red/10 text-red border-red/20",
  warning: "bg-warning/10 text-warning border-warning/20",
  link: "bg-link/10 text-link border-link/20",
  muted: "bg-muted-foreground/10 text-muted-foreground border-muted-foreground/20",
};

export const kDotClasses: Record<Tone, string> = {
  primary: "bg-primary",
  green: "bg-green",
  red: "bg-red",
  warning: "bg-warning",
  link: "bg-link",
  muted: "bg-muted-foreground",
};

export type BadgeProps = Omit<JSX.HTMLAttributes<HTMLSpanElement>, "class"> & {
  tone?: Tone;
  dot?: boolean;
  class?: string;
};

export function Badge(props: BadgeProps): JSX.Element {
  const [local, rest] = splitProps(props, ["tone", "dot", "class", "children"]);
  const tone = (): Tone => local.tone ?? "primary";
  return (
    <span
      data-slot="badge"
      data-tone={tone()}
      class={joinClasses(
        "inline-flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-full border px-2 py-0.5 text-xs font-medium",
        kBadgeClasses[tone()],
        local.class,
      )}
      {...rest}
    >
      <Show when={local.dot}>
        <span aria-hidden="true" class={joinClasses("size-1.5 shrink-0 rounded-full", kDotClasses[tone()])} />
      </Show>
      {local.children}
    </span>
  );
}
