#!/usr/bin/env bash
# The renderer's pixel checks and the embedded fonts' checks under Wine with the build
# machine's fonts hidden, then every page it drew as a PNG in the build tree
# (build/windows/screenshots) for people to look at.
#
# Wine draws a character the embedded fonts lack with a font of the host, so a gap in them
# would not show here. Hiding the host's fonts takes two things: a copy of the build's
# prefix without the registry entries that name the host's font files (Wine lists every
# font fontconfig found when the prefix was made; DirectWrite's system collection opens
# them from there), and an empty fontconfig setup, so the copy's session finds none again.
# Wine's own fonts stay, and hold no hanzi: a gap shows as a box.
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
cp -a "$source_prefix" "$prefix"
python3 - "$prefix/system.reg" "$prefix/user.reg" <<'EOF'
import re, sys
host_font = re.compile(r'^"[^"]*"="Z:\\\\')  # a value naming a file of the host by its Z: path
for path in sys.argv[1:]:
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    kept, key = [], ""
    for line in lines:
        if line.startswith("["):
            key = line
        if "Fonts]" in key and host_font.match(line):
            continue
        kept.append(line)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(kept))
EOF
cat > "$scratch/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><cachedir>$scratch/fontconfig-cache</cachedir></fontconfig>
EOF

# A session of its own: the warm-up scripts/test did for the build's prefix is due here.
WINEPREFIX=$prefix FONTCONFIG_FILE=$scratch/fonts.conf MOLVANE_WINE_WARM= \
MOLVANE_SCREENSHOT_DIR="Z:${out//\//\\}" \
  "$root/cmake/with-display" "$root/cmake/wine-run" "$exe"
status=$?
for raw in "$out"/*.bgra; do
  [ -e "$raw" ] || continue
  size=${raw%.bgra}; size=${size##*-}
  convert -size "$size" -depth 8 "bgra:$raw" "${raw%-*}.png" && rm -f "$raw"
done
echo "renderer: screenshots in $out (drawn with the host's fonts hidden)"
exit $status
