#!/usr/bin/python3
"""End-to-end tests of Grillings kept in a GitHub repository, through the headless host.

The host's `gh` is the fake of tests/fakes, serving a small GitHub from a JSON file and counting
the REST calls GitHub would count; the agent is the fake claude. Besides the whole loop, they
check that changing the settings asks GitHub nothing of a store already read, that an Answer
whose comment was posted counts once whatever the write after it does or whatever answer its post
got, and that a Drive left
Running by a host that died is never shown running, whatever reads fail at the next start. Run
it like headless_e2e.py:

  run_with_keyring python3 github_store_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import functools
import importlib.machinery
import importlib.util
import json
import os
import re
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as e2e  # noqa: E402

LABEL = "quorvale-grilling"
GRILLING_START = "<!-- quorvale:grilling:v1\n"
GRILLING_END = "\nquorvale:grilling:end -->"
UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
STORE = {"name": "Team", "owner": "octo", "repo": "shared"}


@functools.cache
def fake_gh():
    """The fake `gh` as a module, so that its log is read with the fake's own names for runs."""
    path = os.path.join(e2e.FAKES, "gh")
    loader = importlib.machinery.SourceFileLoader("fake_gh", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("fake_gh", loader))
    loader.exec_module(module)
    return module


def stored_grilling(body):
    """The Grilling an issue body keeps in its marker block."""
    start = body.rindex(GRILLING_START) + len(GRILLING_START)
    return json.loads(body[start:body.index(GRILLING_END, start)])


def renamed(texts, keep=(e2e.PROVIDER_ID,)):
    """The texts with every UUID but those in `keep` replaced by a new one, the same new one
    wherever the old one stood: a Grilling of its own, with its own Answers."""
    names = {}

    def rename(match):
        old = match.group(0)
        if old in keep:
            return old
        return names.setdefault(old, str(uuid.uuid4()))
    return [UUID.sub(rename, text) for text in texts]


def answer_request(store_id, grilling_id, thread, body="Just the local one."):
    return {"request": {"storeConnectionId": store_id, "grillingId": grilling_id,
                        "threadId": thread["id"], "turn": 1, "body": body}}


def drives_to_an_outcome(thread):
    """The agent's replies from a Grilling's first question to its Outcome."""
    return [
        {"reply": e2e.initial_reply("Scope", "Which stores stay?")},
        {"reply": e2e.resolved_reply(thread["id"], "Only the local store stays.")},
        {"reply": {"kind": "grilling_outcome", "body": "Keep the local store."}},
    ]


