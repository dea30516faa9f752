#!/usr/bin/env bash
# The whole update with the real program (run inside offline.sh,
# dbus-run-session and xvfb-run): the 0.1.16 package of a test build is
# unpacked into a fresh HOME as a user installs it and started hidden (as at
# sign-in), a newer 0.1.17 package
# signed with the test key is served over HTTPS from the test build's update
# host, and the main page calls the updater's check and download_and_install
# and then the restart, as its update flow does. The new version's start line
# appears in the log, progress reached the page before the answer, the old
# folder is gone after the new start, the settings and models are as they
# were, and a start from the application menu entry shows the main window. The update host resolves to loopback and its certificate is trusted
# only inside this test's own mount namespace.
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
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
PY=/usr/bin/python3
T="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$T"
}
trap cleanup EXIT
export HOME="$T/home" XDG_RUNTIME_DIR="$T/run"
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME/.local/share" "$T/www"
mkdir -m 700 "$XDG_RUNTIME_DIR"
LOG="$HOME/.local/share/net.jvw.auro/logs/auro.log"
INSTALL="$HOME/.local/share/jvw-auro"

fail() {
  echo "FAIL: $*"
  echo "--- program output"; cat "$T/out.txt" 2>/dev/null || true
  echo "--- log"; cat "$LOG" 2>/dev/null || true
  echo "--- server"; cat "$T/server.txt" 2>/dev/null || true
  exit 1
}

# 1. The packages, made by the release script from the two test builds.
for v in 0.1.16 0.1.17; do
  bash "$ROOT/scripts/package.sh" --build "$BUILD" --out "$T/www" --no-build \
    --component "update-test-$v" --version "$v" > /dev/null || fail "packaging $v"
done
OLD="$T/www/jvw-auro-0.1.16-linux-x86_64.tar.gz"
NEW="$T/www/jvw-auro-0.1.17-linux-x86_64.tar.gz"
minisign -S -q -s "$SECRET" -m "$NEW" -x "$T/new.minisig" -t "jvw-auro 0.1.17" || fail "signing"
"$PY" - "$T/www/auro/latest.json" "$HOST" "$T/new.minisig" <<'PYEOF'
import base64, json, os, sys
out, host, sig = sys.argv[1:4]
os.makedirs(os.path.dirname(out), exist_ok=True)
json.dump({"version": "0.1.17", "notes": "test", "pub_date": "2026-12-01T10:00:00Z",
           "platforms": {"linux-x86_64": {
               "url": f"https://{host}/jvw-auro-0.1.17-linux-x86_64.tar.gz",
               "signature": base64.b64encode(open(sig, "rb").read()).decode()}}},
          open(out, "w"))
PYEOF

# 2. The update host: loopback, port 443, a certificate only this namespace trusts.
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
for _ in $(seq 1 100); do grep -q serving "$T/server.txt" 2>/dev/null && break; sleep 0.1; done
grep -q serving "$T/server.txt" || fail "the update server did not start"

# 3. The user's install: the 0.1.16 package unpacked into ~/.local/share.
tar -xzf "$OLD" -C "$HOME/.local/share" || fail "unpacking the 0.1.16 package"
[[ -x "$INSTALL/jvw-auro" ]] || fail "no program in the install folder"

