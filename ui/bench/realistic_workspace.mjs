// A workspace of Grillings as people make them, built from the golden records so every member has
// the record's shape: a Brief of a few paragraphs, three Question Threads whose first Question
// offers choices and was answered, Resolved Understandings, an Outcome on every fifth Grilling
// (with its spec capability), and the open threads' current Questions, routed to nobody, repeated
// in the Open Pool. The texts are made from a fixed word list by a seeded generator, so two runs
// build the same bytes and no two Grillings share a text.

import { readFileSync } from "node:fs";

const goldens = JSON.parse(readFileSync(new URL("../tests/fixtures/contract-golden.json", import.meta.url), "utf8"));
export const golden = (name) => structuredClone(JSON.parse(goldens.find((g) => g.name === name).text));

const kWords = (
  "the launch plan needs owners for billing migration pricing tiers support rota rollout window " +
  "customers expect a clear notice before we change invoices and the finance team wants two weeks " +
  "to reconcile accounts legal asked whether existing contracts keep their terms engineering can ship " +
  "behind a flag but the data export must land first who signs off on the final copy and what happens " +
  "to trial users when the new limits apply we could stage regions one at a time or switch everyone " +
  "together marketing prefers one date while operations wants a quiet weekend with staff on call"
).split(" ");

// A small linear congruential generator: the same seed gives the same text.
function wordsFrom(seed) {
  let state = (seed * 2654435761) >>> 0;
  return (count) => {
    const words = [];
    for (let i = 0; i < count; i += 1) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      words.push(kWords[state % kWords.length]);
    }
    return words;
  };
}

function sentence(words, count) {
  const text = words(count).join(" ");
  return `${text[0].toUpperCase()}${text.slice(1)}.`;
}

function paragraph(words, sentences, perSentence) {
  return Array.from({ length: sentences }, () => sentence(words, perSentence)).join(" ");
}

const kPeople = ["ana", "ben", "cy", "dee", "eli"];

// One Grilling as the fake agent and its users leave it, with its Open Pool entries and, when it
// has an Outcome, its spec capability.
export function realisticGrilling(index, storeConnectionId) {
  const words = wordsFrom(index + 1);
  const grillingTemplate = golden("grilling with every member");
  const driveTemplate = golden("drive with every member");
  const answerTemplate = grillingTemplate.threads[0].questions[1].answers[0];
  const id = `g${index}`;
  const author = kPeople[index % kPeople.length];
  const complete = index % 5 === 4;
  const title = sentence(words, 5).slice(0, -1);
  const grilling = {
    ...grillingTemplate,
    id,
    storeConnectionId,
    title,
    brief: [paragraph(words, 2, 13), paragraph(words, 2, 11), paragraph(words, 2, 10)].join("\n\n"),
    briefAttachments: [],
    attachmentBytesUsed: 0,
    author,
    isAuthor: index % 2 === 0,
    lifecycle: "active",
    copyState: "authoritative",
    copyStoreConnectionId: null,
    pendingAnswerSelectionTurn: null,
    threads: [],
    drives: [],
    outcome: null,
    complete: false,
  };
  const drive = (driveId, target, threadId, turn, result) => ({
    ...structuredClone(driveTemplate),
    id: driveId,
    target,
    threadId,
    turn,
    status: "succeeded",
    failureMessage: null,
    superseded: false,
    result,
  });
  const initialId = `${id}-d0`;
  const initialQuestions = [];
  const openPool = [];
  let number = 0;
  for (let t = 1; t <= 3; t += 1) {
    const threadId = `${id}-t${t}`;
    const threadTitle = sentence(words, 3).slice(0, -1);
    const options = Array.from({ length: 3 }, (_, o) => ({ id: `${threadId}-o${o + 1}`, label: sentence(words, 4) }));
    const firstBody = paragraph(words, 2, 10);
    initialQuestions.push({ threadId, title: threadTitle, body: firstBody, routedTo: null });
    number += 1;
    // Every thread of a complete Grilling was answered and resolved, and the first of every
    // other one; the rest wait for an Answer in the Open Pool.
    const resolved = complete || (t === 1 && index % 2 === 0);
    const answerDriveId = `${threadId}-d1`;
    const answers = [];
    let understanding = null;
    if (resolved) {
      answers.push({
        ...structuredClone(answerTemplate),
        id: `${threadId}-a1`,
        answerer: kPeople[(index + t) % kPeople.length],
        body: paragraph(words, 1, 14),
        choiceResponse: { selectedOptionIds: [options[t % 3].id], customResponse: t === 2 ? sentence(words, 6) : null },
        attachments: [],
        attachmentRejectionWarning: null,
        order: 1,
        selected: true,
      });
      understanding = paragraph(words, 1, 13);
      grilling.drives.push(
        drive(answerDriveId, "question", threadId, 1, { kind: "resolvedUnderstanding", threadId, body: understanding }),
      );
    } else {
      openPool.push({
        storeConnectionId,
        grillingId: id,
        threadId,
        turn: 1,
        grillingTitle: title,
        threadTitle,
        question: firstBody,
        routedTo: null,
        isAuthor: grilling.isAuthor,
      });
    }
    const questions = [
      {
        threadId,
        turn: 1,
        number,
        presentation: { kind: "multiple_choice", options, allow_custom_response: true, selection_mode: "single" },
        body: firstBody,
        routedTo: null,
        selectedAnswerId: answers[0]?.id ?? null,
        producedByDriveId: initialId,
        superseded: false,
        answers,
      },
    ];
    grilling.threads.push({
      id: threadId,
      title: threadTitle,
      state: resolved ? "resolved" : "open",
      understanding,
      resolutionSourceDriveId: resolved ? answerDriveId : null,
      superseded: false,
      questions,
    });
  }
  grilling.drives.unshift(drive(initialId, "initial", null, null, { kind: "initialQuestions", questions: initialQuestions }));
  let capability = null;
  if (complete) {
    const outcomeDriveId = `${id}-d9`;
    const outcome = [paragraph(words, 3, 12), paragraph(words, 2, 12)].join("\n\n");
    grilling.drives.push(drive(outcomeDriveId, "outcome", null, null, { kind: "grillingOutcome", body: outcome }));
    grilling.outcome = outcome;
    grilling.complete = true;
    capability = { grillingId: id, outcomeDriveId, generationAvailable: index % 2 === 0 };
  }
  return { grilling, openPool, capability };
}

