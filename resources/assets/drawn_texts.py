"""What the window's fonts must hold: the characters of the texts the program draws, read
from the string literals of its C++ sources, and the characters of free text (an install
path is typed by the user and drawn in the Regular weight).

Used by make_fonts.py (what each font is made from) and check_fonts.py (what each font
must hold once made). Run as a program, it writes the characters of every string of the
sources it is given (for make_fonts.py) and the tests' C++ list of them; each file only
when its content changes, so that editing code without touching a text does not make the
fonts again.

usage: drawn_texts.py CHARACTERS_FILE CPP_INCLUDE SOURCE...
"""
import re
import unicodedata
from pathlib import Path

# The fonts' four weights, each made as NotoSansSC-STYLE.ttf.
STYLES = ["Regular", "Medium", "SemiBold", "Bold"]

# A C++ string literal with an optional encoding prefix, a comment, or a character literal
# (skipped, so that '"' does not open a string). Raw strings are not used in the sources.
_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|(?:u8|[uUL])?"((?:[^"\\\n]|\\.)*)"|\'(?:[^\'\\\n]|\\.)+\'', re.S)
_ESCAPE = re.compile(r'\\(x[0-9A-Fa-f]+|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|[0-7]{1,3}|.)', re.S)
_SIMPLE = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def _unescape(body):
    def one(match):
        code = match.group(1)
        if code[0] in "xuU" and len(code) > 1:
            return chr(int(code[1:], 16))
        if code[0].isdigit() and code not in _SIMPLE:
            return chr(int(code, 8))
        return _SIMPLE.get(code, code)
    return _ESCAPE.sub(one, body)


def string_literals(source):
    """Every string literal outside comments in one C++ source file, unescaped."""
    text = Path(source).read_text(encoding="utf-8")
    return [_unescape(m.group(1)) for m in _TOKEN.finditer(text) if m.group(1) is not None]


def printable(character):
    """Characters with a visible form: not control or format characters, line or paragraph
    separators, nor unassigned code points (DirectWrite draws nothing for them)."""
    return unicodedata.category(character) not in ("Cc", "Cf", "Cn", "Zl", "Zp")


def drawn_characters(sources):
    """The characters of every string literal of the sources, plus printable ASCII (digits
    and Latin letters are drawn in every weight: the download figures, "MOLVANE") and the
    ellipsis that trims a text too long for its box."""
    chars = set(chr(c) for c in range(0x20, 0x7F))
    for source in sources:
        for literal in string_literals(source):
            chars.update(c for c in literal if printable(c))
    chars.add("\u2026")
    return chars


def gb2312_characters():
    """Every character of GB 2312: the symbols, digits, kana, Greek, Cyrillic, pinyin and box
    drawing of rows 1 to 9 and the hanzi of rows 16 to 87."""
    chars = set()
    for row in list(range(0xA1, 0xAA)) + list(range(0xB0, 0xF8)):
        for cell in range(0xA1, 0xFF):
            try:
                chars.add(bytes([row, cell]).decode("gb2312"))
            except UnicodeDecodeError:
                pass
    return chars


# The blocks free text (an install path) is drawn from besides GB 2312: ASCII, Latin-1
# Supplement and Latin Extended-A (accented folder names such as "Müller Éditions"),
# general punctuation, CJK punctuation, the full-width forms, and the replacement
# character that stands for ill-formed UTF-16 from the system.
FREE_TEXT_BLOCKS = [(0x20, 0x7E), (0xA0, 0x17F), (0x2000, 0x206F), (0x3000, 0x303F), (0xFF00, 0xFFEF),
                    (0xFFFD, 0xFFFD)]


def free_text_characters():
    chars = gb2312_characters()
    for first, last in FREE_TEXT_BLOCKS:
        chars.update(c for c in map(chr, range(first, last + 1)) if printable(c))
    return chars


def _cpp_literal(text):
    return '"' + "".join(f"\\{ord(c):03o}" if c in '\\"?' else c for c in text) + '"'


def _write_if_changed(path, text):
    path = Path(path)
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def write_characters(path, sources):
    """The drawn characters, sorted, as one UTF-8 text (read back by read_characters)."""
    _write_if_changed(path, "".join(sorted(drawn_characters(sources))) + "\n")


def read_characters(path):
    return set(Path(path).read_text(encoding="utf-8").rstrip("\n"))


def write_cpp_include(path, sources):
    """The tests' copy of what the fonts must hold: every literal of the sources (printable
    characters only) and the free-text characters, as UTF-8 C++ strings."""
    lines = ["// Made by resources/assets/drawn_texts.py from the window's sources at build time.",
             "inline constexpr const char* kDrawnTexts[] = {"]
    for source in sources:
        for literal in string_literals(source):
            text = "".join(c for c in literal if printable(c))
            if text:
                lines.append(f"    {_cpp_literal(text)},  // {Path(source).name}")
    lines.append("};")
    free = "".join(sorted(free_text_characters()))
    lines.append("inline constexpr const char kFreeTextCharacters[] =")
    lines += [f"    {_cpp_literal(free[i:i + 64])}" for i in range(0, len(free), 64)]
    lines[-1] += ";"
    _write_if_changed(path, "\n".join(lines) + "\n")


if __name__ == "__main__":
    import sys
    write_characters(sys.argv[1], sys.argv[3:])
    write_cpp_include(sys.argv[2], sys.argv[3:])
