"""End-to-end run of the connect button and the profile list against the stand-in core, with real X input: a
double click on the button ends as its first click asked, quick choices in the list (clicks as fast
as arrow keys) end with the core on the checked profile under one toast sequence, and a core that ends without
being asked (at once after a reconnect, or a while into a connection) is said in a toast.

Run: python3 tests/e2e/test_connection.py BINARY [ARTIFACTS_DIR]
BINARY is an automation build of the program (ORVANE_AUTOMATION=ON) holding the current page build, with
the stand-in core at "bin/orvane_core" beside it (scripts/test-e2e.sh builds both). The tests share one
application start and run in the order of their names.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import HarnessError, WindowTestCase, run_suite, settings_record  # noqa: E402
from test_profiles import ProfilesTest  # noqa: E402

CONNECT = "return document.getElementById('connectButton')"
CARD = "return document.querySelector('[aria-label=\"Выбрать конфигурацию\"]')"
ROW = "return document.querySelector(`label[for=\"profile-${arguments[0]}\"] span`)"
CHECKED = "return document.querySelector('input[name=profile]:checked')?.value ?? null"
# The panels lie still (toasts may go on moving meanwhile).
SETTLED = "[...document.querySelectorAll('section')].every(s => s.getAnimations().length === 0)"

# The desktop's double-click interval as the page assumes it, and a little more.
DOUBLE_CLICK = 0.45

# Every text that a toast shows, in the order shown; a toast replaced in place adds its new text.
WATCH_TOASTS = """
window.__e2eToasts = [];
if (!window.__e2eToastWatch) {
  const seen = new WeakMap();
  window.__e2eToastWatch = new MutationObserver(() => {
    for (const el of document.querySelectorAll('.message[role=status]')) {
      const text = el.textContent.trim();
      if (seen.get(el) !== text) {
        seen.set(el, text);
        window.__e2eToasts.push(text);
      }
    }
  });
  window.__e2eToastWatch.observe(document.body, {subtree: true, childList: true, characterData: true});
}
"""
TOASTS_SHOWN = "return window.__e2eToasts"
TOASTS_ON_SCREEN = "return [...document.querySelectorAll('.message[role=status]')].map(e => e.textContent.trim())"

# Records the clicks that reach the button (the desktop's click count and the time), whatever the page then
# does with them.
COUNT_CLICKS = """
const button = document.getElementById('connectButton');
window.__e2eClicks = [];
if (!button.__e2eCounted) {
  button.__e2eCounted = true;
  button.addEventListener('click', (e) => window.__e2eClicks.push([e.detail, e.timeStamp]), {capture: true});
}
"""

ENDED_AT_ONCE = (
    "Соединение прервано: ядро завершилось с кодом 1. Включите «Логи ядра» в настройках, чтобы увидеть причину"
)
ENDED_LATER = (
    "Соединение прервано: ядро завершилось с кодом 3. Включите «Логи ядра» в настройках, чтобы увидеть причину"
)


def quick_click(pointer, page_x, page_y, hold=0.06):
    """A click held `hold` seconds, with no pause before it: a hand's second click of a double click."""
    pointer.click(page_x, page_y, hold=hold, settle=0)


