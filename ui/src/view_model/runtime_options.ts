// What this machine can run, as five nested choices: Agent Harness, AI Provider, Provider
// Connection, Model and Reasoning level. The selects of the New Grilling composer and of Grill
// Settings offer these lists, and a Runtime Selection is compatible only when it is one path
// through them. Pure data, rebuilt from each workspace snapshot.

import type {
  GrillingWorkspaceDto,
  ProviderConnectionDto,
  RuntimeCapabilityChainDto,
  RuntimeSelectionDto,
} from "../contract.gen";

export interface RuntimeOption {
  id: string;
  label: string;
}

export interface RuntimeNode extends RuntimeOption {
  // Empty for reasoning levels, the last level.
  children: RuntimeNode[];
}

export interface RuntimeOptionTree {
  // The Agent Harness nodes, in the chain's order.
  harnesses: RuntimeNode[];
}

// 1 Agent Harness, 2 AI Provider, 3 Provider Connection, 4 Model, 5 Reasoning level.
export type RuntimeLevel = 1 | 2 | 3 | 4 | 5;

export const kRuntimeLevels: readonly RuntimeLevel[] = [1, 2, 3, 4, 5];

// The member of a Runtime Selection that holds each level's id, in level order.
export const kRuntimeSelectionKeys = ["harness", "provider", "providerConnectionId", "model", "reasoningLevel"] as const;

export type RuntimeSelectionKey = (typeof kRuntimeSelectionKeys)[number];

// Option lists in level order: index 0 is level 1.
export type RuntimeOptionLists = [RuntimeOption[], RuntimeOption[], RuntimeOption[], RuntimeOption[], RuntimeOption[]];

export const kUnavailableSuffix = " (unavailable)";

export const kBlankRuntimeSelection: RuntimeSelectionDto = {
  harness: "",
  provider: "",
  providerConnectionId: "",
  model: "",
  reasoningLevel: "",
};

// "anthropic_subscription" reads "Anthropic Subscription", "x-high" reads "X High".
export function titleForm(id: string): string {
  return id
    .split(/[_-]/)
    .filter((piece) => piece !== "")
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(" ");
}

// The model's default level goes first by trading places with the former first entry.
export function orderReasoningLevels(levels: readonly string[], defaultLevel: string | null): string[] {
  const ordered = [...levels];
  const at = defaultLevel === null ? -1 : ordered.indexOf(defaultLevel);
  if (at > 0) {
    const first = ordered[0]!;
    ordered[0] = ordered[at]!;
    ordered[at] = first;
  }
  return ordered;
}

function connectionNodes(
  chain: RuntimeCapabilityChainDto,
  connections: readonly ProviderConnectionDto[],
  harness: string,
  provider: string,
): RuntimeNode[] {
  const nodes: RuntimeNode[] = [];
  for (const capability of chain.providerConnections) {
    if (capability.provider !== provider || !capability.available) continue;
    const connection = connections.find(
      (candidate) =>
        candidate.id === capability.providerConnectionId && candidate.harness === harness && candidate.runtimeAvailable,
    );
    if (connection === undefined) continue;
    nodes.push({
      id: connection.id,
      label: connection.name,
      children: capability.models.map((model) => ({
        id: model.id,
        label: model.displayName,
        children: orderReasoningLevels(model.reasoningLevels, model.defaultReasoningLevel).map((level) => ({
          id: level,
          label: titleForm(level),
          children: [],
        })),
      })),
    });
  }
  return nodes;
}

export function buildRuntimeOptionTree(
  chain: RuntimeCapabilityChainDto,
  connections: readonly ProviderConnectionDto[],
): RuntimeOptionTree {
  return {
    harnesses: chain.harnesses.map((harness) => ({
      id: harness.id,
      label: harness.displayName,
      children: harness.providers.map((provider) => ({
        id: provider,
        label: titleForm(provider),
        children: connectionNodes(chain, connections, harness.id, provider),
      })),
    })),
  };
}

// The tree of a snapshot; an empty tree while no snapshot is held.
export function runtimeOptionTreeOf(
  snapshot: Pick<GrillingWorkspaceDto, "runtime" | "providerConnections"> | null,
): RuntimeOptionTree {
  return snapshot === null
    ? { harnesses: [] }
    : buildRuntimeOptionTree(snapshot.runtime, snapshot.providerConnections);
}

