#!/usr/bin/env python3
"""Start-up and idle memory of the real program on an X server (Xvfb).

    startup.py ZENTAVO WORKDIR BASE_URL WARM COLD IDLE [--cold fadvise]

Copies the executable into WORKDIR (its settings, log/ and temp/ land
there), names BASE_URL in its settings file, and on the X server named by
DISPLAY, after one untimed start:
- WARM times: starts it and takes the time until its first top-level
  window (the login dialog) is mapped, then ends it;
- COLD times the same with the page cache dropped before each start
  (sync, then 3 into /proc/sys/vm/drop_caches). Where that is not allowed,
  or with --cold fadvise, the program's own files (the executable and
  every file it mapped in the untimed start: libraries, plugins, fonts)
  are evicted with posix_fadvise(DONTNEED) instead; pages that another
  process maps stay cached then;
- IDLE times: types the operator's login into the dialog (XTEST), waits
  for the main window, lets it sit idle 3 s and reads its resident memory.
Prints key=value lines, one per run: startup_s, startup_cold_s, main_rss_kb;
and startup_cold_method (drop_caches or fadvise).
Only Xlib and XTEST through ctypes: nothing to install beyond the X libraries
Qt uses anyway.
"""
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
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


def mapped_files(pid):
    """The regular files a process maps (its executable, libraries, plugins, fonts)."""
    files = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[5].startswith("/"):
                path = fields[5].strip()
                if not path.endswith(" (deleted)") and os.path.isfile(path):
                    files.add(path)
    return sorted(files)


def drop_caches():
    """The whole page cache dropped; False where the system does not allow it."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as control:
            control.write("3\n")
        return True
    except OSError:
        return False


def evict(files):
    for path in files:
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError:
            continue
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def time_to_window(display, program, work, env):
    """Seconds from the start to the first mapped window; the pid's files are read before it ends."""
    display.drain()
    start = time.perf_counter()
    process = subprocess.Popen([program], cwd=work, env=env)
    mapped = display.wait_map(time.monotonic() + 60)
    files = mapped_files(process.pid) if mapped else []
    end(process)
    if mapped is None:
        sys.exit("startup.py: no window within 60 s")
    return mapped[0] - start, files


def main():
    args = sys.argv[1:]
    cold_method = "auto"
    if len(args) == 8 and args[6] == "--cold":
        cold_method = args[7]
        args = args[:6]
    if len(args) != 6 or cold_method not in ("auto", "fadvise"):
        sys.exit(__doc__)
    exe, work, url = args[0], args[1], args[2]
    warm_reps, cold_reps, idle_reps = (int(a) for a in args[3:6])
    os.makedirs(work, exist_ok=True)
    program = os.path.join(work, "Zentavo")
    shutil.copy2(exe, program)
    with open(os.path.join(work, "Zentavo.INI"), "w") as ini:
        ini.write(f"[SERVER]\nURL={url}\n")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    display = Display()

    _, files = time_to_window(display, program, work, env)  # untimed: caches warm, files known
    for _ in range(warm_reps):
        print(f"startup_s={time_to_window(display, program, work, env)[0]:.6f}")

    method = None
    for _ in range(cold_reps):
        if cold_method == "auto" and drop_caches():
            method = "drop_caches"
        else:
            evict(files)
            method = "fadvise"
        print(f"startup_cold_s={time_to_window(display, program, work, env)[0]:.6f}")
    if method:
        print(f"startup_cold_method={method}")

    for _ in range(idle_reps):
        display.drain()
        process = subprocess.Popen([program], cwd=work, env=env)
        try:
            mapped = display.wait_map(time.monotonic() + 60)
            if mapped is None:
                sys.exit("startup.py: no login dialog within 60 s")
            # Without a window manager Qt gives the dialog the input focus itself.
            time.sleep(1)
            display.type("operator")
            display.key("Tab")
            display.type("bench")
            display.key("Return")  # in an edit box Enter moves on, here to OK
            display.key("Return")
            main_window = display.wait_map(time.monotonic() + 60)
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
