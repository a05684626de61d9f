#!/usr/bin/python3
"""End-to-end tests of the headless host itself: the lines it refuses, and how it ends.

A signal ends the host as closing its input does, killing the agents of running Drives with
everything they started; after a crash (SIGKILL) the next start kills what the agent left behind
before recovery marks its Drive interrupted. Run it like headless_e2e.py, under
tests/keyring/run_with_keyring:

  run_with_keyring python3 host_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as base  # noqa: E402

JOURNAL = "running-children.json"


def still_running(pid):
    """True while `pid` runs and is not a zombie."""
    return not base.wait_until_gone(pid, 0)


def abandon(host):
    """Takes a host killed on purpose out of the clean-exit checks of the test's end."""
    host._closed = True
    host._reader.join(base.DEADLINE_SECONDS)
    try:
        host.proc.stdin.close()
    except BrokenPipeError:
        pass
    host.proc.stdout.close()
    host._stderr.close()


class HostE2E(base.HeadlessE2E):
    def drive_with_grandchild(self, host):
        """Begins a Grilling whose agent starts a grandchild holding its pipes and hangs; answers
        the Grilling id, the Drive id, the agent's pid and the grandchild's."""
        fifos = []
        for name in ("started", "grandchild"):
            path = os.path.join(self.root, f"{name}-{len(self.agent_pids)}.fifo")
            os.mkfifo(path, 0o600)
            # Opened before the agent writes, so its writes never wait for a reader.
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, fd)
            fifos.append((path, fd))
        (started, started_fd), (grandchild, grandchild_fd) = fifos
        self.folders.write_scenario([{"started": started, "grandchild": grandchild, "hang": True}])
        workspace = host.ok("get_grilling_workspace")
        begun, _ = self.begin(host, workspace["activeStoreConnectionId"])
        agent = int(base.read_fifo_line(started_fd, base.DEADLINE_SECONDS))
        self.agent_pids.append(agent)
        held = int(base.read_fifo_line(grandchild_fd, base.DEADLINE_SECONDS))
        self.agent_pids.append(held)
        return begun["grilling"]["id"], begun["initialDrive"]["driveId"], agent, held

    def journalled_groups(self):
        with open(os.path.join(self.folders.config, JOURNAL)) as f:
            return [entry["group"] for entry in json.load(f)["groups"]]

    def test_a_signal_shuts_down_like_the_end_of_input_and_kills_the_agents_group(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                host = self.start_host()
                _, _, agent, held = self.drive_with_grandchild(host)
                self.assertIn(agent, self.journalled_groups())
                host.proc.send_signal(signum)
                # close() requires the exit status 0 of an orderly shutdown.
                host.close()
                self.assertTrue(base.wait_until_gone(agent, base.DEADLINE_SECONDS),
                                f"agent {agent} still runs")
                self.assertTrue(base.wait_until_gone(held, base.DEADLINE_SECONDS),
                                f"grandchild {held} still runs")
                self.assertNotIn(agent, self.journalled_groups())

    def test_the_next_start_kills_what_a_crashed_host_left_running(self):
        host = self.start_host()
        grilling_id, drive_id, agent, held = self.drive_with_grandchild(host)
        host.proc.kill()
        host.proc.wait()
        abandon(host)
        # The parent-death signal ends the agent only; its grandchild lives on, re-parented.
        self.assertTrue(base.wait_until_gone(agent, base.DEADLINE_SECONDS),
                        f"agent {agent} still runs")
        self.assertTrue(still_running(held), f"grandchild {held} ended with the host")
        self.assertIn(agent, self.journalled_groups())

        restarted = self.start_host()
        restarted.wait_for(base.drive_status_is(grilling_id, drive_id, "interrupted"),
                           "the interrupted Drive")
        self.assertTrue(base.wait_until_gone(held, base.DEADLINE_SECONDS),
                        f"grandchild {held} survived the next start")
        self.assertIn("left running by an earlier run", restarted.stderr_text())
        self.assertNotIn(agent, self.journalled_groups())
        restarted.close()

    def test_an_envelope_with_a_repeated_key_or_args_that_is_not_an_object_is_refused(self):
        host = self.start_host()
        duplicate = 'duplicate key "{}" in a line'
        not_object = '"args" must be a JSON object'
        cases = [
            ('{"id":901,"cmd":"get_grilling_workspace","cmd":"no_such_command"}',
             duplicate.format("cmd")),
            ('{"id":902,"id":903,"cmd":"get_grilling_workspace"}', duplicate.format("id")),
            ('{"id":904,"cmd":"get_grilling_workspace","args":{},"args":{}}',
             duplicate.format("args")),
            ('{"control":"menu","id":"app-refresh-request","id":"refresh-stores"}',
             duplicate.format("id")),
            ('{"control":"menu","control":"folderPicker","id":"app-refresh-request"}',
             duplicate.format("control")),
            ('{"control":"folderPicker","answer":"cancel","answer":"closed"}',
             duplicate.format("answer")),
            ('{"id":905,"cmd":"get_grilling_workspace","args":[]}', not_object),
            ('{"id":906,"cmd":"get_grilling_workspace","args":null}', not_object),
            ('{"id":907,"cmd":"get_grilling_workspace","args":"{}"}', not_object),
            ('{"id":908,"cmd":"get_grilling_workspace","args":7}', not_object),
        ]
        start = host.count()
        for line, _ in cases:
            host.proc.stdin.write((line + "\n").encode())
        host.proc.stdin.flush()
        # Refusals are written while their line is read, so all come before the next answer.
        answered_at, _ = host.answer(host.send("get_grilling_workspace"))
        refusals = [line for line in host.objects(start, answered_at) if "malformed" in line]
        self.assertEqual([json.loads(line["malformed"]) for line in refusals],
                         [{"protocolError": text} for _, text in cases])
        # Expected here; anything else the host wrote stays a fault.
        host.faults = [fault for fault in host.faults if "the host refused a line" not in fault]
        self.assertEqual(host.faults, [])
        host.close()


# Only this file's own tests: the inherited ones run in headless_e2e.py.
for _name in [name for name in dir(base.HeadlessE2E) if name.startswith("test_")]:
    setattr(HostE2E, _name, None)


if __name__ == "__main__":
    base.main(__doc__.splitlines()[0])
