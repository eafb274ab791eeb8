"""End-to-end run of the page's profile operations through to the core: a share link typed into the welcome
page becomes a profile file on disk, and that profile, started through the page's bridge, becomes the
runtime configuration of a running core, which stops again. Then the profile list as a mouse works it
(a real right button opens a row's menu and chooses nothing), and a core that ends at once, which the
button never shows as connected.

Run: python3 tests/e2e/test_profiles.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON) holding the current page build, with
the stand-in core at "bin/orvane_core" beside it (scripts/test-e2e.sh builds both). The tests share one
application start and run in the order of their names: each needs what the one before left.
"""

import contextlib
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import HarnessError, WindowTestCase, _alive, _descendants, request, run_suite  # noqa: E402
from x11_pointer import LEFT, RIGHT, Pointer  # noqa: E402

# W3C WebDriver's key for an element reference in answers and arguments.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

PUBLIC_KEY = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"
SHORT_ID = "6ba85179e30d4fc2"
USER_ID = "3f8b2c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f"
# A reality link as a server bot hands it out; its name has a flag, a Cyrillic word typed as such (not
# escaped) and an account tag, which the profile keeps as its login.
LINK = (
    f"vless://{USER_ID}@vpn.example.net:443?type=tcp&security=reality&encryption=none"
    f"&pbk={PUBLIC_KEY}&sid={SHORT_ID}&sni=www.example.com&fp=chrome&flow=xtls-rprx-vision"
    "#%F0%9F%87%B3%F0%9F%87%B1%20Нидерланды%20%5Buser_42%5D"
)
NAME = "\U0001f1f3\U0001f1f1 Нидерланды [user_42]"
LOGIN = "user_42"

# Page scripts for WebDriver's execute: elements of the main screen and the profile list.
CONNECT = "return document.getElementById('connectButton')"
CARD = "return document.querySelector('[aria-label=\"Выбрать конфигурацию\"]')"
ROW = "return document.querySelector(`label[for=\"profile-${arguments[0]}\"] span`)"
CHECKED = "return document.getElementById('profile-' + arguments[0]).checked"
MENU_ENTRY = "return [...document.querySelectorAll('[role=menuitem]')].find(e => e.innerText.includes(arguments[0]))"
CLOSE_PANEL = "return document.querySelector('section:not([inert]) [aria-label=\"Закрыть\"]')"
SETTLED = "document.getAnimations().length === 0"

PROFILE_FILE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.json$")


def two_space_layout(value, sort_keys=False):
    """The indented layout that both profile files and the runtime configuration use: two spaces per
    level, ": " after a key, non-ASCII text unescaped, no line break at the end."""
    return json.dumps(value, indent=2, ensure_ascii=False, sort_keys=sort_keys)


