// The workspace as views see it: one reactive state, the dispatcher that changes it, and the
// guarded reload. Views take it from the context and never reach the host themselves.

import { createContext, createSignal, useContext, type Accessor } from "solid-js";
import type { DriveProgressDto, SpecDraftSummaryDto } from "../contract.gen";
import {
  decideReload,
  installRefreshListener,
  reloadFailureToast,
  UnsentChangesRegistry,
  type CommandBridge,
  type CommandPort,
  type PageEvents,
} from "../bridge";
import type { Action, ActionOf } from "./actions";
import { createDispatcher } from "./dispatcher";
import { currentViewportWidth } from "./layout";
import type { GrillingRecord, ThreadEntry } from "./policy";
import type { PreviewBackend } from "./preview_api";
import {
  focusTargetOf,
  kThreadComposerSelector,
  openThreadEffect,
  openThreadEntry,
  progressAnnouncement,
  readProgress,
  selectableGrilling,
  selectGrillingEffect,
  type DriveKey,
  type FocusTarget,
  type NavigationEffect,
  type ProgressEntry,
} from "./selection";
import { initialState, type ToastKind, type WorkspaceState } from "./workspace";

// "confirm" shows the reload dialog; "reloading" keeps it up while a confirmed reload runs. A
// reload that needs no confirmation leaves the request at "none".
export type ReloadRequest = "none" | "confirm" | "reloading";

export interface PageEnvironment extends PageEvents {
  // The navigator's platform text, which decides the command modifier of the reload shortcut.
  platform: string;
}

// What a navigation and a re-render do to the page's focus and scrolling.
export interface NavigationHost {
  innerWidth(): number | undefined;
  // Runs after one turn of the event loop.
  afterTurn(run: () => void): void;
  // Each does nothing when the element is not there.
  focus(id: string): void;
  scrollIntoView(id: string): void;
  // The focused element when it sits in the Question Thread panel's Answer composer.
  composerFocus(): unknown;
  // Puts the focus back on that element, or on the composer when it is gone.
  restoreComposerFocus(element: unknown): void;
}

export interface WorkspaceOptions {
  bridge: CommandBridge;
  preview: PreviewBackend | null;
  // Where the refresh request is listened for; the page's window when left out.
  page?: PageEnvironment | null;
  // The page's document when left out; null where there is none.
  navigation?: NavigationHost | null;
}

