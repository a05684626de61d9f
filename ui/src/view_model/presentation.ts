// How the two conversation views of a Grilling word a Drive's state, token usage and cost, and
// how a Question's transcript becomes the messages of the Question Thread panel.

import type { AttachmentMetadataDto, DriveUsageReportDto, DriveUsageScopeDto } from "../contract.gen";
import {
  driveStatusOfQuestion,
  type DriveStatusSummary,
  type DriveUsageElement,
  type QuestionRef,
  type TranscriptEntry,
  type TranscriptSource,
} from "./transcript";

export { driveStatusSummary, type DriveStatusSummary } from "./transcript";

// ---------------------------------------------------------------------------------------------
// Drive status

// The status for a Question Thread's key: the thread and the turn of its current Question.
export function threadDriveStatus(
  source: Pick<TranscriptSource, "driveStatuses">,
  key: QuestionRef | null,
): DriveStatusSummary | null {
  return driveStatusOfQuestion(source.driveStatuses, key);
}

// The first Drive's status, shown only until the Grilling has a Question.
export function initialDriveStatus(source: Pick<TranscriptSource, "transcript" | "driveStatuses">): DriveStatusSummary | null {
  if (source.transcript.some((entry) => entry.kind === "question")) return null;
  for (let index = source.driveStatuses.length - 1; index >= 0; index -= 1) {
    const element = source.driveStatuses[index]!;
    if (element.question === null) return element.summary;
  }
  return null;
}

export type DriveStatusTone = "muted" | "warning" | "red";

export interface DriveStatusPresentation {
  label: string;
  detail: string;
  tone: DriveStatusTone;
  spinner: boolean;
  running: boolean;
  retryOffered: boolean;
  stopOffered: boolean;
}

