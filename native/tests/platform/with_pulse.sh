#!/usr/bin/env bash
# Runs a command against a PulseAudio daemon of its own: own runtime and state
# folders in a temporary folder, two null sinks ("test" and "other"), killed
# and removed afterwards whatever the command's outcome.
set -euo pipefail
T=$(mktemp -d "${TMPDIR:-/tmp}/auro-pa-XXXXXX")
export PULSE_RUNTIME_PATH=$T/pa-run PULSE_STATE_PATH=$T/pa-state HOME=$T
export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native AURO_TEST_SOUND_SERVER=pulseaudio
unset DISPLAY
mkdir -p -m700 "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
reader=""
cleanup() {
  [ -n "$reader" ] && kill "$reader" 2>/dev/null || true
  if [ -f "$PULSE_RUNTIME_PATH/pid" ]; then
    kill "$(cat "$PULSE_RUNTIME_PATH/pid")" 2>/dev/null || true
  fi
  sleep 0.2
  rm -rf "$T"
}
trap cleanup EXIT
pulseaudio -D -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
  -L module-native-protocol-unix \
  -L "module-null-sink sink_name=test sink_properties=device.description=test" \
  -L "module-null-sink sink_name=other sink_properties=device.description=other" \
  -L module-always-sink --log-target=file:"$T/pa.log"
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl set-default-sink test
# An idle null sink holds back the first seconds of a new recording.
parec --latency-msec=10 -d test.monitor >/dev/null &
reader=$!
status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ -f "$T/pa.log" ]; then
  echo "--- pulseaudio log (tail) ---"; tail -n 40 "$T/pa.log"
fi
exit "$status"
