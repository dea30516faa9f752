# What the scripts that drive the real program share; sourced after
# `set -euo pipefail`. Sourcing makes the temporary folder T, removed on exit
# together with the processes listed in PIDS.
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Every such script runs on a desktop of its own (folders, display, session
# bus, no accessibility services): started anywhere else, it starts again on
# one before it does anything.
if [[ -z "${AURO_PRIVATE_DESKTOP:-}" ]]; then
  exec "$HERE/../test_support/private_desktop.sh" bash "$0" "$@"
fi
PY=/usr/bin/python3
T="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$T"
}
trap cleanup EXIT

# More files that fail shows, as TITLE FILE pairs.
FAIL_SHOWS=()
fail() {
  echo "FAIL: $*"
  echo "--- program output"; cat "$T/out.txt" 2>/dev/null || true
  echo "--- log"; cat "${LOG:-}" 2>/dev/null || true
  local i
  for ((i = 0; i < ${#FAIL_SHOWS[@]}; i += 2)); do
    echo "--- ${FAIL_SHOWS[i]}"; cat "${FAIL_SHOWS[i + 1]}" 2>/dev/null || true
  done
  exit 1
}

# The program's settings, models and log in T, nowhere else.
private_folders() {
  export HOME="$T" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  LOG="$XDG_DATA_HOME/net.jvw.auro/logs/auro.log"
}

# The start of a script that drives the program and shoots its windows, called
# with the script's arguments AURO SHOT_DIR: private folders, the screenshot
# folder and the inspector.
program_under_test() {
  AURO="$1"
  SHOT_DIR="$2"
  private_folders
  mkdir -p "$SHOT_DIR"
  use_inspector
}

free_port() {
  "$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The pages are reached through WebKit's remote inspector, the way a developer
# would: AURO_CDP_PORT turns it on in the program, WEBKIT_INSPECTOR_HTTP_SERVER
# gives this script the port INSPECTOR to talk to it.
use_inspector() {
  AURO_CDP_PORT="$(free_port)"
  INSPECTOR="$(free_port)"
  export AURO_CDP_PORT WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$INSPECTOR"
}

# start_program PROGRAM [ARGUMENT...]
start_program() {
  "$@" > "$T/out.txt" 2>&1 &
  AURO_PID=$!
  PIDS+=("$AURO_PID")
}

start_compositor() {
  xcompmgr > /dev/null 2>&1 &
  PIDS+=($!)
}

# A stand-in tray host, so the tray icon has somewhere to register; what it
# sees goes to $T/tray.txt. TRAY_PID: its process, to end it early.
start_tray_host() {
  "$PY" "$HERE/tray_host.py" watch "$T/tray.txt" 2> "$T/tray.err" &
  TRAY_PID=$!
  PIDS+=("$TRAY_PID")
  until_true 120 grep -q watching "$T/tray.txt" 2>/dev/null ||
    fail "the tray host did not start: $(cat "$T/tray.err")"
}

# page PAGE EXPRESSION: the expression's JSON value (with the page's console).
page() { "$PY" "$HERE/webkit_page.py" "$INSPECTOR" "$@"; }
# page_value PAGE EXPRESSION: the expression's value as JSON.
page_value() { page "$1" "$2" --value; }

# poll PAGE EXPRESSION WANT [SECONDS]: asks again, 0.1 s apart, until the
# expression's JSON value is WANT, SECONDS have passed (120 unless told) or
# the program has ended; prints the last value. The deadline is generous: on
# a busy machine a page can take a minute to get through its start.
poll() { page "$1" "$2" --until="$3" --seconds="${4:-120}" --pid="$AURO_PID"; }

# wait_page PAGE EXPRESSION WANT [MESSAGE]: polls and fails unless the value
# came.
wait_page() {
  local got
  got="$(poll "$1" "$2" "$3")"
  [[ "$got" == "$3" ]] && return 0
  kill -0 "$AURO_PID" 2>/dev/null || fail "auro ended early"
  fail "${4:-$1: $2 is ${got:-unanswered}, not $3}"
}

# until_true SECONDS COMMAND...: runs the command, 0.1 s apart, until it
# succeeds or SECONDS have passed; returns 1 then.
until_true() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# step TEXT: what the script does next, after how many seconds, so that a
# slow run shows where its time went.
step() { echo "[${SECONDS} s] $*"; }

# wait_ready PAGE...: waits until each page has started, that is get_state
# has answered and the page has drawn its first state.
wait_ready() {
  local p
  for p in "$@"; do
    wait_page "$p" 'document.documentElement.dataset.ready ?? ""' '"true"' \
      "$p did not start (get_state unanswered or the page failed)"
  done
}

# geometry WINDOW: "X Y W H" on the root window.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                          /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
# window_of NAME: the biggest visible window whose name matches, so helper
# windows of the toolkit with the same name are passed over.
window_of() {
  local best="" area=0 id
  for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    read -r _ _ w h <<< "$(geometry "$id")"
    (( w * h > area )) && { area=$((w * h)); best="$id"; }
  done
  echo "$best"
}
# shot X Y W H FILE: that part of the screen as the compositor shows it.
shot() { import -window root -crop "$3x$4+$1+$2" +repage "$5"; }
# changed FILE FILE: how many pixels differ (compare exits with 1 when they
# do: the count is what matters).
changed() { { compare -metric AE "$1" "$2" null: 2>&1 || true; } | cut -d' ' -f1; }
# settled_shot X Y W H FILE: shoots that part of the screen until two shots
# in a row are the same, that is until what is drawn has caught up with the
# page (it trails by a frame or two, by many on a busy machine); returns 1
# when the picture did not settle within 120 s.
settled_shot() {
  local end=$((SECONDS + 120))
  shot "$@"
  while ((SECONDS < end)); do
    sleep 0.3
    shot "$1" "$2" "$3" "$4" "$T/settling.png"
    [[ "$(changed "$5" "$T/settling.png")" == 0 ]] && return 0
    mv "$T/settling.png" "$5"
  done
  return 1
}
