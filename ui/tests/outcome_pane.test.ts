import { describe, expect, it } from "vitest";
import type {
  DriveDto,
  SpecDraftDto,
  SpecDraftSummaryDto,
  SpecPublicationDestinationDto,
  SpecPublicationSummaryDto,
} from "../src/contract.gen";
import { readSpecDraftDto } from "../src/contract.gen";
import { createPreviewBackend } from "../src/view_model/preview/backend";
import {
  buildSpecControl,
  buildSpecSection,
  createReadSequencer,
  kCodexDisclosure,
  kCreditTitle,
  outcomeDriveIdOf,
  outcomeSubmitLabel,
  readAnswerApplies,
  readerStart,
  readerStateOfAnswer,
  specButtonTitle,
  specNotice,
  specPublishButtonId,
  disclosureText,
  type ReaderTarget,
  type SpecGrilling,
  type SpecInputs,
} from "../src/view_model/outcome_pane";

const github: SpecPublicationDestinationDto = {
  kind: "github",
  repository: { host: "github.com", nameWithOwner: "o/r", visibility: "private", isFork: false, parentNameWithOwner: null },
};
const linear: SpecPublicationDestinationDto = { kind: "linear", storeConnectionId: "s-lin", teamId: "team" };

function outcomeDrive(id: string, harness: string, body = "The Outcome", superseded = false): DriveDto {
  return {
    id,
    target: "outcome",
    threadId: null,
    turn: null,
    status: "succeeded",
    failureMessage: null,
    execution: {
      runtimeSelection: { harness, provider: "p", providerConnectionId: "pc", model: "m", reasoningLevel: "r" },
      usage: null,
    },
    superseded,
    result: { kind: "grillingOutcome", body },
  };
}

function grilling(change: Partial<SpecGrilling> = {}): SpecGrilling {
  return {
    id: "g1",
    isAuthor: true,
    copyState: "authoritative",
    outcome: "The Outcome",
    drives: [outcomeDrive("d1", "claude")],
    ...change,
  };
}

function draft(change: Partial<SpecDraftSummaryDto> = {}): SpecDraftSummaryDto {
  return {
    draftId: "draft-1",
    revision: { grillingId: "g1", outcomeDriveId: "d1" },
    state: "ready",
    editVersion: 1,
    publication: null,
    publicationNotice: null,
    failureReason: null,
    ...change,
  };
}

function inputs(drafts: SpecDraftSummaryDto[], generation = true, reconcile = true): SpecInputs {
  return {
    specDrafts: drafts,
    specOutcomeCapabilities: [{ grillingId: "g1", outcomeDriveId: "d1", generationAvailable: generation }],
    specEffects: { publish: true, reconcile },
  };
}

const ghIssue = { kind: "githubIssue", issueNumber: 42, issueUrl: "u" } as const;
const linIssue = { kind: "linearIssue", issueIdentifier: "ENG-7", issueUrl: "u" } as const;
const pub = (p: Record<string, unknown>): SpecPublicationSummaryDto =>
  ({ publicationId: "pub-1", destination: github, ...p }) as SpecPublicationSummaryDto;

