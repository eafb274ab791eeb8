"""End-to-end tests of the real application window, driven through WebDriver under a private X server.

Run: python3 tests/e2e/test_shell.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON). Screenshots and logs land in
ARTIFACTS_DIR (default: build/e2e/artifacts beside the binary's build).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import WindowTestCase, _alive, run_suite  # noqa: E402
from x11_close import request_close  # noqa: E402


class ShellTest(WindowTestCase):

    def open(self, path):
        self.session.navigate(path)
        self.session.wait_for("return document.readyState === 'complete'")

    def new_log_lines(self, since):
        with open(self.harness.app_log_path(), encoding="utf-8", errors="replace") as f:
            f.seek(since)
            return f.read()

    def wait_visible(self, expected, timeout=10.0):
        deadline = time.monotonic() + timeout
        visible = None
        while time.monotonic() < deadline:
            visible = self.session.invoke("plugin:window|is_visible", {"label": "main"})["value"]
            if visible == expected:
                break
            time.sleep(0.1)
        return visible

    def wait_for_tray_icon(self):
        deadline = time.monotonic() + 60
        while self.session.invoke("plugin:tray|get_by_id", {"id": "orvane_tray_icon"})["value"] is None:
            self.assertLess(time.monotonic(), deadline, "the page made no tray icon")
            time.sleep(0.1)

    def test_closing_the_window_while_elevated_hides_it(self):
        # The page installs its close handling at start, just before it makes its tray icon: once the icon
        # exists, the handling is in place. The page loaded before may still be starting: its icon must
        # exist before it is removed, or it could come after the removal and pass for the new page's.
        self.wait_for_tray_icon()
        self.session.invoke("plugin:tray|remove_by_id", {"id": "orvane_tray_icon"})
        self.open("/")
        self.wait_for_tray_icon()
        self.assertEqual(request_close(self.harness.display, "Orvane", (350, 600)), 1)
        self.assertEqual(self.wait_visible(False), False)
        # The program lives on, hidden: it still answers, and showing brings the window back.
        self.assertEqual(self.session.invoke("is_dev"), {"ok": True, "value": False})
        self.assertTrue(self.session.invoke("plugin:window|show", {"label": "main"})["ok"])
        self.assertEqual(self.wait_visible(True), True)

    def test_window_is_350_by_600_and_titled(self):
        rect = self.session.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (350, 600))
        self.assertEqual(self.session.title(), "Orvane")
        size = self.session.execute("return [window.innerWidth, window.innerHeight]")
        self.assertEqual(size, [350, 600])
        self.shot("main-window")

    def test_routes_load_their_shells(self):
        cases = {"/": "/", "/settings/": "/settings", "/settings/update": "/settings/update"}
        for path, route in cases.items():
            with self.subTest(path=path):
                log_size = os.path.getsize(self.harness.app_log_path())
                self.open(path)
                shell = self.session.execute(
                    "return {lang: document.documentElement.lang,"
                    " theme: document.documentElement.dataset.theme,"
                    " title: document.title,"
                    " path: location.pathname,"
                    " app: !!document.querySelector('body > div')}"
                )
                self.assertEqual(shell["lang"], "en")
                self.assertEqual(shell["theme"], "dark")
                self.assertEqual(shell["title"], "Orvane")
                self.assertEqual(shell["path"].rstrip("/") or "/", route)
                self.assertTrue(shell["app"])
                # Every script and style sheet of the route came from the store itself: none fell back to
                # the index document, as it would if the page asked for its files at the wrong place.
                misses = [line for line in self.new_log_lines(log_size).splitlines()
                          if "/_app/" in line and 'trying "/index.html"' in line]
                self.assertEqual(misses, [])
                self.shot("route" + route.replace("/", "_"))
        self.open("/")

    def test_command_round_trip(self):
        self.assertEqual(self.session.invoke("is_dev"), {"ok": True, "value": False})
        unknown = self.session.invoke("Is_dev")
        self.assertEqual(unknown, {"ok": False, "value": "Command Is_dev not found"})

    def test_plugin_calls_pass_the_permission_check(self):
        cases = [
            ("plugin:window|show", {"label": "main"}, True, None),
            ("plugin:window|is_visible", {"label": "main"}, True, True),
            ("plugin:window|destroy", {"label": "main"}, False, "Command plugin:window|destroy not allowed by ACL"),
            ("plugin:os|platform", {}, False, "Command plugin:os|platform not allowed by ACL"),
            ("plugin:app|version", {}, True, "0.11.0"),
        ]
        for cmd, args, ok, value in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.session.invoke(cmd, args), {"ok": ok, "value": value})

    def test_file_access_stays_in_the_data_directory(self):
        written = self.session.invoke(
            "plugin:fs|write_text_file", {"path": "e2e.txt", "contents": "inside", "baseDir": "AppData"}
        )
        self.assertTrue(written["ok"], written)
        self.assertEqual(
            self.session.invoke("plugin:fs|read_text_file", {"path": "e2e.txt", "baseDir": "AppData"}),
            {"ok": True, "value": "inside"},
        )
        with open(os.path.join(self.harness.data_dir(), "e2e.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "inside")
        for path in ("/etc/hostname", "../../etc/hostname", "profiles/../../outside.txt"):
            with self.subTest(path=path):
                answer = self.session.invoke("plugin:fs|read_text_file", {"path": path, "baseDir": "AppData"})
                self.assertFalse(answer["ok"], answer)
                self.assertIsInstance(answer["value"], str)

    def test_events_reach_the_page(self):
        answer = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const seen = [];"
            "window.__ORVANE_EVENT__ = (e) => { seen.push(e); if (e.event === 'e2e-ping') done(seen); };"
            "window.__ORVANE_IPC__({cmd: 'plugin:event|emit', args: {event: 'e2e-ping', payload: {n: 1}}});"
        )
        self.assertIn({"event": "e2e-ping", "payload": {"n": 1}}, answer)
        self.open("/")

    def test_deeply_nested_page_values_are_refused_and_the_program_lives_on(self):
        emit = (
            "const done = arguments[arguments.length - 1];"
            "let payload = []; for (let i = 1; i < arguments[0]; i++) payload = [payload];"
            "const seen = [];"
            "window.__ORVANE_EVENT__ = (e) => { if (e.event === 'e2e-deep') seen.push(e.payload); };"
            "window.__ORVANE_IPC__({cmd: 'plugin:event|emit', args: {event: 'e2e-deep', payload: payload}})"
            ".then(v => setTimeout(() => done({ok: true, seen: seen.map(p => {"
            "  let depth = 0; for (let v = p; Array.isArray(v); v = v[0]) depth++; return depth; })}), 500),"
            " e => done({ok: false, value: e}));"
        )
        # The arguments object is the first level: a payload of 126 nested arrays is the deepest read, and it
        # reaches the page's listener whole; one more is refused at its last bracket.
        self.assertEqual(self.session.execute_async(emit, 126), {"ok": True, "seen": [126]})
        prefix = '{"event":"e2e-deep","payload":'
        self.assertEqual(
            self.session.execute_async(emit, 127),
            {"ok": False, "value": "command emit received arguments that are not JSON: "
                                   f"recursion limit exceeded at line 1 column {len(prefix) + 127}"},
        )
        # Any script in the page may post a message of its own making, here 60,000 levels deep.
        self.session.execute(
            "const deep = '['.repeat(60000) + ']'.repeat(60000);"
            "const args = '{\"event\":\"e2e-deep\",\"payload\":' + deep + '}';"
            "window.webkit.messageHandlers.orvane.postMessage("
            "  JSON.stringify({id: 1e9, cmd: 'plugin:event|emit', payload: args}));"
            "window.webkit.messageHandlers.orvane.postMessage('{\"id\":1e9,\"junk\":' + deep + '}');"
        )
        self.assertEqual(self.session.invoke("is_dev"), {"ok": True, "value": False})
        self.assertEqual(self.session.invoke("plugin:app|version")["ok"], True)
        self.assertEqual([pid for pid in self.harness.app_pids if not _alive(pid)], [])
        self.open("/")

    def test_second_start_focuses_the_first_and_ends_with_0(self):
        self.assertTrue(self.session.invoke("plugin:window|hide", {"label": "main"})["ok"])
        self.assertEqual(self.session.invoke("plugin:window|is_visible", {"label": "main"})["value"], False)
        log_before = os.path.getsize(self.harness.app_log_path())
        started = time.monotonic()
        self.assertEqual(self.harness.run_second_instance(["--from-e2e", "two words"]), 0)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.wait_visible(True), True)
        # The later start ended before the log was opened: the file only grew by the first instance's lines.
        self.assertNotIn("--from-e2e", self.new_log_lines(log_before))
        self.shot("after-second-start")


class LauncherTest(unittest.TestCase):
    binary = None  # set by run_suite

    """A start without administrator rights only relaunches itself elevated and ends with 0."""

    def test_start_without_rights_ends_with_0_and_writes_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to start the program as another user")
        if not os.access(self.binary, os.X_OK) or shutil.which("setpriv") is None:
            self.skipTest("setpriv is missing")
        tmp = tempfile.mkdtemp(prefix="orvane-launcher-")
        try:
            os.chmod(tmp, 0o777)
            env = {"PATH": "/usr/bin:/bin", "HOME": tmp, "XDG_STATE_HOME": os.path.join(tmp, "state"),
                   "XDG_DATA_HOME": os.path.join(tmp, "data"), "XDG_RUNTIME_DIR": tmp}
            # No display and no authentication agent: the elevation is refused or fails, whichever way
            # the system's pkexec (if any) ends, and the launcher ends with 0 all the same.
            proc = subprocess.run(
                ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self.binary, "an arg", ""],
                env=env, cwd=tmp, capture_output=True, timeout=60,
            )
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "state")))
            self.assertFalse(os.path.exists(os.path.join(tmp, "data")))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


def main():
    return run_suite(__doc__, "e2e", ShellTest, LauncherTest)


if __name__ == "__main__":
    sys.exit(main())
