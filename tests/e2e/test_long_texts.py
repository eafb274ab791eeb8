"""End-to-end test of the page's texts that the native side hands on: each command that takes a text, given
one of 16 MiB, answers (a success or an error), and the program lives on and answers the next call. Texts
for show (window and tray titles, tooltips, menu texts, notifications) are cut to their bounds at a
character's end.

Run: python3 tests/e2e/test_long_texts.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import WindowTestCase, run_suite  # noqa: E402

BIG = "<16 MiB>"  # stands for the long text in the rows' arguments; the page makes the text itself
MAX_TITLE_BYTES = 1024

# Each row: the command and its arguments. Every BIG in the arguments' strings becomes the long text.
ROWS = [
    ("plugin:window|set_title", {"label": "main", "value": BIG}),
    ("plugin:window|set_title", {"label": "main", "title": BIG}),
    ("plugin:tray|new", {"id": "e2e-long", "title": BIG, "tooltip": BIG}),
    ("plugin:tray|set_title", {"id": "e2e-long", "title": BIG}),
    ("plugin:tray|set_tooltip", {"id": "e2e-long", "tooltip": BIG}),
    ("plugin:menu|new", {"items": [{"id": "e2e", "text": BIG}, {"id": BIG, "text": "short"}]}),
    ("plugin:notification|notify", {"title": BIG, "body": BIG}),
    ("plugin:notification|show", {"title": "", "body": BIG}),
    ("plugin:opener|open_url", {"url": "https://example.invalid/" + BIG}),
    ("plugin:opener|open_path", {"path": BIG}),
    ("plugin:event|emit", {"event": "e2e-long", "payload": BIG}),
    ("plugin:event|emit", {"event": BIG, "payload": None}),
    ("plugin:log|log", {"level": 3, "message": BIG}),
    ("plugin:fs|write_text_file", {"path": "long.txt", "contents": BIG, "baseDir": "AppData"}),
    ("plugin:fs|exists", {"path": BIG, "baseDir": "AppData"}),
    ("plugin:path|basename", {"path": BIG}),
    ("plugin:app|set_app_theme", {"theme": BIG}),
    ("plugin:tray|get_by_id", {"id": BIG}),
    (BIG, {}),
]

# Calls the command with the long text put in, and answers {ok, size of the answer as JSON, its head} so
# that no megabytes travel back through the driver.
CALL = """
const done = arguments[arguments.length - 1];
window.__E2E_LONG__ = window.__E2E_LONG__ || 'x'.repeat(16 << 20);
const fill = (v) => typeof v === 'string' ? v.replaceAll(arguments[2], window.__E2E_LONG__)
  : Array.isArray(v) ? v.map(fill)
  : v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fill(x)]))
  : v;
const cmd = fill(arguments[0]);
const args = fill(arguments[1]);
const answer = (ok, v) => done({ok, size: JSON.stringify(v === undefined ? null : v).length,
                                head: typeof v === 'string' ? v.slice(0, 200) : v});
window.__ORVANE_IPC__({cmd, args}).then(v => answer(true, v), e => answer(false, e));
"""


class LongTextTest(WindowTestCase):
    shot_prefix = "long-"

    def call(self, cmd, args):
        return self.session.execute_async(CALL, cmd, args, BIG)

    def test_every_command_taking_a_text_answers_and_the_program_lives_on(self):
        for cmd, args in ROWS:
            with self.subTest(cmd=cmd[:40], args=sorted(args)):
                answer = self.call(cmd, args)
                self.assertIn("ok", answer)
                # Alive and answering: the next call gets its answer.
                self.assertEqual(self.session.invoke("is_dev"), {"ok": True, "value": False})
        menu = self.call("plugin:menu|new", {"items": [{"id": "e2e", "text": BIG}]})
        self.assertTrue(menu["ok"], menu)
        shown = self.call("plugin:tray|set_menu", {"id": "e2e-long", "menu": menu["head"]})
        self.assertTrue(shown["ok"], shown)
        self.assertEqual(self.session.invoke("is_dev"), {"ok": True, "value": False})
        self.session.invoke("plugin:tray|remove_by_id", {"id": "e2e-long"})
        self.shot("after")

    def test_a_long_window_title_is_cut_at_a_characters_end(self):
        for text, expected in (("x", "x" * MAX_TITLE_BYTES), ("€", "€" * (MAX_TITLE_BYTES // 3))):
            with self.subTest(text=text):
                answer = self.session.execute_async(
                    "const done = arguments[arguments.length - 1];"
                    "window.__ORVANE_IPC__({cmd: 'plugin:window|set_title',"
                    " args: {label: 'main', value: arguments[0].repeat(1 << 20)}}).then(done, done);",
                    text,
                )
                self.assertIsNone(answer)
                title = self.session.invoke("plugin:window|title", {"label": "main"})
                self.assertEqual(title, {"ok": True, "value": expected})
        self.assertTrue(self.session.invoke("plugin:window|set_title", {"label": "main", "value": "Orvane"})["ok"])


def main():
    return run_suite(__doc__, "e2e", LongTextTest)


if __name__ == "__main__":
    sys.exit(main())