// Retry and stop are offered only to a user who may act on the Grilling's Drives.
export function presentDriveStatus(summary: DriveStatusSummary, mayAct: boolean): DriveStatusPresentation {
  const shown = (label: string, detail: string, tone: DriveStatusTone, spinner = false) => ({
    label,
    detail,
    tone,
    spinner,
    running: false,
    retryOffered: false,
    stopOffered: false,
  });
  switch (summary.state) {
    case "due":
      return shown("Drive due", "Ready to advance with the selected Answer and Runtime Selection.", "muted");
    case "running":
      return {
        ...shown("Thinking…", "Tarnwick is using the Author's selected Runtime Selection.", "muted", true),
        running: true,
        stopOffered: mayAct,
      };
    case "queued":
      return shown("Queued…", "Waiting behind the running Drive.", "muted", true);
    case "interrupted":
      return {
        ...shown("Drive interrupted", "Tarnwick closed before the Drive output was saved.", "warning"),
        retryOffered: mayAct,
      };
    case "failed":
      return { ...shown("Drive failed", summary.message, "red"), retryOffered: mayAct };
    case "waitingForConnection":
      return shown("Waiting for connection", "The Author's selected Provider Connection is unavailable.", "warning");
    case "runtimeUnavailable":
      return shown("Runtime unavailable", summary.message, "warning");
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers and money

// Whole numbers of any size are written in full, never in exponent form.
function wholeDigits(value: number): string {
  if (!Number.isFinite(value)) return "0";
  return BigInt(Math.max(0, Math.trunc(value))).toString();
}

// 1234567 -> "1,234,567".
export function formatCount(value: number): string {
  return wholeDigits(value).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// Millionths of a dollar: 1_500_000 -> "$1.500", 20_000 -> "$0.020", 1_234_500 -> "$1.2345".
export function formatUsdMicros(micros: number): string {
  const total = BigInt(wholeDigits(micros));
  const dollars = total / 1_000_000n;
  let fraction = (total % 1_000_000n).toString().padStart(6, "0");
  while (fraction.length > 3 && fraction.endsWith("0")) fraction = fraction.slice(0, -1);
  return `$${dollars.toString()}.${fraction}`;
}

// ---------------------------------------------------------------------------------------------
// Usage

// The counted fields of a reported usage, or of a sum of reported usages.
export interface UsageCounts {
  inputTokens: number;
  cachedInputTokens: number | null;
  outputTokens: number;
  reasoningOutputTokens: number | null;
  estimatedUsdMicros: number | null;
}

export type ReportedUsage = Extract<DriveUsageReportDto, { state: "reported" }>;

export type UsageSummary =
  | { kind: "single"; usage: UsageCounts; scope: DriveUsageScopeDto }
  // Over a group of Drives: `reported` of `drives` reported a usage; `sum` adds those up.
  | { kind: "aggregate"; reported: number; drives: number; sum: UsageCounts }
  | { kind: "unavailable" }
  | { kind: "none" };

// One Drive's usage: a report, "unavailable", or nothing when the execution carried no usage.
export function usageSummaryOf(usage: DriveUsageReportDto | null): UsageSummary {
  if (usage === null) return { kind: "none" };
  if (usage.state === "unavailable") return { kind: "unavailable" };
  return { kind: "single", usage, scope: usage.scope };
}

// The usage summary of an element of the Drive usage list, or none when there is no element.
export function usageSummaryOfElement(element: DriveUsageElement | null): UsageSummary {
  return element === null ? { kind: "none" } : usageSummaryOf(element.usage);
}

function addOptional(total: number | null, value: number | null): number | null {
  if (value === null) return total;
  return (total ?? 0) + value;
}

// The field-wise sum of the reported usages of a group of Drives; a Drive with no usage or an
// unavailable one counts towards the group but not towards the reported ones.
export function aggregateUsage(usages: readonly (DriveUsageReportDto | null)[]): UsageSummary {
  const sum: UsageCounts = {
    inputTokens: 0,
    cachedInputTokens: null,
    outputTokens: 0,
    reasoningOutputTokens: null,
    estimatedUsdMicros: null,
  };
  let reported = 0;
  for (const usage of usages) {
    if (usage === null || usage.state !== "reported") continue;
    reported += 1;
    sum.inputTokens += usage.inputTokens;
    sum.cachedInputTokens = addOptional(sum.cachedInputTokens, usage.cachedInputTokens);
    sum.outputTokens += usage.outputTokens;
    sum.reasoningOutputTokens = addOptional(sum.reasoningOutputTokens, usage.reasoningOutputTokens);
    sum.estimatedUsdMicros = addOptional(sum.estimatedUsdMicros, usage.estimatedUsdMicros);
  }
  return { kind: "aggregate", reported, drives: usages.length, sum };
}

function usageLine(usage: UsageCounts, long: boolean): string {
  const parts = [formatCount(usage.inputTokens) + (long ? " input" : " in")];
  const cached = usage.cachedInputTokens;
  if (cached !== null && (long || cached !== 0)) parts.push(`${formatCount(cached)} cached`);
  parts.push(formatCount(usage.outputTokens) + (long ? " output" : " out"));
  const reasoning = usage.reasoningOutputTokens;
  if (reasoning !== null && (long || reasoning !== 0)) {
    parts.push(formatCount(reasoning) + (long ? " reasoning" : " reason"));
  }
  const cost = usage.estimatedUsdMicros;
  if (cost !== null) parts.push((long ? "est. " : "~") + formatUsdMicros(cost));
  return parts.join(" · ");
}

export function compactUsageLine(usage: UsageCounts): string {
  return usageLine(usage, false);
}

export function longUsageLine(usage: UsageCounts): string {
  return usageLine(usage, true);
}

const kUsageUnavailable = "Usage unavailable";

function usageText(summary: UsageSummary, long: boolean): string | null {
  switch (summary.kind) {
    case "none":
      return null;
    case "unavailable":
      return kUsageUnavailable;
    case "single": {
      const line = usageLine(summary.usage, long);
      if (summary.scope === "invocation") return (long ? "Drive usage · " : "Drive · ") + line;
      return (long ? "Harness Conversation total · " : "Harness total · ") + line;
    }
    case "aggregate": {
      const { reported: k, drives: n } = summary;
      if (n === 0 || k === 0 || k > n) return kUsageUnavailable;
      const line = usageLine(summary.sum, long);
      if (k === n) return `${n} Drives · ${line}`;
      return long ? `Partial usage (${k} of ${n} Drives) · ${line}` : `${k}/${n} Drives · ${line}`;
    }
  }
}

// Null when nothing is shown.
export function compactUsageText(summary: UsageSummary): string | null {
  return usageText(summary, false);
}

export function longUsageText(summary: UsageSummary): string | null {
  return usageText(summary, true);
}

// ---------------------------------------------------------------------------------------------
// Thread messages

export type ThreadMessageKind =
  | "brief"
  | "question"
  | "answer"
  | "alternativeAnswer"
  | "resolvedUnderstanding"
  | "outcome";

export const kThreadMessageLabels: Readonly<Record<ThreadMessageKind, string>> = {
  brief: "Grilling Brief",
  question: "Question",
  answer: "Answer",
  alternativeAnswer: "Alternative Answer",
  resolvedUnderstanding: "Resolved Understanding",
  outcome: "Grilling Outcome",
};

// The name shown for what the agent writes.
export const kAgentAuthorName = "Tarnwick AI";

export interface SelectTarget {
  grillingId: string;
  answerId: string;
}

export interface ThreadMessage {
  // The transcript entry's id; the producing Drive and its usage are found by it.
  entryId: string;
  kind: ThreadMessageKind;
  label: string;
  authorName: string;
  // Markdown.
  body: string;
  attachments: AttachmentMetadataDto[];
  attachmentRejectionWarning: string | null;
  selected: boolean;
  superseded: boolean;
  // Set only when "Use this Answer" is offered.
  selectTarget: SelectTarget | null;
  // Drawn without its own header under the previous message.
  continuesPrevious: boolean;
}

function messageOf(entry: TranscriptEntry, grillingId: string, maySelect: boolean): Omit<ThreadMessage, "label" | "continuesPrevious"> {
  const common = { entryId: entry.id, attachments: [], attachmentRejectionWarning: null, selected: false, selectTarget: null };
  switch (entry.kind) {
    case "brief":
      return {
        ...common,
        kind: "brief",
        authorName: entry.author,
        body: entry.body,
        attachments: entry.attachments,
        superseded: false,
      };
    case "question":
      return { ...common, kind: "question", authorName: kAgentAuthorName, body: entry.body, superseded: entry.superseded };
    case "answer":
      return {
        ...common,
        kind: entry.selected ? "answer" : "alternativeAnswer",
        authorName: entry.answerer,
        body: entry.body,
        attachments: entry.attachments,
        attachmentRejectionWarning: entry.attachmentRejectionWarning,
        selected: entry.selected,
        superseded: entry.superseded,
        selectTarget:
          maySelect && !entry.selected && !entry.superseded ? { grillingId, answerId: entry.id } : null,
      };
    case "understanding":
      return {
        ...common,
        kind: "resolvedUnderstanding",
        authorName: kAgentAuthorName,
        body: entry.text,
        superseded: entry.superseded,
      };
    case "outcome":
      return { ...common, kind: "outcome", authorName: kAgentAuthorName, body: entry.text, superseded: entry.superseded };
  }
}

// The messages of a Question Thread, in the order of the entries given. `maySelect` is the
// Grilling's authored flag.
export function threadMessages(
  entries: readonly TranscriptEntry[],
  grillingId: string,
  maySelect: boolean,
): ThreadMessage[] {
  const messages: ThreadMessage[] = [];
  for (const entry of entries) {
    const message = messageOf(entry, grillingId, maySelect);
    const previous = messages[messages.length - 1];
    const continuesPrevious =
      previous !== undefined &&
      !message.selected &&
      !message.superseded &&
      message.kind !== "resolvedUnderstanding" &&
      message.kind !== "outcome" &&
      previous.authorName === message.authorName;
    messages.push({ ...message, label: kThreadMessageLabels[message.kind], continuesPrevious });
  }
  return messages;
}
