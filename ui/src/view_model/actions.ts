// Every user operation that changes something on the back end, as one value. Views build these
// and hand them to the action dispatcher; the dispatcher turns them into command requests, or
// the browser preview applies them to its sample workspace.

import type { AttachmentInputDto, RuntimeSelectionDto } from "../contract.gen";

interface GrillingTarget {
  storeConnectionId: string;
  grillingId: string;
}

interface ThreadTarget extends GrillingTarget {
  threadId: string;
}

interface TurnTarget extends ThreadTarget {
  turn: number;
}

export type StoreKind = "sqlite" | "github" | "linear";

export type Action =
  | {
      kind: "beginGrilling";
      title: string;
      brief: string;
      attachments: AttachmentInputDto[];
      contextRoot: string | null;
      model: string;
      reasoningLevel: string;
    }
  | { kind: "selectActiveStore"; storeConnectionId: string }
  | { kind: "selectActiveProvider"; providerConnectionId: string }
  | ({
      kind: "submitAnswer";
      body: string;
      selectedOptionIds: string[] | null;
      attachments: AttachmentInputDto[];
    } & TurnTarget)
  | ({ kind: "claimThread" } & ThreadTarget)
  // The thread and turn of the Answer's Question drive the local update of the pending selection.
  | ({ kind: "selectAnswer"; answerId: string; threadId: string; turn: number } & GrillingTarget)
  | ({ kind: "driveAgain" } & TurnTarget)
  | ({ kind: "redriveOutcome"; guidance: string } & GrillingTarget)
  | ({ kind: "retryDrive"; driveId: string } & GrillingTarget)
  | ({ kind: "reopenThread" } & ThreadTarget)
  | ({ kind: "cancelDrive"; driveId: string } & GrillingTarget)
  | ({ kind: "updateRuntime"; runtimeSelection: RuntimeSelectionDto } & GrillingTarget)
  | {
      kind: "migrateGrilling";
      sourceStoreConnectionId: string;
      destinationStoreConnectionId: string;
      grillingId: string;
      destinationAuthor: string;
    }
  | ({ kind: "pin" } & GrillingTarget)
  | ({ kind: "unpin" } & GrillingTarget)
  | ({ kind: "archive" } & GrillingTarget)
  | ({ kind: "restore" } & GrillingTarget)
  | ({ kind: "delete" } & GrillingTarget)
  // providerKind is the connection method's kind: "anthropic_subscription", "openai_subscription",
  // "anthropic_api_key" or "openrouter"; anything else is refused before sending.
  | { kind: "addProviderConnection"; providerKind: string; name: string; apiKey: string | null }
  | {
      kind: "addStoreConnection";
      storeKind: StoreKind;
      name: string;
      path?: string | null;
      profile?: string | null;
      owner?: string | null;
      repo?: string | null;
      teamId?: string | null;
      apiBase?: string | null;
      credentialKind?: string | null;
      clientId?: string | null;
      redirectUri?: string | null;
      authorizationEndpoint?: string | null;
      tokenEndpoint?: string | null;
    }
  | { kind: "updateLocalProfile"; storeConnectionId: string; displayName: string; avatar: string | null }
  | { kind: "removeStoreConnection"; storeConnectionId: string }
  | { kind: "importStoreCredential"; storeConnectionId: string; environmentVariable: string }
  | { kind: "rotateStoreCredential"; storeConnectionId: string; environmentVariable: string }
  | { kind: "clearStoreCredential"; storeConnectionId: string }
  | { kind: "beginGithubLogin"; storeConnectionId: string }
  | { kind: "beginLinearLogin"; storeConnectionId: string }
  | { kind: "refreshLinearLogin"; storeConnectionId: string }
  | { kind: "removeProviderConnection"; providerConnectionId: string }
  | { kind: "recheckHarnessAccounts" }
  | { kind: "rotateProviderCredential"; providerConnectionId: string; apiKey: string };

export type ActionKind = Action["kind"];
export type ActionOf<K extends ActionKind> = Extract<Action, { kind: K }>;

// The key that refuses a second copy of an action while the first is in flight; null for
// actions that may run any number of times at once.
export function inFlightKey(action: Action): string | null {
  switch (action.kind) {
    case "beginGrilling":
      return "begin_grilling";
    case "submitAnswer":
      return `answer:${action.storeConnectionId}:${action.grillingId}:${action.threadId}:${action.turn}`;
    case "selectAnswer":
      return `select:${action.storeConnectionId}:${action.grillingId}`;
    case "driveAgain":
      return `drive:${action.storeConnectionId}:${action.grillingId}:${action.threadId}:${action.turn}`;
    case "redriveOutcome":
      return `redrive-outcome:${action.storeConnectionId}:${action.grillingId}`;
    case "retryDrive":
      return `retry:${action.storeConnectionId}:${action.grillingId}:${action.driveId}`;
    case "reopenThread":
      return `reopen:${action.storeConnectionId}:${action.grillingId}:${action.threadId}`;
    case "cancelDrive":
      return `cancel_drive:${action.storeConnectionId}:${action.grillingId}:${action.driveId}`;
    case "pin":
    case "unpin":
    case "archive":
    case "restore":
    case "delete":
      return `${action.kind}:${action.storeConnectionId}:${action.grillingId}`;
    case "removeStoreConnection":
      return `remove_store:${action.storeConnectionId}`;
    case "clearStoreCredential":
      return `clear_store_credential:${action.storeConnectionId}`;
    case "removeProviderConnection":
      return `remove_provider:${action.providerConnectionId}`;
    default:
      return null;
  }
}
