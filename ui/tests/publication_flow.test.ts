import { describe, expect, it } from "vitest";
import {
  Commands,
  readConfirmSpecPublicationResultDto,
  readSpecPublicationPreviewDto,
  type CommandResponse,
  type SpecContextSnapshotReviewDto,
  type SpecDraftDto,
  type SpecDraftSummaryDto,
  type SpecPublicationDestinationDto,
  type SpecPublicationPreviewDto,
  type SpecPublicationSummaryDto,
  type SpecRepositoryDto,
} from "../src/contract.gen";
import type { SpecControl } from "../src/view_model/outcome_pane";
import { createPreviewBackend, previewReviewDraft } from "../src/view_model/preview/backend";
import { applySnapshot, initialState, replaceSpecDrafts } from "../src/view_model/workspace";
import { workspace } from "./dto_builders";
import {
  actionStillAvailable,
  byteSizeText,
  confirmationText,
  createFlowController,
  dialogOf,
  draftAnswerFailure,
  evidenceText,
  kDraftFailedText,
  kDraftGeneratingText,
  kDraftMismatchText,
  kDraftNoBodyText,
  kDraftNoTitleText,
  kDraftQueuedText,
  kCheckOutcomeMismatchText,
  kCheckPublicationMismatchText,
  kIdle,
  kPreviewMismatchText,
  kPublishUnavailableText,
  unknownTexts,
  withDraftPublication,
  type Answer,
  type FlowState,
} from "../src/view_model/publication_flow";

const revision = { grillingId: "g1", outcomeDriveId: "d1" };
const repository: SpecRepositoryDto = { host: "github.com/", nameWithOwner: "acme/app", visibility: "private", isFork: false, parentNameWithOwner: null };
const github: SpecPublicationDestinationDto = { kind: "github", repository };

function control(over: Partial<SpecControl> = {}): SpecControl {
  return {
    revision,
    status: null,
    action: { kind: "publishSpec" },
    retry: false,
    disabled: false,
    reason: null,
    costsCredits: false,
    generationContext: null,
    idBase: "spec-outcome-g1-d1",
    ...over,
  };
}

function draft(over: Partial<SpecDraftDto> = {}): SpecDraftDto {
  return { draftId: "dr1", revision, state: "ready", editVersion: 3, title: "Title", body: "Body", ...over };
}

function summary(over: Partial<SpecDraftSummaryDto> = {}): SpecDraftSummaryDto {
  return { draftId: "dr1", revision, state: "ready", editVersion: 3, publication: null, publicationNotice: null, failureReason: null, ...over };
}

function preview(over: Partial<SpecPublicationPreviewDto> = {}): SpecPublicationPreviewDto {
  return {
    capabilityId: "cap-1",
    draftId: "dr1",
    revision,
    editVersion: 4,
    repository,
    activeGithubLogin: "octo",
    title: "Edited",
    body: "Body",
    contextSnapshot: null,
    ...over,
  };
}

