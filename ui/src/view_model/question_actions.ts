// Which thread controls the Question Thread panel offers for the Question it shows: the Answer
// composer, "Claim", Drive Again and Reopen. Pure; the back end checks every command again and
// refuses with its own message.

import { inFlightKey } from "./actions";
import { driveStatusOfQuestion, type QuestionRef } from "./transcript";
import { driveAgainTarget, questionFlags, threadSettled, type ActionSource } from "./policy";

// The thread of the shown Question and the turn of that thread's current Question (0 without
// one); none while no Question is shown.
export function questionActionKey(
  grilling: Pick<ActionSource, "threadEntries">,
  shown: Pick<QuestionRef, "threadId"> | null,
): QuestionRef | null {
  if (shown === null) return null;
  const entry = grilling.threadEntries.find((candidate) => candidate.id === shown.threadId);
  return { threadId: shown.threadId, turn: entry?.currentQuestion?.turn ?? 0 };
}

export interface QuestionActions {
  // The thread is listed, not resolved, and has a current Question.
  open: boolean;
  answerAcceptedNow: boolean;
  claimOffered: boolean;
  driveAgainAllowed: boolean;
  // The Drive Again target's own Drive runs or waits, so Drive Again queues behind it.
  driveAgainQueues: boolean;
  reopenOffered: boolean;
  driveAgainTarget: QuestionRef | null;
}

const kNoActions: QuestionActions = {
  open: false,
  answerAcceptedNow: false,
  claimOffered: false,
  driveAgainAllowed: false,
  driveAgainQueues: false,
  reopenOffered: false,
  driveAgainTarget: null,
};

export function questionActions(grilling: ActionSource, key: QuestionRef | null): QuestionActions {
  if (key === null) return kNoActions;
  const flags = questionFlags(grilling, key);
  const target = driveAgainTarget(grilling, key.threadId);
  const targetState = target === null ? null : (driveStatusOfQuestion(grilling.driveStatuses, target)?.state ?? null);
  return {
    open: flags.threadOpen,
    answerAcceptedNow: flags.answerInputAllowed,
    claimOffered: flags.claimable,
    driveAgainAllowed: target !== null && questionFlags(grilling, target).driveAgainReady,
    driveAgainQueues: targetState === "running" || targetState === "queued",
    reopenOffered: flags.reopenOffered,
    driveAgainTarget: target,
  };
}

// ---------------------------------------------------------------------------------------------
// The controls the panel draws

export type GrillingActionSource = ActionSource & { id: string; storeConnectionId: string };

export interface QuestionControls {
  claim: boolean;
  driveAgain: boolean;
  // Drawn but not usable: dimmed and ignoring the pointer.
  driveAgainDisabled: boolean;
  driveAgainLabel: string;
  // The label with the target Question's number, when it is known.
  driveAgainAccessibleLabel: string;
  reopen: boolean;
  reopenLabel: string;
  // The thread and turn a confirmed Drive Again sends.
  driveAgainTarget: QuestionRef | null;
}

export const kDriveAgainLabel = "Drive Again";
export const kQueueDriveAgainLabel = "Queue Drive Again";
export const kDriveAgainPendingLabel = "Drive Again pending";
export const kAwaitingSelectionLabel = "Waiting to confirm the selected Answer before Drive Again";

function questionNumber(grilling: ActionSource, ref: QuestionRef | null): number | null {
  if (ref === null) return null;
  const thread = grilling.threads.find((candidate) => candidate.id === ref.threadId);
  return thread?.questions.find((question) => question.turn === ref.turn)?.number ?? null;
}

export function questionControls(
  grilling: GrillingActionSource,
  key: QuestionRef | null,
  actions: QuestionActions,
  held: readonly string[],
): QuestionControls {
  const target = actions.driveAgainTarget;
  const where = { storeConnectionId: grilling.storeConnectionId, grillingId: grilling.id };
  const isHeld = (heldKey: string | null) => heldKey !== null && held.includes(heldKey);
  const selecting = isHeld(inFlightKey({ kind: "selectAnswer", ...where, answerId: "", threadId: "", turn: 0 }));
  const driving = target !== null && isHeld(inFlightKey({ kind: "driveAgain", ...where, ...target }));
  const reopening = key !== null && isHeld(inFlightKey({ kind: "reopenThread", ...where, threadId: key.threadId }));
  const resolved = key !== null && threadSettled(grilling, key.threadId);

  const driveAgainLabel = selecting
    ? kAwaitingSelectionLabel
    : driving
      ? kDriveAgainPendingLabel
      : actions.driveAgainQueues
        ? kQueueDriveAgainLabel
        : kDriveAgainLabel;
  const number = questionNumber(grilling, target);
  return {
    claim: actions.claimOffered,
    driveAgain: key !== null && !resolved && (actions.driveAgainAllowed || driving || selecting),
    driveAgainDisabled: !actions.driveAgainAllowed,
    driveAgainLabel,
    driveAgainAccessibleLabel: number === null ? driveAgainLabel : `${driveAgainLabel} for Question #${number}`,
    reopen: actions.reopenOffered || reopening,
    reopenLabel: reopening ? "Reopen pending" : "Reopen",
    driveAgainTarget: target,
  };
}
