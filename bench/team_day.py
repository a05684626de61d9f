#!/usr/bin/python3
"""A team's day on one shared tracker store, as a benchmark with figures and loss counts.

Two people share one store, each through a headless host of their own: Ada begins Grillings and
her host runs their Drives; Bob answers, claims, and now and then begins a Grilling of his own,
whose Drives his host runs. For a given time both work at random (seeded): Grillings begun,
Answers and claims by both on any open thread, refreshes, Drives retried, failed reads injected
through the fakes, and hosts restarted on the same configuration folder, cleanly or with SIGKILL
(mostly while a Drive runs). The agent is the fake claude, fed a reply made for each Drive from
the Drive's own instruction, and slow at times so that Drives overlap the other host's writes.

Then the injections stop, both hosts refresh until quiet, and the tracker's final state is held
against what the hosts reported on the way:

  results lost          a Drive a host showed Succeeded that is not Succeeded with its result
                        on the tracker
  Drives left Running   a Drive Running on the tracker or on either host once both are quiet
  claims lost           a claim that answered ok whose question is not routed to the claimant
                        (unless the question was superseded, another user's claim of it
                        answered ok afterwards, or its thread asked on or was resolved: a claim
                        erased then is not written back, since none could be made now)
  results dropped       a Drive's result a host could not save, even on its tries again, and
                        left for recovery to interrupt (its log's "... the Drive is left to
                        recovery")
  views differ          a host that shows other Grillings, Drive states or routings than the
                        tracker holds, or hosts that were not quiet in time
  host problems         a host that did not stop cleanly, or a sanitizer's report

Figures are printed per tracker (a table, then one JSON object on the last line): Grillings,
Answers, claims, Drives run, interrupted and failed, restarts and SIGKILLs, failed reads and
slow-network spells injected, the tracker's writes and requests, the write-backs the hosts logged
("... it is written back"), the saves of a result the hosts tried again ("... it is saved again
shortly"), and the store failures the hosts still show at the end. The exit
status is 1 when any count above is not 0. Run it from the repository root under a private
Secret Service (the Linear key is kept there):

  tests/keyring/run_with_keyring /usr/bin/python3 bench/team_day.py \\
      --host build/debug/app/tarnwick-headless --fakes tests/fakes [--tracker both] \\
      [--seconds 180] [--seed 1]

A day whose counts are not all 0 keeps its folder (under --work-dir): each machine's
configuration folder, its hosts' standard error, the fakes' logs and state, and timeline.jsonl,
every action of the day with its answer, in order.

The same file is the agent the hosts run (through a small wrapper it writes): started with
TEAM_DAY_AGENT in its environment, it answers one Drive and leaves everything else to the fake.
"""

import os
import sys

AGENT_CONFIG = "TEAM_DAY_AGENT"
CONTEXT_MARKER = "DURABLE_GRILLING_CONTEXT\n"


# --- The agent -----------------------------------------------------------------------------
# Kept ahead of the heavier imports below: every Drive of the day starts this file once.

def agent_question(rng, title, serial):
    return {"title": title, "body": f"Which way for {title.lower()} (#{serial})?",
            "routed_to": None, "answer_mode": "free_text", "selection_mode": "single",
            "options": [], "allow_custom_response": False}


def agent_reply(snapshot, rng):
    """A valid result for whatever Drive the snapshot's instruction asks for."""
    instruction = snapshot["instruction"]
    kind = instruction["kind"]
    serial = rng.randrange(10000)
    if kind == "derive_initial_questions":
        count = rng.choice([1, 2, 2, 3])
        return {"kind": "initial_questions", "grilling_title": "Team day review",
                "questions": [agent_question(rng, f"Branch {i + 1}", serial)
                              for i in range(count)]}
    if kind == "resolve_question_thread":
        return {"kind": "resolved_understanding", "thread_id": instruction["thread_id"],
                "body": f"Settled as answered (#{serial})."}
    if kind == "derive_grilling_outcome":
        return {"kind": "grilling_outcome", "body": f"Do what the answers say (#{serial})."}
    thread = instruction["thread_id"]
    roll = rng.random()
    primary = {"kind": "next_question", "thread_id": thread, "title": None,
               "body": f"And then what (#{serial})?", "routed_to": None,
               "resolved_understanding": None, "answer_mode": "free_text",
               "selection_mode": "single", "options": [], "allow_custom_response": False}
    if roll < 0.35:
        primary.update(kind="resolved_understanding", body="",
                       resolved_understanding=f"Understood (#{serial}).")
    elif roll < 0.45:
        primary.update(kind="spawn_question_thread", title=f"Offshoot {serial}",
                       body=f"What about the offshoot (#{serial})?",
                       resolved_understanding=f"Closed into an offshoot (#{serial}).")
    assessments = []
    for turn in instruction["related_question_assessment_turns"]:
        resolved = rng.random() < 0.25
        assessments.append({"kind": "resolved" if resolved else "still_open",
                            "thread_id": turn["thread_id"], "turn": turn["turn"],
                            "understanding": f"Settled alongside (#{serial})." if resolved
                            else None})
    return {"kind": "question_drive", "primary": primary,
            "related_question_assessments": assessments}


def agent_delay(rng, control):
    """How long this Drive's agent works: mostly short, sometimes long enough that the other
    host writes the same issue meanwhile; nothing once the day is over."""
    try:
        with open(control) as f:
            slow = json.load(f).get("slow", True)
    except (OSError, ValueError):
        slow = True
    if not slow:
        return 0.0
    roll = rng.random()
    if roll < 0.6:
        return rng.uniform(0.1, 1.0)
    if roll < 0.9:
        return rng.uniform(1.0, 3.0)
    return rng.uniform(3.0, 7.0)


