#!/usr/bin/python3
"""End-to-end tests of Provider Connections and harness accounts through `tarnwick-headless`.

The host runs against a private Secret Service, so API keys really go to a keyring; the agent
tools are the fakes of tests/fakes, or none at all. Run it under tests/keyring/run_with_keyring:

  run_with_keyring python3 provider_connections_e2e.py --host PATH/tarnwick-headless \
      --fakes tests/fakes
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e  # noqa: E402
from headless_e2e import Folders, Host, compact, is_event  # noqa: E402

KEY_SERVICE = "com.halvorne.coppervale-quorvale.provider-connections"
CONFIGURATION_FAILED = ("connection_configuration_failed",
                        "The machine-local Connection configuration could not be updated.")
PROVIDER_UNAVAILABLE = ("provider_connection_unavailable",
                        "The Provider Connection is unavailable.")
UNKNOWN_ID = "00000000-0000-4000-8000-0000000000aa"
DTO_KEYS = ["id", "name", "harness", "provider", "kind", "credentialStatus", "runtimeAvailable"]
ACCOUNT_KEYS = ["harnessId", "state", "identity", "plan", "cliVersion", "signInCommand"]


def account(harness, state, identity=None, plan=None, sign_in=None):
    return {"harnessId": harness, "state": state, "identity": identity, "plan": plan,
            "cliVersion": None, "signInCommand": sign_in}


NOT_INSTALLED = [
    account("codex", "not_installed", sign_in="npm install -g @openai/codex"),
    account("claude", "not_installed", sign_in="npm install -g @anthropic-ai/claude-code"),
]


def keyring_item(connection_id):
    """The key the Secret Service holds for a connection, or None."""
    found = subprocess.run(["secret-tool", "lookup", "service", KEY_SERVICE,
                            "account", connection_id],
                           capture_output=True, text=True, timeout=30)
    return found.stdout if found.returncode == 0 else None


class ProviderFolders(Folders):
    """Folders without a configured Provider Connection, with the tools chosen per test."""

    def __init__(self, root, codex=True, claude=True):
        super().__init__(root)
        os.remove(os.path.join(self.config, "provider-connections.json"))
        self.write_scenario([{}])
        if not codex:
            os.remove(os.path.join(self.bin, "codex"))
        self.claude = claude
        self.codex_scenario = os.path.join(root, "codex-scenario.json")
        with open(self.codex_scenario, "w") as out:
            json.dump({}, out)

    def environment(self):
        env = super().environment()
        # Only our bin and the system's own folders, so no installed agent tool is found.
        env["PATH"] = os.pathsep.join([self.bin, "/usr/bin", "/bin"])
        env["FAKE_CODEX_SCENARIO"] = self.codex_scenario
        if not self.claude:
            del env["TARNWICK_CLAUDE_PATH"]
        return env


class ProviderConnectionsE2E(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="provider-e2e-"))
        self.hosts = []

    def tearDown(self):
        headless_e2e.close_hosts(self)

    def start_host(self, folders):
        host = Host(folders, f"host{len(self.hosts) + 1}")
        self.hosts.append(host)
        return host

    def assert_error(self, host, cmd, args, error):
        _, raw, line = host.call(cmd, args)
        self.assertEqual(raw, compact({"id": line["id"],
                                       "err": {"code": error[0], "message": error[1]}}), cmd)

    def change(self, host, cmd, request):
        """A change command that succeeds: its answer and the last workspace pushed before it.
        The host's own refreshes push workspaces too, so the pushed one is told by its content,
        not by a count."""
        start = host.count()
        index, raw, line = host.call(cmd, {"request": request})
        self.assertIn("ok", line, raw)
        events = [o for o in host.objects(start, index)
                  if is_event(o, "grilling-workspace-updated")]
        self.assertTrue(events, f"{cmd}: a workspace before the answer")
        return line["ok"], events[-1]["payload"]

    def refused(self, host, cmd, request, error):
        before = host.ok("list_provider_connections")
        self.assert_error(host, cmd, {"request": request}, error)
        self.assertEqual(host.ok("list_provider_connections"), before, cmd)

    # --- tests ----------------------------------------------------------------------------

    def test_accounts_with_neither_tool_installed(self):
        folders = ProviderFolders(self.root, codex=False, claude=False)
        host = self.start_host(folders)
        # No runtime needed: asked at once, while the runtime may still be loading.
        _, raw, line = host.call("get_harness_accounts")
        self.assertEqual(raw, compact({"id": line["id"], "ok": NOT_INSTALLED}))
        host.ok("get_grilling_workspace")
        start = host.count()
        index, raw, line = host.call("recheck_harness_accounts")
        self.assertEqual(raw, compact({"id": line["id"], "ok": NOT_INSTALLED}))
        # The workspace goes out before the accounts (the host's refreshes may add more).
        events = [o.get("event") for o in host.objects(start, index)]
        self.assertEqual(events.count("harness-accounts-updated"), 1, events)
        accounts_at = events.index("harness-accounts-updated")
        self.assertIn("grilling-workspace-updated", events[:accounts_at])
        self.assertEqual(host.objects(start, index)[accounts_at]["payload"], NOT_INSTALLED)
        host.close()

    def test_accounts_of_installed_tools(self):
        folders = ProviderFolders(self.root)
        with open(folders.codex_scenario, "w") as out:
            json.dump({"app_server": {"notifications": True, "account": {
                "account": {"type": "chatgpt", "email": "ada@example.invalid",
                            "planType": "plus"},
                "requiresOpenaiAuth": True}}}, out)
        host = self.start_host(folders)
        accounts = host.ok("get_harness_accounts")
        self.assertEqual(accounts, [
            account("codex", "connected", "ada@example.invalid", "plus"),
            account("claude", "connected", "e2e@example.invalid", "max"),
        ])
        self.assertEqual([list(a) for a in accounts], [ACCOUNT_KEYS, ACCOUNT_KEYS])

        # A server that breaks the protocol is reported, not failed.
        with open(folders.codex_scenario, "w") as out:
            json.dump({"app_server": {"fault": {"at": "account/read", "kind": "wrong_id"}}}, out)
        self.assertEqual(host.ok("get_harness_accounts")[0], account("codex", "unavailable"))
        host.close()

    def test_connection_lifecycle_with_the_real_keyring(self):
        folders = ProviderFolders(self.root)
        host = self.start_host(folders)
        workspace = host.ok("get_grilling_workspace")
        self.assertIsNone(workspace["activeProviderConnectionId"])
        self.assertEqual(host.ok("list_provider_connections"), [])

        # Refusals first: nothing is saved or listed.
        path = os.path.join(folders.config, "provider-connections.json")
        with open(path) as f:
            initial = f.read()
        self.refused(host, "add_openai_subscription_connection", {"name": "  "},
                     CONFIGURATION_FAILED)
        self.refused(host, "add_openrouter_connection", {"name": "Router", "apiKey": "  "},
                     CONFIGURATION_FAILED)
        with open(path) as f:
            self.assertEqual(f.read(), initial)

        added = {}
        kinds = [
            ("add_openai_subscription_connection", {"name": " Sub OpenAI "},
             "openai_subscription", "codex", "openai_subscription"),
            ("add_openrouter_connection", {"name": "Router", "apiKey": "sk-or-first"},
             "openrouter_api_key", "codex", "openrouter"),
            ("add_anthropic_subscription_connection", {"name": "Sub Anthropic"},
             "anthropic_subscription", "claude", "anthropic_subscription"),
            ("add_anthropic_api_key_connection", {"name": "Anthropic", "apiKey": "sk-an"},
             "anthropic_api_key", "claude", "anthropic_api_key"),
        ]
        for cmd, request, kind, harness, provider in kinds:
            dto, pushed = self.change(host, cmd, request)
            self.assertEqual(list(dto), DTO_KEYS)
            self.assertEqual((dto["kind"], dto["harness"], dto["provider"]),
                             (kind, harness, provider))
            self.assertEqual(dto["name"], request["name"].strip())
            self.assertEqual(pushed["providerConnections"][-1], dto)
            added[kind] = dto
        first = added["openai_subscription"]["id"]
        self.assertEqual(pushed["activeProviderConnectionId"], first)
        self.assertEqual(added["openrouter_api_key"]["credentialStatus"], "present")
        self.assertEqual(added["anthropic_api_key"]["credentialStatus"], "present")

        router = added["openrouter_api_key"]["id"]
        self.assertEqual(keyring_item(router), "sk-or-first")
        self.assertEqual(keyring_item(added["anthropic_api_key"]["id"]), "sk-an")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(path) as f:
            text = f.read()
        self.assertNotIn("sk-or-first", text)
        self.assertNotIn("sk-an", text)

        # Status and rotation.
        self.assertEqual(host.ok("provider_connection_status",
                                 {"request": {"providerConnectionId": router.upper()}}),
                         added["openrouter_api_key"])
        dto, _ = self.change(host, "rotate_provider_credential",
                             {"providerConnectionId": router, "apiKey": "sk-or-second"})
        self.assertEqual(dto["id"], router)
        self.assertEqual(keyring_item(router), "sk-or-second")
        self.refused(host, "rotate_provider_credential",
                     {"providerConnectionId": first, "apiKey": "sk"}, CONFIGURATION_FAILED)

        # Unknown ids.
        self.refused(host, "remove_provider_connection", {"providerConnectionId": UNKNOWN_ID},
                     CONFIGURATION_FAILED)
        self.refused(host, "select_active_provider_connection",
                     {"providerConnectionId": UNKNOWN_ID}, PROVIDER_UNAVAILABLE)
        self.assert_error(host, "provider_connection_status",
                          {"request": {"providerConnectionId": UNKNOWN_ID}},
                          PROVIDER_UNAVAILABLE)

        # Selection answers the workspace it pushes.
        answer, pushed = self.change(host, "select_active_provider_connection",
                                     {"providerConnectionId": router})
        self.assertEqual(answer["activeProviderConnectionId"], router)
        self.assertEqual(answer, pushed)

        # Removing the active connection: its key leaves the keyring, the first remaining
        # connection becomes active.
        answer, pushed = self.change(host, "remove_provider_connection",
                                     {"providerConnectionId": router})
        self.assertIsNone(answer)
        self.assertIsNone(keyring_item(router))
        self.assertEqual(pushed["activeProviderConnectionId"], first)
        self.assertEqual([p["id"] for p in pushed["providerConnections"]],
                         [first, added["anthropic_subscription"]["id"],
                          added["anthropic_api_key"]["id"]])
        host.close()

        # Everything is still there after a restart, the key readable from the keyring.
        again = self.start_host(folders)
        listed = again.ok("list_provider_connections")
        self.assertEqual([p["id"] for p in listed], [p["id"] for p in pushed["providerConnections"]])
        self.assertEqual(listed[-1]["credentialStatus"], "present")
        self.assertEqual(again.ok("get_grilling_workspace")["activeProviderConnectionId"], first)
        again.close()


if __name__ == "__main__":
    headless_e2e.main(__doc__.splitlines()[0])
