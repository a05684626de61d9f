import { describe, expect, it } from "vitest";
import type { RuntimeSelectionDto } from "../src/contract.gen";
import { acceptSelection, composerError, emptyComposer, finishRead, submissionStep } from "../src/view_model/attachments";
import {
  beginCostNote,
  beginGrillingAction,
  chooseRuntime,
  connectionsNotice,
  deriveTitle,
  emptiedAfterBegin,
  followSuggestion,
  hasUnsentBrief,
  initialNewGrilling,
  kBriefEmptyText,
  kNoConnectionsText,
  kRuntimeBlockedText,
  newGrillingComposerView,
  runtimeSelects,
  suggestedRuntime,
  type NewGrillingState,
} from "../src/view_model/new_grilling";
import type { RuntimeNode, RuntimeOptionTree } from "../src/view_model/runtime_options";
import { explicitChoice, kMachineDefaultChoice } from "../src/view_model/working_folder";

const leaf = (id: string): RuntimeNode => ({ id, label: id.toUpperCase(), children: [] });
const node = (id: string, children: RuntimeNode[]): RuntimeNode => ({ id, label: id, children });

// One harness and provider with two connections: c-1 offers opus (default high) and sonnet
// (default medium), c-2 offers haiku.
const tree: RuntimeOptionTree = {
  harnesses: [
    node("claude", [
      node("anthropic_subscription", [
        node("c-1", [node("opus", [leaf("high"), leaf("low")]), node("sonnet", [leaf("medium"), leaf("low"), leaf("high")])]),
        node("c-2", [node("haiku", [leaf("low")])]),
      ]),
    ]),
  ],
};

const path = (providerConnectionId: string, model: string, reasoningLevel: string): RuntimeSelectionDto => ({
  harness: "claude",
  provider: "anthropic_subscription",
  providerConnectionId,
  model,
  reasoningLevel,
});

const withBrief = (text: string, change: Partial<NewGrillingState> = {}): NewGrillingState => ({
  ...initialNewGrilling(),
  composer: { ...emptyComposer(), text },
  runtime: path("c-1", "opus", "high"),
  ...change,
});

function withFile(state: NewGrillingState, name: string, content = "QQ=="): NewGrillingState {
  const intake = acceptSelection(state.composer, [{ name, mediaType: "text/markdown", sizeBytes: 3 }], 16_384);
  return { ...state, composer: finishRead(intake.state, intake.clientIds[0]!, `data:text/markdown;base64,${content}`) };
}

describe("title derivation", () => {
  it.each([
    ["the first line", "Ship the sync\nwith details", [], "Ship the sync"],
    ["the first line that is not blank", "\n   \n\t\nSecond line\nThird", [], "Second line"],
    ["a line with outer and repeated inner white space", "  Ship   the \t sync  \r\nlater", [], "Ship the sync"],
    ["a line ended by a carriage return and line feed", "Plan\r\nmore", [], "Plan"],
    ["the first file's name for a blank Brief", "  \n \r\n", ["notes.md", "b.md"], "notes.md"],
    ["the file's name unchanged", "", ["  my  notes.md "], "  my  notes.md "],
    ["a fixed title when the first file's name is blank", " ", ["  ", "b.md"], "Attached files"],
    ["a fixed title with nothing at all", "", [], "Attached files"],
  ])("takes %s", (_name, brief, names, title) => {
    expect(deriveTitle(brief, names.map((name) => ({ name })))).toBe(title);
  });
});

describe("begin", () => {
  it("sends the Brief as typed, the derived title, the ready files in order, the folder and the runtime ids", () => {
    const state = withFile(withFile(withBrief("  First   line \nsecond", { folder: explicitChoice("/work/app", "r-1") }), "a.md"), "b.md", "Qg==");
    expect(beginGrillingAction(state, tree, false)).toEqual({
      kind: "beginGrilling",
      title: "First line",
      brief: "  First   line \nsecond",
      attachments: state.composer.ready,
      contextRoot: "/work/app",
      model: "opus",
      reasoningLevel: "high",
    });
    expect(state.composer.ready.map((file) => file.name)).toEqual(["a.md", "b.md"]);
  });

  it("sends a Brief of white space with one file under the file's name and the machine default as null", () => {
    const action = beginGrillingAction(withFile(withBrief(" \n  \n"), "notes.md"), tree, false);
    expect(action?.title).toBe("notes.md");
    expect(action?.contextRoot).toBeNull();
  });

  it.each([
    ["a begin is in flight", withBrief("Plan"), true],
    ["the Brief is blank with no file", withBrief(" \n "), false],
    ["no runtime was suggested", withBrief("Plan", { runtime: null }), false],
    ["the model left the tree", withBrief("Plan", { runtime: path("c-1", "gone", "high") }), false],
    ["the level is not the model's", withBrief("Plan", { runtime: path("c-1", "opus", "medium") }), false],
  ])("sends nothing when %s", (_name, state, inFlight) => {
    expect(beginGrillingAction(state, tree, inFlight)).toBeNull();
  });

  it("empties the Brief, files, folder and attempt after a begin and keeps the runtime and the file counter", () => {
    const before = withFile(withBrief("Plan", { folder: explicitChoice("/w", null), runtime: path("c-1", "sonnet", "low") }), "a.md");
    const attempted = { ...before, composer: { ...before.composer, submitAttempted: true } };
    const after = emptiedAfterBegin(attempted);
    expect(after).toEqual({
      composer: { ...emptyComposer(), fileCounter: 1 },
      runtime: path("c-1", "sonnet", "low"),
      folder: kMachineDefaultChoice,
    });
    expect(hasUnsentBrief(after)).toBe(false);
  });
});

