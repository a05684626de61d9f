#!/usr/bin/python3
"""End-to-end tests of publishing a spec draft through the headless host `tarnwick-headless`: a
ready draft is reviewed and published as an issue of its working folder's GitHub repository
through the fake `gh`; a host killed at any step of a publication leaves exactly one issue once
the publication is settled; refusals come with their exact words; and publications left in doubt
are settled by a marker search on GitHub or on a fake Linear.

Run it under tests/keyring/run_with_keyring, like headless_e2e.py:

  run_with_keyring python3 spec_publication_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import contextlib
import fcntl
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as he  # noqa: E402
import spec_drafting_e2e as sd  # noqa: E402

SPEC_TITLE = sd.SPEC_TITLE
SPEC_BODY = sd.SPEC_BODY
SPECS = [{"reply": {"title": SPEC_TITLE, "body": SPEC_BODY}}]
LOGIN = "e2e-author"
HOST_NAME = "github.com"
NAME_WITH_OWNER = "acme/plans"
REMOTE = "https://github.com/acme/plans.git"
OTHER_NAME_WITH_OWNER = "acme/archive"
OTHER_REMOTE = "https://github.com/acme/archive.git"
REPOSITORY = {"host": HOST_NAME, "nameWithOwner": NAME_WITH_OWNER, "visibility": "PRIVATE",
              "isFork": False, "parentNameWithOwner": None}
GITHUB_DESTINATION = {"kind": "github", "repository": REPOSITORY}
MARKER = re.compile(r"<!-- tarnwick-spec:([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                    r"[0-9a-f]{12}):([0-9a-f]{64}) -->")

REPO_VIEW_FIELDS = "id,nameWithOwner,url,visibility,isFork,parent,hasIssuesEnabled,isArchived"
REPO_VIEW = ["repo", "view", REMOTE, "--json", REPO_VIEW_FIELDS]
AUTH_STATUS = ["auth", "status", "--hostname", HOST_NAME, "--json", "hosts"]
CREATE = ["api", "--hostname", HOST_NAME, "--method", "POST",
          f"/repos/{NAME_WITH_OWNER}/issues", "--input", "-"]
# A confirmation reads the repository and the account again, resolves the repository once more
# right before the send, and the send checks the account itself.
CONFIRMATION_RUNS = [REPO_VIEW, AUTH_STATUS, REPO_VIEW, AUTH_STATUS, CREATE]

STALE = ("spec_publication_stale",
         "The spec review is no longer current. Review the exact Outcome and repository again.")
NOT_GITHUB = ("spec_repository_unavailable",
              "The Working Folder does not identify a GitHub repository.")
AMBIGUOUS = ("spec_repository_ambiguous",
             "The Working Folder identifies more than one GitHub repository.")
SIGNED_OUT = ("spec_github_account_unavailable",
              "Tarnwick could not verify the active GitHub account.")

# An issue that was in the repository before any publication.
UNRELATED_ISSUE = {"id": 1001, "number": 1, "html_url": "https://github.com/acme/plans/issues/1",
                   "title": "Older", "body": "Unrelated."}

LINEAR_KEY = "lin_api_e2e_publication"
LINEAR_USER = "user-ada"
LINEAR_TEAM = "team-eng"
LINEAR_ORIGIN = "https://api.linear.app"


def issue_url(number):
    return f"https://{HOST_NAME}/{NAME_WITH_OWNER}/issues/{number}"


def repository_metadata(name_with_owner, node_id):
    """What `gh repo view --json ...` prints for a plain repository."""
    return {"id": node_id, "nameWithOwner": name_with_owner,
            "url": f"https://{HOST_NAME}/{name_with_owner}", "visibility": "PRIVATE",
            "isFork": False, "parent": None, "hasIssuesEnabled": True, "isArchived": False}


def publication_of(workspace, draft_id):
    [draft] = [d for d in workspace["specDrafts"] if d["draftId"] == draft_id]
    return draft["publication"]


def github_summary(state, publication_id, number=None):
    summary = {"state": state, "publicationId": publication_id,
               "destination": GITHUB_DESTINATION}
    if number is not None:
        summary["artifact"] = {"kind": "githubIssue", "issueNumber": number,
                               "issueUrl": issue_url(number)}
    return summary


class PublicationFolders(sd.SpecFolders):
    """The spec-drafting folders with a working folder that is a git repository whose origin is
    a GitHub repository, and the fake `gh` serving a small GitHub from one JSON file."""

    def __init__(self, root):
        super().__init__(root)
        self.github = os.path.join(root, "github.json")
        self.gh_log = os.path.join(root, "gh-log.jsonl")
        self.extra_env = {}
        # Written before a host starts: the account check of its first start reads it.
        self.write_spec_scenario([{}], SPECS)
        self.git("init", "--quiet")
        self.git("remote", "add", "origin", REMOTE)
        with open(self.github, "w") as out:
            json.dump({"login": LOGIN, "issues": [], "repositories": {
                REMOTE: repository_metadata(NAME_WITH_OWNER, "R_plans"),
                OTHER_REMOTE: repository_metadata(OTHER_NAME_WITH_OWNER, "R_archive"),
            }}, out)

    def git(self, *args):
        subprocess.run(["git", *args], cwd=self.work, check=True, capture_output=True,
                       timeout=he.DEADLINE_SECONDS, env={**os.environ, "HOME": self.home})

    @contextlib.contextmanager
    def _github_locked(self):
        # The fake gh takes the same lock around each of its runs.
        with open(self.github + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)

    def change_github(self, **members):
        """Sets members of the fake GitHub's file (None removes one)."""
        with self._github_locked():
            with open(self.github) as f:
                state = json.load(f)
            for name, value in members.items():
                if value is None:
                    state.pop(name, None)
                else:
                    state[name] = value
            with open(self.github + ".new", "w") as out:
                json.dump(state, out)
            os.replace(self.github + ".new", self.github)

    def issues(self):
        with self._github_locked(), open(self.github) as f:
            return json.load(f)["issues"]

    def gh_runs(self):
        """Every run of the fake gh, in order: {"args", "stdin", "cwd"}."""
        if not os.path.exists(self.gh_log):
            return []
        with open(self.gh_log) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def publication_document(self):
        path = os.path.join(self.config, "spec-publications", "spec-publications.json")
        with open(path) as f:
            return json.load(f)

    def write_publication_document(self, document):
        path = os.path.join(self.config, "spec-publications", "spec-publications.json")
        fd = os.open(path + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as out:
            json.dump(document, out, indent=2)
        os.replace(path + ".new", path)

    def environment(self):
        env = super().environment()
        env.pop("FAKE_GH_RECORD", None)
        env["TARNWICK_GH_PATH"] = os.path.join(he.FAKES, "gh")
        env["FAKE_GH_SCENARIO"] = json.dumps({"repository": self.github, "log": self.gh_log})
        env.update(self.extra_env)
        return env


class SpecPublicationE2E(unittest.TestCase):
    tearDown = he.HeadlessE2E.tearDown
    start_host = he.HeadlessE2E.start_host
    assert_error = he.HeadlessE2E.assert_error
    begin = he.HeadlessE2E.begin
    reach_outcome = sd.SpecDraftingE2E.reach_outcome

    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="publication-e2e-"))
        self.folders = PublicationFolders(self.root)
        self.hosts = []
        self.agent_pids = []

    # --- steps ----------------------------------------------------------------------------

    def ready_draft(self, host):
        """A Grilling brought to its Outcome and its spec draft written; answers the ready
        draft's summary from the workspace."""
        grilling_id, _, start = self.reach_outcome(host, SPECS)
        _, ready = host.wait_for(sd.draft_state_is(grilling_id, "ready"), "the ready draft",
                                 after=start)
        [draft] = sd.drafts_of(ready["payload"], grilling_id)
        return draft

    def prepare_request(self, host, draft_id):
        [draft] = [d for d in host.ok("get_grilling_workspace")["specDrafts"]
                   if d["draftId"] == draft_id]
        return {"request": {"draftId": draft_id, "expectedEditVersion": draft["editVersion"],
                            "title": SPEC_TITLE, "body": SPEC_BODY}}

    def prepare(self, host, draft_id):
        preview = host.ok("prepare_spec_publication", self.prepare_request(host, draft_id))
        self.assertEqual((preview["draftId"], preview["repository"],
                          preview["activeGithubLogin"], preview["title"], preview["body"]),
                         (draft_id, REPOSITORY, LOGIN, SPEC_TITLE, SPEC_BODY))
        return preview["capabilityId"]

    @staticmethod
    def confirm_args(capability):
        return {"request": {"capabilityId": capability}}

    def confirm(self, host, capability):
        return host.ok("confirm_spec_publication", self.confirm_args(capability))

    def publish(self, host, draft_id):
        """Prepares and confirms; the publication must succeed with the one issue there is."""
        answer = self.confirm(host, self.prepare(host, draft_id))
        [issue] = self.folders.issues()
        self.assertEqual(answer, {"state": "published", "publicationId": answer["publicationId"],
                                  "issue": {"number": issue["number"],
                                            "url": issue_url(issue["number"])}})
        return answer, issue

    def marker_of(self, issue, publication_id):
        """The marker ending the issue's body: the draft's body, two line feeds, the marker
        naming the publication."""
        self.assertTrue(issue["body"].startswith(SPEC_BODY + "\n\n"), issue["body"])
        marker = issue["body"][len(SPEC_BODY) + 2:]
        found = MARKER.fullmatch(marker)
        self.assertIsNotNone(found, marker)
        self.assertEqual(found.group(1), publication_id)
        return marker

    def reconcile(self, host, cmd, publication_id):
        return host.ok(cmd, {"request": {"publicationId": publication_id}})

    def assert_stale_reconciliations(self, host, publication_id):
        for cmd in ("reconcile_spec_publication", "reconcile_spec_publication_intent"):
            self.assert_error(host, cmd, {"request": {"publicationId": publication_id}}, *STALE)

    def case_folders(self, name):
        """Fresh folders of their own below the test's folder."""
        root = os.path.join(self.root, name)
        os.mkdir(root, 0o700)
        self.folders = PublicationFolders(root)
        return self.folders

    # --- tests ----------------------------------------------------------------------------

    def test_a_ready_draft_is_published_as_one_exact_issue(self):
        host = self.start_host()
        self.assertEqual(host.ok("get_grilling_workspace")["specEffects"],
                         {"publish": True, "reconcile": True})
        draft = self.ready_draft(host)
        self.assertIsNone(draft["publication"])
        draft_id = draft["draftId"]

        # Every review records the text as a new edit, even an unchanged one.
        before = len(self.folders.gh_runs())
        preview = host.ok("prepare_spec_publication", self.prepare_request(host, draft_id))
        self.assertEqual([run["args"] for run in self.folders.gh_runs()[before:]],
                         [REPO_VIEW, AUTH_STATUS])
        self.assertEqual(preview, {
            "capabilityId": preview["capabilityId"], "draftId": draft_id,
            "revision": draft["revision"], "editVersion": draft["editVersion"] + 1,
            "repository": REPOSITORY, "activeGithubLogin": LOGIN, "title": SPEC_TITLE,
            "body": SPEC_BODY, "contextSnapshot": None})
        self.assertEqual(self.folders.issues(), [])

        before = len(self.folders.gh_runs())
        start = host.count()
        answer_at, _, line = host.call("confirm_spec_publication",
                                       self.confirm_args(preview["capabilityId"]))
        answer = line["ok"]
        publication_id = answer["publicationId"]
        [issue] = self.folders.issues()
        self.assertEqual(answer, {"state": "published", "publicationId": publication_id,
                                  "issue": {"number": 1, "url": issue_url(1)}})
        self.assertEqual((issue["number"], issue["html_url"], issue["title"]),
                         (1, issue_url(1), SPEC_TITLE))
        marker = self.marker_of(issue, publication_id)

        runs = self.folders.gh_runs()[before:]
        self.assertEqual([run["args"] for run in runs], CONFIRMATION_RUNS)
        for run in runs:
            if run["args"] == REPO_VIEW:
                self.assertEqual(run["cwd"], self.folders.work)
        self.assertEqual([run["stdin"] for run in runs[:-1]], [None] * 4)
        self.assertEqual(runs[-1]["stdin"], he.compact({"body": SPEC_BODY + "\n\n" + marker,
                                                        "title": SPEC_TITLE}))

        # The page saw the publication settled before the answer, and the workspace keeps it.
        published = github_summary("published", publication_id, 1)
        shown_at, _ = host.wait_for(
            lambda o: he.is_event(o, "grilling-workspace-updated")
            and publication_of(o["payload"], draft_id) == published,
            "the published summary", after=start)
        self.assertLess(shown_at, answer_at)
        self.assertEqual(publication_of(host.ok("get_grilling_workspace"), draft_id), published)

        # The capability was used up: nothing more is sent, not even a look at the repository.
        before = len(self.folders.gh_runs())
        self.assert_error(host, "confirm_spec_publication",
                          self.confirm_args(preview["capabilityId"]), *STALE)
        self.assertEqual(len(self.folders.gh_runs()), before)
        self.assertEqual(len(self.folders.issues()), 1)
        self.assert_stale_reconciliations(host, publication_id)
        host.close()

    def test_a_host_killed_at_any_step_of_a_confirmation_leaves_exactly_one_issue(self):
        # (the step, the fake gh run that hangs there, how many of the confirmation's gh runs
        # had started by then, whether the hanging run recorded an issue)
        steps = [
            ("before the claim", {"command": "auth_status"}, 2, False),
            ("after the claim, before the send", {"command": "repo_view", "skip": 1}, 3, False),
            ("while the issue is created", {"command": "create"}, 5, False),
            ("after the create, before the settle", {"command": "create", "after_record": True},
             5, True),
        ]
        for index, (step, hang, started, recorded) in enumerate(steps):
            with self.subTest(step=step):
                self.crash_and_settle(f"case{index}", hang, started, recorded)

    def crash_and_settle(self, name, hang, started, recorded):
        folders = self.case_folders(name)
        host = self.start_host()
        draft_id = self.ready_draft(host)["draftId"]
        capability = self.prepare(host, draft_id)

        hung_fifo = os.path.join(folders.root, "hung.fifo")
        os.mkfifo(hung_fifo, 0o600)
        # Open before the fake writes, so its write never waits for a reader.
        hung_fd = os.open(hung_fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, hung_fd)
        folders.change_github(hang={**hang, "pid_file": hung_fifo})
        before = len(folders.gh_runs())
        host.send("confirm_spec_publication", self.confirm_args(capability))
        hung = int(he.read_fifo_line(hung_fd, he.DEADLINE_SECONDS))
        self.agent_pids.append(hung)
        # Where the host stands: the runs so far, the intent saved as pending once claimed (and
        # only then), and the issue only when the hanging run recorded it.
        self.assertEqual([run["args"] for run in folders.gh_runs()[before:]],
                         CONFIRMATION_RUNS[:started])
        claimed = hang["command"] != "auth_status"
        self.assertEqual([intent["state"] for intent in folders.publication_document()["intents"]],
                         [{"kind": "pending"}] if claimed else [])
        self.assertEqual(len(folders.issues()), 1 if recorded else 0)
        host.crash()
        self.assertTrue(he.wait_until_gone(hung, he.DEADLINE_SECONDS),
                        f"the hanging gh {hung} outlived the host")

        restarted = self.start_host()
        publication = publication_of(restarted.ok("get_grilling_workspace"), draft_id)
        # The review died with the host.
        self.assert_error(restarted, "confirm_spec_publication", self.confirm_args(capability),
                          *STALE)
        if not claimed:
            self.assertIsNone(publication)
            answer, issue = self.publish(restarted, draft_id)
            self.marker_of(issue, answer["publicationId"])
            restarted.close()
            return

        # A claimed publication whose end was never recorded is shown in doubt.
        publication_id = publication["publicationId"]
        self.assertEqual(publication, github_summary("unknown", publication_id))
        reconciled = self.reconcile(restarted, "reconcile_spec_publication", publication_id)
        workspace = restarted.ok("get_grilling_workspace")
        if recorded:
            self.assertEqual(reconciled, {"state": "published", "publicationId": publication_id,
                                          "issueNumber": 1, "issueUrl": issue_url(1),
                                          "repository": REPOSITORY})
            self.assertEqual(publication_of(workspace, draft_id),
                             github_summary("reconciled", publication_id, 1))
            [issue] = folders.issues()
            self.marker_of(issue, publication_id)
            self.assert_stale_reconciliations(restarted, publication_id)
        else:
            self.assertEqual(reconciled, {"state": "notFound", "publicationId": publication_id,
                                          "repository": REPOSITORY})
            self.assertEqual(publication_of(workspace, draft_id),
                             github_summary("checkedAbsent", publication_id))
            # Published again as the same publication, so its issue carries the same marker.
            answer, issue = self.publish(restarted, draft_id)
            self.assertEqual(answer["publicationId"], publication_id)
            self.marker_of(issue, publication_id)
        self.assertEqual(len(folders.issues()), 1)
        restarted.close()

    def test_refusals_of_the_repository_the_account_and_a_changed_remote(self):
        host = self.start_host()
        draft_id = self.ready_draft(host)["draftId"]

        self.folders.git("remote", "set-url", "origin", "https://gitlab.com/acme/plans.git")
        self.assert_error(host, "prepare_spec_publication", self.prepare_request(host, draft_id),
                          *NOT_GITHUB)
        self.folders.git("remote", "set-url", "origin", REMOTE)
        self.folders.git("remote", "add", "upstream", OTHER_REMOTE)
        self.assert_error(host, "prepare_spec_publication", self.prepare_request(host, draft_id),
                          *AMBIGUOUS)
        self.folders.git("remote", "remove", "upstream")
        self.folders.change_github(login=None)
        self.assert_error(host, "prepare_spec_publication", self.prepare_request(host, draft_id),
                          *SIGNED_OUT)
        self.folders.change_github(login=LOGIN)

        # The remote moves to another repository after the review: nothing is claimed or sent,
        # and the same review goes through once the remote is back.
        capability = self.prepare(host, draft_id)
        self.folders.git("remote", "set-url", "origin", OTHER_REMOTE)
        self.assert_error(host, "confirm_spec_publication", self.confirm_args(capability),
                          *STALE)
        self.assertEqual(self.folders.issues(), [])
        self.assertFalse(any(run["args"][:1] == ["api"] for run in self.folders.gh_runs()))
        self.assertIsNone(publication_of(host.ok("get_grilling_workspace"), draft_id))
        self.folders.git("remote", "set-url", "origin", REMOTE)
        answer = self.confirm(host, capability)
        self.assertEqual(answer, {"state": "published", "publicationId": answer["publicationId"],
                                  "issue": {"number": 1, "url": issue_url(1)}})
        self.assertEqual(len(self.folders.issues()), 1)
        host.close()

    def test_reconciling_an_unknown_publication_finds_its_issue(self):
        host = self.start_host()
        draft_id = self.ready_draft(host)["draftId"]
        capability = self.prepare(host, draft_id)
        # GitHub makes the issue after an unrelated older one, but its answer is lost.
        self.folders.change_github(create="fail_after_create", issues=[UNRELATED_ISSUE])
        answer = self.confirm(host, capability)
        publication_id = answer["publicationId"]
        self.assertEqual(answer, {"state": "unknown", "publicationId": publication_id})
        self.assertEqual(publication_of(host.ok("get_grilling_workspace"), draft_id),
                         github_summary("unknown", publication_id))
        unrelated, issue = self.folders.issues()
        self.marker_of(issue, publication_id)

        self.folders.change_github(create=None)
        reconciled = self.reconcile(host, "reconcile_spec_publication", publication_id)
        self.assertEqual(reconciled, {"state": "published", "publicationId": publication_id,
                                      "issueNumber": 2, "issueUrl": issue_url(2),
                                      "repository": REPOSITORY})
        self.assertEqual(publication_of(host.ok("get_grilling_workspace"), draft_id),
                         github_summary("reconciled", publication_id, 2))
        self.assert_stale_reconciliations(host, publication_id)
        self.assertEqual(self.folders.issues(), [unrelated, issue])
        host.close()

    def test_reconciling_proves_absence_and_the_draft_is_published_with_the_same_marker(self):
        host = self.start_host()
        draft_id = self.ready_draft(host)["draftId"]
        capability = self.prepare(host, draft_id)
        # gh fails without making anything, so the outcome is in doubt; the repository holds
        # only an unrelated issue, which the search must read through to prove the absence.
        self.folders.change_github(create="fail", issues=[UNRELATED_ISSUE])
        answer = self.confirm(host, capability)
        publication_id = answer["publicationId"]
        self.assertEqual(answer, {"state": "unknown", "publicationId": publication_id})
        self.assertEqual(self.folders.issues(), [UNRELATED_ISSUE])
        [intent] = self.folders.publication_document()["intents"]
        self.assertEqual(intent["id"], publication_id)

        self.folders.change_github(create=None)
        reconciled = self.reconcile(host, "reconcile_spec_publication", publication_id)
        self.assertEqual(reconciled, {"state": "notFound", "publicationId": publication_id,
                                      "repository": REPOSITORY})
        self.assertEqual(publication_of(host.ok("get_grilling_workspace"), draft_id),
                         github_summary("checkedAbsent", publication_id))
        self.assert_stale_reconciliations(host, publication_id)

        # Published again as the same publication: the one new issue carries its marker.
        answer = self.confirm(host, self.prepare(host, draft_id))
        self.assertEqual(answer, {"state": "published", "publicationId": publication_id,
                                  "issue": {"number": 2, "url": issue_url(2)}})
        unrelated, issue = self.folders.issues()
        self.assertEqual(unrelated, UNRELATED_ISSUE)
        self.assertEqual(self.marker_of(issue, publication_id), intent["marker"])
        self.assertEqual(publication_of(host.ok("get_grilling_workspace"), draft_id),
                         github_summary("published", publication_id, 2))
        host.close()

    def test_an_unknown_linear_publication_is_reconciled_with_its_linear_issue(self):
        sys.path.insert(0, he.FAKES)
        import linear_server  # noqa: E402

        linear = linear_server.FakeLinearServer(os.path.join(self.root, "linear"), {
            "tokens": {LINEAR_KEY: LINEAR_USER},
            "users": {LINEAR_USER: {"displayName": "Ada"}},
            "teams": {LINEAR_TEAM: {"key": "ENG", "members": [LINEAR_USER]}},
        }).start()
        self.addCleanup(linear.stop)
        self.folders.extra_env = {**linear.env(), "TARNWICK_E2E_LINEAR_KEY": LINEAR_KEY}

        host = self.start_host()
        host.ok("get_grilling_workspace")  # changes wait for the loaded runtime
        added = host.ok("add_linear_store_connection", {"request": {
            "name": "Linear", "teamId": LINEAR_TEAM, "apiBase": LINEAR_ORIGIN,
            "credentialKind": "api_key"}})
        connection_id = added["id"]
        host.ok("import_store_credential_from_environment", {"request": {
            "storeConnectionId": connection_id, "environmentVariable": "TARNWICK_E2E_LINEAR_KEY"}})

        # A publication in doubt, recorded by the application itself, then turned into one to
        # the Linear team while the host is stopped: same intent, marker and content.
        draft_id = self.ready_draft(host)["draftId"]
        capability = self.prepare(host, draft_id)
        self.folders.change_github(create="fail")
        publication_id = self.confirm(host, capability)["publicationId"]
        host.close()
        document = self.folders.publication_document()
        [intent] = document["intents"]
        self.assertEqual(intent["state"], {"kind": "unknown", "checkedAbsent": False})
        intent["destination"] = {"kind": "linear", "storeConnectionId": connection_id,
                                 "teamId": LINEAR_TEAM, "apiOrigin": LINEAR_ORIGIN,
                                 "actorId": LINEAR_USER}
        self.folders.write_publication_document(document)
        linear_url = "https://linear.app/tarnwick-test/issue/ENG-7/keep-the-local-store"
        linear.update(lambda state: state.update({"issues": [
            {"id": "issue-other", "identifier": "ENG-6", "teamId": LINEAR_TEAM,
             "url": "https://linear.app/tarnwick-test/issue/ENG-6/other", "title": "Other",
             "description": "Unrelated."},
            {"id": "issue-spec", "identifier": "ENG-7", "teamId": LINEAR_TEAM, "url": linear_url,
             "title": SPEC_TITLE, "description": SPEC_BODY + "\n\n" + intent["marker"]},
        ]}))

        host = self.start_host()
        destination = {"kind": "linear", "storeConnectionId": connection_id,
                       "teamId": LINEAR_TEAM}
        self.assertEqual(publication_of(host.ok("get_grilling_workspace"), draft_id),
                         {"state": "unknown", "publicationId": publication_id,
                          "destination": destination})
        # The GitHub-only reconciliation refuses it and searches nothing.
        self.assert_error(host, "reconcile_spec_publication",
                          {"request": {"publicationId": publication_id}}, *STALE)
        self.assertEqual([r["operation"] for r in linear.requests()
                          if r.get("operation") in (linear_server.AUTHORITY, linear_server.FIND)],
                         [])

        reconciled = {"state": "reconciled", "publicationId": publication_id,
                      "destination": destination,
                      "artifact": {"kind": "linearIssue", "issueIdentifier": "ENG-7",
                                   "issueUrl": linear_url}}
        start = host.count()
        answer_at, _, line = host.call("reconcile_spec_publication_intent",
                                       {"request": {"publicationId": publication_id}})
        self.assertEqual(line.get("ok"), reconciled, host.raw[answer_at])
        shown = [o for o in host.objects(start, answer_at)
                 if he.is_event(o, "grilling-workspace-updated")
                 and publication_of(o["payload"], draft_id) == reconciled]
        self.assertTrue(shown, "the reconciled summary is pushed before the answer")
        self.assertEqual(publication_of(host.ok("get_grilling_workspace"), draft_id), reconciled)
        self.assertEqual([r["operation"] for r in linear.requests()
                          if r.get("operation") in (linear_server.AUTHORITY, linear_server.FIND)],
                         [linear_server.AUTHORITY, linear_server.FIND])
        self.assert_stale_reconciliations(host, publication_id)
        self.assertEqual(self.folders.issues(), [])
        host.close()


if __name__ == "__main__":
    he.main(__doc__.splitlines()[0])
