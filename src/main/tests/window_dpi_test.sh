#!/usr/bin/env bash
# The real window at 144 and 192 DPI under Wine: its size in device pixels, the start
# button's fill, the consent box and the faded button (the hit test scaled to the DPI), the
# folder picker, transparent corners, and Escape closing it with exit code 0. Each DPI runs in
# a copy of the build's Wine prefix whose user registry says LogPixels before its session
# starts. The welcome and unticked pages are kept as PNGs in OUT-144dpi and OUT-192dpi. A
# screen reader finds the welcome page's elements where they are drawn, in device pixels
# (accessibility_probe.cpp).
#   window_dpi_test.sh SETUP-EXE OUT ACCESSIBILITY-PROBE-EXE
set -u
exe=$1 out=$2 probe=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
run=$root/cmake/wine-run
. "$here/window_driver.sh"
failures=0; passes=0; skips=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
skip() { echo "SKIP: $*"; skips=$((skips + 1)); }
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display (scripts/test provides one)"; exit 77; }
source_prefix=${WINEPREFIX:-$root/build/wine}
[ -f "$source_prefix/user.reg" ] || { echo "SKIP: no Wine prefix at $source_prefix"; exit 77; }

scratch=$(mktemp -d)
app= backdrop= prefix=
stop_prefix() {
  [ -n "$prefix" ] || return 0
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1
  WINEPREFIX=$prefix timeout 20 /usr/lib/wine/wineserver -w >/dev/null 2>&1
  rm -rf "$prefix"
  prefix=
}
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null
  [ -z "$backdrop" ] || kill "$backdrop" 2>/dev/null
  stop_prefix
  rm -rf "$scratch"
}
trap cleanup EXIT  # a failed check never leaves a window, a Wine server or a prefix behind

# with_log_pixels DPI: a fresh copy of the prefix whose user registry gives the system DPI.
# Written before the copy's first Wine server starts, so no restart is needed to read it.
with_log_pixels() {
  prefix=$scratch/wine-$1
  cp -a "$source_prefix" "$prefix"
  python3 - "$prefix/user.reg" "$1" <<'EOF'
import sys
path, dpi = sys.argv[1], int(sys.argv[2])
lines = open(path, encoding="utf-8").read().split("\n")
key = next(i for i, line in enumerate(lines) if line.startswith("[Control Panel\\\\Desktop]"))
end = next((i for i in range(key + 1, len(lines)) if not lines[i] or lines[i].startswith("[")), len(lines))
value = '"LogPixels"=dword:%08x' % dpi
have = [i for i in range(key + 1, end) if lines[i].startswith('"LogPixels"=')]
if have:
    lines[have[0]] = value
else:
    lines.insert(end, value)
open(path, "w", encoding="utf-8").write("\n".join(lines))
EOF
}

# row_digest ID -> a digest of the location row (DIPs 292..638 x 192..236), drawn only on the
# welcome page.
row_digest() {
  local shot=$scratch/row.png
  screenshot "$1" "$shot"
  convert "$shot" -crop "$((346 * width / 680))x$((44 * width / 680))+$((292 * width / 680))+$((192 * width / 680))" \
    -depth 8 rgb:- | sha256sum | cut -c1-16
}
# point_dip X Y: the pointer to DIP (X, Y) of the window, without a click.
point_dip() { timeout 10 xdotool mousemove $((left + $1 * width / 680)) $((top + $2 * width / 680)); }
row_hovered() { [ "$(row_digest "$window")" != "$row_idle" ]; }
button_solid() { wide_button_page "$window"; }
button_faded() { ! button_solid; }
picker_closed() { ! xdotool search --onlyvisible --name '^选择安装位置$' >/dev/null 2>&1; }
# accessible_at ROLE NAME X0 Y0 X1 Y1: in the probe's list (in $listed), the accessible child
# of that role and name covers the DIP rectangle (X0, Y0)..(X1, Y1) of the window, each edge
# scaled on its own.
accessible_at() {
  local line
  line=$(tr -d '\r' <<<"$listed" | awk -F'\t' -v r="$1" -v n="$2" '$1 == "child" && $3 == r && $4 == n')
  local x0=$(((${3} * dpi + 48) / 96)) y0=$(((${4} * dpi + 48) / 96)) x1=$(((${5} * dpi + 48) / 96)) y1=$(((${6} * dpi + 48) / 96))
  [ "$(cut -f 8 <<<"$line")" = "$((left + x0)),$((top + y0)),$((x1 - x0)),$((y1 - y0))" ] ||
    { echo "[$line]"; return 1; }
}

# A magenta window fills the screen behind the setup window, so a transparent pixel shows
# magenta and a pixel painted black stays black.
read -r screen_width screen_height < <(timeout 10 xdotool getdisplaygeometry)
convert -size "${screen_width}x${screen_height}" xc:'#ff00ff' "$scratch/backdrop.png"
display -geometry +0+0 "$scratch/backdrop.png" >/dev/null 2>&1 &
backdrop=$!
have_backdrop=false
wait_for_window "ImageMagick: backdrop.png" 10 >/dev/null && have_backdrop=true