describe("spec control", () => {
  // [case, draft, generation, reconcile, status, tone, action, disabled, reason, costs credits]
  const table: [string, SpecDraftSummaryDto | null, boolean, boolean, string | null, string | null, string | null, boolean, string | null, boolean][] = [
    ["no draft, generation", null, true, true, null, null, "publishSpec", false, null, true],
    ["no draft, no generation", null, false, true, null, null, null, true, null, false],
    ["queued", draft({ state: "queued" }), true, true, "Waiting to prepare", "progress", null, true, "The spec draft is waiting to be prepared.", false],
    ["generating", draft({ state: "generating" }), true, true, "Preparing", "progress", null, true, "The spec draft is still being prepared.", false],
    ["ready", draft(), false, true, "Ready to review", "neutral", "publishSpec", false, null, false],
    ["failed, generation", draft({ state: "failed" }), true, true, "Draft failed", "error", "publishSpec", false, null, true],
    ["failed, no generation", draft({ state: "failed" }), false, true, "Draft failed", "error", null, true, "The exact Outcome runtime cannot prepare this failed draft again.", false],
    ["pending", draft({ publication: pub({ state: "pending" }) }), true, true, "Publishing", "progress", null, true, "Publication is already in progress.", false],
    ["published #42", draft({ publication: pub({ state: "published", artifact: ghIssue }) }), true, true, "Published #42", "success", null, true, "This Outcome already has a published spec.", false],
    ["reconciled, no artifact", draft({ publication: pub({ state: "reconciled" }) }), true, true, "Published", "success", null, true, "This Outcome already has a published spec.", false],
    ["unknown, reconcile", draft({ publication: pub({ state: "unknown" }) }), true, true, "Check publication", "attention", "checkGithub", false, null, false],
    ["unknown, no reconcile", draft({ publication: pub({ state: "unknown" }) }), true, false, "Check publication", "attention", null, true, "GitHub publication reconciliation is unavailable.", false],
    ["unknown linear", draft({ publication: pub({ state: "unknown", destination: linear }) }), true, false, "Check publication", "attention", "checkPublication", false, null, false],
    ["checked absent github", draft({ publication: pub({ state: "checkedAbsent" }) }), true, true, "No issue found", "attention", "reviewRetry", false, null, false],
    ["conflict", draft({ publication: pub({ state: "conflict", artifacts: [] }) }), true, true, "Multiple matches", "error", null, true, "Resolve the existing publication state before trying again.", false],
  ];
  it.each(table)("%s", (_name, d, generation, reconcile, text, tone, action, disabled, reason, costs) => {
    const control = buildSpecControl(grilling(), inputs(d === null ? [] : [d], generation, reconcile))!;
    expect(control.status).toEqual(text === null ? null : { text, tone });
    expect(control.action?.kind ?? null).toBe(action);
    expect(control.retry).toBe(action === "reviewRetry");
    expect(control.disabled).toBe(disabled);
    expect(control.reason).toBe(reason);
    expect(control.costsCredits).toBe(costs);
    expect(control.generationContext).toBe(costs ? "claude" : null);
  });

  it("the checks carry the publication id and destination", () => {
    const control = buildSpecControl(grilling(), inputs([draft({ publication: pub({ state: "unknown", destination: linear }) })]))!;
    expect(control.action).toEqual({ kind: "checkPublication", publicationId: "pub-1", destination: linear });
  });

  it.each([
    ["not the Author", grilling({ isAuthor: false })],
    ["a staged copy", grilling({ copyState: "migration_staged" })],
    ["an inactive copy", grilling({ copyState: "inactive" })],
    ["no Outcome", grilling({ outcome: null, drives: [] })],
  ])("none for %s", (_name, g) => {
    expect(buildSpecControl(g, inputs([draft()]))).toBeNull();
  });

  it.each(["pending", "published", "reconciled", "checkedAbsent", "conflict"])("none for a Linear publication %s", (state) => {
    const d = draft({ publication: pub({ state, destination: linear, artifact: linIssue, artifacts: [] }) });
    expect(buildSpecControl(grilling(), inputs([d]))).toBeNull();
  });

  it("only the draft of the current Outcome Drive counts, the first of them wins", () => {
    const g = grilling({ drives: [outcomeDrive("d0", "claude", "Old", true), outcomeDrive("d1", "claude")] });
    const older = draft({ draftId: "old", revision: { grillingId: "g1", outcomeDriveId: "d0" }, state: "failed" });
    const first = draft({ state: "generating" });
    const second = draft({ draftId: "later", state: "ready" });
    const control = buildSpecControl(g, inputs([older, first, second]))!;
    expect(control.revision).toEqual({ grillingId: "g1", outcomeDriveId: "d1" });
    expect(control.status?.text).toBe("Preparing");
  });

  it.each([
    ["codex", "codex", true],
    ["claude", "claude", true],
    ["other harness", "gemini", false],
  ])("the Outcome runtime: %s", (_name, harness, offered) => {
    const control = buildSpecControl(grilling({ drives: [outcomeDrive("d1", harness)] }), inputs([]))!;
    expect(control.action?.kind ?? null).toBe(offered ? "publishSpec" : null);
    expect(control.generationContext).toBe(offered ? harness : null);
  });

  it("a capability of another Outcome Drive does not make generation available", () => {
    const control = buildSpecControl(grilling(), {
      ...inputs([]),
      specOutcomeCapabilities: [{ grillingId: "g1", outcomeDriveId: "d0", generationAvailable: true }],
    })!;
    expect(control.action).toBeNull();
  });

  it("the Outcome Drive is the one whose result is the recorded Outcome", () => {
    const g = grilling({ drives: [outcomeDrive("d1", "claude"), outcomeDrive("d2", "codex", "Other")] });
    expect(outcomeDriveIdOf(g)).toBe("d1");
  });

  it("ids replace every character other than letters, digits and _", () => {
    expect(specPublishButtonId({ grillingId: "a1b2", outcomeDriveId: "c.d" })).toBe("spec-outcome-a1b2-c-d-publish");
    expect(specPublishButtonId({ grillingId: "g_1 é", outcomeDriveId: "x/y:z" })).toBe("spec-outcome-g_1---x-y-z-publish");
  });

  it("button title: the reason first, else the credit title", () => {
    expect(specButtonTitle({ reason: "Why", costsCredits: true })).toBe("Why");
    expect(specButtonTitle({ reason: null, costsCredits: true })).toBe(kCreditTitle);
    expect(specButtonTitle({ reason: null, costsCredits: false })).toBeUndefined();
    expect(disclosureText("codex")).toBe(kCodexDisclosure);
  });
});

