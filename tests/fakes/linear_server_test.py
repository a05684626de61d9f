#!/usr/bin/python3
"""Tests of the fake Linear server (linear_server.py), started as a child over loopback http.

    python3 tests/fakes/linear_server_test.py [-v] [TestCase.test_name ...]

Each test starts its own fake, so what one fake saw of a record never leaks into another test.
"""
import email.utils
import http.client
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import linear_server as fake  # noqa: E402

MARKER = "quorvale:grilling:v1"
TEAM = "team-1"
ADA = "lin_api_ada"
EPOCH = "1970-01-01T00:00:00.000Z"
DEADLINE_SECONDS = 30.0
TIMESTAMP = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\Z")

IDS = fake.DOCUMENTS[fake.GRILLING_IDS]
ISSUES = fake.DOCUMENTS[fake.GRILLING_ISSUES]
ANSWERS = fake.DOCUMENTS[fake.GRILLING_ANSWERS]
CHANGES = fake.DOCUMENTS[fake.GRILLING_CHANGES]
CREATE_GRILLING = fake.DOCUMENTS_WITH_UPDATED_AT[fake.CREATE_GRILLING]
UPDATE_GRILLING = fake.DOCUMENTS_WITH_UPDATED_AT[fake.UPDATE_GRILLING]
CREATE_ANSWER = fake.DOCUMENTS_WITH_UPDATED_AT[fake.CREATE_ANSWER]
DELETE_GRILLING = fake.DOCUMENTS[fake.DELETE_GRILLING]
READ_GRILLING = fake.DOCUMENTS[fake.READ_GRILLING]


def issue(issue_id, description=MARKER, team=TEAM, **more):
    record = {"id": issue_id, "identifier": "ENG-" + issue_id, "url": "https://linear.app/i/"
              + issue_id, "title": "Title " + issue_id, "teamId": team}
    if description is not None:
        record["description"] = description
    record.update(more)
    return record


def comment(comment_id, issue_id, **more):
    record = {"id": comment_id, "issueId": issue_id, "body": "body " + comment_id,
              "createdAt": "2026-01-01T00:00:00.000Z", "userId": "user-bo"}
    record.update(more)
    return record


def world(issues=(), comments=(), **more):
    state = {"tokens": {ADA: "user-ada", "lin_api_bo": "user-bo"},
             "users": {"user-ada": {"displayName": "Ada"}, "user-bo": {}},
             "teams": {TEAM: {"key": "ENG", "members": ["user-ada", "user-bo"]},
                       "team-2": {"key": "OPS", "members": ["user-bo"]}},
             "issues": list(issues), "comments": list(comments)}
    state.update(more)
    return state


def ms(text):
    return fake.time_ns(text) // 1_000_000


