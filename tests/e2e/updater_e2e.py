#!/usr/bin/python3
"""End to end: the self-update through the headless host `tarnwick-headless`.

The host runs from a bundle (`apps/Tarnwick.app/bin/tarnwick`, a hard link to the host, or a
copy) and reaches the fake release site (tests/fakes/release_site.py) through the test builds'
connect-to and CA-file seams. It is asked for an update, which it offers, then told to apply it.
The release's bundle holds the updater's probe program (app/tests/updater/probe), which
prints "started <label> <pid>" when it starts: the same process, now the new build, says so on
the same standard output, and the old bundle is gone.

  updater_e2e.py --host PATH/tarnwick-headless --probe PATH/updater_probe --fakes tests/fakes
"""

import argparse
import hashlib
import json
import os
import queue
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

HOST = None
PROBE = None
FAKES = None
DEADLINE_SECONDS = 60.0
OFFERED = "0123456789abcdef0123456789abcdef01234567"
ASSET = "Tarnwick-0123456.tar.gz"


class Lines:
    """The lines a child writes, each waited for with a deadline."""

    def __init__(self, stream):
        self._queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._queue.put(line.decode("utf-8", "replace").rstrip("\n"))
        self._queue.put(None)

    def next(self, seconds=DEADLINE_SECONDS):
        try:
            return self._queue.get(timeout=seconds)
        except queue.Empty:
            raise AssertionError("no line within %s seconds" % seconds)


def make_bundle(parent, label, program, link=False):
    bundle = os.path.join(parent, "Tarnwick.app")
    os.makedirs(os.path.join(bundle, "bin"))
    with open(os.path.join(bundle, "label"), "w") as f:
        f.write(label + "\n")
    exe = os.path.join(bundle, "bin", "tarnwick")
    try:
        if not link:
            raise OSError("copy wanted")
        os.link(program, exe)
    except OSError:
        shutil.copy2(program, exe)
    return bundle


class UpdaterEndToEnd(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tarnwick-updater-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        for name in ("apps", "tmp", "home", "config", "work", "site", "release"):
            os.makedirs(os.path.join(self.root, name))
        self.apps = os.path.join(self.root, "apps")
        self.bundle = make_bundle(self.apps, "old", HOST, link=True)

        release = os.path.join(self.root, "release")
        make_bundle(release, "new", PROBE)
        archive = os.path.join(self.root, "site", ASSET)
        with tarfile.open(archive, "w:gz", compresslevel=1) as tar:
            tar.add(os.path.join(release, "Tarnwick.app"), arcname="Tarnwick.app")
        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(self.root, "site", "latest.json"), "w") as f:
            json.dump({"commit": OFFERED, "shortCommit": OFFERED[:7], "asset": ASSET,
                       "sha256": digest, "published": "2025-01-01T00:00:00Z"}, f)

        self.site = subprocess.Popen(
            [sys.executable, os.path.join(FAKES, "release_site.py"),
             "--site", os.path.join(self.root, "site"),
             "--cert-dir", os.path.join(self.root, "ca")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(self.site.wait, 30)
        self.addCleanup(self.site.kill)
        self.site_lines = Lines(self.site.stdout)
        self.ready = json.loads(self.site_lines.next())

    def environment(self):
        env = dict(os.environ)
        env.pop("TARNWICK_UPDATE_ALLOW_DEV", None)
        env.update({
            "HOME": os.path.join(self.root, "home"),
            "TMPDIR": os.path.join(self.root, "tmp"),
            "TARNWICK_CONFIG_DIR": os.path.join(self.root, "config"),
            "TARNWICK_CONTEXT_ROOT": os.path.join(self.root, "work"),
            "TARNWICK_TEST_CONNECT_TO": self.ready["connectTo"],
            "TARNWICK_TEST_CA_FILE": self.ready["caFile"],
            "UPDATER_PROBE_LOG": os.path.join(self.root, "started.log"),
        })
        return env

    def test_check_apply_and_restart_into_the_new_build(self):
        host = subprocess.Popen([os.path.join(self.bundle, "bin", "tarnwick")],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, cwd=self.root,
                                env=self.environment())
        self.addCleanup(lambda: host.poll() is None and host.kill())
        out = Lines(host.stdout)

        def call(number, command):
            host.stdin.write((json.dumps({"id": number, "cmd": command, "args": {}}) + "\n")
                             .encode())
            host.stdin.flush()

        call(1, "check_for_tarnwick_update")
        line = out.next()
        while not line.startswith('{"id":1'):
            line = out.next()
        self.assertEqual(json.loads(line),
                         {"id": 1, "ok": {"commit": OFFERED, "commitShort": OFFERED[:7]}})

        call(2, "apply_tarnwick_update")
        # No answer: the next line comes from the new build, in the same process.
        line = out.next()
        while line.startswith('{"event"'):
            line = out.next()
        self.assertEqual(line, "started new %d" % host.pid)
        host.stdin.close()
        self.assertEqual(host.wait(DEADLINE_SECONDS), 0)

        with open(os.path.join(self.bundle, "label")) as f:
            self.assertEqual(f.read(), "new\n")
        self.assertEqual(sorted(os.listdir(self.apps)), [".tarnwick-install.lock", "Tarnwick.app"])
        self.assertEqual(os.listdir(os.path.join(self.root, "tmp")), [])


def main():
    global HOST, PROBE, FAKES
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--fakes", required=True)
    args, rest = parser.parse_known_args()
    HOST = os.path.abspath(args.host)
    PROBE = os.path.abspath(args.probe)
    FAKES = os.path.abspath(args.fakes)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
