"""Start to window and resident memory of the application's whole process tree, under a private X server.

Run: python3 bench/shell/tree_memory.py BINARY [RUNS]
Starts the program RUNS times (default 5) with a fresh HOME and reports, per run, the time from start until
its 350x600 window is mapped and the web process runs, and the proportional set size (PSS) of the program
and its WebKit children four seconds later, when the page has loaded and painted. Use a build without
automation: that is the program as shipped, with its own compositing policy.
"""

import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import _descendants, _kill  # noqa: E402


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = os.read(read_end, 16).strip().decode()
    os.close(read_end)
    return xvfb, ":" + number


def window_mapped(display):
    out = subprocess.run(["xwininfo", "-root", "-tree"], env={"DISPLAY": display}, capture_output=True, text=True).stdout
    return re.search(r'"Orvane": \([^)]*\)\s+350x600', out) is not None


def one_run(binary, display):
    tmp = tempfile.mkdtemp(prefix="orvane-bench-")
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "HOME": tmp, "XDG_RUNTIME_DIR": tmp,
           "DBUS_SESSION_BUS_ADDRESS": "disabled:", "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"}
    started = time.monotonic()
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = None
    web = None
    try:
        deadline = started + 30
        while time.monotonic() < deadline:
            if shown is None and window_mapped(display):
                shown = time.monotonic() - started
            kids = {name_of(p): p for p in _descendants(app.pid)}
            if shown is not None and "WebKitWebProces" in kids:
                web = kids
                break
            time.sleep(0.01)
        # Let the page finish loading and painting before measuring memory.
        time.sleep(4)
        tree = [app.pid] + _descendants(app.pid)
        sizes = {name_of(p): pss_kib(p) for p in tree}
        return shown, sizes
    finally:
        for p in _descendants(app.pid):
            _kill(p, 1)
        _kill(app.pid)
        app.wait()


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    xvfb, display = start_xvfb()
    try:
        shown_times, totals = [], []
        for _ in range(runs):
            shown, sizes = one_run(binary, display)
            if shown is None:
                print("window not seen within 30 s; run left out")
                continue
            shown_times.append(shown)
            totals.append(sum(sizes.values()))
            print(f"window shown after {shown:.3f} s; PSS KiB: " + ", ".join(f"{k} {v}" for k, v in sizes.items()))
        print(f"median start to window shown: {statistics.median(shown_times):.3f} s")
        print(f"median process tree PSS: {statistics.median(totals) / 1024:.1f} MiB")
    finally:
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()


if __name__ == "__main__":
    main()
