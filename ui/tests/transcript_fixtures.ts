// Small Grillings for the transcript, post and presentation tests.

import type {
  AnswerDto,
  DriveDto,
  DriveResultDto,
  DriveUsageReportDto,
  GrillingDto,
  QuestionDto,
  RuntimeSelectionDto,
} from "../src/contract.gen";
import { drive, grilling, thread } from "./workspace_fixtures";

export { drive, thread };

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

export function answer(id: string, order: number, change: Partial<AnswerDto> = {}): AnswerDto {
  return {
    id,
    answerer: "ben",
    body: `Answer ${id}`,
    choiceResponse: null,
    attachments: [],
    attachmentRejectionWarning: null,
    order,
    selected: false,
    ...change,
  };
}

export const runtime: RuntimeSelectionDto = {
  harness: "codex",
  provider: "openai_subscription",
  providerConnectionId: "p-1",
  model: "gpt-5-codex",
  reasoningLevel: "high",
};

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

export function executed(usage: DriveUsageReportDto | null = null): Pick<DriveDto, "execution"> {
  return { execution: { runtimeSelection: runtime, usage } };
}
