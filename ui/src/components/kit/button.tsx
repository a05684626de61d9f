import { splitProps, type JSX } from "solid-js";
import { joinClasses } from "./util";

export type ButtonVariant = "default" | "secondary" | "outline" | "ghost" | "destructive" | "link";
export type ButtonSize = "regular" | "small" | "large" | "icon" | "largeIcon" | "smallIcon";

const kVariantClasses: Record<ButtonVariant, string> = {
  default: "bg-primary text-primary-foreground shadow-sm hover:bg-primary/90",
  secondary: "bg-secondary text-secondary-foreground shadow-sm hover:bg-secondary/80",
  outline: "border border-input bg-transparent hover:bg-accent hover:text-accent-foreground",
  ghost: "hover:bg-accent hover:text-accent-foreground",
  destructive: "bg-destructive text-destructive-foreground hover:bg-destructive/90",
  link: "text-primary underline-offset-4 hover:underline",
};

const kSizeClasses: Record<ButtonSize, string> = {
  regular: "h-9 px-4",
  small: "h-8 px-3 text-xs",
  large: "h-10 px-8",
  icon: "size-9",
  largeIcon: "size-11",
  // The context-menu opener's 32 x 32 px.
  smallIcon: "size-8",
};

const kBaseClasses =
  "inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium " +
  "transition-[color,background-color,box-shadow,transform] motion-reduce:transition-none " +
  "focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring " +
  "disabled:pointer-events-none disabled:opacity-50 active:scale-[0.98] " +
  "[&_svg]:pointer-events-none [&_svg]:shrink-0";

// For elements that look like buttons without being one (a link styled as a button).
export function buttonClass(variant: ButtonVariant = "default", size: ButtonSize = "regular", extra?: string): string {
  return joinClasses(kBaseClasses, kVariantClasses[variant], kSizeClasses[size], extra);
}

export type ButtonProps = Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, "class"> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  class?: string;
};

export function Button(props: ButtonProps): JSX.Element {
  const [local, rest] = splitProps(props, ["variant", "size", "class", "type"]);
  return (
    <button
      type={local.type ?? "button"}
      data-variant={local.variant ?? "default"}
      class={buttonClass(local.variant, local.size, local.class)}
      {...rest}
    />
  );
}
