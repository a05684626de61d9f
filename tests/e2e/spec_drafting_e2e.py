#!/usr/bin/python3
"""End-to-end tests of spec drafting through the headless host `tarnwick-headless`: a Grilling
reaches its Outcome and its spec draft is written by a contained run of the fake claude, with
no command from the user; the draft is read back, regenerated after a failure, and refused for
a claude that is not the pinned version.

Run it under tests/keyring/run_with_keyring, like headless_e2e.py:

  run_with_keyring python3 spec_drafting_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as he  # noqa: E402

PROMPT_OPENING = ("Draft a reviewable implementation spec only from the bounded source below. "
                  "You have no tools.")
SPEC_TITLE = "Keep the local store"
SPEC_BODY = "## Problem Statement\n\nToo many stores.\n\n## Solution\n\nKeep one."
UNDERSTANDING = "Only the local store stays."
OUTCOME = "Keep the local SQLite store; drop the rest."
QUEUED_IMPOSSIBLE = ("This Spec draft was accepted automatically, but became impossible or lost "
                     "its authority before Tarnwick called the provider. Nothing was charged.")
INTERRUPTED = ("Tarnwick closed while this Spec was being prepared, so the draft never finished. "
               "Retrying starts it again.")
PROCESS_FAILED = "the Agent Harness process could not run"
CODEX_ID = "7a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"
CODEX_MODELS = json.dumps({"models": [{
    "slug": "gpt-5.2", "display_name": "GPT-5.2", "default_reasoning_level": "high",
    "supported_reasoning_levels": [{"effort": "low"}, {"effort": "high"}],
    "visibility": "list"}]})
UNSUPPORTED = ("spec_generation_unsupported",
               "The Outcome's exact Agent Harness is not available for contained spec drafting.")


def spec_runs(folders):
    """The fake claude's logged contained spec runs, in order."""
    return [run for run in folders.runs() if "--safe-mode" in run["args"]]


def version_runs(folders):
    return [run for run in folders.runs() if run["args"] == ["--version"]]


def drafts_of(workspace, grilling_id):
    return [d for d in workspace["specDrafts"] if d["revision"]["grillingId"] == grilling_id]


def draft_state_is(grilling_id, state):
    """A predicate: a workspace event whose only draft of `grilling_id` is in `state`."""
    def predicate(obj):
        if not he.is_event(obj, "grilling-workspace-updated"):
            return False
        drafts = drafts_of(obj["payload"], grilling_id)
        return len(drafts) == 1 and drafts[0]["state"] == state
    return predicate


class SpecFolders(he.Folders):
    """The headless folders, with `python3` in the tool folder naming the system interpreter,
    so the fakes start quickly enough for the version probe's time limit on a loaded machine."""

    def __init__(self, root):
        super().__init__(root)
        os.symlink("/usr/bin/python3", os.path.join(self.bin, "python3"))

    def write_spec_scenario(self, drives, specs, version=None):
        scenario = {"drives": drives, "specs": specs, "auth": {"stdout": he.AUTH_STATUS},
                    "env_values": ["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "DISABLE_TELEMETRY",
                                   "ANTHROPIC_API_KEY", "OTEL_RESOURCE_ATTRIBUTES"]}
        if version is not None:
            scenario["version"] = version
        staged = self.scenario + ".new"
        with open(staged, "w") as out:
            json.dump(scenario, out)
        os.replace(staged, self.scenario)

    def environment(self):
        env = super().environment()
        # Telemetry settings of the user's own shell never reach a contained run.
        env["OTEL_RESOURCE_ATTRIBUTES"] = "service.name=leak"
        return env


