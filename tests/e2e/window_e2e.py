#!/usr/bin/env python3
"""Drives the real Tarnwick window through WebKitWebDriver (W3C WebDriver over HTTP) and checks
what the window shows: its size and title, the page on the application origin with its security
policy, the style sheet, the typeface, the host object and the navigation guard.

Run it through run_window_e2e, which gives it an X server, a session bus and private folders.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

APP_URL = "tarnwick://localhost/index.html"
BROWSER_NAME = "tarnwick"

POLICY_SHAPE = re.compile(
    r"default-src 'self'; script-src 'self'((?: 'sha256-[A-Za-z0-9+/]{43}=')+); "
    r"style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self'; "
    r"connect-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'; "
    r"navigate-to 'self'"
)


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, deadline_seconds=20.0):
    """Polls `condition` until it returns a true value or the deadline passes."""
    deadline = time.monotonic() + deadline_seconds
    last = None
    while time.monotonic() < deadline:
        try:
            last = condition()
            if last:
                return last
        except WebDriverError as error:
            last = error
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def process_exited(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Driver:
    def __init__(self, driver_path, port):
        self.base = f"http://127.0.0.1:{port}"
        self.process = subprocess.Popen([driver_path, f"--port={port}"], stdout=subprocess.DEVNULL)
        self.session = None
        wait_for(self.ready, "WebKitWebDriver to listen")

    def ready(self):
        try:
            return self.request("GET", "/status", timeout=2).get("ready")
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            self.base + path,
            data=data,
            method=method,
            headers={"Content-Type": "application/json; charset=utf-8"},
        )
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            value = json.loads(error.read() or b"{}").get("value", {})
            raise WebDriverError(value.get("error"), value.get("message")) from None

    def command(self, method, path, body=None, timeout=30):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def start_session(self, app_path):
        capabilities = {
            "capabilities": {
                "alwaysMatch": {
                    "browserName": BROWSER_NAME,
                    "webkitgtk:browserOptions": {"binary": app_path, "args": ["--automation"]},
                }
            }
        }
        # Without automation the session request never returns; the deadline turns that into a
        # failure instead of a hang.
        value = self.request("POST", "/session", capabilities, timeout=60)
        self.session = value["sessionId"]
        return value["capabilities"]

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def app_pids(self):
        return children_of(self.process.pid)

    def close(self):
        pids = self.app_pids()
        if self.session is not None:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except (OSError, WebDriverError):
                pass
        # Closing the session closes the window, which ends the application; give it the chance
        # to shut down cleanly, then make sure.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not all(process_exited(p) for p in pids):
            time.sleep(0.05)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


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


def inline_script_hash(html):
    match = re.search(r'<script type="module">(.*?)</script>', html, re.S)
    assert match, "the page has no inline start-up script"
    digest = hashlib.sha256(match.group(1).encode()).digest()
    return f"'sha256-{base64.b64encode(digest).decode()}'"


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)
    return result.stdout.strip()


# ---- checks, in the order they run; each raises AssertionError on failure ----


def check_page_loaded(d, ctx):
    wait_for(lambda: d.command("GET", "/url") == APP_URL, f"the window to show {APP_URL}")
    wait_for(
        lambda: d.execute("return document.readyState === 'complete'"), "the page to finish loading"
    )


def check_window(d, ctx):
    rect = d.command("GET", "/window/rect")
    assert (rect["width"], rect["height"]) == (1280, 840), f"window rect {rect}"
    assert d.command("GET", "/title") == "Tarnwick"

    pid = next(p for p in d.app_pids() if not process_exited(p))
    windows = wait_for(
        lambda: xdotool("search", "--onlyvisible", "--pid", str(pid)).split(),
        "the app's X window",
    )
    names = {w: xdotool("getwindowname", w) for w in windows}
    window = next((w for w, name in names.items() if name == "Tarnwick"), None)
    assert window, f"no X window titled Tarnwick: {names}"
    ctx["x_window"] = window
    geometry = xdotool("getwindowgeometry", "--shell", window)
    size = dict(line.split("=", 1) for line in geometry.splitlines())
    assert (size["WIDTH"], size["HEIGHT"]) == ("1280", "840"), geometry


def check_security_policy(d, ctx):
    result = d.execute_async(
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


def check_start_up_script(d, ctx):
    # The start-up script exposes the loader once the application module has started.
    wait_for(
        lambda: d.execute("return typeof window.tarnwickLoader === 'object'"),
        "the inline start-up script to run",
    )


def check_unhashed_inline_script_refused(d, ctx):
    ran = d.execute(
        """
        const script = document.createElement('script');
        script.textContent = 'window.__unhashedScriptRan = true;';
        document.head.appendChild(script);
        return window.__unhashedScriptRan === true;
        """
    )
    assert ran is False, "an inline script without its hash ran"


def check_style_sheet(d, ctx):
    wait_for(
        lambda: d.execute(
            "return getComputedStyle(document.body).backgroundColor === 'rgb(23, 23, 23)'"
        ),
        "the style sheet to apply",
    )
    integrity = d.execute(
        "return document.querySelector('link[rel=stylesheet]').getAttribute('integrity')"
    )
    assert integrity and integrity.startswith("sha384-"), integrity


def check_typeface(d, ctx):
    result = d.execute_async(
        """
        const done = arguments[arguments.length - 1];
        document.fonts.load('16px Inter').then(
          (faces) => done(faces.map((face) => [face.family.replace(/"/g, ''), face.status])),
          (error) => done(String(error)));
        """
    )
    assert ["Inter", "loaded"] in result, f"Inter not loaded: {result}"


def check_host_object(d, ctx):
    result = d.execute_async(
        """
        const done = arguments[arguments.length - 1];
        window.__TARNWICK__.invoke('anything', {}).then(
          (value) => done({ resolved: value }), (reason) => done({ rejected: reason }));
        """
    )
    assert result == {"rejected": "command anything not found"}, result

    fixed = d.execute(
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


def check_screenshot(d, ctx):
    # Two animation frames, so the screenshot shows what the last change drew.
    d.execute_async(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
    )
    png = base64.b64decode(d.command("GET", "/screenshot"))
    assert png.startswith(b"\x89PNG"), "the screenshot is not a PNG"
    path = os.path.join(ctx["work"], "screenshot.png")
    with open(path, "wb") as f:
        f.write(png)
    print(f"screenshot: {path}")


def check_navigation_guard(d, ctx):
    server = ctx["server"]
    opened = d.execute(f"return window.open({json.dumps(server.url + '/popup')}) === null")
    assert opened is True, "window.open() created a window"

    try:
        d.command("POST", "/url", {"url": server.url + "/elsewhere"})
    except WebDriverError as error:
        # A refused navigation never finishes loading; the driver gives up at the page-load
        # timeout.
        assert error.error == "timeout", error
    url = d.command("GET", "/url")
    assert url == APP_URL, f"the window left the application origin for {url}"
    assert d.execute("return typeof window.__TARNWICK__") == "object", "the page was replaced"
    assert server.paths == [], f"the window reached {server.paths}"


def opened_links(ctx):
    try:
        with open(ctx["opened"]) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def check_link_hand_off(d, ctx):
    # Links the page opens in a new window go to the user's default handler (a recording one
    # here, see run_window_e2e), parsed again and written back; other schemes open nothing. The
    # refused ones go first, so that once the accepted ones are recorded they would be too.
    d.execute(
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
    links = d.command("POST", "/elements", {"using": "css selector", "value": "[data-test-link]"})
    assert len(links) == 3, links
    for link in links:
        d.command("POST", f"/element/{next(iter(link.values()))}/click", {})
    d.execute("window.open('mailto:ada@example.com?subject=Hi'); return true;")
    # The window.open() of the navigation guard's check went the same way.
    expected = [
        ctx["server"].url + "/popup",
        "https://example.com/b",
        "mailto:ada@example.com?subject=Hi",
    ]
    wait_for(lambda: len(opened_links(ctx)) >= len(expected), "the opener to record the links")
    assert sorted(opened_links(ctx)) == sorted(expected), opened_links(ctx)
    assert d.command("GET", "/url") == APP_URL, "the view followed a link"
    assert d.command("GET", "/title") == "Tarnwick", "a javascript: link ran"
    d.execute("document.querySelectorAll('[data-test-link]').forEach((a) => a.remove())")


def check_reload_shortcut(d, ctx):
    # Ctrl+R asks the page to refresh its data, once per press, and the page itself stays.
    d.execute(
        """
        window.__reloadMarker = true;
        window.__refreshRequests = 0;
        window.addEventListener('tarnwick-app-refresh-requested',
                                () => { window.__refreshRequests += 1; });
        """
    )
    window = ctx["x_window"]
    xdotool("windowfocus", "--sync", window)
    for presses in (1, 2):
        xdotool("key", "--window", window, "--clearmodifiers", "ctrl+r")
        wait_for(
            lambda: d.execute("return window.__refreshRequests") >= presses,
            f"refresh-requested event {presses}",
        )
        assert d.execute("return window.__refreshRequests") == presses, "one press, two events"
    assert d.execute("return window.__reloadMarker === true") is True, "the page was reloaded"


CHECKS = [
    check_page_loaded,
    check_window,
    check_security_policy,
    check_start_up_script,
    check_unhashed_inline_script_refused,
    check_style_sheet,
    check_typeface,
    check_host_object,
    check_screenshot,
    check_navigation_guard,
    check_link_hand_off,
    check_reload_shortcut,
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--app", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()

    server = RecordingServer()
    driver = Driver(options.driver, free_port())
    failures = []
    try:
        capabilities = driver.start_session(options.app)
        assert capabilities.get("browserName") == BROWSER_NAME, capabilities
        driver.command("POST", "/timeouts", {"pageLoad": 3000, "script": 20000, "implicit": 0})
        context = {
            "work": options.work,
            "server": server,
            "opened": os.path.join(options.work, "opened-links.txt"),
        }
        for check in CHECKS:
            try:
                check(driver, context)
                print(f"ok   {check.__name__}")
            except (AssertionError, WebDriverError, OSError) as error:
                failures.append(check.__name__)
                print(f"FAIL {check.__name__}: {error}")
    finally:
        driver.close()
        server.close()
    reports = [n for n in os.listdir(options.work) if n.startswith("sanitizer")]
    for name in reports:
        failures.append(name)
        with open(os.path.join(options.work, name)) as f:
            print(f"FAIL sanitizer report {name}:\n{f.read()}")
    if failures:
        print(f"{len(failures)} of {len(CHECKS)} checks failed: {', '.join(failures)}")
        return 1
    print(f"all {len(CHECKS)} checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
