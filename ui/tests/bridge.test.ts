import { describe, expect, it, vi } from "vitest";
import {
  createHostBridge,
  createPreviewBridge,
  decideReload,
  failureText,
  installRefreshListener,
  isRefreshShortcut,
  readResult,
  reloadFailureToast,
  routeEvent,
  runCommand,
  subscribeWorkspaceEvents,
  UnsentChangesRegistry,
  type RefreshKey,
  type WorkspaceEventSink,
} from "../src/bridge";
import {
  listOf,
  readBeginGrillingResponse,
  readDeleteGrillingResponse,
  readHarnessAccountStatusDto,
  readLinearStoreLoginResponse,
  readStoreConnectionDto,
  readSubmitAnswerResponse,
} from "../src/contract.gen";
import type { HostFunctions } from "../src/host";
import type { PreviewBackend } from "../src/view_model/preview_api";
import { workspace } from "./dto_builders";
import { copy } from "./workspace_fixtures";

describe("failure text of a refusal", () => {
  const cyclic: Record<string, unknown> = { step: 1 };
  cyclic.self = cyclic;

  it.each([
    { name: "the back end's error", refusal: { code: "drive_not_running", message: "That Drive already finished." }, text: "That Drive already finished." },
    { name: "a blank message falls through to the JSON text", refusal: { code: "store_operation_failed", message: "   " }, text: '{"code":"store_operation_failed","message":"   "}' },
    { name: "a blank code falls through to the message property", refusal: { code: " ", message: "Only this." }, text: "Only this." },
    { name: "an error's message", refusal: new Error("host exploded"), text: "host exploded" },
    { name: "the JSON text of an error shape", refusal: '{"code":"c","message":" Saved nothing. "}', text: " Saved nothing. " },
    { name: "a JSON string with a blank code still gives its message", refusal: '{"code":"","message":"Only message."}', text: "Only message." },
    { name: "a plain string as it is", refusal: "  the window is gone ", text: "  the window is gone " },
    { name: "a JSON string of something else as it is", refusal: '{"other":1}', text: '{"other":1}' },
    { name: "other values as JSON", refusal: { reason: 3 }, text: '{"reason":3}' },
    { name: "a number", refusal: 42, text: "42" },
    { name: "an empty object by its kind", refusal: {}, text: "Object {}" },
    { name: "an object without prototype by its kind", refusal: Object.create(null) as object, text: "[Object: null prototype] {}" },
    { name: "an error without message by its name", refusal: new TypeError(""), text: "TypeError" },
    { name: "a cycle without failing", refusal: cyclic, text: "Object { step: 1, self: [Circular] }" },
  ])("$name", ({ refusal, text }) => {
    expect(failureText(refusal)).toBe(text);
  });

  it.each([null, undefined])("never shows a bare %s", (refusal) => {
    const text = failureText(refusal);
    expect(text).not.toBe(String(refusal));
    expect(text).toContain(String(refusal));
  });
});

describe("reading a command's answer", () => {
  it.each<{ read: (value: unknown) => unknown; prefix: string }>([
    { read: readBeginGrillingResponse, prefix: "Invalid Begin Grilling response: " },
    { read: readSubmitAnswerResponse, prefix: "Invalid Submit Answer response: " },
    { read: readStoreConnectionDto, prefix: "Invalid GitHub Store response: " },
    { read: readLinearStoreLoginResponse, prefix: "Invalid Linear login response: " },
    { read: readDeleteGrillingResponse, prefix: "Invalid Delete Grilling response: " },
  ])("refuses with $prefix and the reader's text", ({ read, prefix }) => {
    expect(readResult(null, read, prefix)).toEqual({ ok: false, error: `${prefix}expected an object, found null at $` });
    const missing = readResult({}, read, prefix);
    expect(missing.ok === false && missing.error.startsWith(`${prefix}missing member "`)).toBe(true);
  });

  it("gives the record when it reads", () => {
    const value = { authorizationUrl: "https://linear.app/oauth" };
    expect(readResult(value, readLinearStoreLoginResponse, "x")).toEqual({ ok: true, value });
  });
});

