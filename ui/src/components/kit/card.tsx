import { splitProps, type JSX } from "solid-js";
import { joinClasses } from "./util";

type DivProps = Omit<JSX.HTMLAttributes<HTMLDivElement>, "class"> & { class?: string };

function part(slot: string, base: string) {
  return (props: DivProps): JSX.Element => {
    const [local, rest] = splitProps(props, ["class"]);
    return <div data-slot={slot} class={joinClasses(base, local.class)} {...rest} />;
  };
}

export const Card = part("card", "rounded-xl border bg-card text-card-foreground shadow-sm");
export const CardHeader = part("card-header", "flex flex-col gap-1.5 p-6");
export const CardTitle = part("card-title", "font-semibold leading-tight tracking-tight");
export const CardDescription = part("card-description", "text-sm text-muted-foreground");
export const CardContent = part("card-content", "p-6 pt-0");
export const CardFooter = part("card-footer", "flex items-center p-6 pt-0");
