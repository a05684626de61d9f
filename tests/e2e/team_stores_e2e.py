#!/usr/bin/python3
"""End-to-end tests of two people sharing one tracker store, each through a headless host of
their own: Ada begins a Grilling, Bob claims its question and answers it from his machine, and
Ada's host runs the Drive on Bob's Answer; once on a GitHub repository (the fake `gh` serving one
small GitHub to both), once on a Linear team (one fake Linear server for both); two hosts
claiming the same question at once; and, on Linear, that changing the settings asks the team
nothing of a store already read, and that an Answer whose comment was posted counts once
whatever the write after it does or whatever answer its post got. On both trackers, a claim or an
Answer of Bob's and Ada's Drive result written each over the other (the fakes hold one write on
its way until the other has landed) are both kept, on the tracker and on both hosts, within one
poll; and a write onto an issue damaged since the step read it is refused with nothing written.
A host whose Drive runs on while the user's other host shows it Interrupted refuses to retry it,
or to archive, delete or move its Grilling, and the run's one result lands everywhere.
Run it like headless_e2e.py:

  run_with_keyring python3 team_stores_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import collections
import itertools
import json
import os
import sys
import tempfile
import threading
import time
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
# How often a host refreshes its stores by itself; what a write erased is back within it.
POLL_SECONDS = 5.0

SCOPE = "Which stores stay?"
OWNERS = "Who owns the schema?"
ADA_ANSWER = "Just the local one."
BOB_ANSWER = "The platform team."
SYNC = "Which of them syncs?"
REVIEW = "Who reviews its migrations?"
UNDERSTANDING = "Only the local store stays."


def question_drive_reply(thread_id, still_open, question=None, understanding=None):
    """A question Drive's result: the next `question` of its thread, or the thread resolved with
    `understanding`; every related Question (thread id, turn) left open."""
    kind = "next_question" if question is not None else "resolved_understanding"
    return {"kind": "question_drive",
            "primary": {"kind": kind, "thread_id": thread_id, "title": None,
                        "body": question or "", "routed_to": None,
                        "resolved_understanding": understanding, "answer_mode": "free_text",
                        "selection_mode": "single", "options": [], "allow_custom_response": False},
            "related_question_assessments": [
                {"kind": "still_open", "thread_id": t, "turn": n, "understanding": None}
                for t, n in still_open]}


def stored_status(status):
    """A stored Drive status by the name the workspace gives it: a status without members is
    stored as its name, one with members as an object of one key."""
    return (status if isinstance(status, str) else next(iter(status))).lower()


def stored_state(grilling):
    """What the race cases compare of a Grilling as its issue keeps it: each Drive's status by
    id, each thread's understanding (None while open) by id, and each Question's (body,
    claimant, Answers) by (thread id, turn)."""
    return ({d["id"]: stored_status(d["status"]) for d in grilling["drives"]},
            {t["id"]: None if t["state"] == "Open" else t["state"]["Resolved"]["understanding"]
             for t in grilling["threads"]},
            {(q["turn"]["thread_id"], q["turn"]["turn"]):
             (q["body"], q["routed_to"], [a["body"] for a in q["answers"]])
             for t in grilling["threads"] for q in t["questions"]})


def shown_state(grilling):
    """stored_state of a Grilling as a workspace shows it."""
    return ({d["id"]: d["status"] for d in grilling["drives"]},
            {t["id"]: t["understanding"] for t in grilling["threads"]},
            {(t["id"], q["turn"]): (q["body"], q["routedTo"], [a["body"] for a in q["answers"]])
             for t in grilling["threads"] for q in t["questions"]})


def wait_until(condition, what, seconds=e2e.DEADLINE_SECONDS):
    """Waits for a fake's state file to satisfy `condition`. Nothing signals its changes, so it is
    looked at every 10 ms until the deadline."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waiting for {what}: {seconds} s passed")
        time.sleep(0.01)


