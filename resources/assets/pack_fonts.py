#!/usr/bin/python3
"""Compresses the four fonts for embedding: each packed file is the font's size as a 4-byte
little-endian number, then the font as one zlib stream (RFC 1950) at the best compression.
The program inflates them once at start (src/surface/font_pack.h reads this form).

usage: pack_fonts.py FONT_DIR OUTPUT_DIR
"""
import sys
import zlib
from pathlib import Path

from drawn_texts import STYLES


def main():
    fonts, out = Path(sys.argv[1]), Path(sys.argv[2])
    for style in STYLES:
        font = (fonts / f"NotoSansSC-{style}.ttf").read_bytes()
        # One-shot deflate with fixed settings (level 9, 32 KiB window, the default memory
        # level and strategy): the same font and zlib give the same stream on every build.
        packed = len(font).to_bytes(4, "little") + zlib.compress(font, 9)
        target = out / f"NotoSansSC-{style}.ttf.z"
        if not target.exists() or target.read_bytes() != packed:  # unchanged: nothing to embed again
            target.write_bytes(packed)
        print(f"pack_fonts: NotoSansSC-{style}.ttf {len(font)} bytes, packed {len(packed)}")


if __name__ == "__main__":
    main()
