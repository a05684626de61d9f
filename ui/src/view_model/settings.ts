// The rules of the Settings dialog: the four AI connection methods and what each row shows, the
// Store Connection rows with their badges, locations and actions, and the states of its forms.
// Request checks are the dispatcher's own (`buildRequest`); the forms ask it before sending, so
// a refused form sends nothing and shows the same text the host path would.

import type {
  HarnessAccountStatusDto,
  ProviderConnectionDto,
  StoreConfigurationDto,
  StoreConnectionDto,
} from "../contract.gen";
import { inFlightKey, type Action, type ActionOf, type StoreKind } from "./actions";
import { providerConnectionStatus, type ConnectionStatus } from "./connection_status";
import { buildRequest } from "./dispatcher";

// ---------------------------------------------------------------------------------------------
// Dialog frame

export type SettingsSectionId = "ai-connections" | "grilling-stores" | "app";

export const kSettingsSections: readonly { id: SettingsSectionId; label: string }[] = [
  { id: "ai-connections", label: "AI Connections" },
  { id: "grilling-stores", label: "Grilling Stores" },
  { id: "app", label: "App" },
];

export const kSettingsDescription =
  "How this machine is set up: the CLIs Tarnwick drives, where Grillings are stored, and the app's own preferences. Every credential stays on this machine — Codex, Claude Code, and GitHub CLI each keep their own.";

// ---------------------------------------------------------------------------------------------
// AI connection methods

export type ProviderMethodId = "anthropic_subscription" | "anthropic_api_key" | "openai_subscription" | "openrouter";

export interface ProviderMethod {
  // Also the `provider` text of a connection made by this method.
  providerId: ProviderMethodId;
  label: string;
  harnessId: "claude" | "codex";
  harnessLabel: string;
  credential: "Subscription" | "API key";
  defaultName: string;
  description: string;
}

export const kProviderMethods: readonly ProviderMethod[] = [
  {
    providerId: "anthropic_subscription",
    label: "Claude Code",
    harnessId: "claude",
    harnessLabel: "Claude Code",
    credential: "Subscription",
    defaultName: "Personal Claude",
    description: "Use the Claude subscription already signed in to Claude Code.",
  },
  {
    providerId: "anthropic_api_key",
    label: "Claude API key",
    harnessId: "claude",
    harnessLabel: "Claude Code",
    credential: "API key",
    defaultName: "Anthropic key",
    description: "Paste an Anthropic API key for machine-local keychain storage.",
  },
  {
    providerId: "openai_subscription",
    label: "ChatGPT subscription",
    harnessId: "codex",
    harnessLabel: "OpenAI Codex",
    credential: "Subscription",
    defaultName: "Personal ChatGPT",
    description: "Use the ChatGPT subscription already signed in to OpenAI Codex.",
  },
  {
    providerId: "openrouter",
    label: "OpenRouter API key",
    harnessId: "codex",
    harnessLabel: "OpenAI Codex",
    credential: "API key",
    defaultName: "Personal OpenRouter",
    description: "Paste an OpenRouter API key for machine-local keychain storage.",
  },
];

// The key prompt: the input's placeholder and the text a missing key is refused with.
export function keyPrompt(providerId: string): string {
  switch (providerId) {
    case "anthropic_api_key":
      return "Enter the Anthropic API key.";
    case "openrouter":
      return "Enter the OpenRouter API key.";
    default:
      return "Enter this AI Provider's API key.";
  }
}

export const kSignedOutHint = "Sign in with the CLI that owns this account, then Recheck:";
export const kCliMissingHint = "Tarnwick could not find the CLI on this machine. Install it, then Recheck:";

export interface SignInHint {
  text: string;
  // The account's own sign-in command; null when the CLI reports none.
  command: string | null;
}

export interface ProviderWorkspace {
  providerConnections: readonly ProviderConnectionDto[];
  activeProviderConnectionId: string | null;
}

export interface ProviderMethodRow {
  method: ProviderMethod;
  // The connection this method set up; with several, the active one, else the first.
  connection: ProviderConnectionDto | null;
  title: string;
  subtitle: string;
  badge: ConnectionStatus;
  // The account or key line; null when the sign-in hint takes its place.
  accountLine: string | null;
  hint: SignInHint | null;
  usesKey: boolean;
  keyHeld: boolean;
  active: boolean;
  useLabel: string;
  activeText: string;
}

