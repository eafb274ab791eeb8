"""End-to-end tests of the page's own start-up and screens in the real window: the welcome page of a
first run, the link check, the theme from the settings file, page lines in the application log, the
context menu and the close to the tray.

Run: python3 tests/e2e/test_page.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON) holding the current page build. The
tests share one application start and run in the order of their names: the first needs the fresh data
directory of that start.
"""

import ctypes
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Harness  # noqa: E402

BINARY = None
ARTIFACTS = None

SETTINGS_LIGHT = {
    "selected": "e2e-profile",
    "theme": "light",
    "autoUpdate": True,
    "params": {
        "torrentMode": "block",
        "process": {"whitelist": False, "processes": []},
        "mode": "tun",
        "proxy": {"type": "socks", "useAsSystemProxy": True, "address": "127.0.0.1", "port": 2080},
        "stack": "gvisor",
        "mtu": 1500,
        "killswitch": False,
        "logging": False,
    },
}


class _XClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def ask_window_to_close(display, title):
    """Sends the window titled `title` the window manager's close request (WM_DELETE_WINDOW), as the
    close button of a decorated window does; there is no window manager under Xvfb to do it."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XQueryTree.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
        ctypes.POINTER(ctypes.c_uint),
    ]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        root = x11.XDefaultRootWindow(dpy)
        root_ret, parent_ret = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        x11.XQueryTree(dpy, root, ctypes.byref(root_ret), ctypes.byref(parent_ret), ctypes.byref(children), ctypes.byref(count))
        target = None
        for i in range(count.value):
            name = ctypes.c_char_p()
            if x11.XFetchName(dpy, children[i], ctypes.byref(name)) and name.value is not None:
                found = name.value.decode("utf-8", "replace")
                x11.XFree(name)
                if found == title:
                    target = children[i]
                    break
        if children:
            x11.XFree(children)
        if target is None:
            raise RuntimeError(f"no window titled {title!r}")
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = target
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, target, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class PageTest(unittest.TestCase):
    harness = None
    session = None

    @classmethod
    def setUpClass(cls):
        cls.harness = Harness(BINARY, ARTIFACTS)
        try:
            cls.session = cls.harness.start()
            cls.session.wait_for("return document.readyState === 'complete' && !!window.__ORVANE_IPC__")
        except BaseException:
            cls.harness.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.harness.stop()

    def shot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        return self.session.screenshot(os.path.join(ARTIFACTS, "page-" + name + ".png"))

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
        ask_window_to_close(self.harness.display, "Orvane")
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
    global BINARY, ARTIFACTS
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    BINARY = sys.argv[1]
    ARTIFACTS = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(BINARY), "e2e-artifacts")
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PageTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    passed = result.testsRun - failed - len(result.skipped)
    print(f"e2e page: {passed} passed, {failed} failed, {len(result.skipped)} skipped")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