class ConnectionTest(WindowTestCase):
    shot_prefix = "connection-"
    # Profile ids by name, written by the first test.
    ids = {}

    # --- helpers ---------------------------------------------------------------------------------------

    def data_path(self, *parts):
        return os.path.join(self.harness.data_dir(), *parts)

    def wait_until(self, check, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        while not check():
            self.assertLess(time.monotonic(), deadline, f"timed out waiting for {what}")
            time.sleep(0.05)

    def write_profile(self, name, behaviour):
        """A profile whose stand-in core records itself under the profile's name and then behaves so."""
        profile = f"00000000-0000-4000-8000-{len(ConnectionTest.ids) + 1:012d}"
        os.makedirs(self.data_path("profiles"), exist_ok=True)
        os.makedirs(self.data_path("records"), exist_ok=True)
        behaviour = dict(behaviour, record_to=self.data_path("records", name + ".json"))
        config = {"outbounds": [{"server": "127.0.0.1", "tag": "PROXY"}], "fake_core": behaviour}
        with open(self.data_path("profiles", profile + ".json"), "w", encoding="utf-8") as f:
            json.dump({"name": name, "login": "", "config": config}, f, ensure_ascii=False)
        ConnectionTest.ids[name] = profile
        return profile

    # The profile list's window tests read the page and the processes the same way.
    centre = ProfilesTest.centre
    status_text = ProfilesTest.status_text
    pointer = ProfilesTest.pointer

    def cores(self):
        """The pids of the running stand-in cores started by the application."""
        return list(ProfilesTest.cores(self))

    def runs(self, name):
        """Whether the one running core is the last one started for the profile `name`."""
        cores = self.cores()
        try:
            with open(self.data_path("records", name + ".json"), encoding="utf-8") as f:
                record = json.load(f)
        except (OSError, ValueError):
            return False
        return cores == [record["pid"]]

    def button_state(self):
        return self.session.execute(
            "const b = document.getElementById('connectButton');"
            " return b.getAttribute('aria-label') + ' ' + b.getAttribute('aria-busy')"
        )

    def stop_core(self):
        self.session.invoke("stop_vpn")
        self.wait_until(lambda: not self.cores(), "no core to run")
        self.session.wait_for(CONNECT + ".getAttribute('aria-label') === 'Подключиться'")

    def connect_on(self, name):
        """The core runs the profile `name`, which is the checked one, and the button shows it."""
        self.stop_core()
        self.session.execute(
            "return document.getElementById('profile-' + arguments[0]).click()", ConnectionTest.ids[name]
        )
        self.session.wait_for(CHECKED + " === arguments[0]", 10.0, ConnectionTest.ids[name])
        started = self.session.invoke("start_vpn", {"profile": ConnectionTest.ids[name], "logging": False})
        self.assertEqual(started, {"ok": True, "value": None})
        self.wait_until(lambda: self.runs(name), f"the core to run {name}")
        self.session.wait_for(CONNECT + ".getAttribute('aria-label') === 'Отключиться'")

    def open_profiles(self, pointer):
        pointer.click(*self.centre(CARD))
        self.session.wait_for(
            "const s = document.querySelector('section:not([inert])');"
            " return !!s && s.getBoundingClientRect().right <= innerWidth && " + SETTLED,
            10.0,
        )

    def close_profiles(self, pointer):
        pointer.click(*self.centre("return document.querySelector('section:not([inert]) [aria-label=\"Закрыть\"]')"))
        self.session.wait_for("return !document.querySelector('section:not([inert])') && " + SETTLED, 10.0)

    def reconnect_done(self):
        """Waits until no reconnect toast is in progress, and answers the toasts shown since the watch began."""
        self.session.wait_for(
            "return !document.querySelector('.message[role=status]')?.textContent.includes('Переподключение')"
            " && window.__e2eToasts.length > 0"
        )
        return self.session.execute(TOASTS_SHOWN)

    def assertWholeSequences(self, toasts, choices):
        """Choices that came while a reconnect ran share its toast: what shows is whole progress-and-
        success sequences, never a failure, and no more of them than there were choices. (A choice that
        comes after a reconnect has ended starts a sequence of its own.)"""
        sequence = ["Переподключение...", "Подключено"]
        count = len(toasts) // 2
        self.assertEqual(toasts, sequence * count)
        self.assertTrue(1 <= count <= choices, toasts)

    def double_click(self, pointer, connected, gap):
        """Two clicks on the button from the state `connected`, each held 60 ms, `gap` seconds apart.
        Answers whether they came as a double click (and then once the state they asked for is shown)."""
        if connected:
            self.connect_on("A")
        else:
            self.stop_core()
        # The last case's clicks lie a double-click interval behind.
        time.sleep(DOUBLE_CLICK)
        self.session.execute(COUNT_CLICKS)
        at = self.centre(CONNECT)
        quick_click(pointer, *at)
        time.sleep(gap)
        quick_click(pointer, *at)
        try:
            clicks = self.session.wait_for("return window.__e2eClicks.length === 2 && window.__e2eClicks", 10.0)
        except HarnessError:
            # A busy machine can lose the second press or release on its way to the page: the case is tried
            # again, as when the hand comes too late.
            clicks = None
        self.session.wait_for(CONNECT + ".getAttribute('aria-busy') === 'false'", 10.0)
        if clicks is None or (clicks[1][0] < 2 and clicks[1][1] - clicks[0][1] >= DOUBLE_CLICK * 1000 - 50):
            return False
        want = "Подключиться" if connected else "Отключиться"
        self.session.wait_for(CONNECT + ".getAttribute('aria-label') === arguments[0]", 10.0, want)
        # Give a wrongly followed second click every chance to show: a start or stop it made would change
        # the core within its command's time, long before this.
        time.sleep(DOUBLE_CLICK)
        return True

    # --- tests -----------------------------------------------------------------------------------------

    def test_1_a_double_click_ends_as_its_first_click_asked(self):
        for name in ("A", "B", "C"):
            self.write_profile(name, {})
        self.write_profile("Сразу", {"exit": 1})
        self.write_profile("Позже", {"writes": [{"pause_ms": 5000}], "exit": 3})
        record = settings_record(ConnectionTest.ids["A"], theme="dark")
        # No adapter is made by the stand-in core: in proxy mode no adapter check stops it.
        record["params"]["mode"] = "proxy"
        with open(self.data_path("configuration.dat"), "w", encoding="utf-8") as f:
            json.dump(record, f)
        with open(self.data_path("first_run_done"), "w") as f:
            f.write("ok")
        self.session.navigate("/")
        self.session.wait_for("return document.querySelectorAll('label.with-context').length === 5")
        self.session.wait_for(CHECKED + " === arguments[0]", 10.0, ConnectionTest.ids["A"])

        results = []
        with self.pointer() as pointer:
            for connected in (False, True):
                for gap in (0, 0.03, 0.08, 0.15, 0.25):
                    # On a busy machine the hand can come too late for a double click: the desktop then
                    # counts the second click as a new one, and the case is tried again.
                    for _ in range(5):
                        if self.double_click(pointer, connected, gap):
                            break
                    else:
                        self.fail(f"no double click came through at a gap of {gap} s")
                    results.append((connected, gap, self.button_state(), len(self.cores())))
        expected = [(c, g, ("Подключиться" if c else "Отключиться") + " false", 0 if c else 1) for c, g, _, _ in results]
        self.assertEqual(results, expected)
        self.stop_core()

    def test_2_quick_choices_end_with_the_core_on_the_checked_profile(self):
        session = self.session
        try:
            with self.pointer() as pointer:
                for choices in (["B", "C"], ["B", "C", "A"]):
                    self.connect_on("A")
                    self.open_profiles(pointer)
                    session.execute(WATCH_TOASTS)
                    rows = [self.centre(ROW, ConnectionTest.ids[name]) for name in choices]
                    for row in rows:
                        quick_click(pointer, *row, hold=0.01)
                    last = choices[-1]
                    session.wait_for(CHECKED + " === arguments[0]", 10.0, ConnectionTest.ids[last])
                    self.reconnect_done()
                    self.wait_until(lambda: self.runs(last), f"the core to run {last}")
                    # A choice that came after a reconnect had ended starts one more: read the toasts once
                    # the button has settled on the last one's success.
                    self.wait_until(
                        lambda: self.button_state() == "Отключиться false"
                        and session.execute(TOASTS_SHOWN)[-1:] == ["Подключено"],
                        "the last reconnect to end",
                    )
                    self.assertWholeSequences(session.execute(TOASTS_SHOWN), len(choices))
                    self.close_profiles(pointer)
                    self.assertEqual(self.button_state(), "Отключиться false")
        finally:
            self.stop_core()

    def test_3_a_reconnect_onto_a_core_that_ends_at_once_says_so(self):
        session = self.session
        spawned = len(self.cores())
        self.assertEqual(spawned, 0)
        with self.pointer() as pointer:
            self.connect_on("A")
            self.open_profiles(pointer)
            session.execute(WATCH_TOASTS)
            pointer.click(*self.centre(ROW, ConnectionTest.ids["Сразу"]))
            session.wait_for("return window.__e2eToasts.includes(arguments[0])", 20.0, ENDED_AT_ONCE)
        # The toast lies over the panel's "×" now: the panel is closed from the page.
        session.execute("document.querySelector('section:not([inert]) [aria-label=\"Закрыть\"]').click()")
        session.wait_for("return !document.querySelector('section:not([inert])') && " + SETTLED, 10.0)
        # "Подключено" came before the end was known; it is taken away, and the end stays said.
        session.wait_for(
            "const shown = [...document.querySelectorAll('.message[role=status]')].map(e => e.textContent.trim());"
            " return !shown.includes('Подключено') && shown.includes(arguments[0])",
            10.0,
            ENDED_AT_ONCE,
        )
        self.shot("ended-at-once")
        toasts = session.execute(TOASTS_SHOWN)
        self.assertEqual(toasts[0], "Переподключение...")
        self.assertEqual(toasts.count(ENDED_AT_ONCE), 1)
        self.assertNotIn("Ошибка при подключении", toasts)
        self.assertEqual(self.button_state(), "Подключиться false")
        self.assertEqual(self.status_text(), "Отключено")
        self.assertEqual(self.cores(), [])

    def test_4_a_core_that_ends_a_while_into_a_connection_says_so(self):
        session = self.session
        self.stop_core()
        session.execute(
            "return document.getElementById('profile-' + arguments[0]).click()", ConnectionTest.ids["Позже"]
        )
        session.wait_for(CHECKED + " === arguments[0]", 10.0, ConnectionTest.ids["Позже"])
        session.execute(WATCH_TOASTS)
        time.sleep(DOUBLE_CLICK)
        with self.pointer() as pointer:
            pointer.click(*self.centre(CONNECT))
        session.wait_for(CONNECT + ".getAttribute('aria-label') === 'Отключиться'", 10.0)
        self.assertEqual(self.status_text(), "Подключено")
        session.wait_for("return window.__e2eToasts.includes(arguments[0])", 30.0, ENDED_LATER)
        session.wait_for(CONNECT + ".getAttribute('aria-label') === 'Подключиться'", 10.0)
        self.assertEqual(self.status_text(), "Отключено")
        self.shot("ended-later")
        self.assertEqual(session.execute(TOASTS_SHOWN), [ENDED_LATER])
        self.assertEqual(self.cores(), [])


if __name__ == "__main__":
    sys.exit(run_suite(__doc__, "e2e connection", ConnectionTest))
