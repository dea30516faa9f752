#!/usr/bin/env bash
# The whole update with the real program (run inside offline.sh and
# private_desktop.sh). First the 0.1.16 package of a test build is
# unpacked into a fresh HOME as a user installs it and started hidden (as at
# sign-in) while the server offers the signed 0.1.16 package again as 0.1.17:
# the update is refused and 0.1.16 keeps running. Then 0.1.16 is installed into
# ~/.local beside files of the user's, a newer 0.1.17 package signed with the
# test key is served over HTTPS from the test build's update host, and the
# main page's own update flow finds it at start, installs it and restarts. The
# new version's start line appears in the log, the old folder is gone after
# the new start, the settings, models and the user's files are as they were,
# and a start from the application menu entry shows the main window. The update host resolves to loopback and its
# certificate is trusted only inside this test's own mount namespace.
#
# Usage: auro_update.sh BUILD_DIR SECRET_KEY HOST
set -euo pipefail
if [[ -z "${AURO_UPDATE_NS:-}" ]]; then
  # A mount namespace of our own: /etc/hosts and the CA bundle are the test's.
  export AURO_UPDATE_NS=1
  exec unshare --mount -- bash "$0" "$@"
fi
BUILD="$1"
SECRET="$2"
HOST="$3"
source "$(dirname "$0")/real_program.sh"
ROOT="$(cd "$HERE/../../.." && pwd)"
# The default folders of a user's own HOME, where the package installs.
export HOME="$T/home" XDG_RUNTIME_DIR="$T/run"
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME/.local/share" "$HOME/opt" "$T/www"
mkdir -m 700 "$XDG_RUNTIME_DIR"
LOG="$HOME/.local/share/net.jvw.auro/logs/auro.log"
# A folder of Auro's own, away from ~/.local/share, where the running program
# keeps data of its own.
INSTALL="$HOME/opt/jvw-auro"
FAIL_SHOWS+=(server "$T/server.txt")

# 1. The packages, made by the release script from the two test builds.
step "packaging"
for v in 0.1.16 0.1.17; do
  bash "$ROOT/scripts/package.sh" --build "$BUILD" --out "$T/www" --no-build \
    --component "update-test-$v" --version "$v" > /dev/null || fail "packaging $v"
done
OLD="$T/www/jvw-auro-0.1.16-linux-x86_64.tar.gz"
for v in 0.1.16 0.1.17; do
  minisign -S -q -s "$SECRET" -m "$T/www/jvw-auro-$v-linux-x86_64.tar.gz" -x "$T/$v.minisig" \
    -t "jvw-auro $v" || fail "signing $v"
done
# publish VERSION PACKAGE_VERSION: the manifest offers VERSION with the signed
# package of PACKAGE_VERSION.
publish() {
  "$PY" - "$T/www/auro/latest.json" "$HOST" "$1" "$2" "$T/$2.minisig" <<'PYEOF'
import base64, json, os, sys
out, host, version, package, sig = sys.argv[1:6]
os.makedirs(os.path.dirname(out), exist_ok=True)
json.dump({"version": version, "notes": "test", "pub_date": "2026-12-01T10:00:00Z",
           "platforms": {"linux-x86_64": {
               "url": f"https://{host}/jvw-auro-{package}-linux-x86_64.tar.gz",
               "signature": base64.b64encode(open(sig, "rb").read()).decode()}}},
          open(out + ".tmp", "w"))
os.replace(out + ".tmp", out)
PYEOF
}

