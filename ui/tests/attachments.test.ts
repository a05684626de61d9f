import { describe, expect, it } from "vitest";
import {
  acceptSelection,
  attachmentItems,
  composerError,
  composerStatus,
  emptyComposer,
  enterSubmits,
  failFile,
  finishRead,
  formatSize,
  kBudgetText,
  kReadingText,
  kTooManyFilesText,
  kUnreadableText,
  registerFile,
  removeFile,
  submissionStep,
  submitDisabled,
  type ComposerState,
  type ComposerView,
  type SelectedFile,
} from "../src/view_model/attachments";

const file = (name: string, sizeBytes: number, mediaType = "text/plain"): SelectedFile => ({ name, sizeBytes, mediaType });

const files = (count: number, size = 10) => Array.from({ length: count }, (_, i) => file(`f${i}.txt`, size));

// A composer holding ready files of the given sizes.
function holding(...sizes: number[]): ComposerState {
  let state = emptyComposer();
  for (const [i, size] of sizes.entries()) {
    const intake = acceptSelection(state, [file(`held${i}.txt`, size)], 16_384);
    state = finishRead(intake.state, intake.clientIds[0]!, `data:text/plain;base64,X${i}`);
  }
  return state;
}

describe("attachment intake", () => {
  it.each([
    ["six files at once", emptyComposer(), files(6), 16_384, kTooManyFilesText],
    ["a sixth file next to five held", holding(1, 1, 1, 1, 1), files(1), 16_384, kTooManyFilesText],
    ["one file of 16,385 bytes", emptyComposer(), [file("big.txt", 16_385)], 16_384, "big.txt is larger than the 16 KB per-file limit."],
    [
      "the first oversized file in selection order",
      emptyComposer(),
      [file("ok.txt", 10), file("first.bin", 20_000), file("second.bin", 30_000)],
      16_384,
      "first.bin is larger than the 16 KB per-file limit.",
    ],
    ["two files of 9,000 bytes", emptyComposer(), [file("a", 9000), file("b", 9000)], 16_384, kBudgetText],
    ["a file over what the held ones left", holding(16_000), [file("c", 500)], 16_384, kBudgetText],
    ["a file over a Grilling's remaining space", emptyComposer(), [file("c", 500)], 384, kBudgetText],
    ["the count before the size", emptyComposer(), [...files(5), file("big.txt", 99_999)], 16_384, kTooManyFilesText],
  ])("refuses %s as a whole", (_name, state, selection, budget, text) => {
    const intake = acceptSelection(state, selection, budget);
    expect(intake.error).toBe(text);
    expect(intake.state).toBe(state);
    expect(intake.clientIds.every((id) => id === null)).toBe(true);
  });

  it.each([
    ["exactly 16,384 bytes", [file("edge.txt", 16_384)], 16_384],
    ["five files", files(5), 16_384],
    ["300 bytes into a Grilling with 384 left", [file("small.txt", 300)], 384],
  ])("accepts %s", (_name, selection, budget) => {
    const intake = acceptSelection(emptyComposer(), selection, budget);
    expect(intake.error).toBeNull();
    expect(intake.state.pending).toHaveLength(selection.length);
  });

  it("registers files as pending in selection order with counter ids and fills an empty media type", () => {
    const intake = acceptSelection({ ...emptyComposer(), fileCounter: 7 }, [file("a.md", 5, "text/markdown"), file("blob", 3, "")], 16_384);
    expect(intake.clientIds).toEqual(["pending-file-8", "pending-file-9"]);
    expect(intake.state.fileCounter).toBe(9);
    expect(intake.state.pending.map((p) => [p.clientId, p.name, p.mediaType, p.error])).toEqual([
      ["pending-file-8", "a.md", "text/markdown", null],
      ["pending-file-9", "blob", "application/octet-stream", null],
    ]);
  });

  it("checks each registration against the state of that moment, with the budget capped at a Grilling's space", () => {
    const registered = registerFile(emptyComposer(), file("a", 10_000), 99_999);
    expect(registered.ok).toBe(true);
    const second = registered.ok ? registerFile(registered.state, file("b", 10_000), 99_999) : null;
    expect(second).toEqual({ ok: false, error: kBudgetText });
  });

  it("saturates the byte sum instead of overflowing", () => {
    const huge: ComposerState = {
      ...emptyComposer(),
      pending: [{ clientId: "x", name: "x", mediaType: "a/b", sizeBytes: Number.MAX_SAFE_INTEGER, error: null }],
    };
    expect(acceptSelection(huge, [file("y", 10)], 16_384).error).toBe(kBudgetText);
  });
});

