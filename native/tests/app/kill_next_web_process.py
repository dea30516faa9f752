#!/usr/bin/env python3
"""kill_next_web_process.py ROOT_PID OUT: notes the WebKit web processes under
ROOT_PID, writes "watching" to OUT, then kills the first new one the moment it
appears (before it can report itself to its launcher) and writes its pid to
OUT. Gives up after 120 s."""
import os
import signal
import sys
import time


def processes():
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        table[int(entry)] = (parent, name)
    return table


def web_processes(root):
    table = processes()

    def under_root(pid):
        while pid in table and pid > 1:
            if pid == root:
                return True
            pid = table[pid][0]
        return False

    # The kernel keeps 15 bytes of a command name.
    return {p for p, (_, name) in table.items() if name.startswith("WebKitWebProc") and under_root(p)}


def main():
    root, out = int(sys.argv[1]), sys.argv[2]
    before = web_processes(root)
    with open(out, "w") as f:
        f.write("watching\n")
    end = time.monotonic() + 120
    while time.monotonic() < end:
        new = web_processes(root) - before
        for pid in new:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if new:
            with open(out, "a") as f:
                f.write(" ".join(str(p) for p in sorted(new)) + "\n")
            return 0
    return 1


sys.exit(main())
