#!/usr/bin/python3
"""Start-up time and idle memory of the nolv executable on an X display.

Start-up: from starting the process to its first frame on screen (Qt Quick's render loop logs
"frame rendered" on qt.scenegraph.time.renderloop), the median of several starts. Idle memory:
resident and proportional set size of the last start after it has stood idle a while.
Run it where the app can start for real: a display (xvfb-run) and the Firebase emulators'
*_EMULATOR_HOST variables in the environment (scripts/figures.sh does both). Prints figures;
asserts nothing.

    startup_bench.py NOLV [--runs 5] [--idle 10]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def memory_kib(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.split()[0] if value.split() else "0"
    pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
    return int(fields.get("VmRSS", 0)), pss


def start_once(nolv, home, idle):
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "QT_QPA_PLATFORM": "xcb",
        "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop.debug=true",
        "QT_MESSAGE_PATTERN": "%{category}|%{message}",
    })
    started = time.monotonic()
    app = subprocess.Popen([nolv], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, errors="replace")
    first_frame = threading.Event()
    frame_at = []
    log = []

    def read():
        for line in app.stderr:
            log.append(line)
            if not first_frame.is_set() and "frame rendered" in line:
                frame_at.append(time.monotonic())
                first_frame.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        if not first_frame.wait(120) or app.poll() is not None:
            sys.stderr.write("".join(log[-20:]))
            raise SystemExit("nolv showed no frame")
        memory = None
        if idle > 0:
            time.sleep(idle)
            if app.poll() is not None:
                sys.stderr.write("".join(log[-20:]))
                raise SystemExit("nolv ended while idle")
            memory = memory_kib(app.pid)
        return (frame_at[0] - started) * 1000.0, memory
    finally:
        app.terminate()
        try:
            app.wait(20)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("nolv")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=10.0)
    args = parser.parse_args()
    times = []
    memory = None
    with tempfile.TemporaryDirectory() as home:
        for run in range(args.runs):
            last = run == args.runs - 1
            ms, mem = start_once(args.nolv, home, args.idle if last else 0)
            times.append(ms)
            memory = mem or memory
    print(f"start to first frame: median {statistics.median(times):.0f} ms, "
          f"min {min(times):.0f} ms, max {max(times):.0f} ms ({args.runs} starts)")
    rss, pss = memory
    print(f"idle memory after {args.idle:.0f} s: RSS {rss / 1024:.1f} MiB, PSS {pss / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
