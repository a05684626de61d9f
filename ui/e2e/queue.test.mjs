// The Grill Queue in Debian's Chromium: over the browser preview's sample, and against a scripted
// host object that records every command and can hold one.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { golden, invokes, nextFrame, openPage as open, scriptedHost, startBrowser } from "./harness.mjs";

let env;

before(async () => {
  env = await startBrowser("tarnwick-queue-");
});

after(async () => {
  await env?.close();
});

const kViewport = { width: 1280, height: 900 };
const openPage = (setup) => open(env, kViewport, setup);

const queue = (page) => page.locator("#grill-queue-panel");
const rows = (page) => queue(page).locator("[data-slot=grilling-queue-row]");
const rowOf = (page, label) => queue(page).getByRole("group", { name: label, exact: true });
const trigger = (page, id) => page.locator(`[id="grilling-actions-${id}"]`);
const menu = (page) => page.getByRole("menu");

// The section headings in page order, as written (the upper case is the style's).
const headings = (page) => queue(page).locator("[data-slot=grill-queue-section] h2").evaluateAll((hs) => hs.map((h) => h.textContent));

// Each row's first line, second line and pinned mark, in page order.
const rowTexts = (page) =>
  rows(page).evaluateAll((list) =>
    list.map((row) => {
      const main = row.querySelector("button");
      const first = main.querySelector("span > span.text-ellipsis").textContent;
      const pinned = main.querySelector("[aria-label=Pinned]") !== null ? " ●" : "";
      return `${first}${pinned} | ${row.querySelector("[data-slot=grilling-queue-status]").textContent}`;
    }),
  );

// The open menu as [group label, ["action:label", ...]].
const menuShape = (page) =>
  menu(page).evaluate((m) =>
    Array.from(m.querySelectorAll("[role=group]")).map((group) => [
      group.getAttribute("aria-label"),
      Array.from(group.querySelectorAll("[data-context-menu-action]")).map((item) => `${item.dataset.contextMenuAction}:${item.textContent}`),
    ]),
  );

async function openMenu(page, id) {
  await trigger(page, id).click();
  await menu(page).waitFor();
}

async function chooseFromMenu(page, id, label) {
  await openMenu(page, id);
  await menu(page).getByRole("menuitem", { name: label, exact: true }).click();
  await menu(page).waitFor({ state: "detached" });
}

