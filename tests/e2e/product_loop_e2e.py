#!/usr/bin/python3
"""The whole loop in the real window, as a new user meets it: with no AI Connection yet, add one
in Settings; begin a Grilling with a Brief and a file; see the first Questions arrive; answer
one by choice and one in text and watch the follow-up Drive run with its progress; reach the
Outcome; watch its spec draft become "Ready to review"; review and publish it to the working
folder's repository on the fake GitHub; see "Published #N"; quit from the menu, start the
application again and find everything as it was; then turn on automatic publication to that
repository in Settings and watch the next finished Grilling publish itself.

Every step leaves a screenshot (loop-NN-*.png) in the work folder. The time from the click on
"Begin Grilling" to the first Question on screen is measured in the page, next to the fake
agent's own run, and written to begin-to-first-question.txt there.

Run it through run_window_e2e with WINDOW_E2E_SCRIPT=product_loop_e2e.py.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as headless  # noqa: E402
import spec_publication_e2e as publication  # noqa: E402
from window_driver import (BROWSER_NAME, Driver, Session, dialog_window, free_port,  # noqa: E402
                           process_exited, retry_stale, wait_for)
from window_e2e import (answer_by_choice, answers_of, dismiss_toasts, in_thread,  # noqa: E402
                        open_post, pick_where_it_opened, queue_row, row_button, submit_answer,
                        wait_for_pairing)

BRIEF = "Loop check: which stores stay open over the summer?"
NOTES = "Opening hours matter more than floor space.\n"
UNDERSTANDING_STORES = "Berlin stays open."
UNDERSTANDING_BUDGET = "Half of the budget, at most."
OUTCOME = "Keep the Berlin store open all summer on half of the budget."
OUTCOME_LABEL = "Open Grilling Outcome. The final synthesis that closes this Grilling."
SECOND_BRIEF = "Loop check: should the Lyon store close in August?"
SECOND_OUTCOME = "Close the Lyon store for the first two weeks of August."
REPOSITORY_DIALOG_TITLE = "Choose a GitHub repository folder"
BADGE = "[data-slot=outcome-spec-control] [data-slot=badge]"

# Installed in the page before the click: the click on "Begin Grilling", the workspace event
# that carries the first Questions, and, checked once per frame, the first frame in which the
# first Question's post is in the Questions panel and the first in which it is laid out with its
# text (the posts skip rendering while off screen, so being in the page is not being shown). All
# in epoch milliseconds, comparable with the fake agent's own clock readings.
TIMING_SCRIPT = """
const title = arguments[0];
const now = () => performance.timeOrigin + performance.now();
const marks = (window.__loopTiming = { click: null, event: null, inserted: null, shown: null });
document.addEventListener("click", (event) => {
  const button = event.target instanceof Element ? event.target.closest("button") : null;
  if (button !== null && button.getAttribute("aria-label") === "Begin Grilling" && marks.click === null) {
    marks.click = now();
  }
}, true);
window.__TARNWICK__.listen("grilling-workspace-updated", (event) => {
  const grillings = (event && event.payload && event.payload.grillings) || [];
  if (marks.event === null && grillings.some((g) => g.threads.some((t) => t.title === title))) {
    marks.event = now();
  }
});
const frame = () => {
  if (marks.click !== null) {
    const panel = document.getElementById("questions-panel");
    const posts = panel === null ? [] : [...panel.querySelectorAll("[data-post-id]")];
    const post = posts.find((p) => p.textContent.includes(title));
    if (post !== undefined) {
      if (marks.inserted === null) marks.inserted = now();
      if (post.innerText.includes(title)) {
        marks.shown = now();
        return;
      }
    }
  }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""


class LoopFolders(publication.PublicationFolders):
    """The publication folders (a working folder whose origin is a GitHub repository, the fake
    gh, the fake claude that drafts specs) with no AI Connection: the user adds it."""

    def __init__(self, root):
        super().__init__(root)
        os.remove(os.path.join(self.config, "provider-connections.json"))
        self.times = os.path.join(root, "agent-times.jsonl")

    def agent_times(self):
        if not os.path.exists(self.times):
            return []
        with open(self.times) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]