function hostFunctions(answer: (name: string, args?: Record<string, unknown>) => Promise<unknown>) {
  const invoked: unknown[][] = [];
  const windows: unknown[][] = [];
  let popup: { opener: unknown } | null = { opener: "this page" };
  const functions: HostFunctions = {
    invoke: (...call) => {
      invoked.push(call);
      return answer(...call);
    },
    listen: () => Promise.reject(new Error("no events here")),
    openWindow: (...call) => {
      windows.push(call);
      return popup as unknown as Window | null;
    },
  };
  return {
    functions,
    invoked,
    windows,
    popup: () => popup,
    blockPopups() {
      popup = null;
    },
  };
}

describe("host bridge", () => {
  it("wraps a request and sends nothing for commands without one", async () => {
    const host = hostFunctions(async () => null);
    const bridge = createHostBridge(host.functions);
    const request = { storeConnectionId: "s-1", grillingId: "g-1" };
    await runCommand(bridge, "pin_grilling", request);
    await runCommand(bridge, "get_grilling_workspace");
    await runCommand(bridge, "open_login_url", "https://a.example/");
    expect(host.invoked).toEqual([
      ["pin_grilling", { request }],
      ["get_grilling_workspace"],
      ["open_login_url", { url: "https://a.example/" }],
    ]);
  });

  it("turns a rejection into its failure text and never throws", async () => {
    const bridge = createHostBridge(hostFunctions(() => Promise.reject({ code: "x", message: "Refused." })).functions);
    await expect(bridge.send("pin_grilling", { request: {} })).resolves.toEqual({ ok: false, error: "Refused." });
    const throwing = createHostBridge(
      hostFunctions(() => {
        throw new Error("sync failure");
      }).functions,
    );
    await expect(throwing.send("pin_grilling", { request: {} })).resolves.toEqual({ ok: false, error: "sync failure" });
  });

  it("a failed subscription resolves quietly", async () => {
    const bridge = createHostBridge(hostFunctions(async () => null).functions);
    await expect(bridge.listen("grilling-workspace-updated", () => undefined)).resolves.toBeUndefined();
  });
});

describe("opening a login page", () => {
  it("goes through open_login_url while the host is present", async () => {
    const host = hostFunctions(async () => null);
    const bridge = createHostBridge(host.functions, { hostPresent: () => true });
    await expect(bridge.openLoginPage("https://linear.app/x")).resolves.toEqual({ ok: true, value: null });
    expect(host.invoked).toEqual([["open_login_url", { url: "https://linear.app/x" }]]);
    expect(host.windows).toEqual([]);
  });

  it("opens a separate browsing context without the host and cuts its opener", async () => {
    const host = hostFunctions(async () => null);
    const bridge = createHostBridge(host.functions, { hostPresent: () => false, windowAvailable: () => true });
    await expect(bridge.openLoginPage("https://linear.app/x")).resolves.toEqual({ ok: true, value: null });
    expect(host.windows).toEqual([["https://linear.app/x", "_blank", ""]]);
    expect(host.popup()?.opener).toBeNull();
    expect(host.invoked).toEqual([]);
  });

  it.each([
    { name: "no window", windowAvailable: false, blocked: false, error: "window is unavailable" },
    { name: "a blocked pop-up", windowAvailable: true, blocked: true, error: "the browser blocked the OAuth window" },
  ])("fails on $name", async ({ windowAvailable, blocked, error }) => {
    const host = hostFunctions(async () => null);
    if (blocked) host.blockPopups();
    const preview = {} as PreviewBackend;
    const bridge = createPreviewBridge(preview, host.functions, { hostPresent: () => false, windowAvailable: () => windowAvailable });
    await expect(bridge.openLoginPage("https://linear.app/x")).resolves.toEqual({ ok: false, error });
  });
});

