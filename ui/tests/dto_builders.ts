// The contract records the tests start from: small Grillings, Questions, Answers, Drives, Store
// Connections and workspaces, each a golden record or a plain literal with the test's changes.

import type {
  AnswerDto,
  DeletionModeDto,
  DriveDto,
  DriveResultDto,
  DriveUsageReportDto,
  GrillingDto,
  GrillingWorkspaceDto,
  QuestionDto,
  QuestionThreadDto,
  RuntimeSelectionDto,
  StoreConnectionDto,
} from "../src/contract.gen";
import { kDeletionWording } from "../src/view_model/deletion_wording";
import { goldens } from "./goldens";

const golden = <T>(name: string): T => JSON.parse(goldens.find((g) => g.name === name)!.text) as T;

// ---------------------------------------------------------------------------------------------
// Grillings

// A full Grilling (threads, questions, answers, drives), active, under the given ids.
export function grilling(id: string, storeConnectionId = "s-1", change: Partial<GrillingDto> = {}): GrillingDto {
  const base = golden<GrillingDto>("grilling with every member");
  return { ...base, id, storeConnectionId, lifecycle: "active", copyState: "authoritative", ...change };
}

// A Grilling with no threads, Drives, Outcome or pending selection, authored by the user.
export function bare(id: string, change: Partial<GrillingDto> = {}, storeConnectionId = "s-1"): GrillingDto {
  return grilling(id, storeConnectionId, {
    title: `Grilling ${id}`,
    isAuthor: true,
    threads: [],
    drives: [],
    outcome: null,
    complete: false,
    pendingAnswerSelectionTurn: null,
    ...change,
  });
}

// Grilling g-1 of Store s-1 by "ana", with a brief and nothing else yet.
export function grillingOf(change: Partial<GrillingDto> = {}): GrillingDto {
  return grilling("g-1", "s-1", {
    author: "ana",
    brief: "Decide pricing.",
    briefAttachments: [],
    threads: [],
    drives: [],
    outcome: null,
    pendingAnswerSelectionTurn: null,
    complete: false,
    ...change,
  });
}

// ---------------------------------------------------------------------------------------------
// Threads, Questions and Answers

export function thread(id: string, change: Partial<QuestionThreadDto> = {}): QuestionThreadDto {
  return {
    id,
    title: `Thread ${id}`,
    state: "open",
    understanding: null,
    resolutionSourceDriveId: null,
    superseded: false,
    questions: [],
    ...change,
  };
}

export function question(threadId: string, turn: number, change: Partial<QuestionDto> = {}): QuestionDto {
  return {
    threadId,
    turn,
    number: turn,
    presentation: { kind: "free_text" },
    body: `Question ${threadId}/${turn}`,
    routedTo: null,
    selectedAnswerId: null,
    producedByDriveId: null,
    superseded: false,
    answers: [],
    ...change,
  };
}

export function answer(id: string, change: Partial<AnswerDto> = {}): AnswerDto {
  return {
    id,
    answerer: "ben",
    body: `Answer ${id}`,
    choiceResponse: null,
    attachments: [],
    attachmentRejectionWarning: null,
    order: 1,
    selected: false,
    ...change,
  };
}

// ---------------------------------------------------------------------------------------------
// Drives

export function drive(id: string, threadId: string | null, turn: number | null, change: Partial<DriveDto> = {}): DriveDto {
  return {
    id,
    target: threadId === null ? "initial" : "question",
    threadId,
    turn,
    status: "succeeded",
    failureMessage: null,
    execution: null,
    superseded: false,
    result: null,
    ...change,
  };
}

// A Drive that ran and left a result.
export function resultDrive(
  id: string,
  threadId: string | null,
  turn: number | null,
  result: DriveResultDto,
  change: Partial<DriveDto> = {},
): DriveDto {
  return drive(id, threadId, turn, { result, ...change });
}

export const runtime: RuntimeSelectionDto = {
  harness: "codex",
  provider: "openai_subscription",
  providerConnectionId: "p-1",
  model: "gpt-5-codex",
  reasoningLevel: "high",
};

export function executed(usage: DriveUsageReportDto | null = null): Pick<DriveDto, "execution"> {
  return { execution: { runtimeSelection: runtime, usage } };
}

export function reported(
  inputTokens: number,
  outputTokens: number,
  change: Partial<Extract<DriveUsageReportDto, { state: "reported" }>> = {},
): DriveUsageReportDto {
  return {
    state: "reported",
    inputTokens,
    cachedInputTokens: null,
    outputTokens,
    reasoningOutputTokens: null,
    estimatedUsdMicros: null,
    scope: "invocation",
    ...change,
  };
}

// ---------------------------------------------------------------------------------------------
// Workspaces and Store Connections

export function workspace(change: Partial<GrillingWorkspaceDto> = {}): GrillingWorkspaceDto {
  const base = golden<GrillingWorkspaceDto>("workspace without a store");
  return { ...base, activeStoreConnectionId: "s-1", activeProviderConnectionId: "p-1", ...change };
}

const kDeletion: Record<DeletionModeDto, StoreConnectionDto["deletion"]> = kDeletionWording;

export function deletion(mode: DeletionModeDto): StoreConnectionDto["deletion"] {
  return kDeletion[mode];
}

export function store(id: string, currentUser: string | null, mode: DeletionModeDto = "permanent"): StoreConnectionDto {
  const base = workspace().storeConnections[0]!;
  return { ...base, id, name: `Store ${id}`, currentUser, deletion: deletion(mode) };
}

// A workspace of the given Grillings under Store s-1, whose current user is "ana".
export function view(change: Partial<GrillingWorkspaceDto> = {}): GrillingWorkspaceDto {
  return workspace({
    storeConnections: [store("s-1", "ana"), store("s-2", "ana")],
    grillings: [],
    archivedGrillings: [],
    pinnedGrillingIds: [],
    ...change,
  });
}
