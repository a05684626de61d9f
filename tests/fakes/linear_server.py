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
    Tarnwick's documents (DOCUMENTS and DOCUMENTS_WITH_UPDATED_AT below; else 400 with a
    GraphQL error); the document names the operation. Documents of spec publication:
    TarnwickLinearSpecAuthority  viewer {id displayName} and team(id) {id}; a team that does not
                                 exist or that the viewer is not a member of is null.
    TarnwickCreateSpecIssue      stores the issue and echoes it (the description byte for byte);
                                 a team the viewer cannot see gives a GraphQL error.
    TarnwickFindSpecIssue        the team's issues, archived and trashed ones included
                                 (includeArchived: true), whose description contains "marker",
                                 in creation order, "first" per page, after the cursor "after";
                                 endCursor is the last node's cursor.
    Documents of the Grilling store (variables exactly as each document declares them; a
    nullable one such as $after is present, null on a first page):
    QuorvaleViewer               viewer {id displayName avatarUrl}
    QuorvaleGrillings            the team's listed issues (neither archived nor trashed), in
                                 creation order, 100 per page (or "pageSize"), after the cursor
                                 "after", each with its updatedAt; a team that does not exist or
                                 that the viewer cannot see is null
    QuorvaleAnswerComments       the issue (id, description, updatedAt) with its comments in the
                                 order stored, paged the same way; an unknown or trashed issue is
                                 the error "Entity not found: Issue" with "data": null, as
                                 Linear answers an issue(id:) it does not have
    QuorvaleGrillingIssue        the issue (id, description, updatedAt) alone, read again right
                                 before it is written; unknown or trashed as above
    QuorvaleGrillingIds          team(id) { issues(first, after, filter: description contains
                                 marker) { nodes { id } } }: a sweep of the team's listed issues
                                 carrying the marker; "team": null as above
    QuorvaleGrillingIssues       root issues(first: 100, after, filter: team id eq, updatedAt gt
                                 since, description contains marker)
    QuorvaleGrillingAnswers      root comments(first: 100, after, filter: updatedAt gt since,
                                 issue: {team id eq, description contains marker}); a comment of
                                 an issue that is not listed is not listed either
    QuorvaleGrillingChanges      the first 10 of both at once; their endCursors continue in the
                                 two documents above
    QuorvaleCreateGrilling       stores the issue ({teamId, title, description}) and echoes it
    QuorvaleUpdateGrilling       replaces title and description of a stored issue
    QuorvaleCreateAnswer         stores a comment ({issueId, body}) by the viewer and echoes it
    QuorvaleDeleteGrilling       permanentlyDelete false trashes the issue ("deleted": true, no
                                 longer listed), true removes it
    The three mutations are also known with updatedAt in their issue or comment selection.

