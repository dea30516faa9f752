#!/usr/bin/env bash
# When the web process that draws both pages ends (killed here with SIGKILL,
# the way a renderer crash ends it), the program logs it and loads both pages
# again: each answers through the inspector as a fresh page that has read the
# state again, drawn by a new web process. Run on a desktop of its own
# (private_desktop.sh).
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

# Both pages come back as new pages whose start read get_state again.
for p in overlay.html index.html; do
  wait_page "$p" 'window.beforeTheEnd === undefined && document.documentElement.dataset.ready === "true"' true \
    "$p did not come back after its web process ended"
done
kill -0 "$AURO_PID" 2>/dev/null || fail "auro ended"
AFTER="$(web_processes)"
[[ -n "$AFTER" ]] || fail "no new web process"
[[ -z "$(comm -12 <(echo "$BEFORE") <(echo "$AFTER"))" ]] || fail "a killed web process is still listed: $AFTER"
for label in main overlay; do
  grep -q "window $label: the web process of its page ended (it crashed); loading the page again" "$LOG" ||
    fail "no log line for the $label window"
done
echo "both pages came back after their web process ended"
