#!/usr/bin/env bash
# The renderer's pixel checks under Wine, then every page it drew as a PNG in the build
# tree (build/windows/screenshots) for people to look at.
set -u
exe=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
rm -rf "$out" && mkdir -p "$out"
MOLVANE_SCREENSHOT_DIR="Z:${out//\//\\}" \
  "$root/cmake/with-display" "$root/cmake/wine-run" "$exe"
status=$?
for raw in "$out"/*.bgra; do
  [ -e "$raw" ] || continue
  size=${raw%.bgra}; size=${size##*-}
  convert -size "$size" -depth 8 "bgra:$raw" "${raw%-*}.png" && rm -f "$raw"
done
echo "renderer: screenshots in $out"
exit $status
