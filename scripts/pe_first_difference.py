#!/usr/bin/python3
"""Names the first part of two PE files that differs: a field of the headers (time stamp,
checksum, ...), a section by name, or the bytes after the last section (an Authenticode
signature); then every part that differs, since the checksum follows any other difference.
Used by scripts/check-reproducible.

usage: pe_first_difference.py FIRST.exe SECOND.exe
"""
import struct
import sys


def parts(data):
    """(name, start, end) of the file's parts, in file order."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    coff = pe + 4
    sections, optional_size = struct.unpack_from("<2xH12xH", data, coff)
    optional = coff + 20
    result = [("DOS header and stub", 0, pe + 4),
              ("COFF header (before the time stamp)", coff, coff + 4),
              ("COFF header: time stamp", coff + 4, coff + 8),
              ("COFF header (after the time stamp)", coff + 8, optional),
              ("optional header (before the checksum)", optional, optional + 64),
              ("optional header: checksum", optional + 64, optional + 68),
              ("optional header (after the checksum) and data directories", optional + 68, optional + optional_size)]
    table = optional + optional_size
    result.append(("section table", table, table + 40 * sections))
    end_of_sections = table + 40 * sections
    for index in range(sections):
        entry = table + 40 * index
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        raw_size, raw_start = struct.unpack_from("<II", data, entry + 16)
        if raw_size:
            result.append((f"section {name}", raw_start, raw_start + raw_size))
            end_of_sections = max(end_of_sections, raw_start + raw_size)
    result.append(("after the last section", end_of_sections, len(data)))
    return sorted(result, key=lambda part: part[1])


def main():
    first, second = (open(path, "rb").read() for path in sys.argv[1:3])
    if first == second:
        print("the files are the same")
        return
    if len(first) != len(second):
        print(f"sizes differ: {len(first)} and {len(second)} bytes")
    offset = next((i for i, (a, b) in enumerate(zip(first, second)) if a != b), min(len(first), len(second)))
    layout = parts(first)
    first_part = next((part for part in layout if part[1] <= offset < part[2]), None)
    if first_part:
        name, start, end = first_part
        print(f"first difference at byte {offset:#x}: {name} (bytes {start:#x}..{end:#x})")
    else:
        print(f"first difference at byte {offset:#x}: between the parts of the file")
    differing = [name for name, start, end in layout if first[start:end] != second[start:end]]
    print("parts that differ: " + ", ".join(differing))

if __name__ == "__main__":
    main()
