"""The real window on a store of 1,000 Grillings as users make them (made through the headless
host with the fake claude): the processor share and memory of the window's whole process tree
while it sits idle, against a bare WebKitGTK window in the same run; the longest time the page's
main thread went without a frame while idle and after one Answer; and the time from a workspace
event to the next frame.

Run through the window tests' wrapper, which gives it an X server and a session bus:

  WINDOW_E2E_SCRIPT=../../bench/window_events.py tests/e2e/run_window_e2e \\
      /usr/bin/WebKitWebDriver build/release/app/tarnwick /tmp/window-events \\
      --make-store build/release/bench/make_user_store \\
      --bare build/release/bench/bare_window

A frame is seen through requestAnimationFrame, and the gap that holds an event is the time from
that event's delivery to the next frame. A frame also waits for the compositor and the painting
threads, so a long frame gap is not always a long task: the main thread's tasks are seen apart,
through a chain of zero-delay timers that runs whenever the main thread is free. Each Answer also
reports the processor time that each thread of the web process and of the application used after
it, so that the share of the page's main thread stands beside that of the painting and compositing
threads (on a machine without a GPU, Mesa's software rasteriser "llvmpipe" does the painting's GL
work).

Two Answers are measured: the first after the page loaded (its code still cold in the JavaScript
engine) and a second in the same Grilling, when it still has an open Question.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import headless_e2e as headless  # noqa: E402
from window_driver import Backend, Driver, Session, free_port, wait_for  # noqa: E402

IDLE_SECONDS = 60
FRAME_WATCH_SECONDS = 20


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()


def tree_of(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (fields := stat_fields(entry)) is not None:
            parents[int(entry)] = int(fields[1])
    tree = []
    for pid in parents:
        p = pid
        while p > 1:
            if p == root:
                tree.append(pid)
                break
            p = parents.get(p, 0)
    return tree


def cpu_ticks(pids):
    """User and system clock ticks the processes have used."""
    total = 0
    for pid in pids:
        if (fields := stat_fields(pid)) is not None:
            total += int(fields[11]) + int(fields[12])
    return total


def rollup_mb(pids, key):
    total = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(key):
                        total += float(line.split()[1]) / 1024.0
        except OSError:
            continue
    return total


def settle(root, deadline_seconds=120):
    """Waits until the tree under `root` has gone two 5-second windows at under 2 % of a core: a
    thousand Grillings keep the start-up busy for a while (recovery, spec discovery, the first
    events), and that is not the idle window."""
    quiet = 0
    deadline = time.monotonic() + deadline_seconds
    while quiet < 2 and time.monotonic() < deadline:
        before = cpu_ticks(tree_of(root))
        time.sleep(5)
        share = 100.0 * (cpu_ticks(tree_of(root)) - before) / os.sysconf("SC_CLK_TCK") / 5
        quiet = quiet + 1 if share < 2 else 0


def idle_share(root):
    """The share of one core the tree under `root` uses over IDLE_SECONDS, and its memory."""
    before = cpu_ticks(tree_of(root))
    time.sleep(IDLE_SECONDS)
    after = cpu_ticks(tree_of(root))
    tree = tree_of(root)
    by_process = {}
    for pid in tree:
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        by_process[name] = round(by_process.get(name, 0) + rollup_mb([pid], "Pss:"), 1)
    return {
        "cpu_percent_of_a_core": round(100.0 * (after - before) / os.sysconf("SC_CLK_TCK")
                                       / IDLE_SECONDS, 2),
        "tree_pss_mb": round(rollup_mb(tree, "Pss:"), 1),
        "tree_rss_mb": round(rollup_mb(tree, "Rss:"), 1),
        "pss_mb_by_process": by_process,
    }


FRAME_MONITOR = """
  const watch = { frames: [], events: [], ticks: [] };
  window.__frameWatch = watch;
  const tick = (t) => { watch.frames.push(t); if (!watch.stop) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const free = () => { watch.ticks.push(performance.now()); if (!watch.stop) setTimeout(free, 0); };
  setTimeout(free, 0);
  window.__TARNWICK__.listen('grilling-workspace-updated', () => watch.events.push(performance.now()));
"""

FRAME_REPORT = """
  const watch = window.__frameWatch;
  watch.stop = true;
  const gaps = (times) => {
    const out = [];
    for (let i = 1; i < times.length; i++) out.push(times[i] - times[i - 1]);
    return out;
  };
  const frames = watch.frames;
  const toFrame = watch.events.map((t) => {
    const next = frames.find((f) => f >= t);
    const before = [...frames].reverse().find((f) => f < t);
    return next === undefined || before === undefined ? null : next - before;
  }).filter((d) => d !== null);
  // A timer that fires late by more than its own clamping shows the main thread busy meanwhile.
  const tasks = gaps(watch.ticks);
  return { frames: frames.length, events: watch.events.length,
           longest_frame_gap_ms: Math.round(Math.max(0, ...gaps(frames))),
           event_to_next_frame_ms: toFrame.map(Math.round),
           longest_main_thread_task_ms: Math.round(Math.max(0, ...tasks)),
           main_thread_tasks_over_50_ms: tasks.filter((g) => g > 50).map(Math.round) };
"""


def thread_cpu_ms(pid):
    """Processor milliseconds used by each thread of `pid` so far, summed by thread name, with
    Mesa's numbered rasteriser threads (llvmpipe-0, -1, ...) taken together."""
    used = {}
    tick_ms = 1000.0 / os.sysconf("SC_CLK_TCK")
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return used
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = re.sub(r"-\d+$", "", text[text.index("(") + 1:text.rindex(")")])
        fields = text[text.rindex(")") + 2:].split()
        used[name] = used.get(name, 0) + (int(fields[11]) + int(fields[12])) * tick_ms
    return used


def web_process(app):
    for pid in tree_of(app):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            continue
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("driver", "app", "work", "fakes", "make-store", "bare"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    backend = Backend(os.path.join(options.work, "tarnwick"), os.path.realpath(options.fakes))
    made = time.monotonic()
    subprocess.run([options.make_store, backend.config], check=True)
    report = {"store_made_s": round(time.monotonic() - made, 1)}

    driver = Driver(options.driver, free_port(), backend.environment())
    try:
        driver.start_session(options.app)
        driver.command("POST", "/timeouts", {"pageLoad": 3000, "script": 60000, "implicit": 0})
        s = Session(driver, backend, options.work)
        workspace = wait_for(lambda: s.ok("get_grilling_workspace"), "the workspace",
                             deadline_seconds=60)
        report["grillings"] = len(workspace["grillings"])
        report["workspace_bytes"] = len(json.dumps(workspace, separators=(",", ":")))
        # One Grilling open, with a Question still waiting for its Answer: the first such row of
        # the queue. Its posts carry ids that only it holds.
        # Found in the page: asking the driver whether each of hundreds of matches is displayed
        # takes longer than the wait allows.
        wait_for(lambda: s.execute("return document.body.innerText.includes('Waiting for Answer')"),
                 "a Grilling waiting for an Answer", deadline_seconds=60)
        s.execute("""
          const status = [...document.querySelectorAll('body *')].find(
            (e) => e.children.length === 0 && e.textContent.trim() === 'Waiting for Answer');
          status.closest('button, a, [role=button], [role=option], li').click();
        """)
        texts = [(g, json.dumps(g)) for g in workspace["grillings"]]

        def opened():
            # The posts shown until the click takes effect are the first Grilling's.
            post_id = s.execute(
                "const post = document.querySelector('[data-slot=question-post]');"
                "return post && post.getAttribute('data-post-id');")
            ids = re.findall(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
                             post_id or "")
            grilling = next((g for g, text in texts if ids and all(i in text for i in ids)), None)
            thread = grilling and next((t for t in grilling["threads"] if t["state"] == "open"),
                                       None)
            return thread and (grilling, thread)
        grilling, thread = wait_for(opened, "the opened Grilling's open Question")
        time.sleep(2)

        app = driver.app_pids()[0]
        settle(app)
        report["idle_window"] = idle_share(app)

        s.execute(FRAME_MONITOR)
        time.sleep(FRAME_WATCH_SECONDS)
        report["idle_frames"] = s.execute(FRAME_REPORT)

        web = web_process(app)

        def answer(thread):
            question = thread["questions"][-1]
            backend.write_scenario([
                {"reply": headless.resolved_reply(thread["id"], "Settled.")},
                {"reply": {"kind": "grilling_outcome", "body": "Settled for the bench."}},
            ])
            s.execute(FRAME_MONITOR)
            before = {"web": thread_cpu_ms(web), "app": thread_cpu_ms(app)}
            s.ok("submit_grilling_answer", {"request": {
                "storeConnectionId": grilling["storeConnectionId"], "grillingId": grilling["id"],
                "threadId": thread["id"], "turn": question["turn"], "body": "",
                "selectedOptionIds": [question["presentation"]["options"][0]["id"]]}})
            time.sleep(8)
            measured = s.execute(FRAME_REPORT)
            after = {"web": thread_cpu_ms(web), "app": thread_cpu_ms(app)}
            measured["cpu_ms_by_thread"] = {
                process: {name: round(used - before[process].get(name, 0))
                          for name, used in sorted(after[process].items())
                          if used - before[process].get(name, 0) >= 10}
                for process in after}
            return measured

        report["after_one_answer"] = answer(thread)
        # The same Grilling's next open Question, if any: the page's code is warm by now.
        again = next((g for g in s.ok("get_grilling_workspace")["grillings"]
                      if g["id"] == grilling["id"]), None)
        second = again and next((t for t in again["threads"] if t["state"] == "open"), None)
        report["after_a_second_answer"] = second and answer(second)
    finally:
        driver.close()

    bare = subprocess.Popen([options.bare], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(5)
        report["idle_bare_window"] = idle_share(bare.pid)
    finally:
        bare.terminate()
        bare.wait()
    report["pss_against_bare"] = round(report["idle_window"]["tree_pss_mb"]
                                       / report["idle_bare_window"]["tree_pss_mb"], 2)
    print(json.dumps(report, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