class CodexFolders(SpecFolders):
    """Only a codex Provider Connection. A wrapper in front of the fake codex logs every start
    and gives the n-th `codex exec` the scenario file codex-exec-n.json, so each Drive gets its
    own answer however quickly one follows another."""

    def __init__(self, root):
        super().__init__(root)
        self.write_private(os.path.join(self.config, "provider-connections.json"), {
            "connections": [{"id": CODEX_ID, "name": "Codex", "harness": "codex",
                             "kind": "open_ai_subscription"}]})
        self.codex_scenario = os.path.join(root, "codex-scenario.json")
        self.codex_starts = os.path.join(root, "codex-starts.txt")
        with open(self.codex_scenario, "w") as out:
            json.dump({"login_exit": 0, "models": CODEX_MODELS}, out)
        wrapper = os.path.join(self.bin, "codex")
        os.remove(wrapper)
        fake = os.path.join(he.FAKES, "codex")
        with open(wrapper, "w") as out:
            out.write("#!/bin/sh\n"
                      f"printf '%s\\n' \"$*\" >> '{self.codex_starts}'\n"
                      "if [ \"$1\" = exec ]; then\n"
                      f"  n=$(grep -c '^exec' '{self.codex_starts}')\n"
                      f"  FAKE_CODEX_SCENARIO='{root}/codex-exec-'$n.json\n"
                      "  export FAKE_CODEX_SCENARIO\n"
                      "fi\n"
                      f"exec /usr/bin/python3 '{fake}' \"$@\"\n")
        os.chmod(wrapper, 0o755)

    def write_exec(self, n, reply):
        """The answer of the n-th `codex exec` (from 1)."""
        scenario = {"answer": json.dumps(reply),
                    "events": [json.dumps({"type": "thread.started", "thread_id": f"session-{n}"}),
                               json.dumps({"type": "turn.completed",
                                           "usage": {"input_tokens": 10, "output_tokens": 2}})]}
        path = os.path.join(self.root, f"codex-exec-{n}.json")
        with open(path + ".new", "w") as out:
            json.dump(scenario, out)
        os.replace(path + ".new", path)

    def agent_runs(self):
        """The codex Drive and spec runs started so far (its account probes left out)."""
        if not os.path.exists(self.codex_starts):
            return []
        with open(self.codex_starts) as f:
            return [line for line in f.read().splitlines() if line.startswith("exec")]

    def environment(self):
        env = super().environment()
        env["FAKE_CODEX_SCENARIO"] = self.codex_scenario
        return env


