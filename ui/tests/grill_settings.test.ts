import { describe, expect, it } from "vitest";
import type { RuntimeCapabilityChainDto, RuntimeSelectionDto, SpecAutoPublicationSettingsDto, WorkingFolderDto } from "../src/contract.gen";
import {
  autoPublicationLoaded,
  canApplyFolder,
  canApplyRuntime,
  choosePendingFolder,
  chooseRuntime,
  choosingFinished,
  currentSettingView,
  discardChanges,
  errorToastSince,
  finishFolderApply,
  finishRuntimeApply,
  folderChoiceOf,
  folderDialogPath,
  folderLoaded,
  grillSettingsSource,
  hasUnsentWork,
  initialAutoPublication,
  kCounterLimit,
  newEditor,
  observeGrilling,
  openGrillSettings,
  recordResult,
  reloadAutoPublication,
  savingFinished,
  setPickerBusy,
  startChoosing,
  startFolderApply,
  startRuntimeApply,
  useMachineDefault,
  type GrillSettingsEditor,
  type GrillSettingsSource,
} from "../src/view_model/grill_settings";
import { buildRuntimeOptionTree } from "../src/view_model/runtime_options";
import { explicitChoice, kMachineDefaultChoice } from "../src/view_model/working_folder";

const opus: RuntimeSelectionDto = {
  harness: "claude",
  provider: "anthropic_subscription",
  providerConnectionId: "c-1",
  model: "opus",
  reasoningLevel: "medium",
};
const sonnet: RuntimeSelectionDto = { ...opus, model: "sonnet", reasoningLevel: "high" };
const haiku: RuntimeSelectionDto = { ...opus, model: "haiku", reasoningLevel: "low" };

const chain: RuntimeCapabilityChainDto = {
  state: "ready",
  message: "",
  contextRoot: null,
  harnesses: [{ id: "claude", displayName: "Claude Code", providers: ["anthropic_subscription"], reasoningLevels: [], supportsResume: true }],
  providerConnections: [
    {
      providerConnectionId: "c-1",
      provider: "anthropic_subscription",
      available: true,
      models: [
        { id: "opus", displayName: "Opus", reasoningLevels: ["low", "medium"], defaultReasoningLevel: "medium" },
        { id: "sonnet", displayName: "Sonnet", reasoningLevels: ["low", "high"], defaultReasoningLevel: "high" },
        { id: "haiku", displayName: "Haiku", reasoningLevels: ["low"], defaultReasoningLevel: null },
      ],
    },
  ],
};
const tree = buildRuntimeOptionTree(chain, [
  {
    id: "c-1",
    name: "Personal Claude",
    harness: "claude",
    provider: "anthropic_subscription",
    kind: "anthropic_subscription",
    credentialStatus: "native_login",
    runtimeAvailable: true,
  },
]);

const source = (change: Partial<GrillSettingsSource> = {}): GrillSettingsSource => ({
  storeConnectionId: "s-1",
  grillingId: "g-1",
  title: "Launch plan",
  runtimeSelection: opus,
  manageable: true,
  authoritative: true,
  ...change,
});

const editor = (change: Partial<GrillSettingsEditor> = {}): GrillSettingsEditor => ({ ...newEditor(source(), 7), ...change });
const key = { storeConnectionId: "s-1", grillingId: "g-1" };
const bound: WorkingFolderDto = { path: "/work/api", available: true, source: "bound", recentId: "r-1" };
const machine: WorkingFolderDto = { path: "/home/maren", available: true, source: "machineDefault", recentId: null };
const busy = (part: "runtime" | "folder" | "picker") => ({ runtime: false, folder: false, picker: false, [part]: true });

describe("opening", () => {
  it.each([
    { name: "a Grilling not in the workspace", current: null, next: null, expected: "refuse:Grill Settings are no longer available for that Grilling." },
    { name: "a Grilling the user may not manage", current: null, next: source({ manageable: false }), expected: "refuse:Grill Settings are no longer available for that Grilling." },
    { name: "the open Grilling again", current: editor({ draft: sonnet }), next: source(), expected: "keep" },
    { name: "another Grilling over a clean editor", current: editor(), next: source({ grillingId: "g-2" }), expected: "open" },
    ...[
      { what: "a dirty runtime", change: { draft: sonnet } },
      { what: "a pending folder", change: { pending: kMachineDefaultChoice } },
      { what: "a folder apply in flight", change: { busy: busy("folder") } },
      { what: "the folder dialog open", change: { busy: busy("picker") } },
    ].map(({ what, change }) => ({
      name: `another Grilling over ${what}`,
      current: editor(change),
      next: source({ grillingId: "g-2" }),
      expected: "refuse:Apply or discard the open Grill Settings changes before opening another Grilling.",
    })),
  ])("$name", ({ current, next, expected }) => {
    const decision = openGrillSettings(current, next, 8);
    expect(decision.kind === "refuse" ? `refuse:${decision.toast}` : decision.kind).toBe(expected);
  });

  it("opens with saved and draft both the Grilling's selection, loading its folder", () => {
    const decision = openGrillSettings(null, source(), 8);
    if (decision.kind !== "open") throw new Error(decision.kind);
    expect(decision.editor).toMatchObject({ editorNumber: 8, saved: opus, draft: opus, folder: { kind: "loading" }, pending: null, result: null });
    expect(decision.editor.saved).not.toBe(decision.editor.draft);
    expect(hasUnsentWork(decision.editor)).toBe(false);
  });
});

