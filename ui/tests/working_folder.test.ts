import { describe, expect, it } from "vitest";
import { commandPort, type CommandBridge, type Outcome } from "../src/bridge";
import {
  closePickerMenu,
  explicitChoice,
  folderLabel,
  grillingFolderOperations,
  kClosedPickerMenu,
  kMachineDefaultChoice,
  newGrillingFolderOperations,
  openPickerMenu,
  pickerMenuFailed,
  pickerMenuLoaded,
  pickerMenuNotice,
  selectionRequestOf,
  triggerAccessibleLabel,
  triggerLabel,
} from "../src/view_model/working_folder";

describe("folder label", () => {
  it.each([
    ["/home/maren/project/src/", "src"],
    ["C:\\Users\\maren\\work\\", "work"],
    ["/private/tmp/tarnwick-demo-workspace/chosen", "chosen"],
    ["C:\\mixed/path\\leaf", "leaf"],
    ["/", "Working folder"],
    ["\\\\", "Working folder"],
    ["", "Working folder"],
    ["relative", "relative"],
  ])("%j is labelled %j", (path, label) => {
    expect(folderLabel(path)).toBe(label);
  });
});

describe("trigger texts", () => {
  it.each([
    { choice: null, label: "Working folder", aria: "Choose a working folder for this Grilling" },
    {
      choice: kMachineDefaultChoice,
      label: "Machine default",
      aria: "Change working folder for this Grilling. Current folder: Machine default",
    },
    {
      choice: explicitChoice("/work/api/", "r-1"),
      label: "api",
      aria: "Change working folder for this Grilling. Current folder: api",
    },
  ])("$label", ({ choice, label, aria }) => {
    expect(triggerLabel(choice)).toBe(label);
    expect(triggerAccessibleLabel(choice)).toBe(aria);
  });

  it("sends the machine default without a path", () => {
    expect(selectionRequestOf(kMachineDefaultChoice)).toEqual({ mode: "machineDefault" });
    expect(selectionRequestOf(explicitChoice("/w", null))).toEqual({ mode: "explicit", path: "/w" });
  });
});

describe("menu state", () => {
  const recent = [{ id: "r-1", label: "api" }];

  it.each([
    { name: "while loading", outcome: null, expected: { kind: "loading", text: "Loading recent folders…" } },
    { name: "with no folders", outcome: { ok: true, value: [] }, expected: { kind: "empty", text: "No recent folders" } },
    { name: "with folders", outcome: { ok: true, value: recent }, expected: { kind: "none" } },
    { name: "after a failure", outcome: { ok: false, error: "Nope." }, expected: { kind: "error", text: "Nope." } },
  ] as const)("$name", ({ outcome, expected }) => {
    const opened = openPickerMenu(kClosedPickerMenu);
    const state = outcome === null ? opened : pickerMenuLoaded(opened, opened.load, outcome as Outcome<typeof recent>);
    expect(pickerMenuNotice(state)).toEqual(expected);
  });

  it("drops the answer of an earlier opening and answers after closing", () => {
    const first = openPickerMenu(kClosedPickerMenu);
    const second = openPickerMenu(closePickerMenu(first));
    expect(pickerMenuLoaded(second, first.load, { ok: true, value: recent })).toBe(second);
    expect(pickerMenuLoaded(closePickerMenu(second), second.load, { ok: true, value: recent }).recent).toEqual([]);
  });

  it("shows an activation failure under the loaded folders", () => {
    const opened = openPickerMenu(kClosedPickerMenu);
    const loaded = pickerMenuLoaded(opened, opened.load, { ok: true, value: recent });
    const failed = pickerMenuFailed(loaded, "Recent folder unavailable");
    expect(failed.recent).toEqual(recent);
    expect(pickerMenuNotice(failed)).toEqual({ kind: "error", text: "Recent folder unavailable" });
  });
});

// A bridge that answers each command from the table and records what was sent.
function scriptedBridge(answers: Record<string, Outcome<unknown>>) {
  const sent: { name: string; request: unknown }[] = [];
  const bridge: CommandBridge = {
    hostPresent: true,
    send: async (name, args) => {
      sent.push({ name, request: args?.request });
      return answers[name] ?? { ok: false, error: `no answer for ${name}` };
    },
    listen: async () => undefined,
    openLoginPage: async () => ({ ok: true, value: null }),
    reloadWindow: async () => ({ ok: true, value: null }),
  };
  return { bridge, command: commandPort(bridge), sent };
}

describe("host operations", () => {
  const selection = { path: "/w/chosen", recentId: "r-2" };

  it("the New Grilling composer uses the machine-wide commands and its own failure texts", async () => {
    const toasts: string[] = [];
    const { command, sent } = scriptedBridge({
      list_recent_working_folders: { ok: true, value: [{ id: "r-1", label: "api", extra: 1 }] },
      activate_recent_working_folder: { ok: false, error: "gone" },
      pick_grilling_context_root: { ok: false, error: "no dialog" },
    });
    const operations = newGrillingFolderOperations(command, (text) => toasts.push(text));
    // The strict reader refuses an unknown member: the menu shows the composer's own text.
    expect(await operations.listRecent()).toEqual({ ok: false, error: "Recent folders could not be loaded." });
    expect(await operations.activateRecent("r-1")).toEqual({ ok: false, error: "That recent folder is unavailable." });
    expect(await operations.openDialog("/w")).toBeNull();
    expect(toasts).toEqual(["Tarnwick could not choose that working folder: no dialog"]);
    expect(sent).toEqual([
      { name: "list_recent_working_folders", request: undefined },
      { name: "activate_recent_working_folder", request: { recentId: "r-1" } },
      { name: "pick_grilling_context_root", request: { currentRoot: "/w" } },
    ]);
  });

  it("Grill Settings scope the commands to the Grilling", async () => {
    const failures: string[] = [];
    const { command, sent } = scriptedBridge({
      list_grilling_recent_working_folders: { ok: true, value: [{ id: "r-2", label: "chosen" }] },
      activate_grilling_recent_working_folder: { ok: true, value: selection },
      pick_grilling_context_root: { ok: true, value: null },
    });
    const target = { storeConnectionId: "s", grillingId: "g" };
    const operations = grillingFolderOperations(command, target, (text) => failures.push(text));
    expect(await operations.listRecent()).toEqual({ ok: true, value: [{ id: "r-2", label: "chosen" }] });
    expect(await operations.activateRecent("r-2")).toEqual({ ok: true, value: selection });
    expect(await operations.openDialog(null)).toBeNull();
    expect(failures).toEqual([]);
    expect(sent.map((entry) => entry.request)).toEqual([target, { ...target, recentId: "r-2" }, { currentRoot: null }]);
  });
});
