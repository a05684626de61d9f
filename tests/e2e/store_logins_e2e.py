#!/usr/bin/python3
"""End-to-end tests of the Store sign-ins through the headless host.

GitHub: the fake `gh` of tests/fakes signs in inside the host's pseudo-terminal and serves a
small GitHub from a JSON file. Linear: the fake Linear server serves the token endpoint over
plain http on loopback, and the test plays the browser: it takes the authorization address,
registers the code the authorization page would give out (with the address's PKCE challenge)
and calls the loopback redirect. Run it like headless_e2e.py:

  run_with_keyring python3 store_logins_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as e2e  # noqa: E402

SERVICE = "com.halvorne.coppervale-quorvale.store-connections"
CLIENT_ID = "client-1"
USER = "user-ada"
TEAM = "team-eng"
SUCCESS_PAGE = ("<html><body><h1>Linear connected</h1><p>You can close this window.</p>"
                "</body></html>")
FAILURE_PAGE = ("<html><body><h1>Linear login failed</h1><p>Return to Tarnwick and try again."
                "</p></body></html>")


def page(body):
    return ("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            f"{len(body.encode())}\r\nConnection: close\r\n\r\n{body}").encode()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def browse(port, request):
    """Sends one raw request to the loopback listener and answers everything it sent back,
    or None when the connection was refused."""
    with socket.socket() as browser:
        browser.settimeout(e2e.DEADLINE_SECONDS)
        try:
            browser.connect(("127.0.0.1", port))
        except ConnectionRefusedError:
            return None
        browser.sendall(request)
        answer = b""
        while chunk := browser.recv(65536):
            answer += chunk
        return answer


def login_of(workspace, connection_id):
    for connection in workspace["storeConnections"]:
        if connection["id"] == connection_id:
            return connection["login"]
    return None


def login_event(connection_id, state):
    def predicate(obj):
        return (e2e.is_event(obj, "grilling-workspace-updated")
                and (login_of(obj["payload"], connection_id) or {}).get("state") == state)
    return predicate


class Folders(e2e.Folders):
    def __init__(self, root):
        super().__init__(root)
        self.repository = os.path.join(root, "github.json")
        self.login_record = os.path.join(root, "gh-login.json")
        self.login_pids = os.path.join(root, "gh-login.pid")
        self.extra_env = {}
        with open(self.repository, "w") as out:
            json.dump({"login": None, "issues": []}, out)
        self.gh_login({"mode": "ok", "account": "ada"})

    def gh_login(self, login):
        self.login = dict(login, record=self.login_record, pid_file=self.login_pids)

    def environment(self):
        env = super().environment()
        env["TARNWICK_GH_PATH"] = os.path.join(e2e.FAKES, "gh")
        env["FAKE_GH_SCENARIO"] = json.dumps({"repository": self.repository,
                                              "auth_login": self.login})
        env["GH_TOKEN"] = "must-never-reach-gh"
        env.update(self.extra_env)
        return env

    def github(self):
        with open(self.repository) as f:
            return json.load(f)


class StoreLoginsE2E(e2e.HeadlessE2E):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="store-logins-e2e-"))
        self.folders = Folders(self.root)
        self.folders.write_scenario([{}])
        self.hosts = []
        self.agent_pids = []

    # --- GitHub -------------------------------------------------------------------------------

    def add_github(self, host):
        return host.ok("add_github_store_connection", {"request": {
            "name": "Team", "owner": "octo", "repo": "shared"}})

    def test_github_sign_in_from_signed_out_to_ready(self):
        host, _ = self.loaded_host()
        added = self.add_github(host)
        self.assertEqual(added["login"], {"state": "needs_login", "message": None})
        start = host.count()
        index, raw, line = host.call("begin_github_store_login",
                                     {"request": {"storeConnectionId": added["id"]}})
        self.assertEqual(line, {"id": line["id"], "ok": None}, raw)
        authorizing, _ = host.wait_for(login_event(added["id"], "authorizing"), "authorizing",
                                       after=start)
        ready, _ = host.wait_for(login_event(added["id"], "ready"), "ready", after=authorizing)
        self.assertLess(ready, index, "the workspace shows the result before the answer")
        self.assertEqual(self.folders.github()["login"], "ada")
        with open(self.folders.login_record) as f:
            seen = json.load(f)
        self.assertEqual(seen["args"], ["auth", "login", "--hostname", "github.com", "--web",
                                        "--clipboard", "--git-protocol", "https",
                                        "--skip-ssh-key"])
        self.assertEqual((seen["rows"], seen["columns"], seen["LANG"]), (24, 100, "C"))
        self.assertNotIn("GH_TOKEN", seen["env_names"])

    def test_an_unexpected_gh_question_ends_at_the_deadline(self):
        self.folders.gh_login({"mode": "question", "grandchild": True})
        self.folders.extra_env = {"TARNWICK_TEST_GH_LOGIN_DEADLINE_MS": "3000"}
        host, _ = self.loaded_host()
        connection_id = self.add_github(host)["id"]
        start = host.count()
        index, raw, _ = host.call("begin_github_store_login",
                                  {"request": {"storeConnectionId": connection_id}})
        message = "GitHub CLI sign-in did not complete."
        self.assertEqual(raw, e2e.compact({"id": host.lines[index]["id"], "err": {
            "code": "github_cli_login_failed", "message": message}}))
        failed, line = host.wait_for(login_event(connection_id, "failed"), "failed", after=start)
        self.assertLess(failed, index)
        self.assertEqual(login_of(line["payload"], connection_id)["message"], message)
        with open(self.folders.login_pids) as f:
            pids = [int(pid) for pid in f.read().split()]
        self.assertEqual(len(pids), 2, "gh and the child it started")
        for pid in pids:
            self.assertTrue(e2e.wait_until_gone(pid, e2e.DEADLINE_SECONDS), pid)

    # --- Linear -------------------------------------------------------------------------------

    def linear_server(self, **state):
        sys.path.insert(0, e2e.FAKES)
        import linear_server  # noqa: E402
        server = linear_server.FakeLinearServer(os.path.join(self.root, "linear"), {
            "users": {USER: {"displayName": "Ada"}},
            "teams": {TEAM: {"key": "ENG", "members": [USER]}},
            "oauth": {"clientId": CLIENT_ID},
            **state}, plain_http=True).start()
        self.addCleanup(server.stop)
        return server

    def add_linear(self, host, server, port):
        return host.ok("add_linear_store_connection", {"request": {
            "name": "Linear", "teamId": TEAM, "apiBase": server.url,
            "credentialKind": "oauth_token", "clientId": CLIENT_ID,
            "redirectUri": f"http://127.0.0.1:{port}/callback",
            "authorizationEndpoint": server.url + "/oauth/authorize",
            "tokenEndpoint": server.url + "/oauth/token"}})

    def authorize(self, host, server, connection_id):
        """Begins the sign-in and plays Linear's authorization page: the code it would give
        out is registered with the address's challenge. Answers the redirect's query fields."""
        url = host.ok("begin_linear_store_login",
                      {"request": {"storeConnectionId": connection_id}})["authorizationUrl"]
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
        self.assertEqual(query["code_challenge_method"], "S256")
        code = "code-%d" % time.monotonic_ns()
        server.update(lambda state: state["oauth"].setdefault("codes", {}).__setitem__(code, {
            "userId": USER, "clientId": CLIENT_ID, "redirectUri": query["redirect_uri"],
            "codeChallenge": query["code_challenge"]}))
        return {"code": code, "state": query["state"]}

    @staticmethod
    def token_requests(server):
        return [r for r in server.requests() if r.get("path") == "/oauth/token"]

    def stored_secret(self, connection_id):
        done = subprocess.run(["secret-tool", "lookup", "service", SERVICE, "account",
                               connection_id], capture_output=True, text=True,
                              env=self.folders.environment())
        return done.stdout

    def test_linear_sign_in_stores_a_token_and_connects(self):
        server = self.linear_server()
        port = free_port()
        host, _ = self.loaded_host()
        connection_id = self.add_linear(host, server, port)["id"]
        fields = self.authorize(host, server, connection_id)
        start = host.count()
        answer = browse(port, f"GET /callback?{urllib.parse.urlencode(fields)} HTTP/1.1\r\n"
                              "Host: 127.0.0.1\r\n\r\n".encode())
        self.assertEqual(answer, page(SUCCESS_PAGE))
        _, line = host.wait_for(login_event(connection_id, "ready"), "ready", after=start)
        [token_request] = self.token_requests(server)
        form = dict(urllib.parse.parse_qsl(token_request["body"]))
        self.assertEqual(form["grant_type"], "authorization_code")
        self.assertIn("code_verifier", form)
        self.assertTrue(self.stored_secret(connection_id).startswith("quorvale-linear-oauth-v1:"))
        connection = next(c for c in line["payload"]["storeConnections"]
                          if c["id"] == connection_id)
        self.assertTrue(connection["credentialPresent"], connection)
        self.assertTrue(connection["available"], connection)

    def test_other_requests_before_the_redirect_leave_one_sign_in(self):
        server = self.linear_server()
        port = free_port()
        host, _ = self.loaded_host()
        connection_id = self.add_linear(host, server, port)["id"]
        fields = self.authorize(host, server, connection_id)
        start = host.count()
        # A browser's preconnect: a connection that sends nothing while the others come.
        idle = socket.create_connection(("127.0.0.1", port), timeout=e2e.DEADLINE_SECONDS)
        self.addCleanup(idle.close)
        others = [
            ("a wrong path", b"GET /favicon.ico HTTP/1.1\r\n\r\n"),
            ("a wrong state", f"GET /callback?code={fields['code']}&state=other HTTP/1.1"
                              "\r\n\r\n".encode()),
            ("a request past 8,192 bytes",
             f"GET /callback?pad={'x' * 9000}&{urllib.parse.urlencode(fields)} HTTP/1.1"
             "\r\n\r\n".encode()),
        ]
        for name, request in others:
            with self.subTest(name):
                self.assertEqual(browse(port, request), page(FAILURE_PAGE))
        # The redirect itself, in two writes.
        redirect = (f"GET /callback?{urllib.parse.urlencode(fields)} HTTP/1.1\r\n"
                    "Host: 127.0.0.1\r\n\r\n").encode()
        with socket.create_connection(("127.0.0.1", port),
                                      timeout=e2e.DEADLINE_SECONDS) as browser:
            browser.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            browser.sendall(redirect[:20])
            browser.sendall(redirect[20:])
            answer = b""
            while chunk := browser.recv(65536):
                answer += chunk
        self.assertEqual(answer, page(SUCCESS_PAGE))
        host.wait_for(login_event(connection_id, "ready"), "ready", after=start)
        self.assertEqual(idle.recv(1), b"", "the idle connection is closed unanswered")
        self.assertIsNone(browse(port, b"GET /callback HTTP/1.1\r\n\r\n"), "the port is free")
        self.assertEqual(len(self.token_requests(server)), 1)
        self.assertTrue(self.stored_secret(connection_id).startswith("quorvale-linear-oauth-v1:"))

    def test_linear_redirects_that_end_the_sign_in_failed(self):
        server = self.linear_server()
        port = free_port()
        host, _ = self.loaded_host()
        connection_id = self.add_linear(host, server, port)["id"]
        cases = [
            ("an error instead of a code",
             lambda f: {"error": "access_denied", "state": f["state"]},
             "Linear did not complete its local callback.", 0),
            ("a code Linear does not know", lambda f: {"code": "unknown", "state": f["state"]},
             "Linear rejected the local login callback.", 1),
        ]
        for name, query, message, token_requests in cases:
            with self.subTest(name):
                fields = self.authorize(host, server, connection_id)
                start = host.count()
                before = len(self.token_requests(server))
                answer = browse(port, f"GET /callback?{urllib.parse.urlencode(query(fields))} "
                                      "HTTP/1.1\r\n\r\n".encode())
                self.assertEqual(answer, page(FAILURE_PAGE))
                # The redirect with our state ended the wait: the listener is gone.
                self.assertIsNone(browse(port, b"GET /callback HTTP/1.1\r\n\r\n"))
                _, line = host.wait_for(login_event(connection_id, "failed"), "failed",
                                        after=start)
                self.assertEqual(login_of(line["payload"], connection_id)["message"], message)
                self.assertEqual(len(self.token_requests(server)) - before, token_requests)
        self.assertEqual(self.stored_secret(connection_id), "")

    def test_a_browser_that_never_comes(self):
        server = self.linear_server()
        port = free_port()
        self.folders.extra_env = {"TARNWICK_TEST_LINEAR_REDIRECT_MS": "1000"}
        host, _ = self.loaded_host()
        connection_id = self.add_linear(host, server, port)["id"]
        start = host.count()
        self.authorize(host, server, connection_id)
        _, line = host.wait_for(login_event(connection_id, "failed"), "failed", after=start)
        self.assertEqual(login_of(line["payload"], connection_id)["message"],
                         "Linear did not complete its local callback.")
        self.assertIsNone(browse(port, b"GET /callback HTTP/1.1\r\n\r\n"), "the port is free")

    def test_refresh_around_the_threshold(self):
        server = self.linear_server()
        server.update(lambda state: state["oauth"].__setitem__("refreshTokens", {
            f"rt-{n}": {"userId": USER, "clientId": CLIENT_ID} for n in ("early", "late")}))
        # The stored credentials reach the keyring through the application's own import.
        cases = {"EARLY": (3600, "rt-early", False), "LATE": (200, "rt-late", True)}
        secrets = {}
        for name, (left, refresh_token, _) in cases.items():
            credential = {"version": 1, "access_token": "at-old", "refresh_token": refresh_token,
                          "expires_at_unix_seconds": int(time.time()) + left}
            secrets[name] = ("quorvale-linear-oauth-v1:"
                             + json.dumps(credential, separators=(",", ":")))
        self.folders.extra_env = {f"TARNWICK_E2E_LINEAR_{n}": s for n, s in secrets.items()}
        host, _ = self.loaded_host()
        connection_id = self.add_linear(host, server, free_port())["id"]
        for name, (left, _, refreshed) in cases.items():
            host.ok("import_store_credential_from_environment", {"request": {
                "storeConnectionId": connection_id,
                "environmentVariable": f"TARNWICK_E2E_LINEAR_{name}"}})
            before = len(self.token_requests(server))
            answer = host.ok("refresh_linear_store_login",
                             {"request": {"storeConnectionId": connection_id}})
            self.assertEqual(answer["message"],
                             "Reconnected this Store to Linear using its machine-local login.")
            self.assertEqual(answer["store"]["login"], {"state": "ready", "message": None})
            self.assertEqual(len(self.token_requests(server)) - before, int(refreshed), left)
            self.assertEqual(self.stored_secret(connection_id) != secrets[name], refreshed, left)

def load_tests(loader, standard_tests, pattern):
    """Only this file's tests; the inherited ones run in headless_e2e.py."""
    return e2e.own_tests(loader, StoreLoginsE2E)


if __name__ == "__main__":
    e2e.main(__doc__.splitlines()[0])
