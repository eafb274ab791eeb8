"""The installed program updates itself: the older package is installed with dpkg, the installed program is
started (elevated, as root) and finds the newer package on a loopback update server, installs it and starts
again, clean, as the newer version, which the settings screen's footer shows. Packages that are not the
release (another name, an older version, a broken archive, a dependency this system lacks, a failing
postinst), correctly signed, are refused or fail and leave the older version installed and the package
system consistent; the update screen shows why and leads back. Ending the program while dpkg runs doesn't
cut dpkg short. The package is purged at the end, whatever happened, and leaves nothing.

Usage: package_update.py WORKDIR ARTIFACTS_DIR
WORKDIR holds (from scripts/test-package.sh) old.deb, new.deb, other-name.deb, older.deb, broken.deb,
missing-dependency.deb, postinst-fails.deb, slow-postinst.deb, each with its .minisig, and port (the update
server's port compiled into both packages).
"""

import base64
import hashlib
import http.server
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PROGRAM = "/usr/lib/orvane/orvane"
LAUNCHER = "/usr/bin/orvane"
ARGUMENTS = ["--from-test", "two words"]
PACKAGE_FILES = [
    PROGRAM,
    LAUNCHER,
    "/usr/share/applications/orvane.desktop",
    "/usr/share/icons/hicolor/32x32/apps/orvane.png",
    "/usr/share/icons/hicolor/scalable/apps/orvane.svg",
    "/usr/share/polkit-1/actions/com.orvane.application.policy",
    "/usr/share/man/man1/orvane.1.gz",
    "/usr/share/doc/orvane",
    "/usr/lib/orvane/bin",
    "/usr/lib/orvane",
    "/var/cache/orvane",
]
# The slow postinst's markers: it creates STARTED, then waits for CONTINUE.
MARKERS = "/run/orvane-package-test"


def installed_version():
    run = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Version} ${db:Status-Status}", "orvane"], capture_output=True, text=True
    )
    return run.stdout.strip() if run.returncode == 0 else None


def package_system_consistent(test):
    """dpkg has no unfinished work and apt sees no broken dependency (which would block every apt install)."""
    audit = subprocess.run(["dpkg", "--audit"], capture_output=True, text=True)
    test.assertEqual(audit.stdout.strip(), "", audit.stdout)
    check = subprocess.run(["apt-get", "check"], capture_output=True, text=True)
    test.assertEqual(check.returncode, 0, check.stdout + check.stderr)


def wait_until_dpkg_is_done(test, deadline):
    """dpkg has ended (its lock is free), whoever started it."""
    while "locked" in subprocess.run(["dpkg", "--audit"], capture_output=True, text=True).stdout:
        test.assertLess(time.monotonic(), deadline, "dpkg did not finish")
        time.sleep(0.2)


