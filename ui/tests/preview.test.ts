import { describe, expect, it } from "vitest";
import {
  Commands,
  listOf,
  readGrillingWorkspaceDto,
  readHarnessAccountStatusDto,
  type GrillingDto,
  type GrillingWorkspaceDto,
  type RuntimeSelectionDto,
} from "../src/contract.gen";
import type { Action, ActionKind } from "../src/view_model/actions";
import { createPreviewBackend, kAutoPublicationText, kNeedsAppText } from "../src/view_model/preview/backend";
import { previewTexts as T } from "../src/view_model/preview/rules";
import {
  kDemoChosenFolder,
  kDemoWorkingFolder,
  kInterruptedDriveMessage,
  kNoFirstQuestionMessage,
  sampleHarnessAccounts,
  sampleIds,
  sampleWorkspace,
} from "../src/view_model/preview/sample";

const S = sampleIds.stores;
const P = sampleIds.providers;
const G = sampleIds.grillings;

function grilling(ws: GrillingWorkspaceDto, id: string): GrillingDto | undefined {
  return [...ws.grillings, ...ws.archivedGrillings].find((entry) => entry.id === id);
}

function thread(ws: GrillingWorkspaceDto, grillingId: string, threadId: string) {
  return grilling(ws, grillingId)!.threads.find((entry) => entry.id === threadId)!;
}

const at = (grillingId: string, storeConnectionId: string = S.local) => ({ storeConnectionId, grillingId });
// What a snapshot shows: every snapshot handed out has a number of its own.
const shown = ({ sequence: _number, ...rest }: GrillingWorkspaceDto) => rest;

const begin = (over: Partial<Extract<Action, { kind: "beginGrilling" }>> = {}): Action => ({
  kind: "beginGrilling",
  title: "Invoice reminders",
  brief: "Customers forget to pay. Decide when reminders go out.",
  attachments: [],
  contextRoot: null,
  model: "opus",
  reasoningLevel: "xhigh",
  ...over,
});

const answer = (
  grillingId: string,
  threadId: string,
  turn: number,
  body: string,
  selectedOptionIds: string[] | null = null,
  storeConnectionId: string = S.local,
): Action => ({ kind: "submitAnswer", storeConnectionId, grillingId, threadId, turn, body, selectedOptionIds, attachments: [] });

const openrouterSelection: RuntimeSelectionDto = {
  harness: "codex",
  provider: "openrouter",
  providerConnectionId: P.openrouter,
  model: "openai/gpt-5",
  reasoningLevel: "xhigh",
};

// A fresh backend with `setup` already applied; every setup step must succeed.
function backendAfter(setup: Action[] = []) {
  const backend = createPreviewBackend();
  for (const step of setup) expect(backend.apply(step), `setup ${step.kind}`).toMatchObject({ ok: true });
  return backend;
}