function methodConnection(method: ProviderMethod, workspace: ProviderWorkspace): ProviderConnectionDto | null {
  const mine = workspace.providerConnections.filter((connection) => connection.provider === method.providerId);
  return mine.find((connection) => connection.id === workspace.activeProviderConnectionId) ?? mine[0] ?? null;
}

function accountOf(method: ProviderMethod, accounts: readonly HarnessAccountStatusDto[]): HarnessAccountStatusDto | null {
  return accounts.find((account) => account.harnessId === method.harnessId) ?? null;
}

function usesKey(method: ProviderMethod): boolean {
  return method.credential === "API key";
}

export function methodStatus(
  connection: ProviderConnectionDto | null,
  accounts: readonly HarnessAccountStatusDto[],
): ConnectionStatus {
  if (connection === null) return { text: "Not set up", tone: "muted" };
  return providerConnectionStatus(connection, accounts);
}

function keyHeld(connection: ProviderConnectionDto | null): boolean {
  return connection !== null && connection.credentialStatus === "present";
}

export function accountLine(
  method: ProviderMethod,
  connection: ProviderConnectionDto | null,
  account: HarnessAccountStatusDto | null,
): string | null {
  if (usesKey(method)) return keyHeld(connection) ? "Key held in this machine's keychain" : "No key saved yet";
  if (account === null) return "Checking the installed CLI…";
  switch (account.state) {
    case "connected": {
      const who = account.identity ?? "Signed in";
      return account.plan === null ? who : `${who} · ${account.plan} plan`;
    }
    case "unavailable":
      return "Tarnwick could not read this Agent Harness's account.";
    case "signed_out":
    case "not_installed":
      return null;
  }
}

export function signInHint(method: ProviderMethod, account: HarnessAccountStatusDto | null): SignInHint | null {
  if (usesKey(method) || account === null) return null;
  if (account.state === "signed_out") return { text: kSignedOutHint, command: account.signInCommand };
  if (account.state === "not_installed") return { text: kCliMissingHint, command: account.signInCommand };
  return null;
}

export function providerMethodRow(
  method: ProviderMethod,
  workspace: ProviderWorkspace,
  accounts: readonly HarnessAccountStatusDto[],
): ProviderMethodRow {
  const connection = methodConnection(method, workspace);
  const account = accountOf(method, accounts);
  const title = connection?.name ?? method.label;
  return {
    method,
    connection,
    title,
    subtitle: `${method.harnessLabel} · ${method.credential}`,
    badge: methodStatus(connection, accounts),
    accountLine: accountLine(method, connection, account),
    hint: signInHint(method, account),
    usesKey: usesKey(method),
    keyHeld: keyHeld(connection),
    active: connection !== null && connection.id === workspace.activeProviderConnectionId,
    useLabel: `Use ${title} for new Grillings`,
    activeText: `${title} is the active AI Connection`,
  };
}

export function providerMethodRows(
  workspace: ProviderWorkspace,
  accounts: readonly HarnessAccountStatusDto[],
): ProviderMethodRow[] {
  return kProviderMethods.map((method) => providerMethodRow(method, workspace, accounts));
}

// What "Use for new Grillings" does on a row: select the connection, add a subscription
// connection under the method's default name, or ask for the key first (nothing is sent).
export type UseDecision =
  | { kind: "send"; action: ActionOf<"selectActiveProvider"> | ActionOf<"addProviderConnection"> }
  | { kind: "needsKey"; error: string };

export function useForNewGrillings(row: ProviderMethodRow): UseDecision {
  if (row.connection !== null) {
    return { kind: "send", action: { kind: "selectActiveProvider", providerConnectionId: row.connection.id } };
  }
  if (row.usesKey) return { kind: "needsKey", error: keyPrompt(row.method.providerId) };
  return {
    kind: "send",
    action: { kind: "addProviderConnection", providerKind: row.method.providerId, name: row.method.defaultName, apiKey: null },
  };
}

// "Save key": adds the method's connection with the key, or rotates the key of the one it set
// up. The key is sent exactly as typed; a blank one is refused with the method's prompt.
export type KeySubmission =
  | { ok: true; action: ActionOf<"addProviderConnection"> | ActionOf<"rotateProviderCredential"> }
  | { ok: false; error: string };

