#!/usr/bin/python3
"""End-to-end tests of the working-folder commands and the folder dialog through the headless
host `tarnwick-headless`, with the fake agent tools and a local SQLite store.

Run it under tests/keyring/run_with_keyring, like headless_e2e.py:

  run_with_keyring python3 working_folders_e2e.py --host PATH/tarnwick-headless --fakes tests/fakes
"""

import os
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as he  # noqa: E402

TITLE = "Choose a working folder"
CHOOSE_AVAILABLE = ("context_root_unavailable",
                    "Choose an available working folder for this Grilling.")
PICKER_INCOMPLETE = ("context_root_unavailable", "The working-folder picker did not complete.")
NOT_REPRESENTABLE = ("context_root_unavailable",
                     "That working folder cannot be represented safely by this app.")
GRILLING_NOT_FOUND = ("grilling_not_found", "The Grilling could not be found.")


def is_dialog(obj):
    return obj.get("platform") == "pickFolder"


class WorkingFoldersE2E(unittest.TestCase):
    setUp = he.HeadlessE2E.setUp
    tearDown = he.HeadlessE2E.tearDown
    start_host = he.HeadlessE2E.start_host
    loaded_host = he.HeadlessE2E.loaded_host
    assert_error = he.HeadlessE2E.assert_error
    begin = he.HeadlessE2E.begin

    def folder(self, name):
        path = os.path.join(self.root, "folders", name)
        os.makedirs(path)
        return path

    def pick(self, host, answer, current_root=None):
        """Runs one folder dialog answered with `answer`: the dialog's line must come first and
        the command must wait for its answer. Returns the raw answer line and its object."""
        start = host.count()
        request = {} if current_root is None else {"currentRoot": current_root}
        line_id = host.send("pick_grilling_context_root", {"request": request})
        dialog_at, _ = host.wait_for(is_dialog, "the folder dialog", after=start)
        self.assertEqual(host.raw[dialog_at], he.compact({"platform": "pickFolder",
                                                          "title": TITLE}))
        self.assertEqual([o for o in host.objects(start, host.count()) if o.get("id") == line_id],
                         [], "answered before the dialog was")
        host.control("folderPicker", answer=answer)
        answer_at, line = host.answer(line_id)
        self.assertGreater(answer_at, dialog_at)
        # One dialog per command.
        self.assertEqual(sum(1 for o in host.objects(start, answer_at) if is_dialog(o)), 1)
        return host.raw[answer_at], line

    def assert_reply(self, raw, line, ok=None, err=None):
        expected = {"id": line["id"], "ok": ok} if err is None else {
            "id": line["id"], "err": {"code": err[0], "message": err[1]}}
        self.assertEqual(raw, he.compact(expected))

    # --- tests ----------------------------------------------------------------------------

    def test_each_dialog_answer(self):
        host, _ = self.loaded_host()
        chosen = self.folder("chosen")
        linked = os.path.join(self.root, "link-to-chosen")
        os.symlink(chosen, linked)

        raw, line = self.pick(host, "cancel")
        self.assert_reply(raw, line, ok=None)
        raw, line = self.pick(host, "nonLocal")
        self.assert_reply(raw, line, err=NOT_REPRESENTABLE)
        raw, line = self.pick(host, "closed")
        self.assert_reply(raw, line, err=PICKER_INCOMPLETE)
        raw, line = self.pick(host, {"path": os.path.join(self.root, "missing")})
        self.assert_reply(raw, line, err=CHOOSE_AVAILABLE)
        self.assertEqual(host.ok("list_recent_working_folders"), [])

        # A folder reached through a link is recorded as the folder itself.
        raw, line = self.pick(host, {"path": linked}, current_root=self.folders.work)
        recent_id = line["ok"]["recentId"]
        self.assertEqual(str(uuid.UUID(recent_id)), recent_id)
        self.assert_reply(raw, line, ok={"path": chosen, "recentId": recent_id})
        self.assertEqual(host.ok("list_recent_working_folders"),
                         [{"id": recent_id, "label": "chosen"}])
        # Picked again, it keeps its id.
        _, line = self.pick(host, {"path": chosen})
        self.assertEqual(line["ok"], {"path": chosen, "recentId": recent_id})
        host.close()

    def test_the_working_folder_of_a_grilling(self):
        self.folders.write_scenario([{"reply": he.initial_reply("Scope", "Which stores stay?")}])
        host, workspace = self.loaded_host()
        store_id = workspace["activeStoreConnectionId"]
        begun, answer_at = self.begin(host, store_id)
        grilling_id = begun["grilling"]["id"]
        host.wait_for(he.drive_status_is(grilling_id, begun["initialDrive"]["driveId"],
                                         "succeeded"),
                      "the initial questions", after=answer_at + 1)
        located = {"storeConnectionId": store_id, "grillingId": grilling_id}

        # Beginning bound the Grilling to the default working folder.
        self.assertEqual(host.ok("get_grilling_working_folder", {"request": located}),
                         {"path": self.folders.work, "available": True, "source": "bound",
                          "recentId": None})

        other = self.folder("other")
        _, line = self.pick(host, {"path": other})
        other_id = line["ok"]["recentId"]
        activated = host.ok("activate_grilling_recent_working_folder",
                            {"request": {**located, "recentId": other_id.upper()}})
        self.assertEqual(activated, {"path": other, "recentId": other_id})

        start = host.count()
        answer_at, raw, line = host.call(
            "update_grilling_working_folder",
            {"request": {**located, "selection": {"mode": "explicit", "path": other + "/."}}})
        bound = {"path": other, "available": True, "source": "bound", "recentId": other_id}
        self.assertEqual(raw, he.compact({"id": line["id"], "ok": bound}))
        events = [i for i in range(start, answer_at)
                  if he.is_event(host.lines[i], "grilling-workspace-updated")]
        # The periodic refresh may add its own; the command's comes before its answer.
        self.assertGreaterEqual(len(events), 1, "a workspace event before the answer")
        self.assertEqual(host.ok("get_grilling_working_folder", {"request": located}), bound)

        _, raw, line = host.call(
            "update_grilling_working_folder",
            {"request": {**located, "selection": {"mode": "machineDefault"}}})
        self.assertEqual(line["ok"], {"path": self.folders.work, "available": True,
                                      "source": "bound", "recentId": None})

        refusals = [
            ({**located, "storeConnectionId": "store-" + str(uuid.uuid4())}, he.INACTIVE_STORE),
            ({**located, "grillingId": str(uuid.uuid4())}, GRILLING_NOT_FOUND),
        ]
        for request, error in refusals:
            for cmd, extra in [("get_grilling_working_folder", {}),
                               ("list_grilling_recent_working_folders", {}),
                               ("activate_grilling_recent_working_folder",
                                {"recentId": other_id}),
                               ("update_grilling_working_folder",
                                {"selection": {"mode": "machineDefault"}})]:
                self.assert_error(host, cmd, {"request": {**request, **extra}}, *error)
        self.assert_error(host, "activate_recent_working_folder",
                          {"request": {"recentId": "not-a-uuid"}}, *CHOOSE_AVAILABLE)
        host.close()


if __name__ == "__main__":
    he.main(__doc__.splitlines()[0])