describe("preview sample", () => {
  const ws = sampleWorkspace();
  const json = JSON.stringify(ws);

  it("reads strictly as a workspace, and its accounts as an account list", () => {
    expect(() => readGrillingWorkspaceDto(ws)).not.toThrow();
    expect(() => listOf(readHarnessAccountStatusDto)(sampleHarnessAccounts())).not.toThrow();
  });

  it.each<[string, (ws: GrillingWorkspaceDto) => unknown, unknown]>([
    ["store kinds", (w) => w.storeConnections.map((s) => s.configuration.kind), ["sqlite", "github", "linear"]],
    ["active Store", (w) => w.activeStoreConnectionId, S.local],
    ["login states", (w) => w.storeConnections.map((s) => s.login.state), ["ready", "ready", "needs_login"]],
    [
      "provider kinds",
      (w) => w.providerConnections.map((p) => p.kind),
      ["anthropic_subscription", "anthropic_api_key", "openai_subscription", "openrouter_api_key"],
    ],
    ["credential states", (w) => new Set(w.providerConnections.map((p) => p.credentialStatus)), new Set(["native_login", "missing", "present"])],
    ["provider names", (w) => w.providerConnections.map((p) => p.name).filter((n) => n.startsWith("Personal")), ["Personal Claude", "Personal ChatGPT", "Personal OpenRouter"]],
    ["harnesses", (w) => w.runtime.harnesses.map((h) => h.id), ["codex", "claude"]],
    [
      "Claude models",
      (w) => w.runtime.providerConnections.find((c) => c.providerConnectionId === P.claude)!.models.map((m) => m.displayName),
      ["Claude Opus", "Claude Sonnet"],
    ],
    [
      "OpenRouter model",
      (w) => w.runtime.providerConnections.find((c) => c.provider === "openrouter")!.models[0]!.id,
      "openai/gpt-5",
    ],
    ["working folder", (w) => w.runtime.contextRoot, "/private/tmp/tarnwick-demo-workspace"],
    ["Grilling stores", (w) => new Set(w.grillings.map((g) => g.storeConnectionId)), new Set([S.local, S.github, S.linear])],
    [
      "interrupted Drive",
      (w) => grilling(w, G.billingExport)!.drives.map((d) => [d.status, d.failureMessage]).at(-1),
      ["interrupted", kInterruptedDriveMessage],
    ],
    [
      "Grilling without a first Question",
      (w) => [grilling(w, G.searchTuning)!.threads.length, grilling(w, G.searchTuning)!.drives[0]!.failureMessage],
      [0, kNoFirstQuestionMessage],
    ],
    ["resolved Grillings", (w) => w.grillings.filter((g) => g.outcome !== null).map((g) => g.id), [G.releaseNotes, G.apiRateLimits]],
    ["spec drafts", (w) => w.specDrafts.map((d) => d.revision.grillingId), [G.releaseNotes, G.apiRateLimits]],
    [
      "spec capabilities",
      (w) => w.specOutcomeCapabilities.map((c) => c.outcomeDriveId),
      ["drive-release-notes-outcome", "drive-api-rate-limits-outcome"],
    ],
    ["archived", (w) => w.archivedGrillings.map((g) => g.id), [G.onboardingChecklist]],
    ["moved copy", (w) => grilling(w, G.webhookRetries)!.copyState, "inactive"],
    ["running Drive", (w) => grilling(w, G.themeTokens)!.drives.some((d) => d.status === "running"), true],
  ])("covers %s", (_, pick, expected) => {
    expect(pick(ws)).toEqual(expected);
  });

  it("has open Questions with options, and human Answers", () => {
    const questions = ws.grillings.flatMap((g) => g.threads.flatMap((t) => t.questions));
    expect(questions.some((q) => q.presentation.kind === "multiple_choice" && q.presentation.selection_mode === "multiple")).toBe(true);
    expect(questions.some((q) => q.presentation.kind === "multiple_choice" && q.presentation.allow_custom_response)).toBe(true);
    expect(new Set(questions.flatMap((q) => q.answers.map((a) => a.answerer)))).toEqual(
      new Set(["maren", "tobias", "ines", "noor"]),
    );
  });

  it("derives the author and queue lists from the Stores' acting users", () => {
    expect(grilling(ws, G.fieldSync)!.isAuthor).toBe(true);
    expect(grilling(ws, G.auditRetention)!.isAuthor).toBe(false);
    expect(ws.authoredGrillingIds).not.toContain(G.auditRetention);
    expect(ws.authoredGrillingIds).toContain(G.onboardingChecklist);
    expect(ws.routedThreads.map((r) => r.threadId)).toEqual(["thread-audit-scope", "thread-telemetry-consent"]);
    // Routed to somebody else: in neither list.
    expect([...ws.routedThreads, ...ws.openPoolThreads].map((r) => r.threadId)).not.toContain("thread-audit-export");
    expect(ws.openPoolThreads.map((r) => r.threadId)).toContain("thread-audit-storage");
  });

  it("uses only made-up addresses and no remote images", () => {
    for (const address of json.match(/[\w.+-]+@[\w.-]+/g) ?? []) expect(address).toMatch(/@example\.com$/);
    const avatars = ws.storeConnections.map((s) => s.currentActor?.avatar ?? null);
    for (const avatar of avatars) expect(avatar === null || avatar.startsWith("data:")).toBe(true);
    expect(avatars.some((a) => a !== null)).toBe(true);
  });

  it("is a fresh copy on every call", () => {
    const first = sampleWorkspace();
    first.grillings.pop();
    expect(sampleWorkspace()).toEqual(ws);
  });
});

interface SuccessCase {
  name: string;
  setup?: Action[];
  action: Action;
  text: string;
  check: (after: GrillingWorkspaceDto, before: GrillingWorkspaceDto) => void;
}

