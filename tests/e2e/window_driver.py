"""Driving the real Tarnwick window: WebKit's WebDriver for the page, xdotool and the session bus
for the GTK side, and a private back-end set-up with the fake agent tools.

run_window_e2e gives the program an X server, a session bus (with an unlocked Secret Service
when gnome-keyring is installed), private XDG folders and a recording `xdg-open` on PATH.
`run_checks` then adds the back end's own folders (see `Backend`), starts the application with
`--automation` under WebKitWebDriver and runs a list of checks, each a function
`check(session)` that raises AssertionError on failure. A failing check leaves a screenshot of
the window's page, `failed-<check>.png`, in the work folder.

Finding elements (each answers a list of `Element`, in document order, visible ones only unless
`hidden=True`):

  session.by_css("nav a")             a CSS selector
  session.by_id("title")              the element with that id
  session.by_slot("reasoning-chevron") elements with data-slot="reasoning-chevron"
  session.by_text("Save")             the innermost elements whose whole text, with white
                                      space collapsed, is "Save"
  session.by_role("button", "Save")   an explicit role="button", or an element whose implicit
                                      role it is (IMPLICIT_ROLES; only those listed), optionally
                                      with that accessible name: aria-label, else the visible text
  session.one(session.by_text, "Save") waits until exactly one matches and answers it

Each finder also takes `within=element`, to look only inside that element.

An Element is clicked with `click()`, typed into with `type(text)` and read with `text()`.
"""

import argparse
import base64
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e as headless  # noqa: E402

APP_ID = "com.coppervale.tarnwick"
APP_OBJECT_PATH = "/com/coppervale/tarnwick"
BROWSER_NAME = "tarnwick"
# The W3C WebDriver key of an element reference.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# The implicit ARIA roles by_role knows: an element with an explicit role is only that role.
IMPLICIT_ROLES = {
    "button": "button, input[type=button], input[type=submit], input[type=reset]",
    "link": "a[href]",
    "heading": "h1, h2, h3, h4, h5, h6",
    "textbox": "textarea, input:not([type]), input[type=text], input[type=search], "
               "input[type=email], input[type=url]",
    "checkbox": "input[type=checkbox]",
    "dialog": "dialog",
    "list": "ul, ol",
    "listitem": "li",
}


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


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


def retry_stale(action, what, deadline_seconds=20.0):
    """Runs `action`, which finds elements and acts on them, again while an element it found went
    stale before it was used: a workspace event re-rendered it. A stale element took no action,
    so running the whole step again is safe."""
    deadline = time.monotonic() + deadline_seconds
    while True:
        try:
            return action()
        except WebDriverError as error:
            if error.error != "stale element reference" or time.monotonic() >= deadline:
                raise AssertionError(f"{what}: {error}") from None
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)
    return result.stdout.strip()


def xpath_literal(text):
    if "'" not in text:
        return f"'{text}'"
    if '"' not in text:
        return f'"{text}"'
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


# ---- the page, through WebDriver ----------------------------------------------------------------


class Element:
    def __init__(self, driver, element_id):
        self.driver = driver
        self.id = element_id

    def __repr__(self):
        return f"Element({self.id})"

    def __eq__(self, other):
        return isinstance(other, Element) and other.id == self.id

    def __hash__(self):
        return hash(self.id)

    def reference(self):
        """The element as a WebDriver argument: scripts receive it as the DOM element."""
        return {ELEMENT_KEY: self.id}

    def command(self, method, what, body=None):
        return self.driver.command(method, f"/element/{self.id}/{what}", body)

    def click(self):
        self.command("POST", "click", {})

    def type(self, text):
        self.command("POST", "value", {"text": text})

    def clear(self):
        self.command("POST", "clear", {})

    def text(self):
        """The rendered text, as a person sees it."""
        return self.command("GET", "text")

    def attribute(self, name):
        return self.command("GET", f"attribute/{name}")

    def property(self, name):
        return self.command("GET", f"property/{name}")

    def displayed(self):
        return self.command("GET", "displayed")


