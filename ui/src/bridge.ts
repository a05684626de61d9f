// The one path between the interface and the back end. With the desktop host, commands go to
// its invoke function and events come through its listen function; in an ordinary browser the
// same calls go to the preview back end and nothing is subscribed.

import {
  ContractError,
  eventReaders,
  invokeCommand,
  type CommandName,
  type CommandRequest,
  type CommandResponse,
  type DriveProgressDto,
  type GrillingWorkspaceDto,
  type HarnessAccountStatusDto,
} from "./contract.gen";
import { hasHost, type HostFunctions } from "./host";
import { createWorkspaceReader, type WorkspaceReader } from "./workspace_reader";

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

// ---------------------------------------------------------------------------------------------
// Failure texts

function nonBlank(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

function member(value: unknown, key: string): unknown {
  if ((typeof value !== "object" && typeof value !== "function") || value === null) return undefined;
  try {
    return (value as Record<string, unknown>)[key];
  } catch {
    return undefined;
  }
}

// The back end's own error shape: both members present and saying something.
function commandErrorMessage(value: unknown): string | null {
  if (typeof value !== "object" || value === null) return null;
  const code = member(value, "code");
  const message = member(value, "message");
  return nonBlank(code) && nonBlank(message) ? message : null;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

// The text shown for any refusal, whatever form the host rejected with. The code is never shown,
// and the message is shown exactly as sent.
export function failureText(refusal: unknown): string {
  const direct = commandErrorMessage(refusal);
  if (direct !== null) return direct;

  const parsed = typeof refusal === "string" ? parseJson(refusal) : undefined;
  const fromJson = commandErrorMessage(parsed);
  if (fromJson !== null) return fromJson;

  if (typeof refusal !== "string") {
    const message = member(refusal, "message");
    if (nonBlank(message)) return message;
  }

  if (typeof refusal === "string") {
    const message = member(parsed, "message");
    if (typeof member(parsed, "code") === "string" && nonBlank(message)) return message;
    return refusal;
  }

  try {
    const json = JSON.stringify(refusal);
    if (typeof json === "string" && json !== "{}" && json !== "null") return json;
  } catch {
    // Cycles and big integers fall through to the diagnostic text.
  }
  return diagnosticText(refusal);
}

// A debug rendering of any value, for refusals that carry nothing better. An empty object shows
// its kind ("Object {}") so the user never sees a bare pair of braces.
export function diagnosticText(value: unknown): string {
  if (value === null) return "null (no failure details)";
  if (value === undefined) return "undefined (no failure details)";
  return inspect(value, 2, new Set());
}

function inspect(value: unknown, depth: number, seen: Set<object>): string {
  switch (typeof value) {
    case "string":
      return JSON.stringify(value);
    case "bigint":
      return `${value}n`;
    case "symbol":
      return value.toString();
    case "function":
      return value.name ? `[Function ${value.name}]` : "[Function (anonymous)]";
    case "object":
      break;
    default:
      return String(value);
  }
  if (value === null) return "null";
  if (seen.has(value)) return "[Circular]";
  if (value instanceof Error) {
    return value.message === "" ? value.name : `${value.name}: ${value.message}`;
  }
  seen.add(value);
  try {
    if (Array.isArray(value)) {
      if (depth < 0) return `Array(${value.length})`;
      const items = value.map((item) => inspect(item, depth - 1, seen));
      return `Array(${value.length}) [${items.join(", ")}]`;
    }
    const prototype = Object.getPrototypeOf(value) as { constructor?: { name?: string } } | null;
    const kind = prototype === null ? "[Object: null prototype]" : prototype.constructor?.name || "Object";
    const keys = Object.keys(value);
    if (keys.length === 0) return `${kind} {}`;
    if (depth < 0) return `${kind} {…}`;
    const entries = keys.map((key) => `${key}: ${inspect(member(value, key), depth - 1, seen)}`);
    return `${kind} { ${entries.join(", ")} }`;
  } finally {
    seen.delete(value);
  }
}

function readerText(error: unknown): string {
  return error instanceof ContractError || error instanceof Error ? error.message : String(error);
}

// Reads a command's answer as its record; a mismatch becomes the caller's failure text.
export function readResult<T>(value: unknown, read: (v: unknown) => T, prefix: string): Outcome<T> {
  try {
    return { ok: true, value: read(value) };
  } catch (error) {
    return { ok: false, error: prefix + readerText(error) };
  }
}

// ---------------------------------------------------------------------------------------------
// The bridge

export interface CommandBridge {
  // Fixed when the bridge is made; the workspace keeps it for the page's lifetime.
  readonly hostPresent: boolean;
  // Carries one command with the argument object the generated invokeCommand builds for it
  // ({request}, {url}, or none at all); a refusal comes back as its failure text.
  send(name: CommandName, args?: Record<string, unknown>): Promise<Outcome<unknown>>;
  // Subscribes to a pushed event; a failed subscription resolves all the same.
  listen(event: string, handler: (event: unknown) => void): Promise<void>;
  openLoginPage(url: string): Promise<Outcome<null>>;
  // Only a failure comes back in practice: a reload that works ends the page.
  reloadWindow(): Promise<Outcome<null>>;
}

// The argument a command takes after its name: its request or URL, or nothing.
export type CommandArgument<N extends CommandName> = CommandRequest<N> extends undefined ? [] : [CommandRequest<N>];

// A command's result: its answer read as its record; or a failure, which is either the back end's
// refusal (`answered` false) or an answer that did not read as the record (`answered` true, with
// the reader's text).
export type CommandOutcome<T> = { ok: true; value: T } | { ok: false; error: string; answered: boolean };

// Sends one command through the generated contract and reads its answer strictly.
export type CommandPort = <N extends CommandName>(
  name: N,
  ...argument: CommandArgument<N>
) => Promise<CommandOutcome<CommandResponse<N>>>;

// A refusal on its way through invokeCommand, told apart from a reader's complaint.
class Refused {
  constructor(readonly error: string) {}
}

// Runs invokeCommand over the bridge's transport, keeping a refusal apart from an answer that
// does not read.
export async function runCommand<N extends CommandName>(
  bridge: Pick<CommandBridge, "send">,
  name: N,
  ...argument: CommandArgument<N>
): Promise<CommandOutcome<CommandResponse<N>>> {
  const transport = async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    const outcome = await bridge.send(command as CommandName, args);
    if (!outcome.ok) throw new Refused(outcome.error);
    return outcome.value;
  };
  try {
    return { ok: true, value: await invokeCommand(transport, name, ...argument) };
  } catch (error) {
    if (error instanceof Refused) return { ok: false, error: error.error, answered: false };
    return { ok: false, error: readerText(error), answered: true };
  }
}

// The answer `get_grilling_workspace` came back with, read by `read`, which may take what did not
// change from the snapshot it read before; otherwise as runCommand. The caller sends the command
// itself and reads the answer only if it will use it: reading megabytes for nothing is not free,
// and the reader keeps what it read last for the next snapshot.
export function readWorkspaceAnswer(
  answer: Outcome<unknown>,
  read: WorkspaceReader,
): CommandOutcome<GrillingWorkspaceDto> {
  if (!answer.ok) return { ok: false, error: answer.error, answered: false };
  try {
    return { ok: true, value: read(answer.value) };
  } catch (error) {
    return { ok: false, error: readerText(error), answered: true };
  }
}

// The snapshot number a workspace answer carries, found without reading the rest, so that an
// answer older than what the page shows is left unread; null when there is none to find (a
// refusal, or an answer whose number does not read, which only the whole reading can report).
export function workspaceAnswerNumber(answer: Outcome<unknown>): number | null {
  if (!answer.ok) return null;
  const number = member(answer.value, "sequence");
  return typeof number === "number" && Number.isSafeInteger(number) && number >= 0 ? number : null;
}

export function commandPort(bridge: Pick<CommandBridge, "send">): CommandPort {
  return (name, ...argument) => runCommand(bridge, name, ...argument);
}

// The outcome with the caller's prefix before the text of an answer that did not read; a refusal
// keeps its own text.
export function prefixUnread<T>(outcome: CommandOutcome<T>, prefix: string): CommandOutcome<T> {
  return outcome.ok || !outcome.answered ? outcome : { ...outcome, error: prefix + outcome.error };
}

// For commands whose answer nothing reads: only a refusal fails.
export function refusalOnly<T>(outcome: CommandOutcome<T>): Outcome<T | undefined> {
  return outcome.ok || !outcome.answered ? outcome : { ok: true, value: undefined };
}

async function settle(call: () => Promise<unknown>): Promise<Outcome<unknown>> {
  try {
    return { ok: true, value: await call() };
  } catch (error) {
    return { ok: false, error: failureText(error) };
  }
}

export interface LoginPageOptions {
  // Asked on every use: the page may have lost or gained its host since start.
  hostPresent?: () => boolean;
  // Whether the page has a window to open another from.
  windowAvailable?: () => boolean;
}

function pageHasWindow(): boolean {
  const scope = globalThis as { window?: unknown; open?: unknown };
  return scope.window !== undefined && scope.window !== null && typeof scope.open === "function";
}

async function openLoginPageWith(
  functions: HostFunctions,
  options: LoginPageOptions,
  url: string,
): Promise<Outcome<null>> {
  if ((options.hostPresent ?? hasHost)()) {
    const outcome = refusalOnly(await runCommand(hostTransport(functions), "open_login_url", url));
    return outcome.ok ? { ok: true, value: null } : outcome;
  }
  if (!(options.windowAvailable ?? pageHasWindow)()) return { ok: false, error: "window is unavailable" };
  let opened: Window | null;
  try {
    opened = functions.openWindow(url, "_blank", "");
  } catch (error) {
    return { ok: false, error: failureText(error) };
  }
  if (opened === null || opened === undefined) {
    return { ok: false, error: "the browser blocked the OAuth window" };
  }
  // The signed-in page must not reach back into this one. "noopener" would also hide whether a
  // pop-up blocker stopped the window, so the link is cut after opening instead.
  try {
    opened.opener = null;
  } catch {
    // A browser that refuses the assignment has already separated the two.
  }
  return { ok: true, value: null };
}

function hostTransport(functions: HostFunctions): Pick<CommandBridge, "send"> {
  return {
    send(name, args) {
      return settle(() => (args === undefined ? functions.invoke(name) : functions.invoke(name, args)));
    },
  };
}

export function createHostBridge(functions: HostFunctions, options: LoginPageOptions = {}): CommandBridge {
  const transport = hostTransport(functions);
  return {
    hostPresent: true,
    send: transport.send,
    async listen(event, handler) {
      try {
        await functions.listen(event, handler);
      } catch {
        // A subscription that fails stays failed; the periodic snapshot is still fetched by
        // refreshes.
      }
    },
    openLoginPage(url) {
      return openLoginPageWith(functions, options, url);
    },
    async reloadWindow() {
      const outcome = refusalOnly(await runCommand(transport, "reload_tarnwick_window"));
      return outcome.ok ? { ok: true, value: null } : outcome;
    },
  };
}

export interface PreviewPage {
  reload(): void;
}

function browserReload(): void {
  const location = (globalThis as { location?: { reload?: () => void } }).location;
  if (typeof location?.reload !== "function") throw new Error("the page has no location");
  location.reload();
}

// What the preview bridge needs of the browser-preview back end: answers to commands, by name,
// with the request itself (not wrapped in an argument object).
export interface PreviewCommands {
  invoke(name: CommandName, request?: unknown): Promise<Outcome<unknown>>;
}

export function createPreviewBridge(
  preview: PreviewCommands,
  functions: HostFunctions,
  options: LoginPageOptions & { reload?: () => void } = {},
): CommandBridge {
  const ask = async (name: CommandName, request?: unknown): Promise<Outcome<unknown>> => {
    try {
      return await preview.invoke(name, request);
    } catch (error) {
      return { ok: false, error: failureText(error) };
    }
  };
  return {
    hostPresent: false,
    send(name, args) {
      if (name === "open_login_url" && typeof args?.url === "string") {
        return openLoginPageWith(functions, options, args.url);
      }
      return ask(name, args?.request);
    },
    async listen() {
      // The preview pushes nothing.
    },
    openLoginPage(url) {
      return openLoginPageWith(functions, options, url);
    },
    async reloadWindow() {
      try {
        (options.reload ?? browserReload)();
        return { ok: true, value: null };
      } catch (error) {
        return { ok: false, error: failureText(error) };
      }
    },
  };
}


export function reloadFailureToast(hostPresent: boolean, text: string): string {
  return hostPresent ? `Tarnwick could not reload: ${text}` : "Tarnwick could not reload this browser preview.";
}

// ---------------------------------------------------------------------------------------------
// Events

export const kWorkspaceEvent = "grilling-workspace-updated";
export const kProgressEvent = "grilling-drive-progress";
export const kAccountsEvent = "harness-accounts-updated";
export const kRefreshRequestedEvent = "tarnwick-app-refresh-requested";

export interface WorkspaceEventSink {
  workspace(snapshot: GrillingWorkspaceDto): void;
  progress(progress: DriveProgressDto): void;
  accounts(accounts: HarnessAccountStatusDto[]): void;
  // An error toast's text for a payload that does not read.
  invalid(text: string): void;
}

export function eventPayload(event: unknown): unknown {
  return member(event, "payload") ?? null;
}

export type WorkspaceEventName = typeof kWorkspaceEvent | typeof kProgressEvent | typeof kAccountsEvent;

// Hands one pushed event to the sink; a payload that does not read changes nothing. Workspace
// snapshots go through `readWorkspace`, which may take what did not change from the last one.
export function routeEvent(
  name: WorkspaceEventName,
  event: unknown,
  sink: WorkspaceEventSink,
  readWorkspace: WorkspaceReader = eventReaders[kWorkspaceEvent],
): void {
  const payload = eventPayload(event);
  switch (name) {
    case kWorkspaceEvent: {
      const read = readResult(payload, readWorkspace, "Tarnwick received an invalid workspace update: ");
      if (read.ok) sink.workspace(read.value);
      else sink.invalid(read.error);
      return;
    }
    case kProgressEvent: {
      const read = readResult(payload, eventReaders[kProgressEvent], "");
      if (read.ok) sink.progress(read.value);
      return;
    }
    case kAccountsEvent: {
      const read = readResult(
        payload,
        eventReaders[kAccountsEvent],
        "Tarnwick received an invalid Agent Harness account update: ",
      );
      if (read.ok) sink.accounts(read.value);
      else sink.invalid(read.error);
      return;
    }
  }
}

// Subscribes to the three events in order; the subscriptions live as long as the page. Snapshots
// go through `readWorkspace`, which the workspace's own fetches may share.
export function subscribeWorkspaceEvents(
  bridge: CommandBridge,
  sink: WorkspaceEventSink,
  readWorkspace: WorkspaceReader = createWorkspaceReader(),
): Promise<void> {
  if (!bridge.hostPresent) return Promise.resolve();
  const names: WorkspaceEventName[] = [kWorkspaceEvent, kProgressEvent, kAccountsEvent];
  return Promise.all(
    names.map((name) => bridge.listen(name, (event) => routeEvent(name, event, sink, readWorkspace))),
  ).then(() => undefined);
}

// ---------------------------------------------------------------------------------------------
// Refresh request and reload guard

export interface RefreshKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
  isComposing: boolean;
  defaultPrevented: boolean;
}