export function keySubmission(row: ProviderMethodRow, apiKey: string): KeySubmission {
  const add: ActionOf<"addProviderConnection"> = {
    kind: "addProviderConnection",
    providerKind: row.method.providerId,
    name: row.method.defaultName,
    apiKey,
  };
  const checked = buildRequest(add);
  if (!checked.ok) return { ok: false, error: checked.error };
  if (row.connection === null) return { ok: true, action: add };
  return { ok: true, action: { kind: "rotateProviderCredential", providerConnectionId: row.connection.id, apiKey } };
}

// The key form of a row: absent (subscription methods), open, or behind "Replace key" while a
// key is held. Only the form opened through "Replace key" offers "Cancel".
export type KeyFormMode = "none" | "open" | "replace" | "replacing";

export function keyFormMode(row: ProviderMethodRow, replacing: boolean): KeyFormMode {
  if (!row.usesKey) return "none";
  if (!row.keyHeld) return "open";
  return replacing ? "replacing" : "replace";
}

// ---------------------------------------------------------------------------------------------
// Store connection methods

export type StoreMethodId = "sqlite" | "github" | "linear_oauth" | "linear_api_key";

export interface StoreMethod {
  id: StoreMethodId;
  storeKind: StoreKind;
  // Linear only: the credential kind the method sends.
  credentialKind: "oauth_token" | "api_key" | null;
  // Also the default name of a new Store Connection.
  label: string;
  badge: string;
  description: string;
  note: string | null;
}

const kSignInNote = "Save it, then use this row's sign-in action — the CLI or browser login keeps the credential.";

export const kStoreMethods: readonly StoreMethod[] = [
  {
    id: "sqlite",
    storeKind: "sqlite",
    credentialKind: null,
    label: "Local SQL file",
    badge: "Local SQL",
    description: "Keep this Grilling Store in a local SQLite file.",
    note: null,
  },
  {
    id: "github",
    storeKind: "github",
    credentialKind: null,
    label: "GitHub CLI",
    badge: "GitHub",
    description: "Use the signed-in GitHub CLI account for a repository.",
    note: kSignInNote,
  },
  {
    id: "linear_oauth",
    storeKind: "linear",
    credentialKind: "oauth_token",
    label: "Linear OAuth",
    badge: "Linear",
    description: "Sign in to Linear in your browser for a team.",
    note: kSignInNote,
  },
  {
    id: "linear_api_key",
    storeKind: "linear",
    credentialKind: "api_key",
    label: "Linear API key",
    badge: "Linear",
    description: "Use a local environment variable for a Linear API key.",
    note: "Save it, then use Import env key to place the key in machine keychain custody.",
  },
];

export function storeMethod(id: StoreMethodId): StoreMethod {
  return kStoreMethods.find((method) => method.id === id) as StoreMethod;
}

// A Linear Store keyed by anything but an API key signs in through the browser.
export function storeMethodOf(configuration: StoreConfigurationDto): StoreMethod {
  switch (configuration.kind) {
    case "sqlite":
      return storeMethod("sqlite");
    case "github":
      return storeMethod("github");
    case "linear":
      return storeMethod(configuration.credentialKind === "api_key" ? "linear_api_key" : "linear_oauth");
  }
}

export function storeLoginBadge(state: string): ConnectionStatus {
  switch (state) {
    case "not_required":
      return { text: "No login needed", tone: "muted" };
    case "ready":
      return { text: "Signed in", tone: "primary" };
    case "needs_login":
      return { text: "Signed out", tone: "warning" };
    case "needs_credential":
      return { text: "Needs key", tone: "warning" };
    case "authorizing":
      return { text: "Signing in…", tone: "muted" };
    case "failed":
      return { text: "Sign-in failed", tone: "red" };
    default:
      return { text: state, tone: "muted" };
  }
}

export function storeLocation(configuration: StoreConfigurationDto): string {
  switch (configuration.kind) {
    case "sqlite":
      return `${configuration.path} · profile ${configuration.profile}`;
    case "github":
      return `${configuration.owner}/${configuration.repo}`;
    case "linear":
      return `team ${configuration.teamId}`;
  }
}

export function storeActorName(store: StoreConnectionDto): string {
  return store.currentActor?.displayName ?? store.currentUser ?? "Not authenticated";
}

