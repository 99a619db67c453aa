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
