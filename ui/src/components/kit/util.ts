// Small helpers shared by the kit's components.

import type { Accessor } from "solid-js";

export type MaybeAccessor<T> = T | Accessor<T>;

export function read<T>(value: MaybeAccessor<T>): T {
  return typeof value === "function" ? (value as Accessor<T>)() : value;
}

export function joinClasses(...parts: Array<string | false | null | undefined>): string {
  return parts.filter((part) => typeof part === "string" && part.length > 0).join(" ");
}

const counters = new Map<string, number>();

// Unique within the page, so that triggers can point at contents by id.
export function uniqueId(prefix: string): string {
  const next = (counters.get(prefix) ?? 0) + 1;
  counters.set(prefix, next);
  return `${prefix}${next}`;
}

// A native listener on the element itself: a handler that stops propagation there keeps the key
// from every listener further up, which Solid's document-level delegation cannot promise.
export function listen<K extends keyof HTMLElementEventMap>(
  element: HTMLElement,
  type: K,
  handler: (event: HTMLElementEventMap[K]) => void,
): void {
  element.addEventListener(type, handler);
}

export function focusIfPossible(element: Element | null | undefined): boolean {
  if (!(element instanceof HTMLElement) && !(element instanceof SVGElement)) return false;
  if (!element.isConnected) return false;
  element.focus();
  return document.activeElement === element;
}
