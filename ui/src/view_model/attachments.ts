// The writing surface's rules: what a composer holds, how picked files are checked, registered,
// read and listed, when its submit control works and which message it shows. Pure; the composer
// view reads files and keeps the state where its owner says.

import type { AttachmentInputDto } from "../contract.gen";

export const kMaxFilesPerMessage = 5;
export const kMaxFileBytes = 16_384;
// A Grilling's whole attachment space; no message may use more than what remains of it.
export const kGrillingAttachmentBytes = 16_384;

export const kDefaultMediaType = "application/octet-stream";
export const kTooManyFilesText = `Attach up to ${kMaxFilesPerMessage} files to one message.`;
export const kBudgetText = "Those files exceed the attachment space remaining in this Grilling (16 KB total).";
export const kUnopenableText = "This file could not be opened.";
export const kUnreadableText = "This file could not be read.";
export const kReadingText = "Reading selected files";
export const kReadingFileText = "Reading…";
export const kAttachmentHelpText =
  "Selected files are stored with this Grilling and may be sent to the selected AI Provider when a Drive uses them. Small files only; 16 KB total.";

export function fileTooLargeText(name: string): string {
  return `${name} is larger than the 16 KB per-file limit.`;
}

// A file that finished reading, as it is sent.
export type ReadyFile = AttachmentInputDto;

// A file still being read, or one that failed (then `error` says why).
export interface PendingFile {
  clientId: string;
  name: string;
  mediaType: string;
  sizeBytes: number;
  error: string | null;
}

export interface ComposerFiles {
  // In the order they finished reading.
  ready: readonly ReadyFile[];
  pending: readonly PendingFile[];
  // The last number handed out as a client id.
  fileCounter: number;
}

export interface ComposerState extends ComposerFiles {
  // Exactly as typed until it is sent.
  text: string;
  // Set by every submission of an enabled composer; it lets the error paragraph speak.
  submitAttempted: boolean;
}

export function emptyComposer(): ComposerState {
  return { text: "", ready: [], pending: [], fileCounter: 0, submitAttempted: false };
}

// What the file input reports of one picked file.
export interface SelectedFile {
  name: string;
  mediaType: string;
  sizeBytes: number;
}

const kMaxCount = Number.MAX_SAFE_INTEGER;

export function saturatingAdd(a: number, b: number): number {
  const sum = a + b;
  return sum > kMaxCount ? kMaxCount : sum;
}

export function totalBytes(files: readonly { sizeBytes: number }[]): number {
  return files.reduce((sum, file) => saturatingAdd(sum, file.sizeBytes), 0);
}

export function mediaTypeOf(type: string): string {
  return type === "" ? kDefaultMediaType : type;
}

// The three checks every selection passes, against the files already held: count, per-file
// size (the first offender in selection order is named), then the budget. Null when it passes.
export function selectionRefusal(files: ComposerFiles, selection: readonly SelectedFile[], budget: number): string | null {
  const held = files.ready.length + files.pending.length;
  if (held + selection.length > kMaxFilesPerMessage) return kTooManyFilesText;
  const large = selection.find((file) => file.sizeBytes > kMaxFileBytes);
  if (large !== undefined) return fileTooLargeText(large.name);
  const used = saturatingAdd(totalBytes(files.ready), totalBytes(files.pending));
  if (saturatingAdd(used, totalBytes(selection)) > budget) return kBudgetText;
  return null;
}

export type Registration<S extends ComposerFiles> =
  | { ok: true; state: S; clientId: string }
  | { ok: false; error: string };

// Adds one file as pending with the next client id, after checking it again against the state
// as it is now (the budget never above a Grilling's whole space).
export function registerFile<S extends ComposerFiles>(state: S, file: SelectedFile, budget: number): Registration<S> {
  const refusal = selectionRefusal(state, [file], Math.min(budget, kGrillingAttachmentBytes));
  if (refusal !== null) return { ok: false, error: refusal };
  const fileCounter = state.fileCounter >= kMaxCount ? kMaxCount : state.fileCounter + 1;
  const clientId = `pending-file-${fileCounter}`;
  const entry: PendingFile = { clientId, name: file.name, mediaType: file.mediaType, sizeBytes: file.sizeBytes, error: null };
  return { ok: true, state: { ...state, fileCounter, pending: [...state.pending, entry] }, clientId };
}

export interface Intake<S extends ComposerFiles> {
  state: S;
  // The client id each selected file got, in selection order; null for a refused one.
  clientIds: (string | null)[];
  // The refusal to show; null clears the previous one.
  error: string | null;
}

// A whole selection from the file input: refused as a whole when it breaks a limit, else every
// file registered in selection order.
export function acceptSelection<S extends ComposerFiles>(state: S, selection: readonly SelectedFile[], budget: number): Intake<S> {
  const files = selection.map((file) => ({ ...file, mediaType: mediaTypeOf(file.mediaType) }));
  const refusal = selectionRefusal(state, files, budget);
  if (refusal !== null) return { state, clientIds: files.map(() => null), error: refusal };
  let next = state;
  let error: string | null = null;
  const clientIds: (string | null)[] = [];
  for (const file of files) {
    const registered = registerFile(next, file, budget);
    if (registered.ok) {
      next = registered.state;
      clientIds.push(registered.clientId);
    } else {
      error = registered.error;
      clientIds.push(null);
    }
  }
  return { state: next, clientIds, error };
}

// The Base64 content of a data URL: what follows its first comma. Null when there is none.
export function dataUrlContent(result: unknown): string | null {
  if (typeof result !== "string") return null;
  const comma = result.indexOf(",");
  return comma < 0 ? null : result.slice(comma + 1);
}