const successes: SuccessCase[] = [
  {
    name: "begin Grilling",
    action: begin(),
    text: "Grilling saved. The first local Drive is running.",
    check: (w) => {
      const created = w.grillings[0]!;
      expect(created).toMatchObject({ id: "grilling-demo-1", title: "Invoice reminders", author: "maren", isAuthor: true });
      expect(created.runtimeSelection).toEqual({ harness: "claude", provider: "anthropic_subscription", providerConnectionId: P.claude, model: "opus", reasoningLevel: "xhigh" });
      expect(created.drives.map((d) => [d.id, d.target, d.status])).toEqual([["drive-grilling-demo-1-1", "initial", "running"]]);
      expect(w.authoredGrillingIds).toContain("grilling-demo-1");
    },
  },
  {
    name: "a second begin Grilling",
    setup: [begin()],
    action: begin({ title: "", brief: "Second brief\nwith more lines" }),
    text: "Grilling saved. The first local Drive is running.",
    check: (w) => expect(w.grillings.slice(0, 2).map((g) => [g.id, g.title])).toEqual([["grilling-demo-2", "Second brief"], ["grilling-demo-1", "Invoice reminders"]]),
  },
  {
    name: "select active Store",
    action: { kind: "selectActiveStore", storeConnectionId: S.github },
    text: "Authoritative Grilling Store switched for the whole app.",
    check: (w) => expect(w.activeStoreConnectionId).toBe(S.github),
  },
  {
    name: "select active Provider Connection",
    action: { kind: "selectActiveProvider", providerConnectionId: P.openrouter },
    text: "Active AI Connection updated for new Grillings.",
    check: (w) => expect(w.activeProviderConnectionId).toBe(P.openrouter),
  },
  {
    name: "submit the first Answer",
    action: answer(G.fieldSync, "thread-field-sync-conflicts", 1, "", ["ask-person"]),
    text: "Answer submitted and selected. The Author's next Drive is due.",
    check: (w) => {
      const q = thread(w, G.fieldSync, "thread-field-sync-conflicts").questions[0]!;
      expect(q.selectedAnswerId).toBe("answer-demo-1");
      expect(q.answers[0]).toMatchObject({ answerer: "maren", body: "Ask the technician to merge", selected: true, choiceResponse: { selectedOptionIds: ["ask-person"], customResponse: null } });
      expect(grilling(w, G.fieldSync)!.drives.at(-1)).toMatchObject({ id: "drive-demo-1", target: "question", threadId: "thread-field-sync-conflicts", turn: 1, status: "due" });
    },
  },
  {
    name: "submit an alternative Answer",
    action: answer(G.billingExport, "thread-billing-format", 1, "JSON lines instead."),
    text: "Alternative Answer submitted. The selected Answer is unchanged.",
    check: (w, before) => {
      const q = thread(w, G.billingExport, "thread-billing-format").questions[0]!;
      expect(q.answers.map((a) => [a.id, a.order, a.selected])).toEqual([["answer-billing-format-1", 1, true], ["answer-demo-1", 2, false]]);
      expect(grilling(w, G.billingExport)!.drives).toEqual(grilling(before, G.billingExport)!.drives);
    },
  },
  {
    name: "claim Question Thread",
    action: { kind: "claimThread", ...at(G.fieldSync), threadId: "thread-field-sync-conflicts" },
    text: "Claimed. Routing is still only a suggestion; anyone may answer.",
    check: (w) => {
      expect(thread(w, G.fieldSync, "thread-field-sync-conflicts").questions[0]!.routedTo).toBe("maren");
      expect(w.routedThreads.map((r) => r.threadId)).toContain("thread-field-sync-conflicts");
      expect(w.openPoolThreads.map((r) => r.threadId)).not.toContain("thread-field-sync-conflicts");
    },
  },
  {
    name: "select Answer",
    setup: [answer(G.billingExport, "thread-billing-format", 1, "JSON lines instead.")],
    action: { kind: "selectAnswer", ...at(G.billingExport), answerId: "answer-demo-1", threadId: "thread-billing-format", turn: 1 },
    text: "Answer selected. No credits spent until you choose Drive Again.",
    check: (w) => {
      const g = grilling(w, G.billingExport)!;
      expect(g.pendingAnswerSelectionTurn).toEqual({ threadId: "thread-billing-format", turn: 1 });
      expect(g.threads[0]!.questions[0]!.answers.map((a) => a.selected)).toEqual([false, true]);
      expect(g.threads[0]!.questions[0]!.selectedAnswerId).toBe("answer-demo-1");
    },
  },
  {
    name: "Drive again",
    action: { kind: "driveAgain", ...at(G.billingExport), threadId: "thread-billing-format", turn: 1 },
    text: "Drive Again started with the selected Answer and Runtime Selection.",
    check: (w) => {
      const drives = grilling(w, G.billingExport)!.drives;
      expect(drives.map((d) => [d.id, d.status, d.superseded])).toEqual([
        ["drive-billing-export-1", "succeeded", false],
        ["drive-billing-export-2", "interrupted", true],
        ["drive-demo-1", "running", false],
      ]);
    },
  },
  {
    name: "Drive again behind a running Drive",
    action: { kind: "driveAgain", ...at(G.themeTokens), threadId: "thread-theme-contrast", turn: 1 },
    text: "Drive Again queued behind the running Drive with its own frozen inputs.",
    check: (w) => expect(grilling(w, G.themeTokens)!.drives.at(-1)).toMatchObject({ id: "drive-demo-1", status: "due" }),
  },
  {
    name: "redrive Outcome",
    action: { kind: "redriveOutcome", ...at(G.releaseNotes), guidance: "Shorter, please." },
    text: "Message sent. The Outcome Drive is running with it.",
    check: (w) => expect(grilling(w, G.releaseNotes)!.drives.at(-1)).toMatchObject({ id: "drive-outcome-1", target: "outcome", status: "running", threadId: null }),
  },
  {
    name: "retry Drive",
    action: { kind: "retryDrive", ...at(G.searchTuning), driveId: "drive-search-tuning-1" },
    text: "Retry started. Your Provider may charge again.",
    check: (w) => expect(grilling(w, G.searchTuning)!.drives[0]).toMatchObject({ status: "running", failureMessage: null }),
  },
  {
    name: "reopen Question Thread",
    action: { kind: "reopenThread", ...at(G.releaseNotes), threadId: "thread-release-audience" },
    text: "Resolved Understanding reopened for a human correction.",
    check: (w) => {
      expect(thread(w, G.releaseNotes, "thread-release-audience").state).toBe("open");
      expect(grilling(w, G.releaseNotes)!.complete).toBe(false);
    },
  },
  {
    name: "update runtime",
    action: { kind: "updateRuntime", ...at(G.fieldSync), runtimeSelection: openrouterSelection },
    text: "Runtime Selection updated for the next Drive.",
    check: (w) => expect(grilling(w, G.fieldSync)!.runtimeSelection).toEqual(openrouterSelection),
  },
  {
    name: "migrate Grilling",
    action: { kind: "migrateGrilling", sourceStoreConnectionId: S.local, destinationStoreConnectionId: S.github, grillingId: G.fieldSync, destinationAuthor: "maren-example" },
    text: "Grilling migrated. Its stable Tarnwick IDs were preserved.",
    check: (w) => expect(grilling(w, G.fieldSync)).toMatchObject({ storeConnectionId: S.github, author: "maren-example", isAuthor: true }),
  },
  {
    name: "pin",
    action: { kind: "pin", ...at(G.billingExport) },
    text: "Grilling pinned on this machine.",
    check: (w) => expect(w.pinnedGrillingIds).toEqual([G.fieldSync, G.billingExport]),
  },
  {
    name: "unpin",
    action: { kind: "unpin", ...at(G.fieldSync) },
    text: "Grilling unpinned on this machine.",
    check: (w) => expect(w.pinnedGrillingIds).toEqual([]),
  },
  {
    name: "archive with a due Drive",
    setup: [answer(G.fieldSync, "thread-field-sync-conflicts", 1, "Ask.", ["ask-person"])],
    action: { kind: "archive", ...at(G.fieldSync) },
    text: "Grilling archived. Due Drives are paused.",
    check: (w) => {
      expect(w.grillings.map((g) => g.id)).not.toContain(G.fieldSync);
      const archived = w.archivedGrillings.find((g) => g.id === G.fieldSync)!;
      expect(archived.lifecycle).toBe("archived");
      // Nothing starts a Drive of an archived Grilling; the Drive keeps its place for restore.
      expect(archived.drives.at(-1)).toMatchObject({ id: "drive-demo-1", status: "due" });
      expect(w.routedThreads.concat(w.openPoolThreads).map((r) => r.grillingId)).not.toContain(G.fieldSync);
    },
  },
  {
    name: "restore",
    action: { kind: "restore", ...at(G.onboardingChecklist) },
    text: "Grilling restored to the active queue.",
    check: (w) => {
      expect(w.archivedGrillings).toEqual([]);
      expect(grilling(w, G.onboardingChecklist)!.lifecycle).toBe("active");
      expect(w.grillings.map((g) => g.id)).toContain(G.onboardingChecklist);
    },
  },
  {
    name: "delete",
    action: { kind: "delete", ...at(G.releaseNotes) },
    text: "Grilling deleted from the demo Store.",
    check: (w) => {
      expect(grilling(w, G.releaseNotes)).toBeUndefined();
      expect(w.specDrafts.map((d) => d.draftId)).toEqual([sampleIds.specDrafts.apiRateLimits]);
      expect(w.authoredGrillingIds).not.toContain(G.releaseNotes);
    },
  },
  {
    name: "add Provider Connection",
    action: { kind: "addProviderConnection", providerKind: "openrouter", name: "", apiKey: "sk-or-demo" },
    text: "Provider Connection saved on this machine.",
    check: (w) => {
      expect(w.providerConnections.at(-1)).toEqual({ id: "provider-demo-1", name: "Personal OpenRouter", harness: "codex", provider: "openrouter", kind: "openrouter_api_key", credentialStatus: "present", runtimeAvailable: true });
      expect(w.runtime.providerConnections.at(-1)!.providerConnectionId).toBe("provider-demo-1");
    },
  },
  {
    name: "add GitHub Store Connection",
    action: { kind: "addStoreConnection", storeKind: "github", name: "Team GitHub", owner: "example-org", repo: "specs" },
    text: "Store Connection saved on this machine.",
    check: (w) =>
      expect(w.storeConnections.at(-1)).toMatchObject({
        id: "store-demo-1",
        currentUser: null,
        currentActor: { displayName: "Derived after GitHub login" },
        configuration: { kind: "github", owner: "example-org", repo: "specs" },
        login: { state: "needs_login" },
      }),
  },
  {
    name: "add Linear Store Connection",
    action: { kind: "addStoreConnection", storeKind: "linear", name: "Ops Linear", teamId: "OPS", apiBase: "https://api.linear.app/graphql", credentialKind: "api_key" },
    text: "Store Connection saved on this machine.",
    check: (w) =>
      expect(w.storeConnections.at(-1)).toMatchObject({
        id: "store-demo-1",
        currentActor: { displayName: "Derived after Linear login" },
        configuration: { kind: "linear", teamId: "OPS", credentialKind: "api_key", oauth: null },
        login: { state: "needs_credential" },
      }),
  },
  {
    name: "add local SQL Store Connection",
    action: { kind: "addStoreConnection", storeKind: "sqlite", name: "Scratch", path: "scratch.sqlite", profile: "Jonah" },
    text: "Store Connection saved on this machine.",
    check: (w) => expect(w.storeConnections.at(-1)).toMatchObject({ id: "store-demo-1", currentUser: "Jonah", login: { state: "ready" } }),
  },
  {
    name: "update local profile",
    action: { kind: "updateLocalProfile", storeConnectionId: S.local, displayName: " Maren Holt ", avatar: null },
    text: "Local profile updated.",
    check: (w) => expect(w.storeConnections[0]!.currentActor).toEqual({ stableId: "actor-maren-local", displayName: "Maren Holt", avatar: null, initials: "MH" }),
  },
  {
    name: "remove Store Connection",
    action: { kind: "removeStoreConnection", storeConnectionId: S.linear },
    text: "Store Connection removed from this machine.",
    check: (w) => {
      expect(w.storeConnections.map((s) => s.id)).toEqual([S.local, S.github]);
      expect(grilling(w, G.roadmapIntake)).toBeUndefined();
    },
  },
  {
    name: "import Store credential",
    setup: [{ kind: "addStoreConnection", storeKind: "linear", name: "Ops", teamId: "OPS", apiBase: "https://api.linear.app/graphql", credentialKind: "api_key" }],
    action: { kind: "importStoreCredential", storeConnectionId: "store-demo-1", environmentVariable: " LINEAR_API_KEY " },
    text: "Store credential refreshed from the named environment variable.",
    check: (w) => expect(w.storeConnections.at(-1)).toMatchObject({ credentialPresent: true, login: { state: "ready" }, currentUser: "maren@example.com", currentActor: { displayName: "Maren" } }),
  },
  {
    name: "rotate Store credential",
    action: { kind: "rotateStoreCredential", storeConnectionId: S.github, environmentVariable: "_GH_TOKEN2" },
    text: "Store credential refreshed from the named environment variable.",
    check: (w, before) => expect(shown(w)).toEqual(shown(before)),
  },
  {
    name: "clear Store credential",
    action: { kind: "clearStoreCredential", storeConnectionId: S.github },
    text: "Store credential cleared from this machine.",
    check: (w) => {
      expect(w.storeConnections[1]).toMatchObject({ credentialPresent: false, login: { state: "needs_login" }, currentUser: null });
      expect(grilling(w, G.apiRateLimits)!.isAuthor).toBe(false);
    },
  },
  {
    name: "begin GitHub login",
    action: { kind: "beginGithubLogin", storeConnectionId: S.github },
    text: "Native Store login started.",
    check: (w) => expect(w.storeConnections[1]!.login.state).toBe("authorizing"),
  },
  {
    name: "begin Linear login",
    action: { kind: "beginLinearLogin", storeConnectionId: S.linear },
    text: "Native Store login started.",
    check: (w) => expect(w.storeConnections[2]).toMatchObject({ login: { state: "authorizing" }, currentUser: null }),
  },
  {
    name: "refresh Linear login that is under way",
    setup: [{ kind: "beginLinearLogin", storeConnectionId: S.linear }],
    action: { kind: "refreshLinearLogin", storeConnectionId: S.linear },
    text: "Linear login state refreshed.",
    check: (w) => {
      expect(w.storeConnections[2]).toMatchObject({ login: { state: "ready" }, available: true, currentUser: "maren@example.com" });
      expect(w.openPoolThreads.map((r) => r.threadId)).toContain("thread-roadmap-triage");
    },
  },
  {
    name: "remove Provider Connection",
    action: { kind: "removeProviderConnection", providerConnectionId: P.claude },
    text: "Provider Connection removed from this machine.",
    check: (w) => {
      expect(w.activeProviderConnectionId).toBeNull();
      expect(w.runtime.providerConnections.map((c) => c.providerConnectionId)).not.toContain(P.claude);
    },
  },
  {
    name: "recheck harness accounts",
    action: { kind: "recheckHarnessAccounts" },
    text: "Agent Harness accounts checked again.",
    check: (w, before) => expect(shown(w)).toEqual(shown(before)),
  },
  {
    name: "rotate Provider credential",
    action: { kind: "rotateProviderCredential", providerConnectionId: P.anthropicKey, apiKey: "sk-ant-demo" },
    text: "Provider credential rotated on this machine.",
    check: (w) => {
      expect(w.providerConnections[1]).toMatchObject({ credentialStatus: "present", runtimeAvailable: true });
      expect(w.runtime.providerConnections[1]).toMatchObject({ available: true, models: [{ id: "opus" }, { id: "sonnet" }] });
    },
  },
];

