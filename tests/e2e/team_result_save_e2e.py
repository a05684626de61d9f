#!/usr/bin/python3
"""End-to-end tests of a Drive's result saved on a shared tracker store that fails reads now and
then: with the read of the issue right before the write failing twice (a 502 from the fake `gh`
or the fake Linear server), the host saves the result on a later try, shows no failure, and
leaves no Drive for recovery; once on a GitHub repository, once on a Linear team.
Run it like headless_e2e.py:

  run_with_keyring python3 team_result_save_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as e2e  # noqa: E402
import github_store_e2e as gse  # noqa: E402
import team_stores_e2e as team  # noqa: E402

UNDERSTANDING = "Only the local store stays."
# What the host logs for each try that failed in a way that may pass, and for a result it gave up.
TRIED_AGAIN = "it is saved again shortly"
LEFT_TO_RECOVERY = "the Drive is left to recovery"


class TeamResultSaveE2E(team.TeamStoresE2E):
    def fail_the_next_reads_of_the_issue(self, tracker, store, reads):
        """The tracker answers the next `reads` reads of an issue before a write with a 502."""
        if tracker == "github":
            self.change_github(lambda repo: repo.update(
                {"faults": [{"call": store.reread, "times": reads, "status": 502}]}))
        else:
            store.linear.set_fault({"mode": "status", "status": 502,
                                    "operation": store.reread, "remaining": reads})

    def faults_left(self, tracker, store):
        if tracker == "github":
            return sum(f.get("times", 1) for f in self.github().get("faults", []))
        fault = store.linear.state().get("fault")
        return 0 if fault is None else fault.get("remaining", 1)

    def test_a_result_saved_while_the_tracker_fails_the_next_two_reads(self):
        for tracker in ("github", "linear"):
            with self.subTest(tracker=tracker):
                store, folders, ada, store_id, grilling_id, thread = self.asked_alone(
                    tracker, f"result-{tracker}")
                # The agent answers once the test has made the tracker fail.
                gate, start, drive_id = self.answered_and_held(
                    folders, ada, store_id, grilling_id, thread,
                    [{"reply": team.question_drive_reply(thread["id"], [],
                                                         understanding=UNDERSTANDING)}])
                self.fail_the_next_reads_of_the_issue(tracker, store, 2)
                self.let_the_agent_go(gate)

                ada.wait_for(e2e.drive_status_is(grilling_id, drive_id, "succeeded"),
                             "the Drive's result saved", after=start)
                self.assertEqual(self.faults_left(tracker, store), 0, "both reads failed")
                [ended] = [d for d in gse.stored_grilling(store.body(grilling_id))["drives"]
                           if d["id"] == drive_id]
                self.assertEqual(team.stored_status(ended["status"]), "succeeded")
                [resolved] = gse.stored_grilling(store.body(grilling_id))["threads"]
                self.assertEqual(resolved["state"]["Resolved"]["understanding"], UNDERSTANDING)
                workspace = ada.ok("get_grilling_workspace")
                self.assertEqual(workspace["storeFailures"], [])
                shown = e2e.drive_in(e2e.grilling_in(workspace, grilling_id), drive_id)
                self.assertEqual(shown["status"], "succeeded")
                log = ada.stderr_text()
                self.assertEqual(log.count(TRIED_AGAIN), 2, log)
                self.assertNotIn(LEFT_TO_RECOVERY, log)
                self.assertEqual(len(folders.drive_runs()), 2, "each Drive ran once")
                # A host that leaked or wrote a line out of place fails the test here.
                ada.close()


def load_tests(loader, standard_tests, pattern):
    """Only this file's tests; the inherited ones run in team_stores_e2e.py."""
    return e2e.own_tests(loader, TeamResultSaveE2E)


if __name__ == "__main__":
    e2e.main(__doc__.splitlines()[0])
