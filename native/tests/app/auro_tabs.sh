#!/usr/bin/env bash
# The real program's main window under Xvfb with a compositor (run on a
# desktop of its own: private_desktop.sh), driven with the mouse: every tab opens and
# shows its controls, and its screenshot goes to SHOT_DIR; a caption colour
# picked in the "Текст" tab reaches the overlay, whose caption pixels change
# from white to that colour; the "Показать пример" button plays the demo, and
# the transcript lists the demo's phrases; the window tab's switch hides the
# overlay.
#
# The pages are read through WebKit's remote inspector on 127.0.0.1
# (AURO_CDP_PORT turns it on in the program, WEBKIT_INSPECTOR_HTTP_SERVER
# gives this script its port); every click is a real pointer click.
#
# Usage: auro_tabs.sh AURO SHOT_DIR
set -euo pipefail
source "$(dirname "$0")/real_program.sh"
program_under_test "$@"

# rect SELECTOR: scrolls the main page's element into view and prints its
# box in window pixels, "X Y W H".
rect() {
  local box
  box="$(page_value index.html "(() => {
    const el = document.querySelector('$1');
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect(), s = window.devicePixelRatio;
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * s)).join(' ');
  })()")"
  [[ "$box" != null ]] || fail "no element $1 in the main page"
  echo "${box//\"/}"
}

# click SELECTOR: clicks the centre of the main page's element with the
# pointer.
click() {
  local x y w h
  read -r x y w h <<< "$(rect "$1")"
  xdotool mousemove "$((MX + x + w / 2))" "$((MY + y + h / 2))" click 1
}

# main_shot FILE SELECTOR RGB MIN: shoots the main window once the element's
# box shows at least MIN pixels of that colour, that is once what the page
# did is drawn (the picture trails the page by a frame or more).
main_shot() {
  local box n=0 end=$((SECONDS + 120))
  box="$(rect "$2")"
  # A busy machine can keep the picture behind for many seconds.
  while ((SECONDS < end)); do
    shot "$MX" "$MY" "$MW" "$MH" "$1"
    n="$(count_near "$3" "$1" $box)"
    (( n >= $4 )) && return 0
    sleep 0.1
  done
  fail "$1: the box of $2 never showed the colour $3 ($n pixels)"
}

# count_near R,G,B FILE X Y W H: pixels of FILE inside the box whose every
# channel is within 28 of the colour.
count_near() {
  convert "$2" -depth 8 rgb:- | "$PY" -c '
import sys
target = [int(c) for c in sys.argv[1].split(",")]
w, h = int(sys.argv[2]), int(sys.argv[3])
x0, y0, bw, bh = (int(v) for v in sys.argv[4:8])
data = sys.stdin.buffer.read()
n = 0
for y in range(max(y0, 0), min(y0 + bh, h)):
    for x in range(max(x0, 0), min(x0 + bw, w)):
        p = data[(y * w + x) * 3:(y * w + x) * 3 + 3]
        if all(abs(p[i] - target[i]) <= 28 for i in range(3)):
            n += 1
print(n)' "$1" "$(identify -format %w "$2")" "$(identify -format %h "$2")" "${@:3}"
}

start_compositor
start_program "$AURO"
step "waiting for both pages"
wait_ready index.html overlay.html
MAIN="$(window_of '^Auro$')"
OVERLAY="$(window_of 'субтитры')"
[[ -n "$MAIN" && -n "$OVERLAY" ]] || fail "a window is not shown"
read -r MX MY MW MH <<< "$(geometry "$MAIN")"
read -r OX OY OW OH <<< "$(geometry "$OVERLAY")"
echo "main ${MW}x${MH}+${MX}+${MY}, overlay ${OW}x${OH}+${OX}+${OY}"

