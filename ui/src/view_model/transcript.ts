// The conversation of a whole Grilling as one ordered list of entries, which Drive wrote which
// entry, and the two Drive lists (status rows and usage lines) the views read. Everything here
// is derived from one GrillingDto alone, so an equal record gives an equal result and an entry
// keeps its id from one snapshot to the next.

import type {
  AttachmentMetadataDto,
  DriveDto,
  DriveTargetDto,
  DriveUsageReportDto,
  GrillingDto,
  QuestionDto,
  QuestionPresentationDto,
  QuestionThreadDto,
  RuntimeSelectionDto,
} from "../contract.gen";

// One Question of a thread: {thread id, turn}.
export interface QuestionRef {
  threadId: string;
  turn: number;
}

export function sameQuestionRef(a: QuestionRef | null, b: QuestionRef | null): boolean {
  if (a === null || b === null) return a === b;
  return a.threadId === b.threadId && a.turn === b.turn;
}

// The Question a Drive works on, when it names both a thread and a turn.
export function driveQuestionRef(drive: DriveDto): QuestionRef | null {
  return drive.threadId !== null && drive.turn !== null ? { threadId: drive.threadId, turn: drive.turn } : null;
}

// ---------------------------------------------------------------------------------------------
// Drive status summaries

export type DriveStatusState =
  | "due"
  | "running"
  | "queued"
  | "interrupted"
  | "failed"
  | "waitingForConnection"
  | "runtimeUnavailable";

export type DriveStatusSummary =
  | { state: "due" }
  | { state: "running" }
  // Never derived from one Drive: only the thread and Question rules give it.
  | { state: "queued" }
  | { state: "interrupted" }
  | { state: "failed"; message: string }
  | { state: "waitingForConnection" }
  | { state: "runtimeUnavailable"; message: string };

export const kDefaultFailedMessage = "The local Harness failed this Drive.";
export const kDefaultRuntimeUnavailableMessage = "The saved Runtime Selection is not available on this machine.";

// A cancelled or succeeded Drive has nothing to show.
export function driveStatusSummary(drive: DriveDto): DriveStatusSummary | null {
  switch (drive.status) {
    case "due":
      return { state: "due" };
    case "running":
      return { state: "running" };
    case "interrupted":
      return { state: "interrupted" };
    case "failed":
      return { state: "failed", message: drive.failureMessage ?? kDefaultFailedMessage };
    case "waiting_for_connection":
      return { state: "waitingForConnection" };
    case "incompatible_runtime":
      return { state: "runtimeUnavailable", message: drive.failureMessage ?? kDefaultRuntimeUnavailableMessage };
    case "cancelled":
    case "succeeded":
      return null;
  }
}

// The summaries that ask the user to do something before work can go on.
export function needsAttention(summary: DriveStatusSummary): boolean {
  return (
    summary.state === "interrupted" ||
    summary.state === "failed" ||
    summary.state === "waitingForConnection" ||
    summary.state === "runtimeUnavailable"
  );
}

// ---------------------------------------------------------------------------------------------
// Transcript entries

export interface BriefEntry {
  kind: "brief";
  id: string;
  author: string;
  body: string;
  attachments: AttachmentMetadataDto[];
}

export interface QuestionEntry {
  kind: "question";
  id: string;
  threadId: string;
  turn: number;
  number: number;
  body: string;
  presentation: QuestionPresentationDto;
  superseded: boolean;
}

export interface AnswerEntry {
  kind: "answer";
  // The Answer's own id.
  id: string;
  // The Question it answers.
  threadId: string;
  turn: number;
  answerer: string;
  body: string;
  attachments: AttachmentMetadataDto[];
  attachmentRejectionWarning: string | null;
  selected: boolean;
  superseded: boolean;
}

export interface UnderstandingEntry {
  kind: "understanding";
  id: string;
  threadId: string;
  text: string;
  // The Question the understanding answers, when known.
  source: QuestionRef | null;
  superseded: boolean;
}

export interface OutcomeEntry {
  kind: "outcome";
  id: string;
  text: string;
  superseded: boolean;
}

export type TranscriptEntry = BriefEntry | QuestionEntry | AnswerEntry | UnderstandingEntry | OutcomeEntry;

// ---------------------------------------------------------------------------------------------
// Drive lists

export interface LatestCurrentDrive {
  id: string;
  // None for a cancelled or succeeded Drive.
  summary: DriveStatusSummary | null;
  question: QuestionRef | null;
}

export interface DriveStatusElement {
  summary: DriveStatusSummary;
  driveId: string;
  question: QuestionRef | null;
}

