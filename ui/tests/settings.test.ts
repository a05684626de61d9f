import { describe, expect, it } from "vitest";
import type {
  HarnessAccountStatusDto,
  ProviderConnectionDto,
  StoreConfigurationDto,
  StoreConnectionDto,
} from "../src/contract.gen";
import {
  actionBusy,
  actionTag,
  chooseStoreMethod,
  confirmation,
  environmentSubmission,
  initialProfileForm,
  initialStoreForm,
  keyFormMode,
  keySubmission,
  kLegacyLinearNote,
  kLinearAuthorizationEndpoint,
  kLinearRedirectUri,
  kLinearTokenEndpoint,
  kProviderMethods,
  kStoreMethods,
  profileSubmission,
  providerMethodRow,
  providerMethodRows,
  storeActions,
  storeActorName,
  storeFormFields,
  storeFormSubmission,
  storeLocation,
  storeLoginBadge,
  storeMethodOf,
  storeRow,
  useForNewGrillings,
  type ProviderMethodId,
  type StoreForm,
} from "../src/view_model/settings";

// ---------------------------------------------------------------------------------------------
// Fixtures

const method = (id: ProviderMethodId) => kProviderMethods.find((m) => m.providerId === id)!;

const kKinds: Record<ProviderMethodId, ProviderConnectionDto["kind"]> = {
  anthropic_subscription: "anthropic_subscription",
  anthropic_api_key: "anthropic_api_key",
  openai_subscription: "openai_subscription",
  openrouter: "openrouter_api_key",
};

function connection(provider: ProviderMethodId, over: Partial<ProviderConnectionDto> = {}): ProviderConnectionDto {
  const subscription = provider.endsWith("subscription");
  return {
    id: `p-${provider}`,
    name: `My ${provider}`,
    harness: provider === "openai_subscription" || provider === "openrouter" ? "codex" : "claude",
    provider,
    kind: kKinds[provider],
    credentialStatus: subscription ? "native_login" : "present",
    runtimeAvailable: true,
    ...over,
  };
}

function account(harnessId: string, state: HarnessAccountStatusDto["state"], over: Partial<HarnessAccountStatusDto> = {}): HarnessAccountStatusDto {
  return { harnessId, state, identity: null, plan: null, cliVersion: null, signInCommand: null, ...over };
}

const providers = (list: ProviderConnectionDto[], active: string | null = null) => ({
  providerConnections: list,
  activeProviderConnectionId: active,
});

const sqlite: StoreConfigurationDto = { kind: "sqlite", path: "/data/grillings.sqlite", profile: "Maren" };
const github: StoreConfigurationDto = { kind: "github", owner: "example-org", repo: "grillings" };
const linearOAuth: StoreConfigurationDto = {
  kind: "linear",
  teamId: "PLAT",
  apiBase: "https://api.linear.app/graphql",
  credentialKind: "oauth_token",
  oauth: { clientId: "c", redirectUri: "r", authorizationEndpoint: "a", tokenEndpoint: "t" },
};
const linearLegacy: StoreConfigurationDto = { ...linearOAuth, oauth: null };
const linearKey: StoreConfigurationDto = { ...linearOAuth, credentialKind: "api_key", oauth: null };

function store(configuration: StoreConfigurationDto, over: Partial<StoreConnectionDto> = {}): StoreConnectionDto {
  return {
    id: "s-1",
    name: "Team Store",
    currentUser: null,
    currentActor: null,
    deletion: { mode: "permanent", actionLabel: "Delete", confirmation: "", receipt: "", retentionDays: null },
    configuration,
    credentialRequired: false,
    credentialPresent: false,
    available: true,
    availabilityMessage: null,
    login: { state: "ready", message: null },
    ...over,
  };
}

// ---------------------------------------------------------------------------------------------
// AI connection methods