describe("spec notice and section", () => {
  it.each([
    ["ready", "ready", "Auto-publish blocked. Reconnect Linear to use this destination. The local Spec remains ready to review."],
    ["failed", "failed", "Auto-publish blocked. Reconnect Linear to use this destination. The local Spec remains available."],
  ] as const)("automatic block on a %s draft", (_name, state, text) => {
    const d = draft({ state, publicationNotice: { kind: "automaticBlocked", destination: linear, reason: "linearSignedOut" } });
    expect(specNotice(d)).toEqual({ text, tone: "attention" });
  });

  it("historical conflict names each destination kind once, sorted", () => {
    const d = draft({ publicationNotice: { kind: "historicalConflict", intentCount: 3, destinations: [linear, github, github] } });
    expect(specNotice(d)).toEqual({
      text: "Publication history conflict. Tarnwick found 3 publication records across GitHub and Linear and will not choose one automatically.",
      tone: "error",
    });
  });

  const complete = { ...grilling(), complete: true, storeConnectionId: "s-1" };
  it.each([
    ["generating", draft({ state: "generating" }), "Preparing"],
    ["failed", draft({ state: "failed" }), "Failed"],
    ["ready", draft(), "Ready"],
    ["checked absent", draft({ publication: pub({ state: "checkedAbsent" }) }), "Ready"],
    ["unknown", draft({ publication: pub({ state: "unknown" }) }), "Unknown"],
    ["linear reconciled", draft({ publication: pub({ state: "reconciled", destination: linear, artifact: linIssue }) }), "Published ENG-7"],
    ["historical conflict", draft({ publication: pub({ state: "published", artifact: ghIssue }), publicationNotice: { kind: "historicalConflict", intentCount: 2, destinations: [github] } }), "Conflict"],
  ])("section status: %s", (_name, d, status) => {
    expect(buildSpecSection(complete, [d])?.status).toBe(status);
  });

  it("the section's name carries the notice; no section without a draft, for a copy or an incomplete Grilling", () => {
    const blocked = draft({ publicationNotice: { kind: "automaticBlocked", destination: github, reason: "githubSignedOut" } });
    expect(buildSpecSection(complete, [blocked])?.accessibleName).toBe(
      "Open Spec. Status: Ready. Auto-publish blocked. Sign in with the GitHub CLI to use this destination. The local Spec remains ready to review.",
    );
    expect(buildSpecSection(complete, [])).toBeNull();
    expect(buildSpecSection({ ...complete, copyState: "migration_staged" }, [draft()])).toBeNull();
    expect(buildSpecSection({ ...complete, complete: false }, [draft()])).toBeNull();
  });
});

describe("Outcome message box label", () => {
  it.each([
    [false, "", "Rewrite the Outcome"],
    [false, "shorter", "Send"],
    [true, "shorter", "Sending…"],
    [true, "", "Sending…"],
  ])("sending %s, text %j", (sending, text, label) => {
    expect(outcomeSubmitLabel(sending, text)).toBe(label);
  });
});

