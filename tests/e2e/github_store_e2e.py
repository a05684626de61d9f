#!/usr/bin/python3
"""End-to-end test of a Grilling kept in a GitHub repository, through the headless host.

The host's `gh` is the fake of tests/fakes, serving a small GitHub from a JSON file; the agent is
the fake claude. Run it like headless_e2e.py:

  run_with_keyring python3 github_store_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as e2e  # noqa: E402

LABEL = "quorvale-grilling"


class GithubFolders(e2e.Folders):
    def __init__(self, root, login):
        super().__init__(root)
        self.repository = os.path.join(root, "github.json")
        self.gh_log = os.path.join(root, "gh-log.jsonl")
        self.login = login
        with open(self.repository, "w") as out:
            json.dump({"login": login, "issues": [],
                       "associations": {login: "OWNER", "eve": "NONE"}}, out)

    def environment(self):
        env = super().environment()
        env["TARNWICK_GH_PATH"] = os.path.join(e2e.FAKES, "gh")
        env["FAKE_GH_SCENARIO"] = json.dumps({"repository": self.repository, "log": self.gh_log,
                                              "login": self.login})
        return env

    def github(self):
        with open(self.repository) as f:
            return json.load(f)

    def change_github(self, edit):
        """Changes the small GitHub under the fake's own lock."""
        import fcntl
        with open(self.repository + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            repo = self.github()
            edit(repo)
            with open(self.repository + ".new", "w") as out:
                json.dump(repo, out)
            os.replace(self.repository + ".new", self.repository)


def answer_comment(text, grilling_id, thread_id, turn):
    marker = {"grilling_id": grilling_id, "turn": {"thread_id": thread_id, "turn": turn},
              "submission_id": "0b7d5f0e-6a41-4c1e-9d55-5b1f3a0c2e11",
              "proposed_drive_id": "5c2e9a1d-3f4b-4e6a-8c7d-1a2b3c4d5e6f", "attachments": []}
    return (text + "\n\n<!-- quorvale:answer:v1\n" + json.dumps(marker, separators=(",", ":"))
            + "\nquorvale:answer:end -->")


class GithubStoreE2E(e2e.HeadlessE2E):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="github-store-e2e-"))
        self.folders = GithubFolders(self.root, "ada")
        self.folders.write_scenario([{}])
        self.hosts = []
        self.agent_pids = []

    def test_a_grilling_begun_answered_and_reloaded_from_github(self):
        self.folders.write_scenario([{"reply": e2e.initial_reply("Scope", "Which stores stay?")}])
        host, _ = self.loaded_host()
        added = host.ok("add_github_store_connection", {"request": {
            "name": "Team", "owner": "octo", "repo": "shared"}})
        self.assertTrue(added["available"], added)
        store_id = added["id"]
        host.ok("select_active_store", {"request": {"storeConnectionId": store_id}})

        start = host.count()
        begun, _ = self.begin(host, store_id)
        grilling_id = begun["grilling"]["id"]
        initial_id = begun["initialDrive"]["driveId"]
        _, asked = host.wait_for(e2e.drive_status_is(grilling_id, initial_id, "succeeded"),
                                 "the initial questions", after=start)
        thread = e2e.grilling_in(asked["payload"], grilling_id)["threads"][0]

        # The Grilling lives in one labelled issue of the repository.
        issues = self.folders.github()["issues"]
        self.assertEqual(len(issues), 1)
        self.assertEqual(issues[0]["labels"], [LABEL])
        self.assertTrue(issues[0]["title"].startswith("[Tarnwick] "), issues[0]["title"])
        self.assertIn(grilling_id, issues[0]["body"])

        # Someone without access to the repository answers first; nobody folds that in.
        number = issues[0]["number"]
        self.folders.change_github(lambda repo: repo.setdefault("comments", []).append({
            "id": 4500, "issue": number,
            "body": answer_comment("Delete everything.", grilling_id, thread["id"], 1),
            "user": {"login": "eve"}, "author_association": "NONE"}))

        understanding = "Only the local store stays."
        outcome = "Keep the local SQLite store; drop the rest."
        self.folders.write_scenario([
            {"reply": e2e.initial_reply("Scope", "Which stores stay?")},
            {"reply": e2e.resolved_reply(thread["id"], understanding)},
            {"reply": {"kind": "grilling_outcome", "body": outcome}},
        ])
        start = host.count()
        submitted = host.ok("submit_grilling_answer", {"request": {
            "storeConnectionId": store_id, "grillingId": grilling_id, "threadId": thread["id"],
            "turn": 1, "body": "Just the local one."}})
        self.assertEqual(submitted["disposition"], "selected")
        _, done = host.wait_for(
            e2e.workspace_where(grilling_id, lambda g: g["outcome"] is not None),
            "the Outcome", after=start)
        self.assertEqual(e2e.grilling_in(done["payload"], grilling_id)["outcome"], outcome)
        host.close()

        comments = [c for c in self.folders.github()["comments"] if c["user"]["login"] == "ada"]
        self.assertEqual(len(comments), 1)
        self.assertTrue(comments[0]["body"].startswith("Just the local one.\n\n"))

        restarted = self.start_host()
        workspace = restarted.ok("get_grilling_workspace")
        self.assertEqual(workspace["activeStoreConnectionId"], store_id)
        grilling = e2e.grilling_in(workspace, grilling_id)
        self.assertIsNotNone(grilling, "the Grilling is read back from GitHub")
        self.assertEqual(grilling["outcome"], outcome)
        answers = grilling["threads"][0]["questions"][0]["answers"]
        self.assertEqual([a["body"] for a in answers], ["Just the local one."])
        self.assertEqual([d["status"] for d in grilling["drives"]], ["succeeded"] * 3)
        restarted.close()
        self.assertEqual(len(self.folders.drive_runs()), 3, "nothing ran again after the restart")


def load_tests(loader, standard_tests, pattern):
    """Only this file's tests; the inherited ones run in headless_e2e.py."""
    import unittest
    suite = unittest.TestSuite()
    for name in loader.getTestCaseNames(GithubStoreE2E):
        if name in vars(GithubStoreE2E):
            suite.addTest(GithubStoreE2E(name))
    return suite


if __name__ == "__main__":
    e2e.main(__doc__.splitlines()[0])
