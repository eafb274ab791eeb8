"""End-to-end look of the settings screen's process picker and of the toasts, in both themes, in the real
window: what the computed colours and boxes are, and screenshots of each for a person to look at.

Run: python3 tests/e2e/test_settings.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON) holding the current page build. The
tests share one application start; each writes the settings file of its theme and loads the page afresh.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import HarnessError, WindowTestCase, _kill, request, run_suite, settings_record  # noqa: E402

# W3C WebDriver's key for an element reference in answers and arguments.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# Programs with names of our own for the picker to offer: copies of sleep, running while the tests do. The
# second name is wider than the picker's field.
LONG_NAME = "e2e-picker-beta-with-a-name-wider-than-the-field"
SLEEPERS = ("e2e-picker-alpha", LONG_NAME, "e2e-picker-gamma")

PROFILE_ID = "0b7d1c2e-3f4a-4b5c-8d6e-7f8091a2b3c4"
PROFILE = {
    "name": "e2e",
    "login": "",
    "config": {
        "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "orvane-tun"}],
        "outbounds": [
            {"tag": "PROXY", "type": "vless", "server": "127.0.0.1", "server_port": 443},
            {"tag": "DIRECT", "type": "direct"},
        ],
    },
}


# The settings screen runs once it has asked the application's version.
SETTINGS_READY = "document.querySelector('[data-version=app]')?.textContent.trim().length > 1"


# Page helpers: any CSS colour (oklab and color-mix included) as sRGB bytes laid over a backdrop, read back
# from a canvas; the backdrop of an element is the first ancestor background that is not transparent; and
# the WCAG contrast ratio of two colours.
PAGE_HELPERS = """
const canvas = document.createElement('canvas');
canvas.width = canvas.height = 1;
const ctx = canvas.getContext('2d', {willReadFrequently: true});
const rgb = (colour, under = 'white') => {
  ctx.clearRect(0, 0, 1, 1);
  ctx.fillStyle = under; ctx.fillRect(0, 0, 1, 1);
  ctx.fillStyle = colour; ctx.fillRect(0, 0, 1, 1);
  return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
};
const clear = (colour) => { ctx.clearRect(0, 0, 1, 1); ctx.fillStyle = colour; ctx.fillRect(0, 0, 1, 1);
  return ctx.getImageData(0, 0, 1, 1).data[3] === 0; };