describe("browser preview", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("lists the sample's sections and rows, the open Grilling selected", async () => {
    opened = await openPage();
    const { page } = opened;
    await rows(page).first().waitFor();
    assert.deepEqual(await headings(page), ["Authored", "Routed to you", "Open Pool", "Routed elsewhere", "Archived"]);
    assert.deepEqual(await rowTexts(page), [
      "Offline sync for the field app ● | Waiting for Answer",
      "Usage-based billing export | Needs attention",
      "Search relevance tuning | Needs attention",
      "Design tokens for the dark theme | Drive active",
      "Release notes from merged work | Complete",
      "Audit log retention | Which events count · now",
      "Audit log retention | Where logs live · now",
      "Audit log retention | Export for auditors · now",
      "Onboarding checklist for new hires | Archived",
    ]);
    const selected = rowOf(page, "Offline sync for the field app — Waiting for Answer");
    assert.equal(await selected.getAttribute("data-selected"), "true");
    assert.equal(await queue(page).locator("[data-selected]").count(), 1);
    const dot = selected.locator("[data-slot=grilling-queue-status-dot]");
    assert.equal(await dot.getAttribute("aria-hidden"), "true");
    assert.equal(await dot.getAttribute("data-tone"), "primary");
    assert.equal(await trigger(page, "grilling-field-sync").getAttribute("aria-label"), "Actions for Offline sync for the field app");
    assert.equal(await page.locator("[id=grill-settings-queue-trigger-store-local-grilling-field-sync]").count(), 1);
    const threadTrigger = trigger(page, "grilling-audit-retention-thread-audit-storage");
    assert.equal(await threadTrigger.getAttribute("aria-label"), "Actions for Audit log retention");
    assert.deepEqual(
      await rows(page).evaluateAll((list) => list.map((row) => row.querySelector("[data-slot=grilling-queue-status-dot]").dataset.tone)),
      ["primary", "red", "red", "link", "green", "primary", "primary", "primary", "muted"],
    );
  });

  it("selects a Grilling row and opens a thread row's Grilling", async () => {
    opened = await openPage();
    const { page } = opened;
    const billing = rowOf(page, "Usage-based billing export — Needs attention");
    await billing.getByRole("button", { name: "Usage-based billing export — Needs attention" }).click();
    await queue(page).locator("[data-selected] >> text=Usage-based billing export").waitFor();
    assert.equal(await queue(page).locator("[data-selected]").count(), 1);
    // The thread's Grilling has no row of its own, and a thread row is never drawn as selected.
    await rows(page).filter({ hasText: "Where logs live" }).locator("button").first().click();
    await queue(page).locator("[data-selected]").waitFor({ state: "detached" });
  });

  it("gives no row a render layer of its own, and a row's menu still opens beside its opener, outside the row", async () => {
    opened = await openPage();
    const { page } = opened;
    await rows(page).first().waitFor();
    // WebKit gives an element a render layer of its own for opacity, clipping overflow,
    // containment, a transform or positioning; a thousand rows of them made every frame after an
    // event redo thousands of layers.
    const items = await rows(page).evaluateAll((list) =>
      list.map((row) => {
        const item = row.closest("li");
        const layered = [item, ...item.querySelectorAll("*")].filter((element) => {
          const style = getComputedStyle(element);
          // An icon clips to its own box, as every SVG does by default; in the window that clip
          // made no measurable difference.
          const clips = element.localName !== "svg" && [style.overflowX, style.overflowY].some((o) => ["hidden", "scroll", "auto"].includes(o));
          return (
            style.opacity !== "1" ||
            clips ||
            style.contain !== "none" ||
            style.transform !== "none" ||
            style.position !== "static"
          );
        });
        return {
          layered: layered.map((element) => element.outerHTML.slice(0, 120)),
          item: item.getBoundingClientRect().height,
          row: row.getBoundingClientRect().height,
        };
      }),
    );
    assert.equal(items.length, 9);
    for (const { layered, item, row } of items) {
      assert.deepEqual(layered, []);
      assert.ok(row > 30, `a row keeps its two lines: ${row}px`);
      assert.equal(item, row);
    }
    // The opener's icon shows on hover and on focus only; the opener stays in the tab order.
    const icon = (name) => trigger(page, name).locator("svg");
    const visibility = (name) => icon(name).evaluate((svg) => getComputedStyle(svg).visibility);
    assert.equal(await visibility("grilling-onboarding-checklist"), "hidden");
    await trigger(page, "grilling-onboarding-checklist").focus();
    assert.equal(await visibility("grilling-onboarding-checklist"), "visible");
    await page.keyboard.press("Tab");
    assert.equal(await visibility("grilling-onboarding-checklist"), "hidden");
    await rows(page).filter({ has: trigger(page, "grilling-onboarding-checklist") }).hover();
    assert.equal(await visibility("grilling-onboarding-checklist"), "visible");
    // The menu lives in a portal, outside the row, so nothing in the row clips or places it.
    const opener = trigger(page, "grilling-onboarding-checklist");
    await opener.click();
    await menu(page).waitFor();
    assert.equal(await menu(page).evaluate((m) => m.closest("li")), null);
    const [menuBox, openerBox] = [await menu(page).boundingBox(), await opener.boundingBox()];
    assert.ok(menuBox.height > openerBox.height, `the menu is not clipped: ${menuBox.height}px`);
    assert.ok(Math.abs(menuBox.y - (openerBox.y + openerBox.height)) < 80 || menuBox.y + menuBox.height <= openerBox.y + 80);
    assert.ok(menuBox.x + menuBox.width <= kViewport.width && menuBox.y + menuBox.height <= kViewport.height);
  });

  it("offers each row's menu with its action keys, also on the row's context-menu gesture", async () => {
    opened = await openPage();
    const { page } = opened;
    await openMenu(page, "grilling-field-sync");
    assert.equal(await menu(page).getAttribute("aria-label"), "Actions for Offline sync for the field app");
    assert.deepEqual(await menuShape(page), [
      ["Queue", ["unpin:Unpin"]],
      ["Grilling", ["settings:Settings", "archive:Archive"]],
      ["Delete", ["delete:Delete permanently"]],
    ]);
    await page.keyboard.press("Escape");
    await menu(page).waitFor({ state: "detached" });

    // A running Grilling: no archive and no delete.
    await rowOf(page, "Design tokens for the dark theme — Drive active").click({ button: "right" });
    await menu(page).waitFor();
    assert.deepEqual(await menuShape(page), [["Queue", ["pin:Pin"]], ["Grilling", ["settings:Settings"]]]);
    await page.keyboard.press("Escape");

    await openMenu(page, "grilling-onboarding-checklist");
    assert.deepEqual(await menuShape(page), [
      ["Queue", ["pin:Pin"]],
      ["Grilling", ["restore:Restore"]],
      ["Delete", ["delete:Delete permanently"]],
    ]);
    await page.keyboard.press("Escape");

    await openMenu(page, "grilling-audit-retention-thread-audit-scope");
    assert.deepEqual(await menuShape(page), [["Queue", ["pin:Pin"]]]);
  });

  it("moves a pinned row to the top of its section at once, and back when unpinned", async () => {
    opened = await openPage();
    const { page } = opened;
    await rows(page).first().waitFor();
    const authored = () => rowTexts(page).then((texts) => texts.slice(0, 5));
    await chooseFromMenu(page, "grilling-theme-tokens", "Pin");
    await page.getByRole("status").filter({ hasText: "Grilling pinned on this machine." }).waitFor();
    assert.deepEqual(await authored(), [
      "Offline sync for the field app ● | Waiting for Answer",
      "Design tokens for the dark theme ● | Drive active",
      "Usage-based billing export | Needs attention",
      "Search relevance tuning | Needs attention",
      "Release notes from merged work | Complete",
    ]);
    // Focus came back to the row's trigger, which moved with the row.
    assert.equal(await page.evaluate(() => document.activeElement?.id), "grilling-actions-grilling-theme-tokens");

    await chooseFromMenu(page, "grilling-field-sync", "Unpin");
    await page.getByRole("status").filter({ hasText: "Grilling unpinned on this machine." }).waitFor();
    assert.equal((await authored())[0], "Design tokens for the dark theme ● | Drive active");
    assert.equal((await authored())[1], "Offline sync for the field app | Waiting for Answer");
  });

  it("archives into the Archived section and restores from it", async () => {
    opened = await openPage();
    const { page } = opened;
    await chooseFromMenu(page, "grilling-search-tuning", "Archive");
    await rowOf(page, "Search relevance tuning — Archived").waitFor();
    const archived = queue(page).locator("[data-section=Archived] [data-slot=grilling-queue-row]");
    assert.deepEqual((await archived.allTextContents()).map((text) => text.includes("Search relevance tuning")).sort(), [false, true]);
    assert.equal(await queue(page).locator("[data-section=Authored] [data-slot=grilling-queue-row]").count(), 4);
    await chooseFromMenu(page, "grilling-search-tuning", "Restore");
    await rowOf(page, "Search relevance tuning — Needs attention").waitFor();
  });

  it("asks before deleting: Cancel keeps the Grilling, the confirm button deletes it", async () => {
    opened = await openPage();
    const { page } = opened;
    await chooseFromMenu(page, "grilling-release-notes", "Delete permanently");
    const dialog = page.locator("[id=delete-grilling-grilling-release-notes]");
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute("role"), "alertdialog");
    assert.equal(
      await dialog.locator("[data-slot=dialog-description]").innerText(),
      "This permanently deletes the Grilling from the local Store and cannot be recovered.",
    );
    const confirm = dialog.getByRole("button", { name: "Delete permanently", exact: true });
    assert.equal(await confirm.getAttribute("data-variant"), "destructive");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await rows(page).filter({ hasText: "Release notes from merged work" }).count(), 1);

    await chooseFromMenu(page, "grilling-release-notes", "Delete permanently");
    await dialog.getByRole("button", { name: "Delete permanently", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await rows(page).filter({ hasText: "Release notes from merged work" }).waitFor({ state: "detached" });
  });
});

