#!/usr/bin/env bash
# When the web process that draws both pages ends (killed here with SIGKILL,
# the way a renderer crash ends it), the program logs it and loads both pages
# again, the overlay first: each answers through the inspector as a fresh page
# that has read the state again, drawn by a new web process. When the new web
# process dies too, before it has reported itself to WebKit (which then ends
# the program), the program starts again in place, twice in a row, and both
# pages come back. Run on a desktop of its own (private_desktop.sh).
#
# Usage: auro_page_crash.sh AURO
set -euo pipefail
source "$(dirname "$0")/real_program.sh"
private_folders
use_inspector
start_program "$1"

# web_processes: the WebKit web processes under the program (the kernel
# keeps 15 bytes of a command name).
web_processes() {
  ps -eo pid=,ppid=,comm= | awk -v root="$AURO_PID" '
    { parent[$1] = $2; name[$1] = $3 }
    END {
      for (p in parent) {
        q = p
        while ((q in parent) && q != root && q > 1) q = parent[q]
        if (q == root && name[p] ~ /^WebKitWebProc/) print p
      }
    }' | sort
}

wait_ready index.html overlay.html
# A mark that only the pages as they are now carry.
for p in index.html overlay.html; do page "$p" 'window.beforeTheEnd = true' > /dev/null; done
BEFORE="$(web_processes)"
[[ -n "$BEFORE" ]] || fail "no web process found under the program"
# shellcheck disable=SC2086
kill -9 $BEFORE

# Both pages come back as new pages whose start read get_state again; the
# main page is loaded only after the overlay's page is back.
wait_page index.html 'window.beforeTheEnd === undefined && document.documentElement.dataset.ready === "true"' true \
  "index.html did not come back after its web process ended"
[[ "$(page_value overlay.html 'window.beforeTheEnd === undefined')" == true ]] ||
  fail "the main page came back before the overlay's"
wait_ready overlay.html
kill -0 "$AURO_PID" 2>/dev/null || fail "auro ended"
AFTER="$(web_processes)"
[[ -n "$AFTER" ]] || fail "no new web process"
[[ -z "$(comm -12 <(echo "$BEFORE") <(echo "$AFTER"))" ]] || fail "a killed web process is still listed: $AFTER"
for label in main overlay; do
  grep -q "window $label: the web process of its page ended (it crashed); loading the page again" "$LOG" ||
    fail "no log line for the $label window"
done
echo "both pages came back after their web process ended"

# The watcher has written the pid it killed under its first line.
killed_one() { (($(wc -l < "$T/killed.txt") >= 2)); }

# The next web process is killed the moment it appears, before it has
# reported itself to WebKit's launcher. Twice: a start that got its pages
# back counts its restarts anew.
for round in 1 2; do
  for p in index.html overlay.html; do page "$p" 'window.beforeTheEnd = true' > /dev/null; done
  BEFORE="$(web_processes)"
  rm -f "$T/killed.txt"
  "$PY" "$HERE/kill_next_web_process.py" "$AURO_PID" "$T/killed.txt" &
  PIDS+=($!)
  until_true 60 grep -qs watching "$T/killed.txt" || fail "the web process watcher did not start"
  # shellcheck disable=SC2086
  kill -9 $BEFORE
  until_true 120 killed_one || fail "no new web process appeared to kill"
  for p in overlay.html index.html; do
    wait_page "$p" 'window.beforeTheEnd === undefined && document.documentElement.dataset.ready === "true"' true \
      "$p did not come back after the restart"
  done
  kill -0 "$AURO_PID" 2>/dev/null || fail "auro ended"
done
# A kill that came after the report is an ordinary end, whose pages are
# loaded again; the watcher is fast enough that at least one is not.
restarts="$(grep -c "the web engine could not start a web process for the pages (it ended before it had started) and ends the program; restarting Auro" "$LOG" || true)"
((restarts >= 1)) || fail "no restart logged"
! grep -q "times in a row; Auro ends" "$LOG" || fail "the restarts were counted as in a row"
echo "both pages came back after their web process and then its successor ended"
