#!/usr/bin/python3
"""End-to-end tests of two people sharing one tracker store, each through a headless host of
their own: Ada begins a Grilling, Bob claims its question and answers it from his machine, and
Ada's host runs the Drive on Bob's Answer; once on a GitHub repository (the fake `gh` serving one
small GitHub to both), once on a Linear team (one fake Linear server for both); two hosts
claiming the same question at once; and, on Linear, that changing the settings asks the team
nothing of a store already read, and that an Answer whose comment was posted counts once
whatever the write after it does or whatever answer its post got. Run it like headless_e2e.py:

  run_with_keyring python3 team_stores_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import json
import os
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as e2e  # noqa: E402
import github_store_e2e as gse  # noqa: E402

LINEAR_TEAM = "team-shared"
LINEAR_ORIGIN = "https://api.linear.app"
LINEAR_KEYS = {"ada": "lin_api_team_ada", "bob": "lin_api_team_bob"}
LINEAR_USERS = {"ada": "user-ada", "bob": "user-bob"}
# What a host asks Linear when it opens a store and reads it whole.
OPENING_READS = ("QuorvaleViewer", "QuorvaleGrillingIds", "QuorvaleGrillingIssues",
                 "QuorvaleGrillingAnswers")


class UserFolders(e2e.Folders):
    """One person's machine: its own configuration, home and agent, and the shared store."""

    def __init__(self, root, user, repository, extra_env):
        os.mkdir(root, 0o700)
        super().__init__(root)
        self.user = user
        self.repository = repository
        self.extra_env = extra_env

    def environment(self):
        env = super().environment()
        env["TARNWICK_GH_PATH"] = os.path.join(e2e.FAKES, "gh")
        env["FAKE_GH_SCENARIO"] = json.dumps({"repository": self.repository,
                                              "login": self.user})
        env.update(self.extra_env)
        return env