describe("preview actions that succeed", () => {
  it.each(successes.map((entry) => [entry.name, entry] as const))("%s", (_, entry) => {
    const backend = backendAfter(entry.setup);
    const before = backend.workspace();
    expect(backend.apply(entry.action)).toEqual({ ok: true, text: entry.text });
    const after = backend.workspace();
    expect(() => readGrillingWorkspaceDto(after)).not.toThrow();
    entry.check(after, before);
  });

  it("numbers each kind of created id on its own, upward within the page", () => {
    const backend = backendAfter([
      answer(G.fieldSync, "thread-field-sync-conflicts", 1, "", ["last-write"]),
      answer(G.billingExport, "thread-billing-format", 1, "Alternative"),
      begin(),
    ]);
    const w = backend.workspace();
    expect(w.grillings[0]!.id).toBe("grilling-demo-1");
    expect(thread(w, G.billingExport, "thread-billing-format").questions[0]!.answers.at(-1)!.id).toBe("answer-demo-2");
    expect(grilling(w, G.fieldSync)!.drives.at(-1)!.id).toBe("drive-demo-1");
  });
});

interface RefusalCase {
  name: string;
  setup?: Action[];
  action: Action;
  text: string;
}

const refusals: RefusalCase[] = [
  { name: "cancel a running Drive", action: { kind: "cancelDrive", ...at(G.themeTokens), driveId: "drive-theme-tokens-2" }, text: T.cancelDrive },
  { name: "cancel a Drive that does not exist", action: { kind: "cancelDrive", ...at("nothing"), driveId: "none" }, text: T.cancelDrive },
  { name: "pin a Grilling of another Store", action: { kind: "pin", ...at(G.apiRateLimits, S.github) }, text: T.notInQueue },
  { name: "archive with a Store id that does not hold it", action: { kind: "archive", ...at(G.apiRateLimits) }, text: T.notInQueue },
  {
    name: "pin a copy that moved",
    setup: [{ kind: "selectActiveStore", storeConnectionId: S.github }],
    action: { kind: "pin", ...at(G.webhookRetries, S.github) },
    text: T.moved,
  },
  {
    name: "answer without an acting user",
    setup: [{ kind: "selectActiveStore", storeConnectionId: S.linear }],
    action: answer(G.roadmapIntake, "thread-roadmap-triage", 1, "Weekly", ["weekly"], S.linear),
    text: T.noLocalUser,
  },
  { name: "archive by a non-Author", action: { kind: "archive", ...at(G.auditRetention) }, text: T.archiveNotAuthor },
  { name: "archive while a Drive runs", action: { kind: "archive", ...at(G.themeTokens) }, text: T.archiveRunning },
  { name: "restore an active Grilling", action: { kind: "restore", ...at(G.fieldSync) }, text: T.notInQueue },
  { name: "delete by a non-Author", action: { kind: "delete", ...at(G.auditRetention) }, text: T.deleteNotAuthor },
  { name: "begin with a blank Brief", action: begin({ brief: "  \n" }), text: T.incompleteBegin },
  { name: "begin with a model the connection lacks", action: begin({ model: "haiku" }), text: T.incompatibleRuntime },
  {
    name: "begin with an unconfigured AI Connection",
    setup: [{ kind: "selectActiveProvider", providerConnectionId: P.anthropicKey }],
    action: begin(),
    text: T.providerNotConfigured,
  },
  {
    name: "begin without an active AI Connection",
    setup: [{ kind: "removeProviderConnection", providerConnectionId: P.claude }],
    action: begin(),
    text: T.noActiveProvider,
  },
  {
    name: "begin without an active Store",
    setup: [{ kind: "removeStoreConnection", storeConnectionId: S.local }],
    action: begin(),
    text: T.noActiveStore,
  },
  { name: "submit on a turn that is not current", action: answer(G.fieldSync, "thread-field-sync-storage", 1, "Late"), text: T.turnNotCurrent },
  { name: "submit on a resolved thread", action: answer(G.releaseNotes, "thread-release-audience", 1, "More"), text: T.threadNotWaiting },
  { name: "submit on an unknown thread", action: answer(G.fieldSync, "thread-none", 1, "Hm"), text: T.threadNotCurrent },
  { name: "submit nothing", action: answer(G.fieldSync, "thread-field-sync-conflicts", 1, "  ", []), text: T.emptyAnswer },
  { name: "submit options to free text", action: answer(G.billingExport, "thread-billing-format", 1, "x", ["a"]), text: T.expectsFreeText },
  { name: "submit an option not offered", action: answer(G.fieldSync, "thread-field-sync-conflicts", 1, "", ["nope"]), text: T.unknownOption },
  {
    name: "submit two options to a single choice",
    action: answer(G.fieldSync, "thread-field-sync-conflicts", 1, "", ["last-write", "server-wins"]),
    text: T.invalidChoice,
  },
  { name: "submit text alone where custom text is not allowed", action: answer(G.fieldSync, "thread-field-sync-storage", 2, "Everything"), text: T.invalidChoice },
  { name: "claim a routed thread", action: { kind: "claimThread", ...at(G.fieldSync), threadId: "thread-field-sync-storage" }, text: T.notClaimable },
  {
    name: "select by a non-Author",
    action: { kind: "selectAnswer", ...at(G.auditRetention), answerId: "answer-audit-storage-1", threadId: "thread-audit-storage", turn: 1 },
    text: T.selectNotAuthor,
  },
  {
    name: "select an Answer of another turn",
    action: { kind: "selectAnswer", ...at(G.fieldSync), answerId: "answer-field-sync-storage-2", threadId: "thread-field-sync-storage", turn: 1 },
    text: T.turnNotCurrent,
  },
  {
    name: "select an Answer that does not exist",
    action: { kind: "selectAnswer", ...at(G.billingExport), answerId: "answer-none", threadId: "thread-billing-format", turn: 1 },
    text: T.answerGone,
  },
  { name: "Drive again without a selected Answer", action: { kind: "driveAgain", ...at(G.fieldSync), threadId: "thread-field-sync-storage", turn: 2 }, text: T.noSelectedAnswer },
  { name: "Drive again by a non-Author", action: { kind: "driveAgain", ...at(G.auditRetention), threadId: "thread-audit-scope", turn: 1 }, text: T.driveNotAuthor },
  { name: "retry a Drive that succeeded", action: { kind: "retryDrive", ...at(G.fieldSync), driveId: "drive-field-sync-1" }, text: T.failedDriveGone },
  { name: "reopen an open thread", action: { kind: "reopenThread", ...at(G.fieldSync), threadId: "thread-field-sync-conflicts" }, text: T.nothingToReopen },
  {
    name: "update to an incompatible runtime",
    action: { kind: "updateRuntime", ...at(G.fieldSync), runtimeSelection: { ...openrouterSelection, reasoningLevel: "ultra" } },
    text: T.incompatibleRuntime,
  },
  ...(
    [
      ["to the same Store", S.local, "maren", T.sameStore],
      ["to a Store that is not connected", S.linear, "maren", T.storeNotConnected],
      ["to an unknown Store", "store-none", "maren", T.noDestination],
      ["without an Author mapping", S.github, " ", T.unmappedAuthor],
    ] as const
  ).map(([name, destination, author, text]) => ({
    name: `migrate ${name}`,
    action: { kind: "migrateGrilling", sourceStoreConnectionId: S.local, destinationStoreConnectionId: destination, grillingId: G.fieldSync, destinationAuthor: author } as Action,
    text,
  })),
  { name: "migrate while a Drive runs", action: { kind: "migrateGrilling", sourceStoreConnectionId: S.local, destinationStoreConnectionId: S.github, grillingId: G.themeTokens, destinationAuthor: "maren-example" }, text: T.cannotMigrate },
  { name: "add an unsupported Provider", action: { kind: "addProviderConnection", providerKind: "mistral", name: "M", apiKey: "k" }, text: T.unsupportedProvider },
  { name: "add OpenRouter without a key", action: { kind: "addProviderConnection", providerKind: "openrouter", name: "", apiKey: "  " }, text: "Enter the OpenRouter API key." },
  { name: "add a Store without a name", action: { kind: "addStoreConnection", storeKind: "sqlite", name: " ", path: "a", profile: "b" }, text: T.storeNameRequired },
  { name: "add a GitHub Store without a repository", action: { kind: "addStoreConnection", storeKind: "github", name: "G", owner: "o", repo: "" }, text: T.storeLocationIncomplete },
  {
    name: "add a Linear OAuth Store without a client id",
    action: { kind: "addStoreConnection", storeKind: "linear", name: "L", teamId: "T", apiBase: "https://api.linear.app/graphql", credentialKind: "oauth_token" },
    text: T.linearClientIdRequired,
  },
  { name: "update the profile of a GitHub Store", action: { kind: "updateLocalProfile", storeConnectionId: S.github, displayName: "M", avatar: null }, text: T.localStoreGone },
  { name: "update the profile to a blank name", action: { kind: "updateLocalProfile", storeConnectionId: S.local, displayName: " ", avatar: null }, text: T.displayNameRequired },
  ...["", "1BAD", "BAD-NAME", "ÄPI"].map((name) => ({
    name: `import the credential of ${JSON.stringify(name)}`,
    action: { kind: "importStoreCredential", storeConnectionId: S.github, environmentVariable: name } as Action,
    text: T.invalidVariable,
  })),
  { name: "remove an unknown Store", action: { kind: "removeStoreConnection", storeConnectionId: "store-none" }, text: T.storeGone },
  { name: "select an unknown Store", action: { kind: "selectActiveStore", storeConnectionId: "store-none" }, text: T.storeGone },
  { name: "remove an unknown Provider", action: { kind: "removeProviderConnection", providerConnectionId: "provider-none" }, text: T.providerGone },
];

