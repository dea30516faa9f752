#!/usr/bin/env bash
# The real program's windows under Xvfb with a compositor (run on a
# desktop of its own: private_desktop.sh): both pages load in WebKitGTK without a
# security-policy refusal and answer get_state; the main window is shown on
# the listening tab; the overlay is see-through and lets clicks pass to the
# window below; while the demo runs the overlay shows caption pixels where
# its caption line is; the tray icon registers with a tray host and its quit
# entry ends the program with 0. Screenshots of both windows go to SHOT_DIR.
#
# The pages are reached through WebKit's remote inspector on 127.0.0.1, the
# way a developer would: AURO_CDP_PORT turns the inspector on in the program,
# WEBKIT_INSPECTOR_HTTP_SERVER gives this script a port to talk to it.
#
# Usage: auro_windows.sh AURO SHOT_DIR
set -euo pipefail
source "$(dirname "$0")/real_program.sh"
program_under_test "$@"

# count_not COLOUR FILE [X Y W H]: pixels of FILE (inside the box, if given)
# that differ from COLOUR (r,g,b).
count_not() {
  convert "$2" -depth 8 rgb:- | "$PY" -c '
import sys
colour = bytes(int(c) for c in sys.argv[1].split(","))
w, h = int(sys.argv[2]), int(sys.argv[3])
box = [int(v) for v in sys.argv[4:8]] if len(sys.argv) > 4 else [0, 0, w, h]
data = sys.stdin.buffer.read()
n = 0
for y in range(max(box[1], 0), min(box[1] + box[3], h)):
    row = data[y * w * 3:(y + 1) * w * 3]
    for x in range(max(box[0], 0), min(box[0] + box[2], w)):
        if row[x * 3:x * 3 + 3] != colour:
            n += 1
print(n)' "$1" "$(identify -format %w "$2")" "$(identify -format %h "$2")" "${@:3}"
}

# count_outside COLOUR FILE BOXES: pixels of FILE outside every box of BOXES
# ("x,y,w,h;x,y,w,h...") that differ from COLOUR (r,g,b).
count_outside() {
  convert "$2" -depth 8 rgb:- | "$PY" -c '
import sys
colour = bytes(int(c) for c in sys.argv[1].split(","))
w, h = int(sys.argv[2]), int(sys.argv[3])
boxes = [[int(v) for v in b.split(",")] for b in sys.argv[4].split(";") if b]
data = sys.stdin.buffer.read()
n = 0
for y in range(h):
    row = data[y * w * 3:(y + 1) * w * 3]
    spans = [(b[0], b[0] + b[2]) for b in boxes if b[1] <= y < b[1] + b[3]]
    for x in range(w):
        if row[x * 3:x * 3 + 3] != colour and not any(a <= x < b for a, b in spans):
            n += 1
print(n)' "$1" "$(identify -format %w "$2")" "$(identify -format %h "$2")" "$3"
}

start_compositor
start_tray_host
start_program "$AURO"

# 1. Both pages start: data-ready is set once get_state has answered and the
#    page has drawn its first state.
step "waiting for both pages"
wait_ready index.html overlay.html

MAIN="$(window_of '^Auro$')"
OVERLAY="$(window_of 'субтитры')"
[[ -n "$MAIN" ]] || fail "main window not shown"
[[ -n "$OVERLAY" ]] || fail "overlay not shown"
read -r MX MY MW MH <<< "$(geometry "$MAIN")"
read -r OX OY OW OH <<< "$(geometry "$OVERLAY")"
echo "main ${MW}x${MH}+${MX}+${MY}, overlay ${OW}x${OH}+${OX}+${OY}"

# 2. The main window is on the listening tab, its controls laid out.
step "the listening tab"
# The page tells when its fonts are in, its entrances and transitions have
# ended (the tab pill, the cards) and it has painted what followed (the
# inspector hands back no promise's value: the page keeps it in a flag).
page index.html '(() => {
  window.settledForTest = false;
  document.fonts.ready
    .then(() => Promise.all(document.getAnimations()
      .filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished)))
    .then(() => requestAnimationFrame(() => requestAnimationFrame(() => { window.settledForTest = true; })));
  return true;
})()' > /dev/null
wait_page index.html 'window.settledForTest' true \
  "the main page did not settle (fonts, entrances, a painted frame)"
