#!/usr/bin/python3
"""End-to-end tests of the Grilling loop through the headless host `tarnwick-headless`.

The host runs the whole back end (command surface, managed Grilling runtime, a local SQLite
store) and speaks JSON lines on its standard input and output; the agent tools are the fakes of
tests/fakes. Each test gets a fresh folder with its own configuration folder, working folder,
home and temporary folder. Run it under tests/keyring/run_with_keyring (see README.md here):

  run_with_keyring python3 headless_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import argparse
import base64
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

HOST = None
FAKES = None

DEADLINE_SECONDS = 30.0
# The host may take a while to stop under the sanitizers (leak check at exit).
SHUTDOWN_SECONDS = 60.0

PROVIDER_ID = "6f1c2a4e-3b5d-4e7f-8a9b-0c1d2e3f4a5b"
AUTH_STATUS = json.dumps({"loggedIn": True, "authMethod": "claude.ai",
                          "email": "e2e@example.invalid", "subscriptionType": "max"})

WORKSPACE_KEYS = [
    "sequence", "activeStoreConnectionId", "activeProviderConnectionId", "grillings",
    "archivedGrillings", "authoredGrillingIds", "pinnedGrillingIds", "routedThreads",
    "openPoolThreads", "storeFailures", "storeConnections", "providerConnections", "specDrafts",
    "specOutcomeCapabilities", "specEffects", "runtime",
]
EXECUTION_KEYS = ["storeConnectionId", "grillingId", "driveId", "status"]
PROGRESS_KEYS = ["storeConnectionId", "grillingId", "driveId", "sequence", "summary"]

INACTIVE_STORE = ("inactive_store_connection",
                  "Switch the global Authoritative Grilling Store before acting on this Grilling.")
DRIVE_NOT_RUNNING = ("drive_not_running", "That Drive already finished.")

# The shapes a line may have, by its first key: the keys in their order.
PLATFORM_SHAPES = {
    "openUrl": ["platform", "url"],
    "evaluateScript": ["platform", "window", "script"],
    "reload": ["platform", "window"],
    "pickFolder": ["platform", "title"],
    "restart": ["platform"],
}


def compact(value):
    """JSON text as the host writes it: no spaces, non-ASCII raw."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def reject_duplicates(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"duplicate key in {keys}")
    return dict(pairs)


def shape_fault(obj):
    """Why a parsed line is not one of the protocol's lines, or None."""
    if not isinstance(obj, dict):
        return "not an object"
    keys = list(obj)
    if keys in (["id", "ok"], ["id", "err"], ["id", "fw"]):
        if not isinstance(obj["id"], int) or isinstance(obj["id"], bool):
            return "id is not an integer"
        if keys[1] == "fw" and not isinstance(obj["fw"], str):
            return "fw is not a string"
        if keys[1] == "err":
            err = obj["err"]
            if not isinstance(err, dict) or list(err) != ["code", "message"]:
                return "err is not exactly {code, message}"
            if not all(isinstance(err[k], str) for k in err):
                return "err members are not strings"
        return None
    if keys == ["event", "payload"]:
        return None if isinstance(obj["event"], str) else "event name is not a string"
    if keys == ["protocolError"]:
        return f"the host refused a line of ours: {obj['protocolError']}"
    if keys[:1] == ["platform"]:
        expected = PLATFORM_SHAPES.get(obj["platform"])
        if expected != keys:
            return f"platform line with keys {keys}"
        return None
    return f"unknown line kind with keys {keys}"


def is_event(obj, name):
    return obj.get("event") == name


def grilling_in(workspace, grilling_id):
    for grilling in workspace["grillings"]:
        if grilling["id"] == grilling_id:
            return grilling
    return None


def drive_in(grilling, drive_id):
    for drive in grilling["drives"]:
        if drive["id"] == drive_id:
            return drive
    return None


def workspace_where(grilling_id, check):
    """A predicate: a workspace event whose Grilling `grilling_id` passes `check`."""
    def predicate(obj):
        if not is_event(obj, "grilling-workspace-updated"):
            return False
        grilling = grilling_in(obj["payload"], grilling_id)
        return grilling is not None and check(grilling)
    return predicate