def agent_main(config):
    """Answers one run of `claude`: a Drive with a reply made from its prompt, after a while;
    anything else goes to the fake as it is."""
    args = sys.argv[1:]
    fake = config["fake"]
    if args[:1] != ["-p"] or args[:2] == ["-p", "--safe-mode"] or len(args) != 11:
        os.execv(fake, [fake] + args)
    prompt = b"".join(iter(lambda: os.read(0, 65536), b""))
    text = prompt.decode("utf-8", "replace")
    snapshot = json.loads(text[text.index(CONTEXT_MARKER) + len(CONTEXT_MARKER):])
    rng = random.Random(f"{config['seed']}:{args[10]}:{len(prompt)}")
    scenario = json.dumps({"drives": [{"reply": agent_reply(snapshot, rng)}]}).encode()
    time.sleep(agent_delay(rng, config["control"]))

    # The fake reads the prompt on standard input and its scenario from a file: both are handed
    # over as descriptors, so nothing is left behind when the host kills this run's group.
    read_end, write_end = os.pipe()
    os.write(write_end, scenario)
    os.close(write_end)
    os.set_inheritable(read_end, True)
    stdin_fd = os.open(os.environ.get("TMPDIR", "/tmp"), os.O_TMPFILE | os.O_RDWR, 0o600)
    os.write(stdin_fd, prompt)
    os.lseek(stdin_fd, 0, os.SEEK_SET)
    os.dup2(stdin_fd, 0)
    os.close(stdin_fd)
    env = dict(os.environ, FAKE_CLAUDE_SCENARIO=f"/dev/fd/{read_end}")
    os.execve(fake, [fake] + args, env)


if __name__ == "__main__" and AGENT_CONFIG in os.environ:
    import json
    import random
    import time
    agent_main(json.loads(os.environ[AGENT_CONFIG]))

# --- The day -------------------------------------------------------------------------------

import argparse  # noqa: E402
import collections  # noqa: E402
import fcntl  # noqa: E402
import json  # noqa: E402
import random  # noqa: E402
import re  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import headless_e2e as e2e  # noqa: E402
import github_store_e2e as gse  # noqa: E402

DEADLINE = 60.0
# The hosts refresh until quiet within this long once the work stops.
QUIET_SECONDS = 240.0
USERS = ("ada", "bob")
ASSOCIATIONS = {"ada": "OWNER", "bob": "COLLABORATOR"}
LINEAR_TEAM = "team-shared"
LINEAR_KEYS = {"ada": "lin_api_day_ada", "bob": "lin_api_day_bob"}
LINEAR_USERS = {"ada": "user-ada", "bob": "user-bob"}
LINEAR_WRITES = ("QuorvaleCreateGrilling", "QuorvaleUpdateGrilling", "QuorvaleCreateAnswer")
LINEAR_READS = ("QuorvaleGrillingChanges", "QuorvaleGrillingIssues", "QuorvaleGrillingAnswers",
                "QuorvaleAnswerComments", "QuorvaleGrillingIssue")
GITHUB_WRITES = ("issue_create", "issue_update", "comment_create")
GITHUB_READS = ("list_issues", "list_comments", "issue_read")
WRITTEN_BACK = "it is written back"
# What a host logs for each save of a Drive's result that failed and is tried again, and for a
# result it gave up saving.
SAVED_AGAIN = "its result could not be saved"
TRIED_AGAIN = "it is saved again shortly"
LEFT_TO_RECOVERY = "the Drive is left to recovery"
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
# Commands a host may have in flight at once: a person does not click faster than the page
# answers for long.
IN_FLIGHT = 6


def status_name(status):
    """A stored Drive status ("Due", {"Running": ...}) as the page names it ("due", "running")."""
    name = status if isinstance(status, str) else next(iter(status))
    return re.sub(r"(?<!^)([A-Z])", r"_\1", name).lower()


def live_question(thread):
    """The thread's current question: its last one not superseded."""
    for question in reversed(thread["questions"]):
        if not question["superseded"]:
            return question
    return None


class Clock:
    def __init__(self):
        self.start = time.monotonic()

    def now(self):
        return round(time.monotonic() - self.start, 3)


class LeanHost:
    """One run of tarnwick-headless for a long day: it keeps the answers not yet taken and the
    latest workspace, not every line, and hands each workspace event to `on_workspace`."""

    def __init__(self, machine, name, on_workspace):
        self.name = name
        self.stderr_path = os.path.join(machine.root, f"{name}-stderr.txt")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([e2e.HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr, cwd=machine.root,
                                     env=machine.environment())
        self.on_workspace = on_workspace
        self.faults = []
        self.latest = None
        self.events = 0
        self._answers = {}
        self._callbacks = {}
        self._sent = set()
        self._answered = set()
        self._next_id = 1
        self._eof = False
        self._closed = False
        self._write_lock = threading.Lock()
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for data in self.proc.stdout:
            text = data.decode("utf-8", "replace").rstrip("\n")
            try:
                obj = json.loads(text, object_pairs_hook=e2e.reject_duplicates)
                fault = e2e.shape_fault(obj)
            except ValueError as error:
                obj, fault = None, f"not JSON: {error}"
            if fault is not None:
                with self._changed:
                    self.faults.append(f"{fault}: {text[:300]!r}")
                continue
            if "id" in obj:
                with self._changed:
                    line_id = obj["id"]
                    if line_id not in self._sent or line_id in self._answered:
                        self.faults.append(f"an answer for id {line_id} unsent or twice")
                        continue
                    self._answered.add(line_id)
                    callback = self._callbacks.pop(line_id, None)
                    if callback is None:
                        self._answers[line_id] = obj
                    self._changed.notify_all()
                if callback is not None:
                    callback(obj)
            elif e2e.is_event(obj, "grilling-workspace-updated"):
                with self._changed:
                    self.latest = obj["payload"]
                    self.events += 1
                    self._changed.notify_all()
                self.on_workspace(self, obj["payload"])
        with self._changed:
            self._eof = True
            self._changed.notify_all()

    def send(self, cmd, args=None, callback=None):
        """Sends a command; its answer goes to `callback` (on the reader thread) or waits for
        `answer`."""
        with self._changed:
            line_id = self._next_id
            self._next_id += 1
            self._sent.add(line_id)
            if callback is not None:
                self._callbacks[line_id] = callback
        self._write({"id": line_id, "cmd": cmd, "args": {} if args is None else args})
        return line_id

    def _write(self, obj):
        with self._write_lock:
            try:
                self.proc.stdin.write((e2e.compact(obj) + "\n").encode())
                self.proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass  # the host is gone; a restart follows

    def in_flight(self):
        with self._changed:
            return len(self._callbacks)

    def answer(self, line_id, seconds=DEADLINE):
        deadline = time.monotonic() + seconds
        with self._changed:
            while line_id not in self._answers:
                remaining = deadline - time.monotonic()
                if self._eof or remaining <= 0:
                    raise AssertionError(f"{self.name}: no answer to id {line_id} "
                                         f"({'output ended' if self._eof else 'deadline'})")
                self._changed.wait(remaining)
            return self._answers.pop(line_id)

    def call(self, cmd, args=None, seconds=DEADLINE):
        return self.answer(self.send(cmd, args), seconds)

    def ok(self, cmd, args=None, seconds=DEADLINE):
        line = self.call(cmd, args, seconds)
        if "ok" not in line:
            raise AssertionError(f"{self.name}: {cmd} did not succeed: {line}")
        return line["ok"]

    def settle(self, seconds):
        """Waits for the answers of every command sent with a callback; False at the deadline."""
        deadline = time.monotonic() + seconds
        with self._changed:
            while self._callbacks:
                remaining = deadline - time.monotonic()
                if self._eof or remaining <= 0:
                    return False
                self._changed.wait(remaining)
        return True

    def menu(self, item):
        self._write({"control": "menu", "id": item})

    def kill(self):
        """SIGKILL, as a crash or a power cut ends it."""
        self._closed = True
        self.proc.kill()
        self.proc.wait()
        self._reader.join(DEADLINE)
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self._stderr.close()

    def close(self):
        """Closes standard input and waits for a clean exit; the problems seen, if any."""
        if self._closed:
            return []
        self._closed = True
        problems = []
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=e2e.SHUTDOWN_SECONDS)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            problems.append(f"{self.name} did not stop within {e2e.SHUTDOWN_SECONDS} s of EOF")
        self._reader.join(DEADLINE)
        self.proc.stdout.close()
        self._stderr.close()
        if self.proc.returncode != 0 and not problems:
            problems.append(f"{self.name} exited with status {self.proc.returncode}")
        return problems + self.faults