// The whole snapshot of `count` such Grillings in the golden workspace's active Store.
export function realisticWorkspace(count) {
  const workspace = golden("workspace with every list");
  const store = workspace.activeStoreConnectionId;
  const made = Array.from({ length: count }, (_, i) => realisticGrilling(i, store));
  workspace.grillings = made.map((m) => m.grilling);
  workspace.archivedGrillings = [];
  workspace.authoredGrillingIds = workspace.grillings.filter((g) => g.isAuthor).map((g) => g.id);
  workspace.pinnedGrillingIds = [workspace.grillings[0].id];
  workspace.routedThreads = [];
  workspace.openPoolThreads = made.flatMap((m) => m.openPool);
  workspace.specOutcomeCapabilities = made.flatMap((m) => (m.capability === null ? [] : [m.capability]));
  workspace.specDrafts = [];
  return workspace;
}

// One Answer more on the first open Question of the Grilling at `index`, as submitting it leaves
// the snapshot: the Answer, selected, and the Drive it scheduled, running (the host leases it
// before it sends the snapshot). Changes `workspace` in place.
export function addAnswer(workspace, index, body) {
  const grilling = workspace.grillings[index];
  const thread = grilling.threads.find((t) => t.state === "open" && t.questions.at(-1).answers.length === 0);
  if (thread === undefined) return false;
  const question = thread.questions.at(-1);
  const answerId = `${thread.id}-a${question.turn}`;
  question.answers.push({
    id: answerId,
    answerer: "ana",
    body,
    choiceResponse: null,
    attachments: [],
    attachmentRejectionWarning: null,
    order: 1,
    selected: true,
  });
  question.selectedAnswerId = answerId;
  grilling.drives.push({
    id: `${thread.id}-d${question.turn}`,
    target: "question",
    threadId: thread.id,
    turn: question.turn,
    status: "running",
    failureMessage: null,
    execution: null,
    superseded: false,
    result: null,
  });
  return true;
}

// The result of the Drive an Answer scheduled, as the snapshot shows it once the Drive is done:
// the Drive succeeded with a Resolved Understanding, the thread is resolved and leaves the Open
// Pool. `grillingId` names the Grilling, wherever it stands in the list. Changes `workspace` in
// place; false when the Grilling has no running Drive.
export function resolveAnswer(workspace, grillingId, body) {
  const grilling = workspace.grillings.find((g) => g.id === grillingId);
  const drive = grilling?.drives.find((d) => d.status === "running" && d.target === "question");
  if (drive === undefined) return false;
  drive.status = "succeeded";
  drive.result = { kind: "resolvedUnderstanding", threadId: drive.threadId, body };
  const thread = grilling.threads.find((t) => t.id === drive.threadId);
  thread.state = "resolved";
  thread.understanding = body;
  thread.resolutionSourceDriveId = drive.id;
  workspace.openPoolThreads = workspace.openPoolThreads.filter(
    (entry) => entry.grillingId !== grillingId || entry.threadId !== drive.threadId,
  );
  return true;
}

// Moves the Grilling to the front of the snapshot's order, with its queue entries, as a Store that
// lists its most recently changed Grillings first sends it after a change.
export function moveToFront(workspace, grillingId) {
  const index = workspace.grillings.findIndex((g) => g.id === grillingId);
  if (index <= 0) return;
  const [grilling] = workspace.grillings.splice(index, 1);
  workspace.grillings.unshift(grilling);
  const mine = workspace.openPoolThreads.filter((entry) => entry.grillingId === grillingId);
  const others = workspace.openPoolThreads.filter((entry) => entry.grillingId !== grillingId);
  workspace.openPoolThreads = [...mine, ...others];
}
