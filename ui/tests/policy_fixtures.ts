// Small Grillings, Store Connections and views for the policy, selection and Question action tests.

import type {
  AnswerDto,
  DeletionModeDto,
  GrillingDto,
  GrillingWorkspaceDto,
  QuestionDto,
  StoreConnectionDto,
} from "../src/contract.gen";
import type { GrillingRecord } from "../src/view_model/policy";
import { applySnapshot, buildGrillingRecord, initialState, type WorkspaceState } from "../src/view_model/workspace";
import { drive, grilling, thread, workspace } from "./workspace_fixtures";
import { kDeletionWording } from "../src/view_model/deletion_wording";

export { drive, thread };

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

export function ready(dto: GrillingWorkspaceDto): WorkspaceState {
  return applySnapshot(initialState(true), dto);
}

export function recordOf(dto: GrillingDto, pinned = false): GrillingRecord {
  return buildGrillingRecord(dto, pinned, dto.lifecycle === "archived");
}