free_port() {
  "$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
export AURO_CDP_PORT="$(free_port)"
INSPECTOR="$(free_port)"
export WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$INSPECTOR"
page() { "$PY" "$HERE/webkit_page.py" "$INSPECTOR" "$@"; }
value() { "$PY" -c 'import json, sys; print(json.dumps(json.load(sys.stdin)["value"], ensure_ascii=False))'; }

"$INSTALL/jvw-auro" --hidden > "$T/out.txt" 2>&1 &
AURO_PID=$!
PIDS+=($AURO_PID)
ready=""
for _ in $(seq 1 300); do
  kill -0 "$AURO_PID" 2>/dev/null || fail "auro ended early"
  ready="$(page index.html 'document.documentElement.dataset.ready ?? ""' 2>/dev/null | value 2>/dev/null || true)"
  [[ "$ready" == '"true"' ]] && break
  sleep 0.1
done
[[ "$ready" == '"true"' ]] || fail "the main page did not start"
grep -q "start: Auro 0.1.16 on .*, hidden true" "$LOG" || fail "no 0.1.16 start line"

ENTRY="$HOME/.local/share/applications/net.jvw.auro.desktop"
grep -qx "Exec=\"$INSTALL/jvw-auro\"" "$ENTRY" || fail "application menu entry: $(cat "$ENTRY" 2>/dev/null)"

# What the update must not touch: the settings and a model file.
SETTINGS="$HOME/.config/net.jvw.auro/settings.json"
MODEL="$HOME/.local/share/net.jvw.auro/models/test-model/model.onnx"
mkdir -p "$(dirname "$MODEL")"
head -c 4096 /dev/urandom > "$MODEL"
BEFORE="$(sha256sum "$SETTINGS" "$MODEL")"

# 4. The page's update: check, then download and install with progress. The
#    inspector does not wait for promises, so the page keeps the outcome.
page index.html 'window.__updateResult = null; (async () => {
  const call = async (cmd, args) => {
    const r = await window.webkit.messageHandlers.auro.postMessage({kind: "invoke", cmd, args});
    return typeof r === "string" ? JSON.parse(r) : r;
  };
  const seen = [];
  const dispatch = window.__auroDispatch;
  window.__auroDispatch = (event, payload) => {
    if (event === "updater-progress") seen.push(payload);
    return dispatch && dispatch(event, payload);
  };
  try {
    const found = await call("plugin:updater|check", {});
    if (!found.ok) return {found};
    const done = await call("plugin:updater|download_and_install", {rid: found.ok.rid});
    return {found, done, seen};
  } catch (e) {
    return {thrown: String(e)};
  } finally {
    window.__auroDispatch = dispatch;
  }
})().then((r) => { window.__updateResult = r; }); "started"' > /dev/null || fail "the page could not start the update"
RESULT=null
for _ in $(seq 1 600); do
  RESULT="$(page index.html 'JSON.stringify(window.__updateResult)' | value)" || fail "the page went away"
  [[ "$RESULT" != '"null"' ]] && break
  sleep 0.1
done
RESULT="$("$PY" -c 'import json, sys; print(json.loads(sys.argv[1]))' "$RESULT")"
SIZE="$(stat -c %s "$NEW")"
"$PY" - "$RESULT" "$SIZE" <<'PYEOF' || fail "update answers: $RESULT"
import json, sys
r, size = json.loads(sys.argv[1]), int(sys.argv[2])
found = r["found"]["ok"]
assert found["version"] == "0.1.17" and found["currentVersion"] == "0.1.16", found
assert r["done"] == {"ok": None}, r["done"]
seen = r["seen"]
assert seen[0] == {"event": "Started", "data": {"contentLength": size}}, seen[0]
assert seen[-1] == {"event": "Finished"}, seen[-1]
assert sum(e["data"]["chunkLength"] for e in seen[1:-1]) == size
assert all(e["event"] == "Progress" for e in seen[1:-1])
PYEOF
ls -a "$HOME/.local/share" | grep -q '^\.jvw-auro\.old-' || fail "the old folder was not kept beside the new one"

# 5. The restart brings up the new version from the same path. The process is
#    replaced at once, so the inspector may hang up before it answers.
page index.html 'window.webkit.messageHandlers.auro.postMessage({kind: "invoke", cmd: "plugin:process|restart", args: {}}); "sent"' \
  > /dev/null 2>&1 || true
for _ in $(seq 1 300); do
  grep -q "start: Auro 0.1.17 on .*, hidden true" "$LOG" && break
  kill -0 "$AURO_PID" 2>/dev/null || fail "auro ended instead of restarting"
  sleep 0.1
done
grep -q "start: Auro 0.1.17 on .*, hidden true" "$LOG" || fail "no 0.1.17 start line (the restart keeps the arguments)"
for _ in $(seq 1 100); do
  ls -a "$HOME/.local/share" | grep -q '^\.jvw-auro\.' || break
  sleep 0.1
done
! ls -a "$HOME/.local/share" | grep -q '^\.jvw-auro\.' || fail "the old folder was not removed at the new start"
[[ "$(sha256sum "$SETTINGS" "$MODEL")" == "$BEFORE" ]] || fail "settings or models changed"

# 6. The application menu starts the program as its entry says; the running
#    one shows its main window and the second start ends at once.
xdotool search --onlyvisible --name '^Auro$' > /dev/null 2>&1 && fail "main window shown despite --hidden"
EXEC="$(sed -n 's/^Exec=//p' "$ENTRY")"
eval "timeout 20 $EXEC" || fail "the menu's start did not hand over and end with 0"
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Auro$' > /dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Auro$' > /dev/null 2>&1 || fail "the menu's start did not show the main window"
echo "updated from 0.1.16 to 0.1.17"
