"""The window tests' own harness: the closing count line counts tests (not sub-tests), and a test that ends
the program doesn't take the next test of its class with it.

Run: python3 tests/e2e/test_harness.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON).
"""

import io
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import WindowTestCase, count_tests, run_suite  # noqa: E402


def run_inner(*cases):
    """Runs test cases quietly; answers their result."""
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(case) for case in cases])
    return unittest.TextTestRunner(stream=io.StringIO(), verbosity=0).run(suite)


class Passes(unittest.TestCase):
    def test_passes(self):
        pass

    def test_skipped(self):
        self.skipTest("skipped on purpose")


class FailsInSubTests(unittest.TestCase):
    def test_two_of_three_sub_tests_fail(self):
        for n in range(3):
            with self.subTest(n=n):
                self.assertEqual(n, 0)

    def test_sub_tests_fail_and_raise(self):
        for n in range(2):
            with self.subTest(n=n):
                raise RuntimeError("a sub-test's error")

    def test_passes_too(self):
        pass


class SetUpFails(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise RuntimeError("the class could not start")

    def test_never_runs(self):
        pass


class CountTest(unittest.TestCase):
    def test_counts_tests_not_sub_tests(self):
        cases = [
            ((Passes,), (1, 0, 1)),
            ((FailsInSubTests,), (1, 2, 0)),
            ((SetUpFails,), (0, 1, 0)),
            ((Passes, FailsInSubTests, SetUpFails), (2, 3, 1)),
        ]
        for classes, expected in cases:
            with self.subTest(classes=[c.__name__ for c in classes]):
                self.assertEqual(count_tests(run_inner(*classes)), expected)


class EndsTheProgram(WindowTestCase):
    """Its first test ends the program as a crash would; the second must find a program all the same."""

    ended = []

    def test_1_ends_the_program(self):
        for pid in self.harness.app_pids:
            os.kill(pid, signal.SIGKILL)
        type(self).ended.extend(self.harness.app_pids)

    def test_2_finds_a_fresh_program(self):
        self.assertEqual(self.session.invoke("is_dev"), {"ok": True, "value": False})
        self.assertTrue(self.harness.app_pids)
        self.assertFalse(set(self.harness.app_pids) & set(type(self).ended))


class FreshStartTest(unittest.TestCase):
    def test_a_test_that_ends_the_program_does_not_sink_the_next(self):
        EndsTheProgram.binary = self.binary
        EndsTheProgram.artifacts = os.path.join(self.artifacts, "ends-the-program")
        result = run_inner(EndsTheProgram)
        self.assertEqual(result.failures + result.errors, [])
        self.assertEqual(count_tests(result), (2, 0, 0))


def main():
    return run_suite(__doc__, "e2e harness", CountTest, FreshStartTest)


if __name__ == "__main__":
    sys.exit(main())
