#!/usr/bin/python3
"""Drives the real Tarnwick window through WebKitWebDriver (W3C WebDriver over HTTP) and checks
what the window shows and does: its size and title, the page on the application origin with its
security policy, the style sheet, the typeface, the host object and its commands and events, the
navigation guard, the links handed to the user's opener, the menu bar and its refresh of the
stores, and the folder dialog.

Run it through run_window_e2e, which gives it an X server, a session bus and private folders;
window_driver.py has the means (finding elements, the host object, the menu bar).
"""

import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import sys
import threading
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as headless  # noqa: E402
from provider_connections_e2e import keyring_item  # noqa: E402
from window_driver import (WebDriverError, dialog_window, retry_stale, run_checks,  # noqa: E402
                           wait_for, xdotool)

APP_URL = "tarnwick://localhost/index.html"

POLICY_SHAPE = re.compile(
    r"default-src 'self'; script-src 'self'((?: 'sha256-[A-Za-z0-9+/]{43}=')+); "
    r"style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self'; "
    r"connect-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'; "
    r"navigate-to 'self'"
)

FOLDER_DIALOG_TITLE = "Choose a working folder"


class RecordingServer:
    """A loopback HTTP server that records every request, to prove none was made."""

    def __init__(self):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<title>elsewhere</title>")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


SERVER = RecordingServer()


def inline_script_hash(html):
    match = re.search(r'<script type="module">(.*?)</script>', html, re.S)
    assert match, "the page has no inline start-up script"
    digest = hashlib.sha256(match.group(1).encode()).digest()
    return f"'sha256-{base64.b64encode(digest).decode()}'"


def next_frame(s):
    # Two animation frames, so that what the last change drew is on screen.
    s.execute_async(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
    )


# ---- checks, in the order they run; each raises AssertionError on failure ----


def check_page_loaded(s):
    wait_for(lambda: s.driver.command("GET", "/url") == APP_URL, f"the window to show {APP_URL}")
    wait_for(
        lambda: s.execute("return document.readyState === 'complete'"), "the page to finish loading"
    )


def check_window(s):
    rect = s.driver.command("GET", "/window/rect")
    assert (rect["width"], rect["height"]) == (1280, 840), f"window rect {rect}"
    assert s.driver.command("GET", "/title") == "Tarnwick"
    geometry = xdotool("getwindowgeometry", "--shell", s.window.id)
    size = dict(line.split("=", 1) for line in geometry.splitlines())
    assert (size["WIDTH"], size["HEIGHT"]) == ("1280", "840"), geometry


def check_security_policy(s):
    result = s.execute_async(
        """
        const done = arguments[arguments.length - 1];
        fetch('/index.html').then(async (response) => done({
          policy: response.headers.get('Content-Security-Policy'),
          type: response.headers.get('Content-Type'),
          body: await response.text(),
        }), (error) => done({ error: String(error) }));
        """
    )
    assert "error" not in result, result
    assert result["type"] == "text/html", result["type"]
    match = POLICY_SHAPE.fullmatch(result["policy"] or "")
    assert match, f"policy {result['policy']!r}"
    hashes = match.group(1).split()
    assert inline_script_hash(result["body"]) in hashes, (hashes, "misses the start-up script")
    assert "unsafe-inline" not in match.group(1) and "eval" not in result["policy"]


def check_start_up_script(s):
    # The start-up script exposes the loader once the application module has started.
    wait_for(
        lambda: s.execute("return typeof window.tarnwickLoader === 'object'"),
        "the inline start-up script to run",
    )


def check_unhashed_inline_script_refused(s):
    ran = s.execute(
        """
        const script = document.createElement('script');
        script.textContent = 'window.__unhashedScriptRan = true;';
        document.head.appendChild(script);
        return window.__unhashedScriptRan === true;
        """
    )
    assert ran is False, "an inline script without its hash ran"


def check_style_sheet(s):
    wait_for(
        lambda: s.execute(
            "return getComputedStyle(document.body).backgroundColor === 'rgb(23, 23, 23)'"
        ),
        "the style sheet to apply",
    )
    integrity = s.execute(
        "return document.querySelector('link[rel=stylesheet]').getAttribute('integrity')"
    )
    assert integrity and integrity.startswith("sha384-"), integrity


def check_typeface(s):
    result = s.execute_async(
        """
        const done = arguments[arguments.length - 1];
        document.fonts.load('16px Inter').then(
          (faces) => done(faces.map((face) => [face.family.replace(/"/g, ''), face.status])),
          (error) => done(String(error)));
        """
    )
    assert ["Inter", "loaded"] in result, f"Inter not loaded: {result}"


def check_host_object(s):
    fixed = s.execute(
        """
        try { window.__TARNWICK__ = { invoke: () => 'swapped' }; } catch (e) {}
        try { delete window.__TARNWICK__; } catch (e) {}
        const d = Object.getOwnPropertyDescriptor(window, '__TARNWICK__');
        return !d.writable && !d.configurable && Object.isFrozen(window.__TARNWICK__)
          && typeof window.__TARNWICK__.listen === 'function'
          && window.__TARNWICK__.invoke('x') instanceof Promise;
        """
    )
    assert fixed is True, "the page could replace the host object"


UNKNOWN = {"storeConnectionId": "store-" + str(uuid.uuid4()), "grillingId": str(uuid.uuid4()),
           "driveId": str(uuid.uuid4())}