class SharedGithub:
    """The shared store as the fake gh's repository file, with the names its holds give calls."""

    write = "issue_update"
    reread = "issue_read"
    answer_post = "comment_create"

    def __init__(self, case):
        self.case = case

    def claimant(self, user):
        return user

    def connect(self, host, user):
        return self.case.connect_github(host)

    @staticmethod
    def member(call, user, until_call, until_user, then=None):
        held = {"call": call, "login": user, "until": {"call": until_call, "login": until_user}}
        if then is not None:
            held["then"] = SharedGithub.member(*then)
        return held

    def hold(self, call, user, until_call, until_user, then=None):
        """Holds `call` by `user` until `until_call` by `until_user` landed; `then` (the same
        four) is the hold that takes its place as it goes on."""
        held = self.member(call, user, until_call, until_user, then)
        self.case.change_github(lambda repo: repo.update({"hold_write": held}))

    def holding(self):
        return self.case.github().get("hold_write")

    def let_go(self):
        """Takes the hold away, so that the held call goes on against the issue as it is."""
        self.case.change_github(lambda repo: repo.pop("hold_write"))

    def body(self, grilling_id):
        [issue] = [i for i in self.case.github()["issues"] if grilling_id in i["body"]]
        return issue["body"]

    def let_go_over(self, grilling_id, damage):
        """Writes `damage(body)` as the Grilling's issue body, as another writer would, and takes
        the hold away, so that the held call goes on against it."""
        def edit(repo):
            [issue] = [i for i in repo["issues"] if grilling_id in i["body"]]
            issue["body"] = damage(issue["body"])
            repo.pop("hold_write")
        self.case.change_github(edit)

    def writes(self):
        """How many issue bodies were written so far."""
        counts = self.case.github().get("counts", {"by_kind": {}})
        return counts["by_kind"].get(self.write, 0)


class SharedLinear:
    """The shared store as the fake Linear's state, with the names its holds give requests."""

    write = "QuorvaleUpdateGrilling"
    reread = "QuorvaleGrillingIssue"
    answer_post = "QuorvaleCreateAnswer"

    def __init__(self, case, linear):
        self.case = case
        self.linear = linear

    def claimant(self, user):
        return LINEAR_USERS[user]

    def connect(self, host, user):
        return self.case.connect_linear(host, user)

    @staticmethod
    def member(call, user, until_call, until_user, then=None):
        held = {"operation": call, "user": LINEAR_USERS[user],
                "until": {"operation": until_call,
                          "user": LINEAR_USERS.get(until_user, until_user)}}
        if then is not None:
            held["then"] = SharedLinear.member(*then)
        return held

    def hold(self, call, user, until_call, until_user, then=None):
        """As SharedGithub.hold."""
        held = self.member(call, user, until_call, until_user, then)
        self.linear.update(lambda state: state.__setitem__("hold", held))

    def holding(self):
        return self.linear.state().get("hold")

    def let_go(self):
        """As SharedGithub.let_go."""
        self.linear.update(lambda state: state.pop("hold"))

    def body(self, grilling_id):
        [issue] = [i for i in self.linear.state()["issues"]
                   if grilling_id in (i.get("description") or "")]
        return issue["description"]

    def let_go_over(self, grilling_id, damage):
        """As SharedGithub.let_go_over, on the issue's description."""
        def edit(state):
            [issue] = [i for i in state["issues"] if grilling_id in (i.get("description") or "")]
            issue["description"] = damage(issue["description"])
            state.pop("hold")
        self.linear.update(edit)

    def writes(self):
        """How many issue descriptions were written so far."""
        return sum(1 for r in self.linear.requests() if r.get("operation") == self.write)


def script(folders, drives):
    """The fake claude's replies to a machine's next Drive runs, after those it already made."""
    folders.write_scenario([{}] * len(folders.drive_runs()) + drives)


