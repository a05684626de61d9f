// What the workspace needs from the browser-preview back end: a sample workspace that it changes
// in place, the actions applied to it, and answers to the calls views make themselves.

import type { Outcome, PreviewCommands } from "../bridge";
import type { GrillingWorkspaceDto, HarnessAccountStatusDto } from "../contract.gen";
import type { Action } from "./actions";

export type PreviewResult = { ok: true; text: string } | { ok: false; text: string };

export interface PreviewBackend extends PreviewCommands {
  // The current sample workspace, as a snapshot taken now: its number is above every one handed
  // out before. The preview may change this value in place later, so the workspace copies it
  // before keeping it.
  workspace(): GrillingWorkspaceDto;
  harnessAccounts(): HarnessAccountStatusDto[];
  // Checks the action against the sample and changes it when it passes; the text is the
  // success or error toast.
  apply(action: Action): PreviewResult;
  // Direct calls: working folders, specs, update checks. Same names and requests as the host's;
  // a name the preview does not know fails as one that needs the app.
  invoke(name: string, request?: unknown): Promise<Outcome<unknown>>;
}