class Machine(e2e.Folders):
    """One person's machine: configuration, home, agent and logs; its host comes and goes."""

    def __init__(self, root, user, tracker_env, agent_seed, control):
        os.mkdir(root, 0o700)
        super().__init__(root)
        self.user = user
        self.tracker_env = tracker_env
        self.gh_log = os.path.join(root, "gh-log.jsonl")
        self.agent = os.path.join(root, "agent")
        with open(self.agent, "w") as out:
            out.write(f"#!/bin/sh\nexec /usr/bin/python3 {os.path.abspath(__file__)} \"$@\"\n")
        os.chmod(self.agent, 0o700)
        self.agent_config = json.dumps({"fake": os.path.join(e2e.FAKES, "claude"),
                                        "seed": agent_seed, "control": control})
        self.write_scenario([{}])
        self.host = None
        self.store_id = None
        self.identity = None
        self.starts = 0
        self.restarting = False
        # begin_grilling commands sent and not answered yet
        self.beginning = 0
        self.stderr_paths = []

    def environment(self):
        env = super().environment()
        env["TARNWICK_CLAUDE_PATH"] = self.agent
        env[AGENT_CONFIG] = self.agent_config
        env.update(self.tracker_env(self))
        return env


class Day:
    """One tracker's day: the two machines, the workload, and what was seen on the way."""

    def __init__(self, tracker, seconds, seed, root):
        self.tracker = tracker
        self.seconds = seconds
        self.seed = seed
        self.rng = random.Random(f"{seed}:{tracker}")
        self.root = root
        self.clock = Clock()
        self.lock = threading.RLock()
        self.timeline = open(os.path.join(root, "timeline.jsonl"), "w")
        self.control = os.path.join(root, "agent-control.json")
        self.set_agent_slow(True)
        self.counts = collections.Counter()
        # (grilling id, drive id) -> what was first seen of its success
        self.succeeded = {}
        # claims that answered ok: dicts of user, grilling, thread, turn, routed, at
        self.claims = []
        # Answers that answered ok: (user, grilling id, answer id)
        self.answers = []
        # Drives a host showed Interrupted at some time, and those Running when a host was killed
        self.interrupted = set()
        self.running_at_kill = set()
        self.problems = []
        # Why the last round of the end was not quiet yet
        self.unquiet = []
        # ok claims another user's later ok claim took over
        self.overtaken = []
        self.linear = None
        self.repository = None
        if tracker == "github":
            self.repository = os.path.join(root, "github.json")
            with open(self.repository, "w") as out:
                json.dump({"issues": [], "associations": dict(ASSOCIATIONS)}, out)
        else:
            sys.path.insert(0, e2e.FAKES)
            import linear_server
            # Plain http on loopback, as an API base: a release build has no way to send
            # https://api.linear.app to a local fake, and `make bench` runs one.
            self.linear = linear_server.FakeLinearServer(os.path.join(root, "linear"), {
                "tokens": {LINEAR_KEYS[u]: LINEAR_USERS[u] for u in USERS},
                "users": {LINEAR_USERS[u]: {"displayName": u.capitalize()} for u in USERS},
                "teams": {LINEAR_TEAM: {"key": "ENG",
                                        "members": [LINEAR_USERS[u] for u in USERS]}},
            }, plain_http=True).start()
        self.machines = {user: Machine(os.path.join(root, user), user, self.tracker_env,
                                       f"{seed}:{tracker}:{user}", self.control)
                         for user in USERS}

    # --- set-up --------------------------------------------------------------------------

    def tracker_env(self, machine):
        if self.tracker == "github":
            return {"TARNWICK_GH_PATH": os.path.join(e2e.FAKES, "gh"),
                    "FAKE_GH_SCENARIO": json.dumps({"repository": self.repository,
                                                    "login": machine.user,
                                                    "log": machine.gh_log})}
        return {f"TARNWICK_DAY_{user.upper()}_KEY": LINEAR_KEYS[user] for user in USERS}

    def set_agent_slow(self, slow):
        with open(self.control + ".new", "w") as out:
            json.dump({"slow": slow}, out)
        os.replace(self.control + ".new", self.control)

    def note(self, **entry):
        entry["at"] = self.clock.now()
        with self.lock:
            self.timeline.write(json.dumps(entry) + "\n")

    def start_host(self, machine):
        machine.starts += 1
        host = LeanHost(machine, f"{machine.user}-{machine.starts}", self.seen_workspace)
        machine.stderr_paths.append(host.stderr_path)
        # What the host before it left unanswered is never answered.
        machine.beginning = 0
        # Changes wait for the loaded runtime.
        host.ok("get_grilling_workspace", seconds=2 * DEADLINE)
        machine.host = host
        return host

    def connect(self, machine):
        host = machine.host
        if self.tracker == "github":
            added = host.ok("add_github_store_connection", {"request": {
                "name": "Team", "owner": "octo", "repo": "shared"}})
        else:
            added = host.ok("add_linear_store_connection", {"request": {
                "name": "Team", "teamId": LINEAR_TEAM, "apiBase": self.linear.url,
                "credentialKind": "api_key"}})
            host.ok("import_store_credential_from_environment", {"request": {
                "storeConnectionId": added["id"],
                "environmentVariable": f"TARNWICK_DAY_{machine.user.upper()}_KEY"}})
        workspace = host.ok("select_active_store", {"request": {
            "storeConnectionId": added["id"]}})
        machine.store_id = added["id"]
        [connection] = [c for c in workspace["storeConnections"] if c["id"] == added["id"]]
        machine.identity = connection.get("currentUser")
        self.note(kind="connected", user=machine.user, identity=machine.identity)

    # --- what the hosts show ---------------------------------------------------------------

    def seen_workspace(self, host, workspace):
        """Every Drive a host shows Succeeded with its result must stay so on the tracker."""
        with self.lock:
            for grilling in workspace["grillings"]:
                for drive in grilling["drives"]:
                    key = (grilling["id"], drive["id"])
                    if drive["status"] == "interrupted":
                        self.interrupted.add(key)
                    if drive["status"] == "succeeded" and drive.get("result") is not None \
                            and key not in self.succeeded:
                        self.succeeded[key] = {"host": host.name, "at": self.clock.now(),
                                               "target": drive["target"],
                                               "kind": drive["result"]["kind"]}
            # The timeline shows what each host showed, in short, whenever that changes.
            shown = (workspace["activeStoreConnectionId"], len(workspace["grillings"]),
                     tuple(f["message"] for f in workspace["storeFailures"]))
            if getattr(host, "shown", None) != shown:
                host.shown = shown
                self.note(kind="shown", host=host.name, store=shown[0], grillings=shown[1],
                          failures=shown[2])

    def own_running(self, machine):
        """The Drives of the machine's own Grillings its host shows Running."""
        latest = machine.host.latest if machine.host else None
        if latest is None:
            return []
        return [(g["id"], d["id"]) for g in latest["grillings"] if g["isAuthor"]
                for d in g["drives"] if d["status"] == "running"]

    # --- the workload ----------------------------------------------------------------------

    def ready(self):
        return [m for m in self.machines.values()
                if not m.restarting and m.host is not None and m.host.in_flight() < IN_FLIGHT]

    def located(self, machine, grilling):
        return {"storeConnectionId": machine.store_id, "grillingId": grilling["id"]}

    def open_questions(self, machine):
        """(Grilling, thread, live question) of every open thread the host shows; those of a
        Grilling with a Drive running come four times, so that writes meet on one issue."""
        latest = machine.host.latest
        if latest is None:
            return []
        found = []
        for grilling in latest["grillings"]:
            driving = any(d["status"] == "running" for d in grilling["drives"])
            for thread in grilling["threads"]:
                if thread["state"] != "open" or thread["superseded"]:
                    continue
                question = live_question(thread)
                if question is not None:
                    found.extend([(grilling, thread, question)] * (4 if driving else 1))
        return found

    def counted(self, name, machine, extra=None, on_ok=None):
        """A callback that counts the answer as `name`_ok or `name`_refused."""
        def callback(line):
            outcome = "ok" if "ok" in line else "refused"
            with self.lock:
                self.counts[f"{name}_{outcome}"] += 1
                if outcome == "refused":
                    self.counts[f"{name}_refused:{line.get('err', {}).get('code')}"] += 1
            self.note(kind=name, user=machine.user, outcome=outcome,
                      err=line.get("err"), **(extra or {}))
            if on_ok is not None and "ok" in line:
                on_ok(line["ok"])
        return callback

    def act_begin(self, machine):
        latest = machine.host.latest
        open_own = sum(1 for g in latest["grillings"] if g["isAuthor"] and g["outcome"] is None)
        # Begins still unanswered count too, or a burst of them would pass the cap.
        if open_own + machine.beginning >= (4 if machine.user == "ada" else 2):
            return False
        number = self.counts["begin_sent"] + 1
        self.counts["begin_sent"] += 1
        machine.beginning += 1
        counted = self.counted("begin", machine)

        def answered(line):
            machine.beginning -= 1
            counted(line)
        machine.host.send("begin_grilling", e2e.begin_request(
            title=f"Day item {number} by {machine.user}",
            brief=f"Decide item {number} of the day."), answered)
        return True

    def act_answer(self, machine):
        candidates = self.open_questions(machine)
        mine = [c for c in candidates if c[2].get("routedTo") in (None, machine.identity)]
        pool = mine if mine and self.rng.random() < 0.85 else candidates
        if not pool:
            return False
        grilling, thread, question = self.rng.choice(pool)
        body = f"{machine.user.capitalize()} says {self.rng.randrange(100000)}."

        def answered(answer):
            with self.lock:
                self.answers.append((machine.user, grilling["id"], answer["answer"]["id"]))
        machine.host.send("submit_grilling_answer", {"request": {
            **self.located(machine, grilling), "threadId": thread["id"],
            "turn": question["turn"], "body": body}},
            self.counted("answer", machine, {"grilling": grilling["id"], "thread": thread["id"],
                                             "turn": question["turn"]}, answered))
        return True

    def act_claim(self, machine):
        candidates = self.open_questions(machine)
        free = [c for c in candidates if c[2].get("routedTo") is None]
        # Mostly a question nobody holds; now and then one already held, which is refused.
        pool = free if free and self.rng.random() < 0.85 else candidates
        if not pool or (not free and self.rng.random() < 0.7):
            return False
        grilling, thread, question = self.rng.choice(pool)
        host = machine.host
        sent_at = self.clock.now()

        def claimed(line):
            outcome = "ok" if "ok" in line else "refused"
            # The claim's own step emitted its workspace before the answer: the question it
            # routed is the thread's live one there.
            routed_turn, routed_to = None, None
            if outcome == "ok" and host.latest is not None:
                shown = e2e.grilling_in(host.latest, grilling["id"])
                for t in (shown or {}).get("threads", []):
                    if t["id"] == thread["id"]:
                        live = live_question(t)
                        if live is not None and live.get("routedTo") is not None:
                            routed_turn, routed_to = live["turn"], live.get("routedTo")
            with self.lock:
                self.counts[f"claim_{outcome}"] += 1
                if outcome == "refused":
                    self.counts[f"claim_refused:{line['err']['code']}"] += 1
                else:
                    self.claims.append({
                        "user": machine.user, "grilling": grilling["id"],
                        "thread": thread["id"], "turn": routed_turn, "routed": routed_to,
                        "seen_turn": question["turn"], "sent": sent_at,
                        "at": self.clock.now()})
            self.note(kind="claim", user=machine.user, outcome=outcome, err=line.get("err"),
                      grilling=grilling["id"], thread=thread["id"], turn=routed_turn,
                      routed=routed_to, sent=sent_at)
        host.send("claim_grilling_thread", {"request": {
            **self.located(machine, grilling), "threadId": thread["id"]}}, claimed)
        return True

    def act_retry(self, machine):
        latest = machine.host.latest
        stopped = [(g, d) for g in latest["grillings"] if g["isAuthor"]
                   for d in g["drives"]
                   if d["status"] in ("interrupted", "failed") and not d["superseded"]]
        if not stopped:
            return False
        grilling, drive = self.rng.choice(stopped)
        machine.host.send("retry_grilling_drive", {"request": {
            **self.located(machine, grilling), "driveId": drive["id"]}},
            self.counted("retry", machine, {"grilling": grilling["id"], "drive": drive["id"]}))
        return True

    def act_refresh(self, machine):
        machine.host.menu("refresh-stores")
        self.counts["refreshes"] += 1
        return True

    def inject_fault(self):
        """A few failed reads of one kind, on whichever host asks next."""
        if self.tracker == "github":
            call = self.rng.choice(GITHUB_READS)
            times = self.rng.randint(1, 3)

            def add(repo):
                repo["faults"] = [f for f in repo.get("faults", []) if f.get("times", 1) != 0]
                repo["faults"].append({"call": call, "times": times, "status": 502})
            self.change_github(add)
        else:
            if self.linear.state().get("fault"):
                return
            call = self.rng.choice(LINEAR_READS)
            times = self.rng.randint(1, 3)
            self.linear.set_fault({"mode": "status", "status": 502, "operation": call,
                                   "remaining": times})
        self.counts["faults_injected"] += times
        self.note(kind="fault", call=call, times=times)

    def slow_network(self, slow):
        """A spell of a slow network, or its end: the round trip between a host's read of an
        issue and its write landing grows to what GitHub and Linear take on a bad day, so that
        the other host's write lands in between more often. GitHub: the issue's writes land
        late; Linear: the issue's read before a write answers late (its one fault slot is shared
        with the failed reads, so a spell is a number of such reads)."""
        seconds = round(self.rng.uniform(0.2, 0.8), 2)
        if self.tracker == "github":
            self.change_github(lambda repo: repo.update(
                {"slow": {"call": "issue_update", "seconds": seconds}}) if slow
                else repo.pop("slow", None))
        elif slow:
            if self.linear.state().get("fault"):
                return
            self.linear.set_fault({"mode": "delay", "seconds": seconds,
                                   "operation": "QuorvaleGrillingIssue",
                                   "remaining": self.rng.randint(4, 12)})
        if slow:
            self.counts["slow_spells"] += 1
        self.note(kind="slow network", slow=slow, seconds=seconds)

    def clear_faults(self):
        if self.tracker == "github":
            self.change_github(lambda repo: (repo.update({"faults": []}),
                                             repo.pop("slow", None)))
        else:
            self.linear.set_fault(None)

    def change_github(self, edit):
        with open(self.repository + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            with open(self.repository) as f:
                repo = json.load(f)
            edit(repo)
            with open(self.repository + ".new", "w") as out:
                json.dump(repo, out)
            os.replace(self.repository + ".new", self.repository)

    def restart(self, machine, kill):
        """Ends the machine's host (SIGKILL, or a clean close) and starts it again on the same
        configuration folder, in the background so that the other host works on meanwhile."""
        machine.restarting = True
        host = machine.host
        running = self.own_running(machine)

        def go():
            try:
                if kill:
                    host.kill()
                    with self.lock:
                        self.running_at_kill.update(running)
                else:
                    problems = host.close()
                    if problems:
                        with self.lock:
                            self.problems.extend(problems)
                self.start_host(machine)
            except Exception as error:  # noqa: BLE001 - the day goes on, and says so at the end
                with self.lock:
                    self.problems.append(f"restart of {machine.user}: {error}")
            finally:
                machine.restarting = False
        self.counts["restarts"] += 1
        if kill:
            self.counts["sigkills"] += 1
            self.counts["sigkills_mid_drive"] += bool(running)
        self.note(kind="restart", user=machine.user, kill=kill, running=running)
        thread = threading.Thread(target=go, daemon=True)
        thread.start()
        return thread

    @staticmethod
    def sanitizer_reports(path):
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return []
        return [f"{path}: {m}" for m in SANITIZER_MARKERS if m in text]

    def work(self):
        """The day itself: random actions with short random pauses, failed reads now and then,
        and a restart every half minute or so."""
        actions = [(self.act_answer, 34), (self.act_claim, 22), (self.act_refresh, 12),
                   (self.act_begin, 10), (self.act_retry, 6)]
        functions = [a for a, _ in actions]
        weights = [w for _, w in actions]
        started = time.monotonic()
        end = started + self.seconds
        next_fault = started + self.rng.uniform(4, 12)
        next_spell = started + self.rng.uniform(3, 10)
        slow = False
        # The first restart comes within the first half of a short day too.
        next_restart = started + self.rng.uniform(0.3, 0.5) * min(self.seconds, 60)
        restarts = []
        while time.monotonic() < end:
            now = time.monotonic()
            if now >= next_fault:
                self.inject_fault()
                next_fault = now + self.rng.uniform(4, 12)
            if now >= next_spell:
                slow = not slow
                self.slow_network(slow)
                next_spell = now + self.rng.uniform(8, 20)
            if now >= next_restart and not any(m.restarting for m in self.machines.values()):
                kill = self.rng.random() < 0.6
                busy = [m for m in self.machines.values() if self.own_running(m)]
                if kill and busy:
                    machine = self.rng.choice(busy)
                else:
                    machine = self.machines[self.rng.choice(USERS)]
                restarts.append(self.restart(machine, kill))
                next_restart = now + self.rng.uniform(18, 35)
            ready = self.ready()
            if ready:
                machine = self.rng.choice(ready)
                action = self.rng.choices(functions, weights)[0]
                if machine.host.latest is not None and action(machine):
                    self.counts["actions"] += 1
            # The pause between one person's clicks: part of the workload, seeded.
            time.sleep(self.rng.uniform(0.01, 0.15))
        for thread in restarts:
            thread.join(4 * DEADLINE)

    # --- the end of the day ----------------------------------------------------------------

    def tracker_grillings(self):
        """Every Grilling the tracker holds, decoded from its issue: {id: stored Grilling}."""
        if self.tracker == "github":
            with open(self.repository) as f:
                issues = json.load(f)["issues"]
            bodies = [i.get("body") or "" for i in issues]
        else:
            bodies = [i.get("description") or "" for i in self.linear.state().get("issues", [])
                      if not i.get("deleted") and not i.get("trashed")]
        found = {}
        for body in bodies:
            if gse.GRILLING_START in body:
                grilling = gse.stored_grilling(body)
                found[grilling["id"]] = grilling
        return found

    @staticmethod
    def stored_view(grilling):
        """What a host must show of a stored Grilling: its Drives' states and its questions'
        routings and supersession."""
        drives = {d["id"]: status_name(d["status"]) for d in grilling["drives"]}
        questions = {}
        for thread in grilling["threads"]:
            for question in thread["questions"]:
                turn = question["turn"]
                number = turn["turn"] if isinstance(turn, dict) else turn
                questions[f"{thread['id']}/{number}"] = (question["routed_to"],
                                                         bool(question["superseded"]))
        return {"drives": drives, "questions": questions}

    @staticmethod
    def shown_view(grilling):
        drives = {d["id"]: d["status"] for d in grilling["drives"]}
        questions = {f"{t['id']}/{q['turn']}": (q.get("routedTo"), bool(q["superseded"]))
                     for t in grilling["threads"] for q in t["questions"]}
        return {"drives": drives, "questions": questions}

    def differences(self, stored, workspace):
        """How a host's workspace differs from the tracker: a list of short texts."""
        shown = {g["id"]: g for g in workspace["grillings"]}
        out = []
        for missing in sorted(set(stored) - set(shown)):
            out.append(f"{missing}: on the tracker, not shown")
        for extra in sorted(set(shown) - set(stored)):
            out.append(f"{extra}: shown, not on the tracker")
        for grilling_id in sorted(set(stored) & set(shown)):
            want = self.stored_view(stored[grilling_id])
            got = self.shown_view(shown[grilling_id])
            if want != got:
                for part in ("drives", "questions"):
                    for key in sorted(set(want[part]) | set(got[part])):
                        if want[part].get(key) != got[part].get(key):
                            out.append(f"{grilling_id} {part} {key}: tracker "
                                       f"{want[part].get(key)}, host {got[part].get(key)}")
        return out

    def quiet(self):
        """Refreshes both hosts until they run nothing, the tracker stops changing and both
        show what it holds: (the hosts' last workspaces, the tracker's Grillings, quiet)."""
        deadline = time.monotonic() + QUIET_SECONDS
        previous = None
        steady = 0
        rounds = 0
        workspaces = {}
        while time.monotonic() < deadline:
            rounds += 1
            reasons = []
            for user, machine in self.machines.items():
                refreshed = machine.host.call("refresh_grillings", seconds=2 * DEADLINE)
                if "ok" in refreshed:
                    workspaces[user] = refreshed["ok"]["workspace"]
                else:
                    reasons.append(f"{user}'s refresh failed: {refreshed}")
            stored = self.tracker_grillings()
            reasons += [f"{user}'s host shows Drive {d['id']} of Grilling {g['id']} {d['status']}"
                        for user, w in workspaces.items() for g in w["grillings"]
                        for d in g["drives"] if d["status"] in ("running", "due")]
            reasons += [f"{user}: {d}" for user, w in workspaces.items()
                        for d in self.differences(stored, w)]
            if stored != previous:
                reasons.append("the tracker changed since the last round")
            self.unquiet = reasons
            steady = 0 if reasons else steady + 1
            previous = stored
            if steady >= 2:
                break
        self.counts["quiet_rounds"] = rounds
        return workspaces, previous, steady >= 2

    def check(self, workspaces, stored, quiet):
        """The loss counts, with a line for each loss."""
        losses = collections.OrderedDict(results_lost=[], drives_left_running=[],
                                         claims_lost=[], views_differ=[])
        for (grilling_id, drive_id), seen in sorted(self.succeeded.items()):
            grilling = stored.get(grilling_id)
            drive = None if grilling is None else next(
                (d for d in grilling["drives"] if d["id"] == drive_id), None)
            if drive is None or status_name(drive["status"]) != "succeeded" \
                    or drive.get("result") is None:
                if grilling is None:
                    there = "no Grilling"
                elif drive is None:
                    there = "no Drive"
                else:
                    there = status_name(drive["status"])
                    there += "" if drive.get("result") is not None else ", no result"
                losses["results_lost"].append(
                    f"Grilling {grilling_id} Drive {drive_id} ({seen['target']}, "
                    f"{seen['kind']}) shown succeeded by {seen['host']} at {seen['at']} s; on "
                    f"the tracker: {there}")
        for grilling_id, grilling in sorted(stored.items()):
            for drive in grilling["drives"]:
                if status_name(drive["status"]) == "running":
                    losses["drives_left_running"].append(
                        f"Grilling {grilling_id} Drive {drive['id']} Running on the tracker")
        for user, workspace in workspaces.items():
            for grilling in workspace["grillings"]:
                for drive in grilling["drives"]:
                    if drive["status"] == "running":
                        losses["drives_left_running"].append(
                            f"Grilling {grilling['id']} Drive {drive['id']} shown Running by "
                            f"{user}'s host")
        for claim in self.claims:
            holder = self.claim_holder(claim, stored)
            if holder is not None:
                losses["claims_lost"].append(holder)
        if not quiet:
            losses["views_differ"].append(f"the hosts were not quiet within {QUIET_SECONDS} s")
            losses["views_differ"].extend(f"last round: {r}" for r in self.unquiet)
        if quiet:
            for user, workspace in workspaces.items():
                losses["views_differ"].extend(f"{user}: {d}"
                                              for d in self.differences(stored, workspace))
        return losses

    def claim_holder(self, claim, stored):
        """Why an ok claim no longer holds, or None when it holds or is excused."""
        grilling = stored.get(claim["grilling"])
        if grilling is None:
            return f"claim {claim}: the Grilling is not on the tracker"
        [thread] = [t for t in grilling["threads"] if t["id"] == claim["thread"]] or [None]
        if thread is None:
            return f"claim {claim}: the thread is not on the tracker"
        identity = claim["routed"] or self.machines[claim["user"]].identity

        def number(q):
            return q["turn"]["turn"] if isinstance(q["turn"], dict) else q["turn"]
        questions = [q for q in thread["questions"]
                     if claim["turn"] is None or number(q) == claim["turn"]]
        if claim["turn"] is None:
            # The host's workspace did not show which question it routed: any of the thread's,
            # else the one its user saw when claiming.
            if any(q["routed_to"] == identity or q["superseded"] for q in questions):
                return None
            seen = [q for q in questions if number(q) == claim["seen_turn"]]
            if not seen:
                return f"claim {claim}: no question of the thread routed to {identity}"
            claim = {**claim, "turn": claim["seen_turn"]}
            questions = seen
        if not questions:
            return f"claim {claim}: the question is not on the tracker"
        question = questions[0]
        if question["superseded"] or thread.get("superseded"):
            self.counts["claims_superseded"] += 1
            return None
        if question["routed_to"] == identity:
            return None
        # Another user's claim of the question that answered ok after this one: the product
        # refuses that while the question is routed, so this claim was erased before it landed;
        # the later claim then stands. Counted and shown apart.
        later = [c for c in self.claims if c["user"] != claim["user"]
                 and c["grilling"] == claim["grilling"] and c["thread"] == claim["thread"]
                 and c["turn"] == claim["turn"] and c["at"] > claim["at"]]
        if later and question["routed_to"] == (later[-1]["routed"]
                                                or self.machines[later[-1]["user"]].identity):
            self.overtaken.append(f"{claim['user']}'s claim of thread {claim['thread']} turn "
                                  f"{claim['turn']} in Grilling {claim['grilling']} (ok at "
                                  f"{claim['at']} s), then {later[-1]['user']}'s (sent at "
                                  f"{later[-1]['sent']} s, ok at {later[-1]['at']} s)")
            return None
        # Routed to nobody where no claim could be made now: the claim was erased, and a host
        # writes a claim back only on the current question of an open thread, Answers or not.
        live = [q for q in thread["questions"] if not q["superseded"]]
        if question["routed_to"] is None and (thread["state"] != "Open"
                                              or live[-1] is not question):
            self.counts["claims_passed"] += 1
            return None
        return (f"claim {claim}: the question is routed to {question['routed_to']!r} on the "
                f"tracker")

    def writes(self):
        if self.tracker == "github":
            gh = gse.fake_gh()
            kinds = collections.Counter()
            for machine in self.machines.values():
                if not os.path.exists(machine.gh_log):
                    continue
                with open(machine.gh_log) as f:
                    for line in f:
                        try:
                            kinds[gh.call_kind(json.loads(line)["args"])] += 1
                        except ValueError:
                            continue
            return sum(kinds[k] for k in GITHUB_WRITES), sum(kinds.values())
        requests = self.linear.requests()
        return (sum(1 for r in requests if r.get("operation") in LINEAR_WRITES), len(requests))

    def written_back(self):
        """The write-backs the hosts logged, by what was lost: {"the end of a run": n, ...}."""
        found = collections.Counter()
        for machine in self.machines.values():
            for path in machine.stderr_paths:
                with open(path, "rb") as f:
                    for line in f.read().decode("utf-8", "replace").splitlines():
                        if WRITTEN_BACK in line:
                            lost = re.search(r"had lost (the end|the start|a claim)", line)
                            found[lost.group(1) if lost else "other"] += 1
        return found

    def result_saves(self):
        """What the hosts logged of a Drive's result they could not save: (how many saves they
        tried again, the line of each result they gave up and left to recovery)."""
        tried_again, dropped = 0, []
        for machine in self.machines.values():
            for path in machine.stderr_paths:
                with open(path, "rb") as f:
                    for line in f.read().decode("utf-8", "replace").splitlines():
                        if SAVED_AGAIN not in line:
                            continue
                        if TRIED_AGAIN in line:
                            tried_again += 1
                        elif LEFT_TO_RECOVERY in line:
                            dropped.append(f"{machine.user}: {line}")
        return tried_again, dropped

    def run(self):
        """The whole day; answers (figures, losses)."""
        for machine in self.machines.values():
            self.start_host(machine)
            self.connect(machine)
        self.note(kind="work", seconds=self.seconds)
        executable = os.stat(e2e.HOST).st_mtime_ns
        began = time.monotonic()
        self.work()
        worked = time.monotonic() - began

        # The end of the day: no more failed reads or slow agents, and nothing left unanswered.
        self.clear_faults()
        self.set_agent_slow(False)
        for machine in self.machines.values():
            if not machine.host.settle(2 * DEADLINE):
                self.problems.append(f"{machine.user}'s host left commands unanswered")
        quiet_began = time.monotonic()
        workspaces, stored, quiet = self.quiet()
        quieted = time.monotonic() - quiet_began
        losses = self.check(workspaces, stored, quiet)
        for grilling in stored.values():
            for drive in grilling["drives"]:
                if status_name(drive["status"]) == "interrupted":
                    self.interrupted.add((grilling["id"], drive["id"]))
                elif status_name(drive["status"]) == "failed":
                    self.counts["drives_failed"] += 1
        # Interrupted at some time in the day (a retry may have run them again since).
        self.counts["drives_interrupted"] = len(self.interrupted)
        self.counts["drives_interrupted_by_sigkill"] = len(self.interrupted & self.running_at_kill)

        # Answers that answered ok are shown by both hosts at the end.
        shown_answers = {user: {a["id"] for g in w["grillings"]
                                for t in g["threads"] for q in t["questions"]
                                for a in q["answers"]}
                         for user, w in workspaces.items()}
        answers_missing = [(u, g, a) for u, g, a in self.answers
                           if any(a not in shown for shown in shown_answers.values())]
        if self.seconds >= 30 and not self.counts["answer_ok"]:
            self.problems.append("no Answer landed all day: the workload did not run")
        # What the hosts still report they cannot do once quiet (shown, not counted as loss).
        failures_at_end = [f"{user}: {f['message']}" for user, w in workspaces.items()
                           for f in w["storeFailures"]]
        for machine in self.machines.values():
            problems = machine.host.close()
            self.problems.extend(problems)
            for path in machine.stderr_paths:
                self.problems.extend(self.sanitizer_reports(path))
        if os.stat(e2e.HOST).st_mtime_ns != executable:
            self.problems.append(f"{e2e.HOST} changed during the day: the restarts ran another "
                                 "build")
        writes, requests = self.writes()
        written_back = self.written_back()
        saves_tried_again, results_dropped = self.result_saves()
        drive_runs = sum(len(m.drive_runs()) for m in self.machines.values())
        figures = collections.OrderedDict([
            ("tracker", self.tracker),
            ("seed", self.seed),
            ("seconds", round(worked, 1)),
            ("quiet_seconds", round(quieted, 1)),
            ("grillings", len(stored)),
            ("grillings_begun", self.counts["begin_ok"]),
            ("answers", self.counts["answer_ok"]),
            ("answers_refused", self.counts["answer_refused"]),
            ("claims_ok", self.counts["claim_ok"]),
            ("claims_refused", self.counts["claim_refused"]),
            ("drives_run", drive_runs),
            ("drives_succeeded_seen", len(self.succeeded)),
            ("drives_interrupted", self.counts["drives_interrupted"]),
            ("drives_interrupted_by_sigkill", self.counts["drives_interrupted_by_sigkill"]),
            ("drives_failed", self.counts["drives_failed"]),
            ("retries", self.counts["retry_ok"]),
            ("restarts", self.counts["restarts"]),
            ("sigkills", self.counts["sigkills"]),
            ("sigkills_mid_drive", self.counts["sigkills_mid_drive"]),
            ("faults_injected", self.counts["faults_injected"]),
            ("slow_spells", self.counts["slow_spells"]),
            ("writes", writes),
            ("tracker_requests", requests),
            ("written_back", sum(written_back.values())),
            ("written_back_of", dict(sorted(written_back.items()))),
            ("result_saves_tried_again", saves_tried_again),
            ("claims_superseded", self.counts["claims_superseded"]),
            ("claims_overtaken", len(self.overtaken)),
            ("claims_passed", self.counts["claims_passed"]),
            ("answers_missing", len(answers_missing)),
            ("store_failures_at_end", len(failures_at_end)),
            ("refusals", {k.split(":", 1)[1] + f" ({k.split('_')[0]})": v
                          for k, v in sorted(self.counts.items()) if ":" in k}),
            ("results_lost", len(losses["results_lost"])),
            ("drives_left_running", len(losses["drives_left_running"])),
            ("claims_lost", len(losses["claims_lost"])),
            ("results_dropped", len(results_dropped)),
            ("views_differ", len(losses["views_differ"])),
            ("host_problems", len(self.problems)),
        ])
        details = {name: lines for name, lines in losses.items() if lines}
        if answers_missing:
            details["answers_missing"] = [f"{u}'s Answer {a} to Grilling {g}"
                                          for u, g, a in answers_missing]
        if results_dropped:
            details["results_dropped"] = results_dropped
        if failures_at_end:
            details["store_failures_at_end"] = failures_at_end
        if self.overtaken:
            details["claims_overtaken"] = self.overtaken
        if self.problems:
            details["host_problems"] = self.problems
        self.timeline.close()
        if self.linear is not None:
            self.linear.stop()
        return figures, details


TABLE = [("duration (s)", "seconds"), ("quiet after (s)", "quiet_seconds"),
         ("Grillings", "grillings"), ("Answers ok / refused", ("answers", "answers_refused")),
         ("claims ok / refused", ("claims_ok", "claims_refused")),
         ("Drives run", "drives_run"), ("Drives seen succeeded", "drives_succeeded_seen"),
         ("Drives interrupted (by SIGKILL)", ("drives_interrupted",
                                              "drives_interrupted_by_sigkill")),
         ("Drives failed", "drives_failed"),
         ("restarts (SIGKILL, mid-Drive)", ("restarts", "sigkills", "sigkills_mid_drive")),
         ("failed reads injected", "faults_injected"), ("slow network spells", "slow_spells"),
         ("writes made", "writes"),
         ("tracker requests", "tracker_requests"), ("write-backs logged", "written_back"),
         ("  of which", "written_back_of"),
         ("result saves tried again", "result_saves_tried_again"),
         ("results lost", "results_lost"), ("Drives left Running", "drives_left_running"),
         ("claims lost", "claims_lost"), ("claims overtaken (not lost)", "claims_overtaken"),
         ("claims erased, then asked on (not lost)", "claims_passed"),
         ("results dropped (save failed)", "results_dropped"),
         ("views differ", "views_differ"),
         ("store failures shown at the end", "store_failures_at_end"),
         ("host problems (exit, sanitizer)", "host_problems")]


def table(figures):
    lines = [f"team day on {figures['tracker']} (seed {figures['seed']})"]
    for label, keys in TABLE:
        value = " / ".join(str(figures[k]) for k in keys) if isinstance(keys, tuple) \
            else str(figures[keys])
        lines.append(f"  {label:<34} {value}")
    return "\n".join(lines)


LOSS_KEYS = ("results_lost", "drives_left_running", "claims_lost", "results_dropped",
             "views_differ", "host_problems")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="the tarnwick-headless executable")
    parser.add_argument("--fakes", required=True, help="the folder of the fakes")
    parser.add_argument("--tracker", choices=("github", "linear", "both"), default="both")
    parser.add_argument("--seconds", type=float, default=180.0, help="of work per tracker")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", action="store_true",
                        help="keep the work folder (it is kept anyway when something was lost)")
    # Not TMPDIR: run_with_keyring points that into a scratch folder it removes at the end.
    parser.add_argument("--work-dir", default="/tmp",
                        help="where the day's folder is made (default /tmp)")
    args = parser.parse_args()
    e2e.HOST = os.path.realpath(args.host)
    e2e.FAKES = os.path.realpath(args.fakes)

    trackers = ("github", "linear") if args.tracker == "both" else (args.tracker,)
    results = collections.OrderedDict()
    failed = False
    for tracker in trackers:
        root = os.path.realpath(tempfile.mkdtemp(prefix=f"team-day-{tracker}-",
                                                 dir=args.work_dir))
        day = Day(tracker, args.seconds, args.seed, root)
        try:
            figures, details = day.run()
        except Exception:
            print(f"the day on {tracker} broke off; its folder is kept: {root}", file=sys.stderr)
            raise
        lost = any(figures[k] for k in LOSS_KEYS)
        failed = failed or lost
        print(table(figures), flush=True)
        for name, lines in details.items():
            print(f"  {name}:", file=sys.stderr)
            for line in lines[:40]:
                print(f"    {line}", file=sys.stderr)
            if len(lines) > 40:
                print(f"    ... and {len(lines) - 40} more", file=sys.stderr)
        if lost or args.keep:
            print(f"  work folder kept: {root}", flush=True)
        else:
            shutil.rmtree(root, ignore_errors=True)
        results[tracker] = figures
    print(json.dumps({"seed": args.seed, "trackers": results}))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