# open_tab TAB: clicks the tab and waits until its panes, and only they, are
# shown and have slid in.
open_tab() {
  local state
  click "#tabs .tab[data-tab=\"$1\"]"
  state="$(poll index.html "(() => {
    const on = [...document.querySelectorAll('[data-pane]')].filter((g) => g.getBoundingClientRect().height > 0);
    const still = on.some((g) => g.getAnimations().length > 0);
    return still ? 'moving' : [document.documentElement.dataset.tab, ...new Set(on.map((g) => g.dataset.pane))].join(' ');
  })()" "\"$1 $1\"")"
  [[ "$state" == "\"$1 $1\"" ]] || fail "the $1 tab did not open alone: $state"
}

declare -A ACCENT=([listen]=200,255,61 [text]=255,194,61 [translate]=56,232,255 [window]=255,106,61 [help]=125,255,106)

# 1. Every tab, clicked in the title bar, turns its own panes on and only
#    those; once they have slid in, the window is shot.
for tab in listen text translate window help; do
  step "the $tab tab"
  open_tab "$tab"
  # The pill under the open tab starts in the tab's first accent colour.
  main_shot "$SHOT_DIR/main-$tab-webkit.png" "#tabs .tab[data-tab=\"$tab\"]" "${ACCENT[$tab]}" 30
  colours="$(identify -format %k "$SHOT_DIR/main-$tab-webkit.png")"
  (( colours > 100 )) || fail "the $tab tab's screenshot is nearly blank ($colours colours)"
done

