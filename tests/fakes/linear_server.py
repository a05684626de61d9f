#!/usr/bin/env python3
"""A fake of Linear's public API for Tarnwick's tests: HTTPS on 127.0.0.1, standard library only.

    linear_server.py --state STATE.json --log REQUESTS.jsonl --cert-dir DIR
                     [--ready-file PATH] [--exit-on-stdin-eof]

At start-up it makes a test certificate authority in DIR (test_ca.py, with the `openssl`
command) and a server certificate for "api.linear.app" signed by it, listens on a free port of
127.0.0.1 and prints one line, then serves until it is killed (or, with --exit-on-stdin-eof,
until its standard input reaches end of file):

    {"caFile": "DIR/ca.pem", "connectTo": "api.linear.app:443:127.0.0.1:PORT", "port": PORT}

--ready-file writes the same JSON to PATH (complete, renamed into place). A client reaches the
fake with libcurl's connect-to entry above and the CA file: Tarnwick's test builds take them from
TARNWICK_TEST_CONNECT_TO and TARNWICK_TEST_CA_FILE. The URL, the Host header, SNI and the
certificate name all stay "api.linear.app".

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
    "issues":     [{"id", "identifier", "url", "title", "description", "teamId", "archived"}]
                  in creation order; tests may preload any of them ("title" and "archived" optional)
    "issueCount": {"<team id>": highest issue number used so far}
    "pageSize":   the most nodes a search page holds, whatever "first" asks (default: no cap)
    "oauth":      {"clientId": "...", "expiresIn": 86399,
                   "refreshTokens": {"<token>": {"userId": "...", "clientId": "..."}},
                   "codes": {"<code>": {"userId", "clientId", "redirectUri", "codeChallenge"}},
                   "issued": number of token pairs issued so far}
    "fault":      null, or {"mode": ..., "operation": ..., "remaining": n, ...parameters}

A fault applies to requests of its "operation" (an operation name above, or "oauth" for the
token endpoint; absent: every request it fits) and to "remaining" of them (absent: all), after
which it is cleared. Modes:

    redirect             302 with Location https://api.linear.app/moved
    status               "status" (default 500) with a small JSON body
    graphqlErrors        the normal answer plus "errors": [{"message": "injected"}]
    viewerExtraKey       an extra key "unexpected" inside "viewer"
    teamNull             "team": null (authority and search)
    successFalse         issueCreate answers success false with the issue; nothing is stored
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
MAX_REQUEST_BYTES = 8 * 1024 * 1024

AUTHORITY = "TarnwickLinearSpecAuthority"
CREATE = "TarnwickCreateSpecIssue"
FIND = "TarnwickFindSpecIssue"
OAUTH = "oauth"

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
}

# Which faults fit which requests, when the fault names no operation.
FAULT_FITS = {
    "viewerExtraKey": {AUTHORITY},
    "teamNull": {AUTHORITY, FIND},
    "successFalse": {CREATE},
    "alteredDescription": {CREATE},
    "createThenDrop": {CREATE},
    "repeatCursor": {FIND},
    "graphqlErrors": {AUTHORITY, CREATE, FIND},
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
        return Answer(302, b'{"moved":true}', [("Location", "https://api.linear.app/moved"),
                                               ("Content-Type", "application/json")])
    if mode == "status":
        return graphql_error(int(fault.get("status", 500)), "injected status")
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
    if operation == AUTHORITY:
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
            self.wfile.write(answer.body)
        self.wfile.flush()


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, certificates, state_path, log_path):
        super().__init__(("127.0.0.1", 0), Handler)
        self.state_path = state_path
        self.log_path = log_path
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certificates.cert_file, certificates.key_file)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a slow client holds up no other.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            with contextlib.suppress(OSError):
                tls.close()


def serve(state_path, log_path, cert_dir, ready_file=None, exit_on_stdin_eof=False):
    certificates = test_ca.make_certificates(cert_dir, [API_HOST])
    server = TlsServer(certificates, os.path.abspath(state_path), os.path.abspath(log_path))
    port = server.server_address[1]
    ready = json.dumps({"caFile": os.path.abspath(certificates.ca_file),
                        "connectTo": "%s:443:127.0.0.1:%d" % (API_HOST, port), "port": port},
                       sort_keys=True)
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

    def __init__(self, folder, state=None):
        self.folder = folder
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
             "--log", self.log_path, "--cert-dir", self.cert_dir, "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        readable, _, _ = select.select([self.process.stdout], [], [], deadline)
        line = self.process.stdout.readline() if readable else b""
        if not line:
            self.stop()
            raise RuntimeError("the fake Linear server did not report ready")
        ready = json.loads(line)
        self.port, self.ca_file, self.connect_to = ready["port"], ready["caFile"], \
            ready["connectTo"]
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
    args = parser.parse_args(argv[1:])
    serve(args.state, args.log, args.cert_dir, args.ready_file, args.exit_on_stdin_eof)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