describe("spec reader", () => {
  const target = (d: SpecDraftSummaryDto | null, store = "s-1"): ReaderTarget => ({
    storeConnectionId: store,
    revision: { grillingId: "g1", outcomeDriveId: "d1" },
    draft: d,
  });
  const answer = (change: Partial<SpecDraftDto> = {}): SpecDraftDto => ({
    draftId: "draft-1",
    revision: { grillingId: "g1", outcomeDriveId: "d1" },
    state: "ready",
    editVersion: 1,
    title: "Title",
    body: "Body",
    ...change,
  });

  it.each([
    ["queued", draft({ state: "queued" }), "preparing"],
    ["generating", draft({ state: "generating" }), "preparing"],
    ["failed", draft({ state: "failed" }), "failed"],
    ["missing", null, "notReady"],
  ] as const)("sends nothing for a %s draft", (_name, d, reason) => {
    expect(readerStart(target(d))).toEqual({ state: { kind: "notReady", reason } });
  });

  it("reads a ready draft at its edit version", () => {
    expect(readerStart(target(draft({ editVersion: 3 })))).toEqual({
      request: { storeConnectionId: "s-1", draftId: "draft-1", expectedEditVersion: 3, revision: { grillingId: "g1", outcomeDriveId: "d1" } },
    });
  });

  it.each([
    ["a good answer", answer(), "ready"],
    ["another draft", answer({ draftId: "x" }), "The local spec no longer matches the exact current Outcome."],
    ["another edit version", answer({ editVersion: 2 }), "The local spec no longer matches the exact current Outcome."],
    ["another Outcome Drive", answer({ revision: { grillingId: "g1", outcomeDriveId: "d0" } }), "The local spec no longer matches the exact current Outcome."],
    ["not ready", answer({ state: "generating" }), "The local spec is no longer ready to read."],
    ["no title", answer({ title: null }), "The ready local spec has no title."],
    ["no body", answer({ body: null }), "The ready local spec has no body."],
  ])("checks %s", (_name, a, expected) => {
    const start = readerStart(target(draft()));
    if (!("request" in start)) throw new Error("expected a request");
    const state = readerStateOfAnswer(start.request, a);
    if (expected === "ready") expect(state).toEqual({ kind: "ready", draft: { draftId: "draft-1", revision: answer().revision, editVersion: 1, title: "Title", body: "Body" } });
    else expect(state).toEqual({ kind: "failed", message: expected });
  });

  it("drops an answer to an older request or for a draft that changed meanwhile", () => {
    const sequencer = createReadSequencer();
    const v2 = readerStart(target(draft({ editVersion: 2 })));
    if (!("request" in v2)) throw new Error("expected a request");
    const first = sequencer.next();
    expect(readAnswerApplies(first, sequencer.latest(), v2.request, target(draft({ editVersion: 2 })))).toBe(true);
    // The workspace already shows version 3: the version 2 answer is dropped.
    expect(readAnswerApplies(first, sequencer.latest(), v2.request, target(draft({ editVersion: 3 })))).toBe(false);
    expect(readAnswerApplies(first, sequencer.latest(), v2.request, target(draft({ editVersion: 2 }), "s-2"))).toBe(false);
    expect(readAnswerApplies(first, sequencer.latest(), v2.request, target(draft({ editVersion: 2, state: "failed" })))).toBe(false);
    const second = sequencer.next();
    expect(second).toBeGreaterThan(first);
    expect(readAnswerApplies(first, sequencer.latest(), v2.request, target(draft({ editVersion: 2 })))).toBe(false);
  });
});

describe("preview spec drafts", () => {
  const revision = { grillingId: "grilling-release-notes", outcomeDriveId: "drive-release-notes-outcome" };
  const read = { storeConnectionId: "s", draftId: "spec-draft-release-notes", expectedEditVersion: 1, revision };

  it.each([
    ["the ready sample draft", read, true],
    ["an older edit version", { ...read, expectedEditVersion: 0 }, false],
    ["another Outcome Drive", { ...read, revision: { ...revision, outcomeDriveId: "x" } }, false],
    ["an unknown draft", { ...read, draftId: "nope" }, false],
  ])("read_spec_draft: %s", async (_name, request, good) => {
    const outcome = await createPreviewBackend().invoke("read_spec_draft", request);
    expect(outcome.ok).toBe(good);
    if (outcome.ok) {
      const state = readerStateOfAnswer(request, readSpecDraftDto(outcome.value));
      expect(state.kind).toBe("ready");
    }
  });

  it("prepare_spec_draft returns the ready draft, or makes a new version when asked to regenerate", async () => {
    const backend = createPreviewBackend();
    const kept = await backend.invoke("prepare_spec_draft", { storeConnectionId: "s", revision, regenerate: false });
    expect(kept.ok && readSpecDraftDto(kept.value).editVersion).toBe(1);
    const made = await backend.invoke("prepare_spec_draft", { storeConnectionId: "s", revision, regenerate: true });
    expect(made.ok && readSpecDraftDto(made.value)).toMatchObject({ state: "ready", editVersion: 2 });
    const drafts = backend.workspace().specDrafts.filter((d) => d.revision.grillingId === revision.grillingId);
    expect(drafts.map((d) => d.editVersion)).toEqual([2]);
  });
});
