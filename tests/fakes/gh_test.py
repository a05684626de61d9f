#!/usr/bin/python3
"""Tests of the fake `gh` (tests/fakes/gh) answering from a repository file, run as the
application runs it: a child process with FAKE_GH_SCENARIO naming the file and the login.

    python3 tests/fakes/gh_test.py [-v] [TestCase.test_name ...]

Each test makes its own repository file, so no test sees another's counts or members.
"""
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from linear_server_test import DEADLINE_SECONDS, wait_for  # the same wait, with its deadline

GH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gh")
HOST = "github.com"
ISSUES = "/repos/octo/grillings/issues"



def read_args(number, tag=None):
    """A single issue's read, as the application asks it."""
    args = ["api", "--hostname", HOST, "--include"]
    if tag is not None:
        args += ["--header", "If-None-Match: " + tag]
    return args + [f"{ISSUES}/{number}"]


def update_args(number, include=True):
    """An issue's update, as the application sends it."""
    args = ["api", "--hostname", HOST, "--method", "PATCH", f"{ISSUES}/{number}", "--input", "-"]
    return args + ["--include"] if include else args


class Run:
    """One finished run of the fake: its status, its output, and the head and body of it."""

    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.status_line = None
        self.headers = {}
        self.body = stdout
        if stdout.startswith("HTTP/"):
            head, _, self.body = stdout.partition("\r\n\r\n")
            self.status_line, _, fields = head.partition("\n")
            for field in fields.split("\r\n"):
                name, _, value = field.partition(":")
                self.headers[name.strip().lower()] = value.strip()

    @property
    def json(self):
        return json.loads(self.body)

    @property
    def tag(self):
        return self.headers.get("etag")