# 2. The caption colour, picked with the mouse in the "Текст" tab, reaches the
#    overlay's sample line: the white swatch first gives a white line to
#    compare. The overlay is in its placing mode meanwhile, where the sample
#    line stays; otherwise a change shows it for four seconds, too short a
#    time to find and shoot it on a busy machine.
WHITE=255,255,255 YELLOW=255,242,122
# overlay_line RGB: the sample line's box in window pixels once its words are
# drawn in that colour and it has stopped moving, else "".
overlay_line() {
  page_value overlay.html "(() => {
    const line = document.querySelector('#captions .cap-line');
    const word = line && line.querySelector('.w');
    if (!word || line.matches('.entering, .leaving') || getComputedStyle(word).color !== 'rgb($1)') return '';
    const r = line.firstElementChild.getBoundingClientRect(), s = window.devicePixelRatio;
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * s)).join(' ');
  })()" | tr -d '"'
}
# caption_shot RGB FILE: shoots the overlay while its line is in that colour;
# prints the line's box.
caption_shot() {
  local box="" end=$((SECONDS + 180))
  while ((SECONDS < end)); do
    box="$(overlay_line "${1//,/, }")"
    # What is drawn trails the page: shoot once the picture has settled.
    if [[ -n "$box" ]] && settled_shot "$OX" "$OY" "$OW" "$OH" "$2"; then
      [[ "$(overlay_line "${1//,/, }")" == "$box" ]] && break
    fi
    box=""
    sleep 0.1
  done
  echo "$box"
}
step "the caption colour"
open_tab text
# edit_overlay true|false: puts the overlay in its placing mode or out of it.
edit_overlay() {
  page index.html "import('/lib/ipc.js').then((m) => m.invoke('set_edit', { on: $1 })), true" > /dev/null
  wait_page overlay.html 'document.body.classList.contains("edit")' "$1"
}
# The placing mode brings the sample line only to an empty overlay, and a
# sample shown for an earlier change still goes when its four seconds are up.
wait_page overlay.html 'document.querySelectorAll("#captions .cap-line").length' 0 \
  "the overlay did not become empty"
edit_overlay true
wait_page overlay.html 'document.querySelectorAll("#captions .cap-line").length' 1 \
  "the overlay's placing mode shows no sample line"
click '.swatches[data-key="color"] button[data-value="#ffffff"]'
box="$(caption_shot "$WHITE" "$T/overlay-white.png")"
[[ -n "$box" ]] || fail "the overlay showed no white sample line after a style change"
white_before="$(count_near "$WHITE" "$T/overlay-white.png" $box)"
yellow_before="$(count_near "$YELLOW" "$T/overlay-white.png" $box)"
click '.swatches[data-key="color"] button[data-value="#fff27a"]'
box="$(caption_shot "$YELLOW" "$SHOT_DIR/overlay-yellow-webkit.png")"
[[ -n "$box" ]] || fail "the yellow picked in the Текст tab did not reach the overlay"
white_after="$(count_near "$WHITE" "$SHOT_DIR/overlay-yellow-webkit.png" $box)"
yellow_after="$(count_near "$YELLOW" "$SHOT_DIR/overlay-yellow-webkit.png" $box)"
echo "caption pixels: white $white_before -> $white_after, yellow $yellow_before -> $yellow_after in a box of $box"
read -r _ _ BW BH <<< "$box"
(( white_before * 20 > BW * BH && yellow_before * 10 < white_before )) ||
  fail "the white caption line is not drawn white ($white_before white, $yellow_before yellow)"
(( yellow_after * 20 > BW * BH && white_after * 10 < yellow_after )) ||
  fail "the overlay's caption pixels did not turn yellow ($yellow_after yellow, $white_after white)"
saved="$("$PY" -c 'import json, sys; print(json.load(open(sys.argv[1]))["color"])' "$XDG_CONFIG_HOME/net.jvw.auro/settings.json")"
[[ "$saved" == "#fff27a" ]] || fail "settings.json holds the colour $saved"
edit_overlay false

# 3. "Показать пример" plays the demo; the transcript lists its phrases.
step "the demo's transcript"
# The stage column's height follows the sample, so on a busy machine the
# button can move between measuring it and the pointer's press: it is pressed
# from the page (the tabs above were opened with the pointer).
page_value index.html 'document.getElementById("demo").click(), true' > /dev/null || fail "the demo button cannot be pressed"
want='["Привет! Слышишь меня? Заходи в голосовой канал.", "Я иду на центральную линию, прикрой меня справа.", "Осторожно, их трое, отходим к башне.", "Отлично сыграли, давай ещё одну.", "Ставлю вард у реки, смотри на карту."]'
rows="$(poll index.html '[...document.querySelectorAll("#log li:not(.draft) span")].map((s) => s.textContent)' "$want")"
[[ "$rows" == "$want" ]] || fail "the transcript does not show the demo's phrases: $rows"

# 4. The window tab's switch hides the overlay, which leaves the transcript
#    in view for its picture.
step "hiding the overlay"
open_tab window
click ".switch:has(#overlay-visible)"
overlay_gone() { [[ -z "$(window_of 'субтитры')" ]]; }
until_true 60 overlay_gone || fail "the overlay stayed on screen after its switch was turned off"
rect ".log" > /dev/null
main_shot "$SHOT_DIR/main-transcript-webkit.png" "#log-clear" "${ACCENT[window]}" 15

# 5. The help tab's report button puts the diagnostics text on the
#    clipboard, where another program reads it.
step "the diagnostics report"
open_tab help
click "#report"
note="$(poll index.html 'document.getElementById("report-done").textContent' '"Скопировано. Отправьте этот текст тому, кто помогает с Auro."')"
[[ "$note" == '"Скопировано. Отправьте этот текст тому, кто помогает с Auro."' ]] || fail "the diagnostics copy failed: $note"
clip="$("$PY" -c 'import gi; gi.require_version("Gdk", "3.0"); gi.require_version("Gtk", "3.0"); from gi.repository import Gdk, Gtk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")')"
[[ "$clip" == *"0.1.16"* ]] || fail "the clipboard does not hold the diagnostics text: ${clip:0:200}"

# 6. No page reported an error.
! grep -q "error \[ui-" "$LOG" || fail "a page reported an error: $(grep "error \[ui-" "$LOG")"
echo "main window tabs checked; screenshots in $SHOT_DIR"
