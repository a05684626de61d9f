// A scriptable command bridge for the workspace and dispatcher tests.

import type { CommandBridge, Outcome } from "../src/bridge";
import { workspace } from "./dto_builders";

export const copy = <T>(value: T): T => structuredClone(value);

type Responder = (request: unknown) => Outcome<unknown> | Promise<Outcome<unknown>>;

export interface Call {
  name: string;
  request: unknown;
}

const kWorkspaceCommand = "get_grilling_workspace";
const kWorkspaceEvent = "grilling-workspace-updated";

// A bridge that records every call and answers from responders; unscripted commands answer null
// and get_grilling_workspace answers `server.workspace`.
//
// Like the back end, it numbers workspace snapshots in the order it takes them: a workspace numbered
// 0 (as the builders make them) is given the next number when it is answered, held to be answered
// later, or emitted. A test that puts snapshots out of order numbers them itself.
export function fakeBridge(hostPresent = true) {
  let taken = 0;
  const numbered = (value: unknown): unknown => {
    if (typeof value !== "object" || value === null || (value as { sequence?: unknown }).sequence !== 0) return value;
    taken += 1;
    return { ...value, sequence: taken };
  };
  const numberedOutcome = (name: string, outcome: Outcome<unknown>): Outcome<unknown> =>
    name === kWorkspaceCommand && outcome.ok ? { ok: true, value: numbered(outcome.value) } : outcome;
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
      if (responder !== undefined) return numberedOutcome(name, await responder(request));
      if (name === kWorkspaceCommand) return { ok: true, value: numbered(copy(server.workspace)) };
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
    // Answers the next call of `name` only when the returned function is called. A workspace
    // answer is taken now, before whatever the test does while it is held.
    hold(name: string, held: Outcome<unknown> = { ok: true, value: null }) {
      const outcome = numberedOutcome(name, held);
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
      handlers.get(event)?.({ event, payload: event === kWorkspaceEvent ? numbered(payload) : payload });
    },
  };
}