describe("AI connection rows", () => {
  it("lists the four methods in their fixed order, all not set up without connections", () => {
    const rows = providerMethodRows(providers([]), []);
    expect(rows.map((row) => [row.title, row.subtitle, row.badge.text, row.badge.tone])).toEqual([
      ["Claude Code", "Claude Code · Subscription", "Not set up", "muted"],
      ["Claude API key", "Claude Code · API key", "Not set up", "muted"],
      ["ChatGPT subscription", "OpenAI Codex · Subscription", "Not set up", "muted"],
      ["OpenRouter API key", "OpenAI Codex · API key", "Not set up", "muted"],
    ]);
  });

  it("shows a set-up method under its connection's name and judges it as the header chip does", () => {
    const rows = providerMethodRows(providers([connection("openrouter", { name: "Work router" })], "p-openrouter"), []);
    const row = rows[3]!;
    expect([row.title, row.badge.text, row.active, row.useLabel, row.activeText]).toEqual([
      "Work router",
      "Ready",
      true,
      "Use Work router for new Grillings",
      "Work router is the active AI Connection",
    ]);
    // A connection of another provider never sets up this method.
    expect(rows[1]!.connection).toBeNull();
  });

  it("prefers the active connection when a method set up several", () => {
    const first = connection("openrouter", { id: "p-a", name: "A" });
    const second = connection("openrouter", { id: "p-b", name: "B" });
    expect(providerMethodRow(method("openrouter"), providers([first, second], "p-b"), []).title).toBe("B");
    expect(providerMethodRow(method("openrouter"), providers([first, second], null), []).title).toBe("A");
  });

  it.each([
    ["API key, runtime available", "openrouter", { runtimeAvailable: true, credentialStatus: "missing" }, "Ready", "green"],
    ["API key, no runtime, key missing", "anthropic_api_key", { runtimeAvailable: false, credentialStatus: "missing" }, "Needs key", "warning"],
    ["API key, no runtime, key held", "anthropic_api_key", { runtimeAvailable: false }, "Unavailable", "red"],
  ] as const)("status badge: %s", (_name, provider, over, text, tone) => {
    const row = providerMethodRow(method(provider), providers([connection(provider, over)]), []);
    expect(row.badge).toEqual({ text, tone });
  });

  const claude = method("anthropic_subscription");
  const claudeConnection = connection("anthropic_subscription");
  it.each([
    ["no account status yet", [], "Checking…", "muted", "Checking the installed CLI…", null],
    [
      "connected with identity and plan",
      [account("claude", "connected", { identity: "maren@example.com", plan: "Max" })],
      "Connected",
      "green",
      "maren@example.com · Max plan",
      null,
    ],
    ["connected, nothing reported", [account("claude", "connected")], "Connected", "green", "Signed in", null],
    ["connected, plan only", [account("claude", "connected", { plan: "Pro" })], "Connected", "green", "Signed in · Pro plan", null],
    [
      "signed out",
      [account("claude", "signed_out", { signInCommand: "claude /login" })],
      "Signed out",
      "warning",
      null,
      { text: "Sign in with the CLI that owns this account, then Recheck:", command: "claude /login" },
    ],
    [
      "CLI missing",
      [account("claude", "not_installed")],
      "CLI not found",
      "warning",
      null,
      { text: "Tarnwick could not find the CLI on this machine. Install it, then Recheck:", command: null },
    ],
    ["unreadable", [account("claude", "unavailable")], "Unavailable", "red", "Tarnwick could not read this Agent Harness's account.", null],
    ["only the other harness's account", [account("codex", "connected")], "Checking…", "muted", "Checking the installed CLI…", null],
  ] as const)("subscription: %s", (_name, accounts, text, tone, line, hint) => {
    const row = providerMethodRow(claude, providers([claudeConnection]), accounts);
    expect([row.badge.text, row.badge.tone, row.accountLine, row.hint]).toEqual([text, tone, line, hint]);
  });

  it("shows the sign-in hint of a subscription method that is not set up yet", () => {
    const row = providerMethodRow(method("openai_subscription"), providers([]), [account("codex", "signed_out", { signInCommand: "codex login" })]);
    expect(row.badge.text).toBe("Not set up");
    expect(row.hint?.command).toBe("codex login");
  });

  it.each([
    ["not set up", null, "No key saved yet", false],
    ["key held", connection("openrouter"), "Key held in this machine's keychain", true],
    ["key missing", connection("openrouter", { credentialStatus: "missing" }), "No key saved yet", false],
  ] as const)("API-key line: %s", (_name, conn, line, held) => {
    const row = providerMethodRow(method("openrouter"), providers(conn === null ? [] : [conn]), [account("codex", "signed_out")]);
    expect([row.accountLine, row.keyHeld, row.hint]).toEqual([line, held, null]);
  });
});

