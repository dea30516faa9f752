#!/usr/bin/python3
"""Memory of the real program with both windows open.

Usage (inside a private session bus and X server, as the memory_bench target
runs it):
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \\
        /usr/bin/python3 auro_memory.py AURO TESTS_APP_DIR [--probe]

Starts AURO with private folders, waits until the main window and the overlay
are shown and the processes' memory has settled, then prints the PSS of the
program and of every process below it (the web and network processes) and
the total, as means over ten seconds. Both views must share one web process:
more than one is reported and the script exits with 1. The program is ended
the way a user ends it, through its tray menu.

--probe also waits until both pages report they are ready through WebKit's
remote inspector. The inspector costs memory of its own, so the figures of a
probed run may be a little high; without it the windows being shown and the
memory having stopped growing stand for the pages having loaded.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SETTLE_MIN_S = 5.0      # the pages' first layout and fonts come in after the map
SETTLE_STEP_S = 1.0
SETTLE_SAMPLES = 3      # consecutive samples within SETTLE_DELTA_KB of each other
SETTLE_DELTA_KB = 2048
SETTLE_MAX_S = 60.0
# The web process's heap rises and falls by tens of MB with its collections
# even when idle: the figures are means over this many samples, 1 s apart.
MEASURE_SAMPLES = 10
WINDOW_WAIT_S = 30.0

MAIN_TITLE = "^Auro$"
OVERLAY_TITLE = "субтитры"
WEB_PROCESS = "WebKitWebProcess"


def fail(text, out_path=None):
    print(f"FAIL: {text}", flush=True)
    if out_path and os.path.exists(out_path):
        print("--- program output")
        print(open(out_path, encoding="utf-8", errors="replace").read())
    sys.exit(1)


def visible(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                       capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


def children_map():
    """Parent pid -> child pids, from /proc."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses: the fields after it follow the last ")".
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(root):
    kids = children_map()
    out, todo = [], [root]
    while todo:
        pid = todo.pop(0)
        out.append(pid)
        todo.extend(sorted(kids.get(pid, [])))
    return out


def name_of(pid):
    # comm is cut at 15 characters ("WebKitWebProces"); the executable's name is whole.
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        try:
            return open(f"/proc/{pid}/comm", encoding="utf-8").read().strip()
        except OSError:
            return "?"


