#!/usr/bin/env bash
# The renderer's pixel checks and the embedded fonts' checks under Wine with the build
# machine's fonts hidden, then every page it drew (also under high contrast) as a PNG in
# the build tree (build/windows/screenshots) for people to look at.
#
# Wine draws a character the embedded fonts lack with a font of the host, so a gap in them
# would not show; in a copy of the prefix that sees no host font (cmake/host-fonts-hidden.sh)
# a gap shows as a box.
set -u
exe=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
source_prefix=${WINEPREFIX:-$root/build/wine}
[ -f "$source_prefix/system.reg" ] || { echo "renderer: no Wine prefix at $source_prefix"; exit 1; }
rm -rf "$out" && mkdir -p "$out"

scratch=$(mktemp -d)
prefix=$scratch/wine
cleanup() {
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1
  WINEPREFIX=$prefix timeout 20 /usr/lib/wine/wineserver -w >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT
. "$root/cmake/host-fonts-hidden.sh"
prefix_without_host_fonts "$source_prefix" "$prefix" || exit 1

# A session of its own: the warm-up scripts/test did for the build's prefix is due here.
WINEPREFIX=$prefix FONTCONFIG_FILE=$prefix.fonts.conf MOLVANE_WINE_WARM= \
MOLVANE_SCREENSHOT_DIR="Z:${out//\//\\}" \
  "$root/cmake/with-display" "$root/cmake/wine-run" "$exe"
status=$?
for raw in "$out"/*.bgra; do
  [ -e "$raw" ] || continue
  size=${raw%.bgra}; size=${size##*-}
  convert -size "$size" -depth 8 "bgra:$raw" "${raw%-*}.png" && rm -f "$raw" && echo "renderer: ${raw%-*}.png"
done
echo "renderer: screenshots in $out (drawn with the host's fonts hidden)"
exit $status
