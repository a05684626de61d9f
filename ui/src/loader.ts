// Start-up glue between the page and the application module: the page's inline start-up script
// imports this file and awaits `start` with the module's path.

import { kHostProperty, type AppModule, type HostFunctions, type HostObject } from "./host";

export { hasHost } from "./host";

function host_object(): HostObject {
  const host = (globalThis as Record<string, unknown>)[kHostProperty] as HostObject | null | undefined;
  if (host === undefined || host === null) {
    throw new Error("the desktop host is unavailable");
  }
  return host;
}

// The host object is looked up on every call rather than captured, so a page started as a
// browser preview never holds a stale reference.
export const hostFunctions: HostFunctions = {
  invoke(name, args) {
    try {
      const host = host_object();
      // Commands without a request take no argument object at all.
      return args === undefined ? host.invoke(name) : host.invoke(name, args);
    } catch (error) {
      return Promise.reject(error);
    }
  },
  listen(event, handler) {
    try {
      return host_object().listen(event, handler);
    } catch (error) {
      return Promise.reject(error);
    }
  },
  openWindow(url, target, features) {
    const open = (globalThis as { open?: Window["open"] }).open;
    if (typeof open !== "function") {
      return null;
    }
    return open.call(globalThis, url, target, features) ?? null;
  },
};

export default async function start(modulePath: string): Promise<AppModule> {
  const app = (await import(/* @vite-ignore */ modulePath)) as Partial<AppModule>;
  if (typeof app.start !== "function") {
    throw new Error(`${modulePath} has no start entry`);
  }
  await app.start(hostFunctions);
  return app as AppModule;
}