describe("Apply Runtime", () => {
  it.each([
    { name: "a compatible change", change: { draft: sonnet }, expected: true },
    { name: "no change", change: {}, expected: false },
    { name: "a stale editor", change: { draft: sonnet, stale: true }, expected: false },
    { name: "a conflict", change: { draft: sonnet, runtimeConflict: true }, expected: false },
    { name: "an apply in flight", change: { draft: sonnet, busy: busy("runtime") }, expected: false },
    { name: "an incompatible draft", change: { draft: { ...sonnet, model: "retired" } }, expected: false },
  ])("is offered for $name: $expected", ({ change, expected }) => {
    expect(canApplyRuntime(editor(change), tree)).toBe(expected);
  });

  it("saves what was sent on success and keeps the draft on failure", () => {
    const sending = startRuntimeApply(editor({ draft: sonnet, runtimeConflict: false }));
    const applied = finishRuntimeApply(sending, key, 7, sonnet, { ok: true, value: null })!;
    expect(applied).toMatchObject({ saved: sonnet, draft: sonnet, busy: { runtime: false }, runtimeError: null });
    expect(applied.result).toEqual({ message: "Runtime Selection applied.", tone: "success", sequence: 1 });

    const failed = finishRuntimeApply(sending, key, 7, sonnet, { ok: false, error: "Not the author." })!;
    expect(failed).toMatchObject({ saved: opus, draft: sonnet, runtimeError: "Not the author.", busy: { runtime: false } });
    expect(failed.result).toEqual({ message: "Runtime Selection could not be applied.", tone: "failure", sequence: 1 });
  });

  it("leaves no trace in a later editor or after closing", () => {
    const later = newEditor(source(), 8);
    expect(finishRuntimeApply(later, key, 7, sonnet, { ok: true, value: null })).toBe(later);
    expect(finishRuntimeApply(null, key, 7, sonnet, { ok: true, value: null })).toBeNull();
    const other = newEditor(source({ grillingId: "g-2" }), 7);
    expect(finishFolderApply(other, key, 7, { ok: true, value: bound })).toBe(other);
  });

  it("re-announces an equal message with the next sequence and stops at the limit", () => {
    const twice = recordResult(recordResult(editor(), "Working Folder applied.", "success"), "Working Folder applied.", "success");
    expect(twice.result?.sequence).toBe(2);
    const top = editor({ result: { message: "x", tone: "success", sequence: kCounterLimit } });
    expect(recordResult(top, "y", "failure").result?.sequence).toBe(kCounterLimit);
  });
});

describe("selector and conflicts", () => {
  it("applies the change rule and ignores a refused choice", () => {
    const open = editor();
    expect(chooseRuntime(open, tree, 4, "sonnet").draft).toEqual(sonnet);
    expect(chooseRuntime(open, tree, 4, "retired")).toBe(open);
    expect(chooseRuntime(open, tree, 5, "high")).toBe(open);
  });

  it.each([
    { name: "an equal selection changes nothing", draft: opus, incoming: opus, expected: { saved: opus, draft: opus, runtimeConflict: false } },
    { name: "without an edit both follow", draft: opus, incoming: haiku, expected: { saved: haiku, draft: haiku, runtimeConflict: false } },
    { name: "an edit is kept and flagged", draft: sonnet, incoming: haiku, expected: { saved: haiku, draft: sonnet, runtimeConflict: true } },
    { name: "an edit that matches the new value is not a conflict", draft: sonnet, incoming: sonnet, expected: { saved: sonnet, draft: sonnet, runtimeConflict: false } },
  ])("outside change: $name", ({ draft, incoming, expected }) => {
    const seen = observeGrilling(editor({ draft }), source({ runtimeSelection: incoming }));
    expect(seen).toMatchObject({ ...expected, stale: false });
  });

  it("keeps the same editor when nothing changed", () => {
    const open = editor();
    expect(observeGrilling(open, source())).toBe(open);
  });

  it.each([
    { name: "gone", next: null },
    { name: "archived or no longer the user's", next: source({ manageable: false }) },
    { name: "moved to another Store", next: source({ authoritative: false }) },
  ])("a Grilling $name makes the editor stale", ({ next }) => {
    const stale = observeGrilling(editor({ draft: sonnet }), next);
    expect(stale).toMatchObject({ stale: true, draft: sonnet });
    expect(canApplyRuntime(stale, tree)).toBe(false);
    expect(canApplyFolder({ ...stale, pending: kMachineDefaultChoice })).toBe(false);
  });

  it("clears the conflict when the draft returns to the saved selection", () => {
    const conflicted = observeGrilling(editor({ draft: sonnet }), source({ runtimeSelection: haiku }));
    expect(chooseRuntime(conflicted, tree, 4, "haiku").runtimeConflict).toBe(false);
    expect(chooseRuntime(conflicted, tree, 4, "opus").runtimeConflict).toBe(true);
    expect(discardChanges({ ...conflicted, pending: kMachineDefaultChoice })).toMatchObject({
      draft: haiku,
      pending: null,
      runtimeConflict: false,
    });
  });
});