# What invoke answers: the command's result, its {code, message} refusal, or the framework's
# refusal text when the command never ran.
INVOKE_CASES = [
    ("list_recent_working_folders", None, {"resolved": []}),
    ("cancel_grilling_drive", {"request": UNKNOWN},
     {"rejected": {"code": "drive_not_running", "message": "That Drive already finished."}}),
    ("begin_grilling", headless.begin_request(brief=" \t"),
     {"rejected": {"code": "brief_required", "message":
                   "Add a Brief or attach at least one file before beginning a Grilling."}}),
    ("anything", {}, {"rejected": "command anything not found"}),
    ("Pin_Grilling", {}, {"rejected": "command Pin_Grilling not found"}),
    ("pin_grilling", {}, {"rejected": "invalid args `request` for command `pin_grilling`: "
                                      "command pin_grilling missing required key request"}),
    ("begin_grilling", {"request": "hello"},
     {"rejected": "invalid args `request` for command `begin_grilling`: "
                  'invalid type: string "hello", expected struct BeginGrillingRequest'}),
]


def check_invoke_round_trips(s):
    for name, args, expected in INVOKE_CASES:
        answer = s.invoke(name, args)
        assert answer == expected, f"{name}({args}): {answer}"

    workspace = s.ok("get_grilling_workspace")
    # The page's JSON keeps no member order; the headless tests check it.
    assert sorted(workspace) == sorted(headless.WORKSPACE_KEYS), list(workspace)
    assert workspace["activeStoreConnectionId"].startswith("store-"), workspace
    assert [c["id"] for c in workspace["providerConnections"]] == [headless.PROVIDER_ID]
    assert workspace["activeProviderConnectionId"] == headless.PROVIDER_ID
    # Nothing any refused request asked for came into being.
    assert workspace["grillings"] == [], workspace["grillings"]


def check_element_helpers(s):
    # A fixture of the shapes the interface is made of; each finder must find exactly its own,
    # looking only inside the fixture, so that the interface around it does not count.
    s.execute(
        """
        const fixture = document.createElement('section');
        fixture.id = 'finder-fixture';
        fixture.innerHTML = `
          <h2>Stores  and
            drives</h2>
          <button id="save" data-slot="action">Save</button>
          <div role="button" data-slot="action" aria-label="Close panel">x</div>
          <button role="tab">Save</button>
          <a href="#drives">Drives</a>
          <p>Save <em>twice</em></p>
          <span hidden>Save</span>
          <input id="brief" type="text">
          <output id="echo"></output>`;
        document.body.appendChild(fixture);
        const echo = fixture.querySelector('#echo');
        fixture.querySelector('#save').addEventListener('click', () => {
          echo.textContent = 'saved ' + fixture.querySelector('#brief').value;
        });
        """
    )
    try:
        fixture = s.one(s.by_id, "finder-fixture")
        heading = s.one(s.by_role, "heading", within=fixture)
        assert heading.text() == "Stores and drives", heading.text()
        # White space collapses; the innermost element, not its ancestors, is found.
        assert s.by_text("Stores and drives", within=fixture) == [heading]
        # Only what is displayed, unless the hidden ones are asked for too.
        roles = [e.attribute("role") for e in s.by_text("Save", within=fixture)]
        assert roles == [None, "tab"], roles
        assert len(s.by_text("Save", hidden=True, within=fixture)) == 3
        # An explicit role replaces the implicit one.
        buttons = s.by_role("button", within=fixture)
        ids = [b.property("id") for b in buttons]
        assert ids == ["save", ""], ids
        assert s.by_role("button", "Close panel", within=fixture) == [buttons[1]]
        assert s.by_role("button", "Save", within=fixture) == [buttons[0]]
        assert [t.text() for t in s.by_role("tab", within=fixture)] == ["Save"]
        assert [a.text() for a in s.by_role("link", within=fixture)] == ["Drives"]
        assert s.by_slot("action", within=fixture) == buttons
        assert s.by_id("save") == [buttons[0]]

        s.one(s.by_role, "textbox", within=fixture).type("notes ✓")
        assert s.one(s.by_id, "brief").property("value") == "notes ✓"
        s.one(s.by_role, "button", "Save", within=fixture).click()
        wait_for(lambda: s.one(s.by_id, "echo").text() == "saved notes ✓", "the click to count")
    finally:
        s.execute("document.getElementById('finder-fixture').remove()")


def check_screenshot(s):
    next_frame(s)
    path = os.path.join(s.work, "screenshot.png")
    png = s.driver.screenshot(path)
    assert png.startswith(b"\x89PNG"), "the screenshot is not a PNG"
    print(f"screenshot: {path}")


def check_navigation_guard(s):
    opened = s.execute(f"return window.open({json.dumps(SERVER.url + '/popup')}) === null")
    assert opened is True, "window.open() created a window"

    try:
        s.driver.command("POST", "/url", {"url": SERVER.url + "/elsewhere"})
    except WebDriverError as error:
        # A refused navigation never finishes loading; the driver gives up at the page-load
        # timeout.
        assert error.error == "timeout", error
    url = s.driver.command("GET", "/url")
    assert url == APP_URL, f"the window left the application origin for {url}"
    assert s.execute("return typeof window.__TARNWICK__") == "object", "the page was replaced"
    assert SERVER.paths == [], f"the window reached {SERVER.paths}"


