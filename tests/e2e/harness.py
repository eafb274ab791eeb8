"""The end-to-end harness: a private X server, the WebDriver service and the application it drives.

Everything started here is stopped by process id, whatever happens: the driver launches the application
itself, so the application's id is found among the driver's children and killed separately (a killed
driver leaves it orphaned). HOME and the XDG folders point into a temporary directory, so a run never
touches the user's own files or log; the single-instance folder of the test build is there too, so runs at
the same time never hand over to each other.
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import sys
import time
import unittest
import urllib.error
import urllib.request

DRIVER = "/usr/bin/WebKitWebDriver"
PAGE_ORIGIN = "orvane://localhost"

# A swipe upwards over the main screen opens the log panel.
OPEN_LOG_PANEL = """
const target = document.elementFromPoint(175, 300);
const at = (type, y) => target.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 1, clientX: 175, clientY: y}));
at('pointerdown', 450);
at('pointerup', 250);
"""


# Holds (answering the element's box) once the element given as arguments[0] is at rest; see
# Session.wait_settled. Runs as a synchronous script, so it keeps its last box on the element itself.
SETTLED = """
const target = arguments[0];
const element = typeof target === 'string' ? document.querySelector(target) : target;
if (!element || !element.isConnected) return null;
// Any finite animation of the page counts, an ancestor's (a panel sliding in) as much as the element's own.
const moving = document.getAnimations().some((animation) => {
  const timing = animation.effect && animation.effect.getComputedTiming();
  return animation.playState === 'running' && timing && Number.isFinite(timing.endTime);
});
const r = element.getBoundingClientRect();
const box = [r.left, r.top, r.width, r.height].map(Math.round);
const same = JSON.stringify(element.__e2eLastBox) === JSON.stringify(box);
element.__e2eLastBox = box;
element.__e2eStill = same && !moving ? (element.__e2eStill || 0) + 1 : 0;
return element.__e2eStill >= 3 && {left: box[0], top: box[1], width: box[2], height: box[3]};
"""

# The log panel's lines, all of them: the panel draws only the lines in view, so this scrolls its box from
# top to bottom, a view at a time, and collects each drawn line at its place. Runs as an asynchronous
# script; the box is left scrolled to its end.
LOG_PANEL_LINES = """
const done = arguments[arguments.length - 1];
const box = document.querySelector('[role="log"]');
const root = box.shadowRoot ?? box;
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
(async () => {
  const found = new Map();
  const step = Math.max(box.clientHeight, 16);
  for (let top = 0; ; top += step) {
    box.scrollTop = top;
    box.dispatchEvent(new Event('scroll'));
    await frame();
    await frame();
    for (const block of root.querySelectorAll('pre')) {
      found.set(Math.round(block.offsetTop / (block.offsetHeight || 16)), block.textContent);
    }
    if (top + box.clientHeight >= box.scrollHeight) break;
  }
  done([...found.entries()].sort((a, b) => a[0] - b[0]).map((entry) => entry[1]));
})();
"""


def settings_record(selected, theme="light"):
    """A whole "configuration.dat" record as the page writes it, with the page's default settings."""
    return {
        "selected": selected,
        "theme": theme,
        "autoUpdate": True,
        "params": {
            "torrentMode": "block",
            "process": {"whitelist": False, "processes": []},
            "mode": "tun",
            "proxy": {"type": "socks", "useAsSystemProxy": True, "address": "127.0.0.1", "port": 2080},
            "stack": "gvisor",
            "mtu": 1500,
            "killswitch": False,
            "logging": False,
        },
    }


