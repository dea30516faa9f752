#!/usr/bin/env bash
# Runs a command against a PipeWire server of its own with WirePlumber and the
# PulseAudio-compatible server (pipewire-pulse) on a private session bus: own
# runtime, config and state folders in a temporary folder, two null sinks
# ("test", the default, and "other"), everything killed and removed afterwards
# whatever the command's outcome. pipewire-pulse's configuration comes from
# its unpacked package (see scripts/install-deps.sh), as it cannot be installed
# beside PulseAudio.
set -euo pipefail
# Never the desktop's bus: WirePlumber would claim its devices there.
if [ -z "${AURO_PIPEWIRE_BUS:-}" ]; then
  AURO_PIPEWIRE_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
PULSE_CONF=${AURO_PIPEWIRE_PULSE_CONF:-/opt/auro-pipewire-pulse/usr/share/pipewire/pipewire-pulse.conf}
if [ ! -f "$PULSE_CONF" ]; then
  echo "missing $PULSE_CONF: run scripts/install-deps.sh" >&2
  exit 1
fi
T=$(mktemp -d "${TMPDIR:-/tmp}/auro-pw-XXXXXX")
export XDG_RUNTIME_DIR=$T/run XDG_CONFIG_HOME=$T/config XDG_STATE_HOME=$T/state
export XDG_DATA_HOME=$T/data HOME=$T PIPEWIRE_RUNTIME_DIR=$T/run
export PULSE_RUNTIME_PATH=$T/run/pulse PULSE_SERVER=unix:$T/run/pulse/native
export AURO_TEST_SOUND_SERVER=pipewire
unset DISPLAY PIPEWIRE_REMOTE
mkdir -p -m700 "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_DATA_HOME"
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
cp "$PULSE_CONF" "$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf"
sink() {
  cat <<SINK
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "$1"
      node.description = "$1"
      media.class = Audio/Sink
      object.linger = true
      audio.position = [ FL FR ]
      priority.session = $2
      priority.driver = $2
    }
  }
SINK
}
{ echo "context.objects = ["; sink test 1010; sink other 1000; echo "]"; } \
  >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/auro-null-sinks.conf"
pids=()
reader=""
cleanup() {
  [ -n "$reader" ] && kill "$reader" 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$T"
}
trap cleanup EXIT
pipewire >"$T/pipewire.log" 2>&1 &
pids+=($!)
# WirePlumber and pipewire-pulse give up when the server is not listening yet.
for _ in $(seq 200); do
  [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
  sleep 0.1
done
wireplumber >"$T/wireplumber.log" 2>&1 &
pids+=($!)
pipewire -c pipewire-pulse.conf >"$T/pipewire-pulse.log" 2>&1 &
pids+=($!)
ok=""
for _ in $(seq 200); do
  if pactl list short sinks 2>/dev/null | grep -q $'\ttest\t' &&
     pactl list short sinks 2>/dev/null | grep -q $'\tother\t'; then ok=1; break; fi
  sleep 0.1
done
if [ -z "$ok" ]; then
  echo "PipeWire did not come up"; tail -n 20 "$T"/*.log; exit 1
fi
# The default can be set once WirePlumber has published its metadata.
ok=""
for _ in $(seq 200); do
  if pactl set-default-sink test 2>/dev/null &&
     [ "$(pactl get-default-sink 2>/dev/null)" = test ]; then ok=1; break; fi
  sleep 0.1
done
if [ -z "$ok" ]; then
  echo "WirePlumber did not come up"; tail -n 20 "$T"/*.log; exit 1
fi
# An idle null sink holds back the first moments of a new recording.
parec --latency-msec=10 -d test.monitor >/dev/null &
reader=$!
status=0
"$@" || status=$?
if [ "$status" -ne 0 ]; then
  for f in "$T"/*.log; do echo "--- $(basename "$f") (tail) ---"; tail -n 30 "$f"; done
fi
exit "$status"