tab="$(page_value index.html '(() => {
  const pane = document.getElementById("source-group").getBoundingClientRect();
  const on = document.querySelector("#tabs .tab.is-on");
  return [document.documentElement.dataset.tab, on && on.dataset.tab, pane.width > 0 && pane.height > 0];
})()')"
[[ "$tab" == '["listen", "listen", true]' ]] || fail "main window not on the listening tab: $tab"
# What is on screen trails the page, the more so on a busy machine: shoot
# until the window shows the page's colours.
colours=0
main_coloured() {
  shot "$MX" "$MY" "$MW" "$MH" "$SHOT_DIR/main-webkit.png"
  colours="$(identify -format %k "$SHOT_DIR/main-webkit.png")"
  (( colours > 100 ))
}
until_true 120 main_coloured || fail "the main window's screenshot is nearly blank ($colours colours)"

# The embers, drawn by the program over the page, rise over the empty
# background below the listening tab's groups while the window is in front,
# and stand still once the page is away. The overlay starts at 22 % of the
# screen's width, right of the part looked at.
step "the embers"
xdotool windowfocus --sync "$MAIN" 2>/dev/null || true
page index.html '(() => { document.hasFocus = () => true; window.dispatchEvent(new Event("focus")); return true; })()' > /dev/null
read -r EX EY EW EH <<< "$(page_value index.html '(() => {
  const column = document.getElementById("controls").getBoundingClientRect();
  const groups = [...document.querySelectorAll("#controls .group.is-on")].map((g) => g.getBoundingClientRect().bottom);
  const top = Math.ceil(Math.max(...groups)) + 8;
  // The left part only: the overlay, always on top, may lie over the rest.
  return [Math.round(column.left), top, 200, Math.floor(column.bottom) - top].join(" ");
})()' | tr -d '"')"
(( EH > 60 )) || fail "no empty background below the listening tab's groups ($EX $EY $EW $EH)"
ember_shot() { shot "$((MX + EX))" "$((MY + EY))" "$EW" "$EH" "$1"; }
ember_shot "$T/embers-0.png"
moved=0
n=0
embers_moved() {
  sleep 0.25
  n=$((n + 1))
  ember_shot "$T/embers-$n.png"
  moved="$(changed "$T/embers-$((n - 1)).png" "$T/embers-$n.png")"
  (( moved > 0 ))
}
until_true 60 embers_moved || fail "no ember moved over the main window's background in 60 s"
page index.html '(() => { document.hasFocus = () => false; window.dispatchEvent(new Event("blur")); return true; })()' > /dev/null
wait_page index.html 'document.documentElement.classList.contains("is-away")' true
# Frames drawn before the page went away may still be on their way to the
# screen: once the picture has come to rest, it stays so.
settled_shot "$((MX + EX))" "$((MY + EY))" "$EW" "$EH" "$T/away-0.png" ||
  fail "the embers went on moving while the main page was away"
for n in 1 2 3; do
  sleep 0.3
  ember_shot "$T/away-$n.png"
  still="$(changed "$T/away-0.png" "$T/away-$n.png")"
  (( still == 0 )) || fail "the embers went on moving while the main page was away ($still pixels)"
done
page index.html '(() => { delete document.hasFocus; window.dispatchEvent(new Event("focus")); return true; })()' > /dev/null

# 3. A plain magenta window under the overlay, above the main window.
step "the overlay over a window below"
"$PY" "$HERE/below_window.py" "$OX" "$OY" "$OW" "$OH" "$T/below.txt" 2> "$T/below.err" &
PIDS+=($!)
until_true 120 grep -q mapped "$T/below.txt" 2>/dev/null ||
  fail "the window below did not appear: $(cat "$T/below.err")"

# 4. See-through: with no caption on screen the overlay's whole area shows
#    the window below, pixel for pixel (once the window below has painted).
covered=""
see_through() {
  shot "$OX" "$OY" "$OW" "$OH" "$T/overlay-empty.png"
  covered="$(count_not 255,0,255 "$T/overlay-empty.png")"
  (( covered == 0 ))
}
until_true 120 see_through || fail "the empty overlay hides $covered pixels of the window below"