describe("working folder", () => {
  it.each([
    { name: "while loading", change: {}, choice: null, path: null },
    { name: "bound", change: { folder: { kind: "loaded", folder: bound } }, choice: explicitChoice("/work/api", "r-1"), path: "/work/api" },
    { name: "the machine default", change: { folder: { kind: "loaded", folder: machine } }, choice: kMachineDefaultChoice, path: "/home/maren" },
    {
      name: "a pending explicit choice over a bound one",
      change: { folder: { kind: "loaded", folder: bound }, pending: explicitChoice("/w/new", null) },
      choice: explicitChoice("/w/new", null),
      path: "/w/new",
    },
    { name: "a pending machine default", change: { folder: { kind: "loaded", folder: bound }, pending: kMachineDefaultChoice }, choice: kMachineDefaultChoice, path: null },
  ] as const)("$name: trigger and dialog path", ({ change, choice, path }) => {
    const current = editor(change as Partial<GrillSettingsEditor>);
    expect(folderChoiceOf(current)).toEqual(choice);
    expect(folderDialogPath(current)).toBe(path);
  });

  it("records a load failure and drops a load for another editor", () => {
    const failed = folderLoaded(editor(), 7, { ok: false, error: "disk gone" })!;
    expect(failed).toMatchObject({ folder: { kind: "failed", error: "disk gone" }, folderError: "disk gone" });
    expect(failed.result).toMatchObject({ message: "Working Folder could not be loaded.", tone: "failure" });
    const open = editor();
    expect(folderLoaded(open, 6, { ok: true, value: bound })).toBe(open);
  });

  it.each([
    { name: "nothing pending", change: {}, expected: false },
    { name: "a pending choice", change: { pending: kMachineDefaultChoice }, expected: true },
    { name: "an apply in flight", change: { pending: kMachineDefaultChoice, busy: busy("folder") }, expected: false },
    { name: "the folder dialog open", change: { pending: kMachineDefaultChoice, busy: busy("picker") }, expected: false },
  ])("Apply Working Folder with $name: $expected", ({ change, expected }) => {
    expect(canApplyFolder(editor(change))).toBe(expected);
  });

  it("applies the pending choice and keeps it on failure", () => {
    const chosen = choosePendingFolder(editor({ folder: { kind: "loaded", folder: machine } }), { path: "/work/api", recentId: "r-1" });
    expect(chosen.pending).toEqual(explicitChoice("/work/api", "r-1"));
    expect(hasUnsentWork(chosen)).toBe(true);
    const sending = startFolderApply(chosen);
    const applied = finishFolderApply(sending, key, 7, { ok: true, value: bound })!;
    expect(applied).toMatchObject({ pending: null, folder: { kind: "loaded", folder: bound }, folderError: null, busy: { folder: false } });
    expect(applied.result?.message).toBe("Working Folder applied.");
    const failed = finishFolderApply(sending, key, 7, { ok: false, error: "Folder is gone." })!;
    expect(failed).toMatchObject({ pending: chosen.pending, folderError: "Folder is gone." });
    expect(failed.result?.message).toBe("Working Folder could not be applied.");
  });

  it("counts the open folder dialog as work in flight and the machine default as a pending change", () => {
    expect(hasUnsentWork(setPickerBusy(editor(), true))).toBe(true);
    expect(useMachineDefault(editor()).pending).toEqual(kMachineDefaultChoice);
  });
});

