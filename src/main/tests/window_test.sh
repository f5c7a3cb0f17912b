#!/usr/bin/env bash
# The real window under Wine, driven with xdotool on the run's X display: the welcome page,
# the consent box, the start button, the folder picker, the failure page (no release server
# answers here) and closing with Escape. Each page passed is kept as a PNG in the build tree.
# The same pages are read and driven as a screen reader does, through the window's
# accessible object, by the probe (accessibility_probe.cpp) from another process.
#   window_test.sh SETUP-EXE OUT ACCESSIBILITY-PROBE-EXE
set -u
exe=$1 out=$2 probe=$3
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../../cmake/wine-run
. "$here/window_driver.sh"
failures=0; passes=0; skips=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
skip() { echo "SKIP: $*"; skips=$((skips + 1)); }
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display (scripts/test provides one)"; exit 77; }
rm -rf "$out" && mkdir -p "$out"

# path_digest ID -> a digest of the install path's box, to tell whether the shown path changed.
path_digest() {
  local shot; shot=$(mktemp --suffix=.png)
  screenshot "$1" "$shot"
  convert "$shot" -crop 270x26+320+199 -depth 8 rgb:- | sha256sum | cut -c1-16
  rm -f "$shot"
}

button_faded() { ! is_colour "$window" 300 330 36 33 40; }
# The folder picker's title, as the program sets it (SetTitle).
picker_title=选择安装位置
picker_closed() { ! xdotool search --onlyvisible --name "^$picker_title\$" >/dev/null 2>&1; }

# The accessible object: `accessible list` prints the window and its children, one line
# each, tab-separated: child ID ROLE NAME VALUE STATES ACTION LEFT,TOP,WIDTH,HEIGHT.
# Its status is the probe's: 1 when a call is refused.
accessible() {
  local said
  said=$(timeout 30 "$run" "$probe" "$@") || return 1
  [ -z "$said" ] || printf '%s\n' "$said" | tr -d '\r'
}
# child ROLE NAME -> that child's line
child() { accessible list | awk -F'\t' -v r="$1" -v n="$2" '$1 == "child" && $3 == r && $4 == n' | head -n 1; }
field() { cut -f "$2" <<<"$1"; }
# has_state LINE STATE
has_state() { tr ',' '\n' <<<"$(field "$1" 6)" | grep -qx "$2"; }
# located LINE X Y WIDTH HEIGHT: at DIP (X, Y) of the window, WIDTH x HEIGHT device pixels (96 DPI).
located() {
  local left top
  read -r left top < <(timeout 10 xdotool getwindowgeometry "$window" | awk '/Position/{split($2, a, ","); print a[1], a[2]}')
  [ "$(field "$1" 8)" = "$((left + $2)),$((top + $3)),$4,$5" ]
}
# listen SECONDS FILE: the setup window's WinEvents for SECONDS, into FILE, from when the
# probe's hook is in place (its "listening" line); listened() waits for the probe to end.
listen() {
  timeout 60 "$run" "$probe" events "$1" >"$2" 2>&1 &
  listener=$!
  eventually 20 grep -q listening "$2"
}
listened() {
  wait "$listener"
  heard "$@"
}
# heard FILE KIND CHILD: the log holds that event so far.
heard() {
  tr -d '\r' <"$1" | awk -F'\t' -v k="$2" -v c="$3" '$1 == "event" && $2 == k && $3 == c {seen = 1} END {exit !seen}'
}
# announced FILE KIND CHILD NAME DESCRIPTION: the log holds that event, its object named and
# described so (what a screen reader speaks for it).
announced() {
  tr -d '\r' <"$1" | awk -F'\t' -v k="$2" -v c="$3" -v n="$4" -v d="$5" \
    '$1 == "event" && $2 == k && $3 == c && $4 == n && $5 == d {seen = 1} END {exit !seen}'
}
# consent_is checked|unchecked, with the start button available or not
consent_is() {
  local box start
  box=$(child checkbutton 我已阅读并同意服务条款与隐私政策) start=$(child pushbutton 开始安装)
  if [ "$1" = checked ]; then
    has_state "$box" checked && [ "$(field "$box" 7)" = 取消勾选 ] && ! has_state "$start" unavailable &&
      [ "$(field "$start" 7)" = 按下 ]
  else
    ! has_state "$box" checked && [ "$(field "$box" 7)" = 勾选 ] && has_state "$start" unavailable &&
      [ -z "$(field "$start" 7)" ]
  fi
}

# The window's first page is announced as it appears: the probe listens from before it starts.
listen 10 "$out/start-up-events.txt" || fail "the event probe did not start"
"$run" "$exe" >/dev/null 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null' EXIT  # a failed check never leaves the window behind
window=$(wait_for_window "MOLVANE 安装程序") || { fail "no window appeared"; kill "$app"; exit 1; }
[ "$(window_width "$window")" = 680 ] && pass || fail "window width $(window_width "$window"), wanted 680 at 96 DPI"
eventually 5 is_colour "$window" 300 330 36 33 40 && pass || fail "start button not drawn in ButtonFill"
screenshot "$window" "$out/welcome.png"

