"""The sources in formats/ and python/ are the rooms a reader looks for: a unit that only instantiates a slice of a
family's layouts or binds a slice of the classes is written by the build from its folder's CMakeLists.txt
(vostrel_unit, vostrel_layout_units, the container parts), where its split stands beside the count it splits."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]

# What only a slice unit does: a part of a family's instances cut by literal layout ranges, or a slice of a
# format's container classes.
SLICE = re.compile(r"\bVOSTREL_FOR_LAYOUTS_IN\s*\(|\bVOSTREL_LAST_LAYOUTS\s*\(|\bformat_container_slice\s*<")


def committed_sources():
    for folder in ("formats", "python"):
        yield from sorted((ROOT / folder).rglob("*.cpp"))


def test_no_committed_source_instantiates_or_binds_a_slice():
    slices = [str(p.relative_to(ROOT)) for p in committed_sources() if SLICE.search(p.read_text())]
    assert slices == []


def test_each_split_of_layouts_is_declared_beside_the_count_it_splits():
    # Every layout split names the count macro its folder's eras.hpp defines, so that a new layout at a table's end
    # edits the table and its count and nothing else.
    declared = 0
    for cmake in sorted((ROOT / "formats").glob("*/CMakeLists.txt")):
        text = cmake.read_text()
        eras = cmake.parent / "eras.hpp"
        for count in re.findall(r"vostrel_layout_units\([^)]*?LAYOUTS\s+\S+\s+(\w+)", text, re.S):
            declared += 1
            assert re.search(rf"^#define {count} \d+", eras.read_text(), re.M), (cmake, count)
    assert declared > 0