def check_link_hand_off(s):
    # Links the page opens in a new window go to the user's default handler (a recording one
    # here, see run_window_e2e), parsed again and written back; other schemes open nothing. The
    # refused ones go first, so that once the accepted ones are recorded they would be too.
    s.execute(
        """
        for (const href of arguments[0]) {
          const a = document.createElement('a');
          a.href = href; a.target = '_blank'; a.textContent = href;
          a.style.display = 'block';
          a.setAttribute('data-test-link', '');
          document.body.appendChild(a);
        }
        """,
        ["javascript:document.title='x'", "file:///etc/passwd", "HTTPS://Example.COM/a/../b"],
    )
    links = s.by_css("[data-test-link]")
    assert len(links) == 3, links
    for link in links:
        link.click()
    s.execute("window.open('mailto:ada@example.com?subject=Hi'); return true;")
    # The window.open() of the navigation guard's check went the same way.
    expected = [
        SERVER.url + "/popup",
        "https://example.com/b",
        "mailto:ada@example.com?subject=Hi",
    ]
    wait_for(lambda: len(s.opened_links()) >= len(expected), "the opener to record the links")
    assert sorted(s.opened_links()) == sorted(expected), s.opened_links()
    # GIO hands them to the desktop entry; nothing falls back to xdg-open.
    assert s.xdg_opened() == [], s.xdg_opened()
    assert s.driver.command("GET", "/url") == APP_URL, "the view followed a link"
    assert s.driver.command("GET", "/title") == "Tarnwick", "a javascript: link ran"
    s.execute("document.querySelectorAll('[data-test-link]').forEach((a) => a.remove())")


def pairing_text(s):
    text = s.execute(
        "const chips = document.querySelectorAll('[data-slot=active-pairing]');"
        "return chips.length === 1 ? chips[0].innerText : null;")
    return None if text is None else " ".join(text.split())


def wait_for_pairing(s, wanted):
    try:
        wait_for(lambda: wanted in (pairing_text(s) or ""), f"the header chip to show {wanted!r}")
    except AssertionError as error:
        raise AssertionError(f"{error}; it shows {pairing_text(s)!r}") from None


def expected_pairing(workspace):
    store = next((c["name"] for c in workspace["storeConnections"]
                  if c["id"] == workspace["activeStoreConnectionId"]), "No Store")
    provider = next((c["name"] for c in workspace["providerConnections"]
                     if c["id"] == workspace["activeProviderConnectionId"]), "No AI")
    return f"{store} · {provider}"


def check_shell_shows_the_workspace(s):
    # The page loads the back end's workspace by itself: the header names the active Store and
    # AI Connection, and the Grill Queue offers a new Grilling.
    wanted = expected_pairing(s.ok("get_grilling_workspace"))
    wait_for_pairing(s, wanted)
    s.one(s.by_role, "button", "+ New Grilling")
    queue = s.one(s.by_id, "grill-queue-panel")
    assert queue.attribute("aria-label") == "Grill Queue", queue.attribute("aria-label")
    assert s.by_slot("active-pairing-error") == [] and s.by_slot("store-actor-error") == []


def check_workspace_events_update_the_page(s):
    # A change made behind the page's back reaches it through the workspace event alone.
    s.ok("add_anthropic_subscription_connection", {"request": {"name": "Team Claude"}})
    workspace = s.ok("get_grilling_workspace")
    team = next(c for c in workspace["providerConnections"] if c["name"] == "Team Claude")
    previous = workspace["activeProviderConnectionId"]
    s.ok("select_active_provider_connection", {"request": {"providerConnectionId": team["id"]}})
    wanted = expected_pairing(s.ok("get_grilling_workspace"))
    assert wanted.endswith(" · Team Claude"), wanted
    wait_for_pairing(s, wanted)
    s.ok("select_active_provider_connection", {"request": {"providerConnectionId": previous}})
    s.ok("remove_provider_connection", {"request": {"providerConnectionId": team["id"]}})
    wanted = expected_pairing(s.ok("get_grilling_workspace"))
    wait_for_pairing(s, wanted)


def check_reload_shortcut(s):
    # Ctrl+R asks the page to refresh; with nothing unsent it reloads the window at once, which
    # loads the workspace again.
    s.execute("window.__reloadMarker = true;")
    s.window.focus()
    xdotool("key", "--window", s.window.id, "--clearmodifiers", "ctrl+r")
    wait_for(lambda: s.execute("return window.__reloadMarker === undefined"), "the page to reload")
    wait_for(lambda: s.execute("return document.readyState === 'complete'"), "the page to load")
    wait_for(lambda: pairing_text(s), "the workspace to load again")
    assert s.by_role("alertdialog") == [], "the reload asked for confirmation"


def check_menu_bar(s):
    assert s.window.menu_bar() == [
        ("File", [("Quit", "app.quit")]),
        ("Edit", [("Cut", "app.cut"), ("Copy", "app.copy"), ("Paste", "app.paste"),
                  ("Select All", "app.select-all")]),
        ("View", [("Reload Tarnwick", "app.app-refresh-request"),
                  ("Refresh Stores and Run Due Drives", "app.refresh-stores")]),
    ], s.window.menu_bar()


# Non-ASCII text goes from the page to the back end and back unchanged.
DUE_BRIEF = "Décider quels magasins restent — ✓"
# The refresh that runs every few seconds waits this long after each pass.
PERIODIC_REFRESH_SECONDS = 5.0


def first_index(events, predicate):
    return next((i for i, e in enumerate(events) if predicate(e)), None)