class GithubFolders(e2e.Folders):
    def __init__(self, root, login):
        super().__init__(root)
        self.repository = os.path.join(root, "github.json")
        self.gh_log = os.path.join(root, "gh-log.jsonl")
        self.login = login
        with open(self.repository, "w") as out:
            json.dump({"login": login, "issues": [],
                       "associations": {login: "OWNER", "eve": "NONE"}}, out)
        # The agent is signed in from the first start, so the Provider Connection is available.
        self.write_scenario([{}])

    def environment(self):
        env = super().environment()
        env["TARNWICK_GH_PATH"] = os.path.join(e2e.FAKES, "gh")
        env["FAKE_GH_SCENARIO"] = json.dumps({"repository": self.repository, "log": self.gh_log,
                                              "login": self.login})
        return env

    def github(self):
        with open(self.repository) as f:
            return json.load(f)

    def gh_runs(self):
        """Every run of the fake `gh`, in order."""
        if not os.path.exists(self.gh_log):
            return []
        with open(self.gh_log) as f:
            return [json.loads(line) for line in f]

    def counted(self):
        """The REST calls GitHub counts against the rate limit so far (a 304 does not count)."""
        counts = self.github().get("counts", {"requests": 0, "not_modified": 0})
        return counts["requests"] - counts["not_modified"]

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
        self.hosts = []
        self.agent_pids = []

    def start_host_in(self, folders, name):
        host = e2e.Host(folders, name)
        self.hosts.append(host)
        host.ok("get_grilling_workspace")  # changes wait for the loaded runtime
        return host

    def connect(self, host):
        added = host.ok("add_github_store_connection", {"request": STORE})
        self.assertTrue(added["available"], added)
        host.ok("select_active_store", {"request": {"storeConnectionId": added["id"]}})
        return added["id"]

    def asked(self, folders, host, store_id):
        """A Grilling begun in the store, its first question asked: (grilling id, thread)."""
        folders.write_scenario([{"reply": e2e.initial_reply("Scope", "Which stores stay?")}])
        start = host.count()
        begun, _ = self.begin(host, store_id)
        grilling_id = begun["grilling"]["id"]
        _, asked = host.wait_for(
            e2e.drive_status_is(grilling_id, begun["initialDrive"]["driveId"], "succeeded"),
            "the initial questions", after=start)
        return grilling_id, e2e.grilling_in(asked["payload"], grilling_id)["threads"][0]

    def copied_issues(self, count, answered_every):
        """`count` Grilling issues with their comments, as a host writes them, each a Grilling of
        its own: every `answered_every`-th one answered (its Answer comment beside it) and
        finished, the others waiting on their first question."""
        root = os.path.join(self.root, "original")
        os.mkdir(root, 0o700)
        original = GithubFolders(root, "ada")
        host = self.start_host_in(original, "original")
        store_id = self.connect(host)
        grilling_id, thread = self.asked(original, host, store_id)
        [waiting] = original.github()["issues"]
        original.write_scenario(drives_to_an_outcome(thread))
        start = host.count()
        host.ok("submit_grilling_answer", answer_request(store_id, grilling_id, thread))
        host.wait_for(e2e.workspace_where(grilling_id, lambda g: g["outcome"] is not None),
                      "the original's Outcome", after=start)
        host.close()
        repo = original.github()
        [finished] = repo["issues"]
        [comment] = repo["comments"]

        issues, comments = [], []
        for number in range(1, count + 1):
            answered = number % answered_every == 0
            if answered:
                body, comment_body = renamed([finished["body"], comment["body"]])
            else:
                [body] = renamed([waiting["body"]])
            issues.append({"id": 1000 + number, "number": number, "title": finished["title"],
                           "body": body, "labels": [LABEL]})
            if answered:
                comments.append({**comment, "id": 4000 + number, "issue": number,
                                 "body": comment_body})
        return issues, comments

    def reads_nothing(self, host, cmd, request, grillings):
        """Runs a command that succeeds while the active store's Grillings are read, and checks
        that GitHub was asked nothing for it: no run of `gh` (no `auth status`, no `/user`, no
        listing or comments read whole) but the periodic poll's revalidations of the listing
        with their entity tags, nothing counted against the rate limit, and everything the store
        read still shown. Answers the command's value."""
        gh = fake_gh()
        counted = self.folders.counted()
        runs = len(self.folders.gh_runs())
        _, raw, line = host.call(cmd, {} if request is None else {"request": request})
        self.assertIn("ok", line, raw)
        workspace = line["ok"] if cmd == "select_active_store" \
            else host.ok("get_grilling_workspace")
        asked = [gh.call_kind(run["args"]) for run in self.folders.gh_runs()[runs:]
                 if not (gh.call_kind(run["args"]) == "list_issues"
                         and "if-none-match" in gh.api_options(run["args"])[2])]
        self.assertEqual(asked, [], f"{cmd} asked GitHub")
        self.assertEqual(self.folders.counted(), counted, f"{cmd} made counted requests")
        self.assertEqual(len(workspace["grillings"]), grillings, cmd)
        self.assertEqual(workspace["storeFailures"], [], cmd)
        return line["ok"]

    def test_a_grilling_begun_answered_and_reloaded_from_github(self):
        self.folders.write_scenario([{"reply": e2e.initial_reply("Scope", "Which stores stay?")}])
        host, _ = self.loaded_host()
        store_id = self.connect(host)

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

    def test_settings_commands_ask_nothing_of_a_store_already_read(self):
        issues, comments = self.copied_issues(120, 3)
        self.folders.change_github(lambda repo: repo.update(
            {"issues": issues, "comments": comments, "labels": [LABEL]}))
        answered = {comment["issue"] for comment in comments}
        host, _ = self.loaded_host()
        gh = fake_gh()

        # A store added anew is read whole before the command answers: showing it then asks
        # GitHub nothing.
        runs = len(self.folders.gh_runs())
        added = host.ok("add_github_store_connection", {"request": STORE})
        store_id = added["id"]
        read = {int(gh.api_request(run["args"])[1].split("/")[5])
                for run in self.folders.gh_runs()[runs:]
                if gh.call_kind(run["args"]) == "list_comments"}
        self.assertLessEqual(answered, read, "Answer comments read before the answer")
        shown = self.reads_nothing(host, "select_active_store", {"storeConnectionId": store_id},
                                   len(issues))
        self.assertEqual(sum(1 for g in shown["grillings"]
                             if g["threads"][0]["questions"][0]["answers"]), len(answered))

        # Every command that builds the runtime again keeps the store with what it read.
        router = self.reads_nothing(host, "add_openrouter_connection",
                                    {"name": "Router", "apiKey": "sk-or-first"}, len(issues))
        for cmd, request in [
            ("rotate_provider_credential",
             {"providerConnectionId": router["id"], "apiKey": "sk-or-second"}),
            ("remove_provider_connection", {"providerConnectionId": router["id"]}),
            ("recheck_harness_accounts", None),
            ("add_sqlite_store_connection", {
                "name": "Second", "path": os.path.join(self.root, "second.sqlite3"),
                "profile": "ada"}),
        ]:
            self.reads_nothing(host, cmd, request, len(issues))
        host.close()

    def test_an_answer_whose_comment_landed_counts_once(self):
        host, _ = self.loaded_host()
        store_id = self.connect(host)
        grilling_id, thread = self.asked(self.folders, host, store_id)
        gh = fake_gh()
        runs = len(self.folders.gh_runs())

        def refuse_body_write():
            self.folders.change_github(lambda repo: repo.update(
                {"faults": [{"call": "issue_update", "status": 502}]}))

        def refused_after_comment():
            self.assertEqual(self.folders.github()["faults"][0]["times"], 0)
            kinds = [gh.call_kind(run["args"]) for run in self.folders.gh_runs()[runs:]]
            self.assertLess(kinds.index("comment_create"), kinds.index("issue_update"), kinds)

        def kept():
            repo = self.folders.github()
            [issue] = repo["issues"]
            return [c["body"] for c in repo["comments"]], stored_grilling(issue["body"])

        answer_counts_once(self, self.folders, host, store_id, grilling_id, thread,
                           refuse_body_write, refused_after_comment, kept)
        host.close()

    def test_an_answer_whose_post_lost_its_answer_counts_once(self):
        for retried in (False, True):
            with self.subTest(look_fails=retried):
                root = os.path.join(self.root, f"lost-{retried}")
                os.mkdir(root, 0o700)
                folders = GithubFolders(root, "ada")
                host = self.start_host_in(folders, "lost")
                store_id = self.connect(host)
                grilling_id, thread = self.asked(folders, host, store_id)
                faults = [{"call": "comment_create", "landed": True, "status": 502}]
                if retried:
                    faults.append({"call": "list_comments", "times": -1, "status": 502})

                def comments():
                    return [c["body"] for c in folders.github().get("comments", [])]

                lost_answer_counts_once(
                    self, folders, host, store_id, grilling_id, thread,
                    lambda: folders.change_github(lambda repo: repo.update({"faults": faults})),
                    (lambda: folders.change_github(lambda repo: repo.update({"faults": []})))
                    if retried else None,
                    comments)
                host.close()

    def crashed_while_driving(self, folders):
        """A Grilling in the fake GitHub whose Drive on an Answer was Running when its host was
        killed: (store id, grilling id, Drive id)."""
        started = os.path.join(folders.root, "started.fifo")
        os.mkfifo(started, 0o600)
        # Opened before the agent writes, so its write never waits for a reader.
        started_fd = os.open(started, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, started_fd)
        host = self.start_host_in(folders, "crashed")
        store_id = self.connect(host)
        grilling_id, thread = self.asked(folders, host, store_id)
        folders.write_scenario([{"reply": e2e.initial_reply("Scope", "Which stores stay?")},
                                {"started": started, "hang": True}])
        submitted = host.ok("submit_grilling_answer",
                            answer_request(store_id, grilling_id, thread))
        drive_id = submitted["scheduledDriveId"]
        self.agent_pids.append(int(e2e.read_fifo_line(started_fd, e2e.DEADLINE_SECONDS)))
        host.crash()
        repo = folders.github()
        [issue] = repo["issues"]
        [drive] = [d for d in stored_grilling(issue["body"])["drives"] if d["id"] == drive_id]
        self.assertIn("Running", drive["status"])
        self.assertEqual(len(repo["comments"]), 1)
        return store_id, grilling_id, drive_id

    def test_a_drive_running_when_the_host_died_is_never_shown_running(self):
        for failing in ("list_comments", "list_issues"):
            with self.subTest(failing=failing):
                root = os.path.join(self.root, failing)
                os.mkdir(root, 0o700)
                folders = GithubFolders(root, "ada")
                store_id, grilling_id, drive_id = self.crashed_while_driving(folders)
                # The first reads of the next start fail, and the polls after them.
                folders.change_github(lambda repo: repo.update(
                    {"faults": [{"call": failing, "times": 2}]}))
                host = e2e.Host(folders, "restarted")
                self.hosts.append(host)
                _, shown = host.wait_for(
                    e2e.drive_status_is(grilling_id, drive_id, "interrupted"),
                    "the interrupted Drive", seconds=2 * e2e.DEADLINE_SECONDS)
                self.assertEqual(folders.github()["faults"][0]["times"], 0,
                                 "the reads failed as asked")
                self.assertEqual(shown["payload"]["storeFailures"], [])
                later = host.ok("refresh_grillings")["workspace"]
                self.assertEqual(later["activeStoreConnectionId"], store_id)
                self.assertEqual(later["storeFailures"], [])
                self.assertEqual(e2e.drive_in(e2e.grilling_in(later, grilling_id),
                                              drive_id)["status"], "interrupted")
                running = [index for index, line in enumerate(host.objects(0, host.count()))
                           if e2e.drive_status_is(grilling_id, drive_id, "running")(line)]
                self.assertEqual(running, [], "workspace events showing the Drive running")
                host.close()