# 5. Click-through: a click at the overlay's centre reaches the window below.
CX=$((OX + OW / 2)) CY=$((OY + OH / 2))
xdotool mousemove "$CX" "$CY" click 1
until_true 60 grep -q press "$T/below.txt" || true
grep -q "press $CX $CY" "$T/below.txt" || fail "the click at the overlay's centre did not reach the window below"

# 6. The demo, started as a page starts it: once a final caption line has
#    faded in, caption pixels fill its box and appear nowhere else.
step "the demo's captions"
start_demo() {
  page index.html 'import("/lib/ipc.js").then((m) => m.invoke("demo")).then(() => true)' > /dev/null ||
    fail "the demo command failed"
}
start_demo
# The final caption lines in the overlay as "X Y W H opacity|text", the box in
# window pixels, "none" while the overlay shows no line, or "" while a line is
# still changing.
caption_box() {
  page_value overlay.html '(() => {
    const lines = [...document.querySelectorAll("#captions .cap-line")];
    const text = document.getElementById("captions").textContent.trim();
    if (!text || lines.length === 0) return "none";
    if (lines.some((l) => l.matches(".entering, .leaving, .draft"))) return "";
    // The text box of a line (its padding and shadow) may reach past the line.
    const pad = 6;
    const r = [...lines, ...document.querySelectorAll("#captions .cap-line span")]
      .map((l) => l.getBoundingClientRect())
      .map((b) => ({ left: b.left - pad, top: b.top - pad, right: b.right + pad, bottom: b.bottom + pad }))
      .reduce((a, b) => ({
      left: Math.min(a.left, b.left), top: Math.min(a.top, b.top),
      right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom) }));
    const s = window.devicePixelRatio;
    // Where the text and its backing stand: each line fragment of each text box.
    const boxes = [...document.querySelectorAll("#captions .cap-line > span:first-child, #captions .cap-orig > span")]
      .flatMap((e) => [...e.getClientRects()])
      .map((b) => [Math.floor((b.left - pad) * s), Math.floor((b.top - pad) * s),
                   Math.ceil((b.width + 2 * pad) * s), Math.ceil((b.height + 2 * pad) * s)].join(","));
    return [Math.floor(r.left * s), Math.floor(r.top * s), Math.ceil((r.right - r.left) * s),
            Math.ceil((r.bottom - r.top) * s), getComputedStyle(lines[lines.length - 1]).opacity].join(" ") +
           "|" + boxes.join(";") + "|" + text;
  })()'
}
# settled_caption FILE [NOT_TEXT]: waits for a settled final caption line
# (other than NOT_TEXT), shoots the overlay to FILE and prints the line.
settled_caption() {
  local line="" end=$((SECONDS + 180)) replay=$((SECONDS + 30)) replayed=0 moved=0
  while ((SECONDS < end)); do
    line="$(caption_box)"
    line="${line#\"}" line="${line%\"}"
    # On a busy machine the demo can be over before a line was caught on
    # screen, its lines gone or still the ones caught before: then it plays
    # again. Once the replay has changed what the overlay shows, its last
    # lines are a later text even where they read as before.
    if [[ "$line" == none || ( -n "${2:-}" && "${line##*|}" == "$2" ) ]] && ((SECONDS >= replay)); then
      start_demo
      replay=$((SECONDS + 30)) replayed=1 moved=0
    elif ((replayed)) && [[ "$line" != *' 1|'* || "${line##*|}" != "${2:-}" ]]; then
      moved=1
    fi
    if [[ "$line" == *' 1|'* && ( "${line##*|}" != "${2:-}" || moved -eq 1 ) ]]; then
      # What is drawn trails the page: shoot once the picture has settled, and
      # keep the shot only if the line did not change meanwhile.
      settled_shot "$OX" "$OY" "$OW" "$OH" "$1" &&
        [[ "$(caption_box)" == "\"$line\"" ]] && { echo "$line"; return; }
    fi
    sleep 0.1
  done
}
# check_caption FILE LINE WHEN: caption pixels fill the lines' box and appear
# nowhere else: not outside that box, and not beside the text where the
# lines are shorter (no trace of an earlier text).
check_caption() {
  local LX LY LW LH inside all beside boxes="${2#*|}"
  boxes="${boxes%%|*}"
  read -r LX LY LW LH _ <<< "${2%%|*}"
  inside="$(count_not 255,0,255 "$1" "$LX" "$LY" "$LW" "$LH")"
  all="$(count_not 255,0,255 "$1")"
  beside="$(count_outside 255,0,255 "$1" "$boxes")"
  echo "caption ${2##*|} at ${LW}x${LH}+${LX}+${LY}: $inside caption pixels inside, $((all - inside)) outside," \
       "$beside beside the text"
  (( inside * 10 > LW * LH )) || fail "$3: the caption line's box shows few caption pixels ($inside of $((LW * LH)))"
  (( (all - inside) * 50 < inside )) || fail "$3: caption pixels outside the caption line's box: $((all - inside))"
  (( beside * 50 < inside )) || fail "$3: caption pixels beside the text, where no line stands: $beside"
}
line="$(settled_caption "$SHOT_DIR/overlay-webkit.png")"
[[ -n "$line" ]] || fail "no settled caption line appeared in the overlay while the demo ran"
check_caption "$SHOT_DIR/overlay-webkit.png" "$line" "first line"
# A transparent window that is not cleared between paints keeps the old
# text under the new one: after the text changed, nothing of it may be left
# where no line stands now.
next="$(settled_caption "$T/overlay-next.png" "${line##*|}")"
[[ -n "$next" ]] || fail "the overlay's caption did not change to a later settled line while the demo ran"
check_caption "$T/overlay-next.png" "$next" "after the text changed"

# 7. No security-policy refusal in either page, no page error in the log.
step "refusals and errors"
for p in index.html overlay.html; do
  page "$p" 'true' > "$T/console.json"
  refused="$("$PY" -c 'import json, sys
for m in json.load(sys.stdin)["console"]:
    if m["source"] == "security" or "Refused to" in (m["text"] or ""):
        print(m["text"])' < "$T/console.json")"
  [[ -z "$refused" ]] || fail "$p: security-policy refusal: $refused"
  # Other script errors reach the log through report_error (checked below);
  # shown here as well, so they are seen even where that report is not wired.
  "$PY" -c 'import json, sys
for m in json.load(sys.stdin)["console"]:
    if m["level"] == "error":
        print("note:", sys.argv[1], "console error:", m["text"])' "$p" < "$T/console.json"
done
! grep -q "error \[ui-" "$LOG" || fail "a page reported an error: $(grep "error \[ui-" "$LOG")"
! grep -q "Refused to" "$T/out.txt" || fail "WebKit refused something: $(grep "Refused to" "$T/out.txt")"

# The refusal check above can see a refusal: an inline script is refused.
page overlay.html '(() => { const s = document.createElement("script");
  s.textContent = "window.inlineRan = true"; document.head.append(s); return true; })()' > /dev/null
