#!/usr/bin/python3
"""A fake of Linear's public API for Tarnwick's tests: HTTPS on 127.0.0.1, standard library only.

    linear_server.py --state STATE.json --log REQUESTS.jsonl --cert-dir DIR
                     [--ready-file PATH] [--exit-on-stdin-eof] [--plain-http]

At start-up it makes a test certificate authority in DIR (test_ca.py, with the `openssl`
command) and a server certificate for "api.linear.app" signed by it, listens on a free port of
127.0.0.1 and prints one line, then serves until it is killed (or, with --exit-on-stdin-eof,
until its standard input reaches end of file):

    {"caFile": "DIR/ca.pem", "connectTo": "api.linear.app:443:127.0.0.1:PORT", "port": PORT}

--ready-file writes the same JSON to PATH (complete, renamed into place). A client reaches the
fake with libcurl's connect-to entry above and the CA file: Tarnwick's test builds take them from
TARNWICK_TEST_CONNECT_TO and TARNWICK_TEST_CA_FILE. The URL, the Host header, SNI and the
certificate name all stay "api.linear.app". The certificate also names "elsewhere.linear.test",
a second origin that redirects may lead to (a connect-to entry with an empty host and port,
"::127.0.0.1:PORT", sends both to the fake).

--plain-http serves plain http on 127.0.0.1 instead (no certificates; DIR is still made), as a
loopback API base; the ready line then also holds "url": "http://127.0.0.1:PORT".

Requests
--------
POST /graphql  needs Content-Type "application/json" (else 415) and an Authorization value found
    in "tokens" (else 401). The body must be compact JSON with keys in ascending order at every
    level, {"query": DOCUMENT, "variables": {...}}, whose DOCUMENT is byte for byte one of
    Tarnwick's three documents (else 400 with a GraphQL error); the document names the operation:
    TarnwickLinearSpecAuthority  viewer {id displayName} and team(id) {id}; a team that does not
                                 exist or that the viewer is not a member of is null.
    TarnwickCreateSpecIssue      stores the issue and echoes it (the description byte for byte);
                                 a team the viewer cannot see gives a GraphQL error.
    TarnwickFindSpecIssue        the team's issues, archived ones included, whose description
                                 contains "marker", in creation order, "first" per page, after
                                 the cursor "after"; endCursor is the last node's cursor.
    and the seven documents of the Grilling store (variables as the store sends them):
    QuorvaleViewer               viewer {id displayName avatarUrl}
    QuorvaleGrillings            the team's issues not deleted, in creation order, 100 per page
                                 (or "pageSize"), after the cursor "after", each with its
                                 updatedAt; a team that does not exist or that the viewer cannot
                                 see is null
    QuorvaleAnswerComments       the issue's comments in the order stored, paged the same way; an
                                 unknown or deleted issue is null
    QuorvaleCreateGrilling       stores the issue ({teamId, title, description}) and echoes it
    QuorvaleUpdateGrilling       replaces title and description of a stored issue
    QuorvaleCreateAnswer         stores a comment ({issueId, body}) by the viewer, with a
                                 createdAt from the fake's own clock, and echoes it
    QuorvaleDeleteGrilling       permanentlyDelete false marks the issue "deleted" (no longer
                                 listed), true removes it
POST /oauth/token  form-encoded (Content-Type "application/x-www-form-urlencoded"):
    grant_type=refresh_token&refresh_token=R&client_id=C  answers a new access and refresh token
        pair, drops R and makes "Bearer <access>" a token of R's user;
    grant_type=authorization_code&code=..&redirect_uri=..&client_id=..&code_verifier=..  the same
        for a one-use code (PKCE S256 checked when the code has a "codeChallenge").
    A refused grant is 400 {"error": "invalid_grant"}.

Every request is appended to the log file as one JSON line, before it is answered:
    {"method", "path", "headers": [[name, value], ...], "body": text, "operation": name or null}
with the Authorization value replaced by "<redacted>". Handler faults are logged as {"error": ...}.

State file
----------
One JSON object, read before and written back after every request (under an flock on
STATE.json.lock, so tests and other processes may change it between requests; write it with
write_state or update_state here, or replace it atomically). Every key is optional:

    "workspace":  the workspace's url key in issue links (default "tarnwick-test")
    "tokens":     {"<Authorization value exactly as sent>": "<user id>"}
    "users":      {"<user id>": {"displayName": "Ada" or null}}
    "teams":      {"<team id>": {"key": "ENG", "members": ["<user id>", ...]}}
                  (no "members": visible to every user)
    "issues":     [{"id", "identifier", "url", "title", "description", "teamId", "archived",
                    "deleted", "updatedAt", "seenAs"}]
                  in creation order; tests may preload any of them ("title", "archived",
                  "deleted" and "updatedAt" optional, "description" may be null or missing;
                  "seenAs" is the fake's own, see below)
    "comments":   [{"id", "issueId", "body", "createdAt", "userId"}], answered in this order
    "users":      {"<user id>": {"displayName": ..., "avatarUrl": ...}} (both optional)
    "issueCount": {"<team id>": highest issue number used so far}
    "pageSize":   the most nodes a page holds, whatever "first" asks (default: no cap)
    "clock":      comments created so far; the next createdAt is 2026-01-01T00:00:00.000Z
                  plus that many seconds
    "changes":    issue changes seen so far; an issue's updatedAt is 2026-01-01T00:00:00.000Z
                  plus that many milliseconds at its last change

An issue's "updatedAt" moves, as Linear's does, whenever anything of the issue changed (title,
description, labels, state, archived, deleted: any key of its record) or a comment of it was
added or changed, whether by a request or by a test writing the state file as another writer
would. Each request of the seven Grilling store documents compares every issue with the
"seenAs" fingerprint it keeps, before answering and again after (so a mutation's own change
shows at once), and moves "updatedAt" when they differ; a preloaded issue keeps the "updatedAt"
it was given until it changes.
    "oauth":      {"clientId": "...", "expiresIn": 86399,
                   "refreshTokens": {"<token>": {"userId": "...", "clientId": "..."}},
                   "codes": {"<code>": {"userId", "clientId", "redirectUri", "codeChallenge"}},
                   "issued": number of token pairs issued so far}
    "fault":      null, or {"mode": ..., "operation": ..., "remaining": n, ...parameters}

A fault applies to requests of its "operation" (an operation name above, or "oauth" for the
token endpoint; absent: every request it fits), after the first "skip" of them (absent: none),
and to "remaining" of them (absent: all), after which it is cleared. Modes:

    redirect             "status" (default 302) with Location "location" (default
                         https://api.linear.app/moved)
    status               "status" (default 500) with a small JSON body
    raw                  "status" (default 200) with "body" as it stands (any text)
    graphqlErrors        the normal answer plus "errors": [{"message": "injected"}]
    emptyErrors          the normal answer plus "errors": []
    viewerExtraKey       an extra key "unexpected" inside "viewer"
    teamNull             "team": null (authority, search and Grilling listing)
    issueNull            "issue": null (comment listing)
    successFalse         a mutation answers success false (with its issue or comment);
                         nothing is changed
    missingPayload       a mutation is carried out but answers success true without its issue
                         or comment
    commentUserNull      the first comment of a comment page has "user": null
    missingCursor        a Grilling or comment page says hasNextPage true with endCursor null
    stallBody            sends the status, the headers and half the body, then waits
                         "seconds" before the rest
    alteredDescription   stores the issue but echoes its description with "suffix" (default
                         "\\n") appended
    bigBody              the answer padded with spaces to "size" bytes, sent with its
                         Content-Length when "declareLength" is true, else chunked
    repeatCursor         a search page always says hasNextPage true, and its endCursor repeats
                         the "after" it was asked with (the first page's is new)
    delay                waits "seconds" before answering normally (the state is not locked)
    drop                 closes the connection without an answer
    createThenDrop       issueCreate stores the issue, then closes without an answer

Import it to start it from Python: FakeLinearServer(folder, state).start() gives .port,
.ca_file, .connect_to and .env(); requests() reads the log; stop() ends it.
FakeLinearServer(folder, state, plain_http=True) serves plain http; .url is its base URL.
"""
import argparse
import base64
import contextlib
import fcntl
import hashlib
import http.server
import json
import os
import re
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_ca  # noqa: E402