def lost_answer_counts_once(case, folders, host, store_id, grilling_id, thread, lose, retried,
                            comments):
    """Answers the Grilling's first question, with a submission id as the window sends it, while
    the tracker carries the Answer comment's post out but loses its answer (`lose` arranges that;
    with `retried`, the look for the comment fails as well, until `retried()` mends it). Checks
    that the Answer lands once: the command reports it landed, or, when it could not tell and
    reported a failure, the user's retry of the same draft succeeds and posts nothing more; the
    tracker holds one comment (`comments()` answers their bodies), and every workspace until the
    Outcome shows the Answer once."""
    folders.write_scenario(drives_to_an_outcome(thread))
    request = answer_request(store_id, grilling_id, thread)
    request["request"]["submissionId"] = str(uuid.uuid4())
    lose()
    start = host.count()
    _, raw, line = host.call("submit_grilling_answer", request)
    if retried is not None:
        case.assertIn("err", line, raw)
        case.assertEqual(len(comments()), 1, "the comment did land")
        retried()
        _, raw, line = host.call("submit_grilling_answer", request)
    case.assertIn("ok", line, raw)
    case.assertEqual([body.split("\n\n")[0] for body in comments()], ["Just the local one."])
    shown_once_until_the_outcome(case, host, grilling_id, line["ok"]["answer"]["id"], start)
    case.assertEqual(len(comments()), 1)


