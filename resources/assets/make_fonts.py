#!/usr/bin/python3
"""Builds the window's four Noto Sans SC fonts from Debian's Noto Sans CJK collections.

Noto Sans CJK ships CFF outlines in .ttc collections; the window embeds OpenType fonts
with TrueType outlines under the family name "Noto Sans SC". For each weight this script
takes the SC face, subsets it, converts the cubic outlines to quadratic ones (cu2qu) and
renames the family. Every weight holds every character the program draws (CHARACTERS, the
characters of every string in the window's code); the Regular also holds all of GB 2312
and the blocks free text such as an install path is drawn from (both from drawn_texts.py).
Noto Sans CJK lacks most of Latin Extended-A and the replacement character: the Regular
takes those from Noto Sans Regular (NOTO_SANS, out of Debian's fonts-noto-core), scaled to
Noto Sans CJK's cap height.
Noto Sans CJK has no 600 weight: the SemiBold is the midpoint of Medium and Bold, glyph by
glyph, where their outlines have the same structure (Bold's glyph otherwise).

usage: make_fonts.py OUTPUT_DIR NOTO_SANS CHARACTERS
"""
import sys
from pathlib import Path

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.recordingPen import DecomposingRecordingPen, RecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable

from drawn_texts import free_text_characters, read_characters

NOTO = Path("/usr/share/fonts/opentype/noto")
FAMILY = "Noto Sans SC"
SC_FACE = "Noto Sans CJK SC"
# Only positioning features: substitution closure would pull in the Japanese, Korean and
# vertical forms, which the window never draws.
PAGE_FEATURES = ["kern", "palt"]
WEIGHTS = {  # style name: (weight class, collection file or None for the interpolated one)
    "Regular": (400, "NotoSansCJK-Regular.ttc"),
    "Medium": (500, "NotoSansCJK-Medium.ttc"),
    "SemiBold": (600, None),
    "Bold": (700, "NotoSansCJK-Bold.ttc"),
}


def sc_face(collection_file):
    collection = TTCollection(str(NOTO / collection_file))
    for font in collection.fonts:
        names = font["name"]
        if (names.getDebugName(16) or names.getDebugName(1)) == SC_FACE:
            return font
    raise SystemExit(f"make_fonts: no {SC_FACE} face in {collection_file}")


def subset_face(font, characters, layout_features):
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.hinting = False
    options.layout_features = layout_features
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[ord(c) for c in characters])
    subsetter.subset(font)


def recordings(font):
    glyph_set = font.getGlyphSet()
    result = {}
    for name in font.getGlyphOrder():
        pen = RecordingPen()
        glyph_set[name].draw(pen)
        result[name] = pen.value
    return result


def as_curves(recording):
    """Lines as the equivalent cubic curves, so two masters that differ only in which
    segments they store as lines become comparable."""
    result, current, start = [], None, None
    for op, args in recording:
        if op == "moveTo":
            current = start = args[0]
            result.append((op, args))
        elif op == "lineTo":
            (x0, y0), (x1, y1) = current, args[0]
            result.append(("curveTo", ((x0 + (x1 - x0) / 3, y0 + (y1 - y0) / 3),
                                       (x0 + 2 * (x1 - x0) / 3, y0 + 2 * (y1 - y0) / 3), (x1, y1))))
            current = args[0]
        elif op == "curveTo":
            result.append((op, args))
            current = args[-1]
        else:
            result.append((op, args))
            current = start
    return result


# Medium and Bold differ by stroke weight, a few dozen units per point; a larger move means
# the two outlines number their points differently (another start point or contour order),
# and their midpoint would be a twisted shape.
MAX_POINT_MOVE = 60


def same_structure(a, b):
    if len(a) != len(b):
        return False
    for (op_a, args_a), (op_b, args_b) in zip(a, b):
        if op_a != op_b or len(args_a) != len(args_b):
            return False
        for (xa, ya), (xb, yb) in zip(args_a, args_b):
            if abs(xa - xb) > MAX_POINT_MOVE or abs(ya - yb) > MAX_POINT_MOVE:
                return False
    return True


def midpoint(a, b):
    return [(op, tuple(((xa + xb) / 2, (ya + yb) / 2) for (xa, ya), (xb, yb) in zip(args_a, args_b)))
            for (op, args_a), (_, args_b) in zip(a, b)]


def replay(recording, pen):
    for op, args in recording:
        getattr(pen, op)(*args)


def to_truetype(font, outlines):
    """Replaces the CFF table by glyf/loca built from the given cubic outlines."""
    order = font.getGlyphOrder()
    glyphs = {}
    for name in order:
        tt_pen = TTGlyphPen(None)
        replay(outlines[name], Cu2QuPen(tt_pen, max_err=1.0, reverse_direction=True))
        glyphs[name] = tt_pen.glyph()
    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = glyphs
    # The window never sets text vertically: the vertical metrics go too.
    for table in ("CFF ", "VORG", "vhea", "vmtx"):
        if table in font:
            del font[table]
    glyf.compile(font)
    hmtx = font["hmtx"]
    for name, glyph in glyphs.items():
        glyph.recalcBounds(glyf)
        advance, _ = hmtx[name]
        hmtx[name] = (advance, glyph.xMin if glyph.numberOfContours else 0)
    maxp = font["maxp"] = newTable("maxp")
    maxp.tableVersion = 0x00010000
    for field in ("maxZones",):
        setattr(maxp, field, 1)
    for field in ("maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs",
                  "maxStackElements", "maxSizeOfInstructions", "maxComponentElements"):
        setattr(maxp, field, 0)
    post = font["post"]
    post.formatType = 3.0  # no glyph names: the CID names carry nothing
    font["head"].glyphDataFormat = 0
    font.sfntVersion = "\x00\x01\x00\x00"