API_HOST = "api.linear.app"
OTHER_HOST = "elsewhere.linear.test"
MAX_REQUEST_BYTES = 8 * 1024 * 1024

AUTHORITY = "TarnwickLinearSpecAuthority"
CREATE = "TarnwickCreateSpecIssue"
FIND = "TarnwickFindSpecIssue"
OAUTH = "oauth"
VIEWER = "QuorvaleViewer"
GRILLINGS = "QuorvaleGrillings"
COMMENTS = "QuorvaleAnswerComments"
CREATE_GRILLING = "QuorvaleCreateGrilling"
UPDATE_GRILLING = "QuorvaleUpdateGrilling"
CREATE_ANSWER = "QuorvaleCreateAnswer"
DELETE_GRILLING = "QuorvaleDeleteGrilling"
STORE_OPERATIONS = {VIEWER, GRILLINGS, COMMENTS, CREATE_GRILLING, UPDATE_GRILLING, CREATE_ANSWER,
                    DELETE_GRILLING}
STORE_PAGE = 100

DOCUMENTS = {
    AUTHORITY: (
        "\n"
        "query TarnwickLinearSpecAuthority($teamId: String!) {\n"
        "  viewer { id displayName }\n"
        "  team(id: $teamId) { id }\n"
        "}\n"),
    CREATE: (
        "\n"
        "mutation TarnwickCreateSpecIssue($input: IssueCreateInput!) {\n"
        "  issueCreate(input: $input) {\n"
        "    success\n"
        "    issue { id identifier url title description team { id } }\n"
        "  }\n"
        "}\n"),
    FIND: (
        "\n"
        "query TarnwickFindSpecIssue($teamId: String!, $marker: String!, $after: String, "
        "$first: Int!) {\n"
        "  team(id: $teamId) {\n"
        "    id\n"
        "    issues(\n"
        "      first: $first\n"
        "      after: $after\n"
        "      includeArchived: true\n"
        "      filter: { description: { contains: $marker } }\n"
        "    ) {\n"
        "      nodes { id identifier url description team { id } }\n"
        "      pageInfo { hasNextPage endCursor }\n"
        "    }\n"
        "  }\n"
        "}\n"),
    VIEWER: (
        "\n"
        "query QuorvaleViewer {\n"
        "  viewer { id displayName avatarUrl }\n"
        "}\n"),
    GRILLINGS: (
        "\n"
        "query QuorvaleGrillings($teamId: String!, $after: String) {\n"
        "  team(id: $teamId) {\n"
        "    issues(first: 100, after: $after) {\n"
        "      nodes { id title description updatedAt }\n"
        "      pageInfo { hasNextPage endCursor }\n"
        "    }\n"
        "  }\n"
        "}\n"),
    COMMENTS: (
        "\n"
        "query QuorvaleAnswerComments($issueId: String!, $after: String) {\n"
        "  issue(id: $issueId) {\n"
        "    comments(first: 100, after: $after) {\n"
        "      nodes { id body createdAt user { id } }\n"
        "      pageInfo { hasNextPage endCursor }\n"
        "    }\n"
        "  }\n"
        "}\n"),
    CREATE_GRILLING: (
        "\n"
        "mutation QuorvaleCreateGrilling($input: IssueCreateInput!) {\n"
        "  issueCreate(input: $input) {\n"
        "    success\n"
        "    issue { id title description }\n"
        "  }\n"
        "}\n"),
    UPDATE_GRILLING: (
        "\n"
        "mutation QuorvaleUpdateGrilling($id: String!, $input: IssueUpdateInput!) {\n"
        "  issueUpdate(id: $id, input: $input) {\n"
        "    success\n"
        "    issue { id title description }\n"
        "  }\n"
        "}\n"),
    CREATE_ANSWER: (
        "\n"
        "mutation QuorvaleCreateAnswer($input: CommentCreateInput!) {\n"
        "  commentCreate(input: $input) {\n"
        "    success\n"
        "    comment { id body createdAt user { id } }\n"
        "  }\n"
        "}\n"),
    DELETE_GRILLING: (
        "\n"
        "mutation QuorvaleDeleteGrilling($id: String!, $permanentlyDelete: Boolean!) {\n"
        "  issueDelete(id: $id, permanentlyDelete: $permanentlyDelete) {\n"
        "    success\n"
        "  }\n"
        "}\n"),
}