describe("the form's messages", () => {
  const messages = { emptyContent: kBriefEmptyText, blocked: kRuntimeBlockedText };
  const errorOf = (state: NewGrillingState) =>
    composerError(newGrillingComposerView(state, tree, { disabled: false, busy: false }), null, state.composer.submitAttempted, messages);
  const attempted = (state: NewGrillingState): NewGrillingState => ({ ...state, composer: { ...state.composer, submitAttempted: true } });

  it.each([
    ["an empty Brief before any attempt", withBrief(""), null],
    ["an empty Brief after an attempt", attempted(withBrief("")), kBriefEmptyText],
    ["one visible character after an attempt", attempted(withBrief("x")), null],
    ["an incompatible level after an attempt", attempted(withBrief("Plan", { runtime: path("c-1", "opus", "medium") })), kRuntimeBlockedText],
    ["a blank Brief and an incompatible level", attempted(withBrief(" ", { runtime: null })), kBriefEmptyText],
  ])("shows for %s: %s", (_name, state, text) => {
    expect(errorOf(state)).toBe(text);
  });

  it("keeps the submit attempt from sending while the runtime is incompatible", () => {
    const view = newGrillingComposerView(withBrief("Plan", { runtime: null }), tree, { disabled: false, busy: false });
    expect(submissionStep(view)).toBe("markOnly");
  });
});

describe("the model and reasoning choice", () => {
  it("follows the active connection's first model and default level", () => {
    expect(suggestedRuntime(tree, "c-2")).toEqual(path("c-2", "haiku", "low"));
    expect(suggestedRuntime(tree, null)).toBeNull();
    expect(suggestedRuntime(tree, "missing")).toBeNull();
  });

  it("keeps a pick while the suggestion names the same connection and the pick stays in the tree", () => {
    const picked = withBrief("Plan", { runtime: path("c-1", "sonnet", "low") });
    expect(followSuggestion(picked, path("c-1", "opus", "high"), tree)).toBe(picked);
  });

  it.each([
    ["the suggested connection changes", path("c-1", "sonnet", "low"), path("c-2", "haiku", "low")],
    ["the pick left the tree", path("c-1", "gone", "low"), path("c-1", "opus", "high")],
    ["there was no choice yet", null, path("c-1", "opus", "high")],
    ["the suggestion is gone", path("c-1", "opus", "high"), null],
  ])("takes the suggestion when %s and clears the attempt", (_name, runtime, suggestion) => {
    const state = { ...withBrief("Plan", { runtime }), composer: { ...emptyComposer(), text: "Plan", submitAttempted: true } };
    const next = followSuggestion(state, suggestion, tree);
    expect(next.runtime).toEqual(suggestion);
    expect(next.composer.submitAttempted).toBe(false);
    expect(next.composer.text).toBe("Plan");
  });

  it("sets the level to a chosen model's default and refuses a level the model lacks", () => {
    const state = withBrief("Plan");
    const sonnet = chooseRuntime(state, tree, 4, "sonnet");
    expect(sonnet.runtime).toEqual(path("c-1", "sonnet", "medium"));
    expect(chooseRuntime(sonnet, tree, 5, "low").runtime).toEqual(path("c-1", "sonnet", "low"));
    expect(chooseRuntime(state, tree, 5, "medium")).toBe(state);
    expect(chooseRuntime(state, tree, 4, "haiku")).toBe(state);
  });

  it("lists the models and levels of the choice, with a model the tree lost marked unavailable", () => {
    const selects = runtimeSelects(tree, path("c-1", "gone", "high"));
    expect(selects.models.map((option) => option.label)).toEqual(["opus", "sonnet", "gone (unavailable)"]);
    expect(selects.levels.map((option) => option.label)).toEqual(["high (unavailable)"]);
    expect(runtimeSelects(tree, path("c-1", "opus", "high")).levels.map((option) => option.id)).toEqual(["high", "low"]);
  });
});

describe("notes and unsent work", () => {
  const source = (change: Partial<Parameters<typeof beginCostNote>[0]> = {}) => ({
    activeStoreConnectionId: "s-1",
    activeProviderConnectionId: "c-1",
    providerConnections: [{ id: "c-1", name: "Claude Max" }],
    ...change,
  });

  it.each([
    ["the active connection", source(), "Beginning starts a paid Drive on Claude Max.", null],
    ["no active connection", source({ activeProviderConnectionId: null }), null, kNoConnectionsText],
    ["an active connection the list lacks", source({ activeProviderConnectionId: "c-9" }), null, null],
    ["no active Store", source({ activeStoreConnectionId: null }), "Beginning starts a paid Drive on Claude Max.", kNoConnectionsText],
  ])("with %s", (_name, current, cost, notice) => {
    expect(beginCostNote(current)).toBe(cost);
    expect(connectionsNotice(current)).toBe(notice);
  });

  it.each([
    ["nothing", initialNewGrilling(), false],
    ["a Brief of white space", withBrief(" \n\t "), false],
    ["a Brief", withBrief("x"), true],
    ["a file", withFile(withBrief(""), "a.md"), true],
    ["a file being read", { ...withBrief(""), composer: acceptSelection(emptyComposer(), [{ name: "a", mediaType: "t", sizeBytes: 1 }], 16_384).state }, true],
    ["a chosen folder", withBrief("", { folder: explicitChoice("/w/app", null) }), true],
  ])("counts %s as unsent: %s", (_name, state, unsent) => {
    expect(hasUnsentBrief(state)).toBe(unsent);
  });
});
