// The workspace the spec suites start from: one Grilling, complete with its Outcome, whose
// Outcome Drive ("d.9") has a ready spec draft ("sd-1").

import { golden } from "./harness.mjs";

export function resolvedWorkspace({ editVersion = 2, publication = null } = {}) {
  const workspace = golden("workspace with every list");
  const grilling = workspace.grillings[0];
  Object.assign(grilling, {
    isAuthor: true,
    copyState: "authoritative",
    complete: true,
    outcome: "Ship in May.",
    threads: [],
    drives: [
      {
        id: "d.9",
        target: "outcome",
        threadId: null,
        turn: null,
        status: "succeeded",
        failureMessage: null,
        execution: { runtimeSelection: { ...grilling.runtimeSelection, harness: "codex" }, usage: null },
        superseded: false,
        result: { kind: "grillingOutcome", body: "Ship in May." },
      },
    ],
  });
  workspace.specDrafts = [
    {
      draftId: "sd-1",
      revision: { grillingId: grilling.id, outcomeDriveId: "d.9" },
      state: "ready",
      editVersion,
      publication,
      publicationNotice: null,
      failureReason: null,
    },
  ];
  return workspace;
}
