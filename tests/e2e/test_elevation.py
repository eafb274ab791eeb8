"""A start without administrator rights that can't ask for them: with no polkit authority or agent to reach
(as on this machine, which runs no polkit daemon), pkexec gives up, and the program shows a small message
saying how to start it instead of ending without a word.

Run: python3 tests/e2e/test_elevation.py BINARY [ARTIFACTS_DIR]
Needs root, to start the program as the unprivileged user "nobody"; skips otherwise.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Harness, run_suite  # noqa: E402
from x11_close import request_close  # noqa: E402

NOBODY = 65534


class RightsNeeded(unittest.TestCase):
    binary = None
    artifacts = None

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("starting the program as another user needs root")
        reachable = subprocess.run(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "test", "-x", self.binary]
        )
        if reachable.returncode != 0:
            self.skipTest("the program can't be run by other users where it was built")
        self.harness = Harness(self.binary, self.artifacts)
        self.addCleanup(self.harness.stop)
        self.harness._start_xvfb()
        self.home = tempfile.mkdtemp(prefix="orvane-nobody-")
        self.addCleanup(shutil.rmtree, self.home, True)
        os.chown(self.home, NOBODY, NOBODY)

    def test_a_start_that_cannot_ask_says_how_to_start(self):
        env = {
            "PATH": "/usr/bin:/bin",
            "DISPLAY": self.harness.display,
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.home,
            "LANG": "C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "NO_AT_BRIDGE": "1",
        }
        program = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", self.binary],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        )
        try:
            # The dialog is the program's only window; closing it ends the launcher.
            deadline = time.monotonic() + 30
            while request_close(self.harness.display, "Orvane", None) == 0:
                self.assertIsNone(program.poll(), "the program ended without showing its message")
                self.assertLess(time.monotonic(), deadline, "no message was shown")
                time.sleep(0.2)
            out, err = program.communicate(timeout=20)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        text = err.decode("utf-8", "replace")
        self.assertEqual(program.returncode, 0, text)
        # pkexec's own reason still reaches the terminal, then the program's.
        self.assertTrue("Error getting authority" in text or "No authentication agent found" in text, text)
        self.assertIn("Orvane нужны права администратора", text)
        self.assertIn("«sudo orvane»", text)


def main():
    return run_suite(__doc__, "elevation", RightsNeeded)


if __name__ == "__main__":
    sys.exit(main())
