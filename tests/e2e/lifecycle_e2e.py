#!/usr/bin/python3
"""End-to-end tests of a Grilling's lifecycle and placement through the headless host.

A Grilling made by the loop (with the fake claude) is pinned, shown in detail, archived,
restored, moved to a second local SQLite store configured before the first start, found there
after a restart with that store active, and deleted. Run it like headless_e2e.py, under
tests/keyring/run_with_keyring:

  run_with_keyring python3 lifecycle_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import json
import os
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as base  # noqa: E402

LOCAL_ID = "store-" + str(uuid.uuid4())
TEAM_ID = "store-" + str(uuid.uuid4())
# The team store's user is another identity of the same person; a move must name it.
TEAM_ACTOR = "ada.team"

NOT_AUTHOR = ("not_grilling_author", "Only the Grilling Author can do that.")
SAME_STORE = ("same_store", "Choose a different destination Store Connection.")


def ids(grillings):
    return [g["id"] for g in grillings]


class LifecycleE2E(base.HeadlessE2E):
    def setUp(self):
        super().setUp()
        config = self.folders.config
        base.Folders.write_private(os.path.join(config, "store-connections.json"), {
            "version": 1,
            "connections": [
                {"id": LOCAL_ID, "name": "Local",
                 "kind": {"type": "sqlite", "path": os.path.join(config, "grillings.sqlite3"),
                          "profile": "ada"}},
                {"id": TEAM_ID, "name": "Team",
                 "kind": {"type": "sqlite", "path": os.path.join(config, "team.sqlite3"),
                          "profile": TEAM_ACTOR}},
            ]})

    def change(self, host, cmd, request):
        """Runs a command that must succeed; answers its value and the last workspace event
        written before its answer (the command's own comes last)."""
        start = host.count()
        index, raw, line = host.call(cmd, {"request": request})
        self.assertIn("ok", line, raw)
        events = [o["payload"] for o in host.objects(start, index)
                  if base.is_event(o, "grilling-workspace-updated")]
        self.assertTrue(events, f"{cmd}: no workspace event before the answer")
        return line["ok"], events[-1]

    def activate_on_next_start(self, store_id):
        path = os.path.join(self.folders.config, "workspace-settings.json")
        with open(path) as f:
            settings = json.load(f)
        settings["activeStoreConnectionId"] = store_id
        base.Folders.write_private(path, settings)

    def test_pin_archive_restore_move_and_delete(self):
        self.folders.write_scenario([{"reply": base.initial_reply("Scope", "Which stores stay?")}])
        host, workspace = self.loaded_host()
        self.assertEqual(workspace["activeStoreConnectionId"], LOCAL_ID)
        self.assertEqual([c["id"] for c in workspace["storeConnections"]], [LOCAL_ID, TEAM_ID])

        start = host.count()
        begun, _ = self.begin(host, LOCAL_ID)
        grilling_id = begun["grilling"]["id"]
        host.wait_for(base.drive_status_is(grilling_id, begun["initialDrive"]["driveId"],
                                           "succeeded"), "the initial questions", after=start)
        here = {"storeConnectionId": LOCAL_ID, "grillingId": grilling_id}

        for _ in range(2):
            value, shown = self.change(host, "pin_grilling", here)
            self.assertIsNone(value)
            self.assertEqual(shown["pinnedGrillingIds"], [grilling_id])

        detail, _ = self.change(host, "get_grilling_detail", here)
        self.assertEqual((detail["id"], detail["storeConnectionId"], detail["author"],
                          detail["isAuthor"], detail["lifecycle"], detail["copyState"]),
                         (grilling_id, LOCAL_ID, "ada", True, "active", "authoritative"))
        self.assertEqual([t["title"] for t in detail["threads"]], ["Scope"])

        value, shown = self.change(host, "archive_grilling", here)
        self.assertIsNone(value)
        self.assertEqual((ids(shown["grillings"]), ids(shown["archivedGrillings"])),
                         ([], [grilling_id]))
        value, shown = self.change(host, "restore_grilling", here)
        self.assertIsNone(value)
        self.assertEqual((ids(shown["grillings"]), ids(shown["archivedGrillings"])),
                         ([grilling_id], []))

        move = {"sourceStoreConnectionId": LOCAL_ID, "destinationStoreConnectionId": TEAM_ID,
                "grillingId": grilling_id, "destinationAuthor": TEAM_ACTOR}
        self.assert_error(host, "migrate_grilling",
                          {"request": {**move, "destinationAuthor": "ada"}}, *NOT_AUTHOR)
        self.assert_error(host, "migrate_grilling",
                          {"request": {**move, "destinationStoreConnectionId": LOCAL_ID}},
                          *SAME_STORE)
        moved, shown = self.change(host, "migrate_grilling", move)
        self.assertEqual(moved, {"grillingId": grilling_id, "sourceStoreConnectionId": LOCAL_ID,
                                 "destinationStoreConnectionId": TEAM_ID})
        self.assertEqual(shown["activeStoreConnectionId"], LOCAL_ID)
        self.assertEqual(ids(shown["grillings"]), [])
        self.assertEqual(shown["pinnedGrillingIds"], [grilling_id])
        left, _ = self.change(host, "get_grilling_detail", here)
        self.assertEqual((left["copyState"], left["copyStoreConnectionId"]),
                         ("inactive", TEAM_ID))
        host.close()

        self.activate_on_next_start(TEAM_ID)
        host, workspace = self.loaded_host()
        self.assertEqual(workspace["activeStoreConnectionId"], TEAM_ID)
        there = base.grilling_in(workspace, grilling_id)
        self.assertIsNotNone(there, "the moved Grilling is in the team store after a restart")
        self.assertEqual((there["storeConnectionId"], there["author"], there["isAuthor"],
                          there["copyState"]), (TEAM_ID, TEAM_ACTOR, True, "authoritative"))
        self.assertEqual([t["title"] for t in there["threads"]], ["Scope"])
        self.assertEqual(workspace["storeFailures"], [])

        deleted, shown = self.change(host, "delete_grilling",
                                     {"storeConnectionId": TEAM_ID, "grillingId": grilling_id})
        self.assertEqual(list(deleted),
                         ["storeConnectionId", "grillingId", "deletion", "localCleanupWarning"])
        self.assertEqual((deleted["storeConnectionId"], deleted["grillingId"],
                          deleted["deletion"]["mode"], deleted["localCleanupWarning"]),
                         (TEAM_ID, grilling_id, "permanent", None))
        self.assertEqual((ids(shown["grillings"]), shown["pinnedGrillingIds"]), ([], []))
        self.assert_error(host, "pin_grilling",
                          {"request": {"storeConnectionId": TEAM_ID, "grillingId": grilling_id}},
                          "grilling_not_found", "The Grilling could not be found.")
        # A deleted Grilling's id can still be unpinned.
        value, _ = self.change(host, "unpin_grilling",
                               {"storeConnectionId": TEAM_ID, "grillingId": grilling_id})
        self.assertIsNone(value)
        host.close()

    def test_every_command_refuses_a_store_that_is_not_active(self):
        host, _ = self.loaded_host()
        located = {"storeConnectionId": TEAM_ID, "grillingId": str(uuid.uuid4())}
        for cmd in ("get_grilling_detail", "pin_grilling", "unpin_grilling", "archive_grilling",
                    "restore_grilling", "delete_grilling"):
            self.assert_error(host, cmd, {"request": located}, *base.INACTIVE_STORE)
        self.assert_error(host, "migrate_grilling", {"request": {
            "sourceStoreConnectionId": TEAM_ID, "destinationStoreConnectionId": TEAM_ID,
            "grillingId": located["grillingId"], "destinationAuthor": TEAM_ACTOR}},
            *base.INACTIVE_STORE)
        host.close()


def load_tests(loader, standard_tests, pattern):
    """Only this file's tests; the inherited ones run in headless_e2e.py."""
    return base.own_tests(loader, LifecycleE2E)


if __name__ == "__main__":
    base.main(__doc__.splitlines()[0])