// Without the host the browser's own reload shortcut asks for the guarded reload instead.
export function isRefreshShortcut(event: RefreshKey, platform: string): boolean {
  if (event.key !== "r" && event.key !== "R") return false;
  const mac = platform.startsWith("Mac");
  const command = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  return (
    command && !event.altKey && !event.shiftKey && !event.repeat && !event.isComposing && !event.defaultPrevented
  );
}

export interface PageEvents {
  addEventListener(type: string, listener: (event: Event) => void): void;
}

export function installRefreshListener(
  page: PageEvents,
  hostPresent: boolean,
  platform: string,
  onRequest: () => void,
): void {
  if (hostPresent) {
    page.addEventListener(kRefreshRequestedEvent, () => onRequest());
    return;
  }
  page.addEventListener("keydown", (event) => {
    if (!isRefreshShortcut(event as KeyboardEvent, platform)) return;
    event.preventDefault();
    onRequest();
  });
}

export type ReloadDecision = "reloadNow" | "confirmFirst";

export function decideReload(unsentChanges: boolean, heldKeys: readonly string[]): ReloadDecision {
  return unsentChanges || heldKeys.length > 0 ? "confirmFirst" : "reloadNow";
}

// Views with drafts register a check here; the reload guard asks all of them.
export class UnsentChangesRegistry {
  private readonly checks = new Set<() => boolean>();

  register(check: () => boolean): () => void {
    const entry = () => check();
    this.checks.add(entry);
    return () => {
      this.checks.delete(entry);
    };
  }

  any(): boolean {
    for (const check of this.checks) {
      try {
        if (check()) return true;
      } catch {
        // A check that cannot answer is counted as a draft: asking first loses nothing.
        return true;
      }
    }
    return false;
  }
}