What the listings answer, as Linear does: every filter condition holds (team id equal; updatedAt
strictly after since, compared as times; description contains the marker, case-sensitive, a
null or missing description never matching); archived and trashed issues are left out unless
the document passes includeArchived: true; nodes come in creation order (the order of the state's
lists); cursors are opaque and belong to one connection (root issues, a team's issues, root
comments: one connection's cursor refused by another), endCursor is the last node's, null on an
empty page; hasNextPage is true only when more nodes follow; "first" is 1 to 250. A node the
document asks for is shaped by the document's own selection.

Complexity: every request with a known document is scored as Linear publishes it (an object
field 1 point plus its children, a leaf 0.1, a connection's nodes or edges times its first, or
last, or 50; the total rounded up), logged as "complexity", sent as the X-Complexity header, and
refused (400, a GraphQL error) above "complexityLimit" (default 10,000, Linear's).

Timestamps: createdAt and updatedAt come from the fake's own clock, UTC to the millisecond
("2026-12-15T02:44:40.123Z"), each later than every timestamp the fake gave before and than the
Date header of every answer before it. Each answer's Date header is the time it was made, under
the state lock, so a change after it (by a request or by another writer) has a later updatedAt.

POST /oauth/token  form-encoded (Content-Type "application/x-www-form-urlencoded"):
    grant_type=refresh_token&refresh_token=R&client_id=C  answers a new access and refresh token
        pair, drops R and makes "Bearer <access>" a token of R's user;
    grant_type=authorization_code&code=..&redirect_uri=..&client_id=..&code_verifier=..  the same
        for a one-use code (PKCE S256 checked when the code has a "codeChallenge").
    A refused grant is 400 {"error": "invalid_grant"}.

Every request is appended to the log file as one JSON line, before it is answered:
    {"method", "path", "headers": [[name, value], ...], "body": text, "operation": name or null,
     "complexity": points or null}
with the Authorization value replaced by "<redacted>". Handler faults are logged as {"error": ...}.

State file
----------
One JSON object. The fake keeps it in memory; under an flock on STATE.json.lock each request
reads the file again only when it changed on disk since the fake last read or wrote it (its
device, inode, size or modification time differ: the fake sets the modification time to a mark
in 1970 whenever it reads or writes the file, so that any later write shows even within one tick
of the file system's clock), and writes it back (whole, one issue or comment a line, renamed
into place) only when the request changed something. Tests and other processes may change it
between requests: write it with write_state or update_state here, or replace it atomically,
under the lock. Every key is optional:

    "workspace":  the workspace's url key in issue links (default "tarnwick-test")
    "tokens":     {"<Authorization value exactly as sent>": "<user id>"}
    "users":      {"<user id>": {"displayName": ..., "avatarUrl": ...}} (both optional)
    "teams":      {"<team id>": {"key": "ENG", "members": ["<user id>", ...]}}
                  (no "members": visible to every user)
    "issues":     [{"id", "identifier", "url", "title", "description", "teamId", "archived",
                    "deleted", "trashed", "createdAt", "updatedAt"}]
                  in creation order; tests may preload any of them ("title", "archived",
                  "deleted", "trashed", "createdAt" and "updatedAt" optional, "description" may
                  be null or missing). "deleted" and "trashed" both mean Linear's Recently
                  Deleted; the fake writes "deleted".
    "comments":   [{"id", "issueId", "body", "createdAt", "updatedAt", "userId"}], answered in
                  this order; "userId" null is a comment without a user (an integration's):
                  "user": null
    "issueCount": {"<team id>": highest issue number used so far}
    "pageSize":   the most nodes a page holds, whatever "first" asks (default: no cap)
    "complexityLimit": the most points a request may score (default 10000)
    "commentsMoveIssue": true makes adding or changing a comment move its issue's updatedAt too
                  (Linear does not document that it does; default false)
    "oauth":      {"clientId": "...", "expiresIn": 86399,
                   "refreshTokens": {"<token>": {"userId": "...", "clientId": "..."}},
                   "codes": {"<code>": {"userId", "clientId", "redirectUri", "codeChallenge"}},
                   "issued": number of token pairs issued so far}
    "fault":      null, or {"mode": ..., "operation": ..., "remaining": n, ...parameters}
    "hold":       {"operation": OP, "user": USER_ID, "skip": N, "until": {"operation": OP2,
                   "user": USER_ID2}}: the request of OP by USER_ID (the token's user) after N
                  others (default 0) is held on its way, so that a write built on an older read
                  lands second. It is logged as it arrives and "held": true is saved into the
                  member at once; then it waits, the state not locked, while other requests go
                  on, until a request of OP2 by USER_ID2 is carried out (not refused, nor
                  answered success false, nor replaced by a fault's status; a landedThenStatus
                  counts), which saves "landed": true into the member. The held request is then
                  carried out against the state as it is at that moment, and the member is
                  removed; its "then", a member of the same form, if any, takes its place at
                  that moment. After 60 s it is carried out anyway, with an error line in the
                  log.

An issue's "updatedAt" moves, as Linear's does, whenever anything of the issue changed (title,
description, labels, state, archived, deleted: any key of its record but updatedAt); a comment's
moves whenever anything of the comment changed; whether by a request or by a test writing the
state file as another writer would. The fake compares each issue and comment with the copy it
kept when it last looked, when it read the file again and after a mutation. A preloaded issue or
comment keeps the "updatedAt" it was given until it changes; one given none takes the fake's
time when first seen, except a comment in the state the fake reads first, which takes its
"createdAt". Comments leave their issue's updatedAt alone unless "commentsMoveIssue" is true.

A fault applies to requests of its "operation" (an operation name above, or "oauth" for the
token endpoint; absent: every request it fits), after the first "skip" of them (absent: none),
and to "remaining" of them (absent: all), after which it is cleared, or replaced by its "then"
member (another fault, applied from then on). Modes:

    redirect             "status" (default 302) with Location "location" (default
                         https://api.linear.app/moved)
    status               "status" (default 500) with a small JSON body
    raw                  "status" (default 200) with "body" as it stands (any text)
    graphqlErrors        the normal answer plus "errors": [{"message": "injected"}]
    emptyErrors          the normal answer plus "errors": []
    viewerExtraKey       an extra key "unexpected" inside "viewer"
    teamNull             "team": null (authority, search, team listing and sweep)
    issueNull            "issue": null (comment listing), which Linear's schema does not allow
    successFalse         a mutation answers success false (with its issue or comment);
                         nothing is changed
    missingPayload       a mutation is carried out but answers success true without its issue
                         or comment
    commentUserNull      the first comment of a comment page has "user": null
    missingCursor        an issue or comment page says hasNextPage true with endCursor null
    stallBody            sends the status, the headers and half the body, then waits
                         "seconds" before the rest
    alteredDescription   stores the issue but echoes its description with "suffix" (default
                         "\\n") appended
    bigBody              the answer padded with spaces to "size" bytes, sent with its
                         Content-Length when "declareLength" is true, else chunked
    repeatCursor         a search page always says hasNextPage true, and its endCursor repeats
                         the "after" it was asked with (the first page's is new)
    delay                waits "seconds" before answering normally (the state is not locked)
    hold                 carries the request out and logs it as usual, then waits (the state
                         not locked) until the file "release" exists (a relative path is taken
                         from the state file's folder), looking every 10 ms, at most 60 s, and
                         answers; with "notify", first writes one line to that path (a FIFO
                         a test waits on, or a file), so the test knows the request is held
    drop                 closes the connection without an answer
    createThenDrop       issueCreate stores the issue, then closes without an answer
    landedThenStatus     a Grilling store mutation is carried out, then answered with "status"
                         (default 502) and a small JSON body, as when a gateway lost its answer

Import it to start it from Python: FakeLinearServer(folder, state).start() gives .port,
.ca_file, .connect_to and .env(); requests() reads the log; stop() ends it.
FakeLinearServer(folder, state, plain_http=True) serves plain http; .url is its base URL.
big_team_state() builds a team of thousands of issues for benchmarks.
"""
import argparse
import base64
import bisect
import calendar
import contextlib
import fcntl
import functools
import hashlib
import http.server
import json
import os
import random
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
COMPLEXITY_LIMIT = 10000
MAX_FIRST = 250
DEFAULT_FIRST = 50
HOLD_SECONDS = 60.0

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
GRILLING_IDS = "QuorvaleGrillingIds"
GRILLING_ISSUES = "QuorvaleGrillingIssues"
GRILLING_ANSWERS = "QuorvaleGrillingAnswers"
GRILLING_CHANGES = "QuorvaleGrillingChanges"
READ_GRILLING = "QuorvaleGrillingIssue"
LISTINGS = {GRILLING_IDS, GRILLING_ISSUES, GRILLING_ANSWERS, GRILLING_CHANGES}
STORE_OPERATIONS = {VIEWER, GRILLINGS, COMMENTS, CREATE_GRILLING, UPDATE_GRILLING, CREATE_ANSWER,
                    DELETE_GRILLING, READ_GRILLING} | LISTINGS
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
        "    id description updatedAt\n"
        "    comments(first: 100, after: $after) {\n"
        "      nodes { id body createdAt updatedAt user { id } }\n"
        "      pageInfo { hasNextPage endCursor }\n"
        "    }\n"
        "  }\n"
        "}\n"),
    READ_GRILLING: (
        "\n"
        "query QuorvaleGrillingIssue($issueId: String!) {\n"
        "  issue(id: $issueId) { id description updatedAt }\n"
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
    GRILLING_IDS: (
        "\n"
        "query QuorvaleGrillingIds($teamId: String!, $marker: String!, $first: Int!, "
        "$after: String) {\n"
        "  team(id: $teamId) {\n"
        "    issues(first: $first, after: $after, "
        "filter: { description: { contains: $marker } }) {\n"
        "      nodes { id }\n"
        "      pageInfo { hasNextPage endCursor }\n"
        "    }\n"
        "  }\n"
        "}\n"),
    GRILLING_ISSUES: (
        "\n"
        "query QuorvaleGrillingIssues($teamId: ID!, $marker: String!, "
        "$since: DateTimeOrDuration!, $after: String) {\n"
        "  issues(first: 100, after: $after, filter: { team: { id: { eq: $teamId } }, "
        "updatedAt: { gt: $since }, description: { contains: $marker } }) {\n"
        "    nodes { id description updatedAt }\n"
        "    pageInfo { hasNextPage endCursor }\n"
        "  }\n"
        "}\n"),
    GRILLING_ANSWERS: (
        "\n"
        "query QuorvaleGrillingAnswers($teamId: ID!, $marker: String!, "
        "$since: DateTimeOrDuration!, $after: String) {\n"
        "  comments(first: 100, after: $after, filter: { updatedAt: { gt: $since }, "
        "issue: { team: { id: { eq: $teamId } }, description: { contains: $marker } } }) {\n"
        "    nodes { id body createdAt updatedAt user { id } issue { id } }\n"
        "    pageInfo { hasNextPage endCursor }\n"
        "  }\n"
        "}\n"),
    GRILLING_CHANGES: (
        "\n"
        "query QuorvaleGrillingChanges($teamId: ID!, $marker: String!, "
        "$since: DateTimeOrDuration!) {\n"
        "  issues(first: 10, filter: { team: { id: { eq: $teamId } }, "
        "updatedAt: { gt: $since }, description: { contains: $marker } }) {\n"
        "    nodes { id description updatedAt }\n"
        "    pageInfo { hasNextPage endCursor }\n"
        "  }\n"
        "  comments(first: 10, filter: { updatedAt: { gt: $since }, "
        "issue: { team: { id: { eq: $teamId } }, description: { contains: $marker } } }) {\n"
        "    nodes { id body createdAt updatedAt user { id } issue { id } }\n"
        "    pageInfo { hasNextPage endCursor }\n"
        "  }\n"
        "}\n"),
}

# The store's mutations as the tracker sends them when it keeps updatedAt; the texts above stay
# known too.
DOCUMENTS_WITH_UPDATED_AT = {
    CREATE_GRILLING: DOCUMENTS[CREATE_GRILLING].replace(
        "issue { id title description }", "issue { id title description updatedAt }"),
    UPDATE_GRILLING: DOCUMENTS[UPDATE_GRILLING].replace(
        "issue { id title description }", "issue { id title description updatedAt }"),
    CREATE_ANSWER: DOCUMENTS[CREATE_ANSWER].replace(
        "comment { id body createdAt user { id } }",
        "comment { id body createdAt updatedAt user { id } }"),
}

# Which faults fit which requests, when the fault names no operation.
MUTATIONS = {CREATE, CREATE_GRILLING, UPDATE_GRILLING, CREATE_ANSWER, DELETE_GRILLING}
FAULT_FITS = {
    "viewerExtraKey": {AUTHORITY},
    "teamNull": {AUTHORITY, FIND, GRILLINGS, GRILLING_IDS},
    "issueNull": {COMMENTS},
    "successFalse": set(MUTATIONS),
    "missingPayload": {CREATE_GRILLING, UPDATE_GRILLING, CREATE_ANSWER},
    "commentUserNull": {COMMENTS, GRILLING_ANSWERS, GRILLING_CHANGES},
    "missingCursor": {GRILLINGS, COMMENTS} | LISTINGS,
    "alteredDescription": {CREATE},
    "createThenDrop": {CREATE},
    "landedThenStatus": {CREATE_GRILLING, UPDATE_GRILLING, CREATE_ANSWER, DELETE_GRILLING},
    "repeatCursor": {FIND},
    "graphqlErrors": {AUTHORITY, CREATE, FIND} | STORE_OPERATIONS,
    "emptyErrors": {AUTHORITY, CREATE, FIND} | STORE_OPERATIONS,
}


# --- GraphQL documents -----------------------------------------------------------------------

class GraphqlSyntaxError(ValueError):
    pass


class Field:
    """One field of a selection set: its name, alias, arguments (name -> value) and selections
    (None for a leaf)."""
    __slots__ = ("name", "alias", "arguments", "selections")

    def __init__(self, name, alias, arguments, selections):
        self.name = name
        self.alias = alias
        self.arguments = arguments
        self.selections = selections

    @property
    def key(self):
        return self.alias or self.name

    def child(self, name):
        return next((field for field in self.selections or () if field.name == name), None)


class Operation:
    """A parsed operation: "query" or "mutation", its name, its declared variables
    (name -> type text such as "String!") and its root selections."""
    __slots__ = ("kind", "name", "variables", "selections")

    def __init__(self, kind, name, variables, selections):
        self.kind = kind
        self.name = name
        self.variables = variables
        self.selections = selections

    def field(self, *path):
        fields = self.selections
        found = None
        for name in path:
            found = next((field for field in fields or () if field.name == name), None)
            if found is None:
                return None
            fields = found.selections
        return found


_TOKEN = re.compile(r"""
      (?P<skip>[\s,\ufeff]+|\#[^\n\r]*)
    | (?P<punct>\.\.\.|[!$&()\:=@\[\]{|}])
    | (?P<name>[_A-Za-z][_0-9A-Za-z]*)
    | (?P<number>-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)
    | (?P<string>"(?:[^"\\\n\r]|\\.)*")
""", re.VERBOSE)


class _Parser:
    """Just enough GraphQL for Tarnwick's documents: one operation of fields with arguments
    (variables, literals, lists and input objects) and nested selections; no fragments."""

    def __init__(self, text):
        self.tokens = []
        position = 0
        while position < len(text):
            match = _TOKEN.match(text, position)
            if match is None:
                raise GraphqlSyntaxError("unexpected character at %d" % position)
            position = match.end()
            if match.lastgroup != "skip":
                self.tokens.append((match.lastgroup, match.group()))
        self.at = 0

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else (None, None)

    def sees(self, punct):
        return self.peek() == ("punct", punct)

    def take(self, kind, text=None):
        found = self.peek()
        if found[0] != kind or (text is not None and found[1] != text):
            raise GraphqlSyntaxError("expected %s, found %r" % (text or kind, found[1]))
        self.at += 1
        return found[1]

    def operation(self):
        kind, name, variables = "query", None, {}
        if self.peek() in (("name", "query"), ("name", "mutation")):
            kind = self.take("name")
            if self.peek()[0] == "name":
                name = self.take("name")
            if self.sees("("):
                variables = self.variable_definitions()
        selections = self.selection_set()
        if self.peek()[0] is not None:
            raise GraphqlSyntaxError("one operation per document")
        return Operation(kind, name, variables, selections)

    def variable_definitions(self):
        self.take("punct", "(")
        variables = {}
        while not self.sees(")"):
            self.take("punct", "$")
            name = self.take("name")
            self.take("punct", ":")
            variables[name] = self.type_reference()
            if self.sees("="):
                self.take("punct", "=")
                self.value()
        self.take("punct", ")")
        return variables

    def type_reference(self):
        if self.sees("["):
            self.take("punct", "[")
            text = "[%s]" % self.type_reference()
            self.take("punct", "]")
        else:
            text = self.take("name")
        if self.sees("!"):
            self.take("punct", "!")
            text += "!"
        return text

    def selection_set(self):
        self.take("punct", "{")
        fields = []
        while not self.sees("}"):
            fields.append(self.field())
        self.take("punct", "}")
        if not fields:
            raise GraphqlSyntaxError("empty selection set")
        return fields

    def field(self):
        name, alias = self.take("name"), None
        if self.sees(":"):
            self.take("punct", ":")
            alias, name = name, self.take("name")
        arguments = {}
        if self.sees("("):
            self.take("punct", "(")
            while not self.sees(")"):
                argument = self.take("name")
                self.take("punct", ":")
                arguments[argument] = self.value()
            self.take("punct", ")")
        selections = self.selection_set() if self.sees("{") else None
        return Field(name, alias, arguments, selections)

    def value(self):
        kind, text = self.peek()
        if kind == "punct" and text == "$":
            self.take("punct", "$")
            return ("variable", self.take("name"))
        if kind == "number":
            self.take("number")
            return ("float", float(text)) if any(c in text for c in ".eE") else ("int", int(text))
        if kind == "string":
            self.take("string")
            return ("string", json.loads(text))
        if kind == "name":
            self.take("name")
            if text in ("true", "false"):
                return ("boolean", text == "true")
            return ("null", None) if text == "null" else ("enum", text)
        if self.sees("["):
            self.take("punct", "[")
            items = []
            while not self.sees("]"):
                items.append(self.value())
            self.take("punct", "]")
            return ("list", items)
        if self.sees("{"):
            self.take("punct", "{")
            fields = {}
            while not self.sees("}"):
                name = self.take("name")
                self.take("punct", ":")
                fields[name] = self.value()
            self.take("punct", "}")
            return ("object", fields)
        raise GraphqlSyntaxError("expected a value, found %r" % text)


def parse_document(text):
    return _Parser(text).operation()


def resolve(value, variables):
    """The plain value of an argument, with variables taken from `variables`."""
    kind, held = value
    if kind == "variable":
        return variables.get(held)
    if kind == "list":
        return [resolve(item, variables) for item in held]
    if kind == "object":
        return {name: resolve(item, variables) for name, item in held.items()}
    return held


def arguments_of(field, variables):
    return {name: resolve(value, variables) for name, value in field.arguments.items()}


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _page_size(field, variables):
    for name in ("first", "last"):
        if name in field.arguments:
            size = resolve(field.arguments[name], variables)
            if _is_int(size) and size >= 0:
                return size
    return DEFAULT_FIRST


def _tenths(field, variables):
    # In tenths of a point, so that sums stay exact: a leaf 1, an object 10 plus its children.
    if field.selections is None:
        return 1
    total = 10
    for child in field.selections:
        cost = _tenths(child, variables)
        if child.name in ("nodes", "edges"):
            cost *= _page_size(field, variables)
        total += cost
    return total


def complexity(operation, variables):
    """Linear's complexity score of a parsed operation under `variables`, in whole points."""
    tenths = sum(_tenths(field, variables) for field in operation.selections)
    return -(-tenths // 10)


def project(value, selections):
    """`value` cut to the fields `selections` asks for, in their order (a missing one null)."""
    if selections is None or value is None:
        return value
    if isinstance(value, list):
        return [project(item, selections) for item in value]
    return {field.key: project(value.get(field.name), field.selections) for field in selections}


# Exact text -> (operation name, parsed document).
KNOWN_DOCUMENTS = {}
for _name, _text in list(DOCUMENTS.items()) + list(DOCUMENTS_WITH_UPDATED_AT.items()):
    KNOWN_DOCUMENTS[_text] = (_name, parse_document(_text))
    assert KNOWN_DOCUMENTS[_text][1].name == _name


# --- Time --------------------------------------------------------------------------------------

_STORED_TIME = re.compile(
    r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})\Z")
_SINCE = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\Z")


def time_ns(text):
    """Nanoseconds since the epoch of an ISO 8601 time with a zone; None when it is not one."""
    return _time_ns(text) if isinstance(text, str) else None


@functools.lru_cache(maxsize=1 << 16)
def _time_ns(text):
    match = _STORED_TIME.match(text)
    if match is None:
        return None
    year, month, day, hour, minute, second = (int(part) for part in match.groups()[:6])
    if not (1 <= month <= 12 and 1 <= day <= calendar.monthrange(year, month)[1]
            and hour <= 23 and minute <= 59 and second <= 59):
        return None
    seconds = calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))
    zone = match.group(8)
    if zone != "Z":
        offset = int(zone[1:3]) * 3600 + int(zone[4:6]) * 60
        seconds -= offset if zone[0] == "+" else -offset
    return seconds * 10**9 + int((match.group(7) or "").ljust(9, "0"))


def format_ms(milliseconds):
    return "%s.%03dZ" % (time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(milliseconds // 1000)),
                         milliseconds % 1000)


class Clock:
    """The fake's timestamps: the real time to the millisecond, each later than every one given
    before and than the Date of every answer made before."""

    def __init__(self):
        self.used_ms = 0

    def stamp(self):
        self.used_ms = max(time.time_ns() // 1_000_000, self.used_ms + 1)
        return format_ms(self.used_ms)

    def answered(self):
        """The whole second an answer made now carries as its Date."""
        seconds = time.time_ns() // 10**9
        # A change after this answer must sort after its Date, even in the same millisecond.
        self.used_ms = max(self.used_ms, seconds * 1000)
        return seconds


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


def _record_key(key, item):
    record_id = item.get("id") if isinstance(item, dict) else None
    return (key, record_id) if isinstance(record_id, str) else None


def encode_state(state, encoded=None):
    """(pieces of the state's JSON, one issue or comment a line; what to pass as `encoded` next
    time). Records equal to the ones encoded last time with the same id are not encoded again:
    saving a team of thousands of big issues costs what changed."""
    encoded = encoded or {}
    kept = {}
    pieces = [b"{"]
    for key, value in state.items():
        if len(pieces) > 1:
            pieces.append(b",")
        pieces.append(b"\n%s: " % json.dumps(key, ensure_ascii=False).encode("utf-8"))
        if key not in ("issues", "comments") or not isinstance(value, list):
            pieces.append(json.dumps(value, ensure_ascii=False).encode("utf-8"))
            continue
        pieces.append(b"[")
        for n, item in enumerate(value):
            record_key = _record_key(key, item)
            held = encoded.get(record_key)
            if held is None or held[0] != item:
                held = (dict(item) if isinstance(item, dict) else item,
                        json.dumps(item, ensure_ascii=False).encode("utf-8"))
            if record_key is not None:
                kept[record_key] = held
            pieces.append(b",\n" if n else b"\n")
            pieces.append(held[1])
        pieces.append(b"\n]")
    pieces.append(b"\n}")
    # Pieces, not one joined text: copying tens of megabytes costs more than encoding them.
    return pieces, kept


def _write(state_path, state):
    temporary = state_path + ".new"
    with open(temporary, "wb") as f:
        f.writelines(encode_state(state)[0])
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


# The modification time the fake gives the state file whenever it read or wrote it. A file's
# modification time comes from a coarse clock, so a second write in the same tick could leave
# it as it was; any write after this mark moves it to the present instead.
LOOKED_MTIME_NS = 1_000_000_000
_NOT_OWN = ("updatedAt", "seenAs")


def _own(record):
    return {key: value for key, value in record.items() if key not in _NOT_OWN}


def hidden(issue):
    """Archived or in Recently Deleted: left out of listings without includeArchived."""
    return bool(issue.get("archived") or issue.get("deleted") or issue.get("trashed"))


def carries(issue, marker):
    description = issue.get("description")
    return isinstance(description, str) and marker in description


def _disk_key(f):
    st = os.fstat(f.fileno())
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def _looked_at(f):
    """Marks the open state file as seen by the fake; its key from now on."""
    with contextlib.suppress(OSError):
        st = os.fstat(f.fileno())
        os.utime(f.fileno(), ns=(st.st_atime_ns, LOOKED_MTIME_NS))
    return _disk_key(f)


class Memory:
    """The state file held in memory between requests, and what the fake saw of each issue
    and comment when it last looked. Used only under `lock` and the file's flock."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.clock = Clock()
        self.state = None
        self.disk = None
        self.seen_issues = {}
        self.seen_threads = {}
        self.seen_comments = {}
        self.first_look = True
        self.views = None
        self.dirty = False
        # What encode_state kept of the last save.
        self.encoded = {}

    @contextlib.contextmanager
    def session(self):
        """The state, current with the file, for one request; saved after it when changed."""
        with self.lock, locked(self.path):
            try:
                self.dirty = False
                if self.refresh():
                    self.settle()
                yield self
                if self.dirty:
                    self.save()
            except BaseException:
                # Whatever a failed request left half done is dropped: the file is read again.
                self.state = None
                self.views = None
                raise

    def refresh(self):
        """Reads the file when it changed since the fake last read or wrote it; True if so."""
        try:
            f = open(self.path, "rb")
        except FileNotFoundError:
            if self.state is not None and self.disk is None:
                return False
            self.adopt({}, None)
            return True
        with f:
            # The descriptor pins the inode, so what is compared is what is read.
            if self.state is not None and _disk_key(f) == self.disk:
                return False
            state = json.loads(f.read())
            self.adopt(state, _looked_at(f))
        return True

    def adopt(self, state, disk):
        self.state = state
        self.disk = disk
        self.views = None

    def encode(self):
        pieces, self.encoded = encode_state(self.state, self.encoded)
        return pieces

    def save(self):
        temporary = self.path + ".new"
        with open(temporary, "wb") as f:
            f.writelines(self.encode())
            f.flush()
            disk = _looked_at(f)
        os.replace(temporary, self.path)
        self.disk = disk

    def changed(self):
        """A request changed the state: it is saved, and listings are indexed again."""
        self.dirty = True
        self.views = None

    def settle(self, only=None):
        """Moves the updatedAt of every issue and comment that changed since the fake last
        looked (of the issues whose ids are in `only`, when given)."""
        state = self.state
        move_issues = state.get("commentsMoveIssue") is True
        threads = {}
        for comment in state.get("comments") or ():
            issue_id = comment.get("issueId")
            if only is not None and issue_id not in only:
                continue
            self._settle_comment(comment)
            threads.setdefault(issue_id, []).append(_own(comment))
        for issue in state.get("issues") or ():
            issue_id = issue.get("id")
            if only is not None and issue_id not in only:
                continue
            thread = threads.get(issue_id, [])
            previous = self.seen_issues.get(issue_id)
            if previous is None:
                moved = "updatedAt" not in issue
            else:
                moved = previous != issue and _own(previous) != _own(issue)
                moved = moved or (move_issues and self.seen_threads.get(issue_id) != thread)
            if moved:
                issue["updatedAt"] = self.clock.stamp()
                self.dirty = True
            self.seen_issues[issue_id] = dict(issue)
            self.seen_threads[issue_id] = thread
        self.first_look = False

    def _settle_comment(self, comment):
        comment_id = comment.get("id")
        previous = self.seen_comments.get(comment_id)
        if previous is None:
            if "createdAt" not in comment:
                comment["createdAt"] = self.clock.stamp()
                self.dirty = True
            if "updatedAt" not in comment:
                comment["updatedAt"] = comment["createdAt"] if self.first_look \
                    else self.clock.stamp()
                self.dirty = True
        elif previous != comment and _own(previous) != _own(comment):
            comment["updatedAt"] = self.clock.stamp()
            self.dirty = True
        self.seen_comments[comment_id] = dict(comment)

    def indexed(self):
        if self.views is None:
            self.views = Views(self.state)
        return self.views


class Views:
    """Indexes of one version of the state, so a big team's listings cost little: the issues
    and comments carrying a marker, per team, with their times read once."""

    def __init__(self, state):
        self.state = state
        self.issues = state.get("issues") or []
        self.comments = state.get("comments") or []
        self.issue_at = {}
        for position, issue in enumerate(self.issues):
            self.issue_at.setdefault(issue.get("id"), position)
        self.comment_at = {}
        for position, comment in enumerate(self.comments):
            self.comment_at.setdefault(comment.get("id"), position)
        self._issues = {}
        self._comments = {}

    def visible_teams(self, user_id):
        return {team_id for team_id in self.state.get("teams") or {}
                if visible_team(self.state, user_id, team_id) is not None}

    def issues_of(self, user_id, team_id, marker, include_hidden):
        """[(position, issue, updatedAt in ns)] in creation order."""
        key = (user_id, team_id, marker, include_hidden)
        found = self._issues.get(key)
        if found is None:
            teams = self.visible_teams(user_id)
            if team_id is not None:
                teams &= {team_id}
            found = [(position, issue, time_ns(issue.get("updatedAt")))
                     for position, issue in enumerate(self.issues)
                     if issue.get("teamId") in teams
                     and (marker is None or carries(issue, marker))
                     and (include_hidden or not hidden(issue))]
            self._issues[key] = found
        return found

    def comments_of(self, user_id, team_id, marker):
        """[(position, comment, updatedAt in ns)] of listed issues, in creation order."""
        key = (user_id, team_id, marker)
        found = self._comments.get(key)
        if found is None:
            listed = {id(issue) for _, issue, _ in
                      self.issues_of(user_id, team_id, marker, False)}
            found = []
            for position, comment in enumerate(self.comments):
                at = self.issue_at.get(comment.get("issueId"))
                if at is not None and id(self.issues[at]) in listed:
                    found.append((position, comment, time_ns(comment.get("updatedAt"))))
            self._comments[key] = found
        return found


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
        # A file whose existence lets the answer go.
        self.hold = None
        # Told, when given, that the answer is held.
        self.notify = None
        # The Date header's time (whole seconds); None: when it is sent.
        self.date = None
        # The request was carried out (a held request waiting on it may go on).
        self.carried = False


class Refusal(Exception):
    """A GraphQL error answered in place of data."""


def json_answer(status, value, headers=()):
    return Answer(status, json.dumps(value, ensure_ascii=False).encode("utf-8"), headers)


def graphql_error(status, message, headers=()):
    return json_answer(status, {"errors": [{"message": message}]}, headers)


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


def take_fault(memory, operation):
    """The fault that applies to this request, counted down; None when there is none."""
    state = memory.state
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
        memory.dirty = True
        return None
    remaining = fault.get("remaining")
    if remaining is not None:
        if remaining <= 1:
            state["fault"] = fault.get("then")
        else:
            fault["remaining"] = remaining - 1
        memory.dirty = True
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


def shape_answer(answer, fault, folder):
    """Faults applied to a finished answer: padding, delay and hold."""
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
    elif mode == "hold":
        answer.hold = os.path.join(folder, str(fault.get("release", "")))
        if fault.get("notify"):
            answer.notify = os.path.join(folder, str(fault["notify"]))
    return answer


class Request:
    """One GraphQL request being answered."""

    def __init__(self, memory, user_id, operation, document, variables, fault):
        self.memory = memory
        self.state = memory.state
        self.user_id = user_id
        self.operation = operation
        self.document = document
        self.variables = variables
        self.fault = fault
        self.mode = fault["mode"] if fault else None


def issue_record(issue):
    """Every field of an issue a document may ask for."""
    return {"id": issue.get("id"), "identifier": issue.get("identifier"), "url": issue.get("url"),
            "title": issue.get("title", ""), "description": issue.get("description"),
            "createdAt": issue.get("createdAt"), "updatedAt": issue.get("updatedAt"),
            "team": {"id": issue.get("teamId")}}


def comment_record(comment):
    user_id = comment.get("userId")
    return {"id": comment.get("id"), "body": comment.get("body"),
            "createdAt": comment.get("createdAt"), "updatedAt": comment.get("updatedAt"),
            "user": None if user_id is None else {"id": user_id},
            "issue": {"id": comment.get("issueId")}}


def new_issue(rq, team, issue_input):
    state = rq.state
    team_id = issue_input["teamId"]
    number = state.get("issueCount", {}).get(team_id, 0) + 1
    identifier = "%s-%d" % (team.get("key", "ENG"), number)
    created = rq.memory.clock.stamp()
    return number, {
        "id": str(uuid.uuid4()),
        "identifier": identifier,
        "url": "https://linear.app/%s/issue/%s/%s" % (state.get("workspace", "tarnwick-test"),
                                                      identifier, slug(issue_input["title"])),
        "title": issue_input["title"],
        "description": issue_input["description"],
        "teamId": team_id,
        "archived": False,
        "createdAt": created,
        "updatedAt": created,
    }


def store_issue(rq, issue, number):
    rq.state.setdefault("issueCount", {})[issue["teamId"]] = number
    rq.state.setdefault("issues", []).append(issue)
    rq.memory.settle(only={issue["id"]})


def answer_authority(rq):
    user = rq.state.get("users", {}).get(rq.user_id, {})
    team_id = rq.variables.get("teamId")
    team = visible_team(rq.state, rq.user_id, team_id)
    data = {"viewer": {"id": rq.user_id, "displayName": user.get("displayName")},
            "team": {"id": team_id} if team is not None else None}
    if rq.mode == "teamNull":
        data["team"] = None
    return data


def answer_create(rq):
    issue_input = rq.variables.get("input")
    if not isinstance(issue_input, dict) or sorted(issue_input) != ["description", "teamId",
                                                                    "title"]:
        raise Refusal("input must hold exactly description, teamId and title")
    team = visible_team(rq.state, rq.user_id, issue_input["teamId"])
    if team is None:
        raise Refusal("Entity not found: Team")
    number, issue = new_issue(rq, team, issue_input)
    echoed = issue_record(issue)
    if rq.mode == "successFalse":
        return {"issueCreate": {"success": False, "issue": echoed}}
    store_issue(rq, issue, number)
    if rq.mode == "alteredDescription":
        echoed["description"] = issue["description"] + rq.fault.get("suffix", "\n")
    return {"issueCreate": {"success": True, "issue": echoed}}


def cursor_of(issue):
    return "cursor:" + issue["id"]


def answer_find(rq):
    variables = rq.variables
    team_id = variables.get("teamId")
    marker = variables.get("marker")
    first = variables.get("first")
    after = variables.get("after")
    if not isinstance(marker, str) or not _is_int(first) or not 1 <= first <= MAX_FIRST \
            or not (after is None or isinstance(after, str)):
        raise Refusal("invalid variables")
    team = visible_team(rq.state, rq.user_id, team_id)
    if team is None or rq.mode == "teamNull":
        return {"team": None}
    found = [issue for issue in rq.state.get("issues", [])
             if issue.get("teamId") == team_id and carries(issue, marker)]
    start = 0
    if after is not None:
        positions = [i for i, issue in enumerate(found) if cursor_of(issue) == after]
        if not positions:
            raise Refusal("invalid cursor")
        start = positions[0] + 1
    size = min(first, rq.state.get("pageSize") or first)
    page = found[start:start + size]
    has_next = start + size < len(found)
    end_cursor = cursor_of(page[-1]) if page else None
    if rq.mode == "repeatCursor":
        has_next = True
        end_cursor = after if after is not None else end_cursor
    return {"team": {"id": team_id, "issues": {
        "nodes": [issue_record(issue) for issue in page],
        "pageInfo": {"hasNextPage": has_next, "endCursor": end_cursor}}}}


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
    """The issue with this id in a team the user can see, unless trashed; else None."""
    for issue in state.get("issues", []):
        if issue.get("id") == issue_id and not issue.get("deleted") \
                and not issue.get("trashed") \
                and visible_team(state, user_id, issue.get("teamId")) is not None:
            return issue
    return None


def answer_viewer(rq):
    if rq.variables != {}:
        raise Refusal("the viewer query takes no variables")
    user = rq.state.get("users", {}).get(rq.user_id, {})
    return {"viewer": {"id": rq.user_id, "displayName": user.get("displayName"),
                       "avatarUrl": user.get("avatarUrl")}}


def answer_grillings(rq):
    if not page_variables(rq.variables, "teamId"):
        raise Refusal("invalid variables")
    team_id = rq.variables["teamId"]
    if visible_team(rq.state, rq.user_id, team_id) is None or rq.mode == "teamNull":
        return {"team": None}
    issues = [issue for issue in rq.state.get("issues", [])
              if issue.get("teamId") == team_id and not hidden(issue)]
    paged = store_page(issues, rq.variables["after"], rq.state, cursor_of)
    if paged is None:
        raise Refusal("invalid cursor")
    page, has_next, end_cursor = paged
    if rq.mode == "missingCursor":
        has_next, end_cursor = True, None
    return {"team": {"issues": {"nodes": [issue_record(issue) for issue in page],
                                "pageInfo": {"hasNextPage": has_next,
                                             "endCursor": end_cursor}}}}


def answer_comments(rq):
    if not page_variables(rq.variables, "issueId"):
        raise Refusal("invalid variables")
    if rq.mode == "issueNull":
        return {"issue": None}
    issue = live_issue(rq.state, rq.user_id, rq.variables["issueId"])
    if issue is None:
        # issue(id:) is non-null in Linear's schema: an unknown, deleted or trashed issue is an
        # error, and the whole data null.
        raise Refusal("Entity not found: Issue")
    comments = [comment for comment in rq.state.get("comments", [])
                if comment.get("issueId") == issue["id"]]
    paged = store_page(comments, rq.variables["after"], rq.state,
                       lambda comment: "comment-cursor:" + comment["id"])
    if paged is None:
        raise Refusal("invalid cursor")
    page, has_next, end_cursor = paged
    nodes = [comment_record(comment) for comment in page]
    if rq.mode == "commentUserNull" and nodes:
        nodes[0]["user"] = None
    if rq.mode == "missingCursor":
        has_next, end_cursor = True, None
    return {"issue": dict(issue_record(issue),
                          comments={"nodes": nodes, "pageInfo": {"hasNextPage": has_next,
                                                                 "endCursor": end_cursor}})}


def answer_read_grilling(rq):
    check_variables(rq)
    issue = live_issue(rq.state, rq.user_id, rq.variables["issueId"])
    if issue is None:
        # As for the comment listing: issue(id:) is non-null, so the whole data is null.
        raise Refusal("Entity not found: Issue")
    return {"issue": issue_record(issue)}


def answer_create_grilling(rq):
    issue_input = rq.variables.get("input")
    if sorted(rq.variables) != ["input"] or not isinstance(issue_input, dict) \
            or sorted(issue_input) != ["description", "teamId", "title"]:
        raise Refusal("input must hold exactly description, teamId and title")
    team = visible_team(rq.state, rq.user_id, issue_input["teamId"])
    if team is None:
        raise Refusal("Entity not found: Team")
    number, issue = new_issue(rq, team, issue_input)
    if rq.mode == "successFalse":
        return {"issueCreate": {"success": False, "issue": issue_record(issue)}}
    store_issue(rq, issue, number)
    echoed = None if rq.mode == "missingPayload" else issue_record(issue)
    return {"issueCreate": {"success": True, "issue": echoed}}


def answer_update_grilling(rq):
    issue_input = rq.variables.get("input")
    if sorted(rq.variables) != ["id", "input"] or not isinstance(issue_input, dict) \
            or sorted(issue_input) != ["description", "title"]:
        raise Refusal("input must hold exactly description and title")
    issue = live_issue(rq.state, rq.user_id, rq.variables["id"])
    if issue is None:
        raise Refusal("Entity not found: Issue")
    if rq.mode == "successFalse":
        return {"issueUpdate": {"success": False, "issue": issue_record(issue)}}
    issue["title"] = issue_input["title"]
    issue["description"] = issue_input["description"]
    rq.memory.settle(only={issue["id"]})
    echoed = None if rq.mode == "missingPayload" else issue_record(issue)
    return {"issueUpdate": {"success": True, "issue": echoed}}


def answer_create_answer(rq):
    comment_input = rq.variables.get("input")
    if sorted(rq.variables) != ["input"] or not isinstance(comment_input, dict) \
            or sorted(comment_input) != ["body", "issueId"]:
        raise Refusal("input must hold exactly body and issueId")
    issue = live_issue(rq.state, rq.user_id, comment_input["issueId"])
    if issue is None:
        raise Refusal("Entity not found: Issue")
    created = rq.memory.clock.stamp()
    comment = {"id": str(uuid.uuid4()), "issueId": issue["id"], "body": comment_input["body"],
               "createdAt": created, "updatedAt": created, "userId": rq.user_id}
    if rq.mode == "successFalse":
        return {"commentCreate": {"success": False, "comment": comment_record(comment)}}
    rq.state.setdefault("comments", []).append(comment)
    rq.memory.settle(only={issue["id"]})
    echoed = None if rq.mode == "missingPayload" else comment_record(comment)
    return {"commentCreate": {"success": True, "comment": echoed}}


def answer_delete_grilling(rq):
    variables = rq.variables
    if sorted(variables) != ["id", "permanentlyDelete"] \
            or not isinstance(variables["permanentlyDelete"], bool):
        raise Refusal("invalid variables")
    issue = live_issue(rq.state, rq.user_id, variables["id"])
    if issue is None:
        raise Refusal("Entity not found: Issue")
    if rq.mode == "successFalse":
        return {"issueDelete": {"success": False}}
    if variables["permanentlyDelete"]:
        rq.state["issues"] = [kept for kept in rq.state["issues"] if kept is not issue]
    else:
        issue["deleted"] = True
        rq.memory.settle(only={issue["id"]})
    return {"issueDelete": {"success": True}}


# The listings of the Grilling store, read from the documents' own arguments and filters.

_VARIABLE_TYPES = {
    "String": lambda value: isinstance(value, str),
    "ID": lambda value: isinstance(value, str),
    "Int": _is_int,
    "Boolean": lambda value: isinstance(value, bool),
    # Linear also takes durations; Tarnwick sends times, to the millisecond, in UTC.
    "DateTimeOrDuration": lambda value: isinstance(value, str) and _SINCE.match(value)
    and time_ns(value) is not None,
}


def check_variables(rq):
    """Refuses variables that are not exactly the declared ones, of their declared types."""
    declared = rq.document.variables
    if sorted(rq.variables) != sorted(declared):
        raise Refusal("invalid variables: expected exactly %s" % ", ".join(sorted(declared)))
    for name, type_text in declared.items():
        value = rq.variables[name]
        if value is None:
            if type_text.endswith("!"):
                raise Refusal("invalid variables: %s must not be null" % name)
            continue
        if not _VARIABLE_TYPES[type_text.rstrip("!")](value):
            raise Refusal("invalid variables: %s is not a %s" % (name, type_text.rstrip("!")))


def _exact_keys(value, keys, what):
    if not isinstance(value, dict) or not set(value) <= set(keys):
        raise Refusal("the fake does not know this %s filter: %s" % (what, compact_sorted(value)))
    return value


def since_condition(filter_value):
    """The time in ns after which an updatedAt filter lets items through; None: no filter."""
    if "updatedAt" not in filter_value:
        return None
    since = time_ns(_exact_keys(filter_value["updatedAt"], ("gt",), "updatedAt").get("gt"))
    if since is None:
        raise Refusal("updatedAt gt must be a time")
    return since


def issue_conditions(filter_value, team_id):
    """(team id, marker, since in ns) of an issue filter; None where it has no condition."""
    filter_value = _exact_keys(filter_value or {}, ("team", "updatedAt", "description"), "issue")
    marker = None
    if "team" in filter_value:
        team = _exact_keys(filter_value["team"], ("id",), "team")
        wanted = _exact_keys(team.get("id"), ("eq",), "team id").get("eq")
        if team_id is not None and wanted != team_id:
            return "", None, None
        team_id = wanted
    if "description" in filter_value:
        marker = _exact_keys(filter_value["description"], ("contains",), "description") \
            .get("contains")
    return team_id, marker, since_condition(filter_value)


def _page(rq, entries, arguments, connection, positions):
    """A connection's page of `entries` [(position, item, time)] after its "after" cursor."""
    first = arguments.get("first", DEFAULT_FIRST)
    if not _is_int(first) or not 1 <= first <= MAX_FIRST:
        raise Refusal("first must be from 1 to %d" % MAX_FIRST)
    start = 0
    after = arguments.get("after")
    if after is not None:
        position = positions.get(read_cursor(after, connection))
        if position is None:
            raise Refusal("invalid cursor")
        start = bisect.bisect_right([entry[0] for entry in entries], position)
    size = min(first, rq.state.get("pageSize") or first)
    page = entries[start:start + size]
    has_next = start + size < len(entries)
    end_cursor = make_cursor(connection, page[-1][1].get("id")) if page else None
    if rq.mode == "missingCursor":
        has_next, end_cursor = True, None
    return page, {"hasNextPage": has_next, "endCursor": end_cursor}


def _since(entries, since, what):
    if since is None:
        return entries
    for _, item, updated in entries:
        if updated is None:
            raise Refusal("the stored updatedAt of %s %s is not a time: %r"
                          % (what, item.get("id"), item.get("updatedAt")))
    return [entry for entry in entries if entry[2] > since]


def make_cursor(connection, item_id):
    text = compact_sorted([connection, item_id]).encode("utf-8")
    return base64.urlsafe_b64encode(text).decode("ascii").rstrip("=")


def read_cursor(cursor, connection):
    """The item id of a cursor of `connection`; None for any other text."""
    try:
        value = json.loads(base64.urlsafe_b64decode(cursor + "=" * (-len(cursor) % 4)))
    except ValueError:
        return None
    if isinstance(value, list) and len(value) == 2 and value[0] == connection \
            and isinstance(value[1], str):
        return value[1]
    return None


def issues_connection(rq, field, connection, team_id=None):
    arguments = arguments_of(field, rq.variables)
    team_id, marker, since = issue_conditions(arguments.get("filter"), team_id)
    views = rq.memory.indexed()
    entries = views.issues_of(rq.user_id, team_id, marker, arguments.get("includeArchived") is True)
    page, page_info = _page(rq, _since(entries, since, "issue"), arguments, connection,
                            views.issue_at)
    return {"nodes": [issue_record(issue) for _, issue, _ in page], "pageInfo": page_info}


def comments_connection(rq, field):
    arguments = arguments_of(field, rq.variables)
    filter_value = _exact_keys(arguments.get("filter") or {}, ("updatedAt", "issue"), "comment")
    team_id, marker, issue_since = issue_conditions(filter_value.get("issue"), None)
    if issue_since is not None:
        raise Refusal("the fake does not know this comment filter: issue updatedAt")
    since = since_condition(filter_value)
    views = rq.memory.indexed()
    entries = views.comments_of(rq.user_id, team_id, marker)
    page, page_info = _page(rq, _since(entries, since, "comment"), arguments, "comments",
                            views.comment_at)
    nodes = [comment_record(comment) for _, comment, _ in page]
    if rq.mode == "commentUserNull" and nodes:
        nodes[0]["user"] = None
    return {"nodes": nodes, "pageInfo": page_info}


def answer_listing(rq):
    """The team sweep, the issue and comment listings and the poll of both."""
    check_variables(rq)
    data = {}
    for field in rq.document.selections:
        if field.name == "issues":
            data[field.name] = issues_connection(rq, field, "issues")
        elif field.name == "comments":
            data[field.name] = comments_connection(rq, field)
        elif field.name == "team":
            team_id = arguments_of(field, rq.variables).get("id")
            if visible_team(rq.state, rq.user_id, team_id) is None or rq.mode == "teamNull":
                data["team"] = None
            else:
                data["team"] = {"id": team_id, "issues": issues_connection(
                    rq, field.child("issues"), "team.issues", team_id)}
        else:
            raise Refusal("the fake does not answer the field %s" % field.name)
    return data


ANSWERS = {
    AUTHORITY: answer_authority,
    CREATE: answer_create,
    FIND: answer_find,
    VIEWER: answer_viewer,
    GRILLINGS: answer_grillings,
    COMMENTS: answer_comments,
    READ_GRILLING: answer_read_grilling,
    CREATE_GRILLING: answer_create_grilling,
    UPDATE_GRILLING: answer_update_grilling,
    CREATE_ANSWER: answer_create_answer,
    DELETE_GRILLING: answer_delete_grilling,
    GRILLING_IDS: answer_listing,
    GRILLING_ISSUES: answer_listing,
    GRILLING_ANSWERS: answer_listing,
    GRILLING_CHANGES: answer_listing,
}


class Asked:
    """What a GraphQL request asks: who, which operation of which document, with what."""
    __slots__ = ("user_id", "operation", "document", "variables", "points")

    def __init__(self, user_id, operation, document, variables, points):
        self.user_id = user_id
        self.operation = operation
        self.document = document
        self.variables = variables
        self.points = points


def read_graphql(state, headers, body):
    """(refusal, asked): what the request asks (None until its document is known), and the
    answer refusing it before anything is carried out (None when it may be carried out)."""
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
    known = KNOWN_DOCUMENTS.get(request["query"]) if isinstance(request["query"], str) else None
    if known is None:
        return graphql_error(400, "unknown document"), None
    operation, document = known
    variables = request["variables"]
    asked = Asked(user_id, operation, document, variables, complexity(document, variables))
    limit = state.get("complexityLimit", COMPLEXITY_LIMIT)
    if asked.points > limit:
        return graphql_error(400, "Query too complex: %d points, more than the %d allowed"
                             % (asked.points, limit),
                             [("X-Complexity", str(asked.points))]), asked
    return None, asked


def answer_graphql(memory, headers, body):
    """(answer, operation, complexity); the state may be changed in place. The answer is marked
    "carried" when the request was carried out (whatever its answer then says)."""
    refusal, asked = read_graphql(memory.state, headers, body)
    if refusal is not None:
        return refusal, asked.operation if asked else None, asked.points if asked else None
    operation, document, points = asked.operation, asked.document, asked.points
    scored = [("X-Complexity", str(points))]
    fault = take_fault(memory, operation)
    replaced = generic_fault_answer(fault) if fault else None
    if replaced is not None:
        return replaced, operation, points
    rq = Request(memory, asked.user_id, operation, document, asked.variables, fault)
    try:
        data = project(ANSWERS[operation](rq), document.selections)
    except Refusal as refusal:
        return json_answer(200, {"data": None, "errors": [{"message": str(refusal)}]},
                           scored), operation, points
    finally:
        if document.kind == "mutation":
            memory.changed()
    if rq.mode == "viewerExtraKey":
        data["viewer"]["unexpected"] = True
    if rq.mode == "createThenDrop":
        answer = Answer(drop=True)
    elif rq.mode == "landedThenStatus":
        answer = graphql_error(int(fault.get("status", 502)), "injected status")
    else:
        envelope = {"data": data}
        if rq.mode == "graphqlErrors":
            envelope["errors"] = [{"message": "injected"}]
        if rq.mode == "emptyErrors":
            envelope["errors"] = []
        answer = shape_answer(json_answer(200, envelope, scored), fault,
                              os.path.dirname(memory.path))
    answer.carried = rq.mode != "successFalse"
    return answer, operation, points


# --- Held requests -------------------------------------------------------------------------

def hold_arriving(memory, headers, body):
    """The request, when it is the one the state's "hold" member holds: it is marked "held"
    there at once (saved, so that a test sees it is on its way); the member's "skip" is counted
    down otherwise. None: answer it now. One request is held at a time."""
    hold = memory.state.get("hold")
    if not isinstance(hold, dict) or hold.get("held"):
        return None
    refusal, asked = read_graphql(memory.state, headers, body)
    if refusal is not None or asked is None or asked.operation != hold.get("operation") \
            or asked.user_id != hold.get("user"):
        return None
    memory.dirty = True
    if hold.get("skip", 0) > 0:
        hold["skip"] -= 1
        return None
    hold["held"] = True
    return asked


def note_landing(memory, operation, user_id, answer):
    """Marks the held request's member "landed" when this request, carried out, is the one it
    waits for."""
    hold = memory.state.get("hold")
    if not isinstance(hold, dict) or not hold.get("held") or hold.get("landed") \
            or not answer.carried:
        return
    until = hold.get("until") or {}
    if until.get("operation") == operation and until.get("user") == user_id:
        hold["landed"] = True
        memory.dirty = True


def wait_for_landing(memory):
    """Waits, the state unlocked so that the awaited request can land, until the held
    request's member says "landed" (or a test took it away). False after HOLD_SECONDS."""
    deadline = time.monotonic() + HOLD_SECONDS
    while time.monotonic() < deadline:
        with memory.session():
            hold = memory.state.get("hold")
            if not isinstance(hold, dict) or not hold.get("held") or hold.get("landed"):
                return True
        time.sleep(0.01)
    return False


def release_held(memory):
    """Takes the held request's member away, right before the request is carried out."""
    hold = memory.state.get("hold")
    if isinstance(hold, dict) and hold.get("held"):
        del memory.state["hold"]
        if hold.get("then") is not None:
            memory.state["hold"] = hold["then"]
        memory.dirty = True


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


def answer_oauth(memory, headers, body):
    state = memory.state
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
    # Grants change tokens and codes in many places: the state is saved whatever happens.
    memory.dirty = True
    fault = take_fault(memory, OAUTH)
    replaced = generic_fault_answer(fault) if fault else None
    if replaced is not None:
        return replaced
    folder = os.path.dirname(memory.path)
    oauth = state.setdefault("oauth", {})
    refused = json_answer(400, {"error": "invalid_grant"})
    grant = form.get("grant_type")
    if grant == "refresh_token":
        held = oauth.get("refreshTokens", {}).get(form.get("refresh_token"))
        if held is None or held.get("clientId") != form.get("client_id"):
            return refused
        del oauth["refreshTokens"][form["refresh_token"]]
        return shape_answer(issue_tokens(state, oauth, held["userId"]), fault, folder)
    if grant == "authorization_code":
        held = oauth.get("codes", {}).pop(form.get("code"), None)
        if held is None or held.get("clientId") != form.get("client_id") \
                or held.get("redirectUri") != form.get("redirect_uri"):
            return refused
        challenge = held.get("codeChallenge")
        if challenge is not None and not pkce_matches(challenge, form.get("code_verifier", "")):
            return refused
        return shape_answer(issue_tokens(state, oauth, held["userId"]), fault, folder)
    return json_answer(400, {"error": "unsupported_grant_type"})


# --- Server --------------------------------------------------------------------------------

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LinearFake/1"
    # The time of the answer being sent, for its Date header.
    answer_date = None

    def log_message(self, *args):
        pass

    def date_time_string(self, timestamp=None):
        if timestamp is None:
            timestamp = self.answer_date
        return super().date_time_string(timestamp)

    def _log(self, record):
        with open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, ensure_ascii=False) + "\n")

    def do_POST(self):
        self.answer_date = None
        try:
            self._post()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            self.close_connection = True
        except Exception:
            with self.server.memory.lock, locked(self.server.state_path):
                self._log({"error": traceback.format_exc()})
            self.close_connection = True

    def do_GET(self):
        self.answer_date = None
        self.send_error(405)

    def _log_request(self, body, operation, points):
        self._log({
            "method": self.command,
            "path": self.path,
            "headers": [[name, "<redacted>" if name.lower() == "authorization" else value]
                        for name, value in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "operation": operation,
            "complexity": points,
        })

    def _post(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length < 0 or length > MAX_REQUEST_BYTES:
            self.send_error(413)
            return
        body = self.rfile.read(length)
        headers = {name.lower(): value for name, value in self.headers.items()}
        path = urllib.parse.urlsplit(self.path).path
        memory = self.server.memory
        with memory.session():
            held = hold_arriving(memory, headers, body) if path == "/graphql" else None
            if held is not None:
                # Logged as it arrives, as every request is; carried out once released.
                self._log_request(body, held.operation, held.points)
            else:
                answer = self._answer(memory, path, headers, body, log=True)
        if held is not None:
            landed = wait_for_landing(memory)
            with memory.session():
                release_held(memory)
                if not landed:
                    self._log({"error": "the held %s of %s gave up waiting after %g s and is "
                                        "carried out anyway"
                                        % (held.operation, held.user_id, HOLD_SECONDS)})
                answer = self._answer(memory, path, headers, body, log=False)
        self._send(answer)

    def _answer(self, memory, path, headers, body, log):
        """Answers the request from the state; under the session."""
        points = None
        if path == "/graphql":
            answer, operation, points = answer_graphql(memory, headers, body)
            if answer.carried:
                note_landing(memory, operation,
                             memory.state.get("tokens", {}).get(headers.get("authorization")),
                             answer)
        elif path == "/oauth/token":
            answer, operation = answer_oauth(memory, headers, body), OAUTH
        else:
            answer, operation = json_answer(404, {"error": "not found"}), None
        if log:
            self._log_request(body, operation, points)
        # Taken under the lock: whatever changes after this answer is stamped later.
        answer.date = memory.clock.answered()
        return answer

    def _send(self, answer):
        if answer.delay > 0:
            time.sleep(answer.delay)
        if answer.hold is not None:
            if answer.notify is not None:
                with open(answer.notify, "a") as told:
                    told.write("held\n")
            deadline = time.monotonic() + HOLD_SECONDS
            while not os.path.exists(answer.hold) and time.monotonic() < deadline:
                time.sleep(0.01)
        if answer.drop:
            self.close_connection = True
            with contextlib.suppress(OSError):
                self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.answer_date = answer.date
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
        self.memory = Memory(state_path)
        self.context = None
        if certificates is not None:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(certificates.cert_file, certificates.key_file)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a slow client holds up no other.
        request.settimeout(30)
        # Headers and body leave in two writes; Nagle would hold the body for the client's
        # delayed acknowledgement (some 40 ms an answer).
        with contextlib.suppress(OSError):
            request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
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


# --- Big teams -----------------------------------------------------------------------------

PRELOADED_AT = "2026-01-01T00:00:00.000Z"


def many_issues(team_id, count, key="ENG", first_number=1, description=None,
                workspace="tarnwick-test", prefix=None, updated_at=PRELOADED_AT):
    """`count` issues of a team as a test preloads them, numbered from `first_number`;
    `description(number)` gives each description (default: a short ordinary one). Each has
    `updated_at` (None: none, so the fake stamps it when it first looks)."""
    prefix = prefix or "%s-issue" % team_id
    issues = []
    for number in range(first_number, first_number + count):
        identifier = "%s-%d" % (key, number)
        issues.append({
            "id": "%s-%d" % (prefix, number),
            "identifier": identifier,
            "url": "https://linear.app/%s/issue/%s/issue-%d" % (workspace, identifier, number),
            "title": "Issue %d" % number,
            "description": description(number) if description
            else "An ordinary issue, number %d, about nothing in particular." % number,
            "teamId": team_id,
        })
        if updated_at is not None:
            issues[-1]["createdAt"] = issues[-1]["updatedAt"] = updated_at
    return issues


def big_team_state(team_id="team-1", user_id="user-ada", token="lin_api_ada", ordinary=5000,
                   grillings=200, marker="quorvale:grilling:v1", sizes=(20_000, 60_000),
                   answered=50, seed=1):
    """A whole state: one user and team of `ordinary` ordinary issues followed by `grillings`
    issues whose descriptions (`sizes` bytes, at random) end with `marker`, the first
    `answered` of them with one comment."""
    rng = random.Random(seed)

    def grilling(number):
        size = rng.randint(*sizes)
        head = "Grilling %d\n\n" % number
        return head + "q" * max(0, size - len(head) - len(marker) - 1) + "\n" + marker

    issues = many_issues(team_id, ordinary)
    issues += many_issues(team_id, grillings, first_number=ordinary + 1, description=grilling,
                          prefix="%s-grilling" % team_id)
    comments = [{"id": "comment-%d" % n, "issueId": issue["id"], "body": "Answer %d" % n,
                 "createdAt": PRELOADED_AT, "updatedAt": PRELOADED_AT, "userId": user_id}
                for n, issue in enumerate(issues[ordinary:ordinary + answered], 1)]
    return {"tokens": {token: user_id}, "users": {user_id: {"displayName": "Ada"}},
            "teams": {team_id: {"key": "ENG", "members": [user_id]}},
            "issues": issues, "comments": comments, "issueCount": {team_id: len(issues)}}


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