seen="$(page overlay.html 'window.inlineRan === true' | "$PY" -c 'import json, sys
d = json.load(sys.stdin)
print(d["value"], any("Refused to" in (m["text"] or "") for m in d["console"]))')"
[[ "$seen" == "False True" ]] || fail "an inline script was not refused visibly: $seen"

# 8. The tray icon registered with the tray host, and its "Выйти" ends the
#    program with 0.
step "the tray"
read -r _ ITEM_NAME ITEM_PATH <<< "$(grep -m1 '^item ' "$T/tray.txt" || true)"
[[ -n "${ITEM_PATH:-}" ]] || fail "no tray icon registered: $(cat "$T/tray.txt")"
echo "tray icon $ITEM_NAME $ITEM_PATH"
kill -0 "$AURO_PID" || fail "auro ended"
"$PY" "$HERE/tray_host.py" click "$ITEM_NAME" "$ITEM_PATH" "Выйти" || fail "the tray menu has no quit entry"
program_ended() { ! kill -0 "$AURO_PID" 2>/dev/null; }
until_true 120 program_ended || fail "the tray's quit did not end the program"
status=0
wait "$AURO_PID" || status=$?
(( status == 0 )) || fail "the program ended with $status after the tray's quit"
echo "auro windows checked; screenshots in $SHOT_DIR"