class HarnessError(Exception):
    pass


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _children(pid):
    """Direct children of `pid`, from /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the fields after it start past the last ")".
        fields = stat[stat.rfind(")") + 2 :].split()
        if len(fields) > 1 and int(fields[1]) == pid:
            found.append(int(entry))
    return found


def _descendants(pid):
    out = []
    pending = [pid]
    while pending:
        for child in _children(pending.pop()):
            out.append(child)
            pending.append(child)
    return out


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie is dead for our purposes.
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return b") Z " not in f.read()
    except OSError:
        return False


def _kill(pid, grace=3.0):
    """SIGTERM, then SIGKILL after `grace` seconds."""
    if pid is None or not _alive(pid):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if not _alive(pid):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class WebDriverError(HarnessError):
    def __init__(self, status, value):
        super().__init__(f"WebDriver error {status}: {value}")
        self.status = status
        self.value = value


class Session:
    """A WebDriver session over the driver's HTTP interface (the W3C protocol, JSON over HTTP)."""

    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def _call(self, method, path, body=None, timeout=60):
        return request(method, f"{self.base}/session/{self.id}{path}", body, timeout)

    def navigate(self, path):
        self._call("POST", "/url", {"url": PAGE_ORIGIN + path})

    def url(self):
        return self._call("GET", "/url")

    def title(self):
        return self._call("GET", "/title")

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def invoke(self, cmd, args=None, timeout=60):
        """Calls a command through the page's bridge; answers {"ok": bool, "value": answer or rejection}.
        `timeout` bounds the HTTP request; the driver's own script timeout is the session's."""
        script = (
            "const done = arguments[arguments.length - 1];"
            "window.__ORVANE_IPC__({cmd: arguments[0], args: arguments[1]})"
            ".then(v => done({ok: true, value: v === undefined ? null : v}),"
            " e => done({ok: false, value: e === undefined ? null : e}));"
        )
        return self.execute_async(script, cmd, {} if args is None else args, timeout=timeout)

    def wait_for(self, script, timeout=20.0, *args):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.execute(script, *args)
            if last:
                return last
            time.sleep(0.1)
        raise HarnessError(f"timed out waiting for: {script} (last answer {last!r})")

    def wait_settled(self, target, timeout=20.0):
        """Waits until an element (a CSS selector or an element reference) has come to rest: the page's
        finite animations and transitions have ended and the element's box has stayed the same over a few
        polls. Endless ones (a spinner) don't count. Answers the box."""
        return self.wait_for(SETTLED, timeout, target)

    def screenshot(self, path):
        data = self._call("GET", "/screenshot")
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        return path


def request(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method)
    req.add_header("Content-Type", "application/json; charset=utf-8")
    try:
        with urllib.request.urlopen(req, timeout=timeout) as response:
            payload = json.loads(response.read() or b"{}")
    except urllib.error.HTTPError as error:
        try:
            payload = json.loads(error.read() or b"{}")
        except ValueError:
            payload = {}
        raise WebDriverError(error.code, payload.get("value")) from None
    return payload.get("value")


class Harness:
    """Starts Xvfb, the WebDriver service and (through it) the application; stop() ends them all."""

    def __init__(self, binary, artifacts):
        self.binary = os.path.abspath(binary)
        self.artifacts = artifacts
        self.tmp = tempfile.mkdtemp(prefix="orvane-e2e-")
        self.xvfb = None
        self.driver = None
        self.app_pids = []
        self.session = None
        self.display = None
        self.env = None
        self._logs = []

    # --- processes ------------------------------------------------------------------------------------

    def _log(self, name):
        f = open(os.path.join(self.tmp, name), "wb")
        self._logs.append(f)
        return f

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,),
            stdout=self._log("xvfb.log"),
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            raise HarnessError("Xvfb did not report its display")
        self.display = ":" + number.strip().decode()

    def _environment(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display,
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_STATE_HOME": os.path.join(self.tmp, "state"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "LANG": "C.UTF-8",
            # No session bus: notifications answer "not granted", as on a bare CI machine.
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "NO_AT_BRIDGE": "1",
            # Read by automation builds only: their single-instance lock and socket, made by the program.
            "ORVANE_E2E_INSTANCE_DIR": os.path.join(self.tmp, "instance"),
        }
        for key in ("HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        return env

    def _start_driver(self):
        port = _free_port()
        self.driver = subprocess.Popen(
            [DRIVER, f"--port={port}"],
            env=self.env,
            stdout=self._log("driver.log"),
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.driver.poll() is not None:
                raise HarnessError("WebKitWebDriver ended at start")
            try:
                request("GET", base + "/status", timeout=2)
                return base
            except (OSError, WebDriverError):
                time.sleep(0.1)
        raise HarnessError("WebKitWebDriver did not answer")

    def start(self):
        self._start_xvfb()
        self.env = self._environment()
        base = self._start_driver()
        capabilities = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": self.binary, "args": []},
                }
            }
        }
        try:
            value = request("POST", base + "/session", capabilities, timeout=90)
        finally:
            self.app_pids = self._find_apps()
        self.session = Session(base, value["sessionId"])
        return self.session

    def _find_apps(self):
        if self.driver is None:
            return []
        found = []
        for pid in _descendants(self.driver.pid):
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if os.path.realpath(exe) == os.path.realpath(self.binary):
                found.append(pid)
        return found

    def run_second_instance(self, args=(), timeout=30):
        """Starts the application once more, directly; answers its exit code."""
        proc = subprocess.Popen(
            [self.binary, *args],
            env=self.env,
            stdout=self._log("second.log"),
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill(proc.pid)
            proc.wait()
            raise HarnessError("the second instance did not end")

    def app_log_path(self):
        return os.path.join(self.env["XDG_STATE_HOME"], "com.orvane.application", "logs", "app.log.log")

    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "com.orvane.application")

    def stop(self):
        # Ask nicely first: ending the session closes the web view and the application with it.
        if self.session is not None:
            try:
                request("DELETE", f"{self.session.base}/session/{self.session.id}", timeout=10)
            except Exception:
                pass
            self.session = None
        self.app_pids = sorted(set(self.app_pids + self._find_apps()))
        if self.driver is not None:
            _kill(self.driver.pid)
            try:
                self.driver.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        for pid in self.app_pids:
            for child in _descendants(pid):
                _kill(child, grace=1.0)
            _kill(pid)
        if self.xvfb is not None:
            _kill(self.xvfb.pid)
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        for f in self._logs:
            f.close()
        if self.artifacts and os.path.isdir(self.tmp):
            os.makedirs(self.artifacts, exist_ok=True)
            for name in os.listdir(self.tmp):
                if name.endswith(".log"):
                    shutil.copy(os.path.join(self.tmp, name), self.artifacts)
            try:
                shutil.copy(self.app_log_path(), os.path.join(self.artifacts, "app.log.log"))
            except (OSError, TypeError):
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.driver = self.xvfb = None
        self.app_pids = []
        self._logs = []
        self.artifacts = None


