#!/usr/bin/python3
"""End-to-end tests of automatic spec publication through the headless host `tarnwick-headless`:
the destination is chosen through the settings commands (a GitHub repository folder picked in
the folder dialog, or a Linear team offered by the settings read), and every Grilling that
reaches its Outcome afterwards gets its spec published there exactly once with no command; a
destination that changed since it was chosen gives a block instead; and a host killed while the
issue is being created leaves exactly one issue once the publication is reconciled.

Run it under tests/keyring/run_with_keyring, like headless_e2e.py:

  run_with_keyring python3 auto_publication_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as he  # noqa: E402
import spec_drafting_e2e as sd  # noqa: E402
import spec_publication_e2e as spe  # noqa: E402

LOGIN = spe.LOGIN
STALE = ("spec_auto_publication_stale",
         "Automatic publication settings changed. Review the destination again.")
GITHUB_SETTING = {"state": "enabled",
                  "destination": {"kind": "github", "host": spe.HOST_NAME,
                                  "nameWithOwner": spe.NAME_WITH_OWNER, "accountLogin": LOGIN},
                  "status": {"state": "healthy"}}


def draft_of(workspace, grilling_id):
    drafts = sd.drafts_of(workspace, grilling_id)
    return drafts[0] if drafts else None


def publication_is(grilling_id, state):
    def predicate(obj):
        if not he.is_event(obj, "grilling-workspace-updated"):
            return False
        draft = draft_of(obj["payload"], grilling_id)
        return bool(draft and draft["publication"] and draft["publication"]["state"] == state)
    return predicate


class AutoPublicationE2E(unittest.TestCase):
    tearDown = he.HeadlessE2E.tearDown
    start_host = he.HeadlessE2E.start_host
    assert_error = he.HeadlessE2E.assert_error
    begin = he.HeadlessE2E.begin
    reach_outcome = sd.SpecDraftingE2E.reach_outcome

    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="auto-publication-e2e-"))
        self.folders = spe.PublicationFolders(self.root)
        self.hosts = []
        self.agent_pids = []

    # --- steps ----------------------------------------------------------------------------

    def enable_github(self, host):
        """Picks the working folder in the dialog and chooses its repository."""
        host.ok("get_grilling_workspace")  # the settings need the loaded runtime
        settings = host.ok("get_spec_auto_publication_settings")
        self.assertEqual(settings, {"setting": {"state": "off"},
                                    "github": {"state": "availableToChooseFolder",
                                               "accountLogin": LOGIN},
                                    "linear": []})
        host.control("folderPicker", answer={"path": self.folders.work})
        inspection = host.ok("pick_spec_auto_publication_github_folder")
        self.assertEqual(inspection, {"capabilityId": inspection["capabilityId"],
                                      "host": spe.HOST_NAME,
                                      "nameWithOwner": spe.NAME_WITH_OWNER,
                                      "accountLogin": LOGIN})
        set_args = {"request": {"state": "github", "capabilityId": inspection["capabilityId"]}}
        self.assertIsNone(host.ok("set_spec_auto_publication", set_args))
        # One use only.
        self.assert_error(host, "set_spec_auto_publication", set_args, *STALE)
        return host.ok("get_spec_auto_publication_settings")["setting"]

    def stored_setting(self):
        with open(os.path.join(self.folders.config, "workspace-settings.json")) as f:
            return json.load(f)["specAutoPublication"]

    def creates(self):
        return [run for run in self.folders.gh_runs() if run["args"] == spe.CREATE]

    # --- tests ----------------------------------------------------------------------------

    def test_a_finished_grilling_is_published_to_the_chosen_repository_exactly_once(self):
        host = self.start_host()
        # The dialog cancelled: nothing is offered.
        host.control("folderPicker", answer="cancel")
        self.assertIsNone(host.ok("pick_spec_auto_publication_github_folder"))
        host.control("folderPicker", answer="nonLocal")
        self.assert_error(host, "pick_spec_auto_publication_github_folder", None,
                          "spec_auto_publication_picker_unavailable",
                          "That repository folder cannot be represented safely by this app.")
        dialogs = [o for o in host.objects(0, host.count()) if o.get("platform") == "pickFolder"]
        self.assertEqual({o["title"] for o in dialogs}, {"Choose a GitHub repository folder"})

        self.assertEqual(self.enable_github(host), GITHUB_SETTING)
        stored = self.stored_setting()
        self.assertEqual((stored["state"], stored["destination"]["kind"],
                          stored["destination"]["accountLogin"]), ("enabled", "github", LOGIN))

        grilling_id, _, start = self.reach_outcome(host, spe.SPECS)
        _, shown = host.wait_for(publication_is(grilling_id, "published"),
                                 "the automatically published spec", after=start)
        draft = draft_of(shown["payload"], grilling_id)
        publication_id = draft["publication"]["publicationId"]
        [issue] = self.folders.issues()
        self.assertEqual(draft["publication"], spe.github_summary("published", publication_id,
                                                                  issue["number"]))
        self.assertEqual(issue["title"], spe.SPEC_TITLE)
        spe.SpecPublicationE2E.marker_of(self, issue, publication_id)
        [intent] = self.folders.publication_document()["intents"]
        self.assertEqual(intent["trigger"]["kind"], "automatic")
        self.assertEqual(intent["trigger"]["authorityId"], stored["authorityId"])
        host.close()

        # Nothing is published again after a restart.
        restarted = self.start_host()
        workspace = restarted.ok("get_grilling_workspace")
        self.assertEqual(draft_of(workspace, grilling_id)["publication"]["state"], "published")
        self.assertEqual(restarted.ok("get_spec_auto_publication_settings")["setting"],
                         GITHUB_SETTING)
        restarted.close()
        self.assertEqual(len(self.folders.issues()), 1)
        self.assertEqual(len(self.creates()), 1)

    def test_a_repository_changed_since_it_was_chosen_blocks_instead_of_publishing(self):
        host = self.start_host()
        self.enable_github(host)
        # The working folder now points at another repository.
        self.folders.git("remote", "set-url", "origin", spe.OTHER_REMOTE)
        grilling_id, _, start = self.reach_outcome(host, spe.SPECS)

        def blocked(obj):
            if not he.is_event(obj, "grilling-workspace-updated"):
                return False
            draft = draft_of(obj["payload"], grilling_id)
            return bool(draft and draft["publicationNotice"])
        _, shown = host.wait_for(blocked, "the automatic block", after=start)
        draft = draft_of(shown["payload"], grilling_id)
        self.assertIsNone(draft["publication"])
        self.assertEqual(draft["publicationNotice"], {"kind": "automaticBlocked",
                                                      "destination": spe.GITHUB_DESTINATION,
                                                      "reason": "repositoryMismatch"})
        self.assertEqual(self.folders.issues(), [])
        self.assertEqual(self.creates(), [])
        self.assertEqual(self.folders.publication_document()["intents"], [])

        # Turning it off takes the notice away; nothing is published.
        self.assertIsNone(host.ok("set_spec_auto_publication", {"request": {"state": "off"}}))
        self.assertIsNone(draft_of(host.ok("get_grilling_workspace"),
                                   grilling_id)["publicationNotice"])
        self.assertEqual(self.stored_setting(), {"state": "off"})
        host.close()

    def test_a_choice_is_verified_again_when_it_is_saved(self):
        host = self.start_host()
        self.enable_github(host)
        authority = self.stored_setting()["authorityId"]

        def inspect():
            host.control("folderPicker", answer={"path": self.folders.work})
            return host.ok("pick_spec_auto_publication_github_folder")["capabilityId"]

        # (what changes between the inspection and the change, the refusal)
        cases = [
            (lambda: self.folders.git("remote", "set-url", "origin", spe.OTHER_REMOTE),
             lambda: self.folders.git("remote", "set-url", "origin", spe.REMOTE),
             ("spec_auto_publication_repository_mismatch",
              "That folder no longer resolves to the inspected GitHub repository.")),
            (lambda: self.folders.change_github(login="someone-else"),
             lambda: self.folders.change_github(login=LOGIN),
             ("spec_auto_publication_account_mismatch",
              "The active GitHub account changed after this folder was inspected.")),
            (lambda: self.folders.change_github(login=None),
             lambda: self.folders.change_github(login=LOGIN),
             ("spec_auto_publication_github_signed_out",
              "GitHub CLI is not signed in for this repository.")),
        ]
        for change, undo, refusal in cases:
            with self.subTest(refusal=refusal[0]):
                capability = inspect()
                change()
                self.assert_error(host, "set_spec_auto_publication", {"request": {
                    "state": "github", "capabilityId": capability}}, *refusal)
                undo()
                # The token is spent either way.
                self.assert_error(host, "set_spec_auto_publication", {"request": {
                    "state": "github", "capabilityId": capability}}, *STALE)
        for text in ("not-a-uuid", "00000000-0000-0000-0000-000000000000"):
            self.assert_error(host, "set_spec_auto_publication", {"request": {
                "state": "github", "capabilityId": text}}, *STALE)
        self.assertEqual(self.stored_setting()["authorityId"], authority)

        # The same repository and account chosen again keep their authority; in braces and
        # upper case the id still names the capability.
        capability = inspect()
        self.assertIsNone(host.ok("set_spec_auto_publication", {"request": {
            "state": "github", "capabilityId": "{" + capability.upper() + "}"}}))
        self.assertEqual(self.stored_setting()["authorityId"], authority)
        # A stored destination whose account is no longer the active one shows as blocked.
        self.folders.change_github(login="someone-else")
        self.assertEqual(host.ok("get_spec_auto_publication_settings")["setting"]["status"],
                         {"state": "blocked", "reason": "accountMismatch"})
        host.close()

    def test_a_host_killed_while_the_issue_is_created_leaves_exactly_one_issue(self):
        host = self.start_host()
        self.enable_github(host)
        hung_fifo = os.path.join(self.root, "hung.fifo")
        os.mkfifo(hung_fifo, 0o600)
        hung_fd = os.open(hung_fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, hung_fd)
        # GitHub makes the issue, then the run of gh hangs before it answers.
        self.folders.change_github(hang={"command": "create", "after_record": True,
                                         "pid_file": hung_fifo})
        grilling_id, _, _ = self.reach_outcome(host, spe.SPECS)
        hung = int(he.read_fifo_line(hung_fd, he.DEADLINE_SECONDS))
        self.agent_pids.append(hung)
        [intent] = self.folders.publication_document()["intents"]
        self.assertEqual((intent["state"], intent["trigger"]["kind"]),
                         ({"kind": "pending"}, "automatic"))
        self.assertEqual(len(self.folders.issues()), 1)
        host.crash()
        self.assertTrue(he.wait_until_gone(hung, he.DEADLINE_SECONDS),
                        f"the hanging gh {hung} outlived the host")
        self.folders.change_github(hang=None)

        restarted = self.start_host()
        draft = draft_of(restarted.ok("get_grilling_workspace"), grilling_id)
        publication_id = intent["id"]
        self.assertEqual(draft["publication"], spe.github_summary("unknown", publication_id))
        # An automatic publication is settled only by the search of any destination.
        self.assert_error(restarted, "reconcile_spec_publication",
                          {"request": {"publicationId": publication_id}}, *spe.STALE)
        [issue] = self.folders.issues()
        reconciled = restarted.ok("reconcile_spec_publication_intent",
                                  {"request": {"publicationId": publication_id}})
        self.assertEqual(reconciled, spe.github_summary("reconciled", publication_id,
                                                        issue["number"]))
        restarted.close()
        self.assertEqual(len(self.folders.issues()), 1)
        self.assertEqual(len(self.creates()), 1)

    def test_a_finished_grilling_is_published_to_the_chosen_linear_team(self):
        sys.path.insert(0, he.FAKES)
        import linear_server  # noqa: E402

        linear = linear_server.FakeLinearServer(os.path.join(self.root, "linear"), {
            "tokens": {spe.LINEAR_KEY: spe.LINEAR_USER},
            "users": {spe.LINEAR_USER: {"displayName": "Ada"}},
            "teams": {spe.LINEAR_TEAM: {"key": "ENG", "members": [spe.LINEAR_USER]}},
        }).start()
        self.addCleanup(linear.stop)
        self.folders.extra_env = {**linear.env(), "TARNWICK_E2E_LINEAR_KEY": spe.LINEAR_KEY}

        host = self.start_host()
        host.ok("get_grilling_workspace")
        connection_id = host.ok("add_linear_store_connection", {"request": {
            "name": "Linear", "teamId": spe.LINEAR_TEAM, "apiBase": spe.LINEAR_ORIGIN,
            "credentialKind": "api_key"}})["id"]
        host.ok("import_store_credential_from_environment", {"request": {
            "storeConnectionId": connection_id,
            "environmentVariable": "TARNWICK_E2E_LINEAR_KEY"}})

        settings = host.ok("get_spec_auto_publication_settings")
        [option] = settings["linear"]
        self.assertEqual(option, {"state": "available", "selectionId": option["selectionId"],
                                  "storeConnectionId": connection_id, "connectionName": "Linear",
                                  "teamId": spe.LINEAR_TEAM, "actorDisplayName": "Ada"})
        # A second read ends the first one's selections.
        stale_option = option
        [option] = host.ok("get_spec_auto_publication_settings")["linear"]
        self.assert_error(host, "set_spec_auto_publication", {"request": {
            "state": "linear", "selectionId": stale_option["selectionId"]}}, *STALE)
        [option] = host.ok("get_spec_auto_publication_settings")["linear"]
        self.assertIsNone(host.ok("set_spec_auto_publication", {"request": {
            "state": "linear", "selectionId": option["selectionId"].upper()}}))
        self.assertEqual(host.ok("get_spec_auto_publication_settings")["setting"], {
            "state": "enabled",
            "destination": {"kind": "linear", "storeConnectionId": connection_id,
                            "connectionName": "Linear", "teamId": spe.LINEAR_TEAM,
                            "actorDisplayName": "Ada"},
            "status": {"state": "healthy"}})

        grilling_id, _, start = self.reach_outcome(host, spe.SPECS)
        _, shown = host.wait_for(publication_is(grilling_id, "published"),
                                 "the spec published to Linear", after=start)
        publication = draft_of(shown["payload"], grilling_id)["publication"]
        self.assertEqual((publication["destination"], publication["artifact"]["kind"]),
                         ({"kind": "linear", "storeConnectionId": connection_id,
                           "teamId": spe.LINEAR_TEAM}, "linearIssue"))
        [issue] = linear.state()["issues"]
        self.assertEqual(issue["title"], spe.SPEC_TITLE)
        self.assertTrue(issue["description"].startswith(spe.SPEC_BODY + "\n\n"))
        self.assertEqual(self.folders.issues(), [])
        host.close()
        self.assertEqual(len([r for r in linear.requests()
                              if r.get("operation") == linear_server.CREATE]), 1)


if __name__ == "__main__":
    he.main(__doc__.splitlines()[0])
