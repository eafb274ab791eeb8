"""End-to-end tests of the page's own start-up and screens in the real window: the welcome page of a
first run, the link check, the theme from the settings file, page lines in the application log, the
context menu and the close to the tray.

Run: python3 tests/e2e/test_page.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON) holding the current page build. The
tests share one application start and run in the order of their names: the first needs the fresh data
directory of that start.
"""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import WindowTestCase, run_suite, settings_record  # noqa: E402
from x11_close import request_close  # noqa: E402

SETTINGS_LIGHT = settings_record("e2e-profile")


class PageTest(WindowTestCase):
    shot_prefix = "page-"

    def wait_for_text(self, text, timeout=20.0):
        return self.session.wait_for("return document.body.innerText.includes(arguments[0])", timeout, text)

    def test_1_first_run_shows_the_welcome_page(self):
        self.session.wait_for("return location.pathname === '/firstRun'")
        self.wait_for_text("Добро пожаловать!")
        page = self.session.execute(
            "const input = document.querySelector('input');"
            "const button = [...document.querySelectorAll('button')].find(b => b.innerText.trim() === 'Продолжить');"
            "return {placeholder: input.placeholder, value: input.value, disabled: button.disabled,"
            " error: document.body.innerText.includes('Неподдерживаемый тип ссылки')};"
        )
        self.assertEqual(page, {"placeholder": "vless://...", "value": "", "disabled": False, "error": False})
        self.shot("first-run")

    def test_2_an_invalid_link_disables_continue(self):
        self.session.wait_for("return location.pathname === '/firstRun'")
        self.session.execute(
            "const input = document.querySelector('input');"
            "input.value = 'http://not-a-server';"
            "input.dispatchEvent(new Event('input', {bubbles: true}));"
            "input.dispatchEvent(new KeyboardEvent('keyup', {bubbles: true, key: 'r'}));"
        )
        self.wait_for_text("Неподдерживаемый тип ссылки")
        disabled = self.session.wait_for(
            "const b = [...document.querySelectorAll('button')].find(b => b.innerText.trim() === 'Продолжить');"
            "return b.disabled;"
        )
        self.assertTrue(disabled)
        self.shot("first-run-invalid")

    def test_3_a_light_settings_file_starts_light(self):
        with open(os.path.join(self.harness.data_dir(), "configuration.dat"), "w", encoding="utf-8") as f:
            json.dump(SETTINGS_LIGHT, f, separators=(",", ":"))
        self.session.navigate("/needAdmin")
        self.session.wait_for("return document.documentElement.dataset.theme === 'light'")
        background = self.session.execute("return getComputedStyle(document.body).backgroundColor")
        self.assertEqual(background, "rgb(245, 247, 250)")
        self.shot("light-theme")

    def test_4_page_errors_reach_the_application_log(self):
        self.session.execute("setTimeout(() => { throw new Error('e2e page line'); }, 0);")
        wanted = "[error][fe] Frontend error: e2e page line"
        deadline = time.monotonic() + 20
        text = ""
        while time.monotonic() < deadline:
            with open(self.harness.app_log_path(), encoding="utf-8", errors="replace") as f:
                text = f.read()
            if wanted in text:
                break
            time.sleep(0.1)
        self.assertIn(wanted, text)

    def test_5_right_click_opens_the_context_menu_inside_the_bounds(self):
        script = (
            "const row = document.createElement('div');"
            "row.className = 'with-context';"
            "row.style.cssText = 'position:fixed;inset:0;';"
            "document.body.appendChild(row);"
            "const click = (x, y) => row.dispatchEvent(new MouseEvent('contextmenu',"
            " {bubbles: true, cancelable: true, clientX: x, clientY: y}));"
            "click(340, 590);"
            "await new Promise(r => setTimeout(r, 100));"
            "document.body.click();"
            "await new Promise(r => setTimeout(r, 100));"
            "click(340, 590);"
            "await new Promise(r => setTimeout(r, 100));"
            "const menu = document.querySelector('[role=menu]');"
            "const box = menu && menu.getBoundingClientRect();"
            "row.remove();"
            "return menu && {left: box.left, top: box.top, width: box.width,"
            " innerWidth: innerWidth, innerHeight: innerHeight};"
        )
        box = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            f"(async () => {{ {script} }})().then(done, e => done(String(e)));"
        )
        self.assertIsInstance(box, dict, box)
        # The second opening knows the menu's size: it opens to the left of the pointer, its corner inside
        # the page less 7 pixels (plus the menu's 6-pixel margin).
        self.assertLess(box["left"], 340)
        self.assertGreaterEqual(box["left"], 0)
        self.assertGreaterEqual(box["top"], 0)
        self.assertLessEqual(box["left"], box["innerWidth"] - 7 + 6)
        self.assertLessEqual(box["top"], box["innerHeight"] - 7 + 6)
        self.session.execute("document.body.click();")

    @unittest.skipUnless(os.geteuid() == 0, "the program is elevated only when run as root")
    def test_6_closing_while_elevated_hides_the_window(self):
        self.assertEqual(self.session.invoke("plugin:window|is_visible", {"label": "main"})["value"], True)
        self.assertEqual(request_close(self.harness.display, "Orvane", (350, 600)), 1)
        deadline = time.monotonic() + 20
        visible = True
        while time.monotonic() < deadline:
            visible = self.session.invoke("plugin:window|is_visible", {"label": "main"})["value"]
            if visible is False:
                break
            time.sleep(0.1)
        self.assertIs(visible, False)
        # The program goes on running in the tray.
        self.assertTrue(all(os.path.exists(f"/proc/{pid}") for pid in self.harness.app_pids))
        self.assertTrue(self.session.invoke("plugin:window|show", {"label": "main"})["ok"])


def main():
    return run_suite(__doc__, "e2e page", PageTest)


if __name__ == "__main__":
    sys.exit(main())