describe("Use for new Grillings", () => {
  it.each([
    ["set-up method selects its connection", "openrouter", true, { kind: "send", action: { kind: "selectActiveProvider", providerConnectionId: "p-openrouter" } }],
    [
      "ChatGPT subscription adds Personal ChatGPT",
      "openai_subscription",
      false,
      { kind: "send", action: { kind: "addProviderConnection", providerKind: "openai_subscription", name: "Personal ChatGPT", apiKey: null } },
    ],
    [
      "Claude Code adds Personal Claude",
      "anthropic_subscription",
      false,
      { kind: "send", action: { kind: "addProviderConnection", providerKind: "anthropic_subscription", name: "Personal Claude", apiKey: null } },
    ],
    ["OpenRouter without a key asks for it", "openrouter", false, { kind: "needsKey", error: "Enter the OpenRouter API key." }],
    ["Claude API key without a key asks for it", "anthropic_api_key", false, { kind: "needsKey", error: "Enter the Anthropic API key." }],
  ] as const)("%s", (_name, provider, setUp, decision) => {
    const row = providerMethodRow(method(provider), providers(setUp ? [connection(provider)] : []), []);
    expect(useForNewGrillings(row)).toEqual(decision);
  });
});

describe("the key form", () => {
  const notSetUp = providerMethodRow(method("openrouter"), providers([]), []);
  const held = providerMethodRow(method("openrouter"), providers([connection("openrouter")]), []);
  const anthropic = providerMethodRow(method("anthropic_api_key"), providers([]), []);

  it("adds the method's connection under its default name with the key exactly as typed", () => {
    expect(keySubmission(notSetUp, "  sk-or-1 ")).toEqual({
      ok: true,
      action: { kind: "addProviderConnection", providerKind: "openrouter", name: "Personal OpenRouter", apiKey: "  sk-or-1 " },
    });
    expect(keySubmission(anthropic, "sk-ant")).toMatchObject({ ok: true, action: { name: "Anthropic key", apiKey: "sk-ant" } });
  });

  it("rotates the key of a connection the method already set up", () => {
    expect(keySubmission(held, "sk-or-2")).toEqual({
      ok: true,
      action: { kind: "rotateProviderCredential", providerConnectionId: "p-openrouter", apiKey: "sk-or-2" },
    });
  });

  it.each([
    ["blank, not set up", notSetUp, "", "Enter the OpenRouter API key."],
    ["spaces only, set up", held, "   ", "Enter the OpenRouter API key."],
    ["blank Anthropic key", anthropic, "\t", "Enter the Anthropic API key."],
  ])("refuses a %s key with the method's prompt", (_name, row, key, error) => {
    expect(keySubmission(row, key)).toEqual({ ok: false, error });
  });

  it.each([
    ["subscription", providerMethodRow(method("anthropic_subscription"), providers([]), []), false, "none"],
    ["no key yet", notSetUp, false, "open"],
    ["key held", held, false, "replace"],
    ["key held, replacing", held, true, "replacing"],
  ] as const)("mode: %s", (_name, row, replacing, mode) => {
    expect(keyFormMode(row, replacing)).toBe(mode);
  });
});

// ---------------------------------------------------------------------------------------------
// Store Connections