# 2. The update host: loopback, port 443, a certificate only this namespace trusts.
step "the update host"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=$HOST" \
  -addext "subjectAltName=DNS:$HOST" -keyout "$T/key.pem" -out "$T/cert.pem" 2> /dev/null \
  || fail "test certificate"
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$HOST" > "$T/hosts"
mount --bind "$T/hosts" /etc/hosts
mount --bind "$T/cert.pem" /etc/ssl/certs/ca-certificates.crt
"$PY" - "$T/www" "$T/cert.pem" "$T/key.pem" > "$T/server.txt" 2>&1 <<'PYEOF' &
import functools, http.server, ssl, sys
root, cert, key = sys.argv[1:4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("serving", flush=True)
server.serve_forever()
PYEOF
PIDS+=($!)
until_true 120 grep -q serving "$T/server.txt" 2>/dev/null || fail "the update server did not start"

# await_log PATTERN TRIES: waits, 0.1 s apart, until PATTERN is in the log;
# fails when the program ends meanwhile.
await_log() {
  for _ in $(seq 1 "$2"); do
    grep -q "$1" "$LOG" 2>/dev/null && return 0
    kill -0 "$AURO_PID" 2>/dev/null || fail "auro ended before the log said: $1"
    sleep 0.1
  done
}

# 3. A replayed older package the maker once signed, offered as 0.1.17: the
#    page's update at start is refused, and 0.1.16 stays installed and running.
publish 0.1.17 0.1.16
tar -xzf "$OLD" -C "$HOME/opt" || fail "unpacking the 0.1.16 package"
[[ -x "$INSTALL/jvw-auro" ]] || fail "no program in the install folder"
start_program "$INSTALL/jvw-auro" --hidden
await_log "update to 0.1.17 failed: " 3000
grep -q "update to 0.1.17 failed: the update package holds version 0.1.16, not the 0.1.17 its manifest names" "$LOG" \
  || fail "the replayed package was not refused"
kill -0 "$AURO_PID" 2>/dev/null || fail "auro ended after refusing the replayed package"
[[ "$("$INSTALL/jvw-auro" --version)" == 0.1.16 ]] || fail "the install folder changed"
! ls -a "$HOME/opt" | grep -q '^\.jvw-auro\.' || fail "the refused attempt left files"
kill "$AURO_PID"
wait "$AURO_PID" 2>/dev/null || true
rm -rf "$INSTALL" "$(dirname "$LOG")"

# 4. The user's install, as the install step lays it out in a prefix shared
#    with the user's own files, here ~/.local; the program started through
#    its link in ~/.local/bin.
publish 0.1.17 0.1.17
mkdir -p "$HOME/.local/bin" "$HOME/.local/lib/python3"
echo mine > "$HOME/.local/bin/tool"
echo mine > "$HOME/.local/lib/python3/site.py"
USER_FILES="$(cd "$HOME/.local" && find bin/tool lib/python3 -type f | xargs sha256sum)"
cmake --install "$BUILD" --prefix "$HOME/.local" > /dev/null || fail "installing into ~/.local"
# Always: the test build may be older than the program it replaces, which
# cmake --install would take for up to date.
CMAKE_INSTALL_ALWAYS=1 cmake --install "$BUILD" --prefix "$HOME/.local" \
  --component update-test-0.1.16 > /dev/null \
  || fail "installing the 0.1.16 test build into ~/.local"
INSTALL="$HOME/.local/lib/jvw-auro"
cmake -DFOLDER="$INSTALL" -DVERSION=0.1.16 -P "$ROOT/native/src/install/write_marker.cmake" \
  || fail "marking the test build's version"
[[ "$("$HOME/.local/bin/jvw-auro" --version)" == 0.1.16 ]] || fail "no 0.1.16 program in ~/.local/bin"

# What the update must not touch: the settings (written before the first
# start, as an earlier version left them) and a model file.
SETTINGS="$HOME/.config/net.jvw.auro/settings.json"
MODEL="$HOME/.local/share/net.jvw.auro/models/test-model/model.onnx"
mkdir -p "$(dirname "$MODEL")" "$(dirname "$SETTINGS")"
head -c 4096 /dev/urandom > "$MODEL"
printf '{\n  "autostart": false,\n  "install_id": "00112233445566778899aabbccddeeff",\n  "overlay_visible": true\n}' > "$SETTINGS"
BEFORE="$(sha256sum "$SETTINGS" "$MODEL")"
# 5. The main page checks at its start, finds 0.1.17 within its first 90 s,
#    downloads and installs it with progress and restarts the program, all by
#    itself: the same process comes back as 0.1.17 with the same arguments.
# A desktop with a tray, as at sign-in there: the hidden start shows no window.
start_tray_host
step "starting 0.1.16"
start_program "$HOME/.local/bin/jvw-auro" --hidden
await_log "start: Auro 0.1.16 on .*, hidden true" 1200
grep -q "start: Auro 0.1.16 on .*, hidden true" "$LOG" || fail "no 0.1.16 start line"
step "waiting for the update to 0.1.17"
await_log "start: Auro 0.1.17 on .*, hidden true" 3000
grep -q "start: Auro 0.1.17 on .*, hidden true" "$LOG" || fail "no 0.1.17 start line (the page's update did not finish)"
grep -q "GET /jvw-auro-0.1.17-linux-x86_64.tar.gz" "$T/server.txt" || fail "the package was not fetched"
ENTRY="$HOME/.local/share/applications/net.jvw.auro.desktop"
for _ in $(seq 1 1200); do
  grep -qx "Exec=\"$INSTALL/jvw-auro\"" "$ENTRY" 2>/dev/null && break
  sleep 0.1
done
grep -qx "Exec=\"$INSTALL/jvw-auro\"" "$ENTRY" || fail "application menu entry: $(cat "$ENTRY" 2>/dev/null)"
for _ in $(seq 1 600); do
  ls -a "$HOME/.local/lib" | grep -q '^\.jvw-auro\.' || break
  sleep 0.1
done
! ls -a "$HOME/.local/lib" | grep -q '^\.jvw-auro\.' || fail "the old folder was not removed at the new start"
[[ "$(sha256sum "$SETTINGS" "$MODEL")" == "$BEFORE" ]] || fail "settings or models changed"
[[ "$(cd "$HOME/.local" && find bin/tool lib/python3 -type f | xargs sha256sum)" == "$USER_FILES" ]] \
  || fail "the user's own files in ~/.local changed"
grep -q "update installed: 0.1.17, replacing 0.1.16" "$LOG" || fail "no log line of the update"
# The pages' storage lives in Auro's data folder, which an update leaves
# alone, and nothing of the web views' in a folder named after the program.
[[ -d "$HOME/.local/share/net.jvw.auro/webview/storage" ]] || fail "no web view storage in the data folder"
[[ ! -e "$HOME/.local/share/jvw-auro" && ! -e "$INSTALL/storage" ]] \
  || fail "web view data beside the program: $(ls "$HOME/.local/share" "$INSTALL")"

# 6. The application menu starts the program as its entry says; the running
#    one shows its main window and the second start ends at once.
xdotool search --onlyvisible --name '^Auro$' > /dev/null 2>&1 && fail "main window shown despite --hidden"
EXEC="$(sed -n 's/^Exec=//p' "$ENTRY")"
eval "timeout 20 $EXEC" || fail "the menu's start did not hand over and end with 0"
for _ in $(seq 1 600); do
  xdotool search --onlyvisible --name '^Auro$' > /dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Auro$' > /dev/null 2>&1 || fail "the menu's start did not show the main window"
echo "updated from 0.1.16 to 0.1.17"