describe("preview actions that are refused", () => {
  it.each(refusals.map((entry) => [entry.name, entry] as const))("%s", (_, entry) => {
    const backend = backendAfter(entry.setup);
    const before = backend.workspace();
    expect(backend.apply(entry.action)).toEqual({ ok: false, text: entry.text });
    expect(shown(backend.workspace())).toEqual(shown(before));
  });

  it("hands out no id for a refused action", () => {
    const backend = createPreviewBackend();
    expect(backend.apply(begin({ model: "haiku" })).ok).toBe(false);
    expect(backend.apply(begin()).ok).toBe(true);
    expect(backend.workspace().grillings[0]!.id).toBe("grilling-demo-1");
  });

  it("keeps its own state apart from what callers receive", () => {
    const backend = createPreviewBackend();
    backend.workspace().grillings.length = 0;
    backend.harnessAccounts().length = 0;
    expect(shown(backend.workspace())).toEqual(shown(sampleWorkspace()));
    expect(backend.harnessAccounts()).toEqual(sampleHarnessAccounts());
  });

  it("numbers each snapshot it hands out above the one before, as the app does", async () => {
    const backend = createPreviewBackend();
    const first = backend.workspace().sequence;
    expect(first).toBeGreaterThan(0);
    expect(await backend.invoke("get_grilling_workspace")).toMatchObject({ ok: true, value: { sequence: first + 1 } });
    expect(backend.apply(begin()).ok).toBe(true);
    expect(backend.workspace().sequence).toBe(first + 2);
  });
});