# The welcome page as a screen reader sees it: its children in order, by role and name.
accessible list >"$out/welcome-accessible.txt"
cat "$out/welcome-accessible.txt"
[ "$(head -n 1 "$out/welcome-accessible.txt" | cut -f 1-4)" = "$(printf 'window\tMOLVANE 安装程序\tdialog\t7')" ] && pass ||
  fail "the window's accessible object: [$(head -n 1 "$out/welcome-accessible.txt")]"
[ "$(awk -F'\t' '$1 == "child" {print $3 " " $4}' "$out/welcome-accessible.txt")" = "pushbutton 最小化
pushbutton 关闭
text 安装 MOLVANE
text 安装完成后，客户端将自动打开。
pushbutton 安装位置
checkbutton 我已阅读并同意服务条款与隐私政策
pushbutton 开始安装" ] && pass || fail "the welcome page's accessible children are not as drawn"
location=$(child pushbutton 安装位置)
[[ "$(field "$location" 5)" == *'\MOLVANE' && "$(field "$location" 7)" = 更改 ]] && pass ||
  fail "the location row: [$location]"
start=$(child pushbutton 开始安装)
welcome_said=安装\ MOLVANE。安装完成后，客户端将自动打开。
[ "$(field "$start" 9)" = "$welcome_said" ] && pass || fail "the start button does not describe the page: [$start]"
eventually 10 announced "$out/start-up-events.txt" focus 7 开始安装 "$welcome_said" && pass ||
  fail "the welcome page was not announced as it appeared: $(tr '\r\n' '  ' <"$out/start-up-events.txt")"
wait "$listener"  # never killed: under Wine a listener killed while hooked can take the window down later
located "$start" 292 324 346 50 && pass || fail "the start button is not where it is drawn: [$start]"
located "$(child checkbutton 我已阅读并同意服务条款与隐私政策)" 292 250 249 30 && pass || fail "the consent box is elsewhere"
located "$(child pushbutton 关闭)" 637 9 33 29 && pass || fail "the close button is elsewhere"
consent_is checked && pass || fail "the consent box does not start checked with the start button available"
# accSelect moves the keyboard focus, as Tab would; unticking and ticking again raise state
# changes on the box and on the start button (children 6 and 7), the focus a focus event.
listen 12 "$out/welcome-events.txt" || fail "the event probe did not start"
accessible focus "$(field "$(child checkbutton 我已阅读并同意服务条款与隐私政策)" 2)" && pass || fail "accSelect refused"
has_state "$(child checkbutton 我已阅读并同意服务条款与隐私政策)" focused && pass || fail "accSelect did not move the focus"

# Consent off, by its default action: the box is unchecked, the start button unavailable,
# faded and inert (also to a click); on again by a click, and both are back.
consent_id=$(field "$(child checkbutton 我已阅读并同意服务条款与隐私政策)" 2)
accessible do "$consent_id" && pass || fail "the consent box's default action was refused"
eventually 3 consent_is unchecked && pass || fail "unticking by default action: [$(child checkbutton 我已阅读并同意服务条款与隐私政策)]"
eventually 3 button_faded && pass || fail "unticking consent left the start button solid"
screenshot "$window" "$out/welcome-unticked.png"
accessible do "$(field "$start" 2)" 2>/dev/null && fail "the unavailable start button took its default action" || pass
click_dip "$window" 460 349
sleep 0.5
is_colour "$window" 300 330 36 33 40 && fail "the faded start button started something" || pass
click_dip "$window" 300 265
eventually 3 is_colour "$window" 300 330 36 33 40 && pass || fail "ticking consent again did not restore the button"
eventually 3 consent_is checked && pass || fail "ticking by a click: [$(child checkbutton 我已阅读并同意服务条款与隐私政策)]"
accessible focus "$(field "$start" 2)" && pass || fail "accSelect on the start button refused"
for event in "focus 6" "statechange 6" "statechange 7"; do
  listened "$out/welcome-events.txt" $event && pass || fail "no $event event: $(tr '\r\n' '  ' <"$out/welcome-events.txt")"
done
announced "$out/welcome-events.txt" focus 7 开始安装 "$welcome_said" && pass ||
  fail "the focus on the start button does not say the page: $(tr '\r\n' '  ' <"$out/welcome-events.txt")"

# A held key acts once: Space held on the consent box (a key-down and 17 auto-repeats) unticks
# it, Enter held the same way ticks it again; were the repeats taken, 18 toggles leave it as
# it was.
accessible focus "$consent_id" || fail "accSelect on the consent box refused"
accessible hold 32 17 && pass || fail "the held Space was not posted"
eventually 3 consent_is unchecked && sleep 0.5 && consent_is unchecked && pass ||
  fail "a held Space did not untick the consent box once: [$(child checkbutton 我已阅读并同意服务条款与隐私政策)]"
accessible hold 13 17 && pass || fail "the held Enter was not posted"
eventually 3 consent_is checked && sleep 0.5 && consent_is checked && pass ||
  fail "a held Enter did not tick the consent box once: [$(child checkbutton 我已阅读并同意服务条款与隐私政策)]"
accessible focus "$(field "$start" 2)" || fail "accSelect on the start button refused"

# The picker: cancelling changes nothing; a chosen folder becomes the folder plus MOLVANE.
# It is opened once by a click and once by the location row's default action.
before=$(path_digest "$window")
click_dip "$window" 400 214
if dialog=$(wait_for_window "$picker_title" 10); then
  screenshot "$dialog" "$out/picker.png"
  xdotool key Escape
  eventually 5 picker_closed && pass ||
    fail "Escape did not close the picker"
  sleep 0.5
  [ "$(path_digest "$window")" = "$before" ] && pass || fail "cancelling the picker changed the shown path"
  accessible do "$(field "$location" 2)" && pass || fail "the location row's default action was refused"
  if dialog=$(wait_for_window "$picker_title" 10); then
    # The picker is modal to a screen reader too: the children are unavailable and the start
    # button's default action is refused (it started the job under the picker).
    under_picker=$(child pushbutton 开始安装)
    has_state "$under_picker" unavailable && ! has_state "$under_picker" focusable && pass ||
      fail "under the picker the start button is not unavailable: [$under_picker]"
    accessible do "$(field "$under_picker" 2)" 2>/dev/null && fail "the start button's default action ran under the picker" ||
      pass
    accessible focus "$consent_id" 2>/dev/null && fail "accSelect moved the focus under the picker" || pass
    accessible do "$(field "$(child pushbutton 关闭)" 2)" 2>/dev/null && fail "the close button's default action ran under the picker" ||
      pass
    xdotool type --delay 20 'C:\users\Public'
    listen 4 "$out/picked-events.txt" || fail "the event probe did not start"
    xdotool key Return
    if eventually 5 picker_closed; then
      sleep 0.5
      listened "$out/picked-events.txt" valuechange 5 && pass ||
        fail "no value change of the location row: $(tr '\r\n' '  ' <"$out/picked-events.txt")"
      wide_button_page "$window" && pass || fail "the welcome page did not stay after the picker (a job started?)"
      [ "$(path_digest "$window")" != "$before" ] && pass || fail "choosing a folder did not change the shown path"
      [ "$(field "$(child pushbutton 安装位置)" 5)" = 'C:\users\Public\MOLVANE' ] && pass ||
        fail "the location row's value after choosing: [$(child pushbutton 安装位置)]"
      screenshot "$window" "$out/welcome-chosen-folder.png"
    else
      fail "the folder picker did not take the typed folder"
      xdotool key Escape
    fi
  else
    fail "the location row's default action did not open the folder picker"
  fi
else
  fail "no folder picker titled $picker_title opened"
fi

# Start, by the start button's default action: no release server answers here, so the job
# ends on the failure page, whose headline, hint and buttons a screen reader reads, with the
# focus on the retry button.
listen 25 "$out/start-events.txt" || fail "the event probe did not start"
accessible do "$(field "$(child pushbutton 开始安装)" 2)" && pass || fail "the start button's default action was refused"
eventually 20 failure_page "$window" && pass || fail "no failure page"
# Each new page is a reorder; the connecting page's focus is on its bar, child 3, the failure
# page's on its retry button, child 6, which says the headline and hint, with an alert.
for event in "reorder 0" "focus 6" "alert 6"; do
  listened "$out/start-events.txt" $event && pass || fail "no $event event: $(tr '\r\n' '  ' <"$out/start-events.txt")"
done
# (The connecting page is gone before its event is read here: no server answers.)
listened "$out/start-events.txt" focus 3 && pass || fail "no focus on the connecting page's bar"
announced "$out/start-events.txt" focus 6 重试安装 无法获取安装包。请检查网络连接或稍后重试。 && pass ||
  fail "the failure page was not announced: $(tr '\r\n' '  ' <"$out/start-events.txt")"
screenshot "$window" "$out/failed.png"
accessible list >"$out/failed-accessible.txt"
cat "$out/failed-accessible.txt"
[ "$(awk -F'\t' '$1 == "child" {print $3 " " $4}' "$out/failed-accessible.txt")" = "pushbutton 最小化
pushbutton 关闭
text 无法获取安装包
text 请检查网络连接或稍后重试。
pushbutton 关闭
pushbutton 重试安装" ] && pass || fail "the failure page's accessible children are not as drawn"
[ "$(head -n 1 "$out/failed-accessible.txt" | cut -f 5)" = 6 ] && has_state "$(child pushbutton 重试安装)" focused &&
  pass || fail "the focus is not on the retry button: [$(head -n 1 "$out/failed-accessible.txt")]"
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
