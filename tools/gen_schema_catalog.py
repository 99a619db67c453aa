#!/usr/bin/env python3
"""Generates the built-in schema catalog of the client-database tables.

Reads the WoWDBDefs database definitions (.dbd files), picks for each table
the definition block that covers each targeted client build, and writes the
result as a WDBS v1 blob: a raw .wdbs file and a C++ source that compiles
the same bytes into the library. Prints the catalog's figures.

Usage: gen_schema_catalog.py --definitions DIR --cpp OUT.cpp [--blob OUT.wdbs]
"""

import argparse
import functools
import os
import re
import struct
import sys

RELEASES_DEFAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "core", "version.hpp")
RELEASE_ROW_RE = re.compile(r"X\(\s*(\w+)\s*,\s*(\w+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\)")


def read_releases(path):
    """The targeted builds of the release list (VOSTREL_RELEASES), in
    Expansion order: era i of the catalog is release i."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith("#define VOSTREL_RELEASES(X)")), None)
    if start is None:
        raise DefinitionError(f"{path}: no VOSTREL_RELEASES list")
    text = ""
    for line in lines[start:]:
        text += line.rstrip().rstrip("\\") + " "
        if not line.rstrip().endswith("\\"):
            break
    rows = [tuple(int(n) for n in m.groups()[2:]) for m in RELEASE_ROW_RE.finditer(text)]
    if not rows:
        raise DefinitionError(f"{path}: VOSTREL_RELEASES lists no release")
    return rows


# The targeted builds, in Expansion order; era i is bit i of a layout's mask.
# Set from the release list by main().
ERAS = []
ERA_TEXTS = []

# Eras whose files store localized text as one string offset per language
# slot plus a flags word, and how many slots they have.
LOCSTRING_SLOTS = {0: 8, 1: 16, 2: 16}

# Catalog names that differ from the definition's file name: the pre-WoD
# sparse item table would otherwise collide with the later ItemSparse.
RENAMED_TABLES = {"Item-sparse": "ItemSparseLegacy"}

INT, FLOAT, STRING, LOCSTRING = 0, 1, 2, 3
FLAG_SIGNED, FLAG_ID, FLAG_RELATION, FLAG_NONINLINE = 1, 2, 4, 8

COLUMN_RE = re.compile(r"^(int|float|string|locstring)(?:<[^>]*>)?\s+([A-Za-z0-9_]+)\??$")
FIELD_RE = re.compile(r"^(?:\$([a-z,]*)\$)?([A-Za-z0-9_]+)(?:<(u?)(\d+)>)?(?:\[(\d+)\])?$")
BUILD_LIST_RE = re.compile(r"^\d+\.\d+\.\d+\.\d+(?:, *\d+\.\d+\.\d+\.\d+)*$")
KNOWN_ANNOTATIONS = {"id", "relation", "noninline"}


class DefinitionError(Exception):
    pass


def parse_version(text, where):
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() for p in parts):
        raise DefinitionError(f"{where}: bad build '{text}'")
    return tuple(int(p) for p in parts)


def strip_comment(line):
    return line.split("//", 1)[0].strip()


class Block:
    """One definition block: the builds it covers and its fields in file order."""

    def __init__(self):
        self.builds = set()
        self.ranges = []
        self.fields = []  # (line number, text)

    def covers(self, build, build_text):
        return build_text in self.builds or any(lo <= build <= hi for lo, hi in self.ranges)


def parse_dbd(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    name = os.path.basename(path)
    if not lines or lines[0].strip() != "COLUMNS":
        raise DefinitionError(f"{name}:1: expected COLUMNS")
    columns = {}
    i = 1
    while i < len(lines) and lines[i].strip():
        text = strip_comment(lines[i])
        m = COLUMN_RE.match(text)
        if not m:
            raise DefinitionError(f"{name}:{i + 1}: bad column line '{lines[i]}'")
        columns[m.group(2)] = m.group(1)
        i += 1
    blocks = []
    block = None
    for number, line in enumerate(lines[i:], start=i + 1):
        text = line.strip()
        if not text:
            block = None
            continue
        if block is None:
            block = Block()
            blocks.append(block)
        where = f"{name}:{number}"
        if text.startswith("BUILD "):
            items = text[6:]
            if "-" in items:
                lo, hi = items.split("-", 1)
                block.ranges.append((parse_version(lo.strip(), where), parse_version(hi.strip(), where)))
            elif BUILD_LIST_RE.match(items):
                # Exact builds stay text: the lists run to a million entries.
                block.builds.update(items.replace(" ", "").split(","))
            else:
                raise DefinitionError(f"{where}: bad build list")
        elif text.startswith("LAYOUT ") or text.startswith("COMMENT"):
            pass
        else:
            block.fields.append((number, text))
    return columns, blocks


def id_word_at(name, i):
    """Whether the capitals "ID" at `i`, possibly with a plural s, end a word
    of their own: nothing lower-case follows them but that s."""
    if name[i : i + 2] != "ID":
        return False
    rest = name[i + 2 :]
    if rest[:1] == "s":
        rest = rest[1:]
    return not rest[:1].islower()


def snake_case(name):
    """Lower snake case: a word boundary before an upper-case letter that
    follows a lower-case letter or digit, and before the last capital of an
    acronym that a capitalised word follows (IconFileID -> icon_file_id,
    UIMapID -> ui_map_id). "ID" and "IDs" closing a run of capitals are a word
    of their own (AreaPOIID -> area_poi_id, WMOID -> wmo_id, MapIDs -> map_ids)."""
    out = []
    for i, ch in enumerate(name):
        if ch.isupper():
            prev = name[i - 1] if i > 0 else ""
            nxt = name[i + 1] if i + 1 < len(name) else ""
            if i > 0 and id_word_at(name, i - 1):
                boundary = False
            elif id_word_at(name, i):
                boundary = True
            else:
                boundary = prev.islower() or prev.isdigit() or (prev.isupper() and nxt.islower())
            if prev and prev != "_" and boundary:
                out.append("_")
            out.append(ch.lower())
        else:
            out.append(ch)
    return "".join(out)


@functools.lru_cache(maxsize=None)
def column_name(raw):
    if raw.endswith("_lang"):
        raw = raw[: -len("_lang")]
    return snake_case(raw)


def convert_block(table, columns, block, era):
    """The column records of one definition block in one era, as tuples
    (name, type, bits, flags, locale_count, array_len)."""
    out = []
    ids = 0
    for number, line in block.fields:
        where = f"{table}.dbd:{number}"
        m = FIELD_RE.match(strip_comment(line))
        if not m:
            raise DefinitionError(f"{where}: bad field line '{line}'")
        annotations, raw, unsigned, size, array = m.groups()
        annotations = set(filter(None, (annotations or "").split(",")))
        unknown = annotations - KNOWN_ANNOTATIONS
        if unknown:
            raise DefinitionError(f"{where}: unknown annotation {sorted(unknown)}")
        kind = columns.get(raw)
        if kind is None:
            raise DefinitionError(f"{where}: field '{raw}' is not among the table's columns")
        flags = 0
        locale_count = 0
        if kind == "int":
            if size is None or int(size) not in (8, 16, 32, 64):
                raise DefinitionError(f"{where}: integer field '{raw}' needs a width of 8, 16, 32 or 64")
            ctype, bits = INT, int(size)
            if not unsigned:
                flags |= FLAG_SIGNED
        else:
            if size is not None:
                raise DefinitionError(f"{where}: a {kind} field takes no width")
            bits = 32
            if kind == "float":
                ctype = FLOAT
            elif kind == "locstring" and era in LOCSTRING_SLOTS:
                ctype, locale_count = LOCSTRING, LOCSTRING_SLOTS[era]
            else:
                ctype = STRING
        if "id" in annotations:
            flags |= FLAG_ID
            ids += 1
        if "relation" in annotations:
            flags |= FLAG_RELATION
        if "noninline" in annotations:
            flags |= FLAG_NONINLINE
        array_len = int(array) if array else 1
        if not 1 <= array_len <= 0xFFFF:
            raise DefinitionError(f"{where}: array length {array_len} out of range")
        out.append((raw, ctype, bits, flags, locale_count, array_len))
    # A localized field whose name without _lang another field of the layout
    # already has keeps the suffix, so that every column can be found by name.
    names = [column_name(c[0]) for c in out]
    out = [(snake_case(c[0]) if c[0].endswith("_lang") and names.count(n) > 1 else n,) + c[1:]
           for n, c in zip(names, out)]
    if ids > 1:
        raise DefinitionError(f"{table}: more than one primary key in the layout of era {era}")
    if not out:
        raise DefinitionError(f"{table}: empty definition block for era {era}")
    if len(out) > 0xFFFF:
        raise DefinitionError(f"{table}: too many columns")
    return tuple(out)


def build_tables(definitions):
    """[(name, file_name, [(columns, era_mask)])] sorted by name."""
    tables = []
    for entry in sorted(os.listdir(definitions)):
        if not entry.endswith(".dbd"):
            continue
        file_name = entry[: -len(".dbd")]
        columns, blocks = parse_dbd(os.path.join(definitions, entry))
        layouts = []
        previous = None
        for era, build in enumerate(ERAS):
            matches = [b for b in blocks if b.covers(build, ERA_TEXTS[era])]
            if not matches:
                continue
            if len(matches) > 1:
                raise DefinitionError(f"{entry}: {len(matches)} definition blocks cover build {build}")
            cols = convert_block(file_name, columns, matches[0], era)
            # An era shares a layout only with the era the table was last defined in.
            if previous is not None and previous[0] == cols:
                previous[1] |= 1 << era
            else:
                previous = [cols, 1 << era]
                layouts.append(previous)
        if layouts:
            tables.append((RENAMED_TABLES.get(file_name, file_name), file_name, layouts))
    tables.sort(key=lambda t: t[0].encode("ascii"))
    names = [t[0] for t in tables]
    if len(set(names)) != len(names):
        raise DefinitionError("duplicate table names")
    return tables


class Pool:
    def __init__(self):
        self.data = bytearray(b"\0")
        self.offsets = {}

    def add(self, text):
        if text in self.offsets:
            return self.offsets[text]
        encoded = text.encode("ascii")
        if not encoded or b"\0" in encoded:
            raise DefinitionError(f"bad name '{text}'")
        offset = len(self.data)
        self.data += encoded + b"\0"
        self.offsets[text] = offset
        return offset


def encode(tables):
    pool = Pool()
    table_records = bytearray()
    layout_records = bytearray()
    column_records = bytearray()
    layout_count = 0
    column_count = 0
    for name, file_name, layouts in tables:
        table_records += struct.pack("<IIII", pool.add(name), pool.add(file_name), layout_count, len(layouts))
        layout_count += len(layouts)
        for cols, mask in layouts:
            layout_records += struct.pack("<IHH", column_count, len(cols), mask)
            column_count += len(cols)
            for cname, ctype, bits, flags, locale_count, array_len in cols:
                column_records += struct.pack("<IBBBBHH", pool.add(cname), ctype, bits, flags, locale_count,
                                              array_len, 0)
    eras = b"".join(struct.pack("<HHHHI", a, b, c, 0, d) for a, b, c, d in ERAS)
    header = b"WDBS" + struct.pack("<IIIIIB3x", 1, len(tables), layout_count, column_count, len(pool.data),
                                   len(ERAS))
    blob = header + eras + table_records + layout_records + column_records + bytes(pool.data)
    return blob, layout_count, column_count, len(pool.data)


def figures(tables, blob, layout_count, column_count, pool_size):
    era_tables = [0] * len(ERAS)
    era_columns = [0] * len(ERAS)
    shared = 0
    for _, _, layouts in tables:
        for cols, mask in layouts:
            if mask & (mask - 1):
                shared += 1
            for era in range(len(ERAS)):
                if mask >> era & 1:
                    era_tables[era] += 1
                    era_columns[era] += len(cols)
    lines = [
        f"schema catalog: {len(tables)} tables, {layout_count} layouts ({shared} shared by several eras), "
        f"{column_count} columns, {pool_size}-byte name pool, {len(blob)} bytes",
        "  tables per era:  " + ", ".join(str(n) for n in era_tables),
        "  columns per era: " + ", ".join(str(n) for n in era_columns),
    ]
    return "\n".join(lines)


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def cpp_source(blob):
    rows = []
    for i in range(0, len(blob), 24):
        rows.append("    " + ",".join(f"0x{b:02x}" for b in blob[i:i + 24]) + ",")
    body = "\n".join(rows)
    eras = "\n".join(f"    {{{a}, {b}, {c}, {d}}}," for a, b, c, d in ERAS)
    return (
        "// Generated by tools/gen_schema_catalog.py from the WoWDBDefs definitions; do not edit.\n"
        "#include <array>\n#include <cstddef>\n#include <cstdint>\n\n"
        '#include "core/version.hpp"\n\n'
        "namespace vostrel::db::detail {\n\n"
        "// The builds the catalog's eras were generated for, in its order.\n"
        f"inline constexpr std::array<ClientVersion, {len(ERAS)}> builtin_schema_eras{{{{\n{eras}\n}}}};\n"
        "static_assert(builtin_schema_eras == version_table,\n"
        '              "the schema catalog was generated for other releases than VOSTREL_RELEASES lists: "\n'
        '              "generate it again from core/version.hpp");\n\n'
        f"extern const std::uint8_t builtin_schema_data[{len(blob)}];\n"
        f"alignas(8) const std::uint8_t builtin_schema_data[{len(blob)}] = {{\n{body}\n}};\n"
        f"extern const std::size_t builtin_schema_size;\n"
        f"const std::size_t builtin_schema_size = {len(blob)};\n\n"
        "}  // namespace vostrel::db::detail\n"
    ).encode("ascii")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--definitions", required=True, help="folder of .dbd files")
    parser.add_argument("--cpp", help="C++ source to write")
    parser.add_argument("--blob", help="raw WDBS file to write")
    parser.add_argument("--releases", default=RELEASES_DEFAULT, help="core/version.hpp, whose release list it reads")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.definitions):
        print(f"gen_schema_catalog: no definitions folder at {args.definitions}", file=sys.stderr)
        return 1
    try:
        ERAS[:] = read_releases(args.releases)
        ERA_TEXTS[:] = [".".join(map(str, era)) for era in ERAS]
        tables = build_tables(args.definitions)
        blob, layout_count, column_count, pool_size = encode(tables)
    except DefinitionError as e:
        print(f"gen_schema_catalog: {e}", file=sys.stderr)
        return 1
    if args.blob:
        write_if_changed(args.blob, blob)
    if args.cpp:
        write_if_changed(args.cpp, cpp_source(blob))
    print(figures(tables, blob, layout_count, column_count, pool_size))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
