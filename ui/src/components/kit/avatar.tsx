import { createSignal, Show, type JSX } from "solid-js";
import { joinClasses } from "./util";

export interface AvatarProps {
  // Short text shown when there is no image, or until it loads, or when it fails.
  text: string;
  // An image address; null or absent shows the text.
  image?: string | null;
  alternate?: boolean;
  label?: string;
  class?: string;
}

export function Avatar(props: AvatarProps): JSX.Element {
  const [failed, setFailed] = createSignal<string | undefined>();
  const image = (): string | undefined => (props.image && props.image !== failed() ? props.image : undefined);
  return (
    <span
      data-slot="avatar"
      role={props.label ? "img" : undefined}
      aria-label={props.label}
      class={joinClasses(
        "relative flex size-8 shrink-0 items-center justify-center overflow-hidden rounded-full text-xs font-semibold",
        props.alternate ? "bg-accent text-accent-foreground" : "bg-primary/10 text-primary",
        props.class,
      )}
    >
      <span aria-hidden={props.label ? "true" : undefined}>{props.text}</span>
      <Show when={image()}>
        {(src) => (
          <img
            data-slot="avatar-image"
            src={src()}
            alt=""
            class="absolute inset-0 size-full object-cover"
            onError={() => setFailed(src())}
          />
        )}
      </Show>
    </span>
  );
}