// ---------------------------------------------------------------------------------------------
// With a scripted host

const kBase = golden("workspace with every list");
const kAccounts = [{ harnessId: "claude", state: "connected", identity: "sam@example.com", plan: null, cliVersion: "2.0.0", signInCommand: null }];

const kGithubDeletion = {
  mode: "detachFromTarnwick",
  actionLabel: "Remove from Tarnwick",
  confirmation: "GitHub will keep the issue and discussion; Tarnwick only removes its Grilling label.",
  receipt: "The Grilling was removed from Tarnwick; the GitHub issue and discussion remain.",
  retentionDays: null,
};

// The golden workspace: "Launch plan" (g-1, someone else's, pinned) in "Other Grillings" and the
// archived "Pricing" (g-2, authored) in "Archived"; Store s-1 as given.
function workspaceWith(deletion) {
  const dto = structuredClone(kBase);
  if (deletion !== undefined) dto.storeConnections[0].deletion = deletion;
  return dto;
}

function hostAnswers(over = {}, deletion) {
  return {
    get_grilling_workspace: { ok: workspaceWith(deletion) },
    get_harness_accounts: { ok: kAccounts },
    check_for_tarnwick_update: { ok: null },
    ...over,
  };
}

const sent = async (page, name) => (await invokes(page)).filter(([n]) => n === name);