# Two people's machines on one shared store: the store, and each one's folders, host and
# Store Connection id.
Team = collections.namedtuple(
    "Team", "store ada_folders ada ada_store bob_folders bob bob_store")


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
        self.new_repository(self.root)
        self.hosts = []
        self.agent_pids = []
        self.extra_env = {}

    def tearDown(self):
        e2e.close_hosts(self)

    def new_repository(self, folder):
        """An empty repository in `folder`, served to the machines started after it."""
        self.repository = os.path.join(folder, "github.json")
        with open(self.repository, "w") as out:
            json.dump({"issues": [], "associations": {"ada": "OWNER", "bob": "COLLABORATOR",
                                                      "cy": "COLLABORATOR"}}, out)

    def machine(self, user, under=None):
        [(folders, host)] = self.machines([user], under)
        return folders, host

    def machines(self, users, under=None):
        """Each user's (folders, host), the hosts started side by side; each case of a table
        keeps its machines `under` a folder of its own."""
        place = self.root if under is None else os.path.join(self.root, under)
        os.makedirs(place, 0o700, exist_ok=True)
        started = []
        for user in users:
            folders = UserFolders(os.path.join(place, user), user, self.repository,
                                  self.extra_env)
            folders.write_scenario([{}])
            host = e2e.Host(folders, "host")
            self.hosts.append(host)
            started.append((folders, host))
        for _, host in started:
            host.ok("get_grilling_workspace")  # changes wait for the loaded runtime
        return started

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

    def linear_team(self, folder=None):
        """The fake Linear serving the shared team to every machine started after it."""
        sys.path.insert(0, e2e.FAKES)
        import linear_server  # noqa: E402

        linear = linear_server.FakeLinearServer(os.path.join(folder or self.root, "linear"), {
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

    def shared(self, tracker, under):
        """A new shared store on the tracker, in the folder `under`: a store of its own, so that
        no host started before it is the author of its Grillings."""
        place = os.path.join(self.root, under)
        os.mkdir(place, 0o700)
        if tracker == "github":
            self.new_repository(place)
            return SharedGithub(self)
        return SharedLinear(self, self.linear_team(place))

    def asked_alone(self, tracker, under):
        """A new shared store of the tracker in `under`, Ada's host on it, and her Grilling with
        its first question asked: (store, folders, host, store id, grilling id, thread)."""
        store = self.shared(tracker, under)
        folders, ada = self.machine("ada", under)
        store_id = store.connect(ada, "ada")
        grilling_id, thread = self.begin_asked(folders, ada, store_id)
        return store, folders, ada, store_id, grilling_id, thread

    def answered_and_held(self, folders, host, store_id, grilling_id, thread, replies):
        """Ada answers the thread's question; the agent's run on it waits at a gate (opened by
        let_the_agent_go) before it gives the first of `replies`. Answers (gate, the host's count
        before the Answer, the Drive's id) once the host shows the Drive Running."""
        gate = os.path.join(folders.root, f"drive-gate-{grilling_id}.fifo")
        os.mkfifo(gate, 0o600)
        script(folders, [{**replies[0], "started": gate}] + replies[1:])
        start = host.count()
        drive_id = host.ok("submit_grilling_answer", gse.answer_request(
            store_id, grilling_id, thread, ADA_ANSWER))["scheduledDriveId"]
        host.wait_for(e2e.drive_status_is(grilling_id, drive_id, "running"),
                      "Ada's Drive running", after=start)
        return gate, start, drive_id

    def team(self, tracker, under):
        """Ada's and Bob's hosts on a new shared store of the tracker."""
        store = self.shared(tracker, under)
        (ada_folders, ada), (bob_folders, bob) = self.machines(["ada", "bob"], under)
        return Team(store, ada_folders, ada, store.connect(ada, "ada"), bob_folders, bob,
                    store.connect(bob, "bob"))

    def begin_two_threads(self, folders, host):
        """Ada's Grilling with two questions asked; answers (grilling id, initial Drive id,
        [thread of each])."""
        script(folders, [{"reply": {"kind": "initial_questions", "questions": [
            e2e.generated_question("Scope", SCOPE), e2e.generated_question("Owners", OWNERS)]}}])
        start = host.count()
        begun = host.ok("begin_grilling", e2e.begin_request())
        grilling_id = begun["grilling"]["id"]
        initial_id = begun["initialDrive"]["driveId"]
        _, asked = host.wait_for(e2e.drive_status_is(grilling_id, initial_id, "succeeded"),
                                 "the initial questions", after=start)
        return grilling_id, initial_id, e2e.grilling_in(asked["payload"], grilling_id)["threads"]

    def let_the_agent_go(self, gate):
        """Opens the read end of the FIFO the agent waits to open, so that it answers."""
        fd = os.open(gate, os.O_RDONLY | os.O_NONBLOCK)
        try:
            e2e.read_fifo_line(fd, e2e.DEADLINE_SECONDS)
        finally:
            os.close(fd)

    def shows(self, host, grilling_id, expected, what):
        """Refreshes the host and waits, no longer than one poll, for its workspace to show the
        Grilling's stored_state `expected`."""
        start = host.count()
        host.control("menu", id="refresh-stores")
        try:
            host.wait_for(e2e.workspace_where(grilling_id, lambda g: shown_state(g) == expected),
                          what, after=start, seconds=POLL_SECONDS)
        except AssertionError:
            shown = [shown_state(g) for g in (e2e.grilling_in(o["payload"], grilling_id)
                                              for o in host.objects(start, host.count())
                                              if e2e.is_event(o, "grilling-workspace-updated"))
                     if g is not None]
            self.fail(f"waiting for {what}: {POLL_SECONDS} s passed; shown last "
                      f"{shown[-1] if shown else None}, not {expected}")

    def race(self, team, bob_lands_last, change):
        """On a Grilling of its own, Ada's Drive result and Bob's `change` ("claim" or "answer")
        of the Grilling's other thread, one written from a read older than the other and landing
        right after it: Bob's when `bob_lands_last`, else Ada's. Checks that both are kept, on the
        tracker and on both hosts, within one poll of each host."""
        tracker, ada_folders, ada, ada_store, bob_folders, bob, bob_store = team
        drive_runs = len(ada_folders.drive_runs())
        grilling_id, initial_id, [scope, owners] = self.begin_two_threads(ada_folders, ada)
        self.seen(bob, grilling_id, lambda g: len(g["threads"]) == 2,
                  "Ada's Grilling on Bob's host")

        # Ada's agent runs the Drive on her Answer until the test opens the gate. Bob's Answer is
        # due a Drive of its own, which Ada's host may start from either of the two writes: with
        # Ada's thread resolved (or its Drive running) it has no related Question either way, so
        # one scripted reply fits it.
        gate = os.path.join(ada_folders.root, f"drive-gate-{grilling_id}.fifo")
        os.mkfifo(gate, 0o600)
        if change == "claim":
            result = question_drive_reply(scope["id"], [(owners["id"], 1)], question=SYNC)
        else:
            result = question_drive_reply(scope["id"], [(owners["id"], 1)],
                                          understanding=UNDERSTANDING)
        script(ada_folders, [
            {"reply": result, "started": gate},
            {"reply": question_drive_reply(owners["id"], [], question=REVIEW)},
        ])
        start = ada.count()
        drive_id = ada.ok("submit_grilling_answer", gse.answer_request(
            ada_store, grilling_id, scope, ADA_ANSWER))["scheduledDriveId"]
        ada.wait_for(e2e.drive_status_is(grilling_id, drive_id, "running"), "Ada's Drive running",
                     after=start)
        [started] = [d for d in gse.stored_grilling(tracker.body(grilling_id))["drives"]
                     if d["id"] == drive_id]
        self.assertEqual(stored_status(started["status"]), "running")
        run = started["execution_record"]["run"]

        if change == "claim":
            cmd, args = "claim_grilling_thread", {"request": {
                "storeConnectionId": bob_store, "grillingId": grilling_id,
                "threadId": owners["id"]}}
        else:
            cmd, args = "submit_grilling_answer", gse.answer_request(
                bob_store, grilling_id, owners, BOB_ANSWER)
        if bob_lands_last:
            tracker.hold(tracker.write, "bob", tracker.write, "ada")
            sent = bob.send(cmd, args)
            wait_until(lambda: (tracker.holding() or {}).get("held"), "Bob's write held")
            self.let_the_agent_go(gate)
        else:
            tracker.hold(tracker.write, "ada", tracker.write, "bob")
            self.let_the_agent_go(gate)
            wait_until(lambda: (tracker.holding() or {}).get("held"), "Ada's result held")
            sent = bob.send(cmd, args)
        _, line = bob.answer(sent)
        self.assertIn("ok", line, f"Bob's {change}")
        ada.wait_for(e2e.drive_status_is(grilling_id, drive_id, "succeeded"),
                     "Ada's Drive result", after=start)
        self.assertIsNone(tracker.holding(), "the held write went on")

        drives = {initial_id: "succeeded", drive_id: "succeeded"}
        if change == "claim":
            threads = {scope["id"]: None, owners["id"]: None}
            questions = {(scope["id"], 1): (SCOPE, None, [ADA_ANSWER]),
                         (scope["id"], 2): (SYNC, None, []),
                         (owners["id"], 1): (OWNERS, tracker.claimant("bob"), [])}
        else:
            drives[line["ok"]["scheduledDriveId"]] = "succeeded"
            threads = {scope["id"]: UNDERSTANDING, owners["id"]: None}
            questions = {(scope["id"], 1): (SCOPE, None, [ADA_ANSWER]),
                         (owners["id"], 1): (OWNERS, None, [BOB_ANSWER]),
                         (owners["id"], 2): (REVIEW, None, [])}
        expected = (drives, threads, questions)
        # The host whose own change the other's write erased writes it back at its next poll,
        # and the other reads it at its own; an Answer lives in its comment, which every read
        # folds in, and Ada's host runs its Drive.
        erased_claim = change == "claim" and not bob_lands_last
        hosts = [(bob, "Bob"), (ada, "Ada")] if erased_claim else [(ada, "Ada"), (bob, "Bob")]
        for host, user in hosts:
            self.shows(host, grilling_id, expected, f"both changes on {user}'s host")
        stored = gse.stored_grilling(tracker.body(grilling_id))
        self.assertEqual(stored_state(stored), expected)
        [ended] = [d for d in stored["drives"] if d["id"] == drive_id]
        self.assertEqual(ended["execution_record"]["run"], run, "the run Ada's host started")

        if erased_claim:
            writer, lost = bob, (f"Grilling {grilling_id} in store {bob_store} had lost a claim "
                                 f"of thread {owners['id']} to another writer; it is written back")
        elif bob_lands_last:
            writer, lost = ada, (f"Grilling {grilling_id} in store {ada_store} had lost the end "
                                 f"of a run of Drive {drive_id} to another writer; it is written "
                                 "back")
        else:
            writer, lost = None, None
        if writer is not None:
            self.assertIn(lost, writer.stderr_text())
        self.assertEqual(len(ada_folders.drive_runs()) - drive_runs, len(drives),
                         "each Drive ran once")
        self.assertEqual(bob_folders.drive_runs(), [])

    def on_shared_teams(self, cases, run):
        """Runs each case (tracker, labels, *arguments) as run(team, *arguments), in a subtest
        named by the tracker and the labels; the cases of a tracker share its two hosts, each on
        a Grilling of its own, until one fails."""
        teams = {}
        for tracker, labels, *arguments in cases:
            with self.subTest(tracker=tracker, **labels):
                if tracker not in teams:
                    teams[tracker] = self.team(tracker, "-".join([tracker, *labels.values()]))
                try:
                    run(teams[tracker], *arguments)
                except BaseException:
                    # What a failed case left (a held call, an agent at its gate) is no ground
                    # for the next: it starts on a new store with new hosts.
                    del teams[tracker]
                    raise
        # A host that leaked or wrote a line out of place fails the test here.
        for team in teams.values():
            team.ada.close()
            team.bob.close()

    def test_a_drive_result_and_a_change_written_over_each_other_are_both_kept(self):
        cases = itertools.product(("github", "linear"), (True, False), ("claim", "answer"))
        self.on_shared_teams(
            ((tracker, {"lands_last": "bob" if bob_last else "ada", "change": change},
              bob_last, change) for tracker, bob_last, change in cases),
            self.race)

    def local_store(self, host, tracker_store):
        """The host's local store: (connection id, its user)."""
        [local] = [c for c in host.ok("get_grilling_workspace")["storeConnections"]
                   if c["id"] != tracker_store]
        return local["id"], local["currentUser"]

    def stored_drives(self, tracker, grilling_id):
        """Each Drive's stored status by id, as the tracker's issue keeps it."""
        return {d["id"]: stored_status(d["status"])
                for d in gse.stored_grilling(tracker.body(grilling_id))["drives"]}

    def test_the_host_whose_run_goes_on_refuses_what_would_throw_it_away(self):
        """Ada's second machine starts while her first runs a Drive: its recovery takes the
        Drive for one left Running and interrupts it, and the first shows it Interrupted. There
        Ada retries the Drive, archives, deletes and moves the Grilling: each is refused, since
        each would run the Drive twice or refuse its result. The one run's result lands over the
        interruption, on the tracker and on both hosts, with no Drive left Running."""
        for name in ("github", "linear"):
            with self.subTest(tracker=name):
                under = f"second-host-{name}"
                tracker, folders, ada, store_id, grilling_id, thread = self.asked_alone(name,
                                                                                        under)
                [initial_id] = self.stored_drives(tracker, grilling_id)
                other_folders, other = self.machine("ada", f"{under}-other")
                tracker.connect(other, "ada")
                other.close()

                gate, start, drive_id = self.answered_and_held(
                    folders, ada, store_id, grilling_id, thread,
                    [{"reply": question_drive_reply(thread["id"], [], question=SYNC)}])
                [run] = [d["execution_record"]["run"] for d in gse.stored_grilling(
                    tracker.body(grilling_id))["drives"] if d["id"] == drive_id]

                other = e2e.Host(other_folders, "host-again")
                self.hosts.append(other)
                other.ok("get_grilling_workspace")
                wait_until(lambda: self.stored_drives(tracker, grilling_id)[drive_id]
                           == "interrupted", "the Drive interrupted by Ada's other host")
                for host, which in ((other, "other"), (ada, "first")):
                    self.seen(host, grilling_id,
                              lambda g: e2e.drive_in(g, drive_id)["status"] == "interrupted",
                              f"the Drive shown Interrupted on Ada's {which} host")

                located = {"storeConnectionId": store_id, "grillingId": grilling_id}
                local_store, local_user = self.local_store(ada, store_id)
                for cmd, request, code, message in (
                        ("retry_grilling_drive", {**located, "driveId": drive_id},
                         "store_operation_failed", "The Store operation failed."),
                        ("archive_grilling", located, "archive_drive_running",
                         "Wait for the running Drive to finish or fail before archiving this "
                         "Grilling."),
                        ("delete_grilling", located, "delete_drive_running",
                         "Wait for the running Drive to finish or fail before deleting this "
                         "Grilling."),
                        ("migrate_grilling", {
                            "sourceStoreConnectionId": store_id,
                            "destinationStoreConnectionId": local_store,
                            "grillingId": grilling_id, "destinationAuthor": local_user},
                         "migration_drive_running",
                         "Wait for the running Drive to finish or fail before migrating this "
                         "Grilling.")):
                    _, raw, line = ada.call(cmd, {"request": request})
                    self.assertEqual(line.get("err"), {"code": code, "message": message}, raw)

                self.let_the_agent_go(gate)
                ada.wait_for(e2e.drive_status_is(grilling_id, drive_id, "succeeded"),
                             "the run's result", after=start)
                expected = ({initial_id: "succeeded", drive_id: "succeeded"},
                            {thread["id"]: None},
                            {(thread["id"], 1): (SCOPE, None, [ADA_ANSWER]),
                             (thread["id"], 2): (SYNC, None, [])})
                stored = gse.stored_grilling(tracker.body(grilling_id))
                self.assertEqual(stored_state(stored), expected)
                self.assertEqual(stored["lifecycle"], "active")
                [ended] = [d for d in stored["drives"] if d["id"] == drive_id]
                self.assertEqual(ended["execution_record"]["run"], run, "the one run")
                for host, which in ((ada, "first"), (other, "other")):
                    self.shows(host, grilling_id, expected, f"the result on Ada's {which} host")
                # The agent ran on Ada's Answer once, on her first machine only.
                advanced = [r for r in folders.drive_runs()
                            if '"kind": "advance_question_thread"' in r["stdin"]]
                self.assertEqual(len(advanced), 1)
                self.assertEqual(other_folders.drive_runs(), [])
                ada.close()
                other.close()

    def test_a_claim_erased_and_then_answered_by_the_author_is_written_back(self):
        """Ada's Drive result, built on a read older than Bob's claim, erases it; before Bob's
        host writes the claim back, Ada answers that Question herself. The read right before
        Bob's write shows the Answer; the Question is still the thread's current one and routed
        to nobody, so a claim could be made of it now, and the claim goes back onto the answered
        Question. The Drive on Ada's Answer, which waits for her agent's sign-in until then,
        keeps it."""
        own_answer = "Ada's own team."
        for name in ("github", "linear"):
            with self.subTest(tracker=name):
                team = self.team(name, f"answered-claim-{name}")
                tracker, ada_folders, ada, ada_store, bob_folders, bob, bob_store = team
                grilling_id, initial_id, [scope, owners] = self.begin_two_threads(ada_folders,
                                                                                  ada)
                self.seen(bob, grilling_id, lambda g: len(g["threads"]) == 2,
                          "Ada's Grilling on Bob's host")
                replies = [{"reply": question_drive_reply(scope["id"], [(owners["id"], 1)],
                                                          question=SYNC)},
                           {"reply": question_drive_reply(owners["id"], [(scope["id"], 2)],
                                                          question=REVIEW)}]
                gate, start, drive_id = self.answered_and_held(
                    ada_folders, ada, ada_store, grilling_id, scope, replies)

                # Ada's result lands right after Bob's claim; then Bob's host, writing the claim
                # back, gets its read right before the write only once Ada's own write landed.
                tracker.hold(tracker.write, "ada", tracker.write, "bob",
                             then=(tracker.reread, "bob", tracker.write, "ada"))
                self.let_the_agent_go(gate)
                wait_until(lambda: (tracker.holding() or {}).get("held"), "Ada's result held")
                _, raw, line = bob.call("claim_grilling_thread", {"request": {
                    "storeConnectionId": bob_store, "grillingId": grilling_id,
                    "threadId": owners["id"]}})
                self.assertIn("ok", line, raw)
                ada.wait_for(e2e.drive_status_is(grilling_id, drive_id, "succeeded"),
                             "Ada's Drive result", after=start)
                owners_question = (owners["id"], 1)
                self.assertEqual(stored_state(gse.stored_grilling(tracker.body(grilling_id)))
                                 [2][owners_question][1], None, "the claim erased")
                wait_until(lambda: (tracker.holding() or {}).get("held"),
                           "Bob's host writing its claim back")

                # Signed out, Ada's host leaves the Drive on her Answer Due, so that it reads
                # the issue only once Bob's write is there.
                ada_folders.write_scenario([{}] * len(ada_folders.drive_runs()) + replies[1:],
                                           signed_in=False)
                ada.ok("recheck_harness_accounts")
                start = ada.count()
                answered = ada.ok("submit_grilling_answer", gse.answer_request(
                    ada_store, grilling_id, owners, own_answer))
                self.assertEqual(answered["disposition"], "selected")
                claimed_back = (OWNERS, tracker.claimant("bob"), [own_answer])
                wait_until(lambda: stored_state(gse.stored_grilling(tracker.body(grilling_id)))
                           [2][owners_question] == claimed_back,
                           "the claim written back onto the answered Question")
                self.assertIsNone(tracker.holding(), "Bob's read went on")
                self.assertEqual(self.stored_drives(tracker, grilling_id)
                                 [answered["scheduledDriveId"]], "due")

                script(ada_folders, replies[1:])
                ada.control("menu", id="refresh-stores")
                ada.wait_for(e2e.drive_status_is(grilling_id, answered["scheduledDriveId"],
                                                 "succeeded"), "the Drive on Ada's Answer",
                             after=start)
                expected = (
                    {initial_id: "succeeded", drive_id: "succeeded",
                     answered["scheduledDriveId"]: "succeeded"},
                    {scope["id"]: None, owners["id"]: None},
                    {(scope["id"], 1): (SCOPE, None, [ADA_ANSWER]),
                     (scope["id"], 2): (SYNC, None, []),
                     owners_question: claimed_back,
                     (owners["id"], 2): (REVIEW, None, [])})
                for host, user in ((ada, "Ada"), (bob, "Bob")):
                    self.shows(host, grilling_id, expected,
                               f"the Answer, claimed, on {user}'s host")
                self.assertEqual(stored_state(gse.stored_grilling(tracker.body(grilling_id))),
                                 expected)
                self.assertIn(f"Grilling {grilling_id} in store {bob_store} had lost a claim "
                              f"of thread {owners['id']} to another writer; it is written back",
                              bob.stderr_text())
                ada.close()
                bob.close()

    def test_a_write_onto_an_issue_damaged_since_its_read_writes_nothing(self):
        for name in ("github", "linear"):
            with self.subTest(tracker=name):
                tracker, folders, ada, store_id, grilling_id, thread = self.asked_alone(
                    name, f"damaged-{name}")
                # Ada's claim reads the issue again right before its write; that read is held
                # until a write nobody makes, and let go by the test once it damaged the issue.
                tracker.hold(tracker.reread, "ada", tracker.write, "nobody")
                sent = ada.send("claim_grilling_thread", {"request": {
                    "storeConnectionId": store_id, "grillingId": grilling_id,
                    "threadId": thread["id"]}})
                wait_until(lambda: (tracker.holding() or {}).get("held"),
                           "Ada's read of the issue held")
                writes = tracker.writes()
                tracker.let_go_over(grilling_id, lambda body: body.replace(
                    gse.GRILLING_START, gse.GRILLING_START + "{ damaged ", 1))
                damaged = tracker.body(grilling_id)
                _, line = ada.answer(sent)
                self.assertEqual(line.get("err"), {"code": "store_operation_failed",
                                                   "message": "The Store operation failed."})
                # Nor does the host write over it later, at its next poll.
                start = ada.count()
                ada.control("menu", id="refresh-stores")
                ada.wait_for(lambda o: e2e.is_event(o, "grilling-workspace-updated"),
                             "the workspace after a poll", after=start)
                self.assertEqual(tracker.body(grilling_id), damaged)
                self.assertEqual(tracker.writes(), writes)
                ada.close()


def load_tests(loader, standard_tests, pattern):
    """Only this file's tests; the inherited ones run in headless_e2e.py."""
    return e2e.own_tests(loader, TeamStoresE2E)


if __name__ == "__main__":
    e2e.main(__doc__.splitlines()[0])