# Which faults fit which requests, when the fault names no operation.
FAULT_FITS = {
    "viewerExtraKey": {AUTHORITY},
    "teamNull": {AUTHORITY, FIND, GRILLINGS},
    "issueNull": {COMMENTS},
    "successFalse": {CREATE, CREATE_GRILLING, UPDATE_GRILLING, CREATE_ANSWER, DELETE_GRILLING},
    "missingPayload": {CREATE_GRILLING, UPDATE_GRILLING, CREATE_ANSWER},
    "commentUserNull": {COMMENTS},
    "missingCursor": {GRILLINGS, COMMENTS},
    "alteredDescription": {CREATE},
    "createThenDrop": {CREATE},
    "repeatCursor": {FIND},
    "graphqlErrors": {AUTHORITY, CREATE, FIND} | STORE_OPERATIONS,
    "emptyErrors": {AUTHORITY, CREATE, FIND} | STORE_OPERATIONS,
}


# --- State ---------------------------------------------------------------------------------

@contextlib.contextmanager
def locked(state_path):
    with open(state_path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def _read(state_path):
    try:
        with open(state_path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def _write(state_path, state):
    temporary = state_path + ".new"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(state, f, ensure_ascii=False, indent=1)
    os.replace(temporary, state_path)


def read_state(state_path):
    with locked(state_path):
        return _read(state_path)


def write_state(state_path, state):
    with locked(state_path):
        _write(state_path, state)


def update_state(state_path, change):
    """Calls change(state) under the lock and saves what it left in state."""
    with locked(state_path):
        state = _read(state_path)
        change(state)
        _write(state_path, state)
        return state


def read_requests(log_path):
    try:
        with open(log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


# --- Answers -------------------------------------------------------------------------------

class Answer:
    """What to send: a status, headers and body; or nothing at all (drop)."""

    def __init__(self, status=200, body=b"", headers=(), drop=False, delay=0.0, chunked=False):
        self.status = status
        self.body = body
        self.headers = list(headers)
        self.drop = drop
        self.delay = delay
        self.chunked = chunked
        # Seconds to wait after sending the first half of the body.
        self.stall = 0.0


def json_answer(status, value, headers=()):
    return Answer(status, json.dumps(value, ensure_ascii=False).encode("utf-8"), headers)


def graphql_error(status, message):
    return json_answer(status, {"errors": [{"message": message}]})


def compact_sorted(value):
    return json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":"))


def slug(title):
    text = re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")[:60].strip("-")
    return text or "issue"


def visible_team(state, user_id, team_id):
    team = state.get("teams", {}).get(team_id) if isinstance(team_id, str) else None
    if team is None:
        return None
    members = team.get("members")
    if members is not None and user_id not in members:
        return None
    return team


def take_fault(state, operation):
    """The fault that applies to this request, counted down; None when there is none."""
    fault = state.get("fault")
    if not fault:
        return None
    wanted = fault.get("operation")
    if wanted is not None and wanted != operation:
        return None
    fits = FAULT_FITS.get(fault.get("mode"))
    if wanted is None and fits is not None and operation not in fits:
        return None
    skip = fault.get("skip", 0)
    if skip > 0:
        fault["skip"] = skip - 1
        return None
    remaining = fault.get("remaining")
    if remaining is not None:
        if remaining <= 1:
            state["fault"] = None
        else:
            fault["remaining"] = remaining - 1
    return fault


def generic_fault_answer(fault):
    """The answer of a fault that replaces any answer; None for faults that shape the data."""
    mode = fault["mode"]
    if mode == "redirect":
        location = fault.get("location", "https://%s/moved" % API_HOST)
        return Answer(int(fault.get("status", 302)), b'{"moved":true}',
                      [("Location", location), ("Content-Type", "application/json")])
    if mode == "status":
        return graphql_error(int(fault.get("status", 500)), "injected status")
    if mode == "raw":
        return Answer(int(fault.get("status", 200)), fault.get("body", "").encode("utf-8"))
    if mode == "drop":
        return Answer(drop=True)
    return None


def shape_answer(answer, fault):
    """Faults applied to a finished answer: padding and delay."""
    if fault is None:
        return answer
    mode = fault["mode"]
    if mode == "bigBody":
        size = int(fault["size"])
        answer.body = answer.body + b" " * max(0, size - len(answer.body))
        answer.chunked = not fault.get("declareLength", False)
    elif mode == "delay":
        answer.delay = float(fault["seconds"])
    elif mode == "stallBody":
        answer.stall = float(fault["seconds"])
    return answer


def answer_authority(state, user_id, variables, fault):
    mode = fault["mode"] if fault else None
    user = state.get("users", {}).get(user_id, {})
    viewer = {"id": user_id, "displayName": user.get("displayName")}
    if mode == "viewerExtraKey":
        viewer["unexpected"] = True
    team_id = variables.get("teamId")
    team = visible_team(state, user_id, team_id)
    data = {"viewer": viewer, "team": {"id": team_id} if team is not None else None}
    if mode == "teamNull":
        data["team"] = None
    return data


def answer_create(state, user_id, variables, fault):
    mode = fault["mode"] if fault else None
    issue_input = variables.get("input")
    if not isinstance(issue_input, dict) or sorted(issue_input) != ["description", "teamId",
                                                                    "title"]:
        return None, "input must hold exactly description, teamId and title"
    team_id = issue_input["teamId"]
    team = visible_team(state, user_id, team_id)
    if team is None:
        return None, "Entity not found: Team"
    counts = state.setdefault("issueCount", {})
    number = counts.get(team_id, 0) + 1
    identifier = "%s-%d" % (team.get("key", "ENG"), number)
    workspace = state.get("workspace", "tarnwick-test")
    issue = {
        "id": str(uuid.uuid4()),
        "identifier": identifier,
        "url": "https://linear.app/%s/issue/%s/%s" % (workspace, identifier,
                                                      slug(issue_input["title"])),
        "title": issue_input["title"],
        "description": issue_input["description"],
        "teamId": team_id,
        "archived": False,
    }
    echoed = {key: issue[key] for key in ("id", "identifier", "url", "title", "description")}
    echoed["team"] = {"id": team_id}
    if mode == "successFalse":
        return {"issueCreate": {"success": False, "issue": echoed}}, None
    counts[team_id] = number
    state.setdefault("issues", []).append(issue)
    if mode == "alteredDescription":
        echoed["description"] = issue["description"] + fault.get("suffix", "\n")
    return {"issueCreate": {"success": True, "issue": echoed}}, None


def cursor_of(issue):
    return "cursor:" + issue["id"]


def answer_find(state, user_id, variables, fault):
    mode = fault["mode"] if fault else None
    team_id = variables.get("teamId")
    marker = variables.get("marker")
    first = variables.get("first")
    after = variables.get("after")
    if not isinstance(marker, str) or not isinstance(first, int) or isinstance(first, bool) \
            or not 1 <= first <= 250 or not (after is None or isinstance(after, str)):
        return None, "invalid variables"
    team = visible_team(state, user_id, team_id)
    if team is None or mode == "teamNull":
        return {"team": None}, None
    found = [issue for issue in state.get("issues", [])
             if issue.get("teamId") == team_id and marker in issue.get("description", "")]
    start = 0
    if after is not None:
        positions = [i for i, issue in enumerate(found) if cursor_of(issue) == after]
        if not positions:
            return None, "invalid cursor"
        start = positions[0] + 1
    size = min(first, state.get("pageSize") or first)
    page = found[start:start + size]
    has_next = start + size < len(found)
    end_cursor = cursor_of(page[-1]) if page else None
    if mode == "repeatCursor":
        has_next = True
        end_cursor = after if after is not None else end_cursor
    nodes = [{"id": issue["id"], "identifier": issue["identifier"], "url": issue["url"],
              "description": issue["description"], "team": {"id": team_id}} for issue in page]
    return {"team": {"id": team_id, "issues": {
        "nodes": nodes, "pageInfo": {"hasNextPage": has_next, "endCursor": end_cursor}}}}, None


def store_page(items, after, state, cursor):
    """(page, has_next, end_cursor) of `items` after the cursor `after`; None: unknown cursor."""
    start = 0
    if after is not None:
        positions = [i for i, item in enumerate(items) if cursor(item) == after]
        if not positions:
            return None
        start = positions[0] + 1
    size = min(STORE_PAGE, state.get("pageSize") or STORE_PAGE)
    page = items[start:start + size]
    return page, start + size < len(items), cursor(page[-1]) if page else None


def page_variables(variables, id_key):
    after = variables.get("after", "missing")
    return sorted(variables) == sorted([id_key, "after"]) \
        and isinstance(variables.get(id_key), str) and (after is None or isinstance(after, str))


def live_issue(state, user_id, issue_id):
    """The issue with this id in a team the user can see, unless deleted; else None."""
    for issue in state.get("issues", []):
        if issue.get("id") == issue_id and not issue.get("deleted") \
                and visible_team(state, user_id, issue.get("teamId")) is not None:
            return issue
    return None


def issue_node(issue):
    return {"id": issue["id"], "title": issue.get("title", ""),
            "description": issue.get("description")}


def comment_node(state, comment):
    return {"id": comment["id"], "body": comment["body"], "createdAt": comment["createdAt"],
            "user": {"id": comment["userId"]}}


def settle_updated_at(state):
    """Moves the updatedAt of every issue changed since the last look, comments included."""
    comments = {}
    for comment in state.get("comments", []):
        comments.setdefault(comment.get("issueId"), []).append(comment)
    for issue in state.get("issues", []):
        own = {key: value for key, value in issue.items() if key not in ("updatedAt", "seenAs")}
        seen = hashlib.sha256(compact_sorted([own, comments.get(issue.get("id"), [])])
                              .encode("utf-8")).hexdigest()
        if issue.get("seenAs") == seen:
            continue
        if "seenAs" in issue or "updatedAt" not in issue:
            changes = state.get("changes", 0) + 1
            state["changes"] = changes
            issue["updatedAt"] = "%s.%03dZ" % (
                time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(1767225600 + changes // 1000)),
                changes % 1000)
        issue["seenAs"] = seen


def answer_viewer(state, user_id, variables, fault):
    if variables != {}:
        return None, "the viewer query takes no variables"
    user = state.get("users", {}).get(user_id, {})
    return {"viewer": {"id": user_id, "displayName": user.get("displayName"),
                       "avatarUrl": user.get("avatarUrl")}}, None


def answer_grillings(state, user_id, variables, fault):
    mode = fault["mode"] if fault else None
    if not page_variables(variables, "teamId"):
        return None, "invalid variables"
    team_id = variables["teamId"]
    if visible_team(state, user_id, team_id) is None or mode == "teamNull":
        return {"team": None}, None
    issues = [issue for issue in state.get("issues", [])
              if issue.get("teamId") == team_id and not issue.get("deleted")]
    paged = store_page(issues, variables["after"], state, cursor_of)
    if paged is None:
        return None, "invalid cursor"
    page, has_next, end_cursor = paged
    if mode == "missingCursor":
        has_next, end_cursor = True, None
    return {"team": {"issues": {"nodes": [dict(issue_node(issue), updatedAt=issue["updatedAt"])
                                          for issue in page],
                                "pageInfo": {"hasNextPage": has_next,
                                             "endCursor": end_cursor}}}}, None


def answer_comments(state, user_id, variables, fault):
    mode = fault["mode"] if fault else None
    if not page_variables(variables, "issueId"):
        return None, "invalid variables"
    issue = live_issue(state, user_id, variables["issueId"])
    if issue is None or mode == "issueNull":
        return {"issue": None}, None
    comments = [comment for comment in state.get("comments", [])
                if comment.get("issueId") == issue["id"]]
    paged = store_page(comments, variables["after"], state,
                       lambda comment: "comment-cursor:" + comment["id"])
    if paged is None:
        return None, "invalid cursor"
    page, has_next, end_cursor = paged
    nodes = [comment_node(state, comment) for comment in page]
    if mode == "commentUserNull" and nodes:
        nodes[0]["user"] = None
    if mode == "missingCursor":
        has_next, end_cursor = True, None
    return {"issue": {"comments": {"nodes": nodes, "pageInfo": {"hasNextPage": has_next,
                                                                "endCursor": end_cursor}}}}, None


def answer_create_grilling(state, user_id, variables, fault):
    mode = fault["mode"] if fault else None
    issue_input = variables.get("input")
    if sorted(variables) != ["input"] or not isinstance(issue_input, dict) \
            or sorted(issue_input) != ["description", "teamId", "title"]:
        return None, "input must hold exactly description, teamId and title"
    team_id = issue_input["teamId"]
    team = visible_team(state, user_id, team_id)
    if team is None:
        return None, "Entity not found: Team"
    number = state.get("issueCount", {}).get(team_id, 0) + 1
    identifier = "%s-%d" % (team.get("key", "ENG"), number)
    issue = {"id": str(uuid.uuid4()), "identifier": identifier,
             "url": "https://linear.app/%s/issue/%s/%s" % (
                 state.get("workspace", "tarnwick-test"), identifier, slug(issue_input["title"])),
             "title": issue_input["title"], "description": issue_input["description"],
             "teamId": team_id, "archived": False}
    if mode == "successFalse":
        return {"issueCreate": {"success": False, "issue": issue_node(issue)}}, None
    state.setdefault("issueCount", {})[team_id] = number
    state.setdefault("issues", []).append(issue)
    echoed = None if mode == "missingPayload" else issue_node(issue)
    return {"issueCreate": {"success": True, "issue": echoed}}, None


def answer_update_grilling(state, user_id, variables, fault):
    mode = fault["mode"] if fault else None
    issue_input = variables.get("input")
    if sorted(variables) != ["id", "input"] or not isinstance(issue_input, dict) \
            or sorted(issue_input) != ["description", "title"]:
        return None, "input must hold exactly description and title"
    issue = live_issue(state, user_id, variables["id"])
    if issue is None:
        return None, "Entity not found: Issue"
    if mode == "successFalse":
        return {"issueUpdate": {"success": False, "issue": issue_node(issue)}}, None
    issue["title"] = issue_input["title"]
    issue["description"] = issue_input["description"]
    echoed = None if mode == "missingPayload" else issue_node(issue)
    return {"issueUpdate": {"success": True, "issue": echoed}}, None


def answer_create_answer(state, user_id, variables, fault):
    mode = fault["mode"] if fault else None
    comment_input = variables.get("input")
    if sorted(variables) != ["input"] or not isinstance(comment_input, dict) \
            or sorted(comment_input) != ["body", "issueId"]:
        return None, "input must hold exactly body and issueId"
    issue = live_issue(state, user_id, comment_input["issueId"])
    if issue is None:
        return None, "Entity not found: Issue"
    clock = state.get("clock", 0)
    comment = {"id": str(uuid.uuid4()), "issueId": issue["id"], "body": comment_input["body"],
               "createdAt": time.strftime("%Y-%m-%dT%H:%M:%S.000Z",
                                          time.gmtime(1767225600 + clock)),
               "userId": user_id}
    if mode == "successFalse":
        return {"commentCreate": {"success": False, "comment": comment_node(state, comment)}}, None
    state["clock"] = clock + 1
    state.setdefault("comments", []).append(comment)
    echoed = None if mode == "missingPayload" else comment_node(state, comment)
    return {"commentCreate": {"success": True, "comment": echoed}}, None


def answer_delete_grilling(state, user_id, variables, fault):
    mode = fault["mode"] if fault else None
    if sorted(variables) != ["id", "permanentlyDelete"] \
            or not isinstance(variables["permanentlyDelete"], bool):
        return None, "invalid variables"
    issue = live_issue(state, user_id, variables["id"])
    if issue is None:
        return None, "Entity not found: Issue"
    if mode == "successFalse":
        return {"issueDelete": {"success": False}}, None
    if variables["permanentlyDelete"]:
        state["issues"] = [kept for kept in state["issues"] if kept is not issue]
    else:
        issue["deleted"] = True
    return {"issueDelete": {"success": True}}, None


STORE_ANSWERS = {
    VIEWER: answer_viewer,
    GRILLINGS: answer_grillings,
    COMMENTS: answer_comments,
    CREATE_GRILLING: answer_create_grilling,
    UPDATE_GRILLING: answer_update_grilling,
    CREATE_ANSWER: answer_create_answer,
    DELETE_GRILLING: answer_delete_grilling,
}


def answer_graphql(state, headers, body):
    """(answer, operation); the state may be changed in place."""
    if headers.get("content-type") != "application/json":
        return graphql_error(415, "Content-Type must be application/json"), None
    user_id = state.get("tokens", {}).get(headers.get("authorization"))
    if user_id is None:
        return graphql_error(401, "Authentication required, not authenticated"), None
    try:
        text = body.decode("utf-8")
        request = json.loads(text)
    except (UnicodeDecodeError, ValueError):
        return graphql_error(400, "body is not JSON"), None
    if not isinstance(request, dict) or sorted(request) != ["query", "variables"] \
            or not isinstance(request["variables"], dict):
        return graphql_error(400, "body must be {query, variables}"), None
    if compact_sorted(request) != text:
        return graphql_error(400, "body is not compact JSON with sorted keys"), None
    operation = next((name for name, document in DOCUMENTS.items()
                      if document == request["query"]), None)
    if operation is None:
        return graphql_error(400, "unknown document"), None
    fault = take_fault(state, operation)
    replaced = generic_fault_answer(fault) if fault else None
    if replaced is not None:
        return replaced, operation
    variables = request["variables"]
    if operation in STORE_ANSWERS:
        settle_updated_at(state)
        data, problem = STORE_ANSWERS[operation](state, user_id, variables, fault)
        settle_updated_at(state)
    elif operation == AUTHORITY:
        data, problem = answer_authority(state, user_id, variables, fault), None
    elif operation == CREATE:
        data, problem = answer_create(state, user_id, variables, fault)
    else:
        data, problem = answer_find(state, user_id, variables, fault)
    if problem is not None:
        return json_answer(200, {"data": None, "errors": [{"message": problem}]}), operation
    if fault and fault["mode"] == "createThenDrop":
        return Answer(drop=True), operation
    envelope = {"data": data}
    if fault and fault["mode"] == "graphqlErrors":
        envelope["errors"] = [{"message": "injected"}]
    if fault and fault["mode"] == "emptyErrors":
        envelope["errors"] = []
    return shape_answer(json_answer(200, envelope), fault), operation


def pkce_matches(challenge, verifier):
    digest = hashlib.sha256(verifier.encode("ascii", "replace")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii") == challenge


def issue_tokens(state, oauth, user_id):
    oauth["issued"] = oauth.get("issued", 0) + 1
    access = "at-%d" % oauth["issued"]
    refresh = "rt-%d" % oauth["issued"]
    oauth.setdefault("refreshTokens", {})[refresh] = {"userId": user_id,
                                                      "clientId": oauth.get("clientId")}
    state.setdefault("tokens", {})["Bearer " + access] = user_id
    return json_answer(200, {"access_token": access, "refresh_token": refresh,
                             "token_type": "Bearer", "expires_in": oauth.get("expiresIn", 86399),
                             "scope": "read,write"})


def answer_oauth(state, headers, body):
    if headers.get("content-type") != "application/x-www-form-urlencoded":
        return json_answer(400, {"error": "invalid_request"})
    try:
        form = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True,
                                     strict_parsing=True)
    except (UnicodeDecodeError, ValueError):
        return json_answer(400, {"error": "invalid_request"})
    if any(len(values) != 1 for values in form.values()):
        return json_answer(400, {"error": "invalid_request"})
    form = {key: values[0] for key, values in form.items()}
    fault = take_fault(state, OAUTH)
    replaced = generic_fault_answer(fault) if fault else None
    if replaced is not None:
        return replaced
    oauth = state.setdefault("oauth", {})
    refused = json_answer(400, {"error": "invalid_grant"})
    grant = form.get("grant_type")
    if grant == "refresh_token":
        held = oauth.get("refreshTokens", {}).get(form.get("refresh_token"))
        if held is None or held.get("clientId") != form.get("client_id"):
            return refused
        del oauth["refreshTokens"][form["refresh_token"]]
        return shape_answer(issue_tokens(state, oauth, held["userId"]), fault)
    if grant == "authorization_code":
        held = oauth.get("codes", {}).pop(form.get("code"), None)
        if held is None or held.get("clientId") != form.get("client_id") \
                or held.get("redirectUri") != form.get("redirect_uri"):
            return refused
        challenge = held.get("codeChallenge")
        if challenge is not None and not pkce_matches(challenge, form.get("code_verifier", "")):
            return refused
        return shape_answer(issue_tokens(state, oauth, held["userId"]), fault)
    return json_answer(400, {"error": "unsupported_grant_type"})


# --- Server --------------------------------------------------------------------------------

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LinearFake/1"

    def log_message(self, *args):
        pass

    def _log(self, record):
        with open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, ensure_ascii=False) + "\n")

    def do_POST(self):
        try:
            self._post()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            self.close_connection = True
        except Exception:
            with locked(self.server.state_path):
                self._log({"error": traceback.format_exc()})
            self.close_connection = True

    def do_GET(self):
        self.send_error(405)

    def _post(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length < 0 or length > MAX_REQUEST_BYTES:
            self.send_error(413)
            return
        body = self.rfile.read(length)
        headers = {name.lower(): value for name, value in self.headers.items()}
        path = urllib.parse.urlsplit(self.path).path
        with locked(self.server.state_path):
            state = _read(self.server.state_path)
            if path == "/graphql":
                answer, operation = answer_graphql(state, headers, body)
            elif path == "/oauth/token":
                answer, operation = answer_oauth(state, headers, body), OAUTH
            else:
                answer, operation = json_answer(404, {"error": "not found"}), None
            self._log({
                "method": self.command,
                "path": self.path,
                "headers": [[name, "<redacted>" if name.lower() == "authorization" else value]
                            for name, value in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "operation": operation,
            })
            _write(self.server.state_path, state)
        self._send(answer)

    def _send(self, answer):
        if answer.delay > 0:
            time.sleep(answer.delay)
        if answer.drop:
            self.close_connection = True
            with contextlib.suppress(OSError):
                self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_response(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        if not any(name.lower() == "content-type" for name, _ in answer.headers):
            self.send_header("Content-Type", "application/json; charset=utf-8")
        if answer.chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(answer.body), 65536):
                chunk = answer.body[start:start + 65536]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(answer.body)))
            self.end_headers()
            if answer.stall > 0:
                half = len(answer.body) // 2
                self.wfile.write(answer.body[:half])
                self.wfile.flush()
                time.sleep(answer.stall)
                self.wfile.write(answer.body[half:])
            else:
                self.wfile.write(answer.body)
        self.wfile.flush()


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, certificates, state_path, log_path):
        super().__init__(("127.0.0.1", 0), Handler)
        self.state_path = state_path
        self.log_path = log_path
        self.context = None
        if certificates is not None:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(certificates.cert_file, certificates.key_file)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a slow client holds up no other.
        request.settimeout(30)
        if self.context is None:
            super().finish_request(request, client_address)
            return
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            with contextlib.suppress(OSError):
                tls.close()