describe("with the desktop host", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  it("shows the loading skeleton while the workspace is asked for", async () => {
    opened = await openPage({ script: scriptedHost, arg: { answers: hostAnswers({ get_grilling_workspace: "hold" }) } });
    const { page } = opened;
    const bars = queue(page).locator("[data-slot=grilling-row-skeleton]");
    await bars.first().waitFor();
    assert.equal(await bars.count(), 5);
    assert.deepEqual(
      await queue(page).locator("[data-slot=grill-queue-skeleton] > div").evaluateAll((groups) =>
        groups.map((g) => g.querySelectorAll("[data-slot=grilling-row-skeleton]").length),
      ),
      [3, 2],
    );
    const barsHidden = await queue(page)
      .locator("[data-slot=grill-queue-skeleton] > div > div")
      .evaluateAll((all) => all.map((bar) => bar.getAttribute("aria-hidden")));
    assert.deepEqual(barsHidden, Array(7).fill("true"), "two heading bars and five row bars, all hidden");
    assert.equal(await queue(page).locator("[data-slot=new-grilling-skeleton]").getAttribute("aria-hidden"), "true");

    await page.evaluate((ws) => window.__release("get_grilling_workspace", { ok: ws }), workspaceWith());
    await rowOf(page, "Launch plan — Waiting for Answer").waitFor();
    assert.equal(await bars.count(), 0);
    assert.deepEqual(await headings(page), ["Other Grillings", "Archived"]);
    await queue(page).getByRole("button", { name: "+ New Grilling" }).waitFor();
  });

  it("shows a failed start as a red banner and no sections", async () => {
    const answers = hostAnswers({ get_grilling_workspace: { err: { code: "store_operation_failed", message: "disk gone" } } });
    opened = await openPage({ script: scriptedHost, arg: { answers } });
    const { page } = opened;
    const banner = queue(page).locator("[data-slot=grill-queue-error]");
    await banner.waitFor();
    assert.equal(await banner.getAttribute("role"), "alert");
    assert.equal(await banner.getAttribute("data-tone"), "error");
    assert.match(await banner.innerText(), /disk gone/);
    await queue(page).getByText("Grill Queue unavailable").waitFor();
    assert.equal(await queue(page).locator("[data-slot=grill-queue-section]").count(), 0);
    assert.equal(await queue(page).getByRole("button", { name: "+ New Grilling" }).count(), 0);
  });

  it("refuses a second Pin while the first is in flight, and sends one pin_grilling", async () => {
    opened = await openPage({ script: scriptedHost, arg: { answers: hostAnswers({ pin_grilling: "hold" }) } });
    const { page } = opened;
    await rowOf(page, "Pricing — Archived").waitFor();
    // A Store that cannot delete offers no Delete group.
    await openMenu(page, "g-2");
    assert.deepEqual(await menuShape(page), [["Queue", ["pin:Pin"]], ["Grilling", ["restore:Restore"]]]);
    await menu(page).getByRole("menuitem", { name: "Pin" }).click();
    await page.waitForFunction(() => window.__invokes.some(([n]) => n === "pin_grilling"));
    await chooseFromMenu(page, "g-2", "Pin");
    const refusal = page.getByRole("status").filter({ hasText: "That action is already in progress." });
    await refusal.waitFor();
    await nextFrame(page);
    assert.equal(await refusal.count(), 1);
    assert.deepEqual(await sent(page, "pin_grilling"), [["pin_grilling", { request: { storeConnectionId: "s-1", grillingId: "g-2" } }]]);
    assert.equal(await rowOf(page, "Pricing — Archived").locator("[aria-label=Pinned]").count(), 0);

    await page.evaluate(() => window.__release("pin_grilling", { ok: null }));
    await page.getByRole("status").filter({ hasText: "Grilling pinned on this machine." }).waitFor();
    await rowOf(page, "Pricing — Archived").locator("[aria-label=Pinned]").waitFor();
    assert.equal((await sent(page, "pin_grilling")).length, 1);
  });

  it("confirms a deletion in the Store's words; Cancel sends nothing, confirming sends delete_grilling", async () => {
    const response = { storeConnectionId: "s-1", grillingId: "g-2", deletion: kGithubDeletion, localCleanupWarning: null };
    opened = await openPage({ script: scriptedHost, arg: { answers: hostAnswers({ delete_grilling: { ok: response } }, kGithubDeletion) } });
    const { page } = opened;
    await rowOf(page, "Pricing — Archived").waitFor();
    await chooseFromMenu(page, "g-2", "Remove from Tarnwick");
    const dialog = page.getByRole("alertdialog");
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute("id"), "delete-grilling-g-2");
    assert.equal(await dialog.locator("[data-slot=dialog-description]").innerText(), kGithubDeletion.confirmation);
    assert.deepEqual(
      await dialog.locator("[data-slot=dialog-footer] button").evaluateAll((bs) => bs.map((b) => [b.textContent, b.dataset.variant])),
      [
        ["Cancel", "outline"],
        ["Remove from Tarnwick", "destructive"],
      ],
    );
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await nextFrame(page);
    assert.deepEqual(await sent(page, "delete_grilling"), []);
    // Focus went back to the row's trigger.
    assert.equal(await page.evaluate(() => document.activeElement?.id), "grilling-actions-g-2");

    await chooseFromMenu(page, "g-2", "Remove from Tarnwick");
    await dialog.getByRole("button", { name: "Remove from Tarnwick" }).click();
    await page.getByRole("status").filter({ hasText: kGithubDeletion.receipt }).waitFor();
    await dialog.waitFor({ state: "detached" });
    await rowOf(page, "Pricing — Archived").waitFor({ state: "detached" });
    assert.deepEqual(await sent(page, "delete_grilling"), [["delete_grilling", { request: { storeConnectionId: "s-1", grillingId: "g-2" } }]]);
    assert.deepEqual(await headings(page), ["Other Grillings"]);
  });
});

