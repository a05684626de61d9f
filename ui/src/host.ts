// The three functions through which the application module reaches beyond the page. The loader
// builds them and hands them to the module's start entry.

export type EventHandler = (event: unknown) => void;

export interface HostFunctions {
  // Invokes a back-end command through the desktop host object; rejects with the host's refusal.
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  // Subscribes to a pushed event through the desktop host object.
  listen(event: string, handler: EventHandler): Promise<unknown>;
  // Opens a URL in a new browsing context; null when none was opened (no window, blocked pop-up).
  openWindow(url: string, target: string, features: string): Window | null;
}

// The object the desktop host injects before the page's own scripts run.
export interface HostObject {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<unknown>;
}

export interface AppModule {
  start(host: HostFunctions): Promise<void> | void;
}

export const kHostProperty = "__TARNWICK__";

// Whether the desktop host has injected its object, asked anew on every call.
export function hasHost(): boolean {
  const host = (globalThis as Record<string, unknown>)[kHostProperty];
  return host !== undefined && host !== null;
}
