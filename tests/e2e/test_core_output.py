"""End-to-end run of the core's output into the real window: a burst of lines reaches the page as one batch
of "log" events (the oldest beyond 1000 replaced by one note of how many were skipped), the log panel
holds the newest 1000, the day's log every line; and a page that doesn't listen gets nothing.

Run: python3 tests/e2e/test_core_output.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON) holding the current page build, with
the stand-in core at "bin/orvane_core" beside it (scripts/test-e2e.sh builds both). The tests share one
application start and run in the order of their names.
"""

import json
import os
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import LOG_PANEL_LINES, OPEN_LOG_PANEL, WindowTestCase, run_suite  # noqa: E402

SKIPPED = "… пропущено строк: "

# Counts the "log" events and the tasks that delivered them: events of one batch share one task.
WATCH = """
const seen = (window.__e2eLog = {lines: [], tasks: 0});
const deliver = window.__ORVANE_EVENT__;
let inTask = false;
window.__ORVANE_EVENT__ = (e) => {
  if (e.event === 'log') {
    if (!inTask) {
      inTask = true;
      seen.tasks++;
      queueMicrotask(() => (inTask = false));
    }
    seen.lines.push(e.payload);
  }
  return deliver(e);
};
"""

class CoreOutputTest(WindowTestCase):
    shot_prefix = "core-output-"

    def data_path(self, *parts):
        return os.path.join(self.harness.data_dir(), *parts)

    def profile(self, behaviour):
        """A profile whose core behaves so; answers its id."""
        profile = str(uuid.uuid4())
        os.makedirs(self.data_path("profiles"), exist_ok=True)
        config = {"outbounds": [{"server": "127.0.0.1", "tag": "PROXY"}], "fake_core": behaviour}
        with open(self.data_path("profiles", profile + ".json"), "w", encoding="utf-8") as f:
            json.dump({"name": "output", "login": "", "config": config}, f)
        return profile

    def day_log_lines(self):
        logs = self.data_path("logs")
        names = [n for n in os.listdir(logs) if n.startswith("core-")] if os.path.isdir(logs) else []
        if not names:
            return []
        with open(os.path.join(logs, names[0]), encoding="utf-8") as f:
            return f.read().splitlines()

    def test_1_a_burst_reaches_the_page_in_one_batch_and_the_panel_keeps_the_newest(self):
        lines = [f"line {i}" for i in range(3000)]
        profile = self.profile({"writes": [{"text": "".join(line + "\n" for line in lines)}]})
        with open(self.data_path("first_run_done"), "w") as f:
            f.write("ok")
        self.session.navigate("/")
        # The card names the profile once the screen has loaded it; it listens for "log" right after. The
        # native side sends "log" only to a page that listens: a probe line that comes through says it does.
        self.session.wait_for("return document.body.innerText.includes('output')")
        self.session.execute(WATCH)
        deadline = time.monotonic() + 60
        while "e2e probe" not in self.session.execute("return window.__e2eLog.lines"):
            self.assertLess(time.monotonic(), deadline, "the page never listened for log lines")
            self.session.invoke("plugin:event|emit", {"event": "log", "payload": "e2e probe"})
            time.sleep(0.1)
        # The probe reaches the page's store at the next frame: after two, it is there, and the burst's
        # lines come to a store of their own.
        self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
        )
        self.session.execute("window.__e2eLog.lines = []; window.__e2eLog.tasks = 0;")
        self.session.execute(OPEN_LOG_PANEL)
        started = self.session.invoke("start_vpn", {"profile": profile, "logging": True})
        self.assertEqual(started, {"ok": True, "value": None})
        self.addCleanup(self.session.invoke, "stop_vpn")

        seen = self.session.wait_for(
            "const seen = window.__e2eLog; return seen.lines.at(-1) === 'line 2999' && seen", timeout=20
        )
        # The burst comes within one write interval, as a rule: the page gets one note of the 2001 lines
        # skipped and the newest 999, 1000 entries in one task. Every line is either shown or counted,
        # and a handful of tasks carry them all, never one per line.
        self.assertEqual(seen["lines"][-999:], lines[2001:])
        notes = [int(line[len(SKIPPED) :]) for line in seen["lines"] if line.startswith(SKIPPED)]
        self.assertEqual(sum(notes) + len(seen["lines"]) - len(notes), len(lines))
        self.assertLessEqual(len(seen["lines"]), 1000 * seen["tasks"])
        self.assertLessEqual(seen["tasks"], 3)
        self.assertEqual(self.day_log_lines(), lines)
        # The panel holds the last 1000 entries, the note among them when the burst came in one batch.
        self.session.wait_for(
            "const box = document.querySelector('[role=log]');"
            " box.scrollTop = box.scrollHeight; box.dispatchEvent(new Event('scroll'));"
            " return [...box.shadowRoot.querySelectorAll('pre')].at(-1)?.textContent === 'line 2999'"
        )
        panel = self.session.execute_async(LOG_PANEL_LINES)
        self.assertEqual(panel, seen["lines"][-1000:])
        if seen["tasks"] == 1:
            self.assertEqual(panel[0], SKIPPED + "2001")
        self.shot("panel")
        self.session.wait_for(
            "const box = document.querySelector('[role=log]');"
            " box.scrollTop = 0; box.dispatchEvent(new Event('scroll'));"
            " return box.shadowRoot.querySelector('pre')?.textContent === arguments[0]",
            20,
            panel[0],
        )
        self.shot("panel-top")
        self.assertEqual(self.session.invoke("stop_vpn"), {"ok": True, "value": None})

    def test_2_a_page_that_does_not_listen_gets_no_lines(self):
        profile = self.profile({"writes": [{"text": "unheard\n"}]})
        # The settings screen doesn't collect core output.
        self.session.navigate("/settings")
        self.session.wait_for("return document.readyState === 'complete' && !!window.__ORVANE_EVENT__")
        self.session.execute(WATCH)
        self.assertEqual(self.session.invoke("start_vpn", {"profile": profile, "logging": True})["ok"], True)
        self.addCleanup(self.session.invoke, "stop_vpn")
        deadline = time.monotonic() + 20
        while "unheard" not in self.day_log_lines() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("unheard", self.day_log_lines())
        time.sleep(0.5)
        self.assertEqual(self.session.execute("return window.__e2eLog"), {"lines": [], "tasks": 0})
        self.assertEqual(self.session.invoke("stop_vpn"), {"ok": True, "value": None})


if __name__ == "__main__":
    sys.exit(run_suite(__doc__, "e2e core output", CoreOutputTest))