describe("reading files", () => {
  const pick = (state: ComposerState, picked: SelectedFile) => {
    const intake = acceptSelection(state, [picked], 16_384);
    return { state: intake.state, id: intake.clientIds[0]! };
  };

  it("moves a read file to the end of the ready list with the text after the first comma", () => {
    const first = pick(holding(3), file("notes.md", 4, "text/markdown"));
    const state = finishRead(first.state, first.id, "data:text/markdown;base64,bm90ZQ==,tail");
    expect(state.pending).toEqual([]);
    expect(state.ready.map((f) => f.name)).toEqual(["held0.txt", "notes.md"]);
    expect(state.ready[1]).toEqual({ clientId: first.id, name: "notes.md", mediaType: "text/markdown", sizeBytes: 4, contentBase64: "bm90ZQ==,tail" });
  });

  it.each([
    ["no result", null],
    ["a result without a comma", "data:text/plain;base64"],
  ])("fails the entry on %s and keeps it listed", (_name, result) => {
    const picked = pick(emptyComposer(), file("a.txt", 4));
    const state = finishRead(picked.state, picked.id, result);
    expect(state.ready).toEqual([]);
    expect(state.pending).toEqual([{ clientId: picked.id, name: "a.txt", mediaType: "text/plain", sizeBytes: 4, error: kUnreadableText }]);
  });

  it("keeps one copy of the same file picked twice, but both of two files that differ in content", () => {
    const a = pick(emptyComposer(), file("same.txt", 4));
    const b = pick(a.state, file("same.txt", 4));
    let state = finishRead(b.state, a.id, "data:,QUJD");
    state = finishRead(state, b.id, "data:,QUJD");
    expect(state.ready.map((f) => f.clientId)).toEqual([a.id]);
    expect(state.pending).toEqual([]);

    const c = pick(state, file("same.txt", 4));
    expect(finishRead(c.state, c.id, "data:,WFla").ready).toHaveLength(2);
  });

  it("leaves a file removed while it was read removed, and removal works on either list", () => {
    const picked = pick(holding(5), file("gone.txt", 4));
    const removed = removeFile(picked.state, picked.id);
    expect(finishRead(removed, picked.id, "data:,QQ==")).toBe(removed);
    const failed = failFile(picked.state, picked.id, "This file could not be opened.");
    expect(removeFile(failed, picked.id).pending).toEqual([]);
    expect(removeFile(failed, failed.ready[0]!.clientId).ready).toEqual([]);
  });
});

describe("file list", () => {
  it.each([
    [0, "0 B"],
    [900, "900 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [2048, "2 KB"],
    [16_384, "16 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1 MB"],
    [1_572_864, "1.5 MB"],
  ])("shows %i bytes as %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("describes ready, reading and failed items", () => {
    const items = attachmentItems({
      ready: [{ clientId: "r", name: "a.txt", mediaType: "text/plain", sizeBytes: 1536, contentBase64: "" }],
      pending: [
        { clientId: "p", name: "b.txt", mediaType: "text/plain", sizeBytes: 1, error: null },
        { clientId: "f", name: "c.txt", mediaType: "text/plain", sizeBytes: 1, error: kUnreadableText },
      ],
    });
    expect(items.map((item) => [item.kind, item.detail])).toEqual([
      ["ready", "1.5 KB · text/plain"],
      ["reading", "Reading…"],
      ["failed", kUnreadableText],
    ]);
  });
});

describe("submitting", () => {
  const view = (change: Partial<ComposerView> = {}): ComposerView => ({
    text: "a plan",
    readyCount: 0,
    pendingCount: 0,
    extraContent: false,
    ready: true,
    disabled: false,
    busy: false,
    ...change,
  });
  const messages = { emptyContent: "Add something.", blocked: "Blocked." };

  it.each([
    ["with text", view(), false, "send"],
    ["with only a file", view({ text: " \n", readyCount: 1 }), false, "send"],
    ["with only a chosen option", view({ text: "", extraContent: true }), false, "send"],
    ["disabled", view({ disabled: true }), true, "ignore"],
    ["busy", view({ busy: true }), true, "markOnly"],
    ["while a file is pending", view({ pendingCount: 1 }), true, "markOnly"],
    ["with blank text and nothing else", view({ text: "  \n\t" }), true, "markOnly"],
    ["when the use's condition fails", view({ ready: false }), true, "markOnly"],
  ])("%s", (_name, current, disabled, step) => {
    expect(submitDisabled(current)).toBe(disabled);
    expect(submissionStep(current)).toBe(step);
  });

  it.each([
    ["the intake's refusal first", view({ text: "" }), "Refused.", true, "Refused."],
    ["nothing before an attempt", view({ text: "" }), null, false, null],
    ["the empty-content message after an attempt", view({ text: " " }), null, true, "Add something."],
    ["the blocked message when there is content", view({ ready: false }), null, true, "Blocked."],
    ["nothing once the cause is gone", view({ text: "x" }), null, true, null],
  ])("the error paragraph shows %s", (_name, current, intake, attempted, text) => {
    expect(composerError(current, intake, attempted, messages)).toBe(text);
  });

  it("announces reading before any error, and the error when nothing is read", () => {
    const reading = [{ clientId: "a", name: "a", mediaType: "t", sizeBytes: 1, error: null }];
    const failed = [{ clientId: "a", name: "a", mediaType: "t", sizeBytes: 1, error: kUnreadableText }];
    expect(composerStatus(reading, "Refused.")).toBe(kReadingText);
    expect(composerStatus(failed, "Refused.")).toBe("Refused.");
    expect(composerStatus([], null)).toBe("");
  });

  const enter = { key: "Enter", shiftKey: false, isComposing: false, keyCode: 13, width: 1024 };
  it.each([
    ["Enter at 1,024 px", enter, true],
    ["Enter at exactly 640 px", { ...enter, width: 640 }, true],
    ["Enter at 600 px", { ...enter, width: 600 }, false],
    ["Shift+Enter", { ...enter, shiftKey: true }, false],
    ["Enter while composing", { ...enter, isComposing: true }, false],
    ["Enter reported as key code 229", { ...enter, keyCode: 229 }, false],
    ["another key", { ...enter, key: "a" }, false],
  ])("%s submits: %s", (_name, event, submits) => {
    expect(enterSubmits(event)).toBe(submits);
  });
});