class Loop:
    def __init__(self, options):
        self.options = options
        self.work = options.work
        headless.FAKES = os.path.realpath(options.fakes)
        root = os.path.join(options.work, "tarnwick")
        os.makedirs(root)
        self.folders = LoopFolders(root)
        self.shots = 0
        self.driver = None
        self.s = None

    # --- the application -------------------------------------------------------------------

    def start(self):
        self.driver = Driver(self.options.driver, free_port(), self.folders.environment())
        capabilities = self.driver.start_session(self.options.app)
        assert capabilities.get("browserName") == BROWSER_NAME, capabilities
        self.driver.command("POST", "/timeouts", {"pageLoad": 3000, "script": 20000, "implicit": 0})
        self.s = Session(self.driver, self.folders, self.work)
        wait_for(lambda: self.s.by_role("button", "+ New Grilling"), "the Grill Queue")

    def quit_from_the_menu(self):
        pids = [p for p in self.driver.app_pids() if not process_exited(p)]
        self.s.window.choose_menu_item("File", "Quit")
        wait_for(lambda: all(process_exited(p) for p in pids), "the application to quit")
        self.driver.close()

    def shot(self, name):
        self.shots += 1
        path = os.path.join(self.work, f"loop-{self.shots:02d}-{name}.png")
        self.driver.screenshot(path)
        print(f"screenshot: {path}", flush=True)

    # --- steps -----------------------------------------------------------------------------

    def add_an_ai_connection(self):
        s = self.s
        wait_for_pairing(s, "· No AI")
        self.shot("new-user")
        s.one(s.by_role, "button", "Settings").click()
        dialog = s.one(s.by_role, "dialog")
        s.one(s.by_role, "button", "Use Claude Code for new Grillings", within=dialog).click()

        def added():
            connections = s.ok("get_grilling_workspace")["providerConnections"]
            return next((c for c in connections if c["kind"] == "anthropic_subscription"), None)

        connection = wait_for(added, "the Claude subscription connection")
        wait_for_pairing(s, f"· {connection['name']}")
        wait_for(lambda: "Connected" in dialog.property("innerText"),
                 "the connection to show Connected")
        self.shot("ai-connection-added")
        s.one(s.by_role, "button", "Close settings", within=dialog).click()
        wait_for(lambda: not s.by_role("dialog"), "Settings to close")

    def begin_with_a_brief_and_a_file(self):
        s = self.s
        choice = dict(headless.generated_question("Stores", "Which store stays open?"),
                      answer_mode="multiple_choice", options=["Berlin", "Lyon"])
        free = headless.generated_question("Budget", "What may it cost?")
        # An instant agent for the first Drive, whose own run the fake times.
        self.folders.write_spec_scenario(
            [{"reply": {"kind": "initial_questions", "questions": [choice, free]},
              "times": self.folders.times}], publication.SPECS)
        notes = os.path.join(self.work, "notes.txt")
        with open(notes, "w") as f:
            f.write(NOTES)

        s.one(s.by_role, "button", "+ New Grilling").click()
        s.one(s.by_id, "grilling-brief-input").type(BRIEF)
        s.one(s.by_slot, "composer-file-input", hidden=True).type(notes)
        wait_for(lambda: [n for n in s.by_slot("attachment-name", hidden=True)
                          if n.property("innerText") == "notes.txt"], "the file to be attached")
        self.shot("brief-and-file")
        s.execute(TIMING_SCRIPT, "Stores")
        s.one(s.by_role, "button", "Begin Grilling").click()

        marks = wait_for(lambda: (lambda m: m if m and m["shown"] and m["event"] else None)(
            s.execute("return window.__loopTiming")), "the first Question on screen")
        self.shot("first-questions")
        self.report_timing(marks)

        [run] = self.folders.drive_runs()
        assert os.path.realpath(run["cwd"]) == os.path.realpath(self.folders.work), run["cwd"]
        files = [f for f in run["files"] if f["path"].endswith("notes.txt")]
        assert [f["content"] for f in files] == [NOTES], run["files"]
        return wait_for(lambda: next((g for g in s.ok("get_grilling_workspace")["grillings"]
                                      if g["brief"] == BRIEF and g["threads"]), None),
                        "the Grilling's Questions")

    def report_timing(self, marks):
        [agent] = wait_for(self.folders.agent_times, "the fake agent's times")
        total = marks["shown"] - marks["click"]
        own = (agent["ended"] - agent["started"]) * 1000
        lines = [
            f"click on Begin Grilling to the first Question on screen: {total:.1f} ms",
            f"  the fake agent's own run (its first line to its exit): {own:.1f} ms",
            f"  click to the agent's first line (saving the Grilling, starting the agent): "
            f"{agent['started'] * 1000 - marks['click']:.1f} ms",
            f"  the agent's exit to the workspace event with the Questions: "
            f"{marks['event'] - agent['ended'] * 1000:.1f} ms",
            f"  the event to the first frame with the Question's post in the page: "
            f"{marks['inserted'] - marks['event']:.1f} ms",
            f"  that frame to the first frame with the post laid out and visible: "
            f"{marks['shown'] - marks['inserted']:.1f} ms",
        ]
        with open(os.path.join(self.work, "begin-to-first-question.txt"), "w") as out:
            out.write("\n".join(lines) + "\n")
        print("\n".join(lines), flush=True)
        assert 0 < own < total, lines

    def answer_by_choice_and_by_text(self, grilling):
        s = self.s
        threads = {t["title"]: t for t in grilling["threads"]}
        # The Drive after the first Answer waits on a FIFO until its progress has been seen.
        gate = os.path.join(self.work, "follow-up.fifo")
        os.mkfifo(gate)
        initial = {"reply": {"kind": "initial_questions", "questions": []}}
        self.folders.write_spec_scenario([
            initial,
            {"reply": dict(headless.resolved_reply(threads["Stores"]["id"], UNDERSTANDING_STORES),
                           related_question_assessments=[{
                               "kind": "still_open", "thread_id": threads["Budget"]["id"],
                               "turn": 1, "understanding": None}]),
             "started": gate},
            {"reply": headless.resolved_reply(threads["Budget"]["id"], UNDERSTANDING_BUDGET)},
            {"reply": {"kind": "grilling_outcome", "body": OUTCOME}},
        ], publication.SPECS)

        answer_by_choice(s, grilling["id"], "Stores", "Berlin")

        # The follow-up Drive runs: the thread shows it thinking, with its first progress line,
        # while the agent waits at the gate. The agent is held in opening the FIFO until its read
        # end is open, so that end is opened only once both were seen: opened earlier, it let the
        # agent answer at once, and a fast enough runtime ended the Drive before the page showed
        # it thinking.
        thread = s.one(s.by_id, "question-thread-panel")
        wait_for(lambda: "Thinking…" in thread.property("innerText"),
                 "the thread to show the follow-up Drive thinking")
        wait_for(lambda: "Reviewing the selected Answer and current Grilling context"
                 in thread.property("innerText"), "the Drive's first progress line")
        self.shot("follow-up-drive-progress")
        fd = os.open(gate, os.O_RDONLY | os.O_NONBLOCK)
        try:
            headless.read_fifo_line(fd, headless.DEADLINE_SECONDS)
        finally:
            os.close(fd)
        def thread_state(title):
            record = headless.grilling_in(s.ok("get_grilling_workspace"), grilling["id"])
            return next(t["state"] for t in record["threads"] if t["title"] == title)

        wait_for(lambda: thread_state("Stores") == "resolved", "the Stores thread to resolve")

        open_post(s, "Budget")
        retry_stale(lambda: s.one(s.by_id, "grilling-answer-input").type("Half of it, at most."),
                    "typing the Answer")
        dismiss_toasts(s)
        self.shot("text-answer")
        retry_stale(lambda: in_thread(s, submit_answer(s)), "submitting the free-text Answer")
        answers = wait_for(lambda: answers_of(s, grilling["id"])["Budget"],
                           "the free-text Answer to be saved")
        assert [a["body"] for a in answers] == ["Half of it, at most."], answers

    def reach_the_outcome_and_its_draft(self, grilling):
        s = self.s

        def outcome_reached():
            record = headless.grilling_in(s.ok("get_grilling_workspace"), grilling["id"])
            return record if record["outcome"] is not None else None

        record = wait_for(outcome_reached, "the Outcome", deadline_seconds=40)
        assert record["outcome"] == OUTCOME, record["outcome"]
        panel = s.one(s.by_id, "questions-panel")
        retry_stale(lambda: s.one(s.by_role, "button", OUTCOME_LABEL, within=panel).click(),
                    "opening the Outcome")
        control = "[data-slot=outcome-spec-control] [data-slot=badge]"
        wait_for(lambda: [b for b in s.by_css(control) if b.text() == "Ready to review"],
                 "the spec draft to be ready to review", deadline_seconds=40)
        self.shot("outcome-ready-to-review")
        return record

    def posts_read_at_every_width(self):
        """Every post of the finished Grilling shows its text, from the narrow stacked layout to
        the widest, after the window was resized to it."""
        s = self.s
        rect = self.driver.command("GET", "/window/rect")
        try:
            for width in (1600, 1100, 900, 390):
                self.driver.command("POST", "/window/rect", {"width": width, "height": 840})

                def unpainted():
                    # A post whose contents the engine skipped has an empty inner text, and
                    # checkVisibility tells it apart from one merely scrolled away.
                    return s.execute("""
                      const posts = [...document.querySelectorAll(
                        '[data-slot=brief-post], [data-slot=question-post], [data-slot=outcome-post]')];
                      if (posts.length < 4) return ['only ' + posts.length + ' posts'];
                      return posts.filter((post) => post.innerText.trim() === '' ||
                                                    !post.checkVisibility())
                                  .map((post) => post.dataset.slot);
                    """)

                wait_for(lambda: unpainted() == [], f"every post's text at {width} px",
                         deadline_seconds=10)
                self.shot(f"posts-at-{width}px")
        finally:
            self.driver.command("POST", "/window/rect",
                                {"width": rect["width"], "height": rect["height"]})

    def review_and_publish(self, record):
        s = self.s
        control = "[data-slot=outcome-spec-control] button"
        buttons = [b for b in s.by_css(control) if b.text() == "Publish Spec"]
        assert len(buttons) == 1, [b.text() for b in s.by_css(control)]
        button_id = buttons[0].attribute("id")
        assert button_id.startswith("spec-outcome-") and button_id.endswith("-publish"), button_id
        buttons[0].click()
        review = s.one(s.by_id, "spec-review-dialog")
        wait_for(lambda: s.one(s.by_id, "spec-title").property("value") == publication.SPEC_TITLE,
                 "the draft's title in the review")
        self.shot("review")
        s.one(s.by_css, "[data-action=continue]", within=review).click()
        confirm = s.one(s.by_id, "spec-publish-confirmation", seconds=20)
        assert s.one(s.by_id, "spec-publish-confirmation-title").text() == \
            "Publish this spec to GitHub?"
        description = s.one(s.by_id, "spec-publish-confirmation-description").text()
        assert publication.NAME_WITH_OWNER in description and publication.LOGIN in description, \
            description
        self.shot("confirmation")
        s.one(s.by_role, "button", "Publish Spec", within=confirm).click()

        [issue] = wait_for(self.folders.issues, "the issue on the fake GitHub")
        assert issue["title"] == publication.SPEC_TITLE, issue
        badge = f"Published #{issue['number']}"
        wait_for(lambda: [b for b in s.by_css("[data-slot=outcome-spec-control] [data-slot=badge]")
                          if b.text() == badge], f"the badge {badge!r}")
        wait_for(lambda: not s.by_id("spec-publish-confirmation"), "the confirmation to close")
        self.shot("published")
        return badge

    def find_everything_as_it_was(self, before, record, badge):
        s = self.s
        after = s.ok("get_grilling_workspace")
        for key in ("activeStoreConnectionId", "activeProviderConnectionId", "grillings",
                    "specDrafts", "providerConnections"):
            assert after[key] == before[key], f"{key} changed across the restart"
        row = wait_for(lambda: queue_row(s, record["title"]), "the Grilling's row")
        retry_stale(lambda: row_button(s, row).click(), "opening the Grilling")
        panel = s.one(s.by_id, "questions-panel")
        retry_stale(lambda: s.one(s.by_role, "button", OUTCOME_LABEL, within=panel).click(),
                    "opening the Outcome")
        wait_for(lambda: [b for b in s.by_css("[data-slot=outcome-spec-control] [data-slot=badge]")
                          if b.text() == badge], f"the badge {badge!r} after the restart")
        wait_for(lambda: OUTCOME in s.one(s.by_slot, "outcome-pane").property("innerText"),
                 "the Outcome after the restart")
        self.shot("after-restart")
        assert len(self.folders.issues()) == 1, self.folders.issues()

    def enable_automatic_publication(self):
        # Settings, App: the repository's working folder is chosen in the folder dialog,
        # inspected, and enabled; from then on finished Grillings publish themselves.
        s = self.s
        s.one(s.by_role, "button", "Settings").click()
        dialog = s.one(s.by_role, "dialog")
        s.one(s.by_role, "tab", "App", within=dialog).click()
        panel = s.one(s.by_slot, "spec-auto-publication-github", within=dialog, seconds=20)
        wait_for(lambda: f"Signed in as {publication.LOGIN}." in panel.property("innerText"),
                 "the GitHub account in the panel")
        s.one(s.by_role, "button", "Choose Working Folder", within=panel).click()
        chooser = wait_for(lambda: dialog_window(REPOSITORY_DIALOG_TITLE), "the folder dialog")
        # It opens in the machine context root, which is the repository: a user presses Open.
        pick_where_it_opened(s, chooser, self.folders.work)
        wait_for(lambda: dialog_window(REPOSITORY_DIALOG_TITLE) is None, "the folder dialog to close")
        inspection = f"{publication.NAME_WITH_OWNER} · {publication.LOGIN}"
        wait_for(lambda: [e for e in s.by_slot("spec-auto-publication-github-inspection")
                          if e.text() == inspection], "the inspected repository")
        s.one(s.by_role, "button", "Enable GitHub", within=panel).click()
        current = f"GitHub · {publication.NAME_WITH_OWNER} · {publication.LOGIN}"
        wait_for(lambda: current in dialog.property("innerText"), "the enabled destination")
        self.shot("automatic-publication-enabled")
        setting = s.ok("get_spec_auto_publication_settings")["setting"]
        assert (setting["state"], setting["destination"]["kind"]) == ("enabled", "github"), setting
        s.one(s.by_role, "button", "Close settings", within=dialog).click()
        wait_for(lambda: not s.by_role("dialog"), "Settings to close")

    def a_finished_grilling_publishes_itself(self):
        # A second Grilling, begun and answered in the window, is published with no click.
        s = self.s
        issues = len(self.folders.issues())
        # The fake answers the n-th Drive run with the n-th scenario; spec runs count apart.
        runs = len([r for r in self.folders.drive_runs() if "--safe-mode" not in r["args"]])
        self.folders.write_spec_scenario(
            [{"reply": headless.initial_reply("Lyon", "Should Lyon close in August?")}] * (runs + 1),
            publication.SPECS)
        s.one(s.by_role, "button", "+ New Grilling").click()
        s.one(s.by_id, "grilling-brief-input").type(SECOND_BRIEF)
        s.one(s.by_role, "button", "Begin Grilling").click()
        grilling = wait_for(lambda: next((g for g in s.ok("get_grilling_workspace")["grillings"]
                                          if g["brief"] == SECOND_BRIEF and g["threads"]), None),
                            "the second Grilling's Question")
        [thread] = grilling["threads"]
        self.folders.write_spec_scenario(
            [{"reply": headless.initial_reply("Lyon", "Should Lyon close in August?")}] * (runs + 1)
            + [{"reply": headless.resolved_reply(thread["id"], "Lyon closes for two weeks.")},
               {"reply": {"kind": "grilling_outcome", "body": SECOND_OUTCOME}}],
            publication.SPECS)
        open_post(s, "Lyon")
        retry_stale(lambda: s.one(s.by_id, "grilling-answer-input").type("Yes, two weeks."),
                    "typing the Answer")
        dismiss_toasts(s)
        retry_stale(lambda: in_thread(s, submit_answer(s)), "submitting the Answer")

        def outcome_reached():
            record = headless.grilling_in(s.ok("get_grilling_workspace"), grilling["id"])
            return record if record["outcome"] is not None else None

        wait_for(outcome_reached, "the second Outcome", deadline_seconds=40)
        panel = s.one(s.by_id, "questions-panel")
        retry_stale(lambda: s.one(s.by_role, "button", OUTCOME_LABEL, within=panel).click(),
                    "opening the second Outcome")
        created = wait_for(lambda: self.folders.issues()[issues:], "the automatic issue",
                           deadline_seconds=40)
        assert len(created) == 1, created
        badge = f"Published #{created[0]['number']}"
        wait_for(lambda: [b for b in s.by_css(BADGE) if b.text() == badge],
                 f"the badge {badge!r} without a click", deadline_seconds=20)
        self.shot("published-automatically")
        assert len(self.folders.issues()) == issues + 1, self.folders.issues()

    def run(self):
        self.start()
        try:
            self.add_an_ai_connection()
            grilling = self.begin_with_a_brief_and_a_file()
            self.answer_by_choice_and_by_text(grilling)
            record = self.reach_the_outcome_and_its_draft(grilling)
            self.posts_read_at_every_width()
            badge = self.review_and_publish(record)
            before = self.s.ok("get_grilling_workspace")
            runs = len(self.folders.runs())
            self.quit_from_the_menu()
            self.start()
            self.find_everything_as_it_was(before, record, badge)
            drives = [r for r in self.folders.runs()[runs:] if r["args"][:1] == ["-p"]]
            assert not drives, f"{len(drives)} agent runs after the restart"
            self.enable_automatic_publication()
            self.a_finished_grilling_publishes_itself()
        except Exception:
            if self.driver is not None:
                try:
                    self.driver.screenshot(os.path.join(self.work, "loop-failed.png"))
                except Exception:  # noqa: BLE001 - the first failure is the one to report
                    pass
            raise
        finally:
            if self.driver is not None:
                self.driver.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True, help="WebKitWebDriver")
    parser.add_argument("--app", required=True, help="the tarnwick executable")
    parser.add_argument("--work", required=True, help="a fresh folder for everything written")
    parser.add_argument("--fakes", required=True, help="the folder of the fake agent tools")
    options = parser.parse_args()
    started = time.monotonic()
    Loop(options).run()
    reports = [n for n in os.listdir(options.work) if n.startswith("sanitizer")]
    for name in reports:
        with open(os.path.join(options.work, name)) as f:
            print(f"FAIL sanitizer report {name}:\n{f.read()}")
    print(f"the loop took {time.monotonic() - started:.1f} s")
    return 1 if reports else 0


if __name__ == "__main__":
    sys.exit(main())