const backdrop = (element) => {
  const layers = [];
  for (let node = element; node; node = node.parentElement) {
    const colour = getComputedStyle(node).backgroundColor;
    if (!clear(colour)) { layers.push(colour); }
  }
  let base = rgb(getComputedStyle(document.body).backgroundColor);
  for (const colour of layers.reverse()) { base = rgb(colour, `rgb(${base})`); }
  return base;
};
const luminance = (c) => { const [r, g, b] = c.map((v) => { v /= 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
const contrast = (element) => {
  const back = backdrop(element);
  const fore = rgb(getComputedStyle(element).color, `rgb(${back})`);
  const [a, b] = [luminance(fore), luminance(back)].sort((x, y) => y - x);
  return Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100;
};
const themeColour = (name) => { const probe = document.createElement('span');
  probe.style.color = `var(--color-${name})`; document.body.appendChild(probe);
  const value = rgb(getComputedStyle(probe).color); probe.remove(); return value; };
"""


class SettingsLookTest(WindowTestCase):
    shot_prefix = "settings-"
    # The programs that run while the picker is open, under these names.
    sleeper_names = SLEEPERS
    sleepers = []
    sleeper_dir = None

    @classmethod
    def setUpClass(cls):
        cls.sleeper_dir = tempfile.mkdtemp(prefix="orvane-e2e-sleepers-")
        cls.sleepers = []
        for name in cls.sleeper_names:
            path = os.path.join(cls.sleeper_dir, name)
            shutil.copy(shutil.which("sleep"), path)
            cls.sleepers.append(subprocess.Popen([path, "600"]))
        try:
            super().setUpClass()
        except BaseException:
            cls.stop_sleepers()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.stop_sleepers()

    @classmethod
    def stop_sleepers(cls):
        for sleeper in cls.sleepers:
            _kill(sleeper.pid, grace=1.0)
            sleeper.wait()
        cls.sleepers = []
        shutil.rmtree(cls.sleeper_dir, ignore_errors=True)

    # --- helpers ---------------------------------------------------------------------------------------

    def webdriver(self, method, path, body=None):
        return request(method, f"{self.session.base}/session/{self.session.id}{path}", body)

    def element(self, css):
        return self.webdriver("POST", "/element", {"using": "css selector", "value": css})[ELEMENT_KEY]

    def element_by_xpath(self, xpath):
        return self.webdriver("POST", "/element", {"using": "xpath", "value": xpath})[ELEMENT_KEY]

    def click(self, element):
        self.webdriver("POST", f"/element/{element}/click", {})

    def type_into(self, element, text):
        self.webdriver("POST", f"/element/{element}/value", {"text": text})

    def evaluate(self, script, *args):
        return self.session.execute(PAGE_HELPERS + script, *args)

    def open_page(self, theme, path, ready):
        """Loads the page at `path` with the settings of `theme`; `ready` is a script expression that holds
        once the screen runs (the prerendered shell shows the same markup before its buttons work)."""
        data = self.harness.data_dir()
        os.makedirs(os.path.join(data, "profiles"), exist_ok=True)
        with open(os.path.join(data, "first_run_done"), "w", encoding="utf-8") as f:
            f.write("ok")
        with open(os.path.join(data, "profiles", PROFILE_ID + ".json"), "w", encoding="utf-8") as f:
            json.dump(PROFILE, f, indent=2)
        with open(os.path.join(data, "configuration.dat"), "w", encoding="utf-8") as f:
            json.dump(settings_record(PROFILE_ID, theme), f, separators=(",", ":"))
        self.session.navigate(path)
        self.session.wait_for(
            "return location.pathname === arguments[0] && document.documentElement.dataset.theme === arguments[1]"
            f" && ({ready})",
            20,
            path,
            theme,
        )
        # No window manager runs under Xvfb: give the window the keyboard focus as one would, so that the
        # page's focus styles apply.
        self.assertTrue(self.session.invoke("plugin:window|set_focus", {"label": "main"})["ok"])

    def option(self, name):
        """The picker's list entry for a name, found by its text."""
        index = self.session.wait_for(
            "const items = [...document.querySelectorAll('#processList ul.options > li')];"
            "const i = items.findIndex(li => li.textContent.trim() === arguments[0]);"
            "return i < 0 ? null : String(i + 1);",
            20,
            name,
        )
        return self.element(f"#processList ul.options > li:nth-child({index})")

    def chips(self):
        return self.session.execute(
            "return [...document.querySelectorAll('#processList ul.selected > li')]"
            ".map(li => li.textContent.trim());"
        )

    def filter_field(self):
        return self.element("#processList div.multiselect > ul.selected > input")

    def choose(self, name):
        # A narrow window closes the list after each choice: open it again through the filter field.
        field = self.filter_field()
        self.click(field)
        self.type_into(field, name)
        self.click(self.option(name))

    def hold_toasts(self):
        """A short-lived toast could be gone before a busy machine gets the pointer to it: before a toast
        is asked for, the toaster is told that the pointer came, as the real one will."""
        self.session.wait_for("return !!document.querySelector('.toaster')")
        self.session.execute("document.querySelector('.toaster').dispatchEvent(new MouseEvent('mouseenter'))")

    def wait_for_toast(self, text):
        """Waits for a toast and rests the pointer on it, which holds every toast's timer. The toast slides
        in from above the window: the pointer goes to where it comes to rest (its box without the slide's
        transform) as soon as it is wholly in the window, and the toast is then waited on to rest."""
        mark = f"toast-{len(text)}-{abs(hash(text))}"
        centre = self.session.wait_for(
            "const bar = [...document.querySelectorAll('.toaster .base')]"
            ".find(e => e.textContent.includes(arguments[0]));"
            "if (!bar) return null;"
            "bar.dataset.e2e = arguments[1];"
            "const r = bar.getBoundingClientRect();"
            "if (r.top < 0 || r.bottom > innerHeight || r.width === 0) return null;"
            "let x = 0, y = 0;"
            "for (let n = bar; n; n = n.offsetParent) { x += n.offsetLeft; y += n.offsetTop; }"
            "return [Math.round(x + bar.offsetWidth / 2), Math.round(y + bar.offsetHeight / 2)];",
            60,
            text,
            mark,
        )
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}}
        pointer["actions"] = [{"type": "pointerMove", "origin": "viewport", "x": centre[0], "y": centre[1]}]
        self.webdriver("POST", "/actions", {"actions": [pointer]})
        self.session.wait_settled(f".toaster .base[data-e2e='{mark}']")

    def wait_mark_drawn(self, text):
        """Waits until the toast's mark has drawn itself (its own animation) and rests."""
        mark = self.session.wait_for(
            "const bar = [...document.querySelectorAll('.toaster .base')]"
            ".find(e => e.textContent.includes(arguments[0]));"
            "return (bar && bar.querySelector('.indicator .status > *')) || null;",
            20,
            text,
        )
        self.session.wait_settled(mark)

    def toast_icon_box(self, text):
        """The toast's icon as drawn: the size of its mark (check or cross), the offset of the mark's centre
        from the loader ring's under it, and whether the mark's holder paints no background."""
        return self.evaluate(
            "const bar = [...document.querySelectorAll('.toaster .base')]"
            ".find(e => e.textContent.includes(arguments[0]));"
            "const ring = bar.querySelector('.indicator');"
            "const mark = ring.querySelector('.status > *'); const holder = mark.parentElement;"
            "const a = ring.getBoundingClientRect(); const b = mark.getBoundingClientRect();"
            "return {ring: [a.width, a.height], mark: [mark.offsetWidth, mark.offsetHeight],"
            " offset: [Math.round(b.left + b.width / 2 - a.left - a.width / 2),"
            "          Math.round(b.top + b.height / 2 - a.top - a.height / 2)],"
            " markBackground: clear(getComputedStyle(holder).backgroundColor)};",
            text,
        )

    # --- tests -----------------------------------------------------------------------------------------

    def check_picker(self, theme):
        self.open_page(theme, "/settings", SETTINGS_READY)
        # A click that comes while the screen is still settling can be lost: press until the dialog opens.
        for _ in range(3):
            self.click(self.element_by_xpath("//button[normalize-space()='Добавить процессы']"))
            try:
                self.session.wait_for("return document.getElementById('processList').open", 3)
                break
            except HarnessError:
                pass
        self.session.wait_for("return !!document.querySelector('#processList div.multiselect')")
        self.choose("e2e-picker-alpha")
        self.choose(LONG_NAME)
        self.assertEqual(self.chips(), ["e2e-picker-alpha", LONG_NAME])
        field = self.filter_field()
        self.click(field)
        self.type_into(field, "e2e-picker")
        self.session.wait_for("return !!document.querySelector('#processList ul.options:not(.hidden) > li')")
        # The list's opening transition and the chips' own.
        self.session.wait_settled("#processList div.multiselect")
        self.shot(f"picker-{theme}")

        looks = self.evaluate(
            "const box = document.querySelector('#processList div.multiselect');"
            "const chip = box.querySelector('ul.selected > li');"
            "const field = box.querySelector('ul.selected > input');"
            "const options = [...box.querySelectorAll('ul.options > li')];"
            "const style = getComputedStyle(box);"
            "return {options: Math.min(...options.map(contrast)), chip: contrast(chip), field: contrast(field),"
            " list: rgb(getComputedStyle(box.querySelector('ul.options')).backgroundColor),"
            " base: themeColour('base-100'), focused: document.activeElement === field,"
            " ring: style.outlineStyle, ringColour: rgb(style.outlineColor), text: themeColour('base-content')};"
        )
        self.assertTrue(looks["focused"], looks)
        # Readable text (WCAG AA) on the list, the chips and the filter field; the list has the theme's
        # background; the focus ring is the theme's outline in its text colour.
        for part in ("options", "chip", "field"):
            self.assertGreaterEqual(looks[part], 4.5, f"{part}: {looks}")
        self.assertEqual(looks["list"], looks["base"], looks)
        self.assertEqual(looks["ring"], "solid", looks)
        self.assertEqual(looks["ringColour"], looks["text"], looks)
        # A long name wraps in its chip: the dialog stays inside the window.
        right = self.session.execute(
            "return document.querySelector('#processList .modal-box').getBoundingClientRect().right"
        )
        self.assertLessEqual(right, self.session.execute("return window.innerWidth"))

        # A chosen entry stays in the list, and a click there takes it out of the choice again.
        offered = self.session.execute(
            "return [...document.querySelectorAll('#processList ul.options > li')].map(li => li.textContent.trim())"
        )
        self.assertEqual(offered, list(SLEEPERS))
        self.click(self.option("e2e-picker-alpha"))
        self.session.wait_for(
            "return document.querySelectorAll('#processList ul.selected > li').length === 1"
        )
        self.assertEqual(self.chips(), [LONG_NAME])

    def test_1_picker_dark(self):
        self.check_picker("dark")

    def test_2_picker_light(self):
        self.check_picker("light")

    def check_toasts(self, theme):
        # Loading: the manual update check; success: Save; error: the adapter check of a connect that
        # makes no adapter (or, unelevated, the administrator notice).
        shown = {}
        self.open_page(theme, "/settings", SETTINGS_READY)
        self.hold_toasts()
        self.click(self.element("[data-version='app']"))
        self.wait_for_toast("Проверка обновлений...")
        self.shot(f"toast-loading-{theme}")

        self.hold_toasts()
        self.click(self.element("[data-action='save']"))
        self.wait_for_toast("Настройки сохранены")
        self.wait_mark_drawn("Настройки сохранены")
        self.shot(f"toast-success-{theme}")
        shown["success"] = self.toast_icon_box("Настройки сохранены")

        self.open_page(theme, "/", "document.body.innerText.includes('127.0.0.1')")
        self.hold_toasts()
        self.click(self.element("#connectButton"))
        error_text = "Ошибка при создании подключения" if os.geteuid() == 0 else "Запустите приложение"
        self.wait_for_toast(error_text)
        self.wait_mark_drawn(error_text)
        self.shot(f"toast-error-{theme}")
        shown["error"] = self.toast_icon_box(error_text)
        self.session.invoke("stop_vpn")

        # The mark covers the ring under it, centred on it, with no background of its own.
        for kind, box in shown.items():
            self.assertEqual(box["mark"], box["ring"], f"{kind}: {box}")
            self.assertEqual(box["offset"], [0, 0], f"{kind}: {box}")
            self.assertTrue(box["markBackground"], f"{kind}: {box}")

    def test_3_toasts_dark(self):
        self.check_toasts("dark")

    def test_4_toasts_light(self):
        self.check_toasts("light")


def main():
    return run_suite(__doc__, "e2e settings", SettingsLookTest)


if __name__ == "__main__":
    sys.exit(main())