def serve(state_path, log_path, cert_dir, ready_file=None, exit_on_stdin_eof=False,
          plain_http=False):
    certificates = test_ca.make_certificates(cert_dir, [API_HOST, OTHER_HOST])
    server = TlsServer(None if plain_http else certificates, os.path.abspath(state_path),
                       os.path.abspath(log_path))
    port = server.server_address[1]
    ready = {"caFile": os.path.abspath(certificates.ca_file),
             "connectTo": "%s:443:127.0.0.1:%d" % (API_HOST, port), "port": port}
    if plain_http:
        ready["url"] = "http://127.0.0.1:%d" % port
    ready = json.dumps(ready, sort_keys=True)
    if ready_file:
        with open(ready_file + ".new", "w") as f:
            f.write(ready + "\n")
        os.replace(ready_file + ".new", ready_file)
    sys.stdout.write(ready + "\n")
    sys.stdout.flush()
    if exit_on_stdin_eof:
        def watch():
            while True:
                select.select([sys.stdin], [], [])
                if not os.read(sys.stdin.fileno(), 4096):
                    server.shutdown()
                    return
        threading.Thread(target=watch, daemon=True).start()
    server.serve_forever(poll_interval=0.2)


# --- Starting it from Python ---------------------------------------------------------------

class FakeLinearServer:
    """The fake as a child process, for end-to-end tests: state, log and certificates live in
    `folder`. start() waits for the ready line (up to `deadline` seconds)."""

    def __init__(self, folder, state=None, plain_http=False):
        self.folder = folder
        self.plain_http = plain_http
        self.url = None
        os.makedirs(folder, exist_ok=True)
        self.state_path = os.path.join(folder, "linear-state.json")
        self.log_path = os.path.join(folder, "linear-requests.jsonl")
        self.cert_dir = os.path.join(folder, "linear-ca")
        write_state(self.state_path, state if state is not None else {})
        self.process = None
        self.port = None
        self.ca_file = None
        self.connect_to = None

    def start(self, deadline=60.0):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), "--state", self.state_path,
             "--log", self.log_path, "--cert-dir", self.cert_dir, "--exit-on-stdin-eof"]
            + (["--plain-http"] if self.plain_http else []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        readable, _, _ = select.select([self.process.stdout], [], [], deadline)
        line = self.process.stdout.readline() if readable else b""
        if not line:
            self.stop()
            raise RuntimeError("the fake Linear server did not report ready")
        ready = json.loads(line)
        self.port, self.ca_file, self.connect_to = ready["port"], ready["caFile"], \
            ready["connectTo"]
        self.url = ready.get("url")
        return self

    def env(self):
        return {"TARNWICK_TEST_CONNECT_TO": self.connect_to, "TARNWICK_TEST_CA_FILE": self.ca_file}

    def state(self):
        return read_state(self.state_path)

    def update(self, change):
        return update_state(self.state_path, change)

    def set_fault(self, fault):
        return self.update(lambda state: state.__setitem__("fault", fault))

    def requests(self):
        return read_requests(self.log_path)

    def stop(self):
        if self.process is None:
            return
        with contextlib.suppress(OSError):
            self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv):
    parser = argparse.ArgumentParser(description="A fake of Linear's API over HTTPS on loopback.")
    parser.add_argument("--state", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert-dir", required=True)
    parser.add_argument("--ready-file")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    parser.add_argument("--plain-http", action="store_true")
    args = parser.parse_args(argv[1:])
    serve(args.state, args.log, args.cert_dir, args.ready_file, args.exit_on_stdin_eof,
          args.plain_http)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
