#!/usr/bin/env python3
"""Wake-ups of the idle window and the idle station.

    idle.py ZENTAVO STATION OPERATOR_LIB WORKDIR BASE_URL QUEUE SETTLE WINDOW

Starts each real program in a folder of its own under WORKDIR (a copy of
the executable with its settings: BASE_URL, the login "operator", the
printer QUEUE, one monitored user "kartya") against a service that has
nothing to print, with monitoring on:
- the window (ZENTAVO) on the offscreen Qt platform; OPERATOR_LIB, preloaded,
  logs in and presses "Figyelés indítása";
- the station (STATION), logged in by its password variable.
Once monitoring is on it lets the program sit SETTLE seconds (the first
cycle and whatever start-up left behind), then reads voluntary_ctxt_switches
and nonvoluntary_ctxt_switches of every thread (/proc/PID/task/*/status)
at the start and at the end of a window of WINDOW seconds. Prints key=value
lines: for each program (window, station) the window's length, the
switches in it, per minute, and per minute by thread name; threads that
ended or began within the window are counted too.
"""
import os
import shutil
import signal
import subprocess
import sys
import time
from collections import defaultdict

USERS = '[{"username":"kartya","full_name":"Kártya Kata"}]'


def settings(url, queue):
    return (f"[SERVER]\nURL={url}\n[STATION]\nLOGIN=operator\n[PRINTER]\nPRINTERNAME={queue}\n"
            f"[MONITORED_USERS]\nUSERLIST={USERS}\n")


def threads(pid):
    """{tid: (name, switches)} of every thread of the process."""
    found = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                name = comm.read().strip()
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
            found[tid] = (name, switches)
        except OSError:
            pass  # the thread ended meanwhile
    return found


def wait_for(path, text, process, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with open(path, errors="replace") as out:
                if text in out.read():
                    return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def measure(key, program, folder, url, queue, env, ready_file, ready_text, settle, window):
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "Zentavo" if key == "window" else "ZentavoStation")
    shutil.copy2(program, exe)
    with open(os.path.join(folder, "Zentavo.INI"), "w") as ini:
        ini.write(settings(url, queue))
    out_path, err_path = os.path.join(folder, "stdout.txt"), os.path.join(folder, "stderr.txt")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        process = subprocess.Popen([exe], cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    try:
        ready = os.path.join(folder, ready_file)
        if not wait_for(ready, ready_text, process, 60):
            sys.exit(f"idle.py: the {key} did not start monitoring (see {out_path} and {err_path})")
        time.sleep(settle)
        before = threads(process.pid)
        start = time.monotonic()
        time.sleep(window)
        after = threads(process.pid)
        seconds = time.monotonic() - start
        if process.poll() is not None:
            sys.exit(f"idle.py: the {key} ended within the window")
        by_name = defaultdict(int)
        total = 0
        for tid, (name, switches) in after.items():
            grown = switches - before.get(tid, (name, 0))[1]
            by_name[name] += grown
            total += grown
        print(f"{key}_window_s={seconds:.3f}")
        print(f"{key}_wakeups={total}")
        print(f"{key}_per_min={total * 60 / seconds:.3f}")
        print(f"{key}_threads={len(after)}")
        print(f"{key}_threads_ended={len(set(before) - set(after))}")
        print(f"{key}_threads_begun={len(set(after) - set(before))}")
        for name, grown in sorted(by_name.items(), key=lambda item: -item[1]):
            print(f"{key}_thread.{name.replace(' ', '_')}={grown * 60 / seconds:.3f}")
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def main():
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    zentavo, station, operator, work = (os.path.abspath(a) for a in sys.argv[1:5])
    url, queue = sys.argv[5:7]
    settle, window = float(sys.argv[7]), float(sys.argv[8])
    base = dict(os.environ)
    for name in ("LD_PRELOAD", "ZENTAVO_PASSWORD", "NOTIFY_SOCKET", "WATCHDOG_USEC", "DISPLAY", "WAYLAND_DISPLAY"):
        base.pop(name, None)
    window_env = dict(base, QT_QPA_PLATFORM="offscreen", LD_PRELOAD=operator,
                      ZENTAVO_BENCH_LOGIN="operator", ZENTAVO_BENCH_PASSWORD="bench")
    measure("window", zentavo, os.path.join(work, "window"), url, queue, window_env, "stderr.txt", "monitoring",
            settle, window)
    station_env = dict(base, ZENTAVO_PASSWORD="bench", QT_QPA_PLATFORM="offscreen")
    measure("station", station, os.path.join(work, "station"), url, queue, station_env, "stdout.txt",
            "Figyelés indítása", settle, window)


if __name__ == "__main__":
    main()