describe("Store rows", () => {
  it.each([
    ["local file", sqlite, "Local SQL", "/data/grillings.sqlite · profile Maren"],
    ["GitHub", github, "GitHub", "example-org/grillings"],
    ["Linear OAuth", linearOAuth, "Linear", "team PLAT"],
    ["Linear API key", linearKey, "Linear", "team PLAT"],
  ] as const)("%s: method badge and location", (_name, configuration, badge, location) => {
    expect([storeMethodOf(configuration).badge, storeLocation(configuration)]).toEqual([badge, location]);
  });

  it.each([
    ["not_required", "No login needed", "muted"],
    ["ready", "Signed in", "primary"],
    ["needs_login", "Signed out", "warning"],
    ["needs_credential", "Needs key", "warning"],
    ["authorizing", "Signing in…", "muted"],
    ["failed", "Sign-in failed", "red"],
    ["awaiting_consent", "awaiting_consent", "muted"],
    ["", "", "muted"],
  ])("login badge of %j", (state, text, tone) => {
    expect(storeLoginBadge(state)).toEqual({ text, tone });
  });

  it.each([
    ["active local file", store(sqlite), true, ["editProfile", "remove"]],
    ["other local file holding a credential", store(sqlite, { credentialPresent: true }), false, ["use", "editProfile", "clearCredential", "remove"]],
    ["GitHub", store(github, { credentialPresent: true }), false, ["use", "connectGithub", "clearCredential", "remove"]],
    ["Linear OAuth", store(linearOAuth), false, ["use", "loginLinear", "refreshLinear", "remove"]],
    ["legacy Linear OAuth", store(linearLegacy, { credentialPresent: true }), true, ["clearCredential", "remove"]],
    ["Linear API key, no credential", store(linearKey), false, ["use", "importEnvKey", "remove"]],
    ["Linear API key, credential held", store(linearKey, { credentialPresent: true }), true, ["rotateEnvKey", "clearCredential", "remove"]],
  ] as const)("actions: %s", (_name, s, active, actions) => {
    expect(storeActions(s, active)).toEqual(actions);
  });

  it("notes a legacy Linear Store and no other", () => {
    expect(storeRow(store(linearLegacy), null).legacyNote).toBe(kLegacyLinearNote);
    expect(storeRow(store(linearOAuth), null).legacyNote).toBeNull();
    expect(storeRow(store(linearKey), null).legacyNote).toBeNull();
  });

  it("names the active Store and labels the switch for the others", () => {
    const s = store(github, { id: "s-9", name: "Team GitHub" });
    expect(storeRow(s, "s-9")).toMatchObject({ active: true, activeText: "Team GitHub is the active Grilling Store" });
    expect(storeRow(s, "s-1")).toMatchObject({ active: false, useLabel: "Use Team GitHub for this workspace" });
  });

  it.each([
    ["actor", { currentUser: "u-1", currentActor: { stableId: "u-1", displayName: "Ana", avatar: null, initials: "A" } }, "Ana"],
    ["user id only", { currentUser: "u-1" }, "u-1"],
    ["nobody", {}, "Not authenticated"],
  ] as const)("acting user: %s", (_name, over, name) => {
    expect(storeActorName(store(sqlite, over))).toBe(name);
  });

  it("shows the availability message only while the Store is unavailable", () => {
    expect(storeRow(store(sqlite, { available: false, availabilityMessage: "Gone." }), null).availabilityMessage).toBe("Gone.");
    expect(storeRow(store(sqlite, { available: true, availabilityMessage: "Stale." }), null).availabilityMessage).toBeNull();
  });
});