describe("action tables", () => {
  it("cover every action kind", () => {
    const kinds: Record<ActionKind, true> = {
      beginGrilling: true, selectActiveStore: true, selectActiveProvider: true, submitAnswer: true, claimThread: true,
      selectAnswer: true, driveAgain: true, redriveOutcome: true, retryDrive: true, reopenThread: true, cancelDrive: true,
      updateRuntime: true, migrateGrilling: true, pin: true, unpin: true, archive: true, restore: true, delete: true,
      addProviderConnection: true, addStoreConnection: true, updateLocalProfile: true, removeStoreConnection: true,
      importStoreCredential: true, rotateStoreCredential: true, clearStoreCredential: true, beginGithubLogin: true,
      beginLinearLogin: true, refreshLinearLogin: true, removeProviderConnection: true, recheckHarnessAccounts: true,
      rotateProviderCredential: true,
    };
    const succeeded = new Set(successes.map((entry) => entry.action.kind));
    const refused = new Set(refusals.map((entry) => entry.action.kind));
    expect(Object.keys(kinds).filter((kind) => !succeeded.has(kind as ActionKind))).toEqual(["cancelDrive"]);
    expect(refused.has("cancelDrive")).toBe(true);
  });
});

type CommandName = keyof typeof Commands;

describe("preview direct calls", () => {
  const grillingRequest = { storeConnectionId: S.local, grillingId: G.fieldSync };
  const rootFolder = { path: kDemoWorkingFolder, available: true, source: "machineDefault", recentId: null };
  const chosen = { path: kDemoChosenFolder, recentId: "demo-chosen" };

  it.each<[CommandName, unknown, unknown]>([
    ["check_for_tarnwick_update", undefined, null],
    ["get_grilling_working_folder", grillingRequest, rootFolder],
    ["pick_grilling_context_root", { currentRoot: null }, chosen],
    ["activate_recent_working_folder", { recentId: "demo-context-root" }, chosen],
    ["activate_grilling_recent_working_folder", { ...grillingRequest, recentId: "demo-chosen" }, chosen],
    ["list_recent_working_folders", undefined, [{ id: "demo-context-root", label: "tarnwick-demo-workspace" }]],
    ["list_grilling_recent_working_folders", grillingRequest, [{ id: "demo-chosen", label: "chosen" }]],
    ["update_grilling_working_folder", { ...grillingRequest, selection: { mode: "machineDefault" } }, rootFolder],
    [
      "update_grilling_working_folder",
      { ...grillingRequest, selection: { mode: "explicit", path: kDemoChosenFolder } },
      { path: kDemoChosenFolder, available: true, source: "bound", recentId: "demo-chosen" },
    ],
  ])("%s answers what its reader accepts", async (name, request, expected) => {
    const outcome = await createPreviewBackend().invoke(name, request);
    expect(outcome).toEqual({ ok: true, value: expected });
    if (outcome.ok) expect(Commands[name].response(outcome.value)).toEqual(expected);
  });

  it("offers automatic-publication settings that read, switched off", async () => {
    const outcome = await createPreviewBackend().invoke("get_spec_auto_publication_settings");
    expect(outcome.ok).toBe(true);
    if (!outcome.ok) return;
    const settings = Commands.get_spec_auto_publication_settings.response(outcome.value);
    expect(settings.setting).toEqual({ state: "off" });
    expect(settings.github).toEqual({ state: "availableToChooseFolder", accountLogin: "maren-example" });
    expect(settings.linear).toEqual([{ state: "blocked", storeConnectionId: S.linear, connectionName: "Linear OAuth", teamId: "PLAT", reason: "linearSignedOut" }]);
  });

  it.each<[string, unknown, string]>([
    ["set_spec_auto_publication", { state: "off" }, kAutoPublicationText],
    ["pick_spec_auto_publication_github_folder", undefined, kAutoPublicationText],
    ["apply_tarnwick_update", undefined, kNeedsAppText],
    ["reconcile_spec_publication", { publicationId: "p" }, kNeedsAppText],
    ["no_such_command", undefined, kNeedsAppText],
    ["get_grilling_working_folder", { storeConnectionId: S.local, grillingId: "grilling-none" }, T.notInQueue],
    ["get_grilling_working_folder", { storeConnectionId: S.github, grillingId: G.fieldSync }, T.notInQueue],
  ])("%s fails with its text", async (name, request, error) => {
    expect(await createPreviewBackend().invoke(name, request)).toEqual({ ok: false, error });
  });

  it("remembers a Grilling's working folder, and the folder chosen when it began", async () => {
    const backend = createPreviewBackend();
    await backend.invoke("update_grilling_working_folder", { ...grillingRequest, selection: { mode: "explicit", path: "/work/elsewhere" } });
    expect(await backend.invoke("get_grilling_working_folder", grillingRequest)).toEqual({
      ok: true,
      value: { path: "/work/elsewhere", available: true, source: "bound", recentId: null },
    });
    backend.apply(begin({ contextRoot: kDemoChosenFolder }));
    const created = { storeConnectionId: S.local, grillingId: "grilling-demo-1" };
    expect(await backend.invoke("get_grilling_working_folder", created)).toMatchObject({ ok: true, value: { path: kDemoChosenFolder, source: "bound" } });
  });
});
