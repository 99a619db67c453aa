"""Empty names in the name lists of terrain tiles, map descriptions and low-resolution maps.

A name list is written as each name and its terminator, one after another, so an
empty name is a zero byte after a terminator: it comes back from a save at the
offset add gave it, and the offsets that name it (MMID, MWID) find it.
"""

import pytest

import vostrel
from vostrel import Expansion as E, FileKey
from vostrel.formats import adt, wdl, wdt
from vostrel.formats.adt import AlphaFormat as A
from vostrel.formats.wdt import root

NAMES = ["world\\a.blp", "", "world\\b.blp", ""]


def fill(block):
    """Adds NAMES and returns the entries add made."""
    offsets = [block.add(name) for name in NAMES]
    assert offsets == [0, 12, 13, 25]
    return [(e.offset, e.value) for e in block.entries]


def listed(block):
    return [(e.offset, e.value) for e in block.entries]


@pytest.mark.parametrize("name, offsets", [("textures", None), ("model_filenames", "model_name_offsets"),
                                           ("wmo_filenames", "wmo_name_offsets")])
def test_a_tile_keeps_its_empty_names_through_a_save(open_client, name, offsets):
    fs, _ = open_client(E.Wotlk)
    with fs:
        t = adt.ADTWotlk()
        t.chunks.resize(256)  # a tile file holds the whole grid
        entries = fill(getattr(t, name))
        assert ("", 12) == (entries[1][1], entries[1][0])
        if offsets:
            getattr(t, offsets).extend([e[0] for e in entries])
        t.write(fs, FileKey("world/maps/n/n_1_1.adt"), A.lowres_4bit)
        back = adt.ADTWotlk()
        back.read(fs, FileKey("world/maps/n/n_1_1.adt"), A.lowres_4bit)
        block = getattr(back, name)
        assert listed(block) == entries and block.size == 26
        if offsets:
            # Every stored offset names an entry that starts there.
            starts = {e.offset: e.value for e in block.entries}
            assert [starts[o] for o in getattr(back, offsets)] == NAMES


def test_a_map_description_keeps_an_empty_global_object_name():
    part = root.WDTRootVanillaToLegion()
    part.tiles.resize(4096)  # a main file covers the grid, as every write of one must
    block = vostrel.formats.StringBlock()
    entries = fill(block)
    part.global_wmo_name = block
    back = root.WDTRootVanillaToLegion()
    data = part.write()
    back.read(data)
    assert listed(back.global_wmo_name) == entries and back.write() == data


def test_a_low_resolution_map_keeps_its_empty_object_names():
    m = wdl.WDLTbcToWod()
    block = vostrel.formats.StringBlock()
    entries = fill(block)
    m.wmo_filenames = block
    m.wmo_filename_offsets.extend([o for o, _ in entries])
    data = m.write()
    back = wdl.WDLTbcToWod()
    back.read(data)
    assert listed(back.wmo_filenames) == entries and list(back.wmo_filename_offsets) == [0, 12, 13, 25]
    assert back.write() == data


# ---- A name added after a last name stored without its terminator ----

def unterminate(data, first, last):
    """`data` with the terminator after `last` (the last name of a block that follows `first`) made a letter."""
    stored = first.encode() + b"\0" + last.encode() + b"\0"
    assert data.count(stored) == 1
    return data.replace(stored, first.encode() + b"\0" + last.encode() + b"X")


def added_after(block, first, last):
    """Adds a name to a block read as [first, last + "X"] and returns the entries it should then hold."""
    assert listed(block) == [(0, first), (len(first) + 1, last + "X")]
    at = block.add("world\\new.blp")
    assert at == len(first) + 1 + len(last) + 2
    return [(0, first), (len(first) + 1, last + "X"), (at, "world\\new.blp")]


@pytest.mark.parametrize("name", ["textures", "model_filenames", "wmo_filenames"])
def test_a_tile_name_added_after_an_unterminated_last_name_reads_back(open_client, name):
    fs, project = open_client(E.Wotlk)
    with fs:
        t = adt.ADTWotlk()
        t.chunks.resize(256)  # a tile file holds the whole grid
        first, last = f"world\\{name}_a.blp", f"world\\{name}_b.blp"
        getattr(t, name).add(first), getattr(t, name).add(last)
        key = FileKey("world/maps/n/n_1_1.adt")
        t.write(fs, key, A.lowres_4bit)
        (path,) = project.rglob("*.adt")
        path.write_bytes(unterminate(path.read_bytes(), first, last))
        t = adt.ADTWotlk()
        t.read(fs, key, A.lowres_4bit)
        expected = added_after(getattr(t, name), first, last)
        t.write(fs, key, A.lowres_4bit)
        back = adt.ADTWotlk()
        back.read(fs, key, A.lowres_4bit)
        assert listed(getattr(back, name)) == expected == listed(getattr(t, name))


@pytest.mark.parametrize("name", ["textures", "doodad_names", "group_names"])
def test_a_world_object_name_added_after_an_unterminated_last_name_reads_back(open_client, name):
    from vostrel.formats import wmo
    fs, project = open_client(E.Wotlk)
    with fs:
        w = wmo.WMOVanillaToWotlk()
        first, last = f"world\\{name}_a.blp", f"world\\{name}_b.blp"
        getattr(w.root, name).add(first), getattr(w.root, name).add(last)
        key = FileKey("world/wmo/names.wmo")
        w.write(fs, key)
        (path,) = project.rglob("names.wmo")
        path.write_bytes(unterminate(path.read_bytes(), first, last))
        w = wmo.WMOVanillaToWotlk()
        w.read(fs, key)
        expected = added_after(getattr(w.root, name), first, last)
        w.write(fs, key)
        back = wmo.WMOVanillaToWotlk()
        back.read(fs, key)
        assert listed(getattr(back.root, name)) == expected
        assert back == w


@pytest.mark.parametrize("part, name", [(root.WDTRootVanillaToLegion, "global_wmo_name"),
                                        (wdl.WDLTbcToWod, "wmo_filenames")], ids=["map description", "wdl"])
def test_a_map_name_added_after_an_unterminated_last_name_reads_back(part, name):
    first, last = "world\\wmo\\a.wmo", "world\\wmo\\b.wmo"
    made = part()
    if hasattr(made, "tiles"):
        made.tiles.resize(4096)  # a main file covers the grid, as every write of one must
    block = vostrel.formats.StringBlock()
    block.add(first), block.add(last)
    setattr(made, name, block)
    read = part()
    read.read(unterminate(made.write(), first, last))
    block = getattr(read, name)
    expected = added_after(block, first, last)
    setattr(read, name, block)
    back = part()
    back.read(read.write())
    assert listed(getattr(back, name)) == expected