describe("preview bridge", () => {
  it("answers direct calls from the preview and subscribes to nothing", async () => {
    const asked: unknown[][] = [];
    const preview: PreviewBackend = {
      workspace: () => copy(workspace()),
      harnessAccounts: () => [],
      apply: () => ({ ok: true, text: "" }),
      invoke: async (...call) => {
        asked.push(call);
        return { ok: true, value: [{ id: "demo-context-root", label: "tarnwick-demo-workspace" }] };
      },
    };
    const host = hostFunctions(async () => null);
    const bridge = createPreviewBridge(preview, host.functions);
    expect(bridge.hostPresent).toBe(false);
    await expect(runCommand(bridge, "list_recent_working_folders")).resolves.toMatchObject({ ok: true });
    expect(asked).toEqual([["list_recent_working_folders", undefined]]);
    const handler = vi.fn();
    await bridge.listen("grilling-workspace-updated", handler);
    expect(host.invoked).toEqual([]);
  });

  it("reloads the page, and reports a reload that throws", async () => {
    const host = hostFunctions(async () => null);
    const preview = {} as PreviewBackend;
    const reload = vi.fn();
    await expect(createPreviewBridge(preview, host.functions, { reload }).reloadWindow()).resolves.toEqual({ ok: true, value: null });
    expect(reload).toHaveBeenCalledOnce();
    const broken = createPreviewBridge(preview, host.functions, {
      reload: () => {
        throw new Error("denied");
      },
    });
    const outcome = await broken.reloadWindow();
    expect(outcome.ok).toBe(false);
    expect(reloadFailureToast(false, "denied")).toBe("Tarnwick could not reload this browser preview.");
    expect(reloadFailureToast(true, "Tarnwick could not reload its window.")).toBe(
      "Tarnwick could not reload: Tarnwick could not reload its window.",
    );
  });
});

describe("pushed events", () => {
  function sink() {
    const got: [string, unknown][] = [];
    const target: WorkspaceEventSink = {
      workspace: (value) => got.push(["workspace", value]),
      progress: (value) => got.push(["progress", value]),
      accounts: (value) => got.push(["accounts", value]),
      invalid: (text) => got.push(["invalid", text]),
    };
    return { got, target };
  }
  const progress = { storeConnectionId: "s-1", grillingId: "g-1", driveId: "d-1", sequence: 4, summary: "Reading" };
  const account = { harnessId: "codex", state: "connected", identity: null, plan: null, cliVersion: null, signInCommand: null };

  it.each([
    { name: "a workspace", event: "grilling-workspace-updated", payload: workspace(), got: [["workspace", workspace()]] },
    {
      name: "an invalid workspace",
      event: "grilling-workspace-updated",
      payload: { ...workspace(), grillings: null },
      got: [["invalid", "Tarnwick received an invalid workspace update: expected an array, found null at $.grillings"]],
    },
    {
      name: "a workspace event without payload",
      event: "grilling-workspace-updated",
      payload: undefined,
      got: [["invalid", "Tarnwick received an invalid workspace update: expected an object, found null at $"]],
    },
    { name: "progress", event: "grilling-drive-progress", payload: progress, got: [["progress", progress]] },
    { name: "progress without a sequence, silently", event: "grilling-drive-progress", payload: { ...progress, sequence: undefined }, got: [] },
    { name: "accounts", event: "harness-accounts-updated", payload: [account], got: [["accounts", [account]]] },
    {
      name: "invalid accounts",
      event: "harness-accounts-updated",
      payload: [{ ...account, state: "asleep" }],
      got: [["invalid", expect.stringMatching(/^Tarnwick received an invalid Agent Harness account update: .* at \$\[0\]\.state$/)]],
    },
  ] as const)("routes $name", ({ event, payload, got }) => {
    const { got: seen, target } = sink();
    // A member that is absent reads as null, like one that is null.
    const message = payload === undefined ? {} : { payload: JSON.parse(JSON.stringify(payload)) as unknown };
    routeEvent(event, message, target);
    expect(seen).toEqual(got);
  });

  it("subscribes to the three events once with the host, and not at all without it", async () => {
    const names: string[] = [];
    const handlers = new Map<string, (event: unknown) => void>();
    const bridge = {
      ...createHostBridge(hostFunctions(async () => null).functions),
      listen: async (name: string, handler: (event: unknown) => void) => {
        names.push(name);
        handlers.set(name, handler);
      },
    };
    const { got, target } = sink();
    await subscribeWorkspaceEvents(bridge, target);
    expect(names).toEqual(["grilling-workspace-updated", "grilling-drive-progress", "harness-accounts-updated"]);
    handlers.get("harness-accounts-updated")?.({ payload: [account] });
    expect(got).toEqual([["accounts", [account]]]);

    names.length = 0;
    await subscribeWorkspaceEvents({ ...bridge, hostPresent: false }, target);
    expect(names).toEqual([]);
  });

  it("reads accounts in the order received", () => {
    const list = [account, { ...account, harnessId: "claude" }];
    expect(listOf(readHarnessAccountStatusDto)(list).map((a) => a.harnessId)).toEqual(["codex", "claude"]);
  });
});