describe("the add-store form", () => {
  const form = (method: StoreForm["method"], over: Partial<StoreForm> = {}): StoreForm => ({ ...initialStoreForm(method), ...over });
  const labels = (f: StoreForm) => storeFormFields(f).map((field) => field.label);

  it.each([
    ["sqlite", false, ["Name", "SQL file path", "Local profile name"]],
    ["github", false, ["Name", "Repository owner", "Repository"]],
    ["linear_api_key", true, ["Name", "Team key", "Linear API base"]],
    ["linear_oauth", false, ["Name", "Team key", "Linear API base", "Linear client ID"]],
    ["linear_oauth", true, ["Name", "Team key", "Linear API base", "Linear client ID", "Redirect URI", "Authorization endpoint", "Token endpoint"]],
  ] as const)("%s (advanced %s) shows its fields", (method, showAdvanced, expected) => {
    expect(labels(form(method, { showAdvanced }))).toEqual(expected);
  });

  it("starts from the method's label and the sample values", () => {
    expect(initialStoreForm("linear_oauth")).toMatchObject({
      name: "Linear OAuth",
      path: "tarnwick-grillings.sqlite",
      repo: "grillings",
      teamId: "PLAT",
      apiBase: "https://api.linear.app/graphql",
      clientId: "",
      redirectUri: "http://127.0.0.1:48123/oauth/callback",
      authorizationEndpoint: "https://linear.app/oauth/authorize",
      tokenEndpoint: "https://api.linear.app/oauth/token",
    });
  });

  it("lets an untouched name follow the method and keeps a typed one", () => {
    expect(chooseStoreMethod(form("sqlite"), "github").name).toBe("GitHub CLI");
    expect(chooseStoreMethod(form("sqlite", { name: "Mine", path: "x.sqlite" }), "github")).toMatchObject({ name: "Mine", path: "x.sqlite" });
  });

  it.each([
    ["blank name", form("sqlite", { name: "  " }), "Give the Store Connection a name."],
    ["blank name before blank fields", form("github", { name: "", owner: "" }), "Give the Store Connection a name."],
    ["blank SQL path", form("sqlite", { path: " " }), "Complete the structured Store location fields."],
    ["blank profile", form("sqlite", { profile: "" }), "Complete the structured Store location fields."],
    ["blank repository", form("github", { repo: "" }), "Complete the structured Store location fields."],
    ["blank team key", form("linear_api_key", { teamId: "" }), "Complete the structured Store location fields."],
    [
      "blank Linear client ID",
      form("linear_oauth"),
      "Enter the Linear client ID. Tarnwick cannot start Linear's browser sign-in without it.",
    ],
    ["blank endpoint while shown", form("linear_oauth", { clientId: "c", showAdvanced: true, tokenEndpoint: " " }), "Complete the structured Store location fields."],
  ])("refuses %s", (_name, f, error) => {
    expect(storeFormSubmission(f)).toEqual({ ok: false, error });
  });

  it("sends a local file, a repository and an API-key Linear team without OAuth fields", () => {
    expect(storeFormSubmission(form("sqlite"))).toEqual({
      ok: true,
      action: { kind: "addStoreConnection", storeKind: "sqlite", name: "Local SQL file", path: "tarnwick-grillings.sqlite", profile: "Maren" },
    });
    expect(storeFormSubmission(form("github"))).toMatchObject({ ok: true, action: { storeKind: "github", owner: "example-org", repo: "grillings" } });
    expect(storeFormSubmission(form("linear_api_key"))).toEqual({
      ok: true,
      action: {
        kind: "addStoreConnection",
        storeKind: "linear",
        name: "Linear API key",
        teamId: "PLAT",
        apiBase: "https://api.linear.app/graphql",
        credentialKind: "api_key",
        clientId: null,
        redirectUri: null,
        authorizationEndpoint: null,
        tokenEndpoint: null,
      },
    });
  });

  it("sends the browser sign-in with all four OAuth settings: Linear's defaults while hidden, the typed ones when shown", () => {
    const hidden = form("linear_oauth", { clientId: "client-1", redirectUri: "typed but hidden" });
    expect(storeFormSubmission(hidden)).toMatchObject({
      ok: true,
      action: {
        credentialKind: "oauth_token",
        clientId: "client-1",
        redirectUri: kLinearRedirectUri,
        authorizationEndpoint: kLinearAuthorizationEndpoint,
        tokenEndpoint: kLinearTokenEndpoint,
      },
    });
    const shown = form("linear_oauth", { clientId: "client-1", showAdvanced: true, redirectUri: "http://127.0.0.1:9/cb" });
    expect(storeFormSubmission(shown)).toMatchObject({ ok: true, action: { redirectUri: "http://127.0.0.1:9/cb" } });
  });

  it("lists the four methods with their labels in order", () => {
    expect(kStoreMethods.map((m) => [m.label, m.badge])).toEqual([
      ["Local SQL file", "Local SQL"],
      ["GitHub CLI", "GitHub"],
      ["Linear OAuth", "Linear"],
      ["Linear API key", "Linear"],
    ]);
  });
});

describe("the environment-variable form", () => {
  const fresh = store(linearKey);
  const held = store(linearKey, { credentialPresent: true });
  const invalid = "Use a valid environment variable name, such as OPENROUTER_API_KEY.";

  it.each([
    ["", "Enter the environment variable that contains the credential."],
    ["   ", "Enter the environment variable that contains the credential."],
    ["1LINEAR", invalid],
    ["LINEAR-KEY", invalid],
    ["LINÉAR", invalid],
  ])("refuses %j", (name, error) => {
    expect(environmentSubmission(fresh, name)).toEqual({ ok: false, error });
  });

  it.each([
    ["_A_1", "_A_1"],
    [" LINEAR_API_KEY ", "LINEAR_API_KEY"],
    ["linear_key", "linear_key"],
  ])("accepts %j and sends it trimmed", (name, sent) => {
    expect(environmentSubmission(fresh, name)).toEqual({
      ok: true,
      action: { kind: "importStoreCredential", storeConnectionId: "s-1", environmentVariable: sent },
    });
  });

  it("rotates once a credential is held", () => {
    expect(environmentSubmission(held, "LINEAR_API_KEY")).toMatchObject({ ok: true, action: { kind: "rotateStoreCredential" } });
  });
});

