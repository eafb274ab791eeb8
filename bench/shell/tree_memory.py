"""Start to the main screen's first paint and the private memory of the application's whole process tree,
under a private X server.

Run: python3 bench/shell/tree_memory.py BINARY [RUNS]
Starts the program RUNS times (default 5) with a fresh HOME that is past its first run and reports, per run,
the time from the spawn until the main screen's connect button is on the screen (its border colour read
back from the X server), and four seconds later the private dirty memory of the program and of each of its
WebKit children, summed over process ids (proportional sizes swing with whatever else shares the
libraries). Use a build without automation: that is the program as shipped, with its own compositing
policy.
"""

import ctypes
import ctypes.util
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


def private_dirty_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Private_Dirty:"):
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


# The connect button's border while disconnected, #96CBFF, as a 24-bit pixel.
BUTTON_BORDER = 0x96CBFF


def window_origin(display):
    """Where the 350x600 window "Orvane" lies on the screen, once it is mapped."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env={"DISPLAY": display}, capture_output=True, text=True).stdout
    found = re.search(r'"Orvane": \([^)]*\)\s+350x600\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', out)
    return (int(found.group(1)), int(found.group(2))) if found else None


class Screen:
    """Reads pixels back from the X server."""

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        self.root = self.x.XDefaultRootWindow(self.display)

    def column_has(self, left, top, height, pixel):
        """Whether the pixel value appears in the one-pixel column at (left, top) of `height` pixels."""
        all_planes, z_pixmap = 0xFFFFFFFF, 2
        image = self.x.XGetImage(self.display, self.root, left, top, 1, height, all_planes, z_pixmap)
        if not image:
            return False
        try:
            return any((self.x.XGetPixel(image, 0, y) & 0xFFFFFF) == pixel for y in range(height))
        finally:
            self.x.XDestroyImage(image)

    def close(self):
        self.x.XCloseDisplay(self.display)


def one_run(binary, display, screen):
    tmp = tempfile.mkdtemp(prefix="orvane-bench-")
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "HOME": tmp, "XDG_RUNTIME_DIR": tmp,
           "DBUS_SESSION_BUS_ADDRESS": "disabled:", "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"}
    # Past the first run, the program opens on the main screen.
    data = os.path.join(tmp, ".local", "share", "com.orvane.application")
    os.makedirs(os.path.join(data, "profiles"))
    with open(os.path.join(data, "first_run_done"), "w") as f:
        f.write("ok")
    started = time.monotonic()
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    painted = None
    origin = None
    try:
        deadline = started + 30
        while time.monotonic() < deadline and painted is None:
            origin = origin or window_origin(display)
            if origin is not None and screen.column_has(origin[0] + 175, origin[1], 600, BUTTON_BORDER):
                painted = time.monotonic() - started
            else:
                time.sleep(0.005)
        # Let the page settle before measuring memory.
        time.sleep(4)
        sizes = {}
        for pid in [app.pid] + _descendants(app.pid):
            name = name_of(pid)
            count, kib = sizes.get(name, (0, 0))
            sizes[name] = (count + 1, kib + private_dirty_kib(pid))
        return painted, sizes
    finally:
        for p in _descendants(app.pid):
            _kill(p, 1)
        _kill(app.pid)
        app.wait()


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    xvfb, display = start_xvfb()
    screen = Screen(display)
    try:
        painted_times, totals = [], []
        for _ in range(runs):
            painted, sizes = one_run(binary, display, screen)
            if painted is None:
                print("main screen not painted within 30 s; run left out")
                continue
            painted_times.append(painted)
            totals.append(sum(kib for _count, kib in sizes.values()))
            print(f"main screen painted after {painted:.3f} s; private dirty KiB: "
                  + ", ".join(f"{name} ({count}) {kib}" for name, (count, kib) in sizes.items()))
        print(f"median spawn to the main screen's first paint: {statistics.median(painted_times):.3f} s")
        print(f"median private dirty of the process tree: {statistics.median(totals) / 1024:.1f} MiB")
    finally:
        screen.close()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()


if __name__ == "__main__":
    main()