export type StoreAction =
  | "use"
  | "editProfile"
  | "connectGithub"
  | "loginLinear"
  | "refreshLinear"
  | "importEnvKey"
  | "rotateEnvKey"
  | "clearCredential"
  | "remove";

export const kLegacyLinearNote =
  "This legacy Linear Store has no public OAuth settings, so Tarnwick cannot start its browser sign-in. Migrate its Grillings, then remove and recreate it with a Linear client ID.";

export const kFixedLocationNote =
  "This Store's location is fixed. Migrate its Grillings before removing and recreating it elsewhere.";

function legacyLinear(store: StoreConnectionDto): boolean {
  const configuration = store.configuration;
  return configuration.kind === "linear" && storeMethodOf(configuration).id === "linear_oauth" && configuration.oauth === null;
}

// The actions a Store row offers, in the order they are shown.
export function storeActions(store: StoreConnectionDto, active: boolean): StoreAction[] {
  const actions: StoreAction[] = active ? [] : ["use"];
  switch (storeMethodOf(store.configuration).id) {
    case "sqlite":
      actions.push("editProfile");
      break;
    case "github":
      actions.push("connectGithub");
      break;
    case "linear_oauth":
      if (!legacyLinear(store)) actions.push("loginLinear", "refreshLinear");
      break;
    case "linear_api_key":
      actions.push(store.credentialPresent ? "rotateEnvKey" : "importEnvKey");
      break;
  }
  if (store.credentialPresent) actions.push("clearCredential");
  actions.push("remove");
  return actions;
}

export interface StoreRow {
  store: StoreConnectionDto;
  method: StoreMethod;
  loginBadge: ConnectionStatus;
  location: string;
  actorName: string;
  // Shown only while the Store is unavailable.
  availabilityMessage: string | null;
  active: boolean;
  useLabel: string;
  activeText: string;
  actions: StoreAction[];
  legacyNote: string | null;
}

export function storeRow(store: StoreConnectionDto, activeStoreConnectionId: string | null): StoreRow {
  const active = store.id === activeStoreConnectionId;
  return {
    store,
    method: storeMethodOf(store.configuration),
    loginBadge: storeLoginBadge(store.login.state),
    location: storeLocation(store.configuration),
    actorName: storeActorName(store),
    availabilityMessage: store.available ? null : store.availabilityMessage,
    active,
    useLabel: `Use ${store.name} for this workspace`,
    activeText: `${store.name} is the active Grilling Store`,
    actions: storeActions(store, active),
    legacyNote: legacyLinear(store) ? kLegacyLinearNote : null,
  };
}

// ---------------------------------------------------------------------------------------------
// The add-store form

export const kSampleProfileName = "Maren";
export const kSampleRepositoryOwner = "example-org";
export const kLinearApiBase = "https://api.linear.app/graphql";
export const kLinearRedirectUri = "http://127.0.0.1:48123/oauth/callback";
export const kLinearAuthorizationEndpoint = "https://linear.app/oauth/authorize";
export const kLinearTokenEndpoint = "https://api.linear.app/oauth/token";
export const kOAuthNote = "OAuth fields are public configuration. Tarnwick never asks for a client secret.";

export interface StoreForm {
  method: StoreMethodId;
  name: string;
  path: string;
  profile: string;
  owner: string;
  repo: string;
  teamId: string;
  apiBase: string;
  clientId: string;
  showAdvanced: boolean;
  redirectUri: string;
  authorizationEndpoint: string;
  tokenEndpoint: string;
}

export type StoreFormField = Exclude<keyof StoreForm, "method" | "showAdvanced">;

export function initialStoreForm(method: StoreMethodId = "sqlite"): StoreForm {
  return {
    method,
    name: storeMethod(method).label,
    path: "tarnwick-grillings.sqlite",
    profile: kSampleProfileName,
    owner: kSampleRepositoryOwner,
    repo: "grillings",
    teamId: "PLAT",
    apiBase: kLinearApiBase,
    clientId: "",
    showAdvanced: false,
    redirectUri: kLinearRedirectUri,
    authorizationEndpoint: kLinearAuthorizationEndpoint,
    tokenEndpoint: kLinearTokenEndpoint,
  };
}