describe("the reload shortcut without the host", () => {
  const key = (change: Partial<RefreshKey>): RefreshKey => ({
    key: "r",
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    repeat: false,
    isComposing: false,
    defaultPrevented: false,
    ...change,
  });

  it.each([
    { name: "Ctrl+R", platform: "Linux x86_64", event: key({ ctrlKey: true }), fires: true },
    { name: "Ctrl+Shift+R (capital R)", platform: "Linux x86_64", event: key({ key: "R", ctrlKey: true, shiftKey: true }), fires: false },
    { name: "Ctrl+R with Caps Lock", platform: "Win32", event: key({ key: "R", ctrlKey: true }), fires: true },
    { name: "Ctrl+Alt+R", platform: "Linux x86_64", event: key({ ctrlKey: true, altKey: true }), fires: false },
    { name: "Ctrl+Meta+R", platform: "Linux x86_64", event: key({ ctrlKey: true, metaKey: true }), fires: false },
    { name: "Meta+R off a Mac", platform: "Linux x86_64", event: key({ metaKey: true }), fires: false },
    { name: "Ctrl+R on a Mac", platform: "MacIntel", event: key({ ctrlKey: true }), fires: false },
    { name: "Meta+R on a Mac", platform: "MacIntel", event: key({ metaKey: true }), fires: true },
    { name: "a held Ctrl+R", platform: "Linux x86_64", event: key({ ctrlKey: true, repeat: true }), fires: false },
    { name: "Ctrl+R while composing", platform: "Linux x86_64", event: key({ ctrlKey: true, isComposing: true }), fires: false },
    { name: "Ctrl+R another listener handled", platform: "Linux x86_64", event: key({ ctrlKey: true, defaultPrevented: true }), fires: false },
    { name: "Ctrl+T", platform: "Linux x86_64", event: key({ key: "t", ctrlKey: true }), fires: false },
  ])("$name on $platform: $fires", ({ event, platform, fires }) => {
    expect(isRefreshShortcut(event, platform)).toBe(fires);
  });

  it("listens for the menu's page event with the host and for the key without it", () => {
    const listeners = new Map<string, (event: Event) => void>();
    const page = { addEventListener: (type: string, listener: (event: Event) => void) => listeners.set(type, listener) };
    const onRequest = vi.fn();
    installRefreshListener(page, true, "Linux", onRequest);
    expect([...listeners.keys()]).toEqual(["tarnwick-app-refresh-requested"]);
    listeners.get("tarnwick-app-refresh-requested")?.({} as Event);
    expect(onRequest).toHaveBeenCalledTimes(1);

    listeners.clear();
    installRefreshListener(page, false, "Linux", onRequest);
    const preventDefault = vi.fn();
    listeners.get("keydown")?.({ ...key({ ctrlKey: true }), preventDefault } as unknown as Event);
    listeners.get("keydown")?.({ ...key({ ctrlKey: true, shiftKey: true }), preventDefault } as unknown as Event);
    expect(onRequest).toHaveBeenCalledTimes(2);
    expect(preventDefault).toHaveBeenCalledTimes(1);
  });
});

describe("the reload guard", () => {
  it.each([
    { unsent: false, held: [], decision: "reloadNow" },
    { unsent: true, held: [], decision: "confirmFirst" },
    { unsent: false, held: ["pin:s-1:g-1"], decision: "confirmFirst" },
  ])("unsent $unsent, held $held: $decision", ({ unsent, held, decision }) => {
    expect(decideReload(unsent, held)).toBe(decision);
  });

  it("asks every registered check, counts a failing one as unsent, and forgets removed ones", () => {
    const registry = new UnsentChangesRegistry();
    expect(registry.any()).toBe(false);
    let draft = false;
    const remove = registry.register(() => draft);
    expect(registry.any()).toBe(false);
    draft = true;
    expect(registry.any()).toBe(true);
    remove();
    expect(registry.any()).toBe(false);
    registry.register(() => {
      throw new Error("torn down");
    });
    expect(registry.any()).toBe(true);
  });
});
