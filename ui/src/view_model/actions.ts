// Every user operation that changes something on the back end, as one value. Views build these
// and hand them to the action dispatcher; the dispatcher turns them into command requests, or
// the browser preview applies them to its sample workspace.

import type {
  BeginGrillingRequest,
  CancelDriveRequest,
  ClaimThreadRequest,
  GrillingLocationRequest,
  MigrateGrillingRequest,
  ProviderConnectionIdRequest,
  QuestionTurnRequest,
  RedriveOutcomeRequest,
  RetryDriveRequest,
  RotateProviderCredentialRequest,
  SelectAnswerRequest,
  StoreConnectionIdRequest,
  StoreCredentialEnvironmentRequest,
  SubmitAnswerRequest,
  UpdateLocalActorProfileRequest,
  UpdateRuntimeRequest,
} from "../contract.gen";

// Most actions carry exactly the request of their command; the rest are forms that the
// dispatcher checks and turns into one.

export type StoreKind = "sqlite" | "github" | "linear";

export type Action =
  | ({ kind: "beginGrilling" } & BeginGrillingRequest)
  | ({ kind: "selectActiveStore" } & StoreConnectionIdRequest)
  | ({ kind: "selectActiveProvider" } & ProviderConnectionIdRequest)
  // The dispatcher gives each submission its id as it sends it; views leave it out.
  | ({ kind: "submitAnswer" } & Omit<SubmitAnswerRequest, "submissionId"> & { submissionId?: string | null })
  | ({ kind: "claimThread" } & ClaimThreadRequest)
  // The thread and turn of the Answer's Question drive the local update of the pending selection.
  | ({ kind: "selectAnswer"; threadId: string; turn: number } & SelectAnswerRequest)
  | ({ kind: "driveAgain" } & QuestionTurnRequest)
  | ({ kind: "redriveOutcome"; guidance: string } & RedriveOutcomeRequest)
  | ({ kind: "retryDrive" } & RetryDriveRequest)
  | ({ kind: "reopenThread" } & ClaimThreadRequest)
  | ({ kind: "cancelDrive" } & CancelDriveRequest)
  | ({ kind: "updateRuntime" } & UpdateRuntimeRequest)
  | ({ kind: "migrateGrilling" } & MigrateGrillingRequest)
  | ({ kind: "pin" } & GrillingLocationRequest)
  | ({ kind: "unpin" } & GrillingLocationRequest)
  | ({ kind: "archive" } & GrillingLocationRequest)
  | ({ kind: "restore" } & GrillingLocationRequest)
  | ({ kind: "delete" } & GrillingLocationRequest)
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
  | ({ kind: "updateLocalProfile" } & UpdateLocalActorProfileRequest)
  | ({ kind: "removeStoreConnection" } & StoreConnectionIdRequest)
  | ({ kind: "importStoreCredential" } & StoreCredentialEnvironmentRequest)
  | ({ kind: "rotateStoreCredential" } & StoreCredentialEnvironmentRequest)
  | ({ kind: "clearStoreCredential" } & StoreConnectionIdRequest)
  | ({ kind: "beginGithubLogin" } & StoreConnectionIdRequest)
  | ({ kind: "beginLinearLogin" } & StoreConnectionIdRequest)
  | ({ kind: "refreshLinearLogin" } & StoreConnectionIdRequest)
  | ({ kind: "removeProviderConnection" } & ProviderConnectionIdRequest)
  | { kind: "recheckHarnessAccounts" }
  | ({ kind: "rotateProviderCredential" } & RotateProviderCredentialRequest);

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