export interface DriveUsageElement {
  // None when the execution carries no usage report.
  usage: DriveUsageReportDto | null;
  runtimeSelection: RuntimeSelectionDto;
  driveId: string;
  question: QuestionRef | null;
  target: DriveTargetDto;
  superseded: boolean;
}

// Entry id, then the id of the Drive that wrote it.
export type ProducingDrive = readonly [entryId: string, driveId: string];

export interface TranscriptParts {
  // Shown after the title on queue rows; a record built from a snapshot is always current.
  timeText: "now";
  // None when every Drive is superseded or there is none.
  latestCurrentDrive: LatestCurrentDrive | null;
  transcript: TranscriptEntry[];
  producingDrives: ProducingDrive[];
  // Drives in order that are not superseded and have a summary.
  driveStatuses: DriveStatusElement[];
  // Drives in order, superseded ones included, that have an execution.
  driveUsages: DriveUsageElement[];
}

// What the questions below read from a Grilling record: the Grilling's threads and its parts.
export type TranscriptSource = Pick<GrillingDto, "threads"> &
  Pick<TranscriptParts, "transcript" | "producingDrives" | "driveStatuses" | "driveUsages">;

// What the thread-wide Drive status reads.
export type DriveStatusSource = Pick<TranscriptSource, "threads" | "transcript" | "driveStatuses">;

// ---------------------------------------------------------------------------------------------
// Building

export function briefEntryId(grillingId: string): string {
  return `brief:${grillingId}`;
}

export function questionEntryId(threadId: string, turn: number): string {
  return `question:${threadId}:${turn}`;
}

export function threadUnderstandingEntryId(threadId: string): string {
  return `understanding:${threadId}`;
}

export function grillingOutcomeEntryId(grillingId: string): string {
  return `outcome:${grillingId}`;
}

export function driveResultEntryId(driveId: string): string {
  return `drive-result:${driveId}`;
}

export function primaryResultEntryId(driveId: string): string {
  return `drive-result:${driveId}:primary`;
}

export function relatedResultEntryId(driveId: string, threadId: string, turn: number): string {
  return `drive-result:${driveId}:related:${threadId}:${turn}`;
}

// An understanding a Drive result carries, before its current or superseded state is known.
interface ResultUnderstanding {
  id: string;
  threadId: string;
  text: string;
  // Set for related assessments, which name their own Question.
  source: QuestionRef | null;
  // Spawned threads, resolved understandings and primaries take the Drive's own Question.
  fromDriveQuestion: boolean;
}

function resultUnderstandings(drive: DriveDto): ResultUnderstanding[] {
  const result = drive.result;
  if (result === null) return [];
  switch (result.kind) {
    case "initialQuestions":
    case "nextQuestion":
    case "grillingOutcome":
      return [];
    case "spawnQuestionThread":
      return [
        {
          id: driveResultEntryId(drive.id),
          threadId: result.sourceThreadId,
          text: result.resolvedUnderstanding,
          source: null,
          fromDriveQuestion: true,
        },
      ];
    case "resolvedUnderstanding":
      return [
        { id: driveResultEntryId(drive.id), threadId: result.threadId, text: result.body, source: null, fromDriveQuestion: true },
      ];
    case "questionDrive": {
      const found: ResultUnderstanding[] = [];
      const primary = result.primary;
      if (primary.kind === "spawnQuestionThread") {
        found.push({
          id: primaryResultEntryId(drive.id),
          threadId: primary.sourceThreadId,
          text: primary.resolvedUnderstanding,
          source: null,
          fromDriveQuestion: true,
        });
      } else if (primary.kind === "resolvedUnderstanding") {
        found.push({
          id: primaryResultEntryId(drive.id),
          threadId: primary.threadId,
          text: primary.body,
          source: null,
          fromDriveQuestion: true,
        });
      }
      for (const assessment of result.relatedQuestionAssessments) {
        if (assessment.kind !== "resolved") continue;
        found.push({
          id: relatedResultEntryId(drive.id, assessment.threadId, assessment.turn),
          threadId: assessment.threadId,
          text: assessment.understanding,
          source: { threadId: assessment.threadId, turn: assessment.turn },
          fromDriveQuestion: false,
        });
      }
      return found;
    }
  }
}

// Answers by `order`, ties keeping their list order (the sort is stable).
function orderedAnswers(question: QuestionDto) {
  return [...question.answers].sort((a, b) => (a.order < b.order ? -1 : a.order > b.order ? 1 : 0));
}

