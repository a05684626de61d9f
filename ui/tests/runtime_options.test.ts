import { describe, expect, it } from "vitest";
import type {
  ModelCapabilityDto,
  ProviderConnectionDto,
  RuntimeCapabilityChainDto,
  RuntimeSelectionDto,
} from "../src/contract.gen";
import {
  buildRuntimeOptionTree,
  changeRuntimeSelection,
  isRuntimeSelectionCompatible,
  orderReasoningLevels,
  runtimeDisplayLists,
  runtimeOptionLists,
  runtimePathOfConnection,
  titleForm,
  type RuntimeLevel,
} from "../src/view_model/runtime_options";

const model = (id: string, levels: string[], defaultLevel: string | null = null): ModelCapabilityDto => ({
  id,
  displayName: id.toUpperCase(),
  reasoningLevels: levels,
  defaultReasoningLevel: defaultLevel,
});

const connection = (
  id: string,
  harness: string,
  provider: string,
  runtimeAvailable = true,
): ProviderConnectionDto => ({
  id,
  name: `Conn ${id}`,
  harness,
  provider,
  kind: "anthropic_subscription",
  credentialStatus: "native_login",
  runtimeAvailable,
});

// claude offers two providers: a subscription with two connections and an API key whose only
// connection is unavailable; codex offers one provider.
function chain(): RuntimeCapabilityChainDto {
  return {
    state: "ready",
    message: "",
    contextRoot: null,
    harnesses: [
      { id: "claude", displayName: "Claude Code", providers: ["anthropic_subscription", "anthropic_api_key"], reasoningLevels: [], supportsResume: true },
      { id: "codex", displayName: "OpenAI Codex", providers: ["openai_subscription"], reasoningLevels: [], supportsResume: true },
    ],
    providerConnections: [
      {
        providerConnectionId: "c-sub",
        provider: "anthropic_subscription",
        available: true,
        models: [model("opus", ["low", "medium", "high"], "high"), model("bare", []), model("sonnet", ["low", "medium", "high"], "xhigh")],
      },
      { providerConnectionId: "c-sub-2", provider: "anthropic_subscription", available: true, models: [model("haiku", ["low"])] },
      { providerConnectionId: "c-key", provider: "anthropic_api_key", available: false, models: [model("opus", ["low"])] },
      { providerConnectionId: "c-gpt", provider: "openai_subscription", available: true, models: [model("gpt", ["x-high", "low"])] },
    ],
  };
}

const connections = [
  connection("c-sub", "claude", "anthropic_subscription"),
  connection("c-sub-2", "claude", "anthropic_subscription"),
  connection("c-key", "claude", "anthropic_api_key"),
  connection("c-gpt", "codex", "openai_subscription"),
];

const tree = buildRuntimeOptionTree(chain(), connections);

const opusHigh: RuntimeSelectionDto = {
  harness: "claude",
  provider: "anthropic_subscription",
  providerConnectionId: "c-sub",
  model: "opus",
  reasoningLevel: "high",
};

const ids = (options: { id: string }[]) => options.map((option) => option.id);

describe("title form", () => {
  it.each([
    ["anthropic_subscription", "Anthropic Subscription"],
    ["openai_subscription", "Openai Subscription"],
    ["high", "High"],
    ["x-high", "X High"],
    ["__a--b_", "A B"],
    ["xHigh", "XHigh"],
    ["", ""],
  ])("%j reads %j", (id, expected) => {
    expect(titleForm(id)).toBe(expected);
  });
});

describe("reasoning order", () => {
  it.each([
    { levels: ["low", "medium", "high"], fallback: "high", expected: ["high", "medium", "low"] },
    { levels: ["low", "medium", "high"], fallback: "medium", expected: ["medium", "low", "high"] },
    { levels: ["low", "medium", "high"], fallback: null, expected: ["low", "medium", "high"] },
    { levels: ["low", "medium", "high"], fallback: "xhigh", expected: ["low", "medium", "high"] },
    { levels: [], fallback: "high", expected: [] },
  ])("$levels with default $fallback", ({ levels, fallback, expected }) => {
    expect(orderReasoningLevels(levels, fallback)).toEqual(expected);
  });
});

describe("the tree", () => {
  it("lists each level under the selection, with the tree's labels", () => {
    const lists = runtimeOptionLists(tree, opusHigh);
    expect(lists[0]).toEqual([
      { id: "claude", label: "Claude Code" },
      { id: "codex", label: "OpenAI Codex" },
    ]);
    expect(lists[1]).toEqual([
      { id: "anthropic_subscription", label: "Anthropic Subscription" },
      { id: "anthropic_api_key", label: "Anthropic Api Key" },
    ]);
    expect(lists[2]).toEqual([
      { id: "c-sub", label: "Conn c-sub" },
      { id: "c-sub-2", label: "Conn c-sub-2" },
    ]);
    expect(ids(lists[3])).toEqual(["opus", "bare", "sonnet"]);
    expect(lists[4]).toEqual([
      { id: "high", label: "High" },
      { id: "medium", label: "Medium" },
      { id: "low", label: "Low" },
    ]);
  });

  it.each([
    { name: "the chain reports it unavailable", change: {}, chainUnavailable: true },
    { name: "its runtime is not available", change: { runtimeAvailable: false }, chainUnavailable: false },
    { name: "its harness differs from the harness node", change: { harness: "codex" }, chainUnavailable: false },
    { name: "the snapshot does not list it", change: { id: "other" }, chainUnavailable: false },
  ])("leaves out a connection when $name", ({ change, chainUnavailable }) => {
    const base = chain();
    base.providerConnections = [{ ...base.providerConnections[0]!, available: !chainUnavailable }];
    const built = buildRuntimeOptionTree(base, [{ ...connections[0]!, ...change }]);
    expect(runtimeOptionLists(built, opusHigh)[2]).toEqual([]);
  });

  it("offers nothing below a level whose choice is blank or unknown", () => {
    const lists = runtimeOptionLists(tree, { ...opusHigh, provider: "" });
    expect(ids(lists[1])).toEqual(["anthropic_subscription", "anthropic_api_key"]);
    expect(lists.slice(2)).toEqual([[], [], []]);
  });
});

