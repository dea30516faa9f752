#!/usr/bin/python3
"""Memory of the real program with both windows open, against one bare web view.

Usage (inside a private session bus and X server, as the memory_bench target
runs it):
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \\
        /usr/bin/python3 auro_memory.py AURO BARE_VIEW TESTS_APP_DIR [--probe]

Starts BARE_VIEW (one WebKitGTK view of a trivial page with the library's
default settings) and AURO with private folders; waits until the windows of
both are shown and the memory of both has settled, then samples both in
turns and prints, for each, the PSS of the process and of every process
below it (the web and network processes) and the total, as means over ten
seconds, and at the end the program's total as a multiple of the bare
view's. Both of the program's views must share one
web process: more than one is reported and the script exits with 1. The
program is ended the way a user ends it, through its tray menu.

--probe also waits until both pages report they are ready through WebKit's
remote inspector. The inspector costs memory of its own, so the figures of a
probed run may be a little high; without it the windows being shown and the
memory having stopped growing stand for the pages having loaded.
"""

import sys
import time

import auro_run

# The web process's heap rises and falls by tens of MB with its collections
# even when idle: the figures are means over this many samples, 1 s apart.
MEASURE_SAMPLES = 10
SAMPLE_STEP_S = 1.0
WEB_PROCESS = "WebKitWebProcess"


def report(title, rows, totals):
    print(title)
    print(f"  {'process':<24} {'pid':>8} {'PSS MB':>10}")
    for name, pid, kb in rows:
        print(f"  {name:<24} {pid:>8} {kb / 1024:>10.1f}")
    total = sum(totals) / len(totals)
    print(f"  {'total':<24} {'':>8} {total / 1024:>10.1f}   "
          f"(min {min(totals) / 1024:.1f}, max {max(totals) / 1024:.1f})", flush=True)
    return total


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    probe = "--probe" in sys.argv[1:]
    if len(args) != 3:
        sys.exit(__doc__)
    auro, bare_view, tests_app = args

    # Both run at once and are sampled in turns: the PSS of a shared library's
    # pages depends on how many processes on the machine map them, which the
    # other work on the machine changes from minute to minute.
    with auro_run.BareView(bare_view) as bare, auro_run.Auro(auro, tests_app, probe) as app:
        bare_shown = bare.start()
        shown, ready = app.start()
        started = time.monotonic() - (ready or shown)
        auro_run.settle(bare.pid)
        auro_run.settle(app.app.pid, alive=app.check_alive)
        settled = time.monotonic() - started
        bare_samples, app_samples = [], []
        for k in range(MEASURE_SAMPLES):
            if k:
                time.sleep(SAMPLE_STEP_S)
            bare_samples.append(auro_run.pss_rows(bare.pid))
            app_samples.append(auro_run.pss_rows(app.app.pid))
        bare_total = report(f"bare web view: shown after {bare_shown:.1f} s", *auro_run.mean_of(bare_samples))
        rows, totals = auro_run.mean_of(app_samples)
        total = report(f"auro: windows shown after {shown:.1f} s"
                       + (f", pages ready after {ready:.1f} s" if ready is not None else "")
                       + f", memory settled after {settled:.1f} s"
                       + (" (inspector on: figures include its cost)" if probe else ""), rows, totals)
        print(f"both sampled in turns, {MEASURE_SAMPLES} times {SAMPLE_STEP_S:.0f} s apart")
        web = [pid for name, pid, _ in rows if name == WEB_PROCESS]
        print(f"web processes: {len(web)}")
        print(f"auro with both windows open / bare web view: {total / bare_total:.2f}", flush=True)
        app.quit()
        if len(web) != 1:
            auro_run.fail(f"the main window and the overlay must share one web process, found {len(web)}")

if __name__ == "__main__":
    main()
