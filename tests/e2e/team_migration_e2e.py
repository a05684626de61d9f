#!/usr/bin/python3
"""End-to-end tests of moving a Grilling out of a tracker store that a teammate uses too: Ada moves
her Grilling from a GitHub repository, then from a Linear team, to her local SQLite store while
Bob answers its Question from his own host. The fakes hold Ada's read of the issue right before
her retire write, or the write itself, until Bob's Answer has landed, so his Answer lands between
the migration's plan and its retire. Each time the Grilling ends live in the local store alone,
with Bob's Answer, and Ada's host drives on from it there. Bob's claim or Answer built on a read
from before the migration and landing after it (the fakes hold his write, or his Answer's
comment, until the migration answered) leaves the Grilling live in the local store alone too:
Ada's host retires the tracker's copy again where Bob's write put it back, and carries an Answer
posted on the retired copy to the live one. Run it like headless_e2e.py:

  run_with_keyring python3 team_migration_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import itertools
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as e2e  # noqa: E402
import github_store_e2e as gse  # noqa: E402
import team_stores_e2e as team  # noqa: E402


class TeamMigrationE2E(team.TeamStoresE2E):
    def migrate_while_bob_answers(self, shared, held):
        """On a Grilling of its own, Ada's migration to her local store, with Bob's Answer landing
        while the fake holds Ada's `held` call ("reread" or "write") of the retire."""
        tracker, ada_folders, ada, ada_store, bob_folders, bob, bob_store = shared
        grilling_id, thread, local_store, local_user = self.ready_to_move(shared)

        tracker.hold(getattr(tracker, held), "ada", tracker.write, "bob")
        sent = ada.send("migrate_grilling", {"request": {
            "sourceStoreConnectionId": ada_store, "destinationStoreConnectionId": local_store,
            "grillingId": grilling_id, "destinationAuthor": local_user}})
        team.wait_until(lambda: (tracker.holding() or {}).get("held"), f"Ada's {held} held")
        answered = bob.ok("submit_grilling_answer", gse.answer_request(
            bob_store, grilling_id, thread, team.BOB_ANSWER))
        _, line = ada.answer(sent)
        self.assertEqual(line.get("ok"), {
            "grillingId": grilling_id, "sourceStoreConnectionId": ada_store,
            "destinationStoreConnectionId": local_store}, line)
        self.assertIsNone(tracker.holding(), "the held call went on")

        self.retired_on_tracker(shared, grilling_id, local_store)

        # Live in the local store, with Bob's Answer, and Ada's host drives on from it there.
        start = ada.count()
        ada.ok("select_active_store", {"request": {"storeConnectionId": local_store}})
        _, line = ada.wait_for(e2e.drive_status_is(grilling_id, answered["scheduledDriveId"],
                                                   "succeeded"),
                               "the Drive on Bob's Answer in the local store", after=start)
        moved = e2e.grilling_in(line["payload"], grilling_id)
        self.assertEqual((moved["storeConnectionId"], moved["copyState"]),
                         (local_store, "authoritative"))
        [question] = moved["threads"][0]["questions"]
        self.assertEqual([a["body"] for a in question["answers"]], [team.BOB_ANSWER])
        self.assertEqual(moved["threads"][0]["understanding"], team.UNDERSTANDING)
        self.assertEqual(bob_folders.drive_runs(), [])
        ada.ok("select_active_store", {"request": {"storeConnectionId": ada_store}})

    def ready_to_move(self, shared):
        """Ada's Grilling with one question asked, seen on Bob's host, her local store to move it
        to, and her agent's next reply resolving the thread; answers (grilling id, thread, local
        store, local user)."""
        tracker, ada_folders, ada, ada_store, bob_folders, bob, bob_store = shared
        grilling_id, thread = self.begin_one_thread(ada_folders, ada)
        self.seen(bob, grilling_id, lambda g: g["threads"], "Ada's Grilling on Bob's host")
        local_store, local_user = self.local_store(ada, ada_store)
        team.script(ada_folders, [{"reply": e2e.resolved_reply(thread["id"],
                                                               team.UNDERSTANDING)}])
        return grilling_id, thread, local_store, local_user

    def retired_on_tracker(self, shared, grilling_id, local_store):
        """The tracker's issue and Ada's host show the Grilling inactive there, pointing at the
        local store, and Bob's host lists it no more."""
        tracker, ada_folders, ada, ada_store, bob_folders, bob, bob_store = shared
        stored = gse.stored_grilling(tracker.body(grilling_id))
        self.assertEqual(list(stored["copy_state"]), ["Inactive"], stored["copy_state"])
        left = ada.ok("get_grilling_detail", {"request": {
            "storeConnectionId": ada_store, "grillingId": grilling_id}})
        self.assertEqual((left["copyState"], left["copyStoreConnectionId"]),
                         ("inactive", local_store))
        self.gone_from(bob, grilling_id)

    def begin_one_thread(self, folders, host):
        """Ada's Grilling with one question asked, after the Drives her agent already ran;
        answers (grilling id, thread)."""
        team.script(folders, [{"reply": e2e.initial_reply("Scope", team.SCOPE)}])
        start = host.count()
        begun = host.ok("begin_grilling", e2e.begin_request())
        grilling_id = begun["grilling"]["id"]
        _, asked = host.wait_for(e2e.drive_status_is(grilling_id, begun["initialDrive"]["driveId"],
                                                     "succeeded"), "the initial question",
                                 after=start)
        return grilling_id, e2e.grilling_in(asked["payload"], grilling_id)["threads"][0]

    def gone_from(self, host, grilling_id):
        """Refreshes the host until its workspace no longer lists the Grilling."""
        start = host.count()
        host.control("menu", id="refresh-stores")
        host.wait_for(lambda o: e2e.is_event(o, "grilling-workspace-updated")
                      and e2e.grilling_in(o["payload"], grilling_id) is None,
                      "the workspace without the Grilling", after=start)

    def migrate_before_bob_lands(self, shared, change):
        """On a Grilling of its own, Bob's `change` ("claim" or "answer") built on a read from
        before Ada's migration to her local store and landing after it: the fake holds Bob's
        write of the issue (his claim) or his post of the Answer comment on its way, and lets it
        go once the migration answered. After Ada's next poll the Grilling is live in the local
        store alone: a claim that put the tracker's copy back is retired again, and an Answer
        posted on the retired copy is carried to the live one, where Ada's host drives on."""
        tracker, ada_folders, ada, ada_store, bob_folders, bob, bob_store = shared
        grilling_id, thread, local_store, local_user = self.ready_to_move(shared)

        if change == "claim":
            held, cmd, args = tracker.write, "claim_grilling_thread", {"request": {
                "storeConnectionId": bob_store, "grillingId": grilling_id,
                "threadId": thread["id"]}}
        else:
            held, cmd, args = tracker.answer_post, "submit_grilling_answer", gse.answer_request(
                bob_store, grilling_id, thread, team.BOB_ANSWER)
        tracker.hold(held, "bob", tracker.write, "nobody")
        sent = bob.send(cmd, args)
        team.wait_until(lambda: (tracker.holding() or {}).get("held"), f"Bob's {change} held")
        migrated = ada.ok("migrate_grilling", {"request": {
            "sourceStoreConnectionId": ada_store, "destinationStoreConnectionId": local_store,
            "grillingId": grilling_id, "destinationAuthor": local_user}})
        self.assertEqual(migrated["destinationStoreConnectionId"], local_store)
        tracker.let_go()
        _, line = bob.answer(sent)
        self.assertIn("ok", line, f"Bob's {change}")
        answered = line["ok"]

        # Live in the local store alone, once Ada's host looked at the tracker again.
        start = ada.count()
        ada.ok("select_active_store", {"request": {"storeConnectionId": local_store}})
        ada.control("menu", id="refresh-stores")
        if change == "claim":
            # Bob's write put the tracker's copy back as it was before the retire, his claim on
            # it; Ada's host retires it again, the claim and all.
            written_back = (f"Grilling {grilling_id} in store {ada_store} had lost its retire "
                            "to another writer; it is written back")
            team.wait_until(lambda: written_back in ada.stderr_text(),
                            "the tracker's copy retired again")
            stored = gse.stored_grilling(tracker.body(grilling_id))
            self.assertEqual(stored["threads"][0]["questions"][0]["routed_to"],
                             tracker.claimant("bob"))
            _, line = ada.wait_for(e2e.workspace_where(grilling_id, lambda g: True),
                                   "the local copy", after=start)
        else:
            # The Answer lives in its comment on the retired copy; Ada's host carries it to the
            # live copy, where the Drive it asks for runs.
            _, line = ada.wait_for(e2e.drive_status_is(
                grilling_id, answered["scheduledDriveId"], "succeeded"),
                "the Drive on Bob's Answer in the local store", after=start)
            self.assertIn(f"Grilling {grilling_id}: 1 Answer(s) that landed on its retired copy "
                          f"in store {ada_store} are carried to its live copy",
                          ada.stderr_text())
        moved = e2e.grilling_in(line["payload"], grilling_id)
        self.assertEqual((moved["storeConnectionId"], moved["copyState"]),
                         (local_store, "authoritative"))
        if change == "answer":
            [question] = moved["threads"][0]["questions"]
            self.assertEqual([a["body"] for a in question["answers"]], [team.BOB_ANSWER])
            self.assertEqual(moved["threads"][0]["understanding"], team.UNDERSTANDING)
        self.assertEqual(bob_folders.drive_runs(), [])
        ada.ok("select_active_store", {"request": {"storeConnectionId": ada_store}})
        self.retired_on_tracker(shared, grilling_id, local_store)

    def test_a_teammates_change_landing_after_a_migration_leaves_it_live_in_one_store(self):
        self.on_shared_teams(
            ((tracker, {"change": change}, change)
             for tracker, change in itertools.product(("github", "linear"), ("claim", "answer"))),
            self.migrate_before_bob_lands)

    def test_a_teammates_answer_during_a_migration_moves_with_the_grilling(self):
        self.on_shared_teams(
            ((tracker, {"held": held}, held)
             for tracker, held in itertools.product(("github", "linear"), ("reread", "write"))),
            self.migrate_while_bob_answers)


def load_tests(loader, standard_tests, pattern):
    """Only this file's tests; the inherited ones run in their own files."""
    return e2e.own_tests(loader, TeamMigrationE2E)


if __name__ == "__main__":
    e2e.main(__doc__.splitlines()[0])
