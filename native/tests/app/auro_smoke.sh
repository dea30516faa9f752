#!/usr/bin/env bash
# Starts the real program in a private session (run on a desktop
# of its own: private_desktop.sh): the settings file and the log appear, the main window and
# the overlay are made (the main window hidden by --hidden), and a second
# start hands over, exits with 0 and the first instance shows its main window.
set -euo pipefail
AURO="$1"
T="$(mktemp -d)"
trap 'kill "$PID" ${HOST:-} 2>/dev/null || true; wait "$PID" 2>/dev/null || true; rm -rf "$T"' EXIT
export HOME="$T" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset AURO_CDP_PORT

# A desktop with a tray, where a hidden start shows no main window at all
# (without one the window waits minimised: auro_hidden_start.sh).
/usr/bin/python3 "$(dirname "$0")/tray_host.py" watch "$T/tray.txt" 2> /dev/null &
HOST=$!
for _ in $(seq 1 300); do grep -q watching "$T/tray.txt" 2>/dev/null && break; sleep 0.1; done

"$AURO" --hidden > "$T/out.txt" 2>&1 &
PID=$!

SETTINGS="$XDG_CONFIG_HOME/net.jvw.auro/settings.json"
LOG="$XDG_DATA_HOME/net.jvw.auro/logs/auro.log"
for _ in $(seq 1 300); do
  [[ -s "$SETTINGS" && -s "$LOG" ]] && xdotool search --name '^Auro$' > /dev/null 2>&1 && break
  kill -0 "$PID" 2>/dev/null || { echo "auro ended early:"; cat "$T/out.txt"; exit 1; }
  sleep 0.1
done

fail() { echo "FAIL: $*"; cat "$T/out.txt"; exit 1; }
[[ -s "$SETTINGS" ]] || fail "no settings.json"
grep -q '"install_id": "[0-9a-f]\{32\}"' "$SETTINGS" || fail "settings.json: $(cat "$SETTINGS")"
[[ "$(wc -l < "$SETTINGS")" == 2 ]] || fail "settings.json is not three lines: $(cat "$SETTINGS")"
grep -q "start: Auro 0.1.16 on .*, hidden true" "$LOG" || fail "start line missing: $(cat "$LOG")"
! xdotool search --onlyvisible --name '^Auro$' > /dev/null || fail "main window shown despite --hidden"
# A search fails now and then when a window it walks vanishes under it
# (BadWindow), so the answer is the loop's, not one last search's.
SHOWN=0
for _ in $(seq 1 600); do
  xdotool search --onlyvisible --name 'субтитры' > /dev/null 2>&1 && { SHOWN=1; break; }
  sleep 0.1
done
((SHOWN)) || fail "overlay not shown"

# A second start hands over to the first and ends at once with 0.
timeout 20 "$AURO" --hidden || fail "second start did not exit with 0"
kill -0 "$PID" || fail "the first instance ended"
SHOWN=0
for _ in $(seq 1 600); do
  xdotool search --onlyvisible --name '^Auro$' > /dev/null 2>&1 && { SHOWN=1; break; }
  sleep 0.1
done
((SHOWN)) || fail "the second start did not show the main window"
# Hidden helper windows of the toolkit share the title and come and go on
# their own schedule; a second main window would be a second visible one.
[[ "$(xdotool search --onlyvisible --name '^Auro$' | wc -l)" == 1 ]] || fail "a second main window appeared"
echo "auro started"