export function selectionIds(selection: RuntimeSelectionDto): string[] {
  return kRuntimeSelectionKeys.map((key) => selection[key]);
}

function selectionFromIds(ids: readonly string[]): RuntimeSelectionDto {
  return {
    harness: ids[0] ?? "",
    provider: ids[1] ?? "",
    providerConnectionId: ids[2] ?? "",
    model: ids[3] ?? "",
    reasoningLevel: ids[4] ?? "",
  };
}

// The nodes offered at each level for the selection, following its ids down the tree; a level
// below an id the tree lacks offers nothing.
function nodeLists(tree: RuntimeOptionTree, selection: RuntimeSelectionDto): RuntimeNode[][] {
  const ids = selectionIds(selection);
  const lists: RuntimeNode[][] = [];
  let current: RuntimeNode[] = tree.harnesses;
  for (let level = 0; level < 5; level += 1) {
    lists.push(current);
    const chosen = current.find((node) => node.id === ids[level]);
    current = chosen === undefined ? [] : chosen.children;
  }
  return lists;
}

function asOption(node: RuntimeNode): RuntimeOption {
  return { id: node.id, label: node.label };
}

export function runtimeOptionLists(tree: RuntimeOptionTree, selection: RuntimeSelectionDto): RuntimeOptionLists {
  const lists = nodeLists(tree, selection).map((nodes) => nodes.map(asOption));
  return lists as RuntimeOptionLists;
}

export function isRuntimeSelectionCompatible(tree: RuntimeOptionTree, selection: RuntimeSelectionDto): boolean {
  const ids = selectionIds(selection);
  return nodeLists(tree, selection).every((nodes, level) => nodes.some((node) => node.id === ids[level]));
}

// The lists the selects show: a chosen id the tree no longer offers stays visible, marked.
export function runtimeDisplayLists(tree: RuntimeOptionTree, selection: RuntimeSelectionDto): RuntimeOptionLists {
  const ids = selectionIds(selection);
  const lists = runtimeOptionLists(tree, selection);
  lists.forEach((options, level) => {
    const id = ids[level]!;
    if (id !== "" && !options.some((option) => option.id === id)) {
      options.push({ id, label: id + kUnavailableSuffix });
    }
  });
  return lists;
}

// A new selection, or null when the change is refused and the caller keeps its selection.
export function changeRuntimeSelection(
  tree: RuntimeOptionTree,
  selection: RuntimeSelectionDto,
  level: RuntimeLevel,
  id: string,
): RuntimeSelectionDto | null {
  const ids = selectionIds(selection);
  const index = level - 1;
  let current: RuntimeNode[] = tree.harnesses;
  for (let above = 0; above < index; above += 1) {
    const chosen = current.find((node) => node.id === ids[above]);
    if (chosen === undefined) return null;
    current = chosen.children;
  }
  const chosen = current.find((candidate) => candidate.id === id);
  if (chosen === undefined) return null;
  let node: RuntimeNode = chosen;
  const next = ids.slice(0, index);
  next.push(node.id);
  for (let below = index + 1; below < 5; below += 1) {
    const first: RuntimeNode | undefined = node.children[0];
    if (first === undefined) return null;
    next.push(first.id);
    node = first;
  }
  return selectionFromIds(next);
}

export function runtimeSelectionsEqual(a: RuntimeSelectionDto, b: RuntimeSelectionDto): boolean {
  return kRuntimeSelectionKeys.every((key) => a[key] === b[key]);
}

// The full path of a Provider Connection: its harness and provider, its first model and that
// model's first (default) level. Null when the connection has no complete path in the tree.
export function runtimePathOfConnection(tree: RuntimeOptionTree, providerConnectionId: string): RuntimeSelectionDto | null {
  for (const harness of tree.harnesses) {
    for (const provider of harness.children) {
      const connection = provider.children.find((node) => node.id === providerConnectionId);
      const model = connection?.children[0];
      const level = model?.children[0];
      if (connection !== undefined && model !== undefined && level !== undefined) {
        return selectionFromIds([harness.id, provider.id, connection.id, model.id, level.id]);
      }
    }
  }
  return null;
}