class ProfilesTest(WindowTestCase):
    shot_prefix = "profiles-"
    # Left by the first test for the ones after it.
    profile_id = None
    profile = None

    # --- helpers ---------------------------------------------------------------------------------------

    def webdriver(self, method, path, body=None):
        return request(method, f"{self.session.base}/session/{self.session.id}{path}", body)

    def element(self, xpath):
        found = self.webdriver("POST", "/element", {"using": "xpath", "value": xpath})
        return found[ELEMENT_KEY]

    def data_path(self, *parts):
        return os.path.join(self.harness.data_dir(), *parts)

    def read_text(self, *parts):
        # newline="" keeps the file's own line breaks, so a CR LF would not pass for the layout.
        with open(self.data_path(*parts), encoding="utf-8", newline="") as f:
            return f.read()

    def wait_until(self, check, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        while not check():
            self.assertLess(time.monotonic(), deadline, f"timed out waiting for {what}")
            time.sleep(0.1)

    def cores(self):
        """The running stand-in cores started by the application: pid to command line."""
        core = os.path.realpath(os.path.join(os.path.dirname(self.binary), "bin", "orvane_core"))
        found = {}
        for app in self.harness.app_pids:
            for pid in _descendants(app):
                try:
                    if os.path.realpath(os.readlink(f"/proc/{pid}/exe")) != core or not _alive(pid):
                        continue
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        found[pid] = f.read().decode("utf-8").split("\0")[:-1]
                except OSError:
                    continue
        return found

    def centre(self, script, *args):
        """The page position of the middle of the element that `script` answers."""
        found = self.session.execute(
            "const e = (() => {" + script + "})(); if (!e) return null;"
            " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
            *args,
        )
        self.assertIsNotNone(found, script)
        return found

    def status_text(self):
        return self.session.execute(CONNECT + ".closest('.flex-col').querySelector('p').textContent")

    def app_log(self):
        with open(self.harness.app_log_path(), encoding="utf-8") as f:
            return f.read()

    @contextlib.contextmanager
    def pointer(self):
        pointer = Pointer(self.harness.display, "Orvane", (350, 600))
        try:
            yield pointer
        finally:
            pointer.close()

    def open_profiles(self, pointer, row_id):
        """Opens the profile list with a click on the card; answers once the row of `row_id` lies still."""
        pointer.click(*self.centre(CARD))
        self.session.wait_for(
            "const r = document.getElementById('profile-' + arguments[0]).getBoundingClientRect();"
            " return r.right <= innerWidth && " + SETTLED,
            10.0,
            row_id,
        )

    def write_profile(self, profile_id, profile):
        with open(self.data_path("profiles", profile_id + ".json"), "w", encoding="utf-8") as f:
            f.write(two_space_layout(profile))

    def requires_profile(self):
        if ProfilesTest.profile_id is None:
            self.skipTest("no profile was created by the welcome page")

    # --- tests -----------------------------------------------------------------------------------------

    def test_1_a_link_typed_on_the_welcome_page_becomes_one_profile_file(self):
        self.session.wait_for("return location.pathname === '/firstRun'")
        self.session.wait_for("return document.body.innerText.includes('Добро пожаловать!')")
        self.assertFalse(os.path.exists(self.data_path("profiles")))

        field = self.element("//input[@placeholder='vless://...']")
        self.webdriver("POST", f"/element/{field}/click", {})
        self.webdriver("POST", f"/element/{field}/value", {"text": LINK})
        self.assertEqual(self.session.execute("return document.querySelector('input').value"), LINK)
        button = self.element("//button[normalize-space()='Продолжить']")
        self.session.wait_for("return !arguments[0].disabled", 10.0, {ELEMENT_KEY: button})
        # The button fades from its disabled look (the first keys were no link yet): the shot waits for it.
        self.session.wait_for("return document.getAnimations().length === 0")
        self.shot("link-typed")
        self.webdriver("POST", f"/element/{button}/click", {})

        # As root the program is elevated and the main screen stays; otherwise it asks for a restart.
        expected = "/" if os.geteuid() == 0 else "/needAdmin"
        self.session.wait_for("return location.pathname === arguments[0]", 20.0, expected)

        names = os.listdir(self.data_path("profiles"))
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], PROFILE_FILE)
        text = self.read_text("profiles", names[0])
        profile = json.loads(text)
        self.assertEqual(list(profile), ["name", "login", "config"])
        self.assertEqual(text, two_space_layout(profile))
        self.assertEqual((profile["name"], profile["login"]), (NAME, LOGIN))

        server = profile["config"]["outbounds"][0]
        self.assertEqual(server["tag"], "PROXY")
        self.assertEqual(
            (server["type"], server["server"], server["server_port"], server["uuid"], server["flow"]),
            ("vless", "vpn.example.net", 443, USER_ID, "xtls-rprx-vision"),
        )
        self.assertEqual(server["tls"]["server_name"], "www.example.com")
        self.assertEqual(
            server["tls"]["reality"], {"enabled": True, "public_key": PUBLIC_KEY, "short_id": SHORT_ID}
        )
        self.assertEqual([o["tag"] for o in profile["config"]["outbounds"]].count("PROXY"), 1)

        ProfilesTest.profile_id = names[0][: -len(".json")]
        ProfilesTest.profile = profile
        # The new profile is the current one: the page records it as the selected profile.
        self.wait_until(
            lambda: os.path.exists(self.data_path("configuration.dat"))
            and json.loads(self.read_text("configuration.dat")).get("selected") == ProfilesTest.profile_id,
            "the new profile to be recorded as selected",
        )

    def test_2_the_new_profile_leaves_the_window_intact(self):
        self.requires_profile()
        page = self.session.execute(
            "return {path: location.pathname, theme: document.documentElement.dataset.theme,"
            " size: [innerWidth, innerHeight], app: !!document.querySelector('body > div main'),"
            " welcome: document.body.innerText.includes('Добро пожаловать!')}"
        )
        self.assertEqual(page["size"], [350, 600])
        self.assertEqual(page["theme"], "dark")
        self.assertTrue(page["app"])
        self.assertFalse(page["welcome"])
        self.shot("after-create")

    def test_3_the_profile_runs_the_core_and_stops(self):
        self.requires_profile()
        core = os.path.join(os.path.dirname(self.binary), "bin", "orvane_core")
        self.assertTrue(os.access(core, os.X_OK), f"no core at {core}: scripts/test-e2e.sh builds the stand-in")
        session = self.session
        # Record every event that reaches the page, handing each on to the page's own handlers. Nothing
        # listens here: the events arrive because the page's stores listen to them.
        session.execute(
            "if (!window.__e2eEvents) {"
            "  window.__e2eEvents = [];"
            "  const deliver = window.__ORVANE_EVENT__;"
            "  window.__ORVANE_EVENT__ = (e) => { window.__e2eEvents.push(e.event); return deliver(e); };"
            "}"
        )
        events = "return window.__e2eEvents.filter(e => e.startsWith('vpn_'))"
        both = "const seen = window.__e2eEvents.filter(e => e.startsWith('vpn_')); return seen.length > 1 && seen"
        self.assertEqual(session.invoke("status_vpn"), {"ok": True, "value": False})

        started = session.invoke("start_vpn", {"profile": self.profile_id, "logging": True})
        self.assertEqual(started, {"ok": True, "value": None})
        text = self.read_text("orvane_config.json")
        self.assertEqual(text, two_space_layout(self.profile["config"], sort_keys=True))
        self.assertEqual(json.loads(text), self.profile["config"])

        running = self.cores()
        self.assertEqual(len(running), 1, running)
        self.assertEqual(
            list(running.values())[0][1:], ["run", "--disable-color", "-c", self.data_path("orvane_config.json")]
        )
        self.assertEqual(session.invoke("status_vpn"), {"ok": True, "value": True})
        self.assertEqual(session.wait_for(events), ["vpn_connected"])
        # With logging the core's output goes to the day's log.
        self.assertEqual(len([n for n in os.listdir(self.data_path("logs")) if n.startswith("core-")]), 1)

        self.assertEqual(session.invoke("stop_vpn"), {"ok": True, "value": None})
        self.assertEqual(session.wait_for(both), ["vpn_connected", "vpn_disconnected"])
        self.wait_until(lambda: not self.cores(), "the core to end")
        self.assertEqual(session.invoke("stop_vpn"), {"ok": False, "value": "Not running"})
        self.assertEqual(session.invoke("status_vpn"), {"ok": True, "value": False})
        self.assertEqual(session.execute(events), ["vpn_connected", "vpn_disconnected"])

    def test_4_a_right_click_on_a_row_opens_its_menu_and_chooses_nothing(self):
        self.requires_profile()
        session = self.session
        other = "0b7e6c1a-2f3d-4e5a-8b9c-0d1e2f3a4b5c"
        self.write_profile(other, dict(ProfilesTest.profile, name="Второй [other_7]"))
        session.navigate("/")
        session.wait_for("return document.querySelectorAll('label.with-context').length === 2")
        # Connected: choosing another row would now restart the core.
        started = session.invoke("start_vpn", {"profile": self.profile_id, "logging": False})
        self.assertEqual(started, {"ok": True, "value": None})
        session.wait_for(CONNECT + ".getAttribute('aria-label') === 'Отключиться'")
        core = list(self.cores())
        self.assertEqual(len(core), 1)

        with self.pointer() as pointer:
            self.open_profiles(pointer, other)
            pointer.click(*self.centre(ROW, other), button=RIGHT)
            try:
                menu = session.wait_for(
                    "const m = document.querySelector('[role=menu]'); return m && m.innerText", 20
                )
            except HarnessError:
                menu = None
            self.shot("row-menu")
            self.assertIsNotNone(menu, "no menu after a right click")
            self.assertIn("Переименовать", menu)
            self.assertTrue(session.execute(CHECKED, self.profile_id), "the right click changed the choice")
            self.assertFalse(session.execute(CHECKED, other), "the right click chose the row")
            self.assertEqual(list(self.cores()), core, "the right click restarted the core")

            # The menu's rename puts the focus in the dialog's field.
            pointer.click(*self.centre(MENU_ENTRY, "Переименовать"))
            session.wait_for(
                "const f = document.activeElement;"
                " return f && f.tagName === 'INPUT' && !!f.closest('dialog[open]') && f.value === arguments[0]",
                5.0,
                "Второй [other_7]",
            )
            session.wait_settled("dialog[open]")  # the dialog fades in
            self.shot("rename-dialog")
            session.execute("document.querySelector('dialog[open]').close()")

            # The left button still chooses the row, which moves the core to it.
            pointer.click(*self.centre(ROW, other))
            session.wait_for(CHECKED, 5.0, other)
            self.wait_until(lambda: len(self.cores()) == 1 and list(self.cores()) != core, "the core to restart")
        self.assertEqual(session.invoke("stop_vpn"), {"ok": True, "value": None})
        self.wait_until(lambda: not self.cores(), "the core to end")

    def test_5_a_core_that_ends_at_once_is_never_shown_connected(self):
        self.requires_profile()
        session = self.session
        # Whatever an earlier test left running is stopped first.
        session.invoke("stop_vpn")
        self.wait_until(lambda: not self.cores(), "no core to run")
        broken = "7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f"
        config = {"outbounds": [{"server": "broken.example"}], "fake_core": {"exit": 1}}
        self.write_profile(broken, {"name": "Сломанный", "login": "", "config": config})
        session.navigate("/")
        session.wait_for("return document.querySelectorAll('label.with-context').length === 3")
        spawned_before = self.app_log().count("Core process spawned")

        with self.pointer() as pointer:
            self.open_profiles(pointer, broken)
            pointer.click(*self.centre(ROW, broken))
            session.wait_for(CHECKED, 5.0, broken)
            pointer.click(*self.centre(CLOSE_PANEL))
            session.wait_for("return !document.querySelector('section:not([inert])') && " + SETTLED)
            pointer.click(*self.centre(CONNECT))
        # The end reaches the button at once, well before the adapter check 2 s after the start would
        # notice; that check then finds nothing to do, so the core is started once.
        session.wait_for(
            "const b = document.getElementById('connectButton'), label = b.getAttribute('aria-label');"
            " return label === 'Подключиться' && b.getAttribute('aria-busy') === 'false'",
            1.5,
        )
        self.assertEqual(self.status_text(), "Отключено")
        time.sleep(2.5)
        self.shot("core-ended")
        self.assertEqual(self.status_text(), "Отключено")
        self.assertFalse(self.cores())
        log = self.app_log()
        self.assertEqual(log.count("Core process spawned") - spawned_before, 1)
        self.assertIn("ended by itself with exit code 1", log)
        self.assertEqual(session.invoke("status_vpn"), {"ok": True, "value": False})

def main():
    return run_suite(__doc__, "e2e profiles", ProfilesTest)


if __name__ == "__main__":
    sys.exit(main())
