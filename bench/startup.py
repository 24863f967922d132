#!/usr/bin/env python3
"""Start-up and idle memory of the real program on an X server (Xvfb).

    startup.py ZENTAVO WORKDIR BASE_URL REPS

Copies the executable into WORKDIR (its settings, log/ and temp/ land
there), names BASE_URL in its settings file, and on the X server named by
DISPLAY:
- REPS times: starts it and takes the time until its first top-level
  window (the login dialog) is mapped, then ends it;
- once more: types the operator's login into the dialog (XTEST), waits for
  the main window, lets it sit idle and reads its resident memory.
Prints key=value lines: startup_s (median), startup_all_s, main_rss_kb.
Only Xlib and XTEST through ctypes: nothing to install beyond the X libraries
Qt uses anyway.
"""
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class Display:
    def __init__(self):
        self.dpy = x11.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("startup.py: cannot open the display " + os.environ.get("DISPLAY", "(unset)"))
        self.root = x11.XDefaultRootWindow(self.dpy)
        x11.XSelectInput(self.dpy, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        x11.XSync(self.dpy, 0)
        self.event = ctypes.create_string_buffer(192)

    def drain(self):
        while x11.XPending(self.dpy):
            x11.XNextEvent(self.dpy, self.event)

    def wait_map(self, deadline):
        """The next top-level window mapped (not override-redirect), or None."""
        fd = x11.XConnectionNumber(self.dpy)
        while True:
            while x11.XPending(self.dpy):
                x11.XNextEvent(self.dpy, self.event)
                kind = ctypes.c_int.from_buffer(self.event, 0).value
                window = ctypes.c_ulong.from_buffer(self.event, 40).value
                override = ctypes.c_int.from_buffer(self.event, 48).value
                if kind == MAP_NOTIFY and not override:
                    return time.perf_counter(), window
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], left)

    def key(self, name):
        code = x11.XKeysymToKeycode(self.dpy, x11.XStringToKeysym(name.encode()))
        xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        x11.XFlush(self.dpy)
        time.sleep(0.01)

    def type(self, text):
        for char in text:
            self.key(char)


def end(process):
    if process.poll() is None:
        process.send_signal(signal.SIGKILL)
    process.wait()


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    exe, work, url, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    os.makedirs(work, exist_ok=True)
    program = os.path.join(work, "Zentavo")
    shutil.copy2(exe, program)
    with open(os.path.join(work, "Zentavo.INI"), "w") as ini:
        ini.write(f"[SERVER]\nURL={url}\n")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    display = Display()

    times = []
    for _ in range(reps):
        display.drain()
        start = time.perf_counter()
        process = subprocess.Popen([program], cwd=work, env=env)
        mapped = display.wait_map(time.monotonic() + 30)
        end(process)
        if mapped is None:
            sys.exit("startup.py: no window within 30 s")
        times.append(mapped[0] - start)
    print(f"startup_s={statistics.median(times):.6f}")
    print("startup_all_s=" + ",".join(f"{t:.6f}" for t in times))

    display.drain()
    process = subprocess.Popen([program], cwd=work, env=env)
    try:
        mapped = display.wait_map(time.monotonic() + 30)
        if mapped is None:
            sys.exit("startup.py: no login dialog within 30 s")
        # Without a window manager Qt gives the dialog the input focus itself.
        time.sleep(1)
        display.type("operator")
        display.key("Tab")
        display.type("bench")
        display.key("Return")  # in an edit box Enter moves on, here to OK
        display.key("Return")
        main_window = display.wait_map(time.monotonic() + 30)
        if main_window is None:
            sys.exit("startup.py: no main window after the login")
        time.sleep(3)  # idle
        if process.poll() is not None:
            sys.exit("startup.py: the program ended")
        print(f"main_rss_kb={rss_kb(process.pid)}")
    finally:
        end(process)


if __name__ == "__main__":
    main()
