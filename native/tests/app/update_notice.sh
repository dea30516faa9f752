#!/usr/bin/env bash
# The update notice of the real program under Xvfb with a compositor (run
# on a desktop of its own: private_desktop.sh): the main page's update_available opens
# the notice at the bottom-right corner of the work area that the desktop
# announces, above the window in front and without taking the keyboard focus
# from it; the version reaches the notice page whole; a second announcement
# changes only the tray's tooltip; "Позже" closes the notice. A screenshot of
# the notice goes to SHOT_DIR.
#
# Usage: update_notice.sh AURO SHOT_DIR
set -euo pipefail
source "$(dirname "$0")/real_program.sh"
program_under_test "$@"

# announce VERSION: calls update_available from the main page, as the page
# does, and waits for its answer (the inspector does not wait for promises).
announce() {
  page index.html "window.__answer = ''; import(\"/lib/ipc.js\").then((m) => m.invoke(\"update_available\",
    {version: \"$1\"})).then((v) => { window.__answer = JSON.stringify(v); },
    (e) => { window.__answer = 'error: ' + e; }); true" > /dev/null
  wait_page index.html 'window.__answer' '"null"'
}

# Visible windows whose name matches, one id a line, helper windows of the
# toolkit (1 × 1 and the like) left out.
windows_named() {
  local id
  for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    read -r _ _ w h <<< "$(geometry "$id")"
    (( w > 10 && h > 10 )) && echo "$id"
  done
  return 0
}
# pixel FILE X Y: "r,g,b" of one pixel.
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }
# count COLOUR FILE: pixels of FILE that are exactly COLOUR (r,g,b).
count() {
  convert "$2" -depth 8 rgb:- | "$PY" -c '
import sys
c = bytes(int(v) for v in sys.argv[1].split(","))
d = sys.stdin.buffer.read()
print(sum(1 for i in range(0, len(d), 3) if d[i:i + 3] == c))' "$1"
}
tooltip() {
  "$PY" -c '
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
print(bus.call_sync(sys.argv[1], sys.argv[2], "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Title")), GLib.VariantType("(v)"),
                    Gio.DBusCallFlags.NONE, 5000, None).unpack()[0])' "$ITEM_NAME" "$ITEM_PATH"
}

start_compositor
# A desktop with a 48 px dock on the left and a 24 px panel at the top and a
# 40 px one at the bottom of the 1280 × 800 screen.
WA_X=48 WA_Y=24 WA_W=1232 WA_H=736
"$PY" "$HERE/work_area.py" "$WA_X" "$WA_Y" "$WA_W" "$WA_H" || fail "cannot announce the work area"
start_tray_host
start_program "$AURO"
wait_ready index.html
until_true 120 grep -q '^item ' "$T/tray.txt" || true
read -r _ ITEM_NAME ITEM_PATH <<< "$(grep -m1 '^item ' "$T/tray.txt" || true)"
[[ -n "${ITEM_PATH:-}" ]] || fail "no tray icon registered"

# 1. Another program's window in front, over the work area's corner, with the
#    keyboard focus.
"$PY" "$HERE/below_window.py" 700 500 580 260 "$T/front.txt" 2> "$T/front.err" &
PIDS+=($!)
until_true 120 grep -q mapped "$T/front.txt" 2>/dev/null ||
  fail "the window in front did not appear: $(cat "$T/front.err")"
FRONT="$(windows_named auro-test-below | head -1)"
xdotool windowfocus --sync "$FRONT"
[[ "$(xdotool getwindowfocus)" == "$FRONT" ]] || fail "the window in front did not get the focus"

# 2. The notice opens for a version with "#" and "&", which reaches its page whole.
announce '0.2.0-rc#1&x'
# The inspector names the page by its address, with the version escaped in it.
NOTICE_PAGE='notice.html?v=0.2.0-rc%231%26x'
wait_ready "$NOTICE_PAGE"
wait_page "$NOTICE_PAGE" 'document.getElementById("version").textContent' '"0.2.0-rc#1&x"'
NOTICES="$(windows_named 'Auro · обновление')"
[[ "$(wc -l <<< "$NOTICES")" == 1 && -n "$NOTICES" ]] || fail "not one notice window: $NOTICES"
NOTICE="$NOTICES"
read -r NX NY NW NH <<< "$(geometry "$NOTICE")"
echo "notice ${NW}x${NH}+${NX}+${NY}"
WANT_X=$((WA_X + WA_W - 360 - 16)) WANT_Y=$((WA_Y + WA_H - 132 - 16))
[[ "$NX $NY $NW $NH" == "$WANT_X $WANT_Y 360 132" ]] ||
  fail "the notice is at ${NW}x${NH}+${NX}+${NY}, not 360x132+${WANT_X}+${WANT_Y}"