def drive_status(event, grilling_id, drive_id):
    if event["event"] != "grilling-workspace-updated":
        return None
    grilling = headless.grilling_in(event["payload"], grilling_id)
    drive = grilling and headless.drive_in(grilling, drive_id)
    return drive and drive["status"]


def check_refresh_stores_runs_a_due_drive(s):
    backend = s.backend
    started = os.path.join(s.work, "due-drive-started")
    drives = [{"reply": headless.initial_reply("Scope", "Which stores stay?"), "started": started}]
    store_id = s.ok("get_grilling_workspace")["activeStoreConnectionId"]

    # Signed out, the Provider Connection is unavailable: the new Grilling's Drive is Due and
    # waits for it.
    backend.write_scenario(drives, signed_in=False)
    s.record_events("grilling-workspace-updated", "grilling-drive-progress")
    begun = s.ok("begin_grilling", headless.begin_request(brief=DUE_BRIEF))
    grilling_id = begun["grilling"]["id"]
    drive_id = begun["initialDrive"]["driveId"]
    assert begun["initialDrive"] == {"storeConnectionId": store_id, "grillingId": grilling_id,
                                     "driveId": drive_id, "status": "waiting_for_connection"}, begun
    assert begun["grilling"]["brief"] == DUE_BRIEF, begun["grilling"]["brief"]

    # The periodic refresh asks for the sign-in again and waits PERIODIC_REFRESH_SECONDS before
    # its next pass. Right after one of its checks the account is signed in and the menu item
    # chosen: a Drive that starts well before the next pass was started by the menu.
    asked = len(backend.account_checks())
    wait_for(lambda: len(backend.account_checks()) > asked, "a periodic sign-in check",
             PERIODIC_REFRESH_SECONDS + 3)
    last_check = os.stat(backend.log).st_mtime
    assert backend.drive_runs() == [], "the Drive ran while signed out"
    backend.write_scenario(drives, signed_in=True)
    s.window.choose_menu_item("View", "Refresh Stores and Run Due Drives")
    wait_for(lambda: os.path.exists(started), "the Due Drive's agent to start", 10)
    after = os.stat(started).st_mtime - last_check
    assert after < PERIODIC_REFRESH_SECONDS - 1, (
        f"the Drive started {after:.1f} s after the last periodic check: the menu did not start it")

    # The page saw the Drive wait, run, stop reporting progress and succeed, in that order.
    def status(e):
        return drive_status(e, grilling_id, drive_id)

    wait_for(lambda: any(status(e) == "succeeded" for e in s.recorded()),
             "the Drive's success in the page")
    events = s.recorded()
    order = [first_index(events, lambda e: status(e) == "waiting_for_connection"),
             first_index(events, lambda e: status(e) == "running"),
             first_index(events, lambda e: e["event"] == "grilling-drive-progress"
                         and e["payload"]["driveId"] == drive_id
                         and e["payload"]["summary"] is None),
             first_index(events, lambda e: status(e) == "succeeded")]
    assert None not in order and order == sorted(order), (
        order, [(e["event"], status(e)) for e in events])
    grilling = headless.grilling_in(events[order[-1]]["payload"], grilling_id)
    assert [t["title"] for t in grilling["threads"]] == ["Scope"], grilling["threads"]
    assert len(backend.drive_runs()) == 1, backend.drive_runs()


def check_listeners_get_workspace_events_in_order(s):
    # Each command's workspace event comes after the previous command's answer and before its
    # own; every listener gets each event, in the order they subscribed, until it unsubscribes.
    grillings = s.ok("get_grilling_workspace")["grillings"]
    assert grillings, "no Grilling to pin (check_refresh_stores_runs_a_due_drive makes one)"
    grilling = grillings[0]
    log = s.execute_async(
        """
        const [store, id, done] = arguments;
        const host = window.__TARNWICK__;
        const request = { request: { storeConnectionId: store, grillingId: id } };
        const log = [];
        const pinned = (e) => e.payload.pinnedGrillingIds.includes(id);
        (async () => {
          const stopFirst = await host.listen('grilling-workspace-updated',
                                              (e) => log.push(['first', pinned(e)]));
          const stopSecond = await host.listen('grilling-workspace-updated',
                                               (e) => log.push(['second', pinned(e)]));
          for (const [step, command] of ['pin_grilling', 'unpin_grilling', 'pin_grilling',
                                         'unpin_grilling', 'pin_grilling', 'unpin_grilling']
                                         .entries()) {
            await host.invoke(command, request);
            log.push(['answer', step]);
            if (step === 3) stopFirst();
          }
          stopSecond();
          done(log);
        })().catch((error) => done({ error: String(error) }));
        """, grilling["storeConnectionId"], grilling["id"])
    assert isinstance(log, list), log
    answers = [i for i, (kind, _) in enumerate(log) if kind == "answer"]
    assert [log[i][1] for i in answers] == list(range(6)), log
    for step, end in enumerate(answers):
        begin = answers[step - 1] + 1 if step else 0
        window = log[begin:end]
        pinned = step % 2 == 0
        assert ["second", pinned] in window, (step, window)
        if step < 4:
            # The two listeners, in turn, for every event.
            assert window[0::2] == [["first", v] for _, v in window[0::2]], (step, window)
            assert window[1::2] == [["second", v] for _, v in window[0::2]], (step, window)
        else:
            assert all(kind == "second" for kind, _ in window), (step, window)