def wait_for(condition, what, seconds=DEADLINE_SECONDS):
    """Checks `condition` until it holds or the deadline passes."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        threading.Event().wait(0.005)
    raise AssertionError("timed out waiting for " + what)


class Reply:
    def __init__(self, response):
        self.status = response.status
        self.headers = {name.lower(): value for name, value in response.getheaders()}
        self.body = response.read()
        try:
            self.json = json.loads(self.body)
        except ValueError:
            self.json = None

    @property
    def data(self):
        return self.json.get("data")

    @property
    def errors(self):
        return self.json.get("errors")

    @property
    def date_ms(self):
        """The Date header as milliseconds since the epoch."""
        return int(email.utils.parsedate_to_datetime(self.headers["date"]).timestamp()) * 1000

    @property
    def since(self):
        return fake.format_ms(self.date_ms)


class FakeCase(unittest.TestCase):
    state = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="linear-fake-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.server = fake.FakeLinearServer(self.folder, self.state or world(),
                                            plain_http=True).start()
        self.addCleanup(self.server.stop)

    def post(self, query, variables, key=ADA, path="/graphql"):
        body = json.dumps({"query": query, "variables": variables}, ensure_ascii=False,
                          sort_keys=True, separators=(",", ":")).encode("utf-8")
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port,
                                                timeout=DEADLINE_SECONDS)
        try:
            connection.request("POST", path, body, {"Content-Type": "application/json",
                                                    "Authorization": key})
            return Reply(connection.getresponse())
        finally:
            connection.close()

    def ok(self, query, variables, key=ADA):
        reply = self.post(query, variables, key)
        self.assertEqual((reply.status, reply.errors), (200, None), reply.json)
        return reply.data

    def refused(self, query, variables, message):
        reply = self.post(query, variables)
        self.assertEqual(reply.status, 200, reply.json)
        self.assertIsNone(reply.data)
        self.assertIn(message, reply.errors[0]["message"])

    def issues(self, since=EPOCH, after=None, team=TEAM, marker=MARKER, key=ADA):
        return self.ok(ISSUES, {"teamId": team, "marker": marker, "since": since,
                                "after": after}, key)["issues"]

    def sweep(self, first=250, after=None, team=TEAM, marker=MARKER):
        return self.ok(IDS, {"teamId": team, "marker": marker, "first": first, "after": after})

    def answers(self, since=EPOCH, after=None):
        return self.ok(ANSWERS, {"teamId": TEAM, "marker": MARKER, "since": since,
                                 "after": after})["comments"]

    def changes(self, since=EPOCH):
        return self.post(CHANGES, {"teamId": TEAM, "marker": MARKER, "since": since})

    def stored(self, issue_id):
        return next(kept for kept in self.server.state()["issues"] if kept["id"] == issue_id)

    @staticmethod
    def ids(connection):
        return [node["id"] for node in connection["nodes"]]


class Listings(FakeCase):
    state = world(issues=[
        issue("a", updatedAt="2026-01-01T00:00:00.000Z"),
        issue("upper", MARKER.upper()),
        issue("null", None),
        issue("none", description=None, archived=False),
        issue("other-team", team="team-2"),
        issue("archived", archived=True),
        issue("deleted", deleted=True),
        issue("trashed", trashed=True),
        issue("equal", "before " + MARKER + " after", updatedAt="2026-06-01T00:00:00.000Z"),
        issue("later", updatedAt="2026-06-01T00:00:00.001Z"),
        # Half a second after "equal" as a time, though it sorts before it as text.
        issue("offset", updatedAt="2026-06-01T01:00:00.500+01:00"),
        issue("plain", "An ordinary issue."),
    ])
    state["issues"][2]["description"] = None

    def test_filters_match_every_condition_and_hide_archived_and_trashed(self):
        listed = ["a", "equal", "later", "offset"]
        self.assertEqual(self.ids(self.issues()), listed)
        self.assertEqual(self.ids(self.sweep()["team"]["issues"]), listed)
        # updatedAt strictly after since, compared as times.
        self.assertEqual(self.ids(self.issues("2026-06-01T00:00:00.000Z")), ["later", "offset"])
        self.assertEqual(self.ids(self.issues("2026-06-01T00:00:00.400Z")), ["offset"])
        self.assertEqual(self.ids(self.issues("2026-06-01T00:00:00.500Z")), [])
        # Any marker text works; the match is case-sensitive.
        self.assertEqual(self.ids(self.issues(marker=MARKER.upper())), ["upper"])
        self.assertEqual(self.ids(self.issues(marker="ordinary")), ["plain"])
        # The nodes are what each document selects.
        self.assertEqual(self.issues()["nodes"][0],
                         {"id": "a", "description": MARKER,
                          "updatedAt": "2026-01-01T00:00:00.000Z"})
        self.assertEqual(self.sweep()["team"]["issues"]["nodes"][0], {"id": "a"})
        # Another team: unseen by Ada (null team, no issues), listed for a member.
        self.assertEqual(self.sweep(team="team-2"), {"team": None})
        self.assertEqual(self.issues(team="team-2"),
                         {"nodes": [], "pageInfo": {"hasNextPage": False, "endCursor": None}})
        self.assertEqual(self.ids(self.issues(team="team-2", key="lin_api_bo")), ["other-team"])
        self.assertEqual(self.ids(self.issues(team="no-such-team")), [])

    def test_trashing_hides_and_permanent_deletion_removes(self):
        find = {"teamId": TEAM, "marker": MARKER, "first": 50, "after": None}
        found = self.ok(fake.DOCUMENTS[fake.FIND], find)["team"]["issues"]
        self.assertEqual(self.ids(found), ["a", "archived", "deleted", "trashed", "equal", "later",
                                           "offset"])
        self.ok(DELETE_GRILLING, {"id": "a", "permanentlyDelete": False})
        self.ok(DELETE_GRILLING, {"id": "later", "permanentlyDelete": True})
        self.assertEqual(self.stored("a")["deleted"], True)
        self.assertEqual(self.ids(self.issues()), ["equal", "offset"])
        self.assertEqual(self.ids(self.sweep()["team"]["issues"]), ["equal", "offset"])
        found = self.ok(fake.DOCUMENTS[fake.FIND], find)["team"]["issues"]
        self.assertEqual(self.ids(found), ["a", "archived", "deleted", "trashed", "equal",
                                           "offset"])
        # The older listing hides archived and trashed issues as well.
        listed = self.ok(fake.DOCUMENTS[fake.GRILLINGS], {"teamId": TEAM, "after": None})
        self.assertEqual(self.ids(listed["team"]["issues"]),
                         ["upper", "null", "none", "equal", "offset", "plain"])

    def test_malformed_variables_are_refused(self):
        good = {"teamId": TEAM, "marker": MARKER, "since": EPOCH, "after": None}
        for name, variables in [
                ("since without milliseconds", dict(good, since="2026-06-01T00:00:00Z")),
                ("since with an offset", dict(good, since="2026-06-01T00:00:00.000+00:00")),
                ("since not a day", dict(good, since="2026-02-30T00:00:00.000Z")),
                ("after left out", {k: v for k, v in good.items() if k != "after"}),
                ("an extra variable", dict(good, first=10)),
                ("marker null", dict(good, marker=None)),
                ("team not text", dict(good, teamId=7))]:
            with self.subTest(name):
                self.refused(ISSUES, variables, "invalid variables")
        sweep = {"teamId": TEAM, "marker": MARKER, "first": 250, "after": None}
        for first in (0, 251, True, "10"):
            with self.subTest(first=first):
                reply = self.post(IDS, dict(sweep, first=first))
                self.assertIsNone(reply.data, reply.json)


class Paging(FakeCase):
    # Eleven Grilling issues among ordinary ones, and a comment on each.
    state = world(
        issues=[issue("g%d" % n) if n % 2 else issue("o%d" % n, "ordinary")
                for n in range(22)],
        comments=[comment("c%d" % n, "g%d" % n) for n in range(1, 22, 2)])

    def test_pages_follow_cursors_in_creation_order(self):
        grillings = ["g%d" % n for n in range(1, 22, 2)]
        seen, after, pages = [], None, []
        while True:
            page = self.sweep(first=4, after=after)["team"]["issues"]
            pages.append((len(page["nodes"]), page["pageInfo"]["hasNextPage"]))
            seen += self.ids(page)
            if not page["pageInfo"]["hasNextPage"]:
                break
            self.assertIsNotNone(page["pageInfo"]["endCursor"])
            after = page["pageInfo"]["endCursor"]
        self.assertEqual(seen, grillings)
        self.assertEqual(pages, [(4, True), (4, True), (3, False)])
        # Past the last node: an empty page, no cursor.
        last = self.sweep(first=3, after=after)["team"]["issues"]
        last = self.sweep(first=3, after=last["pageInfo"]["endCursor"])["team"]["issues"]
        self.assertEqual(last, {"nodes": [], "pageInfo": {"hasNextPage": False,
                                                          "endCursor": None}})
        # Exactly a page's worth: no next page.
        self.assertFalse(self.sweep(first=11)["team"]["issues"]["pageInfo"]["hasNextPage"])

    def test_the_poll_continues_in_the_listings_and_cursors_keep_to_their_connection(self):
        poll = self.changes()
        self.assertEqual(poll.status, 200, poll.json)
        issues, comments = poll.data["issues"], poll.data["comments"]
        self.assertEqual(self.ids(issues), ["g%d" % n for n in range(1, 20, 2)])
        self.assertEqual(self.ids(comments), ["c%d" % n for n in range(1, 20, 2)])
        self.assertTrue(issues["pageInfo"]["hasNextPage"] and comments["pageInfo"]["hasNextPage"])
        rest = self.issues(after=issues["pageInfo"]["endCursor"])
        self.assertEqual((self.ids(rest), rest["pageInfo"]["hasNextPage"]), (["g21"], False))
        self.assertEqual(rest["pageInfo"]["endCursor"], self.issues()["pageInfo"]["endCursor"])
        rest = self.answers(after=comments["pageInfo"]["endCursor"])
        self.assertEqual((self.ids(rest), rest["pageInfo"]["hasNextPage"]), (["c21"], False))
        self.assertEqual(rest["nodes"][0], {
            "id": "c21", "body": "body c21", "createdAt": "2026-01-01T00:00:00.000Z",
            "updatedAt": "2026-01-01T00:00:00.000Z", "user": {"id": "user-bo"},
            "issue": {"id": "g21"}})
        variables = {"teamId": TEAM, "marker": MARKER, "since": EPOCH}
        sweep_cursor = self.sweep(first=1)["team"]["issues"]["pageInfo"]["endCursor"]
        for document, cursor in [(ISSUES, comments["pageInfo"]["endCursor"]),
                                 (ANSWERS, issues["pageInfo"]["endCursor"]),
                                 (ISSUES, sweep_cursor), (ISSUES, "cursor:g1"),
                                 (ISSUES, "not a cursor")]:
            with self.subTest(cursor=cursor):
                self.refused(document, dict(variables, after=cursor), "invalid cursor")

    def test_page_size_caps_every_page(self):
        self.server.update(lambda state: state.__setitem__("pageSize", 3))
        poll = self.changes()
        self.assertEqual(self.ids(poll.data["issues"]), ["g1", "g3", "g5"])
        self.assertEqual(self.ids(self.issues()), ["g1", "g3", "g5"])
        self.assertEqual(self.ids(self.answers()), ["c1", "c3", "c5"])


class Complexity(FakeCase):
    def scored(self, query, variables):
        reply = self.post(query, variables)
        logged = self.server.requests()[-1]["complexity"]
        self.assertEqual(reply.headers.get("x-complexity"), str(logged))
        return logged

    def test_every_document_is_scored_as_linear_publishes(self):
        since = {"teamId": TEAM, "marker": MARKER, "since": EPOCH}
        self.assertEqual(self.scored(IDS, {"teamId": TEAM, "marker": MARKER, "first": 250,
                                           "after": None}), 279)
        self.assertEqual(self.scored(IDS, {"teamId": TEAM, "marker": MARKER, "first": 210,
                                           "after": None}), 235)
        self.assertEqual(self.scored(ISSUES, dict(since, after=None)), 133)
        self.assertEqual(self.scored(ANSWERS, dict(since, after=None)), 363)
        self.assertEqual(self.scored(CHANGES, since), 54)
        created = {"input": {"teamId": TEAM, "title": "T", "description": MARKER}}
        self.assertEqual(self.scored(CREATE_GRILLING, created), 3)
        self.assertEqual(self.scored(UPDATE_GRILLING, {"id": "x", "input": {
            "title": "T", "description": "D"}}), 3)
        self.assertEqual(self.scored(CREATE_ANSWER, {"input": {"issueId": "x", "body": "B"}}), 4)
        self.assertEqual(self.scored(fake.DOCUMENTS[fake.GRILLINGS],
                                     {"teamId": TEAM, "after": None}), 144)
        self.assertEqual(self.scored(fake.DOCUMENTS[fake.VIEWER], {}), 2)
        self.assertEqual(self.scored(READ_GRILLING, {"issueId": "x"}), 2)
        # Requests the fake does not score are logged without a score.
        self.post("query { viewer { id } }", {})
        self.assertIsNone(self.server.requests()[-1]["complexity"])

    def test_scores_come_from_the_text(self):
        def score(text, variables=None):
            return fake.complexity(fake.parse_document(text), variables or {})
        # 1 + 5 x (1 + 0.1 + (1 + 0.1)) = 12.
        self.assertEqual(score("query { a(first: 5) { nodes { b c { d } } } }"), 12)
        # No first: 50 a page; edges count as nodes do; pageInfo is an ordinary object.
        self.assertEqual(score("{ a { edges { node { b } } pageInfo { c } } }"), 108)
        self.assertEqual(score("query Q($n: Int) { a(last: $n) { nodes { b } } }", {"n": 3}),
                         5)
        # Nested connections multiply.
        self.assertEqual(score("{ a(first: 10) { nodes { b(first: 10) { nodes { c } } } } }"),
                         1 + 10 * (1 + 1 + 10 * 1.1))
        # Rounded up, from exact tenths.
        self.assertEqual(score("{ a { b c d } }"), 2)
        self.assertEqual(score("{ a { b c d e f g h i j k } }"), 2)

    def test_a_request_scoring_over_the_limit_is_refused(self):
        self.server.update(lambda state: state.__setitem__("complexityLimit", 100))
        reply = self.post(ANSWERS, {"teamId": TEAM, "marker": MARKER, "since": EPOCH,
                                    "after": None})
        self.assertEqual(reply.status, 400)
        self.assertIn("363", reply.errors[0]["message"])
        self.assertEqual(self.server.requests()[-1]["complexity"], 363)
        self.assertEqual(self.changes().status, 200)
        # Linear's own limit.
        self.server.update(lambda state: state.pop("complexityLimit"))
        huge = "{ a(first: 250) { nodes { b(first: 250) { nodes { c } } } } }"
        self.assertGreater(fake.complexity(fake.parse_document(huge), {}), fake.COMPLEXITY_LIMIT)
        self.assertEqual(fake.COMPLEXITY_LIMIT, 10000)


class Timestamps(FakeCase):
    state = world(
        issues=[issue("g1", updatedAt="2026-01-01T00:00:00.000Z"),
                issue("g2", updatedAt="2026-01-01T00:00:00.000Z"),
                issue("hidden", archived=True), issue("fresh", "ordinary")],
        comments=[comment("preloaded", "g1"),
                  comment("integration", "g1", userId=None,
                          updatedAt="2026-01-02T00:00:00.000Z"),
                  comment("on-hidden", "hidden")])

    def test_comments_carry_their_own_updated_at(self):
        preloaded = self.answers()
        self.assertEqual(self.ids(preloaded), ["preloaded", "integration"])
        # Kept as given; a comment given none takes its createdAt.
        self.assertEqual([(n["createdAt"], n["updatedAt"]) for n in preloaded["nodes"]],
                         [("2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"),
                          ("2026-01-01T00:00:00.000Z", "2026-01-02T00:00:00.000Z")])
        self.assertIsNone(preloaded["nodes"][1]["user"])
        self.assertEqual(self.ok(fake.DOCUMENTS[fake.COMMENTS], {"issueId": "g1", "after": None})
                         ["issue"]["comments"]["nodes"][1]["user"], None)
        # A preloaded issue without updatedAt took the fake's time on first sight.
        self.assertTrue(TIMESTAMP.match(self.stored("fresh")["updatedAt"]))
        issue_before = self.stored("g1")["updatedAt"]

        poll = self.changes(EPOCH)
        answered = self.ok(CREATE_ANSWER, {"input": {"issueId": "g1", "body": "mine"}})
        created = answered["commentCreate"]["comment"]
        self.assertEqual(sorted(created), ["body", "createdAt", "id", "updatedAt", "user"])
        self.assertEqual(created["createdAt"], created["updatedAt"])
        self.assertTrue(TIMESTAMP.match(created["updatedAt"]))
        self.assertGreater(ms(created["updatedAt"]), poll.date_ms)
        # By default a comment leaves its issue's updatedAt alone.
        self.assertEqual(self.stored("g1")["updatedAt"], issue_before)

        # A Date is whole seconds, so what changed in its second is listed again after it: to
        # see that nothing else moved, ask after the last stamp instead.
        mark = created["updatedAt"]
        self.assertEqual(self.ids(self.answers(mark)), [])
        after_create = self.changes(mark)
        # Another writer edits the comment: its updatedAt moves past the last answer's Date.
        self.server.update(lambda state: state["comments"][0].__setitem__("body", "edited"))
        moved = self.answers(mark)
        self.assertEqual(self.ids(moved), ["preloaded"])
        self.assertEqual(moved["nodes"][0]["createdAt"], "2026-01-01T00:00:00.000Z")
        self.assertGreater(ms(moved["nodes"][0]["updatedAt"]), after_create.date_ms)
        self.assertEqual(self.stored("g1")["updatedAt"], issue_before)
        # A comment another writer adds without updatedAt gets the time it was first seen.
        self.server.update(lambda state: state["comments"].append(comment("late", "g2")))
        late = self.answers(mark)
        self.assertEqual(self.ids(late), ["preloaded", "late"])
        self.assertGreater(ms(late["nodes"][1]["updatedAt"]), after_create.date_ms)
        # A comment on an archived issue is never listed.
        self.assertNotIn("on-hidden", self.ids(self.answers()))

    def test_comments_move_their_issue_when_the_state_says_so(self):
        self.server.update(lambda state: state.__setitem__("commentsMoveIssue", True))
        before = self.changes(EPOCH)
        self.ok(CREATE_ANSWER, {"input": {"issueId": "g1", "body": "mine"}})
        moved = self.stored("g1")["updatedAt"]
        self.assertGreater(ms(moved), before.date_ms)
        self.assertEqual(self.ids(self.issues(before.since)), ["g1"])
        self.server.update(lambda state: state["comments"][1].__setitem__("body", "edited"))
        self.assertEqual(self.ids(self.issues(moved)), ["g1"])
        self.assertGreater(ms(self.stored("g1")["updatedAt"]), ms(moved))
        # Only the issue of the comment moved.
        self.assertEqual(self.stored("g2")["updatedAt"], "2026-01-01T00:00:00.000Z")

    def test_issue_changes_are_stamped_after_every_earlier_answer(self):
        stamps = []
        created = self.ok(CREATE_GRILLING, {"input": {"teamId": TEAM, "title": "T",
                                                      "description": MARKER}})
        issue_id = created["issueCreate"]["issue"]["id"]
        self.assertEqual(sorted(created["issueCreate"]["issue"]),
                         ["description", "id", "title", "updatedAt"])
        stamps.append(created["issueCreate"]["issue"]["updatedAt"])
        for n in range(5):
            poll = self.changes(EPOCH)
            updated = self.ok(UPDATE_GRILLING, {"id": issue_id, "input": {
                "title": "T%d" % n, "description": MARKER + " %d" % n}})
            stamp = updated["issueUpdate"]["issue"]["updatedAt"]
            self.assertEqual(stamp, self.stored(issue_id)["updatedAt"])
            self.assertGreater(ms(stamp), poll.date_ms)
            self.assertEqual(self.ids(self.issues(poll.since)), [issue_id])
            self.assertEqual(self.ids(self.issues(stamp)), [])
            stamps.append(stamp)
        self.assertEqual([ms(s) for s in stamps], sorted({ms(s) for s in stamps}))
        # An update that changes nothing does not move it.
        self.ok(UPDATE_GRILLING, {"id": issue_id, "input": {"title": "T4",
                                                             "description": MARKER + " 4"}})
        self.assertEqual(self.stored(issue_id)["updatedAt"], stamps[-1])
        # The older texts echo what they select, without updatedAt.
        old = self.ok(fake.DOCUMENTS[fake.UPDATE_GRILLING], {"id": issue_id, "input": {
            "title": "T", "description": MARKER}})
        self.assertEqual(sorted(old["issueUpdate"]["issue"]), ["description", "id", "title"])

    def test_every_answer_carries_a_date(self):
        now = time.time()
        replies = [self.changes(EPOCH), self.post(CHANGES, {}, key="nobody"),
                   self.post("not a document", {})]
        for fault in ({"mode": "status", "status": 503}, {"mode": "raw", "body": "<html>"},
                      {"mode": "redirect"}):
            self.server.set_fault(dict(fault, remaining=1))
            replies.append(self.changes(EPOCH))
        self.assertEqual([reply.status for reply in replies], [200, 401, 400, 503, 200, 302])
        for reply in replies:
            self.assertLess(abs(reply.date_ms / 1000 - now), 60, reply.headers)


class Faults(FakeCase):
    state = world(issues=[issue("g1"), issue("g2")], comments=[comment("c1", "g1")])

    def test_hold_answers_only_once_released_after_taking_effect(self):
        release = os.path.join(self.folder, "release")
        self.server.set_fault({"mode": "hold", "operation": fake.CREATE_ANSWER, "remaining": 1,
                               "release": "release"})
        logged = len(self.server.requests())
        held = {}
        answered = threading.Event()

        def send():
            held["reply"] = self.post(CREATE_ANSWER, {"input": {"issueId": "g1",
                                                               "body": "held"}})
            answered.set()

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        wait_for(lambda: len(self.server.requests()) > logged, "the held request's log line")
        # Carried out: a poll meanwhile sees the comment, and another writer's change lands.
        poll = self.changes(EPOCH)
        self.assertEqual([node["body"] for node in poll.data["comments"]["nodes"]],
                         ["body c1", "held"])
        self.server.update(lambda state: state["issues"][1].__setitem__(
            "description", MARKER + " edited"))
        edited = self.issues(poll.since)
        self.assertFalse(answered.is_set())

        with open(release, "w"):
            pass
        self.assertTrue(answered.wait(DEADLINE_SECONDS))
        sender.join(DEADLINE_SECONDS)
        reply = held["reply"]
        self.assertEqual(reply.status, 200, reply.json)
        self.assertEqual(reply.data["commentCreate"]["comment"]["body"], "held")
        # Its Date is when it was carried out: the other writer's change sorts after it.
        self.assertLessEqual(reply.date_ms, poll.date_ms)
        self.assertIn("g2", self.ids(edited))
        self.assertGreater(ms(self.stored("g2")["updatedAt"]), reply.date_ms)
        self.assertIsNone(self.server.state()["fault"])

    def test_faults_fit_the_new_documents(self):
        poll = {"teamId": TEAM, "marker": MARKER, "since": EPOCH}
        self.server.set_fault({"mode": "teamNull"})
        self.assertEqual(self.sweep(), {"team": None})
        self.server.set_fault({"mode": "missingCursor"})
        for page in (self.changes().data["issues"], self.changes().data["comments"],
                     self.issues(), self.answers(), self.sweep()["team"]["issues"]):
            self.assertEqual(page["pageInfo"], {"hasNextPage": True, "endCursor": None})
        self.server.set_fault({"mode": "commentUserNull"})
        self.assertIsNone(self.answers()["nodes"][0]["user"])
        self.assertIsNone(self.changes().data["comments"]["nodes"][0]["user"])
        self.server.set_fault({"mode": "graphqlErrors", "remaining": 1})
        self.assertEqual(self.post(CHANGES, poll).errors, [{"message": "injected"}])
        self.server.set_fault({"mode": "missingPayload", "remaining": 1})
        echoed = self.ok(CREATE_ANSWER, {"input": {"issueId": "g2", "body": "kept"}})
        self.assertEqual(echoed, {"commentCreate": {"success": True, "comment": None}})
        self.server.set_fault({"mode": "successFalse", "remaining": 1})
        refused = self.ok(UPDATE_GRILLING, {"id": "g1", "input": {"title": "x",
                                                                  "description": "y"}})
        self.assertFalse(refused["issueUpdate"]["success"])
        self.assertEqual(self.stored("g1")["description"], MARKER)
        # The comment whose echo was left out was stored all the same.
        self.assertEqual([node["body"] for node in self.answers()["nodes"]], ["body c1", "kept"])


class IssueRead(FakeCase):
    state = world(issues=[issue("g1", updatedAt="2026-01-01T00:00:00.000Z"),
                          issue("trashed", trashed=True), issue("deleted", deleted=True),
                          issue("archived", archived=True), issue("other-team", team="team-2")])

    def read(self, issue_id, key=ADA):
        return self.ok(READ_GRILLING, {"issueId": issue_id}, key)

    def test_one_issue_is_read_as_it_is_now(self):
        self.assertEqual(self.read("g1"), {"issue": {
            "id": "g1", "description": MARKER, "updatedAt": "2026-01-01T00:00:00.000Z"}})
        before = self.changes(EPOCH)
        self.server.update(lambda state: state["issues"][0].__setitem__(
            "description", MARKER + " edited"))
        edited = self.read("g1")["issue"]
        self.assertEqual(edited["description"], MARKER + " edited")
        self.assertGreater(ms(edited["updatedAt"]), before.date_ms)
        # Archived is not gone; a team member reads its team's issue.
        self.assertEqual(self.read("archived")["issue"]["id"], "archived")
        self.assertEqual(self.read("other-team", "lin_api_bo")["issue"]["id"], "other-team")

    def test_an_issue_it_does_not_have_is_an_error_and_no_data(self):
        for gone in ("no-such-issue", "trashed", "deleted", "other-team"):
            with self.subTest(gone):
                self.refused(READ_GRILLING, {"issueId": gone}, "Entity not found: Issue")
        for variables in ({}, {"issueId": 7}, {"issueId": None},
                          {"issueId": "g1", "after": None}):
            with self.subTest(variables=variables):
                self.refused(READ_GRILLING, variables, "invalid variables")


class HeldWrites(FakeCase):
    state = world(issues=[issue("g1")])

    def update(self, description, key):
        return self.post(UPDATE_GRILLING, {"id": "g1", "input": {"title": "T",
                                                                  "description": description}},
                         key)

    def hold(self):
        return self.server.state().get("hold")

    def test_a_held_update_lands_after_the_one_it_waits_for(self):
        self.server.update(lambda state: state.__setitem__("hold", {
            "operation": fake.UPDATE_GRILLING, "user": "user-bo", "skip": 1,
            "until": {"operation": fake.UPDATE_GRILLING, "user": "user-ada"}}))
        # Bob's first update is the one skipped; his second is held.
        self.assertTrue(self.update("bob's first", "lin_api_bo").data["issueUpdate"]["success"])
        self.assertNotIn("held", self.hold())
        held = {}
        answered = threading.Event()

        def send():
            held["reply"] = self.update("bob's, on an older read", "lin_api_bo")
            answered.set()

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        wait_for(lambda: (self.hold() or {}).get("held"), "bob's update to be held")
        # Logged as it arrived.
        logged = self.server.requests()[-1]
        self.assertEqual((logged["operation"], json.loads(logged["body"])["variables"]["input"]
                          ["description"]), (fake.UPDATE_GRILLING, "bob's, on an older read"))

        # Other requests go on meanwhile; what is not ada's update carried out leaves it held.
        self.assertEqual(self.ok(READ_GRILLING, {"issueId": "g1"}, "lin_api_bo")
                         ["issue"]["description"], "bob's first")
        self.ok(CREATE_ANSWER, {"input": {"issueId": "g1", "body": "an answer"}})
        self.server.set_fault({"mode": "successFalse", "operation": fake.UPDATE_GRILLING,
                               "remaining": 1})
        self.assertFalse(self.update("refused", ADA).data["issueUpdate"]["success"])
        self.assertNotIn("landed", self.hold())
        self.assertFalse(answered.is_set())

        ada = self.update("ada's", ADA)
        self.assertEqual(ada.data["issueUpdate"]["issue"]["description"], "ada's")
        self.assertTrue(answered.wait(DEADLINE_SECONDS))
        sender.join(DEADLINE_SECONDS)
        bob = held["reply"]
        self.assertEqual((bob.status, bob.errors), (200, None), bob.json)
        self.assertEqual(bob.data["issueUpdate"]["issue"]["description"],
                         "bob's, on an older read")
        self.assertGreater(ms(bob.data["issueUpdate"]["issue"]["updatedAt"]),
                           ms(ada.data["issueUpdate"]["issue"]["updatedAt"]))
        self.assertEqual(self.stored("g1")["description"], "bob's, on an older read")
        self.assertNotIn("hold", self.server.state())
        # Logged once, when it arrived.
        self.assertEqual([json.loads(r["body"])["variables"]["input"]["description"]
                          for r in self.server.requests()
                          if r.get("operation") == fake.UPDATE_GRILLING],
                         ["bob's first", "bob's, on an older read", "refused", "ada's"])


    def test_the_next_hold_takes_the_place_of_one_as_it_goes_on(self):
        then = {"operation": fake.READ_GRILLING, "user": "user-bo",
                "until": {"operation": fake.UPDATE_GRILLING, "user": "user-ada"}}
        self.server.update(lambda state: state.__setitem__("hold", {
            "operation": fake.UPDATE_GRILLING, "user": "user-bo",
            "until": {"operation": fake.UPDATE_GRILLING, "user": "user-ada"}, "then": then}))
        replies = {}

        def send(name, call):
            def run():
                replies[name] = call()
            sender = threading.Thread(target=run, daemon=True)
            sender.start()
            return sender

        update = send("update", lambda: self.update("bob's", "lin_api_bo"))
        wait_for(lambda: (self.hold() or {}).get("held"), "bob's update to be held")
        self.update("ada's", ADA)
        update.join(DEADLINE_SECONDS)
        self.assertEqual(replies["update"].data["issueUpdate"]["issue"]["description"], "bob's")
        self.assertEqual(self.hold(), then)

        # Bob's next read waits for ada's next update, and then reads it.
        read = send("read", lambda: self.ok(READ_GRILLING, {"issueId": "g1"}, "lin_api_bo"))
        wait_for(lambda: (self.hold() or {}).get("held"), "bob's read to be held")
        self.assertNotIn("read", replies)
        self.update("ada's again", ADA)
        read.join(DEADLINE_SECONDS)
        self.assertEqual(replies["read"]["issue"]["description"], "ada's again")
        self.assertNotIn("hold", self.server.state())


class StateFile(FakeCase):
    state = world(issues=[issue("g1", updatedAt="2026-01-01T00:00:00.000Z")])

    def test_writes_in_place_of_the_same_size_are_seen_at_once(self):
        path = self.server.state_path
        for title in ("Title A1", "Title B2", "Title C3"):
            # Rewritten in place, same size, straight after the fake's last look: where file
            # times are coarse (a kernel tick), only the fake's mark on the file shows it.
            with fake.locked(path):
                with open(path, encoding="utf-8") as f:
                    state = json.load(f)
                state["issues"][0]["title"] = title
                with open(path, "r+", encoding="utf-8") as f:
                    text = json.dumps(state)
                    f.seek(0)
                    f.write(text)
                    f.truncate()
            listed = self.ok(fake.DOCUMENTS[fake.GRILLINGS], {"teamId": TEAM, "after": None})
            self.assertEqual(listed["team"]["issues"]["nodes"][0]["title"], title)
        self.assertEqual(os.stat(path).st_mtime_ns, fake.LOOKED_MTIME_NS)


class OlderDocuments(FakeCase):
    def test_a_round_trip_with_the_older_documents(self):
        documents = fake.DOCUMENTS
        self.server.update(lambda state: state.__setitem__("commentsMoveIssue", True))
        created = self.ok(documents[fake.CREATE_GRILLING], {"input": {
            "teamId": TEAM, "title": "First", "description": "body"}})["issueCreate"]
        self.assertEqual((created["success"], sorted(created["issue"])),
                         (True, ["description", "id", "title"]))
        issue_id = created["issue"]["id"]
        listed = self.ok(documents[fake.GRILLINGS], {"teamId": TEAM, "after": None})
        self.assertEqual(listed["team"]["issues"]["nodes"][0]["title"], "First")
        stamps = {self.stored(issue_id)["updatedAt"]}
        self.ok(documents[fake.UPDATE_GRILLING], {"id": issue_id, "input": {
            "title": "Second", "description": "body two"}})
        stamps.add(self.stored(issue_id)["updatedAt"])
        posted = self.ok(documents[fake.CREATE_ANSWER], {"input": {
            "issueId": issue_id, "body": "An answer"}})["commentCreate"]["comment"]
        stamps.add(self.stored(issue_id)["updatedAt"])
        # With commentsMoveIssue the comment moved the issue, as the fake used to do always.
        self.assertEqual(len(stamps), 3)
        self.assertEqual(posted, {"id": posted["id"], "body": "An answer",
                                  "createdAt": posted["createdAt"], "user": {"id": "user-ada"}})
        comments = self.ok(documents[fake.COMMENTS], {"issueId": issue_id, "after": None})
        # A whole read of one issue brings the issue as it is now, and each comment's updatedAt.
        self.assertEqual((comments["issue"]["id"], comments["issue"]["description"],
                          comments["issue"]["updatedAt"]),
                         (issue_id, "body two", self.stored(issue_id)["updatedAt"]))
        self.assertEqual(comments["issue"]["comments"]["nodes"],
                         [dict(posted, updatedAt=posted["createdAt"])])
        self.ok(documents[fake.DELETE_GRILLING], {"id": issue_id, "permanentlyDelete": False})
        listed = self.ok(documents[fake.GRILLINGS], {"teamId": TEAM, "after": None})
        self.assertEqual(listed["team"]["issues"]["nodes"], [])
        # issue(id:) cannot be null in Linear's schema: a trashed or unknown issue is an error.
        for gone in (issue_id, "no-such-issue"):
            self.refused(documents[fake.COMMENTS], {"issueId": gone, "after": None},
                         "Entity not found: Issue")
        self.assertEqual(self.stored(issue_id)["deleted"], True)


class BigTeam(FakeCase):
    state = fake.big_team_state()

    def test_a_big_team_is_answered_quickly_and_still_sees_other_writers(self):
        state_path = self.server.state_path
        self.assertEqual(len(self.ids(self.issues())), 100)
        on_disk = os.stat(state_path)
        since = self.changes(EPOCH).since
        started = time.monotonic()
        for _ in range(300):
            reply = self.changes(since)
            self.assertEqual(reply.status, 200)
        elapsed = time.monotonic() - started
        # Reading and writing the whole ten-megabyte state each time took a minute here; in
        # memory it takes well under a second.
        self.assertLess(elapsed, 15.0, "300 polls took %.1f s" % elapsed)
        after = os.stat(state_path)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (on_disk.st_ino, on_disk.st_mtime_ns),
                         "a poll rewrote the state file")

        # The full listing pages through the Grilling issues alone.
        seen, after_cursor = [], None
        while True:
            page = self.issues(after=after_cursor)
            seen += self.ids(page)
            if not page["pageInfo"]["hasNextPage"]:
                break
            after_cursor = page["pageInfo"]["endCursor"]
        self.assertEqual(len(seen), 200)
        self.assertTrue(all("-grilling-" in issue_id for issue_id in seen))
        self.assertEqual(len(self.ids(self.sweep(first=250)["team"]["issues"])), 200)

        # Another writer's change, and a request's own, are seen at once.
        poll = self.changes(EPOCH)
        self.server.update(lambda state: state["issues"][5100].__setitem__(
            "description", state["issues"][5100]["description"] + " edited"))
        self.assertEqual(self.ids(self.changes(poll.since).data["issues"]),
                         ["team-1-grilling-5101"])
        created = self.ok(CREATE_GRILLING, {"input": {"teamId": TEAM, "title": "New",
                                                      "description": MARKER}})
        new_id = created["issueCreate"]["issue"]["id"]
        self.assertEqual(self.ids(self.changes(poll.since).data["issues"]),
                         ["team-1-grilling-5101", new_id])
        self.assertEqual(len(self.server.state()["issues"]), 5201)


if __name__ == "__main__":
    unittest.main()
