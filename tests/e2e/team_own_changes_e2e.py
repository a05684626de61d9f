#!/usr/bin/python3
"""End-to-end tests of a host that keeps the start of a run it made on a shared tracker store
against a teammate's write built on an older read: Ada drives her Answer again, or retries a Drive
her host found left Running after a crash, while Bob's claim of the Grilling's other Question,
read before Ada's start, is held on its way (the fakes hold his write) until her run has started.
Bob's write erases the start (and the Drive itself, where driving again made it); Ada's host
writes it back at its next poll, the run ends once, and its result lands on the tracker and on
both hosts with Bob's claim. Once on a GitHub repository, once on a Linear team. Run it like
headless_e2e.py:

  run_with_keyring python3 team_own_changes_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as e2e  # noqa: E402
import github_store_e2e as gse  # noqa: E402
import team_stores_e2e as team  # noqa: E402


class TeamOwnChangesE2E(team.TeamStoresE2E):
    def stored_drive(self, tracker, grilling_id, drive_id):
        """The Drive as the tracker's issue keeps it; None when the issue has none of that id."""
        drives = gse.stored_grilling(tracker.body(grilling_id))["drives"]
        return next((d for d in drives if d["id"] == drive_id), None)

    def driven_again(self, tracker, ada_folders, ada, ada_store, grilling_id, scope, owners):
        """Ada's Answer to the first Question, whose Drive asks the next one. Answers Ada's host,
        the command that drives her Answer again, and the Drives and Questions of the thread
        before it (as stored_state gives them)."""
        team.script(ada_folders, [{"reply": team.question_drive_reply(
            scope["id"], [(owners["id"], 1)], question=team.SYNC)}])
        start = ada.count()
        answered = ada.ok("submit_grilling_answer", gse.answer_request(
            ada_store, grilling_id, scope, team.ADA_ANSWER))
        ada.wait_for(e2e.drive_status_is(grilling_id, answered["scheduledDriveId"], "succeeded"),
                     "the Drive on Ada's Answer", after=start)
        return (ada, ("drive_grilling_again", {"threadId": scope["id"], "turn": 1}),
                {answered["scheduledDriveId"]: "succeeded"},
                {(scope["id"], 2): (team.SYNC, None, [])})

    def retried(self, tracker, ada_folders, ada, ada_store, grilling_id, scope, owners):
        """Ada's host crashes while its agent runs the Drive on her Answer; started again, it
        finds the Drive left Running and interrupts it. Answers Ada's host started again, the
        command that retries the Drive, and the Drives and Questions of the thread before it
        (none besides the retried Drive and the Question it drives)."""
        _, _, drive_id = self.answered_and_held(
            ada_folders, ada, ada_store, grilling_id, scope,
            [{"reply": team.question_drive_reply(scope["id"], [(owners["id"], 1)],
                                                 question=team.SYNC)}])
        ada.crash()
        again = e2e.Host(ada_folders, "host-again")
        self.hosts.append(again)
        again.ok("get_grilling_workspace")
        team.wait_until(lambda: self.stored_drive(tracker, grilling_id, drive_id)["status"]
                        == "Interrupted", "the Drive interrupted by Ada's host started again")
        self.seen(again, grilling_id,
                  lambda g: e2e.drive_in(g, drive_id)["status"] == "interrupted",
                  "the Drive shown Interrupted")
        return again, ("retry_grilling_drive", {"driveId": drive_id}), {}, {}

    def erased_start(self, tracker_name, begun_by):
        """On a Grilling of its own with two Questions, Ada's run begun by `begun_by` ("drive
        again" or "retry"), whose start Bob's claim of the other Question erases: read before it,
        landing after it."""
        tracker, ada_folders, ada, ada_store, bob_folders, bob, bob_store = self.team(
            tracker_name, f"{begun_by.replace(' ', '-')}-{tracker_name}")
        grilling_id, initial_id, [scope, owners] = self.begin_two_threads(ada_folders, ada)
        self.seen(bob, grilling_id, lambda g: len(g["threads"]) == 2,
                  "Ada's Grilling on Bob's host")
        begin = self.driven_again if begun_by == "drive again" else self.retried
        ada, (cmd, request), drives, questions = begin(tracker, ada_folders, ada, ada_store,
                                                       grilling_id, scope, owners)
        runs = len(ada_folders.drive_runs())
        gate = os.path.join(ada_folders.root, f"started-gate-{grilling_id}.fifo")
        os.mkfifo(gate, 0o600)
        team.script(ada_folders, [{"reply": team.question_drive_reply(
            scope["id"], [(owners["id"], 1)], question=team.REVIEW), "started": gate}])

        tracker.hold(tracker.write, "bob", tracker.write, "nobody")
        sent = bob.send("claim_grilling_thread", {"request": {
            "storeConnectionId": bob_store, "grillingId": grilling_id,
            "threadId": owners["id"]}})
        team.wait_until(lambda: (tracker.holding() or {}).get("held"), "Bob's claim held")
        start = ada.count()
        _, raw, line = ada.call(cmd, {"request": {
            "storeConnectionId": ada_store, "grillingId": grilling_id, **request}})
        self.assertIn("ok", line, raw)
        if begun_by == "retry":
            self.assertEqual(line["ok"]["warning"], "The Provider may charge again.")
        drive_id = (line["ok"]["execution"] if begun_by == "retry" else line["ok"])["driveId"]
        ada.wait_for(e2e.drive_status_is(grilling_id, drive_id, "running"), "the run started",
                     after=start)
        run = self.stored_drive(tracker, grilling_id, drive_id)["execution_record"]["run"]

        tracker.let_go()
        _, line = bob.answer(sent)
        self.assertIn("ok", line, "Bob's claim")
        erased = self.stored_drive(tracker, grilling_id, drive_id)
        if begun_by == "drive again":
            self.assertIsNone(erased, "the Drive erased with the start")
        else:
            self.assertEqual((erased["status"], erased["execution_record"]["run"] != run),
                             ("Interrupted", True), "the start erased")

        # Ada's next poll writes the start back; then the run ends.
        ada.control("menu", id="refresh-stores")
        team.wait_until(lambda: (self.stored_drive(tracker, grilling_id, drive_id) or {})
                        .get("execution_record", {}).get("run") == run,
                        "the start written back")
        written_back = (f"Grilling {grilling_id} in store {ada_store} had lost the start of a "
                        f"run of Drive {drive_id} to another writer; it is written back")
        team.wait_until(lambda: written_back in ada.stderr_text(), "the host's word on it")
        self.let_the_agent_go(gate)
        ada.wait_for(e2e.drive_status_is(grilling_id, drive_id, "succeeded"), "the run's result",
                     after=start)

        # The run's Question follows those of its thread; one asked before stays, superseded.
        expected = ({initial_id: "succeeded", **drives, drive_id: "succeeded"},
                    {scope["id"]: None, owners["id"]: None},
                    {(scope["id"], 1): (team.SCOPE, None, [team.ADA_ANSWER]), **questions,
                     (scope["id"], 2 + len(questions)): (team.REVIEW, None, []),
                     (owners["id"], 1): (team.OWNERS, tracker.claimant("bob"), [])})
        for host, user in ((ada, "Ada"), (bob, "Bob")):
            self.shows(host, grilling_id, expected, f"the result and the claim on {user}'s host")
        self.assertEqual(team.stored_state(gse.stored_grilling(tracker.body(grilling_id))),
                         expected)
        self.assertEqual(self.stored_drive(tracker, grilling_id, drive_id)["execution_record"]
                         ["run"], run, "the run Ada's host started")
        self.assertEqual(len(ada_folders.drive_runs()) - runs, 1, "the run made once")
        self.assertEqual(bob_folders.drive_runs(), [])
        # A host that leaked or wrote a line out of place fails the test here.
        ada.close()
        bob.close()

    def test_a_runs_start_erased_by_a_teammates_older_write_is_written_back(self):
        for tracker in ("github", "linear"):
            for begun_by in ("drive again", "retry"):
                with self.subTest(tracker=tracker, begun_by=begun_by):
                    self.erased_start(tracker, begun_by)


def load_tests(loader, standard_tests, pattern):
    """Only this file's tests; the inherited ones run in team_stores_e2e.py."""
    return e2e.own_tests(loader, TeamOwnChangesE2E)


if __name__ == "__main__":
    e2e.main(__doc__.splitlines()[0])
