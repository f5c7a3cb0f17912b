# Sourced by the window's shell tests and scripts/demo-window: find the setup window on the
# X display Wine draws to, click DIP positions of its 680 x 416 canvas, press keys, take
# screenshots, read colours and tell the pages apart.
# wait_for_window TITLE [SECONDS] -> prints the X window id (the largest one of that title).
wait_for_window() {
  local title=$1 seconds=${2:-30} id
  for _ in $(seq $((seconds * 10))); do
    id=$(timeout 10 xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | tail -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# window_width ID -> the window's width in device pixels (680 at 96 DPI).
window_width() { timeout 10 xdotool getwindowgeometry "$1" | awk '/Geometry/{split($2, a, "x"); print a[1]}'; }

# click_dip ID X Y: a left click at DIP position (X, Y) of the canvas.
click_dip() {
  local id=$1 x=$2 y=$3 width left top
  width=$(window_width "$id")
  read -r left top < <(timeout 10 xdotool getwindowgeometry "$id" | awk '/Position/{split($2, a, ","); print a[1], a[2]}')
  timeout 10 xdotool mousemove $((left + x * width / 680)) $((top + y * width / 680)) click 1
}

# press ID KEY...: focuses the window with a click on its brand line, then presses keys.
press() {
  local id=$1; shift
  click_dip "$id" 460 30
  timeout 10 xdotool key "$@"
}

# screenshot ID FILE
screenshot() { timeout 20 import -window "$1" "$2" 2>/dev/null; }

# colour_at ID X Y -> "R G B" under DIP (X, Y) of the window.
colour_at() {
  local width shot
  width=$(window_width "$1")
  shot=$(mktemp --suffix=.png)
  screenshot "$1" "$shot"
  convert "$shot" -crop "1x1+$(($2 * width / 680))+$(($3 * width / 680))" -depth 8 txt:- |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -n 1
  rm -f "$shot"
}

# is_colour ID X Y R G B: each channel within 12.
is_colour() {
  local have want i d
  read -ra have <<<"$(colour_at "$1" "$2" "$3")"
  want=("$4" "$5" "$6")
  [ ${#have[@]} = 3 ] || return 1
  for i in 0 1 2; do d=$((have[i] - want[i])); d=${d#-}; [ "$d" -le 12 ] || return 1; done
}

# eventually SECONDS COMMAND...: true once the command succeeds.
eventually() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 5))); do "$@" && return 0; sleep 0.2; done
  return 1
}

# wide_button_page ID: one dark button across the content column (DIP 292 to 638), as on
# the welcome page and the completion pages; the failure page's left button is light.
wide_button_page() { is_colour "$1" 300 330 36 33 40 && is_colour "$1" 630 330 36 33 40; }
# failure_page ID: the light second button on the left, the dark main button on the right.
failure_page() { is_colour "$1" 540 340 36 33 40 && ! is_colour "$1" 300 330 36 33 40; }

# keep_pages ID DIR SECONDS COMMAND...: screenshots the window every half second and keeps
# each one whose title (DIP 292..540 x 86..136, a different text on every page and
# installation step) is new in DIR, as DIR/NN.png, until COMMAND succeeds (status 0, the
# page it saw kept too) or SECONDS pass or the window goes (1). The pages kept are listed
# in DIR/pages.txt, their titles' digests in DIR/titles.txt.
keep_pages() {
  local id=$1 dir=$2 seconds=$3
  shift 3
  mkdir -p "$dir"
  for _ in $(seq $((seconds * 2))); do
    timeout 10 xdotool getwindowgeometry "$id" >/dev/null 2>&1 || return 1  # the window is gone
    keep_page "$id" "$dir"
    "$@" && { keep_page "$id" "$dir"; return 0; }
    sleep 0.5
  done
  return 1
}
keep_page() {
  local id=$1 dir=$2 shot title width page
  width=$(window_width "$id")
  shot=$(mktemp --suffix=.png)
  if screenshot "$id" "$shot"; then
    title=$(convert "$shot" -crop "$((248 * width / 680))x$((50 * width / 680))+$((292 * width / 680))+$((86 * width / 680))" \
      -depth 8 rgb:- | sha256sum | cut -c1-16)
    if ! grep -qx "$title" "$dir/titles.txt" 2>/dev/null; then
      echo "$title" >>"$dir/titles.txt"
      page=$(printf '%s/%02d.png' "$dir" "$(($(wc -l <"$dir/titles.txt")))")
      mv "$shot" "$page" && echo "$page" >>"$dir/pages.txt"
    fi
  fi
  rm -f "$shot"
}

# What the program and its installers leave in the Wine prefix (WINEPREFIX).
window_driver_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../cmake" && pwd)/wine-run
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MOLVANE 2.0'
# registered_version -> the installed client's DisplayVersion, empty when none is registered.
registered_version() {
  "$window_driver_run" reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' |
    awk '/DisplayVersion/{print $3}'
}
is_registered() { [ "$(registered_version)" = "$1" ]; }
forget_registration() { "$window_driver_run" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true; }
# data_directory_unix / data_directory_windows -> the user's "MOLVANE Installer" folder.
data_directory_unix() {
  local local_unix
  local_unix=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -n 1)
  echo "$local_unix/MOLVANE Installer"
}
data_directory_windows() {
  local user
  user=$(basename "$(dirname "$(dirname "$(dirname "$(data_directory_unix)")")")")
  echo "C:\\users\\$user\\AppData\\Local\\MOLVANE Installer"
}
# stage_update_helper EXE -> the Windows path of a copy of EXE staged the way the installed
# client stages it: DATA\update-helper-XXXXXX\MOLVANE-Update.exe, in DATA/$staging_name.
staging_name=update-helper-ab12CD
stage_update_helper() {
  local staging
  staging=$(data_directory_unix)/$staging_name
  mkdir -p "$staging" && cp "$1" "$staging/MOLVANE-Update.exe" &&
    echo "$(data_directory_windows)\\$staging_name\\MOLVANE-Update.exe"
}
