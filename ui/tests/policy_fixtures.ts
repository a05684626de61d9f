// Workspace states and Grilling records built from contract records, for the policy, selection
// and Question action tests.

import type { GrillingDto, GrillingWorkspaceDto } from "../src/contract.gen";
import type { GrillingRecord } from "../src/view_model/policy";
import { applySnapshot, buildGrillingRecord, initialState, type WorkspaceState } from "../src/view_model/workspace";

export function ready(dto: GrillingWorkspaceDto): WorkspaceState {
  return applySnapshot(initialState(true), dto);
}

export function recordOf(dto: GrillingDto, pinned = false): GrillingRecord {
  return buildGrillingRecord(dto, pinned, dto.lifecycle === "archived");
}
