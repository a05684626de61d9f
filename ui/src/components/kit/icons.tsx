import type { JSX } from "solid-js";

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
