// A scriptable command bridge for the workspace and dispatcher tests.

import type { CommandBridge, Outcome } from "../src/bridge";
import { workspace } from "./dto_builders";

export const copy = <T>(value: T): T => structuredClone(value);

type Responder = (request: unknown) => Outcome<unknown> | Promise<Outcome<unknown>>;

export interface Call {
  name: string;
  request: unknown;
}

// A bridge that records every call and answers from responders; unscripted commands answer null
// and get_grilling_workspace answers `server.workspace`.
export function fakeBridge(hostPresent = true) {
  const calls: Call[] = [];
  const responders = new Map<string, Responder>();
  const handlers = new Map<string, (event: unknown) => void>();
  const subscribed: string[] = [];
  const opened: string[] = [];
  const server: { workspace: unknown; openFails: string | null; reloadFails: string | null } = {
    workspace: workspace(),
    openFails: null,
    reloadFails: null,
  };
  let reloads = 0;

  const bridge: CommandBridge = {
    hostPresent,
    async send(name, args) {
      const request = args === undefined ? undefined : "request" in args ? args.request : args;
      calls.push({ name, request });
      const responder = responders.get(name);
      if (responder !== undefined) return responder(request);
      if (name === "get_grilling_workspace") return { ok: true, value: copy(server.workspace) };
      return { ok: true, value: null };
    },
    async listen(event, handler) {
      subscribed.push(event);
      handlers.set(event, handler);
    },
    async openLoginPage(url) {
      opened.push(url);
      return server.openFails === null ? { ok: true, value: null } : { ok: false, error: server.openFails };
    },
    async reloadWindow() {
      reloads += 1;
      return server.reloadFails === null ? { ok: true, value: null } : { ok: false, error: server.reloadFails };
    },
  };

  return {
    bridge,
    calls,
    server,
    subscribed,
    opened,
    reloads: () => reloads,
    named: (name: string) => calls.filter((call) => call.name === name),
    on(name: string, responder: Responder) {
      responders.set(name, responder);
    },
    // Answers the next call of `name` only when the returned function is called.
    hold(name: string, outcome: Outcome<unknown> = { ok: true, value: null }) {
      let release: () => void = () => undefined;
      const gate = new Promise<void>((resolve) => {
        release = resolve;
      });
      responders.set(name, async () => {
        await gate;
        return outcome;
      });
      return () => release();
    },
    emit(event: string, payload: unknown) {
      handlers.get(event)?.({ event, payload });
    },
  };
}