export function failFile<S extends ComposerFiles>(state: S, clientId: string, error: string): S {
  if (!state.pending.some((file) => file.clientId === clientId)) return state;
  return { ...state, pending: state.pending.map((file) => (file.clientId === clientId ? { ...file, error } : file)) };
}

// A reader finished: the file moves to the end of the ready list, unless an identical file is
// already there. A file removed meanwhile stays removed.
export function finishRead<S extends ComposerFiles>(state: S, clientId: string, result: unknown): S {
  const entry = state.pending.find((file) => file.clientId === clientId);
  if (entry === undefined) return state;
  const content = dataUrlContent(result);
  if (content === null) return failFile(state, clientId, kUnreadableText);
  const pending = state.pending.filter((file) => file.clientId !== clientId);
  const duplicate = state.ready.some(
    (file) =>
      file.name === entry.name &&
      file.mediaType === entry.mediaType &&
      file.sizeBytes === entry.sizeBytes &&
      file.contentBase64 === content,
  );
  if (duplicate) return { ...state, pending };
  const ready: ReadyFile = {
    clientId,
    name: entry.name,
    mediaType: entry.mediaType,
    sizeBytes: entry.sizeBytes,
    contentBase64: content,
  };
  return { ...state, pending, ready: [...state.ready, ready] };
}

export function removeFile<S extends ComposerFiles>(state: S, clientId: string): S {
  const ready = state.ready.filter((file) => file.clientId !== clientId);
  const pending = state.pending.filter((file) => file.clientId !== clientId);
  if (ready.length === state.ready.length && pending.length === state.pending.length) return state;
  return { ...state, ready, pending };
}

// ---------------------------------------------------------------------------------------------
// The file list

function oneDecimal(value: number): string {
  const rounded = Math.round(value * 10) / 10;
  return Number.isInteger(rounded) ? String(rounded) : rounded.toFixed(1);
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${oneDecimal(bytes / 1024)} KB`;
  return `${oneDecimal(bytes / 1_048_576)} MB`;
}

export type AttachmentItem =
  | { kind: "ready"; clientId: string; name: string; detail: string }
  | { kind: "reading"; clientId: string; name: string; detail: string }
  | { kind: "failed"; clientId: string; name: string; detail: string };

// The items of the attached-file list: ready files first, then those being read or failed.
export function attachmentItems(files: Pick<ComposerFiles, "ready" | "pending">): AttachmentItem[] {
  return [
    ...files.ready.map(
      (file): AttachmentItem => ({
        kind: "ready",
        clientId: file.clientId,
        name: file.name,
        detail: `${formatSize(file.sizeBytes)} · ${file.mediaType}`,
      }),
    ),
    ...files.pending.map(
      (file): AttachmentItem =>
        file.error === null
          ? { kind: "reading", clientId: file.clientId, name: file.name, detail: kReadingFileText }
          : { kind: "failed", clientId: file.clientId, name: file.name, detail: file.error },
    ),
  ];
}

export function removeLabel(name: string): string {
  return `Remove ${name}`;
}

// ---------------------------------------------------------------------------------------------
// Submitting

export interface ComposerView {
  text: string;
  readyCount: number;
  pendingCount: number;
  // Counts as content besides text and files (a chosen option).
  extraContent: boolean;
  // The use's own condition besides content.
  ready: boolean;
  disabled: boolean;
  busy: boolean;
}

export function hasContent(view: Pick<ComposerView, "text" | "readyCount" | "extraContent">): boolean {
  return view.text.trim() !== "" || view.readyCount > 0 || view.extraContent;
}

export function submitDisabled(view: ComposerView): boolean {
  return view.disabled || view.busy || view.pendingCount > 0 || !hasContent(view) || !view.ready;
}

// What a form submission does: nothing, only mark the attempt, or mark it and send.
export type SubmissionStep = "ignore" | "markOnly" | "send";

export function submissionStep(view: ComposerView): SubmissionStep {
  if (view.disabled) return "ignore";
  if (view.busy || view.pendingCount > 0 || !hasContent(view) || !view.ready) return "markOnly";
  return "send";
}

export interface ComposerMessages {
  emptyContent: string;
  blocked: string;
}

// The error paragraph: the intake's refusal, else after an attempt why nothing was sent.
export function composerError(
  view: Pick<ComposerView, "text" | "readyCount" | "extraContent" | "ready">,
  intakeError: string | null,
  submitAttempted: boolean,
  messages: ComposerMessages,
): string | null {
  if (intakeError !== null) return intakeError;
  if (!submitAttempted) return null;
  if (!hasContent(view)) return messages.emptyContent;
  if (!view.ready) return messages.blocked;
  return null;
}

// The polite status: reading while any file is read, else the error paragraph's text.
export function composerStatus(pending: readonly PendingFile[], error: string | null): string {
  if (pending.some((file) => file.error === null)) return kReadingText;
  return error ?? "";
}

export const kEnterSubmitWidth = 640;

export interface EnterKey {
  key: string;
  shiftKey: boolean;
  isComposing: boolean;
  keyCode: number;
  // The window's inner width.
  width: number;
}

// Enter sends from a wide window unless Shift is held or an input method is composing; every
// other Enter is a line break.
export function enterSubmits(event: EnterKey): boolean {
  return (
    event.key === "Enter" &&
    !event.shiftKey &&
    !event.isComposing &&
    event.keyCode !== 229 &&
    event.width >= kEnterSubmitWidth
  );
}
