import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import start, { hasHost, hostFunctions } from "../src/loader";

// A stand-in for the application module: it records what it was given and finishes its start
// only when the test releases it.
const kFakeModule = `
export const seen = [];
let release;
export const released = new Promise((resolve) => { release = resolve; });
export function finish() { release(); }
export async function start(host) {
  seen.push(await host.invoke("get_grilling_workspace"));
  seen.push(await host.invoke("select_active_store", { request: { storeConnectionId: "s1" } }));
  seen.push(await host.listen("grilling-workspace-updated", () => {}));
  seen.push(host.openWindow("https://example.test/", "_blank", "noopener"));
  await released;
}
`;

let folder: string;
let fakeModule: string;
let noStart: string;

beforeAll(async () => {
  folder = await mkdtemp(path.join(tmpdir(), "tarnwick-loader-"));
  fakeModule = pathToFileURL(path.join(folder, "app.mjs")).href;
  noStart = pathToFileURL(path.join(folder, "empty.mjs")).href;
  await writeFile(path.join(folder, "app.mjs"), kFakeModule);
  await writeFile(path.join(folder, "empty.mjs"), "export const nothing = 1;\n");
});

afterAll(async () => {
  await rm(folder, { recursive: true, force: true });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

function fakeHost() {
  return {
    invoke: vi.fn(async (name: string, args?: unknown) => ({ name, args })),
    listen: vi.fn(async (event: string) => `unlisten ${event}`),
  };
}

describe("loader start", () => {
  it("starts the module with the three host functions and resolves once its start entry has finished", async () => {
    const host = fakeHost();
    const openedWindow = { closed: false };
    const open = vi.fn(() => openedWindow);
    vi.stubGlobal("__TARNWICK__", host);
    vi.stubGlobal("open", open);

    const app = await import(/* @vite-ignore */ fakeModule);
    let done = false;
    const started = start(fakeModule).then((exports) => {
      done = true;
      return exports;
    });
    await vi.waitFor(() => expect(app.seen).toHaveLength(4));
    expect(done).toBe(false);
    app.finish();
    expect(await started).toBe(app);

    expect(app.seen).toEqual([
      { name: "get_grilling_workspace", args: undefined },
      { name: "select_active_store", args: { request: { storeConnectionId: "s1" } } },
      "unlisten grilling-workspace-updated",
      openedWindow,
    ]);
    // A command without a request goes out with no argument object at all.
    expect(host.invoke.mock.calls[0]).toEqual(["get_grilling_workspace"]);
    expect(host.listen.mock.calls[0][0]).toBe("grilling-workspace-updated");
    expect(open).toHaveBeenCalledWith("https://example.test/", "_blank", "noopener");
  });

  it("refuses a module without a start entry", async () => {
    await expect(start(noStart)).rejects.toThrow(/has no start entry/);
  });

  it("fails when the module cannot be loaded", async () => {
    await expect(start(pathToFileURL(path.join(folder, "missing.mjs")).href)).rejects.toThrow();
  });
});

describe("host functions", () => {
  it.each([undefined, null])("reject while the host object is %s", async (value) => {
    vi.stubGlobal("__TARNWICK__", value);
    expect(hasHost()).toBe(false);
    await expect(hostFunctions.invoke("get_grilling_workspace")).rejects.toThrow(/host is unavailable/);
    await expect(hostFunctions.listen("grilling-drive-progress", () => {})).rejects.toThrow(/host is unavailable/);
  });

  it("pass the host's refusal through unchanged", async () => {
    const refusal = { code: "store_operation_failed", message: "no" };
    vi.stubGlobal("__TARNWICK__", { invoke: () => Promise.reject(refusal), listen: fakeHost().listen });
    expect(hasHost()).toBe(true);
    await expect(hostFunctions.invoke("pin_grilling", { request: {} })).rejects.toBe(refusal);
  });

  it.each([
    ["no window", undefined],
    ["a blocked pop-up", () => null],
  ])("open nothing with %s", (_case, open) => {
    vi.stubGlobal("open", open);
    expect(hostFunctions.openWindow("https://example.test/", "_blank", "")).toBeNull();
  });
});