def drive_status_is(grilling_id, drive_id, status):
    def check(grilling):
        drive = drive_in(grilling, drive_id)
        return drive is not None and drive["status"] == status
    return workspace_where(grilling_id, check)


def progress_of(drive_id):
    return lambda obj: (is_event(obj, "grilling-drive-progress")
                        and obj["payload"]["driveId"] == drive_id)


def generated_question(title, body):
    return {"title": title, "body": body, "routed_to": None, "answer_mode": "free_text",
            "selection_mode": "single", "options": [], "allow_custom_response": False}


def initial_reply(title, body):
    return {"kind": "initial_questions", "questions": [generated_question(title, body)]}


def resolved_reply(thread_id, understanding):
    return {"kind": "question_drive",
            "primary": {"kind": "resolved_understanding", "thread_id": thread_id, "title": None,
                        "body": "", "routed_to": None, "resolved_understanding": understanding,
                        "answer_mode": "free_text", "selection_mode": "single", "options": [],
                        "allow_custom_response": False},
            "related_question_assessments": []}


def attachment(name, media_type, content):
    return {"clientId": "client-" + name, "name": name, "mediaType": media_type,
            "sizeBytes": len(content), "contentBase64": base64.b64encode(content).decode()}


def begin_request(**overrides):
    request = {"title": "Store layout review", "brief": "Decide which stores we keep.",
               "attachments": [], "model": "sonnet", "reasoningLevel": "high"}
    request.update(overrides)
    return {"request": request}


def wait_until_gone(pid, seconds):
    """True once process `pid` has ended (a zombie counts), waiting on its pidfd."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        return bool(poller.poll(int(seconds * 1000)))
    finally:
        os.close(fd)


def read_fifo_line(fd, seconds):
    """One line from the read end of a FIFO opened non-blocking, within the deadline."""
    deadline = time.monotonic() + seconds
    data = b""
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    while not data.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not poller.poll(int(remaining * 1000)):
            raise AssertionError(f"no line on the FIFO within {seconds} s (read {data!r})")
        try:
            chunk = os.read(fd, 64)
        except BlockingIOError:
            continue
        if not chunk:
            raise AssertionError(f"the FIFO closed before a whole line (read {data!r})")
        data += chunk
    return data.decode().strip()


class Folders:
    """One test's folders: configuration, working folder, home, temporary, tool bin, fakes' files."""

    def __init__(self, root):
        self.root = root
        self.config = os.path.join(root, "config")
        self.work = os.path.join(root, "work")
        self.home = os.path.join(root, "home")
        self.tmp = os.path.join(root, "tmp")
        self.bin = os.path.join(root, "bin")
        self.scenario = os.path.join(root, "claude-scenario.json")
        self.log = os.path.join(root, "claude-log.jsonl")
        for folder in (self.config, self.work, self.home, self.tmp, self.bin):
            os.mkdir(folder, 0o700)
        # codex comes from PATH; only it, so no other fake shadows a system tool.
        os.symlink(os.path.join(FAKES, "codex"), os.path.join(self.bin, "codex"))
        self.write_private(os.path.join(self.config, "provider-connections.json"), {
            "connections": [{"id": PROVIDER_ID, "name": "Claude", "harness": "claude",
                             "kind": "anthropic_subscription"}]})

    @staticmethod
    def write_private(path, value):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as out:
            json.dump(value, out)

    def write_scenario(self, drives, signed_in=True):
        """The fake claude's answers; read by each run, so it may change between Drives. Signed
        out, the Provider Connection is unavailable and Drives wait for it."""
        auth = AUTH_STATUS if signed_in else json.dumps({"loggedIn": False})
        staged = self.scenario + ".new"
        with open(staged, "w") as out:
            json.dump({"drives": drives, "auth": {"stdout": auth}}, out)
        os.replace(staged, self.scenario)

    def runs(self):
        """Every run the fake claude logged, in order. A line that does not parse (one still
        being written) is left out, so the log can be read while runs go on."""
        if not os.path.exists(self.log):
            return []
        runs = []
        with open(self.log) as f:
            for line in f:
                try:
                    runs.append(json.loads(line))
                except ValueError:
                    continue
        return runs

    def drive_runs(self):
        """The fake claude's logged Drive runs (not its account checks), in order."""
        return [run for run in self.runs() if run["args"][:1] == ["-p"]]

    def account_checks(self):
        """The fake claude's logged sign-in checks (`claude auth status`), in order."""
        return [run for run in self.runs() if run["args"] == ["auth", "status"]]

    def environment(self):
        env = dict(os.environ)
        for name in ("FAKE_CODEX_SCENARIO", "FAKE_CODEX_RECORD", "TARNWICK_CONFIG_DIR",
                     "TARNWICK_CONTEXT_ROOT"):
            env.pop(name, None)
        env.update({
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "TARNWICK_CONFIG_DIR": self.config,
            "TARNWICK_CONTEXT_ROOT": self.work,
            "TARNWICK_CLAUDE_PATH": os.path.join(FAKES, "claude"),
            "PATH": self.bin + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "FAKE_CLAUDE_SCENARIO": self.scenario,
            "FAKE_CLAUDE_LOG": self.log,
        })
        return env