function threadSourceRef(thread: QuestionThreadDto, drives: readonly DriveDto[]): QuestionRef | null {
  const sourceId = thread.resolutionSourceDriveId;
  if (sourceId === null) return null;
  const drive = drives.find((candidate) => candidate.id === sourceId);
  if (drive === undefined) return null;
  const ref = driveQuestionRef(drive);
  return ref !== null && ref.threadId === thread.id ? ref : null;
}

function resultSuperseded(drive: DriveDto, thread: QuestionThreadDto | undefined): boolean {
  if (thread === undefined) return drive.superseded;
  const current =
    !thread.superseded &&
    !drive.superseded &&
    thread.state === "resolved" &&
    (thread.resolutionSourceDriveId === null || thread.resolutionSourceDriveId === drive.id);
  return !current;
}

function buildTranscript(dto: GrillingDto): { transcript: TranscriptEntry[]; producingDrives: ProducingDrive[] } {
  const transcript: TranscriptEntry[] = [];
  const producingDrives: ProducingDrive[] = [];
  const fromDrives = dto.drives.map((drive) => ({ drive, understandings: resultUnderstandings(drive) }));

  transcript.push({
    kind: "brief",
    id: briefEntryId(dto.id),
    author: dto.author,
    body: dto.brief,
    attachments: dto.briefAttachments,
  });

  for (const thread of dto.threads) {
    for (const question of thread.questions) {
      const id = questionEntryId(question.threadId, question.turn);
      transcript.push({
        kind: "question",
        id,
        threadId: question.threadId,
        turn: question.turn,
        number: question.number,
        body: question.body,
        presentation: question.presentation,
        superseded: question.superseded,
      });
      if (question.producedByDriveId !== null) producingDrives.push([id, question.producedByDriveId]);
      for (const answer of orderedAnswers(question)) {
        transcript.push({
          kind: "answer",
          id: answer.id,
          threadId: question.threadId,
          turn: question.turn,
          answerer: answer.answerer,
          body: answer.body,
          attachments: answer.attachments,
          attachmentRejectionWarning: answer.attachmentRejectionWarning,
          selected: answer.selected || answer.id === question.selectedAnswerId,
          superseded: question.superseded,
        });
      }
    }
    const understanding = thread.understanding;
    if (understanding === null) continue;
    // A Drive result that carries the same text is shown in its place, with its Drive.
    const givenByDrive = fromDrives.some(({ understandings }) =>
      understandings.some((candidate) => candidate.threadId === thread.id && candidate.text === understanding),
    );
    if (givenByDrive) continue;
    transcript.push({
      kind: "understanding",
      id: threadUnderstandingEntryId(thread.id),
      threadId: thread.id,
      text: understanding,
      source: threadSourceRef(thread, dto.drives),
      superseded: thread.state !== "resolved",
    });
  }

  for (const { drive, understandings } of fromDrives) {
    for (const found of understandings) {
      const thread = dto.threads.find((candidate) => candidate.id === found.threadId);
      let source = found.source;
      if (found.fromDriveQuestion) {
        const own = driveQuestionRef(drive);
        source = own !== null && own.threadId === found.threadId ? own : null;
      }
      transcript.push({
        kind: "understanding",
        id: found.id,
        threadId: found.threadId,
        text: found.text,
        source,
        superseded: resultSuperseded(drive, thread),
      });
      producingDrives.push([found.id, drive.id]);
    }
    if (drive.result?.kind === "grillingOutcome") {
      const id = driveResultEntryId(drive.id);
      transcript.push({ kind: "outcome", id, text: drive.result.body, superseded: drive.superseded });
      producingDrives.push([id, drive.id]);
    }
  }

  const outcome = dto.outcome;
  if (outcome !== null) {
    const givenByDrive = dto.drives.some(
      (drive) => drive.result?.kind === "grillingOutcome" && drive.result.body === outcome,
    );
    if (!givenByDrive) {
      transcript.push({ kind: "outcome", id: grillingOutcomeEntryId(dto.id), text: outcome, superseded: false });
    }
  }

  return { transcript, producingDrives };
}

function buildLatestCurrentDrive(drives: readonly DriveDto[]): LatestCurrentDrive | null {
  for (let index = drives.length - 1; index >= 0; index -= 1) {
    const drive = drives[index]!;
    if (drive.superseded) continue;
    return { id: drive.id, summary: driveStatusSummary(drive), question: driveQuestionRef(drive) };
  }
  return null;
}

function buildDriveStatuses(drives: readonly DriveDto[]): DriveStatusElement[] {
  const statuses: DriveStatusElement[] = [];
  for (const drive of drives) {
    if (drive.superseded) continue;
    const summary = driveStatusSummary(drive);
    if (summary !== null) statuses.push({ summary, driveId: drive.id, question: driveQuestionRef(drive) });
  }
  return statuses;
}

