# Sourced by the window's shell tests: find the setup window on the X display Wine draws
# to, click DIP positions of its 680 x 416 canvas, press keys, take screenshots.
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