class Driver:
    """One WebKitWebDriver process and the session it starts the application in."""

    def __init__(self, driver_path, port, env):
        self.base = f"http://127.0.0.1:{port}"
        self.process = subprocess.Popen([driver_path, f"--port={port}"], env=env,
                                        stdout=subprocess.DEVNULL)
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
        return self.wrap(self.command("POST", "/execute/sync",
                                      {"script": script, "args": [unwrap(a) for a in args]}))

    def execute_async(self, script, *args):
        return self.wrap(self.command("POST", "/execute/async",
                                      {"script": script, "args": [unwrap(a) for a in args]}))

    def wrap(self, value):
        """Element references in a script's result become Elements."""
        if isinstance(value, dict):
            if list(value) == [ELEMENT_KEY]:
                return Element(self, value[ELEMENT_KEY])
            return {k: self.wrap(v) for k, v in value.items()}
        if isinstance(value, list):
            return [self.wrap(v) for v in value]
        return value

    def find(self, using, value, within=None):
        """Elements by a "css selector" or an "xpath", in the document or inside `within`."""
        path = "/elements" if within is None else f"/element/{within.id}/elements"
        found = self.command("POST", path, {"using": using, "value": value})
        return [Element(self, reference[ELEMENT_KEY]) for reference in found]

    def screenshot(self, path):
        png = base64.b64decode(self.command("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return png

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


def unwrap(value):
    if isinstance(value, Element):
        return value.reference()
    if isinstance(value, dict):
        return {k: unwrap(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [unwrap(v) for v in value]
    return value


# ---- the GTK side: X windows, the menu bar, the session bus ---------------------------------


def gdbus_call(destination, path, method, *args, timeout=5):
    result = subprocess.run(
        ["gdbus", "call", "--session", "--timeout", str(timeout), "--dest", destination,
         "--object-path", path, "--method", method, *args],
        capture_output=True, text=True, timeout=timeout + 5)
    if result.returncode != 0:
        raise AssertionError(f"{method} on {destination}: {result.stderr.strip()}")
    return result.stdout.strip()


def parse_menus(text):
    """The groups of an org.gtk.Menus.Start answer in GVariant text form: {(group, menu): [item
    attributes]}, each item {"label": text, "action": name, "submenu": (group, menu)}."""
    groups = {}
    for group, menu, items in re.findall(
            r"\((?:uint32 )?(\d+), (?:uint32 )?(\d+), \[(.*?)\]\)", text):
        parsed = []
        for item in re.findall(r"\{(.*?)\}", items):
            attributes = {}
            for key, value in re.findall(r"'(:?[\w-]+)': <(\([^)]*\)|'[^']*')>", item):
                if key == ":submenu":
                    attributes["submenu"] = tuple(int(n) for n in re.findall(r"\b\d+\b", value))
                else:
                    attributes[key] = value.strip("'")
            parsed.append(attributes)
        groups[(int(group), int(menu))] = parsed
    return groups


class AppWindow:
    """The application's process and its main X window."""

    def __init__(self, pid):
        self.pid = pid
        windows = wait_for(lambda: self.visible_windows(), "the app's X window")
        names = {w: xdotool("getwindowname", w) for w in windows}
        self.id = next((w for w, name in names.items() if name == "Tarnwick"), None)
        assert self.id, f"no X window titled Tarnwick: {names}"
        self._bus_name = None

    def visible_windows(self):
        """Every mapped X window of the process: the main window and open menus."""
        return xdotool("search", "--onlyvisible", "--pid", str(self.pid)).split()

    def popups(self):
        return [w for w in self.visible_windows() if w != self.id]

    def focus(self):
        xdotool("windowfocus", "--sync", self.id)

    def key(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)

    def bus_name(self):
        """The application's connection on the session bus. Started for automation it owns no
        well-known name (it runs non-unique), but its actions and menus are still exported on
        its own unique name."""
        if self._bus_name is None:
            names = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.ListNames")
            unique = sorted(re.findall(r"':(\d+)\.(\d+)'", names), key=lambda n: tuple(map(int, n)))
            for major, minor in unique:
                name = f":{major}.{minor}"
                try:
                    owner = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
                    if re.search(rf"\b{self.pid}\b", owner) and "org.gtk.Actions" in gdbus_call(
                            name, APP_OBJECT_PATH, "org.freedesktop.DBus.Introspectable.Introspect",
                            timeout=2):
                        self._bus_name = name
                        break
                except AssertionError:
                    continue
            assert self._bus_name, f"no connection of process {self.pid} exports {APP_OBJECT_PATH}"
        return self._bus_name

    def menu_bar(self):
        """The menu bar as the application exports it: [(title, [(label, action)])]."""
        text = gdbus_call(self.bus_name(), APP_OBJECT_PATH + "/menus/menubar",
                          "org.gtk.Menus.Start", str(list(range(32))))
        groups = parse_menus(text)
        return [(top["label"], [(item.get("label"), item.get("action"))
                                for item in groups.get(top.get("submenu"), [])])
                for top in groups.get((0, 0), [])]

    def choose_menu_item(self, menu, item):
        """Chooses `menu` > `item` of the visible menu bar with the keyboard, as a person can:
        F10 opens the first menu, Right moves along the bar, Down through the items, Return
        chooses. The positions come from the exported menu model."""
        bar = self.menu_bar()
        titles = [title for title, _ in bar]
        assert menu in titles, f"no menu {menu!r} in {titles}"
        labels = [label for label, _ in bar[titles.index(menu)][1]]
        assert item in labels, f"no item {item!r} in {menu}: {labels}"
        self.focus()
        self.key("F10")
        first = wait_for(lambda: self.popups(), "the first menu to open")
        if titles.index(menu) > 0:
            self.key(*["Right"] * titles.index(menu))
            wait_for(lambda: (lambda now: now and now != first)(self.popups()),
                     f"the {menu} menu to open")
        self.key(*["Down"] * (labels.index(item) + 1), "Return")
        wait_for(lambda: not self.popups(), "the menu to close")


def dialog_window(title):
    """The visible X window with this exact title, or None."""
    pattern = re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", title)
    found = xdotool("search", "--onlyvisible", "--name", f"^{pattern}$").split()
    return found[0] if found else None


# ---- the back end's folders and the fake agent tools -----------------------------------------


class Backend(headless.Folders):
    """The configuration folder (one Provider Connection: claude with a subscription), the
    default working folder, home, temporary folder, the fake agent tools and their scenario and
    log, as the headless tests have them; see headless_e2e.Folders."""

    def __init__(self, root, fakes):
        headless.FAKES = fakes
        os.makedirs(root)
        super().__init__(root)
        self.write_scenario([{}])


# ---- running checks ---------------------------------------------------------------------------


class Session:
    """What a check gets: the page (`driver`), the window (`window`), the back end's folders
    (`backend`) and the work folder."""

    def __init__(self, driver, backend, work):
        self.driver = driver
        self.backend = backend
        self.work = work
        self.opened_links_file = os.path.join(work, "opened-links.txt")
        self.xdg_open_file = os.path.join(work, "xdg-open.txt")
        self._window = None
        self._tokens = 0

    @property
    def window(self):
        if self._window is None:
            running = [p for p in self.driver.app_pids() if not process_exited(p)]
            assert running, "the application is not running"
            self._window = AppWindow(running[0])
        return self._window

    # --- scripts ---------------------------------------------------------------------------

    def execute(self, script, *args):
        return self.driver.execute(script, *args)

    def execute_async(self, script, *args):
        return self.driver.execute_async(script, *args)

    # --- finding elements ------------------------------------------------------------------

    def visible(self, elements, hidden):
        return elements if hidden else [e for e in elements if e.displayed()]

    def by_css(self, selector, hidden=False, within=None):
        return self.visible(self.driver.find("css selector", selector, within), hidden)

    def by_id(self, element_id, hidden=False, within=None):
        return self.by_css(f"[id={json.dumps(element_id)}]", hidden, within)

    def by_slot(self, slot, hidden=False, within=None):
        return self.by_css(f"[data-slot={json.dumps(slot)}]", hidden, within)

    def by_text(self, text, hidden=False, within=None):
        literal = xpath_literal(" ".join(text.split()))
        scope = "//body//*" if within is None else ".//*"
        found = self.driver.find(
            "xpath", f"{scope}[normalize-space(.)={literal}]"
                     f"[not(.//*[normalize-space(.)={literal}])]", within)
        return self.visible(found, hidden)

    def by_role(self, role, name=None, hidden=False, within=None):
        selector = f"[role={json.dumps(role)}]"
        if role in IMPLICIT_ROLES:
            implicit = [f"{one.strip()}:not([role])" for one in IMPLICIT_ROLES[role].split(",")]
            selector = ", ".join([selector, *implicit])
        found = self.by_css(selector, hidden, within)
        if name is None:
            return found
        wanted = " ".join(name.split())
        return [e for e in found
                if " ".join((e.attribute("aria-label") or e.text()).split()) == wanted]

    def one(self, finder, *args, seconds=10.0, **kwargs):
        """Waits until `finder(*args)` finds exactly one element and answers it."""
        found = wait_for(lambda: (lambda f: f if len(f) == 1 else None)(finder(*args, **kwargs)),
                         f"exactly one element {finder.__name__}{args}", seconds)
        return found[0]

    # --- the host object -------------------------------------------------------------------

    def invoke(self, name, args=None):
        """Calls window.__TARNWICK__.invoke and answers {"resolved": value} or
        {"rejected": reason}."""
        return self.execute_async(
            """
            const [name, args, done] = arguments;
            const call = args === null ? window.__TARNWICK__.invoke(name)
                                       : window.__TARNWICK__.invoke(name, args);
            call.then((value) => done({ resolved: value === undefined ? null : value }),
                      (reason) => done({ rejected: reason }));
            """, name, args)

    def ok(self, name, args=None):
        result = self.invoke(name, args)
        assert "resolved" in result, f"{name} was refused: {result}"
        return result["resolved"]

    def start_invoke(self, name, args=None):
        """Starts a call without waiting for its answer; `settled(token)` answers it once it
        has come, as invoke does, and None before."""
        self._tokens += 1
        token = f"call{self._tokens}"
        self.execute(
            """
            const [token, name, args] = arguments;
            window.__calls = window.__calls || {};
            window.__calls[token] = null;
            window.__TARNWICK__.invoke(name, args).then(
              (value) => {
                window.__calls[token] = { resolved: value === undefined ? null : value };
              },
              (reason) => { window.__calls[token] = { rejected: reason }; });
            """, token, name, args or {})
        return token

    def settled(self, token):
        return self.execute("return window.__calls[arguments[0]];", token)

    def record_events(self, *names):
        """Starts recording the events `names` in the order they reach the page's listeners,
        instead of what was recorded before; `recorded()` answers them as
        [{"event": name, "payload": value}]."""
        self.execute(
            """
            for (const stop of window.__recordingStops || []) stop();
            window.__recorded = [];
            window.__recordingStops = [];
            for (const name of arguments[0]) {
              window.__TARNWICK__.listen(name, (e) => window.__recorded.push(e))
                .then((stop) => window.__recordingStops.push(stop));
            }
            """, list(names))

    def recorded(self):
        return self.execute("return window.__recorded;")

    # --- records of the outside world ------------------------------------------------------

    @staticmethod
    def lines_of(path):
        try:
            with open(path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def opened_links(self):
        """URLs handed to the user's default handler for web and mail links."""
        return self.lines_of(self.opened_links_file)

    def xdg_opened(self):
        """Arguments `xdg-open` was run with."""
        return self.lines_of(self.xdg_open_file)


def run_checks(checks, description):
    """Parses --driver, --app, --work and --fakes, starts the application and runs `checks` in
    order; answers the exit status."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--driver", required=True, help="WebKitWebDriver")
    parser.add_argument("--app", required=True, help="the tarnwick executable")
    parser.add_argument("--work", required=True, help="a fresh folder for everything written")
    parser.add_argument("--fakes", required=True, help="the folder of the fake agent tools")
    parser.add_argument("--check", action="append", metavar="NAME",
                        help="run only the checks whose name contains NAME (repeatable)")
    options = parser.parse_args()
    if options.check:
        checks = [c for c in checks if any(part in c.__name__ for part in options.check)]
        if not checks:
            parser.error(f"no check matches {options.check}")

    started = time.monotonic()
    backend = Backend(os.path.join(options.work, "tarnwick"), os.path.realpath(options.fakes))
    env = backend.environment()
    driver = Driver(options.driver, free_port(), env)
    failures = []
    try:
        capabilities = driver.start_session(options.app)
        assert capabilities.get("browserName") == BROWSER_NAME, capabilities
        driver.command("POST", "/timeouts", {"pageLoad": 3000, "script": 20000, "implicit": 0})
        session = Session(driver, backend, options.work)
        for check in checks:
            name = check.__name__
            began = time.monotonic()
            try:
                check(session)
                print(f"ok   {name} ({time.monotonic() - began:.1f} s)", flush=True)
            except Exception as error:  # noqa: BLE001 - a check's own fault fails it alone
                failures.append(name)
                kind = "" if isinstance(error, AssertionError) else f"{type(error).__name__}: "
                print(f"FAIL {name}: {kind}{error}", flush=True)
                path = os.path.join(options.work, f"failed-{name}.png")
                try:
                    driver.screenshot(path)
                    print(f"     screenshot: {path}", flush=True)
                except (WebDriverError, OSError) as shot_error:
                    print(f"     no screenshot: {shot_error}", flush=True)
    finally:
        driver.close()
    reports = [n for n in os.listdir(options.work) if n.startswith("sanitizer")]
    for name in reports:
        failures.append(name)
        with open(os.path.join(options.work, name)) as f:
            print(f"FAIL sanitizer report {name}:\n{f.read()}")
    print(f"ran {len(checks)} checks in {time.monotonic() - started:.1f} s")
    passed = len(checks) - len([f for f in failures if not f.startswith("sanitizer")])
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0
