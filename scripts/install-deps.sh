#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Auro
# needs. Safe to run again: packages already present are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(
  # build
  cmake ninja-build pkg-config g++ git
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libpulse-dev libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev libbz2-dev
  libbrotli-dev libsodium-dev libpcre2-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  # run time and tests
  ca-certificates xvfb xauth xdotool xcompmgr imagemagick dbus dbus-x11
  pulseaudio pulseaudio-utils espeak-ng sox minisign python3-onnx python3-numpy
  chromium openssl iproute2 util-linux x11-utils python3-gi gir1.2-gtk-3.0
)

missing=()
# The machine image may ship its own newer Node.js; Debian's is only a fallback.
command -v npm >/dev/null || missing+=(nodejs npm)
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci keeps the lock file as the one truth; skip it when node_modules already matches.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.auro-lock; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.auro-lock
fi