def shown(workspace):
    # What a snapshot shows: every snapshot the runtime takes has a number of its own.
    return {key: value for key, value in workspace.items() if key != "sequence"}


def check_workspace_events_arrive_in_pieces(s):
    # Each event spells out only what changed and the page rebuilds the whole snapshot from it:
    # unchanged Grillings come again as the same frozen objects. A page that cannot read an event
    # (here one that builds on a generation it never had) is sent the last snapshot again, and
    # later events build on that.
    grilling = s.ok("get_grilling_workspace")["grillings"][0]
    result = s.execute_async(
        """
        const [store, id, done] = arguments;
        const host = window.__TARNWICK__;
        const request = { request: { storeConnectionId: store, grillingId: id } };
        const seen = [];
        let waiting = null;
        const next = () => new Promise((resolve, reject) => {
          waiting = resolve;
          setTimeout(() => reject(new Error('no event within 20 s')), 20000);
        });
        (async () => {
          const stop = await host.listen('grilling-workspace-updated', (e) => {
            seen.push(e.payload);
            if (waiting) waiting();
          });
          await host.invoke('pin_grilling', request);
          await host.invoke('unpin_grilling', request);
          const [pinned, unpinned] = seen.slice(-2);
          const kept = pinned.grillings.length > 0 && pinned.grillings.every(
            (g, i) => g === unpinned.grillings[i] && Object.isFrozen(g));
          const before = seen.length;
          const resent = next();
          host._emitPieces('grilling-workspace-updated', 1e15, 1e15 - 1, { grillings: [1e15] });
          await resent;
          const again = seen.length - before;
          await host.invoke('pin_grilling', request);
          await host.invoke('unpin_grilling', request);
          stop();
          done({ kept, again, resent: JSON.stringify(seen[before]),
                 last: JSON.stringify(seen[seen.length - 1]),
                 pinned: pinned.pinnedGrillingIds, unpinned: unpinned.pinnedGrillingIds });
        })().catch((error) => done({ error: String(error) }));
        """, grilling["storeConnectionId"], grilling["id"])
    assert "error" not in result, result
    assert result["kept"], "unchanged Grillings were not handed over as the same frozen objects"
    assert grilling["id"] in result["pinned"] and grilling["id"] not in result["unpinned"], result
    assert result["again"] == 1, result
    now = s.ok("get_grilling_workspace")
    resent, last = json.loads(result["resent"]), json.loads(result["last"])
    assert shown(resent) == shown(now), "the snapshot sent again differs from the query"
    assert shown(last) == shown(now), "the snapshot after the resend differs from the query"
    assert resent["sequence"] < last["sequence"] < now["sequence"], (resent, last, now)

    # A page loaded again is sent the last snapshot when it starts listening, and the changes
    # that follow build on it.
    s.execute("window.__reloadMarker = true; location.reload();")
    wait_for(lambda: s.execute("return window.__reloadMarker === undefined"), "the page to reload")
    wait_for(lambda: s.execute("return document.readyState === 'complete'"), "the page to load")
    wait_for(lambda: pairing_text(s), "the workspace to load again")
    after = s.execute_async(
        """
        const [store, id, done] = arguments;
        const host = window.__TARNWICK__;
        const request = { request: { storeConnectionId: store, grillingId: id } };
        const seen = [];
        (async () => {
          const stop = await host.listen('grilling-workspace-updated', (e) => seen.push(e.payload));
          await host.invoke('pin_grilling', request);
          await host.invoke('unpin_grilling', request);
          stop();
          done({ pins: seen.map((p) => p.pinnedGrillingIds.includes(id)),
                 last: JSON.stringify(seen[seen.length - 1]) });
        })().catch((error) => done({ error: String(error) }));
        """, grilling["storeConnectionId"], grilling["id"])
    assert after.get("pins", [])[-2:] == [True, False], after
    assert shown(json.loads(after["last"])) == shown(s.ok("get_grilling_workspace")), \
        "the reloaded page's snapshot differs"


def wait_for_drive(s, grilling_id, status):
    def reached():
        grilling = headless.grilling_in(s.ok("get_grilling_workspace"), grilling_id)
        return grilling is not None and any(d["status"] == status for d in grilling["drives"])
    wait_for(reached, f"a Drive of {grilling_id} to be {status}")


def queue_row(s, title):
    # innerText: WebKit's visible text of an element whose lines are cut with an ellipsis is
    # empty.
    rows = [r for r in s.by_slot("grilling-queue-row") if title in r.property("innerText")]
    return rows[0] if len(rows) == 1 else None


def row_button(s, row):
    # The row's main button; the other one opens its menu.
    return s.by_role("button", within=row)[0]


def read_pid(path):
    with open(path) as f:
        return int(f.read().strip())


VIEWS_BRIEF = "Views check: *which* stores?"


def check_a_grilling_shows_its_questions(s):
    # A Grilling begun behind the page's back shows up in the Grill Queue; opening it shows its
    # Brief and its first Question, with the Question's Markdown rendered.
    s.backend.write_scenario([{"reply": headless.initial_reply("Scope", "Which **stores** stay?")}])
    begun = s.ok("begin_grilling", headless.begin_request(brief=VIEWS_BRIEF))
    wait_for_drive(s, begun["grilling"]["id"], "succeeded")
    title = begun["grilling"]["title"]
    row = wait_for(lambda: queue_row(s, title), f"the row of {title!r} in the Grill Queue")
    row_button(s, row).click()
    panel = s.one(s.by_id, "questions-panel")
    wait_for(lambda: s.by_text("#1", within=panel), "the first Question's badge")
    strong = wait_for(lambda: s.driver.find("css selector", "#questions-panel strong"),
                      "the Question's Markdown to be rendered")
    assert any(e.text() == "stores" for e in strong), [e.text() for e in strong]
    emphasis = s.driver.find("css selector", "#questions-panel em")
    assert any(e.text() == "which" for e in emphasis), [e.text() for e in emphasis]