def add_latin(font, characters, latin_file):
    """Adds the characters the face lacks from Noto Sans Regular (TrueType outlines, drawn
    as they are), scaled so that both designs' capitals stand equally tall. Returns the
    characters that neither font has."""
    cmap = font.getBestCmap()
    wanted = sorted(ord(c) for c in characters if ord(c) not in cmap)
    latin = TTFont(str(latin_file))
    latin_cmap, latin_glyphs = latin.getBestCmap(), latin.getGlyphSet()
    scale = font["OS/2"].sCapHeight / latin["OS/2"].sCapHeight
    glyf, hmtx = font["glyf"], font["hmtx"]
    order = list(font.getGlyphOrder())
    for code in wanted:
        if code not in latin_cmap:
            continue
        source = latin_cmap[code]
        recording = DecomposingRecordingPen(latin_glyphs)  # accents are components in Noto Sans
        latin_glyphs[source].draw(recording)
        pen = TTGlyphPen(None)
        replay(recording.value, TransformPen(pen, (scale, 0, 0, scale, 0, 0)))
        name = f"uni{code:04X}"
        glyph = pen.glyph()
        glyph.recalcBounds(glyf)
        order.append(name)
        glyf.glyphs[name] = glyph
        hmtx.metrics[name] = (round(latin["hmtx"][source][0] * scale), glyph.xMin if glyph.numberOfContours else 0)
        for table in font["cmap"].tables:
            if table.isUnicode():
                table.cmap[code] = name
    font.setGlyphOrder(order)
    glyf.glyphOrder = order
    return [code for code in wanted if code not in latin_cmap]


def rename(font, style, weight):
    name = font["name"]
    name.names = [record for record in name.names if record.nameID not in (1, 2, 3, 4, 6, 16, 17, 21, 22)]
    ps_name = "NotoSansSC-" + style
    ribbi = style in ("Regular", "Bold")
    entries = {
        1: FAMILY if ribbi else f"{FAMILY} {style}",
        2: style if ribbi else "Regular",
        3: f"2.004;GOOG;{ps_name}",
        4: f"{FAMILY} {style}",
        6: ps_name,
        16: FAMILY,
        17: style,
    }
    for name_id, text in entries.items():
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)
    os2 = font["OS/2"]
    os2.usWeightClass = weight
    bold = weight == 700
    # fsSelection: bit 5 bold, bit 6 regular, bit 0 italic (never).
    os2.fsSelection = (os2.fsSelection & ~0b1100001) | (0b100000 if bold else 0) | (0b1000000 if weight == 400 else 0)
    font["head"].macStyle = 1 if bold else 0


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    latin_file = Path(sys.argv[2])
    pages = read_characters(sys.argv[3])
    full = free_text_characters() | pages

    faces = {}
    for style, (weight, collection_file) in WEIGHTS.items():
        if collection_file:
            face = sc_face(collection_file)
            subset_face(face, full, ["kern"]) if style == "Regular" else subset_face(face, pages, PAGE_FEATURES)
            faces[style] = face

    medium, bold = faces["Medium"], faces["Bold"]
    if medium.getGlyphOrder() != bold.getGlyphOrder():
        raise SystemExit("make_fonts: Medium and Bold subsets differ in their glyphs")
    medium_outlines, bold_outlines = recordings(medium), recordings(bold)
    semibold_outlines, fallbacks = {}, []
    for name in medium.getGlyphOrder():
        a, b = medium_outlines[name], bold_outlines[name]
        if same_structure(a, b):
            semibold_outlines[name] = midpoint(a, b)
        elif same_structure(as_curves(a), as_curves(b)):
            semibold_outlines[name] = midpoint(as_curves(a), as_curves(b))
        else:
            semibold_outlines[name] = b
            fallbacks.append(name)
    # The SemiBold starts as a second copy of the Medium: same glyphs, tables and metrics.
    semibold = sc_face(WEIGHTS["Medium"][1])
    subset_face(semibold, pages, PAGE_FEATURES)
    for name in semibold.getGlyphOrder():
        advance_a, _ = medium["hmtx"][name]
        advance_b, _ = bold["hmtx"][name]
        semibold["hmtx"][name] = (round((advance_a + advance_b) / 2), 0)
    if fallbacks:
        print(f"make_fonts: SemiBold uses Bold's outline for {len(fallbacks)} glyph(s) of differing structure")

    outlines = {"Regular": None, "Medium": medium_outlines, "SemiBold": semibold_outlines, "Bold": bold_outlines}
    faces["SemiBold"] = semibold
    for style, (weight, _) in WEIGHTS.items():
        face = faces[style]
        to_truetype(face, outlines[style] or recordings(face))
        if style == "Regular":
            absent = add_latin(face, full, latin_file)
            if absent:
                print("make_fonts: no font has " + " ".join(f"U+{code:04X}" for code in absent))
        rename(face, style, weight)
        # The head table keeps Noto Sans CJK's own modification time rather than the time of
        # the build, so the same packages make the same bytes on every build.
        face.recalcTimestamp = False
        face.save(str(out / f"NotoSansSC-{style}.ttf"))
        print(f"make_fonts: NotoSansSC-{style}.ttf {len(face.getGlyphOrder())} glyphs")


if __name__ == "__main__":
    main()
