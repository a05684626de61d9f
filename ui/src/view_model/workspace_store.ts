// The workspace as views see it: one reactive state, the dispatcher that changes it, and the
// guarded reload. Views take it from the context and never reach the host themselves.

import { createContext, createSignal, useContext, type Accessor } from "solid-js";
import type { DriveProgressDto } from "../contract.gen";
import {
  decideReload,
  installRefreshListener,
  reloadFailureToast,
  UnsentChangesRegistry,
  type CommandBridge,
  type PageEvents,
} from "../bridge";
import type { Action, ActionOf } from "./actions";
import { createDispatcher } from "./dispatcher";
import type { PreviewBackend } from "./preview_api";
import { initialState, type ToastKind, type WorkspaceState } from "./workspace";

// "confirm" shows the reload dialog; "reloading" keeps it up while a confirmed reload runs. A
// reload that needs no confirmation leaves the request at "none".
export type ReloadRequest = "none" | "confirm" | "reloading";

export interface PageEnvironment extends PageEvents {
  // The navigator's platform text, which decides the command modifier of the reload shortcut.
  platform: string;
}

export interface WorkspaceOptions {
  bridge: CommandBridge;
  preview: PreviewBackend | null;
  // Where the refresh request is listened for; the page's window when left out.
  page?: PageEnvironment | null;
}

export interface Workspace {
  readonly hostPresent: boolean;
  // For dialogs that own their request (working folders, specs, updates).
  readonly bridge: CommandBridge;
  state: Accessor<WorkspaceState>;
  dispatch(action: Action): Promise<void>;
  pushToast(text: string, kind: ToastKind): void;
  dismissToast(id: number): void;
  refresh(): Promise<void>;
  retryLoad(): Promise<void>;
  selectGrilling(grillingId: string | null): void;
  requestNewGrilling(): void;
  onDriveProgress(progress: DriveProgressDto): void;
  onActionSucceeded(listener: (action: Action) => void): () => void;
  onAnswerConfirmed(listener: (action: ActionOf<"submitAnswer">) => void): () => void;
  // Loads the workspace, subscribes to the events and listens for the refresh request. Once.
  start(): Promise<void>;
  // A view with a draft that a reload would lose registers a check; the returned function
  // removes it.
  registerUnsentChanges(check: () => boolean): () => void;
  requestReload(): Promise<void>;
  confirmReload(): Promise<void>;
  cancelReload(): void;
  reloadRequest: Accessor<ReloadRequest>;
}

function windowPage(): PageEnvironment | null {
  const scope = globalThis as { window?: PageEvents; navigator?: { platform?: string } };
  if (scope.window === undefined || typeof scope.window.addEventListener !== "function") return null;
  const page = scope.window;
  return {
    addEventListener: (type, listener) => page.addEventListener(type, listener),
    platform: scope.navigator?.platform ?? "",
  };
}

export function createWorkspace(options: WorkspaceOptions): Workspace {
  const { bridge } = options;
  // Snapshot steps keep unchanged records and lists as they were, so a plain signal over the
  // immutable state leaves keyed rows alone.
  const [state, setState] = createSignal<WorkspaceState>(initialState(bridge.hostPresent));
  const [reloadRequest, setReloadRequest] = createSignal<ReloadRequest>("none");
  const dispatcher = createDispatcher({
    bridge,
    preview: options.preview,
    getState: state,
    setState: (next) => setState(() => next),
  });
  const unsent = new UnsentChangesRegistry();
  let started = false;

  async function reload(): Promise<void> {
    const outcome = await bridge.reloadWindow();
    if (!outcome.ok) {
      setReloadRequest("none");
      dispatcher.pushToast(reloadFailureToast(bridge.hostPresent, outcome.error), "error");
    }
  }

  async function requestReload(): Promise<void> {
    if (reloadRequest() !== "none") return;
    if (decideReload(unsent.any(), state().inFlight.held) === "confirmFirst") {
      setReloadRequest("confirm");
      return;
    }
    await reload();
  }

  return {
    hostPresent: bridge.hostPresent,
    bridge,
    state,
    dispatch: dispatcher.dispatch,
    pushToast: dispatcher.pushToast,
    dismissToast: dispatcher.dismissToast,
    refresh: () => dispatcher.refresh(),
    retryLoad: dispatcher.retryLoad,
    selectGrilling: dispatcher.selectGrilling,
    requestNewGrilling: dispatcher.requestNewGrilling,
    onDriveProgress: dispatcher.onDriveProgress,
    onActionSucceeded: dispatcher.onActionSucceeded,
    onAnswerConfirmed: dispatcher.onAnswerConfirmed,
    async start() {
      if (started) return;
      started = true;
      const page = options.page === undefined ? windowPage() : options.page;
      if (page !== null) {
        installRefreshListener(page, bridge.hostPresent, page.platform, () => void requestReload());
      }
      await dispatcher.start();
    },
    registerUnsentChanges: (check) => unsent.register(check),
    requestReload,
    async confirmReload() {
      if (reloadRequest() !== "confirm") return;
      setReloadRequest("reloading");
      await reload();
    },
    cancelReload() {
      if (reloadRequest() === "confirm") setReloadRequest("none");
    },
    reloadRequest,
  };
}

export const WorkspaceContext = createContext<Workspace>();

export function useWorkspace(): Workspace {
  const workspace = useContext(WorkspaceContext);
  if (workspace === undefined) throw new Error("useWorkspace needs a WorkspaceContext provider");
  return workspace;
}
