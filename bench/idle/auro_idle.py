#!/usr/bin/python3
"""CPU of the real program while nothing happens, against one bare web view.

Usage (inside a private session bus and X server, as the idle_bench target
runs it):
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \\
        /usr/bin/python3 auro_idle.py AURO BARE_VIEW TESTS_APP_DIR [SECONDS]

First starts BARE_VIEW (one WebKitGTK view of a trivial page with the
library's default settings) and measures its CPU over SECONDS (30 unless
given). Then starts AURO with private folders and WebKit's remote inspector,
prints the time until both windows were shown and both pages reported ready,
gives the main window the input focus (its page pauses its animations while
it has none), and measures the CPU of all of the program's processes over
SECONDS with the main window shown, then with another bare view in front of
it and focused (as a game beside the open window), then after closing the
main window to the tray.
Each figure is a share of one core, per process and summed; the X server's
share is shown beside it, as what the drawing costs there. Exits 1 when the
main window cannot be focused or hidden.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "memory"))
import auro_run  # noqa: E402

SETTLE_S = 5.0        # the pages' first layout, fonts and collections after the start
DEFAULT_SECONDS = 30.0


def measure(title, root, seconds, x_server):
    x_before = auro_run.cpu_s(x_server) if x_server else None
    rows = auro_run.cpu_over(root, seconds)
    x_share = (auro_run.cpu_s(x_server) - x_before) / seconds if x_before is not None else None
    total = sum(share for _, _, share in rows)
    print(title)
    for name, pid, share in sorted(rows, key=lambda r: -r[2]):
        print(f"  {name:<24} {pid:>8} {share * 100:>8.2f} %")
    print(f"  {'total':<24} {'':>8} {total * 100:>8.2f} % of a core"
          + (f"   (X server meanwhile: {x_share * 100:.2f} %)" if x_share is not None else ""), flush=True)
    return total


def wait_for(app, condition, failure, seconds=10):
    """Polls CONDITION until it holds; ends the run with FAILURE after SECONDS."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            app.fail(failure)
        time.sleep(0.1)


def ratio(value, base):
    return f"{value / base:.1f} x the bare view" if base > 0 else "the bare view used nothing measurable"


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    auro, bare_view, tests_app = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) == 5 else DEFAULT_SECONDS
    x_server = auro_run.x_server_pid()

    with auro_run.BareView(bare_view) as bare:
        shown = bare.start()
        time.sleep(SETTLE_S)
        base = measure(f"bare web view (shown after {shown:.1f} s), idle over {seconds:.0f} s",
                       bare.pid, seconds, x_server)

    with auro_run.Auro(auro, tests_app, probe=True) as app:
        shown, ready = app.start()
        print(f"auro: windows shown after {shown:.1f} s, both pages ready after {ready:.1f} s")
        main_window = auro_run.windows(auro_run.MAIN_TITLE)[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", main_window], check=True, timeout=20)
        away = lambda: app.page("index.html", 'document.documentElement.classList.contains("is-away")')
        wait_for(app, lambda: not away(), "the main page stays away (unfocused) after focusing its window")
        time.sleep(SETTLE_S)
        shown_cpu = measure(f"auro, main window shown and focused, idle over {seconds:.0f} s",
                            app.app.pid, seconds, x_server)

        # Another program in front, as a game beside the open main window.
        with auro_run.BareView(bare_view) as front:
            front.start()
            subprocess.run(["xdotool", "windowfocus", "--sync", auro_run.windows(auro_run.BARE_TITLE)[0]],
                           check=True, timeout=20)
            wait_for(app, away, "the main page is not away with another window focused")
            time.sleep(SETTLE_S)
            behind_cpu = measure(f"auro, main window shown behind another window, idle over {seconds:.0f} s",
                                 app.app.pid, seconds, x_server)

        app.page("index.html", 'import("/lib/ipc.js").then((m) => m.windowOp("close")).then(() => true)')
        wait_for(app, lambda: not auro_run.visible(auro_run.MAIN_TITLE), "the main window did not hide when closed")
        time.sleep(SETTLE_S)
        hidden_cpu = measure(f"auro, main window hidden, idle over {seconds:.0f} s",
                             app.app.pid, seconds, x_server)
        print(f"main window shown and focused: {shown_cpu * 100:.2f} % of a core ({ratio(shown_cpu, base)}); "
              f"behind another window: {behind_cpu * 100:.2f} % ({ratio(behind_cpu, base)}); "
              f"hidden: {hidden_cpu * 100:.2f} % ({ratio(hidden_cpu, base)})", flush=True)
        app.quit()


if __name__ == "__main__":
    main()
