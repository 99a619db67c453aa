"""Text from files reaches Python as str only when it is UTF-8. Every accessor of file text (members,
string block entries, table cells, row views, whole columns) raises UnicodeDecodeError on other bytes
rather than handing out an escaped form that storing back would write into the file; a file read and
written untouched keeps its bytes."""

import pytest

from vostrel import Expansion as E
from vostrel import FileKey, versions
from vostrel.db import Table
from vostrel.formats import StringBlock, adt, m2, wdl, wdt, wmo

# Each case stores this text, then one byte of it is made invalid UTF-8 in the written file.
MARK = "AZZB"
DAMAGED = b"A\xe9ZB"


def wmo_root(cls, block):
    def make():
        r = cls()
        getattr(r, block).add(MARK + ".blp")
        return r
    return make


def wdl_map():
    m = wdl.WDL.for_version(E.Wotlk)
    block = StringBlock()
    block.add(MARK + ".wmo")
    m.wmo_filenames = block
    m.wmo_filename_offsets.append(0)
    return m


def wdt_root():
    r = wdt.root.WDTRootVanillaToLegion()
    r.tiles.resize(4096)  # a main file covers the grid, as every write of one must
    r.global_wmo_name.add(MARK + ".wmo")
    return r


def m2_root():
    r = m2.root.M2RootWotlk()
    r.name = MARK
    return r


def map_table(version):
    def make():
        t = Table.open("Map", version)
        t.append_row()
        t.set_string(0, directory(t), MARK)
        return t
    return make


def directory(t):
    return next(i for i in range(t.column_count) if t.column_info(i).name.lower() == "directory")


CASES = {
    "world object textures": (wmo_root(wmo.root.WMORootVanillaToWod, "textures"), lambda o: o.textures.at(0)),
    "world object doodad names": (wmo_root(wmo.root.WMORootVanillaToWod, "doodad_names"),
                                  lambda o: o.doodad_names.at(0)),
    "world object textures, another era": (wmo_root(wmo.root.WMORootLegion, "textures"),
                                           lambda o: o.textures.at(0)),
    "string block entries": (wmo_root(wmo.root.WMORootVanillaToWod, "textures"),
                             lambda o: [e.value for e in o.textures.entries]),
    "low-resolution map object names": (wdl_map, lambda o: o.wmo_filenames.at(0)),
    "map description object name": (wdt_root, lambda o: o.global_wmo_name.at(0)),
    "model name": (m2_root, lambda o: o.name),
    "3.3.5 table cell": (map_table(versions.wotlk), lambda t: t.get_string(0, directory(t))),
    "3.3.5 table cell by element": (map_table(versions.wotlk), lambda t: t.get_string(0, directory(t), 0)),
    "3.3.5 row view": (map_table(versions.wotlk), lambda t: getattr(t[0], t.column_info(directory(t)).name)),
    "3.3.5 whole column": (map_table(versions.wotlk), lambda t: t.column(directory(t))),
    "current table cell": (map_table(versions.tww), lambda t: t.get_string(0, directory(t))),
}


@pytest.mark.parametrize("make, text", CASES.values(), ids=CASES.keys())
def test_text_that_is_not_utf8_raises_and_the_file_keeps_its_bytes(make, text):
    original = make()
    assert MARK in str(text(original))
    data = original.write()
    assert data.count(MARK.encode()) == 1
    data = data.replace(MARK.encode(), DAMAGED)
    back = make()
    back.read(data)  # a read replaces what the object held
    with pytest.raises(UnicodeDecodeError):
        text(back)
    assert back.write() == data


def test_a_tile_texture_that_is_not_utf8_raises(open_client):
    fs, project = open_client(E.Wotlk)
    with fs:
        t = adt.ADT.for_version(E.Wotlk)
        t.textures.add(MARK + ".blp")
        t.chunks.resize(256)
        t.write(fs, FileKey("world/maps/t/t_1_1.adt"), adt.AlphaFormat.lowres_4bit)
        (path,) = project.rglob("*.adt")
        path.write_bytes(path.read_bytes().replace(MARK.encode(), DAMAGED))
        back = adt.ADT.for_version(E.Wotlk)
        back.read(fs, FileKey("world/maps/t/t_1_1.adt"), adt.AlphaFormat.lowres_4bit)
        with pytest.raises(UnicodeDecodeError):
            back.textures.at(0)