def check_an_answered_question_drives_with_progress(s):
    # Answering the Grilling opened by check_a_grilling_shows_its_questions runs its next Drive:
    # the open Question Thread shows it thinking, with its first progress line, and stopping it
    # there ends the agent.
    workspace = s.ok("get_grilling_workspace")
    grilling = next(g for g in workspace["grillings"] if g["brief"] == VIEWS_BRIEF)
    question = grilling["threads"][0]["questions"][-1]
    started = os.path.join(s.work, "answered-agent.pid")
    s.backend.write_scenario([{"started": started, "hang": True}])
    s.ok("submit_grilling_answer", {"request": {
        "storeConnectionId": grilling["storeConnectionId"], "grillingId": grilling["id"],
        "threadId": question["threadId"], "turn": question["turn"], "body": "Only the big ones.",
        "selectedOptionIds": None, "attachments": []}})
    wait_for(lambda: os.path.exists(started), "the next Drive's agent to start")
    agent = read_pid(started)
    thread = s.one(s.by_id, "question-thread-panel")
    wait_for(lambda: s.by_text("Thinking…", within=thread), "the thread to show the Drive thinking")
    wait_for(lambda: "Reviewing the selected Answer and current Grilling context"
             in thread.property("innerText"), "the Drive's first progress line")
    s.one(s.by_role, "button", "Stop this Drive", within=thread).click()
    assert headless.wait_until_gone(agent, 20), f"agent {agent} still runs"
    wait_for(lambda: "Thinking…" not in thread.property("innerText"), "the thread to stop thinking")


def check_stop_this_drive_ends_the_agent(s):
    # A first Drive that never ends shows as running; "Stop this Drive" ends the agent and the
    # grandchild holding its pipes.
    started = os.path.join(s.work, "hanging-agent.pid")
    grandchild = os.path.join(s.work, "hanging-grandchild.pid")
    s.backend.write_scenario([{"started": started, "grandchild": grandchild, "hang": True}])
    begun = s.ok("begin_grilling", headless.begin_request(brief="Hanging check"))
    grilling_id = begun["grilling"]["id"]
    title = begun["grilling"]["title"]
    wait_for(lambda: os.path.exists(started) and os.path.exists(grandchild), "the agent to start")
    agent, held = read_pid(started), read_pid(grandchild)
    row = wait_for(lambda: queue_row(s, title), f"the row of {title!r} in the Grill Queue")
    row_button(s, row).click()
    stop = s.one(s.by_role, "button", "Stop this Drive", within=s.one(s.by_id, "questions-panel"))
    stop.click()
    assert headless.wait_until_gone(agent, 20), f"agent {agent} still runs"
    assert headless.wait_until_gone(held, 20), f"grandchild {held} still runs"
    wait_for_drive(s, grilling_id, "cancelled")


def pick_by_typing(s, dialog, folder):
    xdotool("windowfocus", "--sync", dialog)
    s.window.key("ctrl+l")
    xdotool("type", "--delay", "5", folder + "/")
    s.window.key("Return")


def pick_where_it_opened(s, dialog, folder):
    xdotool("windowfocus", "--sync", dialog)
    s.window.key("Return")


def cancel(s, dialog, folder):
    xdotool("windowfocus", "--sync", dialog)
    s.window.key("Escape")


def check_folder_dialog(s):
    root = s.backend.root
    chosen = os.path.join(root, "folders", "chosen")
    opened_in = os.path.join(root, "folders", "opened in")
    for folder in (chosen, opened_in):
        os.makedirs(folder, exist_ok=True)
    cases = [
        # (what the person does, the command's request, the folder, the command's answer)
        (pick_by_typing, {}, chosen, {"path": chosen}),
        (pick_where_it_opened, {"currentRoot": opened_in}, opened_in, {"path": opened_in}),
        (cancel, {}, chosen, None),
    ]
    recent = []
    for answer_dialog, request, folder, expected in cases:
        what = answer_dialog.__name__
        token = s.start_invoke("pick_grilling_context_root", {"request": request})
        dialog = wait_for(lambda: dialog_window(FOLDER_DIALOG_TITLE), f"the dialog ({what})")
        assert s.settled(token) is None, f"{what}: answered before the dialog was"
        answer_dialog(s, dialog, folder)
        result = wait_for(lambda: s.settled(token), f"the command's answer ({what})")
        assert "resolved" in result, f"{what}: {result}"
        value = result["resolved"]
        if expected is not None:
            assert value is not None and value["path"] == expected["path"], f"{what}: {value}"
            recent.append(value["recentId"])
        else:
            assert value is None, f"{what}: {value}"
        wait_for(lambda: dialog_window(FOLDER_DIALOG_TITLE) is None,
                 f"the dialog to close ({what})")
    # The newest choice comes first.
    assert s.ok("list_recent_working_folders") == [
        {"id": recent[1], "label": "opened in"}, {"id": recent[0], "label": "chosen"}]