describe("compatibility and display lists", () => {
  it.each([
    { name: "a full path", change: {}, compatible: true },
    { name: "a model no longer offered", change: { model: "retired" }, compatible: false },
    { name: "a level outside the model's list", change: { reasoningLevel: "xhigh" }, compatible: false },
    { name: "a connection under another provider", change: { providerConnectionId: "c-gpt" }, compatible: false },
    { name: "a blank level", change: { reasoningLevel: "" }, compatible: false },
  ])("$name is compatible: $compatible", ({ change, compatible }) => {
    expect(isRuntimeSelectionCompatible(tree, { ...opusHigh, ...change })).toBe(compatible);
  });

  it("appends the unavailable model and keeps its level visible too", () => {
    const lists = runtimeDisplayLists(tree, { ...opusHigh, model: "retired" });
    expect(lists[3].at(-1)).toEqual({ id: "retired", label: "retired (unavailable)" });
    expect(lists[3]).toHaveLength(4);
    // The retired model has no levels in the tree, so its level is shown as unavailable as well.
    expect(lists[4]).toEqual([{ id: "high", label: "high (unavailable)" }]);
  });

  it("adds nothing for blank ids or offered ones", () => {
    const lists = runtimeDisplayLists(tree, { ...opusHigh, reasoningLevel: "" });
    expect(lists.flat().some((option) => option.label.endsWith("(unavailable)"))).toBe(false);
    expect(runtimeDisplayLists(tree, opusHigh)).toEqual(runtimeOptionLists(tree, opusHigh));
  });
});

describe("the change rule", () => {
  const cases: {
    name: string;
    from: RuntimeSelectionDto;
    level: RuntimeLevel;
    id: string;
    expected: Partial<RuntimeSelectionDto> | null;
  }[] = [
    { name: "a model with a default takes that level", from: { ...opusHigh, model: "sonnet", reasoningLevel: "low" }, level: 4, id: "opus", expected: { model: "opus", reasoningLevel: "high" } },
    { name: "a default outside the list leaves the first level", from: opusHigh, level: 4, id: "sonnet", expected: { model: "sonnet", reasoningLevel: "low" } },
    { name: "a model without levels is refused", from: opusHigh, level: 4, id: "bare", expected: null },
    { name: "a model not offered is refused", from: opusHigh, level: 4, id: "gpt", expected: null },
    { name: "a level in the model's list", from: opusHigh, level: 5, id: "low", expected: { reasoningLevel: "low" } },
    { name: "a level outside the model's list is refused", from: opusHigh, level: 5, id: "xhigh", expected: null },
    { name: "another connection takes its first model and level", from: opusHigh, level: 3, id: "c-sub-2", expected: { providerConnectionId: "c-sub-2", model: "haiku", reasoningLevel: "low" } },
    { name: "a provider without a usable connection is refused", from: opusHigh, level: 2, id: "anthropic_api_key", expected: null },
    {
      name: "another harness resets every level below",
      from: opusHigh,
      level: 1,
      id: "codex",
      expected: { harness: "codex", provider: "openai_subscription", providerConnectionId: "c-gpt", model: "gpt", reasoningLevel: "x-high" },
    },
    { name: "a change below a choice the tree lacks is refused", from: { ...opusHigh, providerConnectionId: "gone" }, level: 4, id: "opus", expected: null },
    { name: "an unknown harness is refused", from: opusHigh, level: 1, id: "gemini", expected: null },
  ];

  it.each(cases)("$name", ({ from, level, id, expected }) => {
    const next = changeRuntimeSelection(tree, from, level, id);
    if (expected === null) expect(next).toBeNull();
    else expect(next).toEqual({ ...from, ...expected });
  });

  it("changing the provider keeps the harness and takes the first connection", () => {
    const reordered = buildRuntimeOptionTree(
      {
        ...chain(),
        harnesses: [{ id: "claude", displayName: "Claude Code", providers: ["anthropic_api_key", "anthropic_subscription"], reasoningLevels: [], supportsResume: true }],
      },
      connections,
    );
    const start = { ...opusHigh, provider: "anthropic_api_key", providerConnectionId: "c-key", model: "opus", reasoningLevel: "low" };
    expect(changeRuntimeSelection(reordered, start, 2, "anthropic_subscription")).toEqual(opusHigh);
  });
});

describe("a connection's path", () => {
  it.each([
    { id: "c-sub", expected: opusHigh },
    { id: "c-gpt", expected: { harness: "codex", provider: "openai_subscription", providerConnectionId: "c-gpt", model: "gpt", reasoningLevel: "x-high" } },
    { id: "c-key", expected: null },
  ])("$id", ({ id, expected }) => {
    expect(runtimePathOfConnection(tree, id)).toEqual(expected);
  });
});
