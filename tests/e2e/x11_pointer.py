"""Real pointer input for the window, as a person's mouse gives it: motion and button events made by the X
server itself through the XTEST extension (libXtst, with ctypes), so the web view sees exactly what a real
button sends. WebDriver's actions are synthetic and differ (its right click ends with a left release)."""

import ctypes
import ctypes.util
import time

LEFT = 1
RIGHT = 3


def _libs():
    names = {lib: ctypes.util.find_library(lib) for lib in ("X11", "Xtst")}
    missing = [lib for lib, name in names.items() if name is None]
    if missing:
        raise OSError(f"lib{' and lib'.join(missing)} not found")
    x = ctypes.CDLL(names["X11"])
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst = ctypes.CDLL(names["Xtst"])
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    return x, xtst


class _Attributes(ctypes.Structure):
    # The leading fields of XWindowAttributes; the buffer handed to the call is large enough for all.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int)]


class Pointer:
    """The X server's pointer over the top-level window titled `title` of `size`; positions are the page's
    own (the web view fills the window, and no window manager adds a frame under Xvfb)."""

    def __init__(self, display_name, title, size):
        self.x, self.xtst = _libs()
        self.display = self.x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise OSError(f"cannot open display {display_name}")
        self.origin = self._find(title, tuple(size))

    def _find(self, title, size):
        x = self.x
        root = x.XDefaultRootWindow(self.display)
        root_ret, parent_ret = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not x.XQueryTree(self.display, root, ctypes.byref(root_ret), ctypes.byref(parent_ret),
                            ctypes.byref(children), ctypes.byref(count)):
            raise OSError("cannot list the windows")
        try:
            for i in range(count.value):
                window = children[i]
                name = ctypes.c_char_p()
                if not x.XFetchName(self.display, window, ctypes.byref(name)) or name.value is None:
                    continue
                matches = name.value.decode("utf-8", "replace") == title
                x.XFree(name)
                buffer = ctypes.create_string_buffer(256)
                if not matches or not x.XGetWindowAttributes(self.display, window, buffer):
                    continue
                attributes = _Attributes.from_buffer(buffer)
                if (attributes.width, attributes.height) == size:
                    return attributes.x, attributes.y
        finally:
            if children:
                x.XFree(children)
        raise OSError(f"no window titled {title!r} of size {size}")

    def move(self, page_x, page_y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(self.origin[0] + page_x),
                                       int(self.origin[1] + page_y), 0)
        self.x.XSync(self.display, 0)

    def click(self, page_x, page_y, button=LEFT, hold=0.08, settle=0.05):
        """Moves to the point, rests there `settle` seconds, then presses and releases `button`, as a hand
        does."""
        self.move(page_x, page_y)
        time.sleep(settle)
        self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.x.XSync(self.display, 0)
        time.sleep(hold)
        self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x.XSync(self.display, 0)

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None
