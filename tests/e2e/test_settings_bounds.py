"""End-to-end look of the settings screen in both themes, in the real window: the process picker with 30 long
names chosen keeps its dialog, its option list and its buttons inside the 600-px window (the chips scroll
in their own area), and the screen's 12-px notices read at 4.5:1 or better.

Run: python3 tests/e2e/test_settings_bounds.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON) holding the current page build. The
tests share one application start; each loads the page afresh with the settings of its theme.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import run_suite  # noqa: E402
from test_settings import SETTINGS_READY, SettingsLookTest  # noqa: E402

# Thirty programs with names of 24 characters, each wider than half the picker's field.
NAMES = [f"e2e-bounds-process-{i:05d}" for i in range(30)]


class SettingsBoundsTest(SettingsLookTest):
    shot_prefix = "settings-bounds-"
    sleeper_names = NAMES

    def inside_window(self, css, what):
        top, bottom, left, right = self.session.execute(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            " return [r.top, r.bottom, r.left, r.right];",
            css,
        )
        self.assertGreaterEqual(top, 0, what)
        self.assertLessEqual(bottom, 600, what)
        self.assertGreaterEqual(left, 0, what)
        self.assertLessEqual(right, 350, what)

    def pick(self, name):
        """Chooses a name through the filter field. Focused from the page: once the chips scroll, the
        driver's hit test of the field inside their area is unreliable; the keys and the click on the
        option are the driver's own."""
        self.session.execute("document.querySelector('#processList div.multiselect > ul.selected > input').focus()")
        self.type_into(self.filter_field(), name)
        self.click(self.option(name))

    def check_bounds(self, theme):
        self.open_page(theme, "/settings", SETTINGS_READY)
        # The notices under the process list and the fine settings: 12-px text on its own tint.
        ratios = self.evaluate(
            "return [...document.querySelectorAll('[data-notice]')].map(e => [e.dataset.notice, contrast(e)]);"
        )
        self.assertEqual([name for name, _ in ratios], ["process", "resave"])
        for name, ratio in ratios:
            self.assertGreaterEqual(ratio, 4.5, f"{theme} notice {name}")

        self.session.execute(
            "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Добавить процессы').click()"
        )
        self.session.wait_for("return !!document.querySelector('#processList[open] div.multiselect')", 20)
        for name in NAMES:
            self.pick(name)
        self.assertEqual(self.chips(), NAMES)
        # The option list open under the chips, as when the user picks one more.
        self.session.execute("document.querySelector('#processList div.multiselect > ul.selected > input').focus()")
        self.type_into(self.filter_field(), "e2e")
        self.session.wait_for("return !!document.querySelector('#processList ul.options > li')", 20)
        self.shot(f"picker-{theme}")
        self.inside_window("#processList .modal-box", "the dialog")
        self.inside_window("#processList [data-picker=save]", "Сохранить")
        self.inside_window("#processList ul.options", "the option list")
        # The chips scroll in their own area.
        scrolls = self.session.execute(
            "const ul = document.querySelector('#processList ul.selected');"
            " return ul.scrollHeight > ul.clientHeight && getComputedStyle(ul).overflowY === 'auto';"
        )
        self.assertTrue(scrolls)
        self.session.execute("document.querySelector('#processList').close()")

    def test_1_picker_dark(self):
        self.check_bounds("dark")

    def test_2_picker_light(self):
        self.check_bounds("light")

    # The look tests of the class this one builds on run in their own file.
    test_3_toasts_dark = test_4_toasts_light = None


if __name__ == "__main__":
    sys.exit(run_suite(__doc__, "e2e settings bounds", SettingsBoundsTest))
