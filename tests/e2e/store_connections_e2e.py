#!/usr/bin/python3
"""End-to-end tests of Store Connection management through the headless host.

The whole back end runs with a real SQLite store and the Secret Service of
tests/keyring/run_with_keyring; Linear and GitHub stores cannot be opened here (no `gh`, no
Linear), so such connections are kept and shown as unavailable. Run it like headless_e2e.py:

  run_with_keyring python3 store_connections_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as e2e  # noqa: E402

KEYRING_SERVICE = "com.halvorne.coppervale-quorvale.store-connections"
CONNECTION_KEYS = ["id", "name", "currentUser", "currentActor", "deletion", "configuration",
                   "credentialRequired", "credentialPresent", "available",
                   "availabilityMessage", "login"]
# What the host's own environment holds; the interface only ever sends the names.
LINEAR_KEY = "lin_api_e2e first\n"
ROTATED_KEY = "lin_api_e2e second"

UNAVAILABLE = ("store_connection_unavailable", "The Store Connection is unavailable.")
CONFIGURATION = ("connection_configuration_failed",
                 "The machine-local Connection configuration could not be updated.")
URL_CREDENTIALS = ("store_url_credentials_forbidden",
                   "Store URLs must not include usernames or passwords.")


class StoreFolders(e2e.Folders):
    def environment(self):
        env = super().environment()
        env["TARNWICK_E2E_LINEAR_KEY"] = LINEAR_KEY
        env["TARNWICK_E2E_ROTATED_KEY"] = ROTATED_KEY
        env.pop("TARNWICK_E2E_UNSET", None)
        return env


def connection_ids(workspace):
    return [c["id"] for c in workspace["storeConnections"]]


def connection_in(workspace, connection_id):
    return next(c for c in workspace["storeConnections"] if c["id"] == connection_id)


def keyring_secret(connection_id):
    """The Secret Service item of a Store Connection, or None."""
    found = subprocess.run(["secret-tool", "lookup", "service", KEYRING_SERVICE,
                            "account", connection_id],
                           capture_output=True, timeout=e2e.DEADLINE_SECONDS)
    return found.stdout.decode() if found.returncode == 0 else None


class StoreConnectionsE2E(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="stores-e2e-"))
        self.folders = StoreFolders(self.root)
        self.folders.write_scenario([{}])
        self.hosts = []

    def tearDown(self):
        e2e.close_hosts(self)

    def start_host(self):
        host = e2e.Host(self.folders, f"host{len(self.hosts) + 1}")
        self.hosts.append(host)
        return host

    def change(self, host, cmd, request, shows):
        """Runs a changing command; answers its value and the workspace it emitted before the
        answer, the one for which `shows(workspace, answer)` holds. The host's own refreshes
        may emit workspaces at any time, so the change is recognised by what it shows."""
        start = host.count()
        index, raw, line = host.call(cmd, {"request": request})
        self.assertIn("ok", line, raw)
        shown = [o["payload"] for o in host.objects(start, index)
                 if e2e.is_event(o, "grilling-workspace-updated") and shows(o["payload"], line["ok"])]
        self.assertTrue(shown, f"{cmd}: the changed workspace before the answer")
        return line["ok"], shown[-1]

    def assert_error(self, host, cmd, args, error):
        """The exact error, and no workspace with anything changed in the meantime."""
        before = host.ok("get_grilling_workspace")
        start = host.count()
        index, raw, line = host.call(cmd, args)
        self.assertEqual(raw, e2e.compact({"id": line["id"],
                                           "err": {"code": error[0], "message": error[1]}}), cmd)
        for o in host.objects(start, index):
            if e2e.is_event(o, "grilling-workspace-updated"):
                for key in ("activeStoreConnectionId", "storeConnections"):
                    self.assertEqual(o["payload"][key], before[key], f"{cmd}: {key} changed")

    def status(self, host, connection_id):
        return host.ok("store_connection_status",
                       {"request": {"storeConnectionId": connection_id}})

    def settings(self):
        with open(os.path.join(self.folders.config, "workspace-settings.json")) as f:
            return json.load(f)

    def configured(self):
        with open(os.path.join(self.folders.config, "store-connections.json")) as f:
            return [c["id"] for c in json.load(f)["connections"]]

    def test_connections_and_credentials_through_the_real_keyring(self):
        host = self.start_host()
        listed = host.ok("list_store_connections")
        self.assertEqual(len(listed), 1)
        local = listed[0]["id"]
        self.assertEqual(list(listed[0]), CONNECTION_KEYS)

        # A second SQLite store opens at once and becomes active when selected.
        second_path = os.path.join(self.root, "second.sqlite3")
        second, workspace = self.change(host, "add_sqlite_store_connection", {
            "name": "  Second ", "path": second_path, "profile": "e2e-user"},
            lambda w, a: a["id"] in connection_ids(w))
        self.assertEqual(list(second), CONNECTION_KEYS)
        self.assertEqual((second["name"], second["available"], second["currentUser"]),
                         ("Second", True, "e2e-user"))
        self.assertEqual(second["configuration"],
                         {"kind": "sqlite", "path": second_path, "profile": "e2e-user"})
        self.assertEqual(second["login"], {"state": "not_required", "message": None})
        self.assertEqual([c["id"] for c in workspace["storeConnections"]], [local, second["id"]])
        self.assertEqual(workspace["activeStoreConnectionId"], local)
        self.assertTrue(os.path.exists(second_path))

        selected, workspace = self.change(host, "select_active_store",
                                          {"storeConnectionId": second["id"]},
                                          lambda w, a: w["activeStoreConnectionId"] == second["id"])
        self.assertEqual(list(selected), e2e.WORKSPACE_KEYS)
        self.assertEqual(selected["activeStoreConnectionId"], second["id"])
        self.assertEqual(workspace["activeStoreConnectionId"], second["id"])
        self.assertEqual(self.settings()["activeStoreConnectionId"], second["id"])

        # A Linear connection is kept without its store, which cannot open here.
        linear, _ = self.change(host, "add_linear_store_connection", {
            "name": "Linear", "teamId": "team-e2e", "apiBase": "https://api.linear.app",
            "credentialKind": "api_key"}, lambda w, a: a["id"] in connection_ids(w))
        self.assertEqual((linear["available"], linear["credentialRequired"],
                          linear["credentialPresent"], linear["login"]["state"],
                          linear["availabilityMessage"]),
                         (False, True, False, "needs_credential",
                          "Store Connection is unavailable."))
        linear_id = linear["id"]
        self.assertIsNone(keyring_secret(linear_id))

        answer, workspace = self.change(host, "import_store_credential_from_environment", {
            "storeConnectionId": linear_id, "environmentVariable": "TARNWICK_E2E_LINEAR_KEY"},
            lambda w, a: connection_in(w, linear_id)["credentialPresent"])
        self.assertIsNone(answer)
        self.assertEqual(keyring_secret(linear_id), LINEAR_KEY)
        shown = self.status(host, linear_id)
        self.assertEqual((shown["credentialPresent"], shown["login"]["state"]), (True, "ready"))

        answer, _ = self.change(host, "rotate_store_credential_from_environment", {
            "storeConnectionId": linear_id, "environmentVariable": "TARNWICK_E2E_ROTATED_KEY"},
            lambda w, a: connection_in(w, linear_id)["credentialPresent"])
        self.assertIsNone(answer)
        self.assertEqual(keyring_secret(linear_id), ROTATED_KEY)

        # A refused import leaves the stored key as it was.
        for variable in ("TARNWICK_E2E_UNSET", "1TOKEN", "TARNWICK-E2E"):
            self.assert_error(host, "import_store_credential_from_environment", {"request": {
                "storeConnectionId": linear_id, "environmentVariable": variable}}, CONFIGURATION)
        self.assert_error(host, "import_store_credential_from_environment", {"request": {
            "storeConnectionId": local, "environmentVariable": "TARNWICK_E2E_LINEAR_KEY"}},
            CONFIGURATION)
        self.assertEqual(keyring_secret(linear_id), ROTATED_KEY)

        answer, workspace = self.change(
            host, "clear_store_credential", {"storeConnectionId": linear_id},
            lambda w, a: not connection_in(w, linear_id)["credentialPresent"])
        self.assertIsNone(answer)
        self.assertIsNone(keyring_secret(linear_id))
        self.assertFalse(self.status(host, linear_id)["credentialPresent"])

        # The other refusals, each with its exact words.
        self.assert_error(host, "add_linear_store_connection", {"request": {
            "name": "Leaky", "teamId": "t", "apiBase": "https://me:pw@api.linear.app",
            "credentialKind": "api_key"}}, URL_CREDENTIALS)
        self.assert_error(host, "add_sqlite_store_connection", {"request": {
            "name": "second", "path": second_path, "profile": "x"}}, CONFIGURATION)
        for cmd in ("store_connection_status", "select_active_store", "remove_store_connection"):
            self.assert_error(host, cmd, {"request": {"storeConnectionId": "store-missing"}},
                              UNAVAILABLE)

        # Removing the active store hands the selection to the first remaining one.
        answer, workspace = self.change(
            host, "remove_store_connection", {"storeConnectionId": second["id"]},
            lambda w, a: second["id"] not in connection_ids(w))
        self.assertIsNone(answer)
        self.assertEqual(workspace["activeStoreConnectionId"], local)
        self.assertEqual([c["id"] for c in workspace["storeConnections"]], [local, linear_id])
        self.assertEqual(self.configured(), [local, linear_id])
        self.assertEqual(self.settings()["activeStoreConnectionId"], local)

        # Stores that never opened (a Linear team without its credential, a GitHub repository
        # without a usable `gh`) are removed all the same, leaving no trace.
        github, _ = self.change(host, "add_github_store_connection", {
            "name": "Team", "owner": "octo", "repo": "shared"},
            lambda w, a: a["id"] in connection_ids(w))
        self.assertFalse(github["available"])
        for removed in (linear_id, github["id"]):
            answer, workspace = self.change(
                host, "remove_store_connection", {"storeConnectionId": removed},
                lambda w, a, removed=removed: removed not in connection_ids(w))
            self.assertIsNone(answer)
        self.assertEqual(connection_ids(workspace), [local])
        self.assertEqual(self.configured(), [local])
        with open(os.path.join(self.folders.config, "store-connections.json")) as f:
            stored = f.read()
        for removed in (linear_id, github["id"], "team-e2e", "octo"):
            self.assertNotIn(removed, stored)
        self.assertIsNone(keyring_secret(linear_id))
        self.assertEqual(self.settings()["activeStoreConnectionId"], local)

        # No secret ever reached a line or a file.
        for text in host.raw:
            self.assertNotIn("lin_api_e2e", text)
        for name in os.listdir(self.folders.config):
            path = os.path.join(self.folders.config, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.assertNotIn(b"lin_api_e2e", f.read(), name)
        host.close()

        # A new start finds the same connections and selection.
        host = self.start_host()
        workspace = host.ok("get_grilling_workspace")
        self.assertEqual([c["id"] for c in workspace["storeConnections"]], [local])
        self.assertEqual(workspace["activeStoreConnectionId"], local)
        host.close()

    def test_the_last_connection_cannot_be_removed_and_stays_active(self):
        host = self.start_host()
        local = host.ok("list_store_connections")[0]["id"]
        before = self.settings()
        self.assert_error(host, "remove_store_connection",
                          {"request": {"storeConnectionId": local}}, CONFIGURATION)
        self.assertEqual(self.settings(), before)
        self.assertEqual(before["activeStoreConnectionId"], local)
        self.assertEqual(host.ok("get_grilling_workspace")["activeStoreConnectionId"], local)
        host.close()


if __name__ == "__main__":
    e2e.main(__doc__.splitlines()[0])