[[ "$(xdotool getwindowfocus)" == "$FRONT" ]] || fail "the notice took the focus from the window in front"
# Without a window manager nothing hands out the focus; a user time of 0 is
# what tells one not to give it to the notice when it maps.
user_time="$(xprop -id "$NOTICE" _NET_WM_USER_TIME)"
[[ "$user_time" == *" = 0" ]] || fail "the notice asks for the focus when it maps: $user_time"
states="$(xprop -id "$NOTICE" _NET_WM_STATE)"
[[ "$states" == *_NET_WM_STATE_ABOVE* && "$states" == *_NET_WM_STATE_SKIP_TASKBAR* ]] ||
  fail "the notice is not kept above or has a taskbar button: $states"
[[ "$(tooltip)" == "Auro: вышла версия 0.2.0-rc#1&x" ]] || fail "tooltip: $(tooltip)"
grep -q "update available: 0.2.0-rc#1&x$" "$LOG" || fail "no log line for the first version"

# 3. Above the window in front: once the notice has entered, its card covers
#    that window except at its two cut corners, where the window shows through.
wait_page "$NOTICE_PAGE" 'document.getAnimations().every((a) => a.playState === "finished")' 'true'
# What is drawn trails the page: the picture once it has settled.
settled_shot "$NX" "$NY" "$NW" "$NH" "$SHOT_DIR/notice-webkit.png" || fail "the notice's picture did not settle"
through="$(count 255,0,255 "$SHOT_DIR/notice-webkit.png")"
corner="$(pixel "$SHOT_DIR/notice-webkit.png" 1 1),$(pixel "$SHOT_DIR/notice-webkit.png" $((NW - 2)) $((NH - 2)))"
middle="$(pixel "$SHOT_DIR/notice-webkit.png" $((NW / 2)) $((NH / 2)))"
echo "notice over the window in front: $through pixels show through, corners $corner, middle $middle"
[[ "$corner" == "255,0,255,255,0,255" ]] || fail "the cut corners do not show the window below: $corner"
[[ "$middle" != "255,0,255" ]] || fail "the notice's card does not cover the window in front"
(( through < 200 )) || fail "$through pixels of the window in front show through the notice"

# The notice page loaded without a security-policy refusal or script error.
page "$NOTICE_PAGE" 'true' > "$T/console.json"
problems="$("$PY" -c 'import json, sys
for m in json.load(sys.stdin)["console"]:
    if m["level"] == "error" or m["source"] == "security" or "Refused to" in (m["text"] or ""):
        print(m["text"])' < "$T/console.json")"
[[ -z "$problems" ]] || fail "the notice page: $problems"

# 4. A second announcement changes only the tooltip.
announce 0.3.0
second_tooltip() { [[ "$(tooltip)" == "Auro: вышла версия 0.3.0" ]]; }
until_true 120 second_tooltip || true
[[ "$(tooltip)" == "Auro: вышла версия 0.3.0" ]] || fail "tooltip after the second call: $(tooltip)"
grep -q "update available: 0.3.0$" "$LOG" || fail "no log line for the second version"
[[ "$(windows_named 'Auro · обновление')" == "$NOTICE" ]] || fail "the second call changed the notice window"
[[ "$(geometry "$NOTICE")" == "$NX $NY $NW $NH" ]] || fail "the second call moved the notice"
wait_page "$NOTICE_PAGE" 'document.getElementById("version").textContent' '"0.2.0-rc#1&x"'
[[ "$(xdotool getwindowfocus)" == "$FRONT" ]] || fail "the second call took the focus"

# 5. "Позже", clicked as a user does, closes the notice and nothing else.
read -r BX BY <<< "$(page_value "$NOTICE_PAGE" '(() => { const r = document.getElementById("later").getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)].join(" "); })()' | tr -d '"')"
xdotool mousemove $((NX + BX)) $((NY + BY)) click 1
notice_gone() { [[ -z "$(windows_named 'Auro · обновление')" ]]; }
until_true 120 notice_gone || true
[[ -z "$(windows_named 'Auro · обновление')" ]] || fail "\"Позже\" did not close the notice"
[[ -n "$(windows_named '^Auro$')" ]] || fail "the main window went with the notice"
kill -0 "$AURO_PID" || fail "auro ended"
! grep -q "error \[ui-" "$LOG" || fail "a page reported an error: $(grep "error \[ui-" "$LOG")"
echo "update notice checked; screenshot in $SHOT_DIR"
