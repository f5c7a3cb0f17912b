#!/usr/bin/env bash
# The renderer's pixel checks and the embedded fonts' checks under Wine with the build
# machine's fonts hidden, each GoogleTest case a ctest test of its own; then every page
# they drew (also under high contrast) as a PNG in the build tree (build/windows/screenshots)
# for people to look at.
#
# Wine draws a character the embedded fonts lack with a font of the host, so a gap in them
# would not show; in a copy of the prefix that sees no host font (cmake/host-fonts-hidden.sh)
# a gap shows as a box. The copy is made once for all cases:
#   renderer_test.sh prepare DIR OUT      the copy in DIR, OUT emptied (the fixture's setup)
#   renderer_test.sh run DIR OUT EXE ARGS one case in the copy (the tests' emulator); a
#                                         listing of the cases runs in the build's prefix
#   renderer_test.sh finish DIR OUT       the PNGs in OUT, the copy removed (its cleanup)
# With the run's display (scripts/test's), the cases share one Wine session in the copy,
# started by prepare; without one, each case runs on a private display in a session of its
# own, ended with it (a session keeps the display its first program had).
set -u
mode=$1 dir=$2 out=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
prefix=$dir/wine
in_copy() {
  WINEPREFIX=$prefix FONTCONFIG_FILE=$prefix.fonts.conf MOLVANE_SCREENSHOT_DIR="Z:${out//\//\\}" "$@"
}
end_session() {
  in_copy /usr/lib/wine/wineserver -k >/dev/null 2>&1
  in_copy timeout 20 /usr/lib/wine/wineserver -w >/dev/null 2>&1
}

case $mode in
  prepare)
    source_prefix=${WINEPREFIX:-$root/build/wine}
    [ -f "$source_prefix/system.reg" ] || { echo "renderer: no Wine prefix at $source_prefix"; exit 1; }
    [ ! -d "$dir" ] || { end_session; rm -rf "$dir"; }
    rm -rf "$out" && mkdir -p "$out" "$dir" || exit 1
    . "$root/cmake/host-fonts-hidden.sh"
    prefix_without_host_fonts "$source_prefix" "$prefix" || exit 1
    [ -n "${DISPLAY:-}" ] || exit 0
    # Kept 20 s past its last program, so it ends by itself when a run is cut short.
    in_copy /usr/lib/wine/wineserver -p20 </dev/null >/dev/null 2>&1
    in_copy env MOLVANE_WINE_WARM= timeout 120 "$root/cmake/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
    exit 0
    ;;
  run)
    case " $* " in
      *" --gtest_list_tests "*) exec "$root/cmake/wine-run" "$@" ;;
    esac
    [ -f "$prefix/system.reg" ] || { echo "renderer: no prefix without host fonts at $prefix"; exit 1; }
    if [ -n "${DISPLAY:-}" ]; then
      in_copy env MOLVANE_WINE_WARM=1 "$root/cmake/wine-run" "$@"
      exit
    fi
    in_copy env MOLVANE_WINE_WARM= "$root/cmake/with-display" "$root/cmake/wine-run" "$@"
    status=$?
    end_session
    exit $status
    ;;
  finish)
    end_session
    rm -rf "$dir"
    for raw in "$out"/*.bgra; do
      [ -e "$raw" ] || continue
      size=${raw%.bgra}; size=${size##*-}
      convert -size "$size" -depth 8 "bgra:$raw" "${raw%-*}.png" && rm -f "$raw" && echo "renderer: ${raw%-*}.png"
    done
    echo "renderer: screenshots in $out (drawn with the host's fonts hidden)"
    ;;
  *)
    echo "renderer_test.sh: unknown mode $mode"; exit 2
    ;;
esac