def pss_kb(pid):
    """The process's PSS in kB, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return 0


def sample(root):
    rows = []
    for pid in tree(root):
        kb = pss_kb(pid)
        if kb is not None:
            rows.append((name_of(pid), pid, kb))
    return rows


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    probe = "--probe" in sys.argv[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    auro, tests_app = args
    tmp = tempfile.mkdtemp(prefix="auro-memory-")
    env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=f"{tmp}/config",
               XDG_DATA_HOME=f"{tmp}/data", XDG_RUNTIME_DIR=f"{tmp}/run")
    os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
    env.pop("AURO_CDP_PORT", None)
    env.pop("WEBKIT_INSPECTOR_HTTP_SERVER", None)
    inspector = None
    if probe:
        inspector = free_port()
        env["AURO_CDP_PORT"] = str(free_port())
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{inspector}"

    out_path = f"{tmp}/out.txt"
    tray_out = f"{tmp}/tray.txt"
    procs = []
    try:
        # A stand-in tray host, so the program's quit entry can be clicked.
        procs.append(subprocess.Popen(["/usr/bin/python3", f"{tests_app}/tray_host.py", "watch", tray_out],
                                      env=env, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 10
        while not (os.path.exists(tray_out) and "watching" in open(tray_out).read()):
            if time.monotonic() > deadline:
                fail("the tray host did not start")
            time.sleep(0.1)

        out = open(out_path, "w")
        app = subprocess.Popen([auro], env=env, stdout=out, stderr=subprocess.STDOUT)
        procs.append(app)
        started = time.monotonic()

        deadline = started + WINDOW_WAIT_S
        while not (visible(MAIN_TITLE) and visible(OVERLAY_TITLE)):
            if app.poll() is not None:
                fail(f"auro ended early with {app.returncode}", out_path)
            if time.monotonic() > deadline:
                fail("the main window and the overlay were not both shown", out_path)
            time.sleep(0.1)
        shown = time.monotonic() - started

        if probe:
            for page in ("index.html", "overlay.html"):
                deadline = time.monotonic() + WINDOW_WAIT_S
                while True:
                    r = subprocess.run(["/usr/bin/python3", f"{tests_app}/webkit_page.py", str(inspector), page,
                                        'document.documentElement.dataset.ready ?? ""'],
                                       capture_output=True, text=True)
                    if r.returncode == 0 and '"value": "true"' in r.stdout:
                        break
                    if time.monotonic() > deadline:
                        fail(f"{page} did not report ready", out_path)
                    time.sleep(0.2)

        # Settled: a few samples in a row that hardly differ.
        time.sleep(SETTLE_MIN_S)
        totals = []
        deadline = time.monotonic() + SETTLE_MAX_S
        while True:
            rows = sample(app.pid)
            totals.append(sum(kb for _, _, kb in rows))
            last = totals[-SETTLE_SAMPLES:]
            if len(last) == SETTLE_SAMPLES and max(last) - min(last) <= SETTLE_DELTA_KB:
                break
            if app.poll() is not None:
                fail(f"auro ended with {app.returncode} while settling", out_path)
            if time.monotonic() > deadline:
                print(f"note: memory still moving after {SETTLE_MAX_S:.0f} s; last totals (kB): {totals[-5:]}")
                break
            time.sleep(SETTLE_STEP_S)
        settled = time.monotonic() - started

        samples = [rows]
        for _ in range(MEASURE_SAMPLES - 1):
            time.sleep(SETTLE_STEP_S)
            samples.append(sample(app.pid))
        # Processes present in every sample, with their mean PSS.
        common = set.intersection(*({pid for _, pid, _ in s} for s in samples))
        names = {pid: name for name, pid, _ in samples[-1]}
        mean = {pid: sum(kb for s in samples for _, p, kb in s if p == pid) / len(samples) for pid in common}
        totals = [sum(kb for _, _, kb in s) for s in samples]
        rows = [(names[pid], pid, mean[pid]) for _, pid, _ in samples[-1] if pid in common]

        print(f"windows shown after {shown:.1f} s, memory settled after {settled:.1f} s, "
              f"then {MEASURE_SAMPLES} samples 1 s apart"
              + (" (inspector on: figures include its cost)" if probe else ""))
        print(f"{'process':<24} {'pid':>8} {'PSS MB':>10}")
        for name, pid, kb in rows:
            print(f"{name:<24} {pid:>8} {kb / 1024:>10.1f}")
        total = sum(totals) / len(totals)
        print(f"{'total':<24} {'':>8} {total / 1024:>10.1f}   "
              f"(min {min(totals) / 1024:.1f}, max {max(totals) / 1024:.1f})")
        web = [pid for name, pid, _ in rows if name == WEB_PROCESS]
        print(f"web processes: {len(web)}")
        sys.stdout.flush()

        # End the program through its tray menu.
        item = next((line.split() for line in open(tray_out) if line.startswith("item ")), None)
        if item is None:
            fail("no tray icon registered, cannot quit the program", out_path)
        subprocess.run(["/usr/bin/python3", f"{tests_app}/tray_host.py", "click", item[1], item[2], "Выйти"],
                       env=env, check=True, timeout=20)
        try:
            status = app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("the tray's quit did not end the program", out_path)
        if status != 0:
            fail(f"the program ended with {status} after the tray's quit", out_path)

        if len(web) != 1:
            fail(f"the main window and the overlay must share one web process, found {len(web)}")
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