# corners_transparent ID: the four corner pixels and the top and bottom notch centres show
# the backdrop; one pixel inside each corner's curve shows the window.
backdrop_at() {
  local x=$1 y=$2
  convert "$screen" -crop "1x1+$x+$y" -depth 8 txt:- | grep -q '#FF00FF'
}
corners_transparent() {
  local screen=$scratch/screen.png notch=$((250 * width / 680)) inside=$((20 * width / 680)) x y
  screenshot root "$screen"
  for x in 0 $((width - 1)); do
    for y in 0 $((height - 1)); do
      backdrop_at $((left + x)) $((top + y)) || { echo "corner ($x, $y) not transparent"; return 1; }
    done
  done
  for y in 0 $((height - 1)); do
    backdrop_at $((left + notch)) $((top + y)) || { echo "notch at ($notch, $y) not transparent"; return 1; }
  done
  for x in $inside $((width - 1 - inside)); do
    for y in $inside $((height - 1 - inside)); do
      ! backdrop_at $((left + x)) $((top + y)) || { echo "($x, $y) inside the window is transparent"; return 1; }
    done
  done
}

check_dpi() {
  local dpi=$1 pages=$out-${1}dpi want_width want_height code
  want_width=$(((680 * dpi + 48) / 96)) want_height=$(((416 * dpi + 48) / 96))
  rm -rf "$pages" && mkdir -p "$pages"
  with_log_pixels "$dpi"
  # A session of its own: the warm-up that scripts/test did for the build's prefix is due here.
  WINEPREFIX=$prefix MOLVANE_WINE_WARM= "$run" "$exe" >/dev/null 2>&1 &
  app=$!
  window=$(wait_for_window "MOLVANE 安装程序" 30) || { fail "$dpi DPI: no window appeared"; return; }
  read -r width height < <(timeout 10 xdotool getwindowgeometry "$window" |
                            awk '/Geometry/{split($2, a, "x"); print a[1], a[2]}')
  read -r left top < <(timeout 10 xdotool getwindowgeometry "$window" |
                        awk '/Position/{split($2, a, ","); print a[1], a[2]}')
  [ "$width x $height" = "$want_width x $want_height" ] && pass ||
    fail "$dpi DPI: window $width x $height, wanted $want_width x $want_height"
  local at listed
  if listed=$(WINEPREFIX=$prefix timeout 30 "$run" "$probe" list 2>"$scratch/probe-errors"); then
    for at in "pushbutton 开始安装 292 324 638 374" "checkbutton 我已阅读并同意服务条款与隐私政策 292 250 541 280" \
              "pushbutton 安装位置 292 192 638 236" "pushbutton 关闭 637 9 670 38"; do
      # shellcheck disable=SC2086
      local said; said=$(accessible_at $at) && pass || fail "$dpi DPI: ${at%% [0-9]*} is not where it is drawn: $said"
    done
  else
    fail "$dpi DPI: the accessibility probe ended with status $?: $(tr -d '\r' <"$scratch/probe-errors")"
  fi
  point_dip 460 120  # the title: nothing there takes hover
  eventually 5 button_solid && pass || fail "$dpi DPI: start button not drawn in ButtonFill"
  sleep 0.3
  screenshot "$window" "$pages/welcome.png"
  row_idle=$(row_digest "$window")
  if $have_backdrop; then
    local why; why=$(corners_transparent) && pass || fail "$dpi DPI: $why"
  else
    skip "$dpi DPI: no backdrop window to see the corners through (ImageMagick's display)"
  fi

  # The consent box fades the start button; a click on the faded button starts nothing, so
  # the location row stays as it was and a second click on the box brings the button back.
  click_dip "$window" 300 265
  eventually 3 button_faded && pass || fail "$dpi DPI: unticking consent left the start button solid"
  screenshot "$window" "$pages/welcome-unticked.png"
  click_dip "$window" 460 349
  sleep 1
  [ "$(row_digest "$window")" = "$row_idle" ] && button_faded && pass ||
    fail "$dpi DPI: after a click on the faded start button the page is not the unticked welcome page"
  click_dip "$window" 300 265
  eventually 3 button_solid && pass || fail "$dpi DPI: ticking consent again did not restore the button"

  # The location row answers the pointer (its hover look), so a picker that does not open
  # is Wine's dialog, not a missed hit.
  point_dip 400 214
  eventually 3 row_hovered && pass || fail "$dpi DPI: the location row does not take the pointer"
  click_dip "$window" 400 214
  if wait_for_window "选择安装位置" 10 >/dev/null; then
    timeout 10 xdotool key Escape
    eventually 5 picker_closed && pass || fail "$dpi DPI: Escape did not close the picker"
    eventually 3 button_solid && pass || fail "$dpi DPI: the welcome page changed after the picker"
  else
    fail "$dpi DPI: no folder picker opened"
  fi

  press "$window" Escape
  timeout 20 tail --pid="$app" -f /dev/null || { fail "$dpi DPI: Escape did not close the window"; kill "$app"; }
  wait "$app"; code=$?
  app=
  [ "$code" = 0 ] && pass || fail "$dpi DPI: window mode exited $code, wanted 0"
  echo "window dpi: $dpi DPI pages in $pages"
}

for dpi in 144 192; do
  check_dpi "$dpi"
  [ -z "$app" ] || { kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; app=; }
  stop_prefix
done

echo "window dpi: $passes passed, $failures failed, $skips skipped"
[ "$failures" -eq 0 ]