class RepositoryCase(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="gh-fake-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.path = os.path.join(folder, "repository.json")
        self.write({"login": "ada", "labels": ["quorvale-grilling"], "issues": [
            {"id": 1001, "number": 1, "title": "First", "body": "first body",
             "labels": ["quorvale-grilling"]},
            {"id": 1002, "number": 2, "title": "A change", "body": "pull request body",
             "pull_request": {"url": "https://api.github.com/repos/octo/grillings/pulls/2"}}],
            "comments": [{"id": 4001, "issue": 1, "body": "an answer",
                          "user": {"login": "bob"}, "author_association": "MEMBER"}]})

    def write(self, repo):
        with open(self.path + ".new", "w") as f:
            json.dump(repo, f)
        os.replace(self.path + ".new", self.path)

    def read(self):
        with open(self.path) as f:
            return json.load(f)

    def change(self, change):
        """Changes the file as another writer would: under the fake's lock, replaced whole."""
        with open(self.path + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            repo = self.read()
            change(repo)
            self.write(repo)

    def start(self, args, stdin=None, login="ada"):
        scenario = {"repository": self.path, "login": login}
        process = subprocess.Popen(
            [GH] + args, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, FAKE_GH_SCENARIO=json.dumps(scenario)))
        self.addCleanup(lambda: process.poll() is None and process.kill())
        if stdin is not None:
            process.stdin.write(stdin.encode())
            process.stdin.close()
            # Sent whole now, so that communicate() leaves it alone.
            process.stdin = None
        return process

    def finish(self, process):
        # Bytes, decoded here: text mode would turn the head's CR LF into LF.
        stdout, stderr = process.communicate(timeout=DEADLINE_SECONDS)
        return Run(process.returncode, stdout.decode(), stderr.decode())

    def gh(self, args, stdin=None, login="ada"):
        return self.finish(self.start(args, stdin, login))

    def update(self, number, body, login="ada", include=True):
        return self.gh(update_args(number, include), json.dumps({"body": body}), login)


class SingleIssueRead(RepositoryCase):
    def test_a_read_is_revalidated_and_an_unknown_number_is_not_found(self):
        for number, title in [(1, "First"), (2, "A change")]:
            with self.subTest(number=number):
                fresh = self.gh(read_args(number))
                self.assertEqual((fresh.status, fresh.status_line), (0, "HTTP/2.0 200 OK"),
                                 fresh.stderr)
                self.assertEqual(fresh.headers, {
                    "content-type": "application/json; charset=utf-8", "etag": fresh.tag,
                    "x-ratelimit-resource": "core"})
                self.assertRegex(fresh.tag, r'^W/"[0-9a-f]{40}"$')
                self.assertEqual((fresh.json["number"], fresh.json["title"]), (number, title))
                # The same representation as the listing's.
                self.assertIn("updated_at", fresh.json)
                self.assertEqual(fresh.json["comments"], 1 if number == 1 else 0)

                same = self.gh(read_args(number, fresh.tag))
                self.assertEqual((same.status, same.stdout, same.stderr),
                                 (1, f"HTTP/2.0 304 Not Modified\nEtag: {fresh.tag}\r\n"
                                     "X-Ratelimit-Resource: core\r\n\r\n", "gh: HTTP 304\n"))
                stale = self.gh(read_args(number, 'W/"older"'))
                self.assertEqual((stale.status, stale.json), (0, fresh.json))

        self.assertEqual(self.gh(read_args(2)).json["pull_request"],
                         {"url": "https://api.github.com/repos/octo/grillings/pulls/2"})
        missing = self.gh(read_args(7))
        self.assertEqual((missing.status, missing.status_line, missing.stderr),
                         (1, "HTTP/2.0 404 Not Found", "gh: Not Found (HTTP 404)\n"))
        self.assertEqual(missing.json["message"], "Not Found")
        counts = self.read()["counts"]
        self.assertEqual((counts["by_kind"], counts["not_modified"], counts["requests"]),
                         ({"issue_read": 8}, 2, 8))

    def test_a_fault_names_the_read(self):
        self.change(lambda repo: repo.__setitem__("faults", [
            {"call": "issue_read", "status": 502}]))
        failed = self.gh(read_args(1))
        self.assertEqual((failed.status, failed.stderr), (1, "gh: failed (HTTP 502)\n"))
        self.assertEqual(self.gh(read_args(1)).status, 0)


class IssueUpdate(RepositoryCase):
    def test_an_update_with_its_head_carries_the_tag_of_the_read_after_it(self):
        updated = self.update(1, "second body")
        self.assertEqual((updated.status, updated.status_line), (0, "HTTP/2.0 200 OK"),
                         updated.stderr)
        self.assertEqual(updated.headers, {
            "content-type": "application/json; charset=utf-8", "etag": updated.tag,
            "x-ratelimit-resource": "core"})
        self.assertEqual(updated.json["body"], "second body")
        again = self.gh(read_args(1, updated.tag))
        self.assertEqual((again.status, again.stderr), (1, "gh: HTTP 304\n"))
        # Another change moves the tag on.
        self.update(1, "third body")
        moved = self.gh(read_args(1, updated.tag))
        self.assertEqual((moved.status, moved.json["body"]), (0, "third body"))

        # Without --include the body alone, as before.
        plain = self.update(1, "fourth body", include=False)
        self.assertEqual((plain.status, plain.status_line, plain.json["body"]),
                         (0, None, "fourth body"))
        missing = self.update(9, "nowhere")
        self.assertEqual((missing.status, missing.status_line, missing.stderr),
                         (1, "HTTP/2.0 404 Not Found", "gh: Not Found (HTTP 404)\n"))

    def test_a_landed_update_with_its_head_lost_is_still_carried_out(self):
        self.change(lambda repo: repo.__setitem__("faults", [
            {"call": "issue_update", "status": 502, "landed": True}]))
        lost = self.update(1, "landed body")
        self.assertEqual((lost.status, lost.stdout, lost.stderr),
                         (1, "", "gh: failed (HTTP 502)\n"))
        self.assertEqual(self.read()["issues"][0]["body"], "landed body")


class HeldWrite(RepositoryCase):
    def held(self):
        return (self.read().get("hold_write") or {}).get("held")

    def test_a_held_update_lands_after_the_one_it_waits_for(self):
        self.change(lambda repo: repo.__setitem__("hold_write", {
            "call": "issue_update", "login": "bob", "skip": 1,
            "until": {"call": "issue_update", "login": "ada"}}))
        # Bob's first update is the one skipped; his second is held.
        self.assertEqual(self.update(1, "bob's first", login="bob").status, 0)
        self.assertFalse(self.held())
        bob = self.start(update_args(1), json.dumps({"body": "bob's, on an older read"}),
                         login="bob")
        wait_for(self.held, "bob's update to be held")

        # Meanwhile other kinds and other logins are answered, and nothing has landed.
        self.assertEqual(self.gh(read_args(1), login="bob").json["body"], "bob's first")
        self.assertEqual(self.gh(["api", "--hostname", HOST, "--include", f"{ISSUES}/1/comments"
                                  "?per_page=100&page=1"]).status, 0)
        self.assertIsNone(bob.poll())
        self.assertNotIn("landed", self.read()["hold_write"])

        ada = self.update(1, "ada's")
        self.assertEqual(ada.status, 0, ada.stderr)
        released = self.finish(bob)
        self.assertEqual((released.status, released.stderr), (0, ""))
        self.assertEqual(released.json["body"], "bob's, on an older read")
        repo = self.read()
        self.assertEqual(repo["issues"][0]["body"], "bob's, on an older read")
        self.assertNotIn("hold_write", repo)
        self.assertGreater(released.json["updated_at"], ada.json["updated_at"])

    def test_the_next_hold_takes_the_place_of_one_as_it_goes_on(self):
        then = {"call": "issue_read", "login": "bob",
                "until": {"call": "issue_update", "login": "ada"}}
        self.change(lambda repo: repo.__setitem__("hold_write", {
            "call": "issue_update", "login": "bob",
            "until": {"call": "issue_update", "login": "ada"}, "then": then}))
        bob = self.start(update_args(1), json.dumps({"body": "bob's"}), login="bob")
        wait_for(self.held, "bob's update to be held")
        self.assertEqual(self.update(1, "ada's").status, 0)
        self.assertEqual(self.finish(bob).status, 0)
        self.assertEqual(self.read()["hold_write"], then)

        # Bob's next read waits for ada's next update, and then reads it.
        read = self.start(read_args(1), None, login="bob")
        wait_for(self.held, "bob's read to be held")
        self.assertIsNone(read.poll())
        self.assertEqual(self.update(1, "ada's again").status, 0)
        self.assertEqual(self.finish(read).json["body"], "ada's again")
        self.assertNotIn("hold_write", self.read())

    def test_only_a_write_carried_out_after_the_hold_releases_it(self):
        self.change(lambda repo: repo.__setitem__("hold_write", {
            "call": "issue_update", "login": "bob",
            "until": {"call": "comment_create", "login": "ada"}}))
        bob = self.start(update_args(1), json.dumps({"body": "bob's"}), login="bob")
        wait_for(self.held, "bob's update to be held")
        comment = ["api", "--hostname", HOST, "--method", "POST", f"{ISSUES}/1/comments",
                   "--input", "-"]
        # A refused comment and ada's update are not what it waits for; a comment that lands
        # while its answer is lost is.
        self.change(lambda repo: repo.__setitem__("faults", [
            {"call": "comment_create", "status": 500},
            {"call": "comment_create", "status": 502, "landed": True}]))
        self.assertEqual(self.gh(comment, json.dumps({"body": "refused"})).status, 1)
        self.assertEqual(self.update(1, "ada's").status, 0)
        self.assertNotIn("landed", self.read()["hold_write"])
        self.assertIsNone(bob.poll())
        self.assertEqual(self.gh(comment, json.dumps({"body": "landed"})).status, 1)
        self.assertEqual(self.finish(bob).status, 0)
        repo = self.read()
        self.assertEqual(repo["issues"][0]["body"], "bob's")
        self.assertEqual([c["body"] for c in repo["comments"]], ["an answer", "landed"])


if __name__ == "__main__":
    unittest.main()