export interface Workspace {
  readonly hostPresent: boolean;
  // Sends one command through the dispatcher and reads its answer as the contract's record, for
  // dialogs that own their request (working folders, specs, updates).
  command: CommandPort;
  state: Accessor<WorkspaceState>;
  dispatch(action: Action): Promise<void>;
  pushToast(text: string, kind: ToastKind): void;
  dismissToast(id: number): void;
  refresh(): Promise<void>;
  retryLoad(): Promise<void>;
  // Opens a Grilling of the active Store, and the named Question Thread in it, then moves the
  // focus to the thread's heading.
  selectGrilling(grillingId: string | null, threadId?: string | null): void;
  // Opens a Question Thread of the open Grilling from its Questions panel.
  openQuestionThread(grillingId: string, threadId: string): void;
  // The Grilling's Outcome post becomes the focus post.
  focusOutcome(grillingId: string): void;
  requestNewGrilling(): void;
  // Writes a local change into the current snapshot's spec drafts until the next snapshot.
  updateSpecDrafts(change: (drafts: readonly SpecDraftSummaryDto[]) => SpecDraftSummaryDto[]): void;
  onDriveProgress(progress: DriveProgressDto): void;
  // The open Grilling's record, its open Question Thread, and the post the last navigation aimed
  // at in it.
  selectedGrilling: Accessor<GrillingRecord | null>;
  openThread: Accessor<ThreadEntry | null>;
  focusPost: Accessor<FocusTarget | null>;
  // The live progress of one Drive; `latest` is its live text, `lines` its history.
  progressOf(key: DriveKey): ProgressEntry | undefined;
  // The text of the polite live region that follows the open Grilling's running Drive.
  progressAnnouncement: Accessor<string>;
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

function documentNavigation(): NavigationHost | null {
  const scope = globalThis as { document?: Document; window?: Window };
  const page = scope.document;
  if (page === undefined || typeof page.getElementById !== "function") return null;
  return {
    innerWidth: currentViewportWidth,
    afterTurn: (run) => void setTimeout(run, 0),
    focus: (id) => page.getElementById(id)?.focus(),
    scrollIntoView: (id) => page.getElementById(id)?.scrollIntoView({ block: "start" }),
    composerFocus() {
      const active = page.activeElement;
      return active !== null && active.closest(kThreadComposerSelector) !== null ? active : null;
    },
    restoreComposerFocus(element) {
      if (element instanceof HTMLElement && element.isConnected) {
        element.focus();
        return;
      }
      page.querySelector<HTMLElement>(kThreadComposerSelector)?.focus();
    },
  };
}

function runNavigation(host: NavigationHost | null, effect: NavigationEffect): void {
  if (host === null) return;
  if (effect.scrollId !== null && effect.scrollAtOnce) host.scrollIntoView(effect.scrollId);
  host.afterTurn(() => {
    host.focus(effect.focusId);
    if (effect.scrollId !== null && !effect.scrollAtOnce) host.scrollIntoView(effect.scrollId);
  });
}

export function createWorkspace(options: WorkspaceOptions): Workspace {
  const { bridge } = options;
  const navigation = options.navigation === undefined ? documentNavigation() : options.navigation;
  // Snapshot steps keep unchanged records and lists as they were, so a plain signal over the
  // immutable state leaves keyed rows alone.
  const [state, setState] = createSignal<WorkspaceState>(initialState(bridge.hostPresent));
  const [reloadRequest, setReloadRequest] = createSignal<ReloadRequest>("none");
  const dispatcher = createDispatcher({
    bridge,
    preview: options.preview,
    getState: state,
    setState: (next) => {
      const before = state();
      // Re-rendering a changed snapshot can take the focus from an Answer being typed.
      const typing = navigation !== null && before.snapshot !== null && next.snapshot !== before.snapshot
        ? navigation.composerFocus()
        : null;
      setState(() => next);
      if (typing !== null && typing !== undefined && navigation !== null) {
        queueMicrotask(() => navigation.restoreComposerFocus(typing));
      }
    },
  });
  const selectedGrilling = () => selectableGrilling(state().snapshot, state().selectedGrillingId);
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
    command: dispatcher.command,
    state,
    dispatch: dispatcher.dispatch,
    pushToast: dispatcher.pushToast,
    dismissToast: dispatcher.dismissToast,
    refresh: () => dispatcher.refresh(),
    retryLoad: dispatcher.retryLoad,
    selectGrilling(grillingId, threadId = null) {
      dispatcher.selectGrilling(grillingId, threadId);
      if (grillingId !== null) runNavigation(navigation, selectGrillingEffect(navigation?.innerWidth()));
    },
    openQuestionThread(grillingId, threadId) {
      dispatcher.openQuestionThread(grillingId, threadId);
      runNavigation(navigation, openThreadEffect(navigation?.innerWidth()));
    },
    focusOutcome: dispatcher.focusOutcome,
    requestNewGrilling: dispatcher.requestNewGrilling,
    updateSpecDrafts: dispatcher.updateSpecDrafts,
    onDriveProgress: dispatcher.onDriveProgress,
    selectedGrilling,
    openThread: () => {
      const grilling = selectedGrilling();
      return grilling === null ? null : openThreadEntry(grilling);
    },
    focusPost: () => focusTargetOf(state().focusPost, state().selectedGrillingId),
    progressOf: (key) => readProgress(state().progress, key),
    progressAnnouncement: () => progressAnnouncement(state().progress, state().snapshot, state().selectedGrillingId),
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
