#!/usr/bin/env bash
# What a test that drives windows gets from private_desktop.sh, checked from
# inside: HOME, the XDG folders and the runtime folder are the desktop's own,
# the session bus listens there, the display is an Xvfb of its own (two
# desktops started at once get two) that stays as it is when its last client
# leaves, no accessibility service can be started
# unless asked for and then its bus lands in the desktop's runtime folder;
# afterwards the desktop's folder is gone. A script that sources
# real_program.sh but was started on the caller's bus and display moves to a
# desktop of its own before it starts anything.
#
# Usage: private_desktop_test.sh LAUNCHER...
# LAUNCHER is what starts a command on a desktop (private_desktop.sh).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
LAUNCH=("$@")
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# What the command sees, one KEY=VALUE a line.
probe() {
  cat <<'EOF'
desktop="${AURO_PRIVATE_DESKTOP:-}"
echo "desktop=$desktop"
inside() { [[ -n "$desktop" && "$1" == "$desktop"/* ]] && echo yes || echo "no ($1)"; }
for v in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR; do
  echo "$v=$(inside "${!v:-unset}")"
done
bus="${DBUS_SESSION_BUS_ADDRESS#unix:path=}"
echo "bus=$(inside "${bus%%,*}")"
echo "display=$DISPLAY"
xdpyinfo > /dev/null 2>&1 && echo "x=yes" || echo "x=no"
# A server that resets when its last client leaves forgets the root's
# properties; a program restarting itself would find it in that reset.
xprop -root -f AURO_TEST_KEPT 8s -set AURO_TEST_KEPT kept
echo "kept=$(xprop -root AURO_TEST_KEPT 2>&1)"
echo "bridge=${NO_AT_BRIDGE:-}"
start=$SECONDS
a11y="$(timeout 60 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
          --method org.a11y.Bus.GetAddress 2>&1 || true)"
echo "a11y_seconds=$((SECONDS - start))"
case "$a11y" in
  *ServiceUnknown*) echo "a11y=none" ;;
  *unix:path=*) path="${a11y#*unix:path=}"; echo "a11y=$(inside "${path%%[,\']*}")" ;;
  *) echo "a11y=other: $a11y" ;;
esac
# Ready to be looked at from outside while it still runs.
echo "pid=$$" ; touch "$PROBE_OUT.running"
for _ in $(seq 1 600); do [[ -e "$PROBE_OUT.go" ]] && break; sleep 0.1; done
EOF
}
probe > "$T/probe.sh"

# run NAME [ENV...]: the probe on a desktop, in the background, its report in
# $T/NAME.
run() {
  local name="$1"
  shift
  env PROBE_OUT="$T/$name" "$@" "${LAUNCH[@]}" bash -c 'bash "$1" > "$PROBE_OUT"' probe "$T/probe.sh" \
    > "$T/$name.err" 2>&1 &
  PIDS+=($!)
}
# wait_running NAME: until the probe has reported and waits to be let go.
wait_running() {
  for _ in $(seq 1 1200); do [[ -e "$T/$1.running" ]] && return 0; sleep 0.1; done
  fail "$1: the probe did not report: $(cat "$T/$1.err")"
}
get() { sed -n "s/^$2=//p" "$T/$1"; }

PIDS=()
run one
run two
run accessible AURO_TEST_ACCESSIBILITY=1
for name in one two accessible; do wait_running "$name"; done
# While both run: their displays differ and each answers.
[[ "$(get one display)" != "$(get two display)" ]] || fail "two desktops share the display $(get one display)"
for name in one two accessible; do
  [[ -n "$(get "$name" desktop)" ]] || fail "$name: no desktop folder named"
  for key in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR bus; do
    [[ "$(get "$name" "$key")" == yes ]] || fail "$name: $key is not the desktop's own: $(get "$name" "$key")"
  done
  [[ "$(get "$name" x)" == yes ]] || fail "$name: no X display at $(get "$name" display)"
  [[ "$(get "$name" kept)" == *'"kept"'* ]] ||
    fail "$name: the display reset when its last client left: $(get "$name" kept)"
done
for name in one two; do
  [[ "$(get "$name" bridge)" == 1 ]] || fail "$name: the toolkit's accessibility bridge is not turned off"
  [[ "$(get "$name" a11y)" == none ]] || fail "$name: an accessibility bus can be started: $(get "$name" a11y)"
  (( $(get "$name" a11y_seconds) < 30 )) || fail "$name: asking for the accessibility bus took $(get "$name" a11y_seconds) s"
done
[[ "$(get accessible a11y)" == yes ]] ||
  fail "accessible: the accessibility bus is not in the desktop's runtime folder: $(get accessible a11y)"
folders=("$(get one desktop)" "$(get two desktop)" "$(get accessible desktop)")
touch "$T/one.go" "$T/two.go" "$T/accessible.go"
for p in "${PIDS[@]}"; do wait "$p" || fail "a desktop ended with $?"; done
for d in "${folders[@]}"; do [[ -z "$d" || ! -e "$d" ]] || fail "the desktop folder $d is left behind"; done

# A script that sources real_program.sh, started on the caller's desktop (here
# an Xvfb and a session bus as ctest entries used to start them), runs on a
# desktop of its own all the same.
cat > "$T/script.sh" <<EOF
set -euo pipefail
source "$HERE/../app/real_program.sh"
echo "desktop=\${AURO_PRIVATE_DESKTOP:-}"
echo "home=\$HOME"
echo "bus=\$DBUS_SESSION_BUS_ADDRESS"
EOF
dbus-run-session -- xvfb-run -a bash "$T/script.sh" > "$T/script.txt" 2> "$T/script.err" ||
  fail "the script failed: $(cat "$T/script.err")"
desktop="$(sed -n 's/^desktop=//p' "$T/script.txt")"
[[ -n "$desktop" && "$(sed -n 's/^home=//p' "$T/script.txt")" == "$desktop"/* ]] ||
  fail "a script of the real program runs on the caller's desktop: $(cat "$T/script.txt" "$T/script.err")"
[[ "$(sed -n 's/^bus=//p' "$T/script.txt")" == *"$desktop"/* ]] ||
  fail "a script of the real program uses the caller's session bus: $(cat "$T/script.txt")"

((failed == 0)) || exit 1
echo "private desktops checked"
