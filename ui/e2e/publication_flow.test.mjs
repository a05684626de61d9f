// The publication flow's dialogs in Debian's Chromium: the browser preview's whole road to a
// published issue, and a confirmation the desktop host refuses after it was sent.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { invokes, openPage as open, scriptedHost, startBrowser } from "./harness.mjs";
import { resolvedWorkspace as specWorkspace } from "./spec_workspace.mjs";

const kViewport = { width: 1280, height: 840 };
const questions = (page) => page.locator("#questions-panel");
const thread = (page) => page.locator("#question-thread-panel");

let env;

before(async () => {
  env = await startBrowser("tarnwick-publication-");
});

after(async () => {
  await env?.close();
});

async function openOutcome(page, grillingName) {
  if (grillingName !== null) {
    await page.locator("#grill-queue-panel").getByRole("button", { name: grillingName }).click();
  }
  await questions(page)
    .getByRole("button", { name: "Open Grilling Outcome. The final synthesis that closes this Grilling." })
    .click();
  return thread(page).locator("[data-slot=outcome-pane]");
}

describe("publication flow", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("reviews, confirms and publishes the preview's spec as issue 42", async () => {
    opened = await open(env, kViewport);
    const { page } = opened;
    const pane = await openOutcome(page, /^Release notes from merged work — /);
    await page.locator("#spec-outcome-grilling-release-notes-drive-release-notes-outcome-publish").click();

    const review = page.locator("#spec-review-dialog");
    await review.waitFor();
    assert.equal(await page.locator("#spec-draft-preparing").count(), 0);
    assert.match(await review.getAttribute("class"), /\bworkspace-panel\b/);
    assert.equal(await page.locator("#spec-review-title").innerText(), "Review spec before publishing");
    assert.equal(await page.locator("#spec-title").inputValue(), "Publish reviewed Grilling specs");
    await page.locator("#spec-title").fill("Edited spec title");
    await page.locator("#spec-body").fill("## Edited\n\nA *new* body.");
    await review.getByRole("heading", { name: "Edited" }).waitFor();
    await review.locator("[data-action=continue]").click();

    const confirm = page.locator("#spec-publish-confirmation");
    await confirm.waitFor();
    assert.equal(await page.locator("#spec-publish-confirmation-title").innerText(), "Publish this spec to GitHub?");
    const description = await page.locator("#spec-publish-confirmation-description").innerText();
    assert.match(description, /^Signed in as maren-example\. Publish one unlabeled GitHub issue to github\.com\/example-org\/grillings \(Private, Not a fork\) titled “Edited spec title”\?/);
    assert.ok(description.endsWith("No repository files were used for this draft. Claude receives only the durable Grilling and Outcome."));

    // Cancel goes back to the review with the edited texts.
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await review.waitFor();
    assert.equal(await page.locator("#spec-title").inputValue(), "Edited spec title");
    await review.locator("[data-action=continue]").click();
    await confirm.getByRole("button", { name: "Publish Spec" }).click();
    await confirm.waitFor({ state: "detached" });

    const badge = pane.locator("[data-slot=outcome-spec-control] [data-slot=badge]");
    await badge.filter({ hasText: "Published #42" }).waitFor();
    assert.equal(await page.locator("#spec-outcome-grilling-release-notes-drive-release-notes-outcome-publish").count(), 0);
  });

  it("refreshes once and never reuses a confirmation the host refused after sending", async () => {
    const answers = {
      get_grilling_workspace: { ok: resolvedWorkspace() },
      get_harness_accounts: { ok: [] },
      check_for_tarnwick_update: { ok: null },
      prepare_spec_draft: { ok: { draftId: "sd-1", revision, state: "ready", editVersion: 2, title: "Plan", body: "Body" } },
      prepare_spec_publication: {
        ok: {
          capabilityId: "cap-1",
          draftId: "sd-1",
          revision,
          editVersion: 3,
          repository: { host: "github.com", nameWithOwner: "o/r", visibility: "public", isFork: true, parentNameWithOwner: null },
          activeGithubLogin: "octo",
          title: "Plan",
          body: "Body",
          contextSnapshot: null,
        },
      },
      confirm_spec_publication: { err: { code: "store_operation_failed", message: "Lost the connection." } },
    };
    opened = await open(env, kViewport, { script: scriptedHost, arg: { answers } });
    const { page } = opened;
    await openOutcome(page, null);
    await page.locator("#spec-outcome-g-1-d-9-publish").click();
    await page.locator("#spec-review-dialog [data-action=continue]").click();
    const confirm = page.locator("#spec-publish-confirmation");
    assert.match(await confirm.innerText(), /\(Public, Fork \(parent unavailable\)\)/);
    await confirm.getByRole("button", { name: "Publish Spec" }).click();
    await page
      .getByText(
        "Lost the connection. Tarnwick could not determine whether native accepted this confirmation. The confirmation will not be reused; the durable publication state was refreshed.",
      )
      .waitFor();
    await confirm.waitFor({ state: "detached" });
    const sent = await invokes(page);
    assert.deepEqual(
      sent.filter(([name]) => name === "prepare_spec_draft" || name === "confirm_spec_publication").map(([name, args]) => [name, args.request]),
      [
        ["prepare_spec_draft", { storeConnectionId: "s-1", revision, regenerate: false }],
        ["confirm_spec_publication", { capabilityId: "cap-1" }],
      ],
    );
    // The page's first load, then the one refresh after the refusal.
    assert.equal(sent.filter(([name]) => name === "get_grilling_workspace").length, 2);
  });

  it("keeps the review open but disables Continue once a snapshot supersedes the Outcome", async () => {
    const answers = {
      get_grilling_workspace: { ok: resolvedWorkspace() },
      get_harness_accounts: { ok: [] },
      check_for_tarnwick_update: { ok: null },
      prepare_spec_draft: { ok: { draftId: "sd-1", revision, state: "ready", editVersion: 2, title: "Plan", body: "Body" } },
    };
    opened = await open(env, kViewport, { script: scriptedHost, arg: { answers } });
    const { page } = opened;
    await openOutcome(page, null);
    await page.locator("#spec-outcome-g-1-d-9-publish").click();
    const review = page.locator("#spec-review-dialog");
    const next = review.locator("[data-action=continue]");
    await next.waitFor();
    assert.equal(await next.isEnabled(), true);
    const published = resolvedWorkspace({ state: "pending", publicationId: "p-1", destination: github });
    await page.evaluate((payload) => window.__emit("grilling-workspace-updated", payload), published);
    await review
      .getByText("This Publish Spec action is no longer available for the current Outcome. Close it and review the latest status.")
      .waitFor();
    assert.equal(await next.isDisabled(), true);
    await page.locator("#spec-review-cancel").click();
    await review.waitFor({ state: "detached" });
  });

  it("checks an unknown publication again until it is settled", async () => {
    const unknown = { state: "unknown", publicationId: "p-1", destination: github };
    const answers = {
      get_grilling_workspace: { ok: resolvedWorkspace(unknown) },
      get_harness_accounts: { ok: [] },
      check_for_tarnwick_update: { ok: null },
      reconcile_spec_publication_intent: { ok: unknown },
    };
    opened = await open(env, kViewport, { script: scriptedHost, arg: { answers } });
    const { page } = opened;
    const pane = await openOutcome(page, null);
    await pane.getByRole("button", { name: "Check GitHub" }).click();
    const dialog = page.locator("#spec-publication-unknown");
    await dialog.waitFor();
    assert.equal(await page.locator("#spec-publication-unknown-title").textContent(), "Publication status unknown Exact destination: github.com/o/r.");
    assert.equal(
      await page.locator("#spec-publication-unknown-description").innerText(),
      "Tarnwick accepted the publication for github.com/o/r, but could not determine whether GitHub created the issue.",
    );
    const check = dialog.locator("[data-action=reconcile]");
    await check.click();
    await page.waitForFunction(() => window.__invokes.filter(([name]) => name === "reconcile_spec_publication_intent").length === 1);
    await check.filter({ hasText: "Check GitHub" }).and(page.locator(":enabled")).waitFor();

    const absent = { ...unknown, state: "checkedAbsent" };
    await page.evaluate(
      ([summary, workspace]) => {
        window.__answers.reconcile_spec_publication_intent = { ok: summary };
        window.__answers.get_grilling_workspace = { ok: workspace };
      },
      [absent, resolvedWorkspace(absent)],
    );
    await check.click();
    await dialog.waitFor({ state: "detached" });
    await pane.locator("[data-slot=badge]", { hasText: "No issue found" }).waitFor();
    await pane.getByRole("button", { name: "Review Retry" }).waitFor();
    const checks = (await invokes(page)).filter(([name]) => name === "reconcile_spec_publication_intent");
    assert.deepEqual(checks.map(([, args]) => args.request), [{ publicationId: "p-1" }, { publicationId: "p-1" }]);
  });
});

const revision = { grillingId: "g-1", outcomeDriveId: "d.9" };
const github = {
  kind: "github",
  repository: { host: "github.com", nameWithOwner: "o/r", visibility: "private", isFork: false, parentNameWithOwner: null },
};

// The spec suites' workspace, with publication possible on this machine.
function resolvedWorkspace(publication = null) {
  const workspace = specWorkspace({ publication });
  workspace.specEffects = { publish: true, reconcile: true };
  return workspace;
}