describe("a pushed snapshot with the desktop host", () => {
  let opened;
  afterEach(async () => {
    const errors = opened?.errors ?? [];
    await opened?.page.close();
    assert.deepEqual(errors, []);
  });

  // Five authored Grillings, none running; Store s-1 cannot delete.
  const authored = (id, change = {}) => ({ ...structuredClone(kBase.grillings[0]), id, title: `Grilling ${id}`, isAuthor: true, ...change });
  const running = { ...golden("drive that has not run"), id: "d-run", status: "running" };
  const snapshotOf = (grillings) => ({ ...structuredClone(kBase), grillings, archivedGrillings: [], pinnedGrillingIds: [], authoredGrillingIds: grillings.map((g) => g.id) });
  const kFirst = ["a", "b", "c", "d", "e"].map((id) => authored(id));

  it("changes only the rows of the Grillings that changed, in the new order, and keeps an open menu", async () => {
    opened = await openPage({ script: scriptedHost, arg: { answers: hostAnswers({ get_grilling_workspace: { ok: snapshotOf(kFirst) } }) } });
    const { page } = opened;
    await rowOf(page, "Grilling e — Waiting for Answer").waitFor();
    const selected = () => queue(page).locator("[aria-current=true]").evaluateAll((buttons) => buttons.map((b) => b.closest("[role=group]").getAttribute("aria-label")));
    await rowOf(page, "Grilling b — Waiting for Answer").getByRole("button").first().click();
    await nextFrame(page);
    assert.deepEqual(await selected(), ["Grilling b — Waiting for Answer"]);
    await rows(page).evaluateAll((list) => list.forEach((row) => (row.dataset.keptElement = row.getAttribute("aria-label"))));
    await openMenu(page, "b");
    const openShape = await menuShape(page);

    // "a" starts a Drive, "c" is renamed and moves first, "d" is gone; "b" and "e" stay as they were.
    const [a, b, c, , e] = kFirst;
    const next = snapshotOf([{ ...c, title: "Renamed c" }, { ...a, drives: [running] }, b, e]);
    await page.evaluate((payload) => window.__emit("grilling-workspace-updated", payload), next);
    await rowOf(page, "Renamed c — Waiting for Answer").waitFor();
    await nextFrame(page);

    assert.deepEqual(await rowTexts(page), [
      "Renamed c | Waiting for Answer",
      "Grilling a | Drive active",
      "Grilling b | Waiting for Answer",
      "Grilling e | Waiting for Answer",
    ]);
    assert.deepEqual(
      await rows(page).evaluateAll((list) => list.map((row) => row.dataset.keptElement ?? null)),
      [null, null, "Grilling b — Waiting for Answer", "Grilling e — Waiting for Answer"],
    );
    assert.deepEqual(await menuShape(page), openShape);
    assert.deepEqual(await selected(), ["Grilling b — Waiting for Answer"]);

    // The running Grilling's menu no longer offers to archive it.
    await page.keyboard.press("Escape");
    await menu(page).waitFor({ state: "detached" });
    await openMenu(page, "a");
    assert.deepEqual(await menuShape(page), [["Queue", ["pin:Pin"]], ["Grilling", ["settings:Settings"]]]);
  });
});