def shown_once_until_the_outcome(case, host, grilling_id, answer_id, start):
    """Waits for the Grilling's Outcome, and checks every workspace since `start` that shows an
    Answer to its first question shows this one, once."""
    def answers(grilling):
        return [a["id"] for a in grilling["threads"][0]["questions"][0]["answers"]]

    done_at, _ = host.wait_for(
        e2e.workspace_where(grilling_id, lambda g: g["outcome"] is not None),
        "the Outcome", after=start)
    shown = [answers(e2e.grilling_in(o["payload"], grilling_id))
             for o in host.objects(start, done_at + 1)
             if e2e.workspace_where(grilling_id, answers)(o)]
    case.assertTrue(shown, "a workspace showing the Answer")
    case.assertEqual([ids for ids in shown if ids != [answer_id]], [])


def answer_counts_once(case, folders, host, store_id, grilling_id, thread, refuse_body_write,
                       refused_after_comment, kept):
    """Answers the Grilling's first question while the tracker takes the Answer's comment and
    then refuses the write of the issue body after it (`refuse_body_write` arranges that,
    `refused_after_comment` checks it happened so), and checks that the Answer landed once: the
    command succeeds, the tracker holds one Answer comment, every workspace shows the Answer
    once, and the Grilling's next writes (its Drives) carry it into the issue body. `kept()`
    answers (the comments' bodies, the Grilling the issue body keeps)."""
    folders.write_scenario(drives_to_an_outcome(thread))
    refuse_body_write()
    start = host.count()
    _, raw, line = host.call("submit_grilling_answer",
                             answer_request(store_id, grilling_id, thread))
    case.assertIn("ok", line, raw)
    answer_id = line["ok"]["answer"]["id"]
    refused_after_comment()
    comments, _ = kept()
    case.assertEqual([body.split("\n\n")[0] for body in comments], ["Just the local one."])
    shown_once_until_the_outcome(case, host, grilling_id, answer_id, start)
    comments, stored = kept()
    case.assertEqual(len(comments), 1)
    case.assertEqual([a["id"] for a in stored["threads"][0]["questions"][0]["answers"]],
                     [answer_id])
    case.assertIsNotNone(stored["outcome"])


def load_tests(loader, standard_tests, pattern):
    """Only this file's tests; the inherited ones run in headless_e2e.py."""
    return e2e.own_tests(loader, GithubStoreE2E)


if __name__ == "__main__":
    e2e.main(__doc__.splitlines()[0])