function buildDriveUsages(drives: readonly DriveDto[]): DriveUsageElement[] {
  const usages: DriveUsageElement[] = [];
  for (const drive of drives) {
    if (drive.execution === null) continue;
    usages.push({
      usage: drive.execution.usage,
      runtimeSelection: drive.execution.runtimeSelection,
      driveId: drive.id,
      question: driveQuestionRef(drive),
      target: drive.target,
      superseded: drive.superseded,
    });
  }
  return usages;
}

export function buildTranscriptParts(dto: GrillingDto): TranscriptParts {
  const { transcript, producingDrives } = buildTranscript(dto);
  return {
    timeText: "now",
    latestCurrentDrive: buildLatestCurrentDrive(dto.drives),
    transcript,
    producingDrives,
    driveStatuses: buildDriveStatuses(dto.drives),
    driveUsages: buildDriveUsages(dto.drives),
  };
}

// ---------------------------------------------------------------------------------------------
// Questions over a built record

// The entries of one Question in transcript order: the Question, its Answers, and the
// understandings that name it. The Brief and Outcomes belong to no Question.
export function entriesOfQuestion(transcript: readonly TranscriptEntry[], ref: QuestionRef): TranscriptEntry[] {
  return transcript.filter((entry) => {
    switch (entry.kind) {
      case "question":
      case "answer":
        return entry.threadId === ref.threadId && entry.turn === ref.turn;
      case "understanding":
        return entry.source !== null && sameQuestionRef(entry.source, ref);
      case "brief":
      case "outcome":
        return false;
    }
  });
}

function lastWhere<T>(items: readonly T[], test: (item: T) => boolean): T | undefined {
  for (let index = items.length - 1; index >= 0; index -= 1) {
    if (test(items[index]!)) return items[index];
  }
  return undefined;
}

const kQueued: DriveStatusSummary = { state: "queued" };

// A Drive that works on some Question is running, so due Drives wait behind it.
function questionDriveRunning(statuses: readonly DriveStatusElement[]): boolean {
  return statuses.some((element) => element.summary.state === "running" && element.question !== null);
}

// The status the views show for one Question, including the queued state.
export function driveStatusOfQuestion(
  statuses: readonly DriveStatusElement[],
  ref: QuestionRef | null,
): DriveStatusSummary | null {
  if (ref === null || statuses.length === 0) return null;
  const forRef = (element: DriveStatusElement) => element.question !== null && sameQuestionRef(element.question, ref);
  if (questionDriveRunning(statuses) && statuses.some((element) => forRef(element) && element.summary.state === "due")) {
    return kQueued;
  }
  return lastWhere(statuses, forRef)?.summary ?? null;
}

// The Outcome Drive's element once every thread is resolved and no current Outcome exists yet.
export function outcomeDriveStatus(source: DriveStatusSource): DriveStatusElement | null {
  if (source.threads.length === 0 || !source.threads.every((thread) => thread.state === "resolved")) return null;
  if (source.transcript.some((entry) => entry.kind === "outcome" && !entry.superseded)) return null;
  return lastWhere(source.driveStatuses, (element) => element.question === null) ?? null;
}

// The status shown for a Question Thread, or for the Grilling as a whole when no thread is given.
export function driveStatusOfThread(source: DriveStatusSource, threadId: string | null): DriveStatusSummary | null {
  const statuses = source.driveStatuses;
  if (statuses.length === 0) return null;
  const outcomeDrive = outcomeDriveStatus(source);
  if (outcomeDrive !== null) return outcomeDrive.summary;
  const inThread = (element: DriveStatusElement) => element.question !== null && element.question.threadId === threadId;
  if (
    threadId !== null &&
    questionDriveRunning(statuses) &&
    statuses.some((element) => inThread(element) && element.summary.state === "due")
  ) {
    return kQueued;
  }
  const last =
    threadId !== null ? lastWhere(statuses, inThread) : lastWhere(statuses, (element) => element.question === null);
  return last?.summary ?? null;
}

export function producingDriveOf(source: Pick<TranscriptParts, "producingDrives">, entryId: string): string | null {
  return source.producingDrives.find(([id]) => id === entryId)?.[1] ?? null;
}

// The usage element of the Drive that wrote an entry: its usage report and runtime selection.
export function usageOfEntry(
  source: Pick<TranscriptParts, "producingDrives" | "driveUsages">,
  entryId: string,
): DriveUsageElement | null {
  const driveId = producingDriveOf(source, entryId);
  if (driveId === null) return null;
  return source.driveUsages.find((element) => element.driveId === driveId) ?? null;
}
