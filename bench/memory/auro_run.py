"""Running the real program and a bare WebKitGTK view for the benchmarks.

Shared by the memory and idle benchmarks: both start the program with private
folders and a stand-in tray host, sum figures over the program's process tree
(its web and network processes), and hold them against one bare web view of a
trivial page started the same way in the same run.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time

MAIN_TITLE = "^Auro$"
OVERLAY_TITLE = "субтитры"
BARE_TITLE = "^bare web view$"
WINDOW_WAIT_S = 30.0
READY_WAIT_S = 30.0
CLK_TCK = os.sysconf("SC_CLK_TCK")


def fail(text, out_path=None):
    print(f"FAIL: {text}", flush=True)
    if out_path and os.path.exists(out_path):
        print("--- program output")
        print(open(out_path, encoding="utf-8", errors="replace").read())
    raise SystemExit(1)


def windows(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                       capture_output=True, text=True)
    return r.stdout.split() if r.returncode == 0 else []


def visible(title):
    return bool(windows(title))


def children_map():
    """Parent pid -> child pids, from /proc."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        stat = _stat(int(entry))
        if stat is not None:
            kids.setdefault(int(stat[1]), []).append(int(entry))
    return kids


def _stat(pid):
    """The fields of /proc/PID/stat after the name, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            stat = f.read()
    except OSError:
        return None
    # The name may hold spaces and parentheses: the fields after it follow the last ")".
    return stat[stat.rfind(")") + 2:].split()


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


def cpu_s(pid):
    """User and system CPU time the process has used, in seconds, or None."""
    stat = _stat(pid)
    if stat is None:
        return None
    return (int(stat[11]) + int(stat[12])) / CLK_TCK


def pss_rows(root):
    """(name, pid, PSS kB) of every process of the tree."""
    rows = []
    for pid in tree(root):
        kb = pss_kb(pid)
        if kb is not None:
            rows.append((name_of(pid), pid, kb))
    return rows


def cpu_of_tree(root):
    """pid -> (name, CPU seconds) over the tree."""
    out = {}
    for pid in tree(root):
        s = cpu_s(pid)
        if s is not None:
            out[pid] = (name_of(pid), s)
    return out


def cpu_over(root, seconds):
    """Share of one core that each process of the tree used over SECONDS:
    a list of (name, pid, share); a process that started meanwhile counts from 0."""
    before = cpu_of_tree(root)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = cpu_of_tree(root)
    wall = time.monotonic() - t0
    return [(name, pid, (s - before.get(pid, (name, 0.0))[1]) / wall) for pid, (name, s) in after.items()]


def x_server_pid():
    """The pid of the X server of $DISPLAY, when it runs on this machine."""
    display = os.environ.get("DISPLAY", "").split(".")[0]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            argv = open(f"/proc/{entry}/cmdline", "rb").read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"Xvfb" and display.encode() in argv:
            return int(entry)
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_env(tmp):
    env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=f"{tmp}/config",
               XDG_DATA_HOME=f"{tmp}/data", XDG_RUNTIME_DIR=f"{tmp}/run")
    os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
    env.pop("AURO_CDP_PORT", None)
    env.pop("WEBKIT_INSPECTOR_HTTP_SERVER", None)
    return env


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Auro:
    """The program with private folders and a stand-in tray host.

    probe turns on WebKit's remote inspector, so that the pages can be asked
    whether they are ready and told what to do; it costs memory of its own."""

    def __init__(self, auro, tests_app, probe=False):
        self.auro, self.tests_app, self.probe = auro, tests_app, probe
        self.tmp = tempfile.mkdtemp(prefix="auro-bench-")
        self.env = private_env(self.tmp)
        self.inspector = None
        if probe:
            self.inspector = free_port()
            self.env["AURO_CDP_PORT"] = str(free_port())
            self.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.inspector}"
        self.out_path = f"{self.tmp}/out.txt"
        self.tray_out = f"{self.tmp}/tray.txt"
        self.procs = []
        self.app = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for p in reversed(self.procs):
            stop(p)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def fail(self, text):
        fail(text, self.out_path)

    def start(self):
        """Starts the program; returns the seconds until both windows were
        shown and, with probe, until both pages reported ready (else None)."""
        self.procs.append(subprocess.Popen(
            ["/usr/bin/python3", f"{self.tests_app}/tray_host.py", "watch", self.tray_out],
            env=self.env, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.tray_out) and "watching" in open(self.tray_out).read()):
            if time.monotonic() > deadline:
                fail("the tray host did not start")
            time.sleep(0.1)

        out = open(self.out_path, "w")
        started = time.monotonic()
        self.app = subprocess.Popen([self.auro], env=self.env, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        deadline = started + WINDOW_WAIT_S
        while not (visible(MAIN_TITLE) and visible(OVERLAY_TITLE)):
            self.check_alive()
            if time.monotonic() > deadline:
                self.fail("the main window and the overlay were not both shown")
            time.sleep(0.05)
        shown = time.monotonic() - started
        if not self.probe:
            return shown, None
        for page in ("index.html", "overlay.html"):
            deadline = time.monotonic() + READY_WAIT_S
            while self.page(page, 'document.documentElement.dataset.ready ?? ""', check=False) != "true":
                self.check_alive()
                if time.monotonic() > deadline:
                    self.fail(f"{page} did not report ready")
                time.sleep(0.05)
        return shown, time.monotonic() - started

    def check_alive(self):
        if self.app.poll() is not None:
            self.fail(f"auro ended early with {self.app.returncode}")

    def page(self, page, expression, check=True):
        """The value of EXPRESSION in PAGE (needs probe)."""
        import json
        r = subprocess.run(["/usr/bin/python3", f"{self.tests_app}/webkit_page.py", str(self.inspector), page,
                            expression], capture_output=True, text=True)
        if r.returncode != 0:
            if check:
                self.fail(f"{page}: {expression}: {r.stdout}{r.stderr}")
            return None
        return json.loads(r.stdout)["value"]

    def tray(self, entry):
        item = next((line.split() for line in open(self.tray_out) if line.startswith("item ")), None)
        if item is None:
            self.fail("no tray icon registered")
        subprocess.run(["/usr/bin/python3", f"{self.tests_app}/tray_host.py", "click", item[1], item[2], entry],
                       env=self.env, check=True, timeout=20)

    def quit(self):
        """Ends the program the way a user does, through its tray menu."""
        self.tray("Выйти")
        try:
            status = self.app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.fail("the tray's quit did not end the program")
        if status != 0:
            self.fail(f"the program ended with {status} after the tray's quit")


class BareView:
    """One bare WebKitGTK view of a trivial page, with private folders."""

    def __init__(self, bare_view):
        self.bare_view = bare_view
        self.tmp = tempfile.mkdtemp(prefix="bare-view-")
        self.env = private_env(self.tmp)
        self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.proc:
            stop(self.proc)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self):
        """Starts the view; returns the seconds until its page had loaded and its window was shown."""
        started = time.monotonic()
        self.proc = subprocess.Popen([self.bare_view], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            fail(f"the bare web view did not load its page (exit {self.proc.poll()})")
        deadline = time.monotonic() + WINDOW_WAIT_S
        while not visible(BARE_TITLE):
            if time.monotonic() > deadline:
                fail("the bare web view's window was not shown")
            time.sleep(0.05)
        return time.monotonic() - started

    @property
    def pid(self):
        return self.proc.pid


def settle(root, min_s=5.0, step_s=1.0, samples=3, delta_kb=2048, max_s=60.0, alive=lambda: None):
    """Waits until the tree's PSS has stopped growing: SAMPLES totals in a row
    within DELTA_KB. Returns the last sample's rows."""
    time.sleep(min_s)
    totals = []
    deadline = time.monotonic() + max_s
    while True:
        rows = pss_rows(root)
        totals.append(sum(kb for _, _, kb in rows))
        last = totals[-samples:]
        if len(last) == samples and max(last) - min(last) <= delta_kb:
            return rows
        alive()
        if time.monotonic() > deadline:
            print(f"note: memory still moving after {max_s:.0f} s; last totals (kB): {totals[-5:]}")
            return rows
        time.sleep(step_s)


def mean_of(taken):
    """(rows of (name, pid, mean PSS kB) of the processes present in every
    sample of TAKEN, the total of each sample)."""
    common = set.intersection(*({pid for _, pid, _ in s} for s in taken))
    names = {pid: name for name, pid, _ in taken[-1]}
    mean = {pid: sum(kb for s in taken for _, p, kb in s if p == pid) / len(taken) for pid in common}
    totals = [sum(kb for _, _, kb in s) for s in taken]
    return [(names[pid], pid, mean[pid]) for _, pid, _ in taken[-1] if pid in common], totals
