#!/usr/bin/python3
"""Fails the build when a font made by make_fonts.py lacks a character the window can draw
in it: every character of every string literal in the given window sources, in all four
weights, and every character of free text (drawn_texts.free_text_characters) in the
Regular. It reads the sources again and the fonts as they came out, so a character lost
on the way (a text left out of the fonts' input, a character Noto Sans CJK does not have,
a subsetting fault) fails here. On success it touches STAMP.

usage: check_fonts.py FONT_DIR STAMP SOURCE...
"""
import sys
from pathlib import Path

from fontTools.ttLib import TTFont

from drawn_texts import STYLES, free_text_characters, printable, string_literals


def main():
    font_dir, stamp, sources = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3:]
    cmaps = {style: TTFont(str(font_dir / f"NotoSansSC-{style}.ttf"), lazy=True).getBestCmap() for style in STYLES}
    problems = []
    for source in sources:
        for literal in string_literals(source):
            for style in STYLES:
                missing = sorted({c for c in literal if printable(c) and ord(c) not in cmaps[style]})
                if missing:
                    problems.append(f'{source}: "{literal}" needs {" ".join(missing)}, which '
                                    f"NotoSansSC-{style}.ttf lacks")
    absent = sorted(c for c in free_text_characters() if ord(c) not in cmaps["Regular"])
    if absent:
        problems.append(f"NotoSansSC-Regular.ttf lacks {len(absent)} free-text character(s): "
                        + " ".join(f"U+{ord(c):04X}" for c in absent[:40]))
    if problems:
        print("\n".join(f"check_fonts: {p}" for p in problems), file=sys.stderr)
        sys.exit(1)
    stamp.write_text("every drawn character is in its fonts\n")


if __name__ == "__main__":
    main()