describe("workspace lookups", () => {
  const record = (change = {}) => ({
    id: "g-1",
    storeConnectionId: "s-1",
    title: "Launch plan",
    runtimeSelection: opus,
    authored: true,
    archived: false,
    copyState: "authoritative",
    ...change,
  });

  it.each([
    { name: "an active authored Grilling", view: { grillings: [record()], archivedGrillings: [] }, expected: { manageable: true, authoritative: true } },
    { name: "an archived one", view: { grillings: [], archivedGrillings: [record({ archived: true })] }, expected: { manageable: false } },
    { name: "someone else's", view: { grillings: [record({ authored: false })], archivedGrillings: [] }, expected: { manageable: false } },
    { name: "a staged copy", view: { grillings: [record({ copyState: "migration_staged" })], archivedGrillings: [] }, expected: { authoritative: false } },
  ])("$name", ({ view, expected }) => {
    expect(grillSettingsSource(view, key)).toMatchObject(expected);
  });

  it("needs the same Store as well as the same id", () => {
    expect(grillSettingsSource({ grillings: [record({ storeConnectionId: "s-2" })], archivedGrillings: [] }, key)).toBeNull();
    expect(grillSettingsSource(null, key)).toBeNull();
  });

  it("finds the newest error toast of the action", () => {
    const toasts = [
      { id: 1, text: "old failure", kind: "error" },
      { id: 2, text: "done", kind: "success" },
      { id: 3, text: "Choose a compatible Runtime Selection.", kind: "error" },
    ];
    expect(errorToastSince(toasts, 2)).toBe("Choose a compatible Runtime Selection.");
    expect(errorToastSince(toasts.slice(0, 2), 2)).toBeNull();
  });
});

describe("automatic publication", () => {
  const github = { kind: "github", host: "github.com", nameWithOwner: "org/specs", accountLogin: "maren" } as const;
  const linear = { kind: "linear", storeConnectionId: "s", connectionName: "Team", teamId: "ENG", actorDisplayName: "Maren" } as const;

  it.each([
    { name: "off", setting: { state: "off" }, expected: { title: "Off", detail: "Completed Specs stay local until you publish them manually.", turnOff: false } },
    {
      name: "a healthy GitHub destination",
      setting: { state: "enabled", destination: github, status: { state: "healthy" } },
      expected: {
        title: "GitHub · org/specs · maren",
        detail: "Configured; Tarnwick rechecks the exact destination before each automatic publication.",
        turnOff: true,
      },
    },
    {
      name: "a blocked Linear destination",
      setting: { state: "enabled", destination: linear, status: { state: "blocked", reason: "linearActorMismatch" } },
      expected: { title: "Linear · Team · ENG · Maren", detail: "The connected Linear account no longer matches this setting.", turnOff: true },
    },
  ] as const)("the current setting when $name", ({ setting, expected }) => {
    expect(currentSettingView(setting)).toEqual(expected);
  });

  const settings: SpecAutoPublicationSettingsDto = { setting: { state: "off" }, github: { state: "availableToChooseFolder", accountLogin: "maren" }, linear: [] };
  const inspection = { capabilityId: "cap-1", host: "github.com", nameWithOwner: "org/specs", accountLogin: "maren" };

  it("drops answers of an earlier generation", () => {
    const first = initialAutoPublication(1);
    const second = reloadAutoPublication(startChoosing(first));
    expect(second).toMatchObject({ generation: 2, busy: { choosing: false, saving: false } });
    expect(autoPublicationLoaded(second, 1, { ok: true, value: settings })).toBe(second);
    expect(choosingFinished(second, 1, { ok: true, value: inspection })).toBe(second);
    expect(savingFinished(second, 1, { ok: true, value: null })).toEqual({ panel: second, reload: false });
    expect(autoPublicationLoaded(second, 2, { ok: false, error: "Not yet." }).load).toEqual({ kind: "failed", error: "Not yet." });
  });

  it("keeps an earlier inspection when the folder dialog is cancelled or refused", () => {
    const held = choosingFinished(startChoosing(initialAutoPublication(1)), 1, { ok: true, value: inspection });
    expect(held.inspection).toEqual(inspection);
    expect(choosingFinished(startChoosing(held), 1, { ok: true, value: null })).toMatchObject({ inspection, busy: { choosing: false } });
    expect(choosingFinished(startChoosing(held), 1, { ok: false, error: "No dialog." })).toMatchObject({ inspection, error: "No dialog." });
  });

  it("keeps the panel on a failed save and reloads with fresh ids after a saved one", () => {
    const held = { ...initialAutoPublication(1), inspection, load: { kind: "loaded" as const, settings } };
    const failed = savingFinished(held, 1, { ok: false, error: "That token is stale." });
    expect(failed).toEqual({ panel: { ...held, error: "That token is stale." }, reload: false });
    const saved = savingFinished(held, 1, { ok: true, value: null });
    expect(saved.reload).toBe(true);
    expect(saved.panel).toMatchObject({ generation: 2, inspection: null, load: { kind: "loading" } });
  });
});