def shared_descriptors(pid):
    """The (device, inode) of the process's descriptors above the standard three that name a pipe or a
    socket: those are the process's own, so the same one in a new image was inherited."""
    found = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            info = os.stat(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if int(fd) > 2 and (target.startswith("pipe:") or target.startswith("socket:")):
            found.add((info.st_dev, info.st_ino))
    return found


def program_digest():
    with open(PROGRAM, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class UpdateServer:
    """The manifest and the packages on 127.0.0.1, on the port the packages were built with."""

    def __init__(self, workdir, port):
        self.workdir = workdir
        self.manifest = {}
        self.manifest_requests = 0
        # Files sent half, then the connection closed: a server that stops mid-download.
        self.cut = set()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/latest.json":
                    body = json.dumps(server.manifest).encode()
                    server.manifest_requests += 1
                else:
                    try:
                        with open(os.path.join(server.workdir, os.path.basename(self.path)), "rb") as f:
                            body = f.read()
                    except OSError:
                        self.send_error(404)
                        return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if os.path.basename(self.path) in server.cut:
                    body = body[: len(body) // 2]
                    self.close_connection = True
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.url = f"http://127.0.0.1:{port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def offer(self, version, name):
        with open(os.path.join(self.workdir, name + ".minisig"), "rb") as f:
            signature = f.read()
        self.manifest = {
            "version": version,
            "notes": "test release",
            "platforms": {
                "linux-x86_64": {"url": f"{self.url}/{name}", "signature": base64.b64encode(signature).decode()}
            },
        }

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class InstalledProgram(harness.Harness):
    """The installed program started directly (not by the driver), with its remote inspector on a port of
    ours; the driver attaches to it, and again to the program that replaces it in the same process."""

    def __init__(self, artifacts):
        super().__init__(PROGRAM, artifacts)
        self.app = None
        self.inspector_port = harness._free_port()

    def start(self):
        self._start_xvfb()
        self.env = self._environment()
        env = dict(self.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector_port}")
        self.app = subprocess.Popen(
            [LAUNCHER, *ARGUMENTS], env=env, stdout=self._log("app.log"), stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        self.app_pids = [self.app.pid]
        return self.attach()

    def attach(self):
        """A new driver and session on the running program's inspector."""
        if self.driver is not None:
            harness._kill(self.driver.pid)
            self.driver.wait()
        port = harness._free_port()
        self.driver = subprocess.Popen(
            [harness.DRIVER, f"--port={port}", f"--target=127.0.0.1:{self.inspector_port}"],
            env=self.env, stdout=self._log("driver.log"), stderr=subprocess.STDOUT, start_new_session=True,
        )
        base = f"http://127.0.0.1:{port}"
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {}}}}
        deadline = time.monotonic() + 60
        while True:
            try:
                value = harness.request("POST", base + "/session", capabilities, timeout=30)
                break
            except (OSError, harness.WebDriverError):
                if time.monotonic() > deadline or self.app.poll() is not None:
                    raise harness.HarnessError("no WebDriver session with the installed program")
                time.sleep(0.3)
        self.session = harness.Session(base, value["sessionId"])
        self.session.wait_for("return document.readyState === 'complete' && !!window.__ORVANE_IPC__")
        return self.session

    def _find_apps(self):
        return [self.app.pid] if self.app is not None else []

    def stop(self):
        super().stop()
        if self.app is not None:
            try:
                self.app.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            self.app = None


class PackageUpdate(unittest.TestCase):
    workdir = None
    artifacts = None
    server = None
    program = None

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(cls.workdir, "port")) as f:
            port = int(f.read())
        cls.server = UpdateServer(cls.workdir, port)
        # Nothing newer at first, so that the start-up's own check leaves the page where it is.
        cls.server.offer("0.11.0", "old.deb")
        try:
            subprocess.run(["dpkg", "-i", os.path.join(cls.workdir, "old.deb")], check=True, capture_output=True)
            cls.program = InstalledProgram(cls.artifacts)
            cls.session = cls.program.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        """Stops the program and the server and purges the package; safe to call again."""
        if cls.program is not None:
            cls.program.stop()
            cls.program = None
        if cls.server is not None:
            cls.server.stop()
            cls.server = None
        subprocess.run(["dpkg", "--purge", "orvane"], capture_output=True)

    def shot(self, name):
        self.session.execute("document.querySelector('[data-version=app]').scrollIntoView();")
        time.sleep(0.3)
        self.session.screenshot(os.path.join(self.artifacts, f"package_{name}.png"))

    def app_log(self):
        try:
            with open(self.program.app_log_path(), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def update_through_the_bridge(self, name):
        """The updater's check and its download-and-install for the package `name` offered as 0.12.0."""
        self.server.offer("0.12.0", name)
        checked = self.session.invoke("plugin:updater|check")
        self.assertTrue(checked["ok"], checked)
        self.assertEqual(checked["value"]["version"], "0.12.0")
        # Keeping the installed version, dpkg's failure and the return to that version take a while on a
        # busy machine: longer than a script may run by default.
        self.session._call("POST", "/timeouts", {"script": 300000})
        return self.session.invoke("plugin:updater|download_and_install", {"rid": checked["value"]["rid"]}, timeout=320)

    def test_1_packages_that_are_not_the_release_change_nothing(self):
        self.assertEqual(installed_version(), "0.11.0 installed")
        digest = program_digest()
        cases = {
            "other-name.deb": 'The update was refused: the package is "orvane-other", not "orvane"',
            "older.deb": "The update was refused: the package's version is 0.10.0, not the release's 0.12.0",
            "broken.deb": "dpkg could not install the update",
            "missing-dependency.deb": "The update was refused: its dependencies are not met on this system",
            "postinst-fails.deb": "dpkg could not install the update (exit code 1); version 0.11.0 was installed again",
        }
        for name, text in cases.items():
            with self.subTest(name):
                answer = self.update_through_the_bridge(name)
                self.assertFalse(answer["ok"], answer)
                self.assertTrue(answer["value"].startswith(text), answer["value"])
                self.assertEqual(installed_version(), "0.11.0 installed")
                self.assertEqual(program_digest(), digest)
                package_system_consistent(self)
        # dpkg's and apt's own words are in the application log.
        log = self.app_log()
        self.assertIn("The update 0.12.0 was not installed: dpkg could not install the update", log)
        self.assertIn("dpkg: error processing archive", log)
        self.assertIn("orvane-test-missing-dependency", log)
        self.assertIn("the postinst fails", log)

    def wait_for_failure(self, reason):
        self.session.wait_for(
            "const shown = document.querySelector('[data-update-failure]');"
            "return !!shown && shown.textContent.includes(arguments[0]);",
            120,
            reason,
        )

    def test_2_a_failed_update_shows_why_and_leads_back(self):
        self.session.navigate("/settings")
        self.session.wait_for("return !!document.querySelector('[data-version=app]')")
        cases = [
            ("missing-dependency.deb", False, "its dependencies are not met on this system"),
            ("new.deb", True, "transfer closed with"),
        ]
        for name, cut, reason in cases:
            with self.subTest(name):
                self.server.offer("0.12.0", name)
                self.server.cut = {name} if cut else set()
                self.session.execute("document.querySelector('[data-version=app]').click();")
                self.wait_for_failure(reason)
                # The failure is in the page; let two frames paint it before the picture is taken.
                self.session.execute_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
                self.session.screenshot(os.path.join(self.artifacts, f"package_failed_{name}.png"))
                self.session.execute("document.querySelector('[data-update-back]').click();")
                self.session.wait_for("return location.pathname === '/'")
                self.session.navigate("/settings")
                self.session.wait_for("return !!document.querySelector('[data-version=app]')")
        self.server.cut = set()
        self.assertEqual(installed_version(), "0.11.0 installed")
        self.assertIn("The update 0.12.0 was not downloaded: Update download failed: Request to", self.app_log())
        # A new start's check passes over the release that failed here, and the page stays where it is.
        self.server.offer("0.12.0", "missing-dependency.deb")
        self.session.navigate("/")
        deadline = time.monotonic() + 30
        while "failed to install here before: the automatic check does not offer it again" not in self.app_log():
            self.assertLess(time.monotonic(), deadline, "the start-up's check did not pass over the release")
            time.sleep(0.2)
        self.assertNotEqual(self.session.execute("return location.pathname"), "/settings/update")

    def test_3_ending_the_program_while_dpkg_runs_leaves_dpkg_to_finish(self):
        for number, sig in enumerate([signal.SIGTERM, signal.SIGKILL]):
            with self.subTest(signal.Signals(sig).name):
                subprocess.run(["rm", "-rf", MARKERS], check=True)
                try:
                    self.session.navigate("/settings")
                    self.session.wait_for("return !!document.querySelector('[data-version=app]')")
                    self.server.offer("0.12.0", "slow-postinst.deb")
                    self.session.execute("document.querySelector('[data-version=app]').click();")
                    deadline = time.monotonic() + 120
                    while not os.path.exists(os.path.join(MARKERS, "started")):
                        self.assertLess(time.monotonic(), deadline, f"dpkg did not start; log:\n{self.app_log()}")
                        time.sleep(0.1)
                    os.kill(self.program.app.pid, sig)
                    self.program.app.wait(timeout=60)
                    # dpkg goes on alone, and its postinst writes once the program is gone.
                    open(os.path.join(MARKERS, "continue"), "w").close()
                    wait_until_dpkg_is_done(self, deadline)
                    self.assertEqual(installed_version(), "0.12.0 installed")
                    package_system_consistent(self)
                finally:
                    # Back to the older version and its program, for what follows.
                    os.makedirs(MARKERS, exist_ok=True)
                    open(os.path.join(MARKERS, "continue"), "w").close()
                    wait_until_dpkg_is_done(self, time.monotonic() + 120)
                    subprocess.run(["dpkg", "-i", os.path.join(self.workdir, "old.deb")], check=True, capture_output=True)
                    self.server.offer("0.11.0", "old.deb")
                    self.program.stop()
                    self.program = type(self).program = InstalledProgram(
                        os.path.join(self.artifacts, f"restart{number}")
                    )
                    self.session = type(self).session = self.program.start()
                    # A new start with a new home is a first run: the page moves to its welcome page on
                    # its own. Let it, so that it doesn't move away from a screen that a later step opens.
                    self.session.wait_for("return location.pathname === '/firstRun'", 60)

    def test_4_the_newer_release_is_installed_and_started_clean(self):
        pid = self.program.app.pid
        # The page's load runs its start-up check: nothing newer for that one.
        self.server.offer("0.11.0", "old.deb")
        checks = self.server.manifest_requests
        self.session.navigate("/settings")
        self.session.wait_for("return document.querySelector('[data-version=app]')?.textContent.trim() === 'v0.11.0'")
        deadline = time.monotonic() + 20
        while self.server.manifest_requests == checks:
            self.assertLess(time.monotonic(), deadline, "the page's start-up made no update check")
            time.sleep(0.1)
        self.shot("1_settings_before")
        old_children = set(harness._children(pid))
        self.assertTrue(old_children, "the web view's processes are children of the program")
        old_descriptors = shared_descriptors(pid)
        self.server.offer("0.12.0", "new.deb")
        # The footer's version button checks for updates, as a user does.
        self.session.execute("document.querySelector('[data-version=app]').click();")
        deadline = time.monotonic() + 120
        while installed_version() != "0.12.0 installed":
            self.assertLess(time.monotonic(), deadline, f"not installed; log:\n{self.app_log()}")
            time.sleep(0.2)
        # The restart replaces the image in the same process: the installed program, not the deleted one.
        while executable_of(pid) != PROGRAM:
            self.assertLess(time.monotonic(), deadline, "the program did not start again")
            self.assertIsNone(self.program.app.poll(), "the program ended")
            time.sleep(0.2)
        # The kernel names the new image a moment before it lays out its arguments: wait for those too.
        while not (command_line := read_command_line(pid)):
            self.assertLess(time.monotonic(), deadline, "the restarted program shows no command line")
            time.sleep(0.05)
        self.assertEqual(command_line.split(b"\0")[1:-1], [a.encode() for a in ARGUMENTS])
        # The old image's children were ended and reaped, and none of its pipes or sockets came along.
        self.assertEqual(old_children & set(harness._children(pid)), set())
        self.assertEqual(old_descriptors & shared_descriptors(pid), set())
        package_system_consistent(self)

        self.session = self.program.attach()
        self.session.navigate("/settings")
        self.session.wait_for(
            "return document.querySelector('[data-version=app]')?.textContent.trim() === 'v0.12.0'", timeout=30
        )
        self.shot("2_settings_after")


def executable_of(pid):
    """The process's executable; none for a moment while an exec replaces it."""
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def read_command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    PackageUpdate.workdir = os.path.abspath(sys.argv[1])
    PackageUpdate.artifacts = sys.argv[2]
    # Stopped from outside, the run still stops the installed program (it runs as root in a session of its
    # own) and its X server, and purges the package.
    harness.stop_on_signals()
    try:
        result = unittest.TextTestRunner(verbosity=2).run(
            unittest.defaultTestLoader.loadTestsFromTestCase(PackageUpdate)
        )
    finally:
        PackageUpdate.tearDownClass()
    # The machine is as before: no package, none of its files.
    left = [path for path in PACKAGE_FILES if os.path.lexists(path)]
    if installed_version() is not None or left:
        print(f"the package was not removed: {installed_version()} {left}")
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
