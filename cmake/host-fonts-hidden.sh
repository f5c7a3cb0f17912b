# Sourced: prefix_without_host_fonts SOURCE DEST makes DEST a copy of the Wine prefix SOURCE
# that sees none of the machine's own fonts, and writes DEST.fonts.conf, an empty fontconfig
# setup to run it with (FONTCONFIG_FILE). Wine lists every font fontconfig found when the
# prefix was made in its registry by Z: path, and DirectWrite's system collection opens
# them from there: the copy drops those entries, and the empty setup keeps a session in it
# from finding them again. Wine's own fonts stay; they hold no hanzi.
prefix_without_host_fonts() {
  local source=$1 dest=$2
  cp -a "$source" "$dest" || return 1
  python3 - "$dest/system.reg" "$dest/user.reg" <<'PYTHON' || return 1
import re, sys
host_font = re.compile(r'^"[^"]*"="Z:\\\\')  # a font value naming a file of the host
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
PYTHON
  cat > "$dest.fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><cachedir>$dest.fontconfig-cache</cachedir></fontconfig>
CONF
}
