"""End-to-end runs of the program's own life: ended from outside, it takes its core with it, and at start it
clears what interrupted writes of an earlier run left in the data directory.

Run: python3 tests/e2e/test_lifetime.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON) holding the current page build, with
the stand-in core at "bin/orvane_core" beside it (scripts/test-e2e.sh builds both). Each test starts the
program afresh.
"""

import contextlib
import json
import os
import shlex
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Harness, HarnessError, _alive, _descendants, run_suite  # noqa: E402

READY = "return document.readyState === 'complete' && !!window.__ORVANE_IPC__"
PROFILE_ID = "lifetime"


class ExitRecordingHarness(Harness):
    """The harness with the program started through a small shell script that writes the program's exit
    status (128 + N for a program ended by signal N) to a file, since the driver that starts it keeps the
    status to itself."""

    def __init__(self, binary, artifacts, output_unread=False):
        super().__init__(binary, artifacts)
        self.status_file = os.path.join(self.tmp, "exit-status")
        self.launcher = os.path.join(self.tmp, "launch-program")
        program = f'{shlex.quote(self.binary)} "$@"'
        status = f"echo $? > {shlex.quote(self.status_file)}"
        with open(self.launcher, "w") as f:
            if output_unread:
                # Standard output and error into a pipe whose reader has already gone.
                f.write(f"#!/bin/sh\n{{ sleep 1; {program}; {status}; }} 2>&1 | true\n")
            else:
                f.write(f"#!/bin/sh\n{program}\n{status}\n")
        os.chmod(self.launcher, 0o755)

    def start(self):
        program = self.binary
        self.binary = self.launcher
        try:
            session = super().start()
        finally:
            self.binary = program
        self.app_pids = self._find_apps()
        return session

    def data_path(self, *parts):
        # Known before the start too: the harness points XDG_DATA_HOME here.
        return os.path.join(self.tmp, "data", "com.orvane.application", *parts)

    def exit_status(self):
        try:
            with open(self.status_file) as f:
                text = f.read().strip()
        except OSError:
            return None
        return int(text) if text else None


class LifetimeTest(unittest.TestCase):
    binary = None
    artifacts = None

    def wait_until(self, check, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = check()
            if value:
                return value
            time.sleep(0.05)
        self.fail(f"timed out waiting for {what}")

    def start_program(self, label, output_unread=False):
        harness = ExitRecordingHarness(self.binary, os.path.join(self.artifacts, label), output_unread)
        self.addCleanup(harness.stop)
        session = harness.start()
        session.wait_for(READY)
        self.assertEqual(len(harness.app_pids), 1, harness.app_pids)
        return harness, session, harness.app_pids[0]

    def start_core(self, label):
        """Starts the program and, through its page, the stand-in core; answers the harness and the
        program's and the core's process ids."""
        core_program = os.path.join(os.path.dirname(self.binary), "bin", "orvane_core")
        self.assertTrue(os.access(core_program, os.X_OK), f"no core at {core_program}")
        harness, session, app = self.start_program(label)
        os.makedirs(harness.data_path("profiles"), exist_ok=True)
        with open(harness.data_path("profiles", PROFILE_ID + ".json"), "w") as f:
            # The stand-in core with no instructions runs until it is killed.
            json.dump({"name": "Lifetime", "config": {"fake_core": {}}}, f)
        started = session.invoke("start_vpn", {"profile": PROFILE_ID, "logging": False})
        self.assertEqual(started, {"ok": True, "value": None})
        cores = [pid for pid in _descendants(app) if self.is_core(pid, core_program)]
        self.assertEqual(len(cores), 1, cores)
        # A core that outlives its program is no longer among the harness's processes: end it here.
        self.addCleanup(lambda: _alive(cores[0]) and os.kill(cores[0], signal.SIGKILL))
        return harness, app, cores[0]

    @staticmethod
    def is_core(pid, core_program):
        try:
            return os.path.realpath(os.readlink(f"/proc/{pid}/exe")) == os.path.realpath(core_program)
        except OSError:
            return False

    def test_a_termination_signal_stops_the_core_and_ends_the_program_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                harness, app, core = self.start_core(sig.name)
                os.kill(app, sig)
                self.wait_until(lambda: harness.exit_status() is not None, "the program to end")
                self.assertEqual(harness.exit_status(), 0, "the program did not end as the tray's close does")
                self.wait_until(lambda: not _alive(core), "the core to end")
                harness.stop()

    def test_a_program_killed_outright_takes_its_core_with_it(self):
        harness, app, core = self.start_core("SIGKILL")
        os.kill(app, signal.SIGKILL)
        self.wait_until(lambda: harness.exit_status() is not None, "the program to end")
        self.assertEqual(harness.exit_status(), 128 + signal.SIGKILL)
        self.wait_until(lambda: not _alive(core), "the core to end with its program")

    def test_a_restart_stops_the_core_before_the_new_image_starts(self):
        harness, app, core = self.start_core("restart")
        program = os.path.realpath(f"/proc/{app}/exe")
        with open(f"/proc/{app}/stat") as f:
            started = f.read().rsplit(")", 1)[1].split()[19]
        # The answer goes out before the restart, which the page's session does not outlive.
        with contextlib.suppress(HarnessError):
            harness.session.invoke("plugin:process|restart")
        self.wait_until(lambda: not _alive(core), "the core to be stopped by the restart")
        self.assertTrue(_alive(app), "the restart ended the program")
        self.assertEqual(os.path.realpath(f"/proc/{app}/exe"), program)
        with open(f"/proc/{app}/stat") as f:
            self.assertEqual(f.read().rsplit(")", 1)[1].split()[19], started, "not the same process")

    def test_output_nobody_reads_never_ends_the_program(self):
        harness, session, app = self.start_program("output-unread", output_unread=True)
        # Each of these writes a line to standard output; the last answer shows the program outlived them.
        for level in ("info", "warn", "error"):
            self.assertEqual(session.invoke(level, {"message": "into a closed pipe"}), {"ok": True, "value": None})
        self.assertEqual(session.invoke("is_dev"), {"ok": True, "value": False})
        self.assertTrue(_alive(app))
        self.assertIsNone(harness.exit_status())

    def test_start_up_removes_stale_temporary_files_and_nothing_else(self):
        harness = ExitRecordingHarness(self.binary, os.path.join(self.artifacts, "temporary-files"))
        self.addCleanup(harness.stop)
        stale = [
            ("profiles", "abc.json.orvane-tmp-0123456789abcdef"),
            ("configuration.dat.orvane-tmp-fedcba9876543210",),
        ]
        # The user's files, the earlier form of the names (which a user's file may have too), and anything
        # in a folder where the program writes no whole files.
        kept = [
            ("profiles", "abc.json"),
            ("notes.tmp",),
            ("profiles", "abc.json.tmp12"),
            ("profiles", "abc.json.tmp4242-0"),
            ("logs", "photo.tmp2024-05"),
            ("logs", "core.log.orvane-tmp-0123456789abcdef"),
        ]
        os.makedirs(harness.data_path("profiles"))
        os.makedirs(harness.data_path("logs"))
        for parts in stale + kept:
            with open(harness.data_path(*parts), "w") as f:
                f.write('{"secret": 1}')
        harness.start().wait_for(READY)
        for parts in stale:
            self.assertFalse(os.path.exists(harness.data_path(*parts)), parts)
        for parts in kept:
            self.assertTrue(os.path.exists(harness.data_path(*parts)), parts)


def main():
    return run_suite(__doc__, "e2e lifetime", LifetimeTest)


if __name__ == "__main__":
    sys.exit(main())
