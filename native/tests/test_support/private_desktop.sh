#!/usr/bin/env bash
# Runs a command on a desktop of its own: its own HOME and XDG folders, its
# own runtime folder (where the session bus and whatever it starts keep their
# sockets), then its own Xvfb display and its own session bus, all set before
# any of them starts. Tests run side by side, so nothing one of them starts
# may land in a folder, display or bus another one uses or removes.
#
# Accessibility is off, as on a desktop without it: the toolkit loads no
# bridge and the session bus has no accessibility service to start, so no
# program waits for one to come up (on a busy machine that wait ran into the
# bus's two-minute activation timeout). A test about accessibility sets
# AURO_TEST_ACCESSIBILITY=1 and gets the usual services, still its own.
#
# Usage: private_desktop.sh COMMAND [ARGUMENT...]
# The command sees AURO_PRIVATE_DESKTOP, the desktop's folder.
set -euo pipefail
SCREEN=1280x800x24
D="$(mktemp -d "${TMPDIR:-/tmp}/auro-desktop.XXXXXX")"
XVFB=""
cleanup() {
  if [[ -n "$XVFB" ]]; then
    kill "$XVFB" 2>/dev/null || true
    wait "$XVFB" 2>/dev/null || true
  fi
  rm -rf "$D"
}
trap cleanup EXIT

export HOME="$D/home" XDG_RUNTIME_DIR="$D/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" \
       XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$HOME" "$D/services"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Nothing of the caller's session: its bus, display or accessibility bus.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER \
      AT_SPI_BUS_ADDRESS WEBKIT_A11Y_BUS_ADDRESS
export GDK_BACKEND=x11 AURO_PRIVATE_DESKTOP="$D"

if [[ "${AURO_TEST_ACCESSIBILITY:-}" == 1 ]]; then
  services="<standard_session_servicedirs/>"
else
  export NO_AT_BRIDGE=1
  services="<servicedir>$D/services</servicedir>"
fi
cat > "$D/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  $services
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# Xvfb picks a free display itself and names it once it takes connections;
# choosing the number beforehand races with the other tests starting theirs.
# It stays up when its last client leaves, as a program restarting itself
# does: a reset in that moment can turn its new connection away. On a busy
# machine its keymap compiler now and then fails with many servers starting
# at once, and the server ends: that start is tried again.
start_xvfb() {
  : > "$D/display"
  Xvfb -displayfd 3 -screen 0 "$SCREEN" -nolisten tcp -noreset 3> "$D/display" >> "$D/xvfb.txt" 2>&1 &
  XVFB=$!
  for _ in $(seq 1 1200); do
    grep -qx '[0-9]\+' "$D/display" && return 0
    kill -0 "$XVFB" 2>/dev/null || break
    sleep 0.1
  done
  kill "$XVFB" 2>/dev/null || true
  wait "$XVFB" 2>/dev/null || true
  XVFB=""
  return 1
}
for attempt in 1 2 3; do
  start_xvfb && break
  echo "Xvfb start $attempt failed" >> "$D/xvfb.txt"
done
[[ -n "$XVFB" ]] || { echo "Xvfb did not start:"; cat "$D/xvfb.txt"; exit 1; }
export DISPLAY=":$(cat "$D/display")"

status=0
dbus-run-session --config-file="$D/session.conf" -- "$@" || status=$?
exit "$status"