// Switching the method keeps what was typed; a name still equal to the old method's label
// follows the new one.
export function chooseStoreMethod(form: StoreForm, method: StoreMethodId): StoreForm {
  if (form.method === method) return form;
  const name = form.name === storeMethod(form.method).label ? storeMethod(method).label : form.name;
  return { ...form, method, name };
}

export interface StoreFieldSpec {
  field: StoreFormField;
  label: string;
  placeholder?: string;
  // Fields whose browser suggestions would be out of place.
  noAutocomplete?: boolean;
  // Shown only with the advanced OAuth endpoints.
  advanced?: boolean;
}

// The visible fields of the form, in order.
export function storeFormFields(form: StoreForm): StoreFieldSpec[] {
  const fields: StoreFieldSpec[] = [{ field: "name", label: "Name" }];
  switch (form.method) {
    case "sqlite":
      fields.push({ field: "path", label: "SQL file path" }, { field: "profile", label: "Local profile name" });
      break;
    case "github":
      fields.push({ field: "owner", label: "Repository owner" }, { field: "repo", label: "Repository" });
      break;
    case "linear_oauth":
    case "linear_api_key":
      fields.push({ field: "teamId", label: "Team key" }, { field: "apiBase", label: "Linear API base" });
      if (form.method === "linear_oauth") {
        fields.push({ field: "clientId", label: "Linear client ID", noAutocomplete: true });
        if (form.showAdvanced) {
          fields.push(
            { field: "redirectUri", label: "Redirect URI", advanced: true },
            { field: "authorizationEndpoint", label: "Authorization endpoint", advanced: true },
            { field: "tokenEndpoint", label: "Token endpoint", advanced: true },
          );
        }
      }
      break;
  }
  return fields;
}

export function showsAdvancedSwitch(form: StoreForm): boolean {
  return form.method === "linear_oauth";
}

// The action the form sends. The browser sign-in always carries its endpoints: shown, as typed
// (so blanks are refused); hidden, Linear's public defaults. The back end takes the four OAuth
// settings only together.
export function storeFormAction(form: StoreForm): ActionOf<"addStoreConnection"> {
  const method = storeMethod(form.method);
  switch (method.storeKind) {
    case "sqlite":
      return { kind: "addStoreConnection", storeKind: "sqlite", name: form.name, path: form.path, profile: form.profile };
    case "github":
      return { kind: "addStoreConnection", storeKind: "github", name: form.name, owner: form.owner, repo: form.repo };
    case "linear": {
      const base = {
        kind: "addStoreConnection" as const,
        storeKind: "linear" as const,
        name: form.name,
        teamId: form.teamId,
        apiBase: form.apiBase,
        credentialKind: method.credentialKind,
      };
      if (method.credentialKind !== "oauth_token") {
        return { ...base, clientId: null, redirectUri: null, authorizationEndpoint: null, tokenEndpoint: null };
      }
      const advanced = form.showAdvanced;
      return {
        ...base,
        clientId: form.clientId,
        redirectUri: advanced ? form.redirectUri : kLinearRedirectUri,
        authorizationEndpoint: advanced ? form.authorizationEndpoint : kLinearAuthorizationEndpoint,
        tokenEndpoint: advanced ? form.tokenEndpoint : kLinearTokenEndpoint,
      };
    }
  }
}

export type FormSubmission<A extends Action> = { ok: true; action: A } | { ok: false; error: string };

export function storeFormSubmission(form: StoreForm): FormSubmission<ActionOf<"addStoreConnection">> {
  const action = storeFormAction(form);
  const checked = buildRequest(action);
  if (!checked.ok) return { ok: false, error: checked.error };
  return { ok: true, action };
}

// ---------------------------------------------------------------------------------------------
// The environment-variable form and the local profile editor

export const kDefaultEnvironmentVariable = "LINEAR_API_KEY";

// The name is trimmed before it is checked and sent, as the dispatcher does.
export function environmentSubmission(
  store: StoreConnectionDto,
  environmentVariable: string,
): FormSubmission<ActionOf<"importStoreCredential"> | ActionOf<"rotateStoreCredential">> {
  const action = {
    kind: store.credentialPresent ? ("rotateStoreCredential" as const) : ("importStoreCredential" as const),
    storeConnectionId: store.id,
    environmentVariable,
  };
  const checked = buildRequest(action);
  if (!checked.ok) return { ok: false, error: checked.error };
  return { ok: true, action: { ...action, environmentVariable: environmentVariable.trim() } };
}

