#!/usr/bin/env bash
# The real window under Wine, driven with xdotool on the run's X display: the welcome page,
# the consent box, the start button, the folder picker, the failure page (no release server
# answers here) and closing with Escape. Each page passed is kept as a PNG in the build tree.
set -u
exe=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../../cmake/wine-run
. "$here/window_driver.sh"
failures=0; passes=0; skips=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
skip() { echo "SKIP: $*"; skips=$((skips + 1)); }
[ -n "${DISPLAY:-}" ] || { echo "window: no X display (scripts/test provides one)"; exit 77; }
rm -rf "$out" && mkdir -p "$out"

# path_digest ID -> a digest of the install path's box, to tell whether the shown path changed.
path_digest() {
  local shot; shot=$(mktemp --suffix=.png)
  screenshot "$1" "$shot"
  convert "$shot" -crop 270x26+320+199 -depth 8 rgb:- | sha256sum | cut -c1-16
  rm -f "$shot"
}

button_faded() { ! is_colour "$window" 300 330 36 33 40; }
picker_closed() { ! xdotool search --onlyvisible --name '^选择安装位置$' >/dev/null 2>&1; }

"$run" "$exe" >/dev/null 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null' EXIT  # a failed check never leaves the window behind
window=$(wait_for_window "MOLVANE 安装程序") || { fail "no window appeared"; kill "$app"; exit 1; }
[ "$(window_width "$window")" = 680 ] && pass || fail "window width $(window_width "$window"), wanted 680 at 96 DPI"
eventually 5 is_colour "$window" 300 330 36 33 40 && pass || fail "start button not drawn in ButtonFill"
screenshot "$window" "$out/welcome.png"

# Consent off: the start button fades and ignores clicks; on again: it is back.
click_dip "$window" 300 265
eventually 3 button_faded && pass || fail "unticking consent left the start button solid"
screenshot "$window" "$out/welcome-unticked.png"
click_dip "$window" 460 349
sleep 0.5
is_colour "$window" 300 330 36 33 40 && fail "the faded start button started something" || pass
click_dip "$window" 300 265
eventually 3 is_colour "$window" 300 330 36 33 40 && pass || fail "ticking consent again did not restore the button"

# The picker: cancelling changes nothing; a chosen folder becomes the folder plus MOLVANE.
before=$(path_digest "$window")
click_dip "$window" 400 214
if dialog=$(wait_for_window "选择安装位置" 10); then
  screenshot "$dialog" "$out/picker.png"
  xdotool key Escape
  eventually 5 picker_closed && pass ||
    fail "Escape did not close the picker"
  sleep 0.5
  [ "$(path_digest "$window")" = "$before" ] && pass || fail "cancelling the picker changed the shown path"
  click_dip "$window" 400 214
  if dialog=$(wait_for_window "选择安装位置" 10); then
    xdotool type --delay 20 'C:\users\Public'
    xdotool key Return
    if eventually 5 picker_closed; then
      sleep 0.5
      [ "$(path_digest "$window")" != "$before" ] && pass || fail "choosing a folder did not change the shown path"
      screenshot "$window" "$out/welcome-chosen-folder.png"
    else
      skip "Wine's folder dialog did not take the typed folder"
      xdotool key Escape
    fi
  fi
else
  skip "Wine's folder dialog did not open"
fi

# Start: no release server answers here, so the job ends on the failure page.
click_dip "$window" 460 349
eventually 20 failure_page "$window" && pass || fail "no failure page"
screenshot "$window" "$out/failed.png"
# Enter on the failure page retries (the focus is on the main button); it fails again.
press "$window" Return
sleep 1
eventually 20 failure_page "$window" && pass || fail "the retry did not end on the failure page"
press "$window" Escape
timeout 20 tail --pid="$app" -f /dev/null || { fail "Escape did not close the window"; kill "$app"; }
wait "$app"; code=$?
[ "$code" = 0 ] && pass || fail "window mode exited $code, wanted 0"

echo "window: $passes passed, $failures failed, $skips skipped; pages in $out"
[ "$failures" -eq 0 ]
