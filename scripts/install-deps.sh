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

# install_missing PACKAGE...: installs those of the Debian packages that are
# not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The machine image may ship its own newer Node.js; Debian's is only a fallback.
command -v npm >/dev/null || debs+=(nodejs npm)
install_missing "${debs[@]}"

# PipeWire, WirePlumber and pipewire-pulse, for the sound-server tests that also
# run against them (native/tests/platform/with_pipewire.sh). pipewire-pulse
# conflicts with pulseaudio, and all it holds is a configuration file and a
# link to pipewire: its package, of the installed pipewire's version, is
# unpacked into a folder of its own instead.
install_missing pipewire pipewire-bin wireplumber
pw_pulse=/opt/auro-pipewire-pulse
pw_version=$(dpkg-query -W -f='${Version}' pipewire)
if [ "$(cat "$pw_pulse/version" 2>/dev/null)" != "$pw_version" ]; then
  pw_tmp=$(mktemp -d)
  # Fetched as root: apt's own user cannot write into a private temporary folder.
  (cd "$pw_tmp" && apt-get download -q -o APT::Sandbox::User=root "pipewire-pulse=$pw_version")
  dpkg -x "$pw_tmp"/pipewire-pulse_*.deb "$pw_tmp/root"
  echo "$pw_version" >"$pw_tmp/root/version"
  rm -rf "$pw_pulse.old"
  [ -e "$pw_pulse" ] && mv "$pw_pulse" "$pw_pulse.old"
  mv "$pw_tmp/root" "$pw_pulse"
  rm -rf "$pw_pulse.old" "$pw_tmp"
fi

# npm ci keeps the lock file as the one truth; skip it when node_modules already matches.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.auro-lock; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.auro-lock
fi