class TeamStoresE2E(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="team-stores-e2e-"))
        self.repository = os.path.join(self.root, "github.json")
        with open(self.repository, "w") as out:
            json.dump({"issues": [], "associations": {"ada": "OWNER", "bob": "COLLABORATOR",
                                                      "cy": "COLLABORATOR"}}, out)
        self.hosts = []
        self.agent_pids = []
        self.extra_env = {}

    def tearDown(self):
        e2e.close_hosts(self)

    def machine(self, user):
        folders = UserFolders(os.path.join(self.root, user), user, self.repository,
                              self.extra_env)
        folders.write_scenario([{}])
        host = e2e.Host(folders, "host")
        self.hosts.append(host)
        host.ok("get_grilling_workspace")  # changes wait for the loaded runtime
        return folders, host

    def change_github(self, edit):
        gse.GithubFolders.change_github(self, edit)

    def github(self):
        with open(self.repository) as f:
            return json.load(f)

    def connect_github(self, host):
        added = host.ok("add_github_store_connection", {"request": {
            "name": "Team", "owner": "octo", "repo": "shared"}})
        self.assertTrue(added["available"], added)
        host.ok("select_active_store", {"request": {"storeConnectionId": added["id"]}})
        return added["id"]

    def connect_linear(self, host, user):
        added = host.ok("add_linear_store_connection", {"request": {
            "name": "Team", "teamId": LINEAR_TEAM, "apiBase": LINEAR_ORIGIN,
            "credentialKind": "api_key"}})
        host.ok("import_store_credential_from_environment", {"request": {
            "storeConnectionId": added["id"],
            "environmentVariable": f"TARNWICK_E2E_{user.upper()}_KEY"}})
        host.ok("select_active_store", {"request": {"storeConnectionId": added["id"]}})
        return added["id"]

    def begin_asked(self, folders, host, store_id):
        """Ada's Grilling with its first question asked; answers (grilling id, thread)."""
        folders.write_scenario([{"reply": e2e.initial_reply("Scope", "Which stores stay?")}])
        start = host.count()
        index, raw, line = host.call("begin_grilling", e2e.begin_request())
        self.assertIn("ok", line, raw)
        grilling_id = line["ok"]["grilling"]["id"]
        initial_id = line["ok"]["initialDrive"]["driveId"]
        _, asked = host.wait_for(e2e.drive_status_is(grilling_id, initial_id, "succeeded"),
                                 "the initial questions", after=start)
        return grilling_id, e2e.grilling_in(asked["payload"], grilling_id)["threads"][0]

    def seen(self, host, grilling_id, check, what):
        """Refreshes the host until its workspace shows the Grilling passing `check`."""
        start = host.count()
        host.control("menu", id="refresh-stores")
        _, line = host.wait_for(e2e.workspace_where(grilling_id, check), what, after=start)
        return e2e.grilling_in(line["payload"], grilling_id)

    def shared_loop(self, connect):
        """Ada begins, Bob claims and answers through his own host, Ada's host drives on."""
        ada_folders, ada = self.machine("ada")
        bob_folders, bob = self.machine("bob")
        ada_store = connect(ada, "ada")
        bob_store = connect(bob, "bob")
        grilling_id, thread = self.begin_asked(ada_folders, ada, ada_store)

        self.seen(bob, grilling_id, lambda g: g["threads"], "Ada's Grilling on Bob's host")
        bob.ok("claim_grilling_thread", {"request": {
            "storeConnectionId": bob_store, "grillingId": grilling_id,
            "threadId": thread["id"]}})

        understanding = "Only the local store stays."
        outcome = "Keep the local SQLite store; drop the rest."
        ada_folders.write_scenario([
            {"reply": e2e.initial_reply("Scope", "Which stores stay?")},
            {"reply": e2e.resolved_reply(thread["id"], understanding)},
            {"reply": {"kind": "grilling_outcome", "body": outcome}},
        ])
        submitted = bob.ok("submit_grilling_answer", {"request": {
            "storeConnectionId": bob_store, "grillingId": grilling_id,
            "threadId": thread["id"], "turn": 1, "body": "Just the local one."}})
        self.assertEqual(submitted["disposition"], "selected")
        self.assertIsNotNone(submitted["scheduledDriveId"])

        done = self.seen(ada, grilling_id, lambda g: g["outcome"] is not None, "the Outcome")
        self.assertEqual(done["outcome"], outcome)
        [answer] = done["threads"][0]["questions"][0]["answers"]
        self.assertEqual(answer["body"], "Just the local one.")
        self.assertEqual(done["threads"][0]["understanding"], understanding)
        # Ada's agent ran every Drive; Bob's host only carried his Answer.
        self.assertEqual(len(ada_folders.drive_runs()), 3)
        self.assertEqual(bob_folders.drive_runs(), [])

        shown = self.seen(bob, grilling_id, lambda g: g["outcome"] is not None,
                          "the Outcome on Bob's host")
        self.assertEqual(shown["outcome"], outcome)
        return grilling_id

    def test_two_people_share_one_github_repository(self):
        def connect(host, user):
            return self.connect_github(host)

        self.shared_loop(connect)
        comments = self.github()["comments"]
        self.assertEqual([c["user"]["login"] for c in comments], ["bob"])

    def linear_team(self):
        """The fake Linear serving the shared team to every machine started after it."""
        sys.path.insert(0, e2e.FAKES)
        import linear_server  # noqa: E402

        linear = linear_server.FakeLinearServer(os.path.join(self.root, "linear"), {
            "tokens": {LINEAR_KEYS[u]: LINEAR_USERS[u] for u in LINEAR_KEYS},
            "users": {LINEAR_USERS["ada"]: {"displayName": "Ada"},
                      LINEAR_USERS["bob"]: {"displayName": "Bob"}},
            "teams": {LINEAR_TEAM: {"key": "ENG", "members": list(LINEAR_USERS.values())}},
        }).start()
        self.addCleanup(linear.stop)
        self.extra_env.update(linear.env())
        for user, key in LINEAR_KEYS.items():
            self.extra_env[f"TARNWICK_E2E_{user.upper()}_KEY"] = key
        return linear

    def test_two_people_share_one_linear_team(self):
        linear = self.linear_team()
        self.shared_loop(self.connect_linear)
        comments = linear.state()["comments"]
        self.assertEqual([c["userId"] for c in comments], [LINEAR_USERS["bob"]])

    def test_two_hosts_claiming_one_question_at_once_have_one_winner(self):
        ada_folders, ada = self.machine("ada")
        ada_store = self.connect_github(ada)
        grilling_id, thread = self.begin_asked(ada_folders, ada, ada_store)
        claimants = {}
        for user in ("bob", "cy"):
            _, host = self.machine(user)
            claimants[user] = (host, self.connect_github(host))
            self.seen(host, grilling_id, lambda g: g["threads"], f"the Grilling on {user}'s host")

        # Both hosts read the question unclaimed before either writes its claim.
        self.change_github(lambda repo: repo.update(
            {"hold": {"call": "issue_update", "count": 2}}))
        answers = {}

        def claim(user):
            host, store = claimants[user]
            _, raw, line = host.call("claim_grilling_thread", {"request": {
                "storeConnectionId": store, "grillingId": grilling_id,
                "threadId": thread["id"]}})
            answers[user] = (raw, line)

        claims = [threading.Thread(target=claim, args=(user,)) for user in claimants]
        for started in claims:
            started.start()
        for started in claims:
            started.join(2 * e2e.DEADLINE_SECONDS)
        self.assertEqual(sorted(answers), ["bob", "cy"])

        winners = [u for u, (_, line) in answers.items() if "ok" in line]
        self.assertEqual(len(winners), 1, answers)
        [loser] = [u for u in answers if u not in winners]
        self.assertIn("err", answers[loser][1], answers[loser][0])
        routed = self.seen(ada, grilling_id,
                           lambda g: g["threads"][0]["questions"][0]["routedTo"] is not None,
                           "the claim on Ada's host")
        self.assertEqual(routed["threads"][0]["questions"][0]["routedTo"], winners[0])

    def test_settings_commands_ask_linear_nothing_of_a_store_already_read(self):
        linear = self.linear_team()
        folders, host = self.machine("ada")
        store_id = self.connect_linear(host, "ada")
        grilling_id, _ = self.begin_asked(folders, host, store_id)
        for cmd, request in [
            ("add_openrouter_connection", {"name": "Router", "apiKey": "sk-or-first"}),
            ("recheck_harness_accounts", None),
        ]:
            before = len(linear.requests())
            _, raw, line = host.call(cmd, {} if request is None else {"request": request})
            self.assertIn("ok", line, raw)
            workspace = host.ok("get_grilling_workspace")
            # The periodic poll asks only what changed; these are what opening a store asks.
            asked = [r["operation"] for r in linear.requests()[before:]
                     if r.get("operation") in OPENING_READS]
            self.assertEqual(asked, [], f"{cmd} asked Linear")
            self.assertIsNotNone(e2e.grilling_in(workspace, grilling_id), cmd)
            self.assertEqual(workspace["storeFailures"], [], cmd)

    def test_an_answer_whose_comment_landed_counts_once_on_linear(self):
        linear = self.linear_team()
        folders, host = self.machine("ada")
        store_id = self.connect_linear(host, "ada")
        grilling_id, thread = self.begin_asked(folders, host, store_id)
        before = len(linear.requests())

        def refuse_body_write():
            linear.set_fault({"mode": "status", "operation": "QuorvaleUpdateGrilling",
                              "remaining": 1})

        def refused_after_comment():
            self.assertIsNone(linear.state().get("fault"))
            operations = [r.get("operation") for r in linear.requests()[before:]]
            self.assertLess(operations.index("QuorvaleCreateAnswer"),
                            operations.index("QuorvaleUpdateGrilling"), operations)

        def kept():
            state = linear.state()
            [issue] = state["issues"]
            return ([c["body"] for c in state.get("comments", [])],
                    gse.stored_grilling(issue["description"]))

        gse.answer_counts_once(self, folders, host, store_id, grilling_id, thread,
                               refuse_body_write, refused_after_comment, kept)


    def test_an_answer_whose_post_lost_its_answer_counts_once_on_linear(self):
        linear = self.linear_team()
        for retried in (False, True):
            with self.subTest(look_fails=retried):
                folders = UserFolders(os.path.join(self.root, f"ada-lost-{retried}"), "ada",
                                      self.repository, self.extra_env)
                folders.write_scenario([{}])
                host = e2e.Host(folders, "host")
                self.hosts.append(host)
                host.ok("get_grilling_workspace")
                store_id = self.connect_linear(host, "ada")
                grilling_id, thread = self.begin_asked(folders, host, store_id)

                def comments():
                    state = linear.state()
                    [issue] = [i for i in state["issues"]
                               if grilling_id in (i.get("description") or "")]
                    return [c["body"] for c in state.get("comments", [])
                            if c["issueId"] == issue["id"]]

                def lose():
                    linear.set_fault({"mode": "landedThenStatus",
                                      "operation": "QuorvaleCreateAnswer", "remaining": 1})

                def lose_and_fail_the_look():
                    lose()
                    # The look reads the issue with its comments; the next fault waits for it.
                    linear.set_fault({"mode": "landedThenStatus",
                                      "operation": "QuorvaleCreateAnswer", "remaining": 1,
                                      "then": {"mode": "status", "status": 502,
                                               "operation": "QuorvaleAnswerComments",
                                               "remaining": 1}})

                gse.lost_answer_counts_once(
                    self, folders, host, store_id, grilling_id, thread,
                    lose_and_fail_the_look if retried else lose,
                    (lambda: None) if retried else None, comments)
                host.close()


def load_tests(loader, standard_tests, pattern):
    """Only this file's tests; the inherited ones run in headless_e2e.py."""
    suite = unittest.TestSuite()
    for name in loader.getTestCaseNames(TeamStoresE2E):
        suite.addTest(TeamStoresE2E(name))
    return suite


if __name__ == "__main__":
    e2e.main(__doc__.splitlines()[0])