class Host:
    """One run of tarnwick-headless: lines in through `send` and `control`, every line out kept
    in order (parsed, with its raw text) by a reader thread, waited on with a deadline."""

    def __init__(self, folders, name):
        self.stderr_path = os.path.join(folders.root, f"{name}-stderr.txt")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr, cwd=folders.root,
                                     env=folders.environment())
        self.raw = []
        self.lines = []
        self.faults = []
        self._sent = set()
        self._answered = set()
        self._next_id = 1
        self._eof = False
        self._closed = False
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    # --- output ---------------------------------------------------------------------------

    def _read(self):
        for data in self.proc.stdout:
            fault = None
            obj = None
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError:
                text = data.decode("utf-8", "replace")
                fault = "not UTF-8"
            if not text.endswith("\n"):
                fault = fault or "no line feed at the end of the output"
            text = text[:-1] if text.endswith("\n") else text
            if fault is None:
                try:
                    obj = json.loads(text, object_pairs_hook=reject_duplicates)
                except ValueError as error:
                    fault = f"not JSON: {error}"
            if fault is None:
                fault = shape_fault(obj)
            if fault is None and "id" in obj:
                fault = self._check_answer(obj["id"])
            with self._changed:
                if fault is not None:
                    self.faults.append(f"{fault}: {text!r}")
                    obj = {"malformed": text}
                self.raw.append(text)
                self.lines.append(obj)
                self._changed.notify_all()
        with self._changed:
            self._eof = True
            self._changed.notify_all()

    def _check_answer(self, line_id):
        with self._changed:
            if line_id not in self._sent:
                return f"an answer for id {line_id}, which was never sent"
            if line_id in self._answered:
                return f"a second answer for id {line_id}"
            self._answered.add(line_id)
        return None

    def wait_for(self, predicate, what, after=0, seconds=DEADLINE_SECONDS):
        """(index, line) of the first line at or after `after` that satisfies `predicate`."""
        deadline = time.monotonic() + seconds
        index = after
        with self._changed:
            while True:
                while index < len(self.lines):
                    line = self.lines[index]
                    if "malformed" not in line and predicate(line):
                        return index, line
                    index += 1
                remaining = deadline - time.monotonic()
                if self._eof or remaining <= 0:
                    reason = "the host's output ended" if self._eof else f"{seconds} s passed"
                    tail = "\n".join(self.raw[-8:])
                    raise AssertionError(f"waiting for {what}: {reason}; last lines:\n{tail}")
                self._changed.wait(remaining)

    def answer(self, line_id, seconds=DEADLINE_SECONDS):
        return self.wait_for(lambda o: o.get("id") == line_id, f"the answer to id {line_id}",
                             seconds=seconds)

    def objects(self, start, end):
        with self._changed:
            return list(self.lines[start:end])

    def count(self):
        with self._changed:
            return len(self.lines)

    # --- input ----------------------------------------------------------------------------

    def _write(self, obj):
        self.proc.stdin.write((compact(obj) + "\n").encode())
        self.proc.stdin.flush()

    def send(self, cmd, args=None):
        with self._changed:
            line_id = self._next_id
            self._next_id += 1
            self._sent.add(line_id)
        self._write({"id": line_id, "cmd": cmd, "args": {} if args is None else args})
        return line_id

    def control(self, kind, **fields):
        self._write({"control": kind, **fields})

    def call(self, cmd, args=None):
        """Sends a command and answers (index, raw text, line) of its answer."""
        index, line = self.answer(self.send(cmd, args))
        return index, self.raw[index], line

    def ok(self, cmd, args=None):
        _, raw, line = self.call(cmd, args)
        if "ok" not in line:
            raise AssertionError(f"{cmd} did not succeed: {raw}")
        return line["ok"]

    # --- shutdown -------------------------------------------------------------------------

    def stderr_text(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def crash(self):
        """Kills the host at once, as a crash or a power cut would end it; nothing of it is
        checked afterwards."""
        self._closed = True
        self.proc.kill()
        self.proc.wait()
        self._reader.join(DEADLINE_SECONDS)
        self.proc.stdin.close()
        self.proc.stdout.close()
        self._stderr.close()

    def close(self):
        """Closes standard input and waits for a clean exit; kills the host after the deadline.
        Raises when the host failed to stop, exited with a failure, reported a sanitizer error
        or wrote a malformed line."""
        if self._closed:
            return
        self._closed = True
        problems = []
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(timeout=SHUTDOWN_SECONDS)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            problems.append(f"the host did not stop within {SHUTDOWN_SECONDS} s of EOF")
        self._reader.join(DEADLINE_SECONDS)
        self.proc.stdout.close()
        self._stderr.close()
        if self.proc.returncode != 0 and not problems:
            problems.append(f"the host exited with status {self.proc.returncode}")
        stderr = self.stderr_text()
        for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            if marker in stderr:
                problems.append(f"sanitizer report ({marker})")
        problems.extend(self.faults)
        if problems:
            raise AssertionError("; ".join(problems) + f"\nhost stderr:\n{stderr[-20000:]}")


def close_hosts(case):
    """The end of every test: closes the hosts in `case.hosts`, shows their standard error when
    the test failed, and removes the test's folder `case.root`."""
    for host in case.hosts:
        try:
            host.close()
        except AssertionError as error:
            print(f"\n{host.stderr_path}: {error}", file=sys.stderr)
    outcome = getattr(case, "_outcome", None)
    if outcome is None or not outcome.success:
        for host in case.hosts:
            print(f"\n--- stderr of {host.stderr_path} ---\n{host.stderr_text()}",
                  file=sys.stderr)
    shutil.rmtree(case.root, ignore_errors=True)


class HeadlessE2E(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="headless-e2e-"))
        self.folders = Folders(self.root)
        self.folders.write_scenario([{}])
        self.hosts = []
        self.agent_pids = []

    def tearDown(self):
        # Agents a failed test left hanging; they are ours, by the pids they reported.
        for pid in self.agent_pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        close_hosts(self)

    def start_host(self):
        host = Host(self.folders, f"host{len(self.hosts) + 1}")
        self.hosts.append(host)
        return host

    def loaded_host(self):
        """A host whose runtime has loaded, and its first workspace."""
        host = self.start_host()
        return host, host.ok("get_grilling_workspace")

    def assert_error(self, host, cmd, args, code, message):
        index, raw, line = host.call(cmd, args)
        self.assertEqual(raw, compact({"id": line["id"],
                                       "err": {"code": code, "message": message}}), cmd)

    def begin(self, host, store_id, **overrides):
        """Begins a Grilling whose initial Drive starts at once; answers the response and the
        index of the answer line."""
        index, raw, line = host.call("begin_grilling", begin_request(**overrides))
        self.assertIn("ok", line, raw)
        begun = line["ok"]
        self.assertEqual(list(begun), ["grilling", "initialDrive"])
        initial = begun["initialDrive"]
        self.assertEqual(list(initial), EXECUTION_KEYS)
        self.assertEqual(initial, {"storeConnectionId": store_id,
                                   "grillingId": begun["grilling"]["id"],
                                   "driveId": initial["driveId"], "status": "running"})
        return begun, index

    def finished_progress(self, host, drive_id, after):
        """The progress records of one Drive up to its closing record, which must be the only
        one with a null summary."""
        end, _ = host.wait_for(lambda o: progress_of(drive_id)(o)
                               and o["payload"]["summary"] is None,
                               f"the closing progress record of Drive {drive_id}", after=after)
        records = [o["payload"] for o in host.objects(after, end + 1) if progress_of(drive_id)(o)]
        for record in records:
            self.assertEqual(list(record), PROGRESS_KEYS)
        self.assertEqual([r["summary"] is None for r in records],
                         [False] * (len(records) - 1) + [True])
        sequences = [r["sequence"] for r in records]
        self.assertEqual(sequences, sorted(set(sequences)), "sequence numbers only grow")
        return records, end

    # --- tests ----------------------------------------------------------------------------

    def test_framework_refusals(self):
        host = self.start_host()
        missing_request = ("invalid args `request` for command `pin_grilling`: "
                           "command pin_grilling missing required key request")
        begin_prefix = "invalid args `request` for command `begin_grilling`: "
        cases = [
            ("no_such_command", {}, "command no_such_command not found"),
            ("Begin_Grilling", begin_request(), "command Begin_Grilling not found"),
            ("begin_grilling ", begin_request(), "command begin_grilling  not found"),
            ("pin_grilling", {}, missing_request),
            ("begin_grilling", {"request": "hello"},
             begin_prefix + 'invalid type: string "hello", expected struct BeginGrillingRequest'),
            ("begin_grilling", {"request": None},
             begin_prefix + "invalid type: null, expected struct BeginGrillingRequest"),
        ]
        sent = [(host.send(cmd, args), cmd, text) for cmd, args, text in cases]
        for line_id, cmd, text in sent:
            index, _ = host.answer(line_id)
            self.assertEqual(host.raw[index], compact({"id": line_id, "fw": text}), repr(cmd))
        host.close()

    def test_workspace_query_waits_for_the_first_workspace(self):
        host = self.start_host()
        index, raw, line = host.call("get_grilling_workspace")
        self.assertIn("ok", line, raw)
        workspace = line["ok"]
        self.assertEqual(list(workspace), WORKSPACE_KEYS)
        store_id = workspace["activeStoreConnectionId"]
        self.assertTrue(store_id.startswith("store-"), store_id)
        self.assertEqual([c["id"] for c in workspace["storeConnections"]], [store_id])
        self.assertEqual(workspace["activeProviderConnectionId"], PROVIDER_ID)
        self.assertEqual([c["id"] for c in workspace["providerConnections"]], [PROVIDER_ID])
        self.assertEqual(workspace["grillings"], [])
        host.wait_for(lambda o: is_event(o, "grilling-workspace-updated")
                      and o["payload"]["activeStoreConnectionId"] == store_id,
                      "the first workspace event")
        # The first start wrote the local store's configuration and created its database.
        written = os.path.join(self.folders.config, "store-connections.json")
        self.assertEqual(os.stat(written).st_mode & 0o777, 0o600)
        with open(written) as f:
            self.assertIn(store_id, f.read())
        self.assertTrue(os.path.exists(os.path.join(self.folders.config, "grillings.sqlite3")))

        refreshed = host.ok("refresh_grillings")
        self.assertEqual(list(refreshed), ["workspace", "drives"])
        self.assertEqual(refreshed["drives"], [])
        self.assertEqual(list(refreshed["workspace"]), WORKSPACE_KEYS)
        self.assertEqual(list(host.ok("recover_grillings")), WORKSPACE_KEYS)
        host.close()

    def test_menu_and_window_lines(self):
        host, _ = self.loaded_host()
        start = host.count()
        host.control("menu", id="app-refresh-request")
        index, _ = host.wait_for(lambda o: "platform" in o, "a platform line", after=start)
        self.assertEqual(host.raw[index], compact({
            "platform": "evaluateScript", "window": "main",
            "script": "window.dispatchEvent(new Event('tarnwick-app-refresh-requested'))"}))
        start = host.count()
        answer_at, raw, _ = host.call("reload_tarnwick_window")
        reload_at, _ = host.wait_for(lambda o: o.get("platform") == "reload", "the reload line",
                                     after=start)
        self.assertEqual(host.raw[reload_at], compact({"platform": "reload", "window": "main"}))
        self.assertEqual(raw, compact({"id": host.lines[answer_at]["id"], "ok": None}))
        host.close()

    def test_grilling_loop_from_brief_to_outcome_survives_a_restart(self):
        self.folders.write_scenario([{"reply": initial_reply("Scope", "Which stores stay?")}])
        host, workspace = self.loaded_host()
        store_id = workspace["activeStoreConnectionId"]
        notes = "Layout notes: tables a and b.\n".encode()

        start = host.count()
        begun, answer_at = self.begin(
            host, store_id, attachments=[attachment("notes.txt", "text/plain", notes)])
        grilling_id = begun["grilling"]["id"]
        initial_id = begun["initialDrive"]["driveId"]

        # The workspace that shows the new Grilling with its Drive running precedes the answer.
        shown_at, _ = host.wait_for(drive_status_is(grilling_id, initial_id, "running"),
                                    "the new Grilling's workspace", after=start)
        self.assertLess(shown_at, answer_at)

        # This is the process's first Drive: its progress numbers start at 1.
        records, closed_at = self.finished_progress(host, initial_id, start)
        self.assertEqual(records[0]["sequence"], 1)
        self.assertEqual(host.raw[closed_at], compact({
            "event": "grilling-drive-progress",
            "payload": {"storeConnectionId": store_id, "grillingId": grilling_id,
                        "driveId": initial_id, "sequence": records[-1]["sequence"],
                        "summary": None}}))

        asked_at, asked = host.wait_for(drive_status_is(grilling_id, initial_id, "succeeded"),
                                        "the initial questions", after=shown_at + 1)
        grilling = grilling_in(asked["payload"], grilling_id)
        self.assertEqual([t["title"] for t in grilling["threads"]], ["Scope"])
        thread = grilling["threads"][0]
        self.assertEqual([(q["turn"], q["body"]) for q in thread["questions"]],
                         [(1, "Which stores stay?")])

        # The agent found the attached file in its working folder, privately, while it ran.
        runs = self.folders.drive_runs()
        self.assertEqual(len(runs), 1)
        self.assertEqual(runs[0]["cwd"], self.folders.work)
        files = runs[0]["files"]
        self.assertEqual(len(files), 1, files)
        self.assertTrue(files[0]["path"].startswith(".tarnwick-drive-files-"), files[0])
        self.assertTrue(files[0]["path"].endswith("notes.txt"), files[0])
        self.assertEqual((files[0]["content"], files[0]["mode"], files[0]["folder_mode"]),
                         (notes.decode(), "0o600", "0o700"))
        self.assertEqual([n for n in os.listdir(self.folders.work)
                          if n.startswith(".tarnwick-drive-files-")], [])

        understanding = "Only the local store stays."
        outcome = "Keep the local SQLite store; drop the rest."
        self.folders.write_scenario([
            {"reply": initial_reply("Scope", "Which stores stay?")},
            {"reply": resolved_reply(thread["id"], understanding)},
            {"reply": {"kind": "grilling_outcome", "body": outcome}},
        ])
        start = host.count()
        submitted = host.ok("submit_grilling_answer", {"request": {
            "storeConnectionId": store_id, "grillingId": grilling_id, "threadId": thread["id"],
            "turn": 1, "body": "Just the local one."}})
        self.assertEqual(list(submitted), ["answer", "disposition", "scheduledDriveId"])
        self.assertEqual((submitted["answer"]["body"], submitted["disposition"]),
                         ("Just the local one.", "selected"))
        follow_up = submitted["scheduledDriveId"]
        self.assertIsNotNone(follow_up)

        follow_records, _ = self.finished_progress(host, follow_up, start)
        self.assertGreater(follow_records[0]["sequence"], records[-1]["sequence"])
        _, done = host.wait_for(workspace_where(grilling_id, lambda g: g["outcome"] is not None),
                                "the Outcome", after=start)
        grilling = grilling_in(done["payload"], grilling_id)
        self.assertEqual(grilling["outcome"], outcome)
        self.assertEqual([(d["target"], d["status"]) for d in grilling["drives"]],
                         [("initial", "succeeded"), ("question", "succeeded"),
                          ("outcome", "succeeded")])
        self.assertEqual(grilling["drives"][1]["id"], follow_up)
        self.assertEqual((grilling["threads"][0]["state"], grilling["threads"][0]["understanding"]),
                         ("resolved", understanding))
        self.assertEqual(len(self.folders.drive_runs()), 3)
        host.close()

        restarted = self.start_host()
        workspace = restarted.ok("get_grilling_workspace")
        self.assertEqual(workspace["activeStoreConnectionId"], store_id)
        grilling = grilling_in(workspace, grilling_id)
        self.assertIsNotNone(grilling, "the Grilling survives the restart")
        self.assertEqual(grilling["outcome"], outcome)
        self.assertEqual([a["name"] for a in grilling["briefAttachments"]], ["notes.txt"])
        self.assertEqual([d["status"] for d in grilling["drives"]], ["succeeded"] * 3)
        restarted.close()
        self.assertEqual(len(self.folders.drive_runs()), 3, "nothing ran again after the restart")

    def test_retry_runs_a_failed_drive_again(self):
        self.folders.write_scenario([
            {"exit": 1, "stderr": "the fake agent gave up\n"},
            {"reply": initial_reply("Owners", "Who owns the schema?")},
        ])
        host, workspace = self.loaded_host()
        store_id = workspace["activeStoreConnectionId"]
        start = host.count()
        begun, _ = self.begin(host, store_id)
        grilling_id = begun["grilling"]["id"]
        drive_id = begun["initialDrive"]["driveId"]
        _, failed = host.wait_for(drive_status_is(grilling_id, drive_id, "failed"),
                                  "the failed Drive", after=start)
        self.assertIsNotNone(drive_in(grilling_in(failed["payload"], grilling_id),
                                      drive_id)["failureMessage"])

        request = {"storeConnectionId": store_id, "grillingId": grilling_id, "driveId": drive_id}
        start = host.count()
        index, raw, line = host.call("retry_grilling_drive", {"request": request})
        self.assertEqual(raw, compact({"id": line["id"], "ok": {
            "warning": "The Provider may charge again.",
            "execution": {**request, "status": "running"}}}))
        _, done = host.wait_for(drive_status_is(grilling_id, drive_id, "succeeded"),
                                "the retried Drive's success", after=start)
        grilling = grilling_in(done["payload"], grilling_id)
        self.assertEqual([t["title"] for t in grilling["threads"]], ["Owners"])
        self.assertEqual(len(self.folders.drive_runs()), 2)
        host.close()

    def test_cancel_kills_a_hanging_agent_and_its_grandchild(self):
        started = os.path.join(self.root, "started.fifo")
        grandchild = os.path.join(self.root, "grandchild.fifo")
        os.mkfifo(started, 0o600)
        os.mkfifo(grandchild, 0o600)
        # Open before the agent writes, so its writes never wait for a reader.
        started_fd = os.open(started, os.O_RDONLY | os.O_NONBLOCK)
        grandchild_fd = os.open(grandchild, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, started_fd)
        self.addCleanup(os.close, grandchild_fd)
        self.folders.write_scenario([{"started": started, "grandchild": grandchild, "hang": True}])

        host, workspace = self.loaded_host()
        store_id = workspace["activeStoreConnectionId"]
        begun, _ = self.begin(host, store_id)
        grilling_id = begun["grilling"]["id"]
        drive_id = begun["initialDrive"]["driveId"]
        agent = int(read_fifo_line(started_fd, DEADLINE_SECONDS))
        self.agent_pids.append(agent)
        held = int(read_fifo_line(grandchild_fd, DEADLINE_SECONDS))
        self.agent_pids.append(held)

        request = {"request": {"storeConnectionId": store_id, "grillingId": grilling_id,
                               "driveId": drive_id}}
        cancelled_at, raw, line = host.call("cancel_grilling_drive", request)
        self.assertEqual(raw, compact({"id": line["id"], "ok": None}))
        self.assertTrue(wait_until_gone(agent, DEADLINE_SECONDS), f"agent {agent} still runs")
        self.assertTrue(wait_until_gone(held, DEADLINE_SECONDS), f"grandchild {held} still runs")
        host.wait_for(drive_status_is(grilling_id, drive_id, "cancelled"),
                      "the cancelled Drive", after=cancelled_at)
        self.finished_progress(host, drive_id, 0)
        self.assert_error(host, "cancel_grilling_drive", request, *DRIVE_NOT_RUNNING)
        host.close()

    def test_refusals_of_the_runtime(self):
        host = self.start_host()
        unknown = {"storeConnectionId": "store-" + str(uuid.uuid4()),
                   "grillingId": str(uuid.uuid4()), "driveId": str(uuid.uuid4())}
        # Needs no loaded runtime: answered the same before and after loading.
        self.assert_error(host, "cancel_grilling_drive", {"request": unknown}, *DRIVE_NOT_RUNNING)

        workspace = host.ok("get_grilling_workspace")
        store_id = workspace["activeStoreConnectionId"]
        self.assert_error(host, "cancel_grilling_drive",
                          {"request": {**unknown, "storeConnectionId": store_id}},
                          *DRIVE_NOT_RUNNING)

        notes = b"twelve bytes"
        six = [attachment(f"notes{i}.txt", "text/plain", notes) for i in range(6)]
        changed = attachment("notes.txt", "text/plain", notes)
        changed["sizeBytes"] = len(notes) + 1
        unpadded = attachment("notes.txt", "text/plain", b"ab")
        unpadded["contentBase64"] = "YWI"
        begin_cases = [
            ({"contextRoot": os.path.join(self.root, "missing")}, "context_root_unavailable",
             "Choose an available working folder before beginning this Grilling."),
            ({"model": "no-such-model"}, "incompatible_runtime",
             "That model and reasoning combination is unavailable for the selected "
             "Provider Connection."),
            ({"reasoningLevel": "minimal"}, "incompatible_runtime",
             "That model and reasoning combination is unavailable for the selected "
             "Provider Connection."),
            ({"attachments": six}, "invalid_attachment",
             "One or more attached files do not meet this Grilling's file limits."),
            ({"attachments": [changed]}, "invalid_attachment",
             "One or more attached files changed while they were being read."),
            ({"attachments": [unpadded]}, "invalid_attachment",
             "One or more attached files could not be read."),
            ({"brief": " \t"}, "brief_required",
             "Add a Brief or attach at least one file before beginning a Grilling."),
        ]
        for overrides, code, message in begin_cases:
            self.assert_error(host, "begin_grilling", begin_request(**overrides), code, message)

        other = "store-" + str(uuid.uuid4())
        grilling = str(uuid.uuid4())
        thread = str(uuid.uuid4())
        selection = {"harness": "claude", "provider": "anthropic_subscription",
                     "providerConnectionId": PROVIDER_ID, "model": "sonnet",
                     "reasoningLevel": "high"}
        located = {"storeConnectionId": other, "grillingId": grilling}
        inactive_cases = [
            ("submit_grilling_answer",
             {**located, "threadId": thread, "turn": 1, "body": "An answer."}),
            ("select_grilling_answer", {**located, "answerId": str(uuid.uuid4())}),
            ("claim_grilling_thread", {**located, "threadId": thread}),
            ("reopen_grilling_thread", {**located, "threadId": thread}),
            ("drive_grilling_again", {**located, "threadId": thread, "turn": 1}),
            ("retry_grilling_drive", {**located, "driveId": str(uuid.uuid4())}),
            ("redrive_grilling_outcome", {**located, "guidance": None}),
            ("update_grilling_runtime", {**located, "runtimeSelection": selection}),
        ]
        for cmd, request in inactive_cases:
            self.assert_error(host, cmd, {"request": request}, *INACTIVE_STORE)

        # Nothing of the refused requests was created.
        self.assertEqual(host.ok("get_grilling_workspace")["grillings"], [])
        self.assertEqual(self.folders.drive_runs(), [])
        host.close()


def own_tests(loader, case):
    """The tests `case` defines itself: one it inherits from another file's case runs there."""
    suite = unittest.TestSuite()
    for name in loader.getTestCaseNames(case):
        if name in vars(case):
            suite.addTest(case(name))
    return suite


def main(description=None):
    """Reads --host and --fakes, then runs the tests of the script that was started (this one,
    or another end-to-end file that imports it)."""
    global HOST, FAKES
    parser = argparse.ArgumentParser(description=description or __doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="the tarnwick-headless executable")
    parser.add_argument("--fakes", required=True, help="the folder of the fake agent tools")
    args, rest = parser.parse_known_args()
    HOST = os.path.realpath(args.host)
    FAKES = os.path.realpath(args.fakes)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