describe("the local profile editor", () => {
  it("starts from the acting profile", () => {
    const s = store(sqlite, { currentActor: { stableId: "a", displayName: "Maren K", avatar: "https://a/x.png", initials: "MK" } });
    expect(initialProfileForm(s)).toEqual({ displayName: "Maren K", avatar: "https://a/x.png" });
    expect(initialProfileForm(store(sqlite))).toEqual({ displayName: "Maren", avatar: "" });
  });

  it.each([
    ["a Store no longer saved", false, { displayName: "Maren", avatar: "" }, { ok: false, error: "Save the Local Store first." }],
    ["a blank name", true, { displayName: "  ", avatar: "" }, { ok: false, error: "Display name is required." }],
    [
      "no avatar",
      true,
      { displayName: "Maren", avatar: "  " },
      { ok: true, action: { kind: "updateLocalProfile", storeConnectionId: "s-1", displayName: "Maren", avatar: null } },
    ],
    [
      "an avatar",
      true,
      { displayName: "Maren", avatar: "https://a/x.png" },
      { ok: true, action: { kind: "updateLocalProfile", storeConnectionId: "s-1", displayName: "Maren", avatar: "https://a/x.png" } },
    ],
  ] as const)("%s", (_name, saved, f, outcome) => {
    expect(profileSubmission("s-1", saved, f)).toEqual(outcome);
  });
});

describe("confirmations", () => {
  it.each([
    [
      { kind: "removeStore", id: "s-1", name: "Team" },
      "remove-store-connection-confirmation",
      "Remove the Store Connection Team?",
      "Remove Store Connection",
      { kind: "removeStoreConnection", storeConnectionId: "s-1" },
    ],
    [
      { kind: "removeProvider", id: "p-1", name: "Router" },
      "remove-provider-connection-confirmation",
      "Remove the Provider Connection Router?",
      "Remove Provider Connection",
      { kind: "removeProviderConnection", providerConnectionId: "p-1" },
    ],
    [
      { kind: "clearCredential", id: "s-2", name: "Team" },
      "clear-store-credential-confirmation",
      "Clear Team's saved credential?",
      "Clear credential",
      { kind: "clearStoreCredential", storeConnectionId: "s-2" },
    ],
  ] as const)("%o", (target, id, title, confirmLabel, action) => {
    const wording = confirmation(target);
    expect([wording.id, wording.title, wording.confirmLabel, wording.action]).toEqual([id, title, confirmLabel, action]);
    expect(wording.body).toContain(target.name);
  });
});

describe("actions in flight", () => {
  const remove = { kind: "removeProviderConnection", providerConnectionId: "p-1" } as const;
  const select = { kind: "selectActiveProvider", providerConnectionId: "p-1" } as const;

  it("tags an action by its kind and connection", () => {
    expect(actionTag(remove)).toBe("removeProviderConnection:p-1");
    expect(actionTag({ kind: "beginLinearLogin", storeConnectionId: "s-1" })).toBe("beginLinearLogin:s-1");
    expect(actionTag({ kind: "recheckHarnessAccounts" })).toBe("recheckHarnessAccounts");
  });

  it("is busy while the dialog waits for it or the dispatcher holds its key, for that connection only", () => {
    expect(actionBusy(select, new Set(["selectActiveProvider:p-1"]), [])).toBe(true);
    expect(actionBusy(select, new Set(["selectActiveProvider:p-2"]), [])).toBe(false);
    expect(actionBusy(remove, new Set(), ["remove_provider:p-1"])).toBe(true);
    expect(actionBusy(remove, new Set(), ["remove_provider:p-2"])).toBe(false);
    // Keyless actions are never busy through another action's key.
    expect(actionBusy(select, new Set(), ["remove_provider:p-1"])).toBe(false);
  });
});