describe("texts", () => {
  it.each([
    [0, "0 B"],
    [500, "500 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [2048, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1 MB"],
    [1572864, "1.5 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(byteSizeText(bytes)).toBe(text);
  });

  it("names the repository, visibility and fork state in the confirmation", () => {
    const cases: [Partial<SpecRepositoryDto>, string][] = [
      [{}, "github.com/acme/app (Private, Not a fork)"],
      [{ isFork: true, parentNameWithOwner: null }, "(Private, Fork (parent unavailable))"],
      [{ isFork: true, parentNameWithOwner: "up/app", visibility: "" }, "(Unknown, Fork of up/app)"],
    ];
    for (const [change, expected] of cases) {
      expect(confirmationText(preview({ repository: { ...repository, ...change } }))).toContain(expected);
    }
    expect(confirmationText(preview())).toBe(
      "Signed in as octo. Publish one unlabeled GitHub issue to github.com/acme/app (Private, Not a fork) titled “Edited”? Tarnwick adds a hidden tracking marker to reconcile the publication; it does not add labels. GitHub may notify people mentioned in the issue and may run repository automation for a newly created issue. No repository files were used for this draft. Claude receives only the durable Grilling and Outcome.",
    );
  });

  const snapshot: SpecContextSnapshotReviewDto = {
    generatedHeadOid: "aaa",
    currentHeadOid: "bbb",
    currentVerified: true,
    changed: false,
    scope: "docs",
    documentCount: 3,
    totalBytes: 1536,
  };
  it.each([
    ["verified, unchanged", {}, " Tarnwick verified that current tracked HEAD still matches.", "Tarnwick could not"],
    [
      "unverified",
      { currentVerified: false },
      " Tarnwick could not verify current tracked HEAD against generated HEAD aaa. Confirming accepts the reviewed draft and this exact unverified snapshot evidence.",
      "verified that",
    ],
    [
      "changed, current unknown",
      { changed: true, currentHeadOid: null },
      " Tracked HEAD changed after Codex drafted this spec: generated aaa; current unavailable. Confirming accepts the reviewed draft and this exact changed-snapshot evidence.",
      "verified that",
    ],
  ])("snapshot evidence when %s", (_name, change, ending, absent) => {
    const text = evidenceText({ ...snapshot, ...change });
    expect(text.startsWith("Codex drafted this spec from an immutable tracked-HEAD documentation snapshot at aaa: 3 documents, 1.5 KB, scope “docs”.")).toBe(true);
    expect(text.endsWith(ending)).toBe(true);
    expect(text).not.toContain(absent);
  });

  it("words the unknown dialog by destination", () => {
    expect(unknownTexts(github)).toMatchObject({
      description: "Tarnwick accepted the publication for github.com/acme/app, but could not determine whether GitHub created the issue.",
      hiddenTitleTail: " Exact destination: github.com/acme/app.",
    });
    expect(unknownTexts({ kind: "linear", storeConnectionId: "s9", teamId: "T1" }).description).toBe(
      "Tarnwick accepted the publication for Linear team T1 through saved connection s9, but could not determine whether Linear created the issue.",
    );
  });
});

describe("rules", () => {
  it.each([
    [{ revision: { grillingId: "g1", outcomeDriveId: "other" } }, kDraftMismatchText],
    [{ state: "queued" as const }, kDraftQueuedText],
    [{ state: "generating" as const }, kDraftGeneratingText],
    [{ state: "failed" as const }, kDraftFailedText],
    [{ title: null }, kDraftNoTitleText],
    [{ body: null }, kDraftNoBodyText],
    [{ revision: { grillingId: "x", outcomeDriveId: "d1" }, state: "failed" as const }, kDraftMismatchText],
    [{}, null],
  ])("a prepared draft %o fails with %s", (change, text) => {
    expect(draftAnswerFailure(revision, draft(change))).toBe(text);
  });

  const reviewing: FlowState = {
    kind: "reviewing",
    continuing: false,
    review: { storeConnectionId: "s", draftId: "dr1", revision, editVersion: 3, title: "t", body: "b", retry: false },
  };
  it.each([
    ["the same start", control(), true],
    ["no control", null, false],
    ["a disabled control", control({ disabled: true }), false],
    ["a newer Outcome", control({ revision: { grillingId: "g1", outcomeDriveId: "d2" } }), false],
    ["a retry in place of a start", control({ action: { kind: "reviewRetry" }, retry: true }), false],
    ["a check", control({ action: { kind: "checkGithub", publicationId: "p", destination: github } }), false],
  ])("the action is still available with %s: %s", (_name, current, expected) => {
    expect(actionStillAvailable(current, reviewing)).toBe(expected);
    expect(dialogOf(reviewing)).toBe("spec-review-dialog");
  });
});

// A controller over scripted answers; every command sent is recorded.
function harness(options: { hostPresent?: boolean; drafts?: SpecDraftSummaryDto[]; publish?: boolean; answers?: Record<string, Answer[]>; refresh?: boolean }) {
  let state: FlowState = kIdle;
  const sent: { name: string; request: unknown }[] = [];
  const toasts: string[] = [];
  const written: SpecPublicationSummaryDto[] = [];
  let refreshes = 0;
  let current: SpecControl | null = control();
  const answers = options.answers ?? {};
  const flow = createFlowController(
    {
      hostPresent: options.hostPresent ?? true,
      getState: () => state,
      setState: (next) => (state = next),
      async send(name, ...request) {
        sent.push({ name, request: request[0] });
        const answer = answers[name]?.shift() ?? { ok: false, error: `no answer for ${name}` };
        if (!answer.ok) return answer;
        try {
          return { ok: true, value: Commands[name].response(answer.value) as CommandResponse<typeof name> };
        } catch {
          return { ok: false, error: "unreadable" };
        }
      },
      drafts: () => options.drafts ?? [summary()],
      control: () => current,
      publishAllowed: () => options.publish ?? true,
      toast: (text) => toasts.push(text),
      writePublication: (_revision, publication) => written.push(publication),
      refreshWorkspace: async () => {
        refreshes += 1;
        return options.refresh ?? true;
      },
      sampleDraft: (rev) => draft({ draftId: "demo-spec-draft", revision: rev, editVersion: 1 }),
    },
  );
  return {
    flow,
    state: () => state,
    sent,
    toasts,
    written,
    refreshes: () => refreshes,
    setControl: (next: SpecControl | null) => (current = next),
  };
}

const ok = (value: unknown): Answer => ({ ok: true, value });

describe("the flow", () => {
  it.each([
    ["failed", true],
    ["ready", false],
  ] as const)("a %s draft asks for regenerate %s", async (draftState, regenerate) => {
    const h = harness({ drafts: [summary({ state: draftState })], answers: { prepare_spec_draft: [ok(draft())] } });
    await h.flow.start(control(), "store-1");
    expect(h.sent[0]).toEqual({ name: "prepare_spec_draft", request: { storeConnectionId: "store-1", revision, regenerate } });
    expect(h.state().kind).toBe("reviewing");
  });

  it("ends a draft still being prepared in Idle with its toast", async () => {
    const h = harness({ answers: { prepare_spec_draft: [ok(draft({ state: "generating", title: null, body: null }))] } });
    await h.flow.start(control(), "s");
    expect(h.state()).toEqual(kIdle);
    expect(h.toasts).toEqual([kDraftGeneratingText]);
  });

  it("sends the edited texts with the draft's edit version, then publishes once", async () => {
    const h = harness({
      answers: {
        prepare_spec_draft: [ok(draft())],
        prepare_spec_publication: [ok(preview())],
        confirm_spec_publication: [ok({ state: "published", publicationId: "p1", issue: { number: 42, url: "https://x/42" } })],
      },
    });
    await h.flow.start(control(), "s");
    h.flow.editTitle("Edited");
    await h.flow.continueReview();
    expect(h.sent[1]).toEqual({ name: "prepare_spec_publication", request: { draftId: "dr1", expectedEditVersion: 3, title: "Edited", body: "Body" } });
    expect(h.state().kind).toBe("confirming");
    await h.flow.publish();
    await h.flow.publish();
    expect(h.sent.filter((item) => item.name === "confirm_spec_publication")).toHaveLength(1);
    expect(h.state()).toMatchObject({ kind: "published", publicationId: "p1", issue: { number: 42 } });
    expect(h.written).toEqual([
      { state: "published", publicationId: "p1", destination: github, artifact: { kind: "githubIssue", issueNumber: 42, issueUrl: "https://x/42" } },
    ]);
  });

  it("keeps the review open when the preview belongs to another draft", async () => {
    const h = harness({ answers: { prepare_spec_draft: [ok(draft())], prepare_spec_publication: [ok(preview({ draftId: "other" }))] } });
    await h.flow.start(control(), "s");
    await h.flow.continueReview();
    expect(h.state()).toMatchObject({ kind: "reviewing", continuing: false });
    expect(h.toasts).toEqual([kPreviewMismatchText]);
  });

  it("sends nothing when GitHub publishing is unavailable", async () => {
    const h = harness({ publish: false, answers: { prepare_spec_draft: [ok(draft())] } });
    await h.flow.start(control(), "s");
    await h.flow.continueReview();
    expect(h.sent.map((item) => item.name)).toEqual(["prepare_spec_draft"]);
    expect(h.toasts).toEqual([kPublishUnavailableText]);
  });

  it("disables Continue once a snapshot supersedes the Outcome, while Cancel still closes", async () => {
    const h = harness({ answers: { prepare_spec_draft: [ok(draft())] } });
    await h.flow.start(control(), "s");
    h.setControl(control({ revision: { grillingId: "g1", outcomeDriveId: "d2" } }));
    await h.flow.continueReview();
    expect(h.sent).toHaveLength(1);
    h.flow.cancel();
    expect(h.state()).toEqual(kIdle);
  });

  it.each([
    [true, "boom Tarnwick could not determine whether native accepted this confirmation. The confirmation will not be reused; the durable publication state was refreshed."],
    [false, "boom Tarnwick could not determine whether native accepted this confirmation, and the durable state could not be refreshed. The confirmation will not be reused; reload Tarnwick before any further publication action."],
  ])("a refused confirmation refreshes once (snapshot %s) and never reuses its capability", async (refresh, text) => {
    const h = harness({
      refresh,
      answers: {
        prepare_spec_draft: [ok(draft()), ok(draft())],
        prepare_spec_publication: [ok(preview()), ok(preview())],
        confirm_spec_publication: [{ ok: false, error: "boom" }],
      },
    });
    await h.flow.start(control(), "s");
    await h.flow.continueReview();
    await h.flow.publish();
    expect(h.state()).toEqual(kIdle);
    expect(h.refreshes()).toBe(1);
    expect(h.toasts).toEqual([text]);
    // The back end hands out the same capability again: it still is not sent.
    await h.flow.start(control(), "s");
    await h.flow.continueReview();
    await h.flow.publish();
    expect(h.sent.filter((item) => item.name === "confirm_spec_publication")).toHaveLength(1);
  });

  it("opens the review with the sample draft in the preview, without preparing", async () => {
    const h = harness({ hostPresent: false });
    await h.flow.start(control(), "s");
    expect(h.sent).toEqual([]);
    expect(h.state()).toMatchObject({ kind: "reviewing", review: { draftId: "demo-spec-draft", editVersion: 1 } });
  });

  it("ignores a start while a confirmation is being submitted", async () => {
    const h = harness({ answers: { prepare_spec_draft: [ok(draft())], prepare_spec_publication: [ok(preview())] } });
    await h.flow.start(control(), "s");
    await h.flow.continueReview();
    const pending = h.flow.publish();
    expect(h.state().kind).toBe("submitting");
    await h.flow.start(control(), "s");
    h.flow.close();
    expect(h.state().kind).toBe("submitting");
    await pending;
  });

  const unknownSummary = { state: "unknown", publicationId: "p1", destination: github };
  const checkControl = control({ action: { kind: "checkGithub", publicationId: "p1", destination: github } });
  it.each([
    ["still unknown", [summary()], ok(unknownSummary), "unknown", []],
    ["checked absent", [summary()], ok({ ...unknownSummary, state: "checkedAbsent" }), "idle", []],
    ["another publication", [summary()], ok({ ...unknownSummary, publicationId: "p2" }), "unknown", [kCheckPublicationMismatchText]],
    ["no draft of the Outcome", [], ok(unknownSummary), "unknown", [kCheckOutcomeMismatchText]],
    ["a refusal", [summary()], { ok: false as const, error: "nope" }, "unknown", ["nope"]],
  ])("a check answered with %s", async (_name, drafts, answer, kind, toasts) => {
    const h = harness({ drafts, answers: { reconcile_spec_publication_intent: [answer] } });
    h.flow.openCheck(checkControl);
    expect(dialogOf(h.state())).toBe("spec-publication-unknown");
    await h.flow.check();
    expect(h.sent).toEqual([{ name: "reconcile_spec_publication_intent", request: { publicationId: "p1" } }]);
    expect(h.state().kind).toBe(kind);
    expect(h.toasts).toEqual(toasts);
    expect(h.written).toHaveLength(toasts.length === 0 ? 1 : 0);
  });
});

describe("the workspace copy after an accepted publication", () => {
  const published: SpecPublicationSummaryDto = {
    publicationId: "pub-1",
    destination: github,
    state: "published",
    artifact: { kind: "githubIssue", issueNumber: 7, issueUrl: "https://github.com/acme/app/issues/7" },
  };
  const other = summary({ draftId: "dr2", revision: { grillingId: "g2", outcomeDriveId: "d9" } });
  const notice: SpecDraftSummaryDto["publicationNotice"] = { kind: "historicalConflict", intentCount: 2, destinations: [github] };

  it("writes the publication into the draft of that revision at once, clears its notice and leaves the others", () => {
    const before = applySnapshot(initialState(true), workspace({ specDrafts: [summary({ publicationNotice: notice }), other] }));
    const after = replaceSpecDrafts(before, (drafts) => withDraftPublication(drafts, revision, published));
    expect(after.snapshot!.specDrafts[0]).toMatchObject({ draftId: "dr1", publication: published, publicationNotice: null });
    expect(after.snapshot!.specDrafts[1]).toBe(before.snapshot!.specDrafts[1]);
    expect(before.snapshot!.specDrafts[0].publication).toBeNull();
  });

  it("gives way to the next snapshot, whatever it holds", () => {
    const before = applySnapshot(initialState(true), workspace({ specDrafts: [summary()] }));
    const local = replaceSpecDrafts(before, (drafts) => withDraftPublication(drafts, revision, published));
    const next = applySnapshot(local, workspace({ specDrafts: [summary()] }));
    expect(next.snapshot!.specDrafts[0].publication).toBeNull();
  });

  it("changes nothing before the first snapshot", () => {
    const empty = initialState(true);
    expect(replaceSpecDrafts(empty, (drafts) => withDraftPublication(drafts, revision, published))).toBe(empty);
  });
});

describe("the preview's publication answers", () => {
  it("previews the edited texts one edit version on, then publishes issue 42 into the workspace once", async () => {
    const backend = createPreviewBackend();
    const prepared = await backend.invoke("prepare_spec_publication", {
      draftId: "demo-spec-draft",
      expectedEditVersion: 1,
      title: "T",
      body: "B",
      revision,
    });
    expect(prepared.ok).toBe(true);
    const shown = readSpecPublicationPreviewDto(prepared.ok ? prepared.value : null);
    expect(shown).toMatchObject({ capabilityId: "demo-publication-capability", draftId: "demo-spec-draft", revision, editVersion: 2, title: "T", body: "B", contextSnapshot: null });
    const confirmed = await backend.invoke("confirm_spec_publication", { capabilityId: shown.capabilityId });
    const result = readConfirmSpecPublicationResultDto(confirmed.ok ? confirmed.value : null);
    expect(result).toMatchObject({ state: "published", issue: { number: 42, url: `https://github.com/${shown.repository.nameWithOwner}/issues/42` } });
    const stored = backend.workspace().specDrafts.find((item) => item.revision.grillingId === "g1");
    expect(stored?.publication?.state).toBe("published");
    expect((await backend.invoke("confirm_spec_publication", { capabilityId: shown.capabilityId })).ok).toBe(false);
    expect(await backend.invoke("reconcile_spec_publication_intent", { publicationId: result.publicationId })).toEqual({
      ok: true,
      value: { state: "unknown", publicationId: result.publicationId, destination: stored?.publication?.destination },
    });
  });

  it("reviews the fixed sample draft", () => {
    expect(previewReviewDraft(revision)).toEqual({
      draftId: "demo-spec-draft",
      revision,
      state: "ready",
      editVersion: 1,
      title: "Publish reviewed Grilling specs",
      body: "## Problem Statement\n\nA finished Grilling needs a reviewed, portable write-up.\n\n## User Stories\n\n1. As the Author, I can review and edit the spec before anything is published.\n",
    });
  });
});