def open_post(s, title):
    # A Question post of the open Grilling, by its title, opened in the Question Thread panel.
    def click_post():
        panel = s.one(s.by_id, "questions-panel")
        post = wait_for(lambda: [p for p in s.by_css("[data-post-id]", within=panel)
                                 if title in p.property("innerText")], f"the post {title!r}")[0]
        s.one(s.by_slot, "post-open", within=post).click()

    retry_stale(click_post, f"opening the post {title!r}")
    wait_for(lambda: title in s.one(s.by_id, "question-thread-panel").property("innerText"),
             f"the thread of {title!r} to open")


def in_thread(s, action):
    # Acts inside the open Question Thread panel, found afresh each time: workspace events
    # re-render it.
    return action(s.one(s.by_id, "question-thread-panel"))


def dismiss_toasts(s):
    # Toasts sit over the foot of the Question Thread panel, where the Answer composer's button is.
    def dismiss():
        for button in s.by_role("button", "Dismiss notification"):
            button.click()

    retry_stale(dismiss, "dismissing the toasts")
    wait_for(lambda: not s.by_role("button", "Dismiss notification"), "the toasts to go")


def answers_of(s, grilling_id):
    grilling = headless.grilling_in(s.ok("get_grilling_workspace"), grilling_id)
    return {t["title"]: [a for q in t["questions"] for a in q["answers"]] for t in grilling["threads"]}


def submit_answer(s):
    return lambda thread: s.one(s.by_role, "button", "Submit Answer", within=thread).click()


def answer_by_choice(s, grilling_id, title, label):
    # Opens the Question post titled `title`, chooses the option `label` and submits it; waits
    # until the Answer is saved.
    open_post(s, title)

    def choose(thread):
        options = s.by_slot("answer-choice-option", within=thread)
        chosen = [o for o in options if label in o.property("innerText")]
        assert len(chosen) == 1, [o.property("innerText") for o in options]
        chosen[0].click()

    retry_stale(lambda: in_thread(s, choose), f"choosing {label}")
    dismiss_toasts(s)
    retry_stale(lambda: in_thread(s, submit_answer(s)), "submitting the choice")
    wait_for(lambda: answers_of(s, grilling_id)[title], f"the choice Answer to {title} to be saved")


def check_begin_and_answer_from_the_composers(s):
    # Everything from the window: a Brief with a file and a recent working folder begins a
    # Grilling whose Drive runs in that folder; one Question is answered by choice, one in free
    # text, and a half-written Answer is still there after visiting another Grilling.
    chosen = os.path.join(s.backend.root, "folders", "chosen")
    choice = dict(headless.generated_question("Stores", "Which store stays?"),
                  answer_mode="multiple_choice", options=["Berlin", "Lyon"])
    free = headless.generated_question("Budget", "What may it cost?")
    s.backend.write_scenario([{"reply": {"kind": "initial_questions", "questions": [choice, free]}}])
    runs = len(s.backend.drive_runs())
    notes = os.path.join(s.work, "notes.txt")
    with open(notes, "w") as f:
        f.write("Opening hours matter.\n")

    s.one(s.by_role, "button", "+ New Grilling").click()
    s.one(s.by_id, "grilling-brief-input").type("Composer check: which stores stay open?")
    s.one(s.by_slot, "composer-file-input", hidden=True).type(notes)
    wait_for(lambda: [n for n in s.by_slot("attachment-name", hidden=True) if n.property("innerText") == "notes.txt"],
             "the file to be attached")
    s.one(s.by_id, "grilling-working-folder-trigger").click()
    wait_for(lambda: [i for i in s.by_css("[role=menuitemradio]", hidden=True)
                      if i.property("innerText").strip() == "chosen"], "the recent folder")[0].click()
    wait_for(lambda: "chosen" in s.one(s.by_id, "grilling-working-folder-trigger").property("innerText"),
             "the folder control to name the chosen folder")
    s.one(s.by_role, "button", "Begin Grilling").click()

    wait_for(lambda: len(s.backend.drive_runs()) > runs, "the first Drive to run")
    run = s.backend.drive_runs()[-1]
    assert os.path.realpath(run["cwd"]) == os.path.realpath(chosen), run["cwd"]
    files = [f for f in run["files"] if f["path"].endswith("notes.txt")]
    assert [f["content"] for f in files] == ["Opening hours matter.\n"], run["files"]
    grilling = wait_for(lambda: next((g for g in s.ok("get_grilling_workspace")["grillings"]
                                      if g["brief"].startswith("Composer check")
                                      and g["threads"]), None), "the Grilling's Questions")
    # Later Drives fail at once, so that nothing holds the runner.
    s.backend.write_scenario([{"exit": 1, "stderr": "no more Drives here"}])

    answer_by_choice(s, grilling["id"], "Stores", "Berlin")

    open_post(s, "Budget")
    retry_stale(lambda: s.one(s.by_id, "grilling-answer-input").type("Half of it"),
                "typing the Answer")

    def open_row(find, what):
        retry_stale(lambda: row_button(s, wait_for(find, what)).click(), f"opening {what}")

    open_row(lambda: next((r for r in s.by_slot("grilling-queue-row")
                           if "Composer check" not in r.property("innerText")), None),
             "another Grilling's row")
    open_row(lambda: queue_row(s, grilling["title"]), "the Grilling's row")
    open_post(s, "Budget")
    wait_for(lambda: s.one(s.by_id, "grilling-answer-input").property("value") == "Half of it",
             "the Answer draft to come back")
    retry_stale(lambda: s.one(s.by_id, "grilling-answer-input").type(", at most."),
                "finishing the Answer")
    dismiss_toasts(s)
    retry_stale(lambda: in_thread(s, submit_answer(s)), "submitting the free-text Answer")
    wait_for(lambda: answers_of(s, grilling["id"])["Budget"], "the free-text Answer to be saved")

    answers = answers_of(s, grilling["id"])
    assert [a["body"] for a in answers["Budget"]] == ["Half of it, at most."], answers["Budget"]
    stores = next(t for t in grilling["threads"] if t["title"] == "Stores")["questions"][0]
    berlin_id = next(o["id"] for o in stores["presentation"]["options"] if o["label"] == "Berlin")
    assert [a["choiceResponse"]["selectedOptionIds"] for a in answers["Stores"]] == [[berlin_id]], (
        answers["Stores"])