class SpecDraftingE2E(unittest.TestCase):
    tearDown = he.HeadlessE2E.tearDown
    start_host = he.HeadlessE2E.start_host
    loaded_host = he.HeadlessE2E.loaded_host
    assert_error = he.HeadlessE2E.assert_error
    begin = he.HeadlessE2E.begin

    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="spec-e2e-"))
        self.folders = SpecFolders(self.root)
        self.hosts = []
        self.agent_pids = []

    def reach_outcome(self, host, specs, version=None):
        """Begins a Grilling and answers its one question; the fake resolves it and writes the
        Outcome. Answers the Grilling's id, the Store Connection id and the index after which
        the Outcome's events follow."""
        workspace = host.ok("get_grilling_workspace")
        store_id = workspace["activeStoreConnectionId"]
        self.folders.write_spec_scenario(
            [{"reply": he.initial_reply("Scope", "Which stores stay?")}], specs, version)
        start = host.count()
        begun, _ = self.begin(host, store_id)
        grilling_id = begun["grilling"]["id"]
        initial_id = begun["initialDrive"]["driveId"]
        _, asked = host.wait_for(he.drive_status_is(grilling_id, initial_id, "succeeded"),
                                 "the initial questions", after=start)
        thread = he.grilling_in(asked["payload"], grilling_id)["threads"][0]
        self.folders.write_spec_scenario([
            {"reply": he.initial_reply("Scope", "Which stores stay?")},
            {"reply": he.resolved_reply(thread["id"], UNDERSTANDING)},
            {"reply": {"kind": "grilling_outcome", "body": OUTCOME}},
        ], specs, version)
        start = host.count()
        host.ok("submit_grilling_answer", {"request": {
            "storeConnectionId": store_id, "grillingId": grilling_id, "threadId": thread["id"],
            "turn": 1, "body": "Just the local one."}})
        return grilling_id, store_id, start

    def test_an_outcome_is_drafted_without_any_command(self):
        specs = [{"reply": {"title": f"  {SPEC_TITLE}\n", "body": SPEC_BODY}}]
        self.folders.write_spec_scenario([{}], specs)
        host = self.start_host()
        grilling_id, store_id, start = self.reach_outcome(host, specs)

        # Waiting, then preparing, then ready: each step is pushed to the page in that order.
        queued_at, queued = host.wait_for(draft_state_is(grilling_id, "queued"),
                                          "the queued draft", after=start)
        outcome = he.grilling_in(queued["payload"], grilling_id)
        self.assertEqual(outcome["outcome"], OUTCOME)
        generating_at, _ = host.wait_for(draft_state_is(grilling_id, "generating"),
                                         "the draft being generated", after=queued_at)
        ready_at, ready = host.wait_for(draft_state_is(grilling_id, "ready"),
                                        "the ready draft", after=generating_at)
        draft = drafts_of(ready["payload"], grilling_id)[0]
        outcome_drive = [d for d in he.grilling_in(ready["payload"], grilling_id)["drives"]
                         if d["target"] == "outcome"][0]
        self.assertEqual(draft["revision"], {"grillingId": grilling_id,
                                             "outcomeDriveId": outcome_drive["id"]})
        self.assertEqual((draft["editVersion"], draft["failureReason"]), (1, None))
        self.assertEqual(ready["payload"]["specOutcomeCapabilities"], [
            {"grillingId": grilling_id, "outcomeDriveId": outcome_drive["id"],
             "generationAvailable": True}])

        read = host.ok("read_spec_draft", {"request": {
            "storeConnectionId": store_id, "draftId": draft["draftId"],
            "revision": draft["revision"], "expectedEditVersion": 1}})
        self.assertEqual(read, {"draftId": draft["draftId"], "revision": draft["revision"],
                                "state": "ready", "editVersion": 1, "title": SPEC_TITLE,
                                "body": SPEC_BODY})

        # One contained run, in the working folder, with the prompt on standard input and the
        # application's own telemetry settings and no key in its environment.
        self.assertEqual(len(version_runs(self.folders)), 1)
        runs = spec_runs(self.folders)
        self.assertEqual(len(runs), 1)
        run = runs[0]
        self.assertEqual(len(run["args"]), 22)
        self.assertEqual(run["args"][18:], ["--model", "sonnet", "--effort", "high"])
        self.assertEqual(run["cwd"], self.folders.work)
        self.assertTrue(run["stdin"].startswith(PROMPT_OPENING), run["stdin"][:200])
        source = json.loads(run["stdin"].split("Bounded source:\n", 1)[1])
        self.assertEqual(source["outcome"], OUTCOME)
        self.assertEqual(source["documents"], [])
        decisions = json.loads(source["grillingSource"])["questions"]
        self.assertEqual([(q["questionBody"], q["selectedAnswer"], q["resolvedUnderstanding"])
                          for q in decisions],
                         [("Which stores stay?", "Just the local one.", UNDERSTANDING)])
        self.assertEqual(run["env"], {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
                                      "DISABLE_TELEMETRY": "1", "ANTHROPIC_API_KEY": None,
                                      "OTEL_RESOURCE_ATTRIBUTES": None})
        self.assertIn("PATH", run["env_names"])

        # A draft that exists is answered as it is, without another run.
        prepared = host.ok("prepare_spec_draft", {"request": {
            "storeConnectionId": store_id, "revision": draft["revision"], "regenerate": True}})
        self.assertEqual(prepared, read)
        self.assertEqual(len(spec_runs(self.folders)), 1)
        host.close()

    def test_a_failed_draft_is_regenerated_on_request(self):
        specs = [{"is_error": True, "reply": {"title": "T", "body": "B"}},
                 {"reply": {"title": SPEC_TITLE, "body": SPEC_BODY}}]
        self.folders.write_spec_scenario([{}], specs)
        host = self.start_host()
        grilling_id, store_id, start = self.reach_outcome(host, specs)
        _, failed = host.wait_for(draft_state_is(grilling_id, "failed"), "the failed draft",
                                  after=start)
        draft = drafts_of(failed["payload"], grilling_id)[0]
        self.assertEqual(draft["failureReason"], PROCESS_FAILED)

        request = {"storeConnectionId": store_id, "revision": draft["revision"]}
        unchanged = host.ok("prepare_spec_draft",
                            {"request": {**request, "regenerate": False}})
        self.assertEqual((unchanged["state"], unchanged["title"]), ("failed", None))
        self.assertEqual(len(spec_runs(self.folders)), 1)

        start = host.count()
        regenerated = host.ok("prepare_spec_draft", {"request": {**request, "regenerate": True}})
        self.assertEqual(regenerated, {"draftId": draft["draftId"], "revision": draft["revision"],
                                       "state": "ready", "editVersion": 1, "title": SPEC_TITLE,
                                       "body": SPEC_BODY})
        self.assertEqual(len(spec_runs(self.folders)), 2)
        # The page saw it generating before it was ready.
        generating_at, _ = host.wait_for(draft_state_is(grilling_id, "generating"),
                                         "the retried draft generating", after=start)
        host.wait_for(draft_state_is(grilling_id, "ready"), "the retried draft ready",
                      after=generating_at)
        host.close()

    def test_a_draft_cut_off_by_a_crash_is_failed_and_can_be_regenerated(self):
        started = os.path.join(self.root, "spec-started.fifo")
        os.mkfifo(started, 0o600)
        started_fd = os.open(started, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, started_fd)
        specs = [{"started": started, "hang": True},
                 {"reply": {"title": SPEC_TITLE, "body": SPEC_BODY}}]
        self.folders.write_spec_scenario([{}], specs)
        host = self.start_host()
        grilling_id, store_id, start = self.reach_outcome(host, specs)
        agent = int(he.read_fifo_line(started_fd, he.DEADLINE_SECONDS))
        self.agent_pids.append(agent)
        _, generating = host.wait_for(draft_state_is(grilling_id, "generating"),
                                      "the draft being generated", after=start)
        draft = drafts_of(generating["payload"], grilling_id)[0]
        host.crash()

        # The next start ends the agent the crash left behind and shows the draft interrupted.
        restarted = self.start_host()
        workspace = restarted.ok("get_grilling_workspace")
        self.assertTrue(he.wait_until_gone(agent, he.DEADLINE_SECONDS), f"agent {agent} runs on")
        [interrupted] = drafts_of(workspace, grilling_id)
        self.assertEqual((interrupted["draftId"], interrupted["state"]),
                         (draft["draftId"], "failed"))
        self.assertEqual(interrupted["failureReason"], INTERRUPTED)

        # Drafting is offered again once the tools are proven, a moment after the start.
        restarted.wait_for(
            lambda o: he.is_event(o, "grilling-workspace-updated")
            and any(c["generationAvailable"] for c in o["payload"]["specOutcomeCapabilities"]),
            "drafting offered again")
        regenerated = restarted.ok("prepare_spec_draft", {"request": {
            "storeConnectionId": store_id, "revision": draft["revision"], "regenerate": True}})
        self.assertEqual((regenerated["draftId"], regenerated["state"], regenerated["title"]),
                         (draft["draftId"], "ready", SPEC_TITLE))
        self.assertEqual(len(spec_runs(self.folders)), 2)
        restarted.close()

    def test_a_claude_that_is_not_the_pinned_version_never_drafts(self):
        specs = [{"reply": {"title": SPEC_TITLE, "body": SPEC_BODY}}]
        self.folders.write_spec_scenario([{}], specs, version="2.1.225 (Claude Code)")
        host = self.start_host()
        grilling_id, store_id, start = self.reach_outcome(host, specs,
                                                          version="2.1.225 (Claude Code)")
        _, failed = host.wait_for(draft_state_is(grilling_id, "failed"), "the blocked draft",
                                  after=start)
        draft = drafts_of(failed["payload"], grilling_id)[0]
        self.assertEqual(draft["failureReason"], QUEUED_IMPOSSIBLE)
        capability = failed["payload"]["specOutcomeCapabilities"][0]
        self.assertFalse(capability["generationAvailable"])
        self.assert_error(host, "prepare_spec_draft", {"request": {
            "storeConnectionId": store_id, "revision": draft["revision"], "regenerate": True}},
            *UNSUPPORTED)
        self.assertEqual(spec_runs(self.folders), [])
        host.close()

    def test_a_codex_outcome_is_blocked_and_codex_never_drafts(self):
        # Codex drafting needs a contained codex build this machine does not have.
        root = self.root + "-codex"
        os.mkdir(root, 0o700)
        self.addCleanup(shutil.rmtree, root, True)
        self.folders = CodexFolders(root)
        self.folders.write_exec(1, he.initial_reply("Scope", "Which stores stay?"))
        host, _ = self.loaded_host()
        workspace = host.ok("select_active_provider_connection",
                            {"request": {"providerConnectionId": CODEX_ID}})
        store_id = workspace["activeStoreConnectionId"]
        start = host.count()
        begun, _ = self.begin(host, store_id, model="gpt-5.2")
        grilling_id = begun["grilling"]["id"]
        _, asked = host.wait_for(he.drive_status_is(grilling_id, begun["initialDrive"]["driveId"],
                                                    "succeeded"), "the initial questions",
                                 after=start)
        thread = he.grilling_in(asked["payload"], grilling_id)["threads"][0]
        self.folders.write_exec(2, he.resolved_reply(thread["id"], UNDERSTANDING))
        self.folders.write_exec(3, {"kind": "grilling_outcome", "body": OUTCOME})
        start = host.count()
        host.ok("submit_grilling_answer", {"request": {
            "storeConnectionId": store_id, "grillingId": grilling_id, "threadId": thread["id"],
            "turn": 1, "body": "Just the local one."}})

        _, failed = host.wait_for(draft_state_is(grilling_id, "failed"), "the blocked draft",
                                  after=start)
        self.assertEqual(he.grilling_in(failed["payload"], grilling_id)["outcome"], OUTCOME)
        draft = drafts_of(failed["payload"], grilling_id)[0]
        self.assertEqual(draft["failureReason"], QUEUED_IMPOSSIBLE)
        self.assertFalse(failed["payload"]["specOutcomeCapabilities"][0]["generationAvailable"])
        self.assert_error(host, "prepare_spec_draft", {"request": {
            "storeConnectionId": store_id, "revision": draft["revision"], "regenerate": True}},
            *UNSUPPORTED)
        # Three Drives ran through codex; no spec run ever started it.
        self.assertEqual(len(self.folders.agent_runs()), 3, self.folders.agent_runs())
        self.assertEqual(spec_runs(self.folders), [])
        host.close()

if __name__ == "__main__":
    he.main(__doc__.splitlines()[0])