class WindowTestCase(unittest.TestCase):
    """Tests that share one start of the program: the class starts it before its first test and stops it
    after its last. A test that leaves the program ended (closed, crashed, hung) doesn't take the next
    ones with it: they get a fresh start. `binary` and `artifacts` are set by run_suite; `shot_prefix`
    names the screenshots."""

    binary = None
    artifacts = None
    shot_prefix = ""
    harness = None
    session = None

    @classmethod
    def setUpClass(cls):
        cls._start_program()

    @classmethod
    def _start_program(cls):
        cls.harness = Harness(cls.binary, cls.artifacts)
        try:
            cls.session = cls.harness.start()
            cls.session.wait_for("return document.readyState === 'complete' && !!window.__ORVANE_IPC__")
        except BaseException:
            cls.harness.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.harness.stop()

    @classmethod
    def program_lives(cls):
        """Whether the program of the class's start still runs and its page still answers."""
        pids = cls.harness.app_pids
        if not pids or not all(_alive(pid) for pid in pids):
            return False
        try:
            return cls.session._call("POST", "/execute/sync", {"script": "return 1", "args": []}, timeout=20) == 1
        except (OSError, HarnessError):
            return False

    def setUp(self):
        cls = type(self)
        if not cls.program_lives():
            # What an earlier test left behind goes with the old start; its logs stay in the artifacts.
            cls.harness.stop()
            cls._start_program()

    def shot(self, name):
        os.makedirs(self.artifacts, exist_ok=True)
        return self.session.screenshot(os.path.join(self.artifacts, self.shot_prefix + name + ".png"))


def stop_on_signals():
    """A stopped run (SIGTERM, SIGHUP) still stops what it started: the signal becomes SystemExit, so the
    tests' clean-ups and the harness end their processes on the way out."""

    def stop_run(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop_run)
    signal.signal(signal.SIGHUP, stop_run)


def run_suite(doc, label, *cases):
    """The command line of a test file: BINARY [ARTIFACTS_DIR]. Runs the cases' tests in order, prints the
    closing count line and answers the exit code."""
    if len(sys.argv) < 2:
        print(doc)
        return 2
    binary = os.path.abspath(sys.argv[1])
    artifacts = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(binary), "e2e-artifacts")
    for case in cases:
        case.binary = binary
        case.artifacts = artifacts

    stop_on_signals()
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(case) for case in cases])
    try:
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        for case in cases:
            if getattr(case, "harness", None) is not None:
                case.harness.stop()
    passed, failed, skipped = count_tests(result)
    print(f"{label}: {passed} passed, {failed} failed, {skipped} skipped")
    return 0 if result.wasSuccessful() else 1


def count_tests(result):
    """Answers (passed, failed, skipped) of a unittest result, counted by test: a test with failing
    sub-tests fails once, however many of them failed, and an error outside any test (a class's set-up
    or clean-up) counts as one failure of its own."""
    skipped = {test.id() for test, _ in result.skipped}
    failed = set()
    outside = 0
    for test, _ in result.failures + result.errors:
        if isinstance(test, unittest.case._SubTest):
            test = test.test_case
        if isinstance(test, unittest.TestCase):
            failed.add(test.id())
        else:
            outside += 1
    # A test skipped from inside one of its sub-tests may also have failed in another.
    skipped -= failed
    return result.testsRun - len(failed) - len(skipped), len(failed) + outside, len(skipped)