export interface ProfileForm {
  displayName: string;
  avatar: string;
}

export function initialProfileForm(store: StoreConnectionDto): ProfileForm {
  const profile = store.configuration.kind === "sqlite" ? store.configuration.profile : "";
  return { displayName: store.currentActor?.displayName ?? profile, avatar: store.currentActor?.avatar ?? "" };
}

// `saved`: the Store is still among the workspace's Store Connections.
export function profileSubmission(
  storeConnectionId: string,
  saved: boolean,
  form: ProfileForm,
): FormSubmission<ActionOf<"updateLocalProfile">> {
  if (!saved) return { ok: false, error: "Save the Local Store first." };
  if (form.displayName.trim() === "") return { ok: false, error: "Display name is required." };
  const avatar = form.avatar.trim();
  return {
    ok: true,
    action: { kind: "updateLocalProfile", storeConnectionId, displayName: form.displayName, avatar: avatar === "" ? null : avatar },
  };
}

// ---------------------------------------------------------------------------------------------
// Confirmations

export type ConfirmTarget =
  | { kind: "removeStore"; id: string; name: string }
  | { kind: "removeProvider"; id: string; name: string }
  | { kind: "clearCredential"; id: string; name: string };

export interface Confirmation {
  id: string;
  title: string;
  body: string;
  confirmLabel: string;
  action: ActionOf<"removeStoreConnection"> | ActionOf<"removeProviderConnection"> | ActionOf<"clearStoreCredential">;
}

// Each target has its own command: a Store removal never reaches the Provider command or back.
export function confirmation(target: ConfirmTarget): Confirmation {
  const name = target.name;
  switch (target.kind) {
    case "removeStore":
      return {
        id: "remove-store-connection-confirmation",
        title: `Remove the Store Connection ${name}?`,
        body: `This machine forgets how to reach ${name} — its location, profile and saved credential. The Grillings inside the Store are not deleted, but Tarnwick cannot open them again until the Connection is set up from scratch. If this Store still holds Grillings of its own, Tarnwick refuses and asks you to migrate them first.`,
        confirmLabel: "Remove Store Connection",
        action: { kind: "removeStoreConnection", storeConnectionId: target.id },
      };
    case "removeProvider":
      return {
        id: "remove-provider-connection-confirmation",
        title: `Remove the Provider Connection ${name}?`,
        body: `This machine forgets ${name}, including its saved credential. Grillings that named it keep their history, but no Drive can run on it until the Connection is set up from scratch.`,
        confirmLabel: "Remove Provider Connection",
        action: { kind: "removeProviderConnection", providerConnectionId: target.id },
      };
    case "clearCredential":
      return {
        id: "clear-store-credential-confirmation",
        title: `Clear ${name}'s saved credential?`,
        body: `The Connection to ${name} stays, but its saved credential is dropped and Tarnwick cannot read it back. Reaching the Store again means authenticating or importing the credential once more, which may not be possible if its source is gone.`,
        confirmLabel: "Clear credential",
        action: { kind: "clearStoreCredential", storeConnectionId: target.id },
      };
  }
}

// ---------------------------------------------------------------------------------------------
// Actions in flight

// Names an action of one kind on one connection, so a row can disable what is already running.
export function actionTag(action: Action): string {
  switch (action.kind) {
    case "selectActiveProvider":
    case "rotateProviderCredential":
    case "removeProviderConnection":
      return `${action.kind}:${action.providerConnectionId}`;
    case "addProviderConnection":
      return `${action.kind}:${action.providerKind}`;
    case "selectActiveStore":
    case "updateLocalProfile":
    case "removeStoreConnection":
    case "importStoreCredential":
    case "rotateStoreCredential":
    case "clearStoreCredential":
    case "beginGithubLogin":
    case "beginLinearLogin":
    case "refreshLinearLogin":
      return `${action.kind}:${action.storeConnectionId}`;
    default:
      return action.kind;
  }
}

// Busy while the dialog itself waits for the action, or while the dispatcher holds its key.
export function actionBusy(action: Action, pending: ReadonlySet<string>, held: readonly string[]): boolean {
  if (pending.has(actionTag(action))) return true;
  const key = inFlightKey(action);
  return key !== null && held.includes(key);
}
