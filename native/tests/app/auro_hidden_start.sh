#!/usr/bin/env bash
# A hidden start, as at sign-in, leaves the user a way to the program: with
# a tray host the tray icon registers and the main window stays out of
# sight; without one the main window waits minimised (mapped with the iconic
# start state: no window manager runs here to honour it) and the log says
# so; a tray host that comes later, as a panel started after the program,
# and goes again turns the main page's close note with it. Run on a desktop
# of its own (private_desktop.sh).
#
# Usage: auro_hidden_start.sh AURO tray|no-tray
set -euo pipefail
source "$(dirname "$0")/real_program.sh"
MODE="$2"
private_folders
use_inspector
[[ "$MODE" == tray ]] && start_tray_host
start_program "$1" --hidden
wait_ready index.html overlay.html

# main_iconic: the main window is mapped, and minimised as far as a window
# manager is told.
main_iconic() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Auro$' 2>/dev/null); do
    xprop -id "$id" WM_HINTS 2>/dev/null | grep -q "Initial state is Iconic" && return 0
  done
  return 1
}

if [[ "$MODE" == tray ]]; then
  until_true 120 grep -q '^item ' "$T/tray.txt" || fail "the tray icon did not register"
  # The host was there from the start, so the start kept the window hidden
  # without waiting for one.
  ! xdotool search --onlyvisible --name '^Auro$' > /dev/null 2>&1 || fail "main window shown despite --hidden"
  ! grep -q "waits minimised" "$LOG" || fail "minimised although a tray host shows the icon"
  echo "hidden start with a tray host: only the tray icon and the overlay"
else
  until_true 120 main_iconic || {
    kill -0 "$AURO_PID" 2>/dev/null || fail "auro ended early"
    fail "without a tray host the main window was not left minimised"
  }
  grep -q "start: no tray host shows the icon; the main window waits minimised" "$LOG" || fail "no log line"
  echo "hidden start without a tray host: the main window waits minimised"
  keeps='document.getElementById("close-note").textContent.includes("останется в трее")'
  wait_page index.html "$keeps" false "without a tray host the close note does not say that closing quits"
  start_tray_host
  wait_page index.html "$keeps" true "the close note did not follow a tray host that came after the start"
  kill "$TRAY_PID"
  wait_page index.html "$keeps" false "the close note did not follow the tray host that went"
  echo "the close note follows a tray host that comes and goes"
fi