def check_api_key_goes_to_the_keyring(s):
    # An API key typed into Settings reaches the session's Secret Service and nothing else: no
    # file under the work folder (configuration, logs, WebKit's caches) and not the page.
    if shutil.which("gnome-keyring-daemon") is None:
        print("skip check_api_key_goes_to_the_keyring: gnome-keyring-daemon is not installed")
        return
    key = "sk-or-" + uuid.uuid4().hex
    s.one(s.by_role, "button", "Settings").click()
    dialog = s.one(s.by_role, "dialog")
    prompt = "Enter the OpenRouter API key."
    field = s.one(s.by_css, f"input[placeholder={json.dumps(prompt)}]", within=dialog)
    assert field.attribute("type") == "password" and field.attribute("autocomplete") == "off"
    field.type(key)
    row = s.driver.find("xpath", "./ancestor::li[1]", field)[0]
    s.one(s.by_role, "button", "Save key", within=row).click()

    def added():
        connections = s.ok("get_grilling_workspace")["providerConnections"]
        return next((c for c in connections if c["kind"] == "openrouter_api_key"), None)

    connection = wait_for(added, "the OpenRouter connection to be added")
    assert connection["credentialStatus"] == "present", connection
    assert keyring_item(connection["id"]) == key, keyring_item(connection["id"])
    wait_for(lambda: not s.by_css(f"input[placeholder={json.dumps(prompt)}]", within=dialog)
             or s.by_css(f"input[placeholder={json.dumps(prompt)}]", within=dialog)[0]
             .property("value") == "", "the key field to be cleared")
    shown = s.execute("return document.body.innerText + [...document.querySelectorAll('input')]"
                      ".map((i) => i.value).join(' ')")
    assert key not in shown, "the key is shown in the page"
    for folder, _, names in os.walk(s.work):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                assert key.encode() not in f.read(), f"the key is written in {path}"


def check_a_claude_subscription_is_added_in_settings(s):
    # As a new user would: with no AI Connection, Settings adds the Claude subscription that the
    # signed-in `claude` tool carries and makes it the one new Grillings use.
    for connection in s.ok("get_grilling_workspace")["providerConnections"]:
        s.ok("remove_provider_connection", {"request": {"providerConnectionId": connection["id"]}})
    wait_for_pairing(s, "· No AI")
    if not s.by_role("dialog"):
        s.one(s.by_role, "button", "Settings").click()
    dialog = s.one(s.by_role, "dialog")
    s.one(s.by_role, "button", "Use Claude Code for new Grillings", within=dialog).click()

    def added():
        connections = s.ok("get_grilling_workspace")["providerConnections"]
        return next((c for c in connections if c["kind"] == "anthropic_subscription"), None)

    connection = wait_for(added, "the Claude subscription connection")
    if s.ok("get_grilling_workspace")["activeProviderConnectionId"] != connection["id"]:
        s.one(s.by_role, "button", f"Use {connection['name']} for new Grillings", within=dialog).click()
    wait_for_pairing(s, f"· {connection['name']}")
    # The page learns the account's state from the back end's account event; a fresh check
    # sends one now rather than at the next periodic pass.
    accounts = s.ok("recheck_harness_accounts")
    assert any(a["harnessId"] == "claude" and a["state"] == "connected" for a in accounts), accounts
    wait_for(lambda: "Connected" in dialog.property("innerText"), "the connection to show Connected")


CHECKS = [
    check_page_loaded,
    check_window,
    check_security_policy,
    check_start_up_script,
    check_unhashed_inline_script_refused,
    check_style_sheet,
    check_typeface,
    check_host_object,
    check_invoke_round_trips,
    check_shell_shows_the_workspace,
    check_workspace_events_update_the_page,
    check_element_helpers,
    check_screenshot,
    check_navigation_guard,
    check_link_hand_off,
    check_reload_shortcut,
    check_menu_bar,
    check_refresh_stores_runs_a_due_drive,
    check_listeners_get_workspace_events_in_order,
    check_workspace_events_arrive_in_pieces,
    check_a_grilling_shows_its_questions,
    check_an_answered_question_drives_with_progress,
    check_stop_this_drive_ends_the_agent,
    check_folder_dialog,
    check_begin_and_answer_from_the_composers,
    check_api_key_goes_to_the_keyring,
    check_a_claude_subscription_is_added_in_settings,
]


def main():
    try:
        return run_checks(CHECKS, __doc__.splitlines()[0])
    finally:
        SERVER.close()


if __name__ == "__main__":
    sys.exit(main())
