"""Reads and views: a read that fails leaves the object, and every view held on it, as they were (an edit through
a view still lands); a read that replaces the object detaches the views, which keep what they showed."""

import copy

import pytest

import vostrel
from vostrel import Expansion, FileKey, db
from vostrel.formats import adt, blp, m2, wdl, wdt, wmo

E = Expansion
ALPHA = adt.AlphaFormat.lowres_4bit


# Each family: its lists filled, the element whose view is held, an edit through a view and what a view shows,
# and a key the client holds no file for.
def map_offsets(w):
    w.tile_offsets.extend([0] * 4096)
    w.tile_offsets[1] = w.tile_offsets[2] = w.tile_offsets[3] = 1
    w.heightmaps.resize(3)


def tile_layers(t):
    t.chunks.resize(256)
    t.chunks[4].layers.resize(3)


def set_field(name):
    return (lambda view, value: setattr(view, name, value)), (lambda view: getattr(view, name))


def set_outer(view, value):
    view.outer[0] = value


def palettized(t):
    t.encode(blp.Image(4, 4, bytes(64)), blp.EncodeSettings(encoding=blp.ColorEncoding.Palettized))


def map_rows(t):
    for row in range(3):
        t.append_row()
        t.set_int(row, 0, 100 + row)


FAMILIES = {
    "M2": (m2.M2.for_version, lambda o: o.root.bones.resize(40), lambda o: o.root.bones[5],
           *set_field("key_bone_id"), "Creature/NoSuch/NoSuch.m2"),
    "WMO": (wmo.WMO.for_version, lambda o: o.root.materials.resize(3), lambda o: o.root.materials[1],
            *set_field("shader"), "World/wmo/NoSuch/NoSuch.wmo"),
    "WDT": (wdt.WDT.for_version, lambda o: o.root.tiles.resize(4096), lambda o: o.root.tiles[5], *set_field("flags"),
            "World/Maps/NoSuch/NoSuch.wdt"),
    "WDL": (wdl.WDL.for_version, map_offsets, lambda o: o.heightmaps[1], set_outer, lambda view: view.outer[0],
            "World/Maps/NoSuch/NoSuch.wdl"),
    "ADT": (adt.ADT.for_version, tile_layers, lambda o: o.chunks[4].layers[1], *set_field("texture_id"),
            "World/Maps/NoSuch/NoSuch_30_31.adt"),
    "BLP": (lambda release: blp.BLP(), palettized, lambda o: o.palette[1], *set_field("r"), "Textures/NoSuch.blp"),
}
# A table's row views name a row, not a place: a read that replaces the table changes what they show rather than
# detaching them, so of these rules only the failed read's holds for tables.
KEEPING = dict(FAMILIES, Table=(lambda release: db.Table.open("Map", vostrel.to_client_version(release)), map_rows,
                                lambda o: o[1], *set_field("id"), "DBFilesClient/NoSuch.dbc"))


def made(family, release):
    make, fill, element = KEEPING[family][:3]
    obj = make(release)
    fill(obj)
    return obj, element


def state(obj):
    """What shows a change: a copy that compares equal, or the bytes of a table (which compares by identity)."""
    return obj.write() if isinstance(obj, db.Table) else copy.deepcopy(obj)


def read(obj, fs, key):
    return obj.read(fs, key, ALPHA) if isinstance(obj, adt.ADT) else obj.read(fs, key)


@pytest.mark.parametrize("release", [E.Wotlk, E.Legion], ids=["mpq", "casc"])
@pytest.mark.parametrize("family", KEEPING)
def test_a_read_of_a_missing_file_keeps_the_object_and_its_views(open_client, family, release):
    edit, shown, missing = KEEPING[family][3:]
    fs, _ = open_client(release)
    with fs:
        obj, element = made(family, release)
        view = element(obj)
        edit(view, 7)
        before = state(obj)
        with pytest.raises(vostrel.Error):
            read(obj, fs, FileKey(missing))
        assert state(obj) == before
        # The read replaced nothing: the view still reaches its element, and an edit through it lands.
        edit(view, 4242 if family == "M2" else 9)
        assert shown(element(obj)) == shown(view) == (4242 if family == "M2" else 9)


@pytest.mark.parametrize("family", FAMILIES)
def test_a_read_that_replaces_the_object_detaches_its_views(open_client, family):
    edit, shown, missing = FAMILIES[family][3:]
    fs, _ = open_client(E.Wotlk)
    with fs:
        saved, element = made(family, E.Wotlk)
        key = FileKey(missing.replace("NoSuch", "Saved"))
        saved.write(fs, key) if family != "ADT" else saved.write(fs, key, ALPHA)
        obj, _ = made(family, E.Wotlk)
        view = element(obj)
        edit(view, 7)
        read(obj, fs, key)
        # The view keeps what it showed, detached: an edit through it no longer reaches the object read.
        stored = shown(element(saved))
        assert shown(view) == 7 and shown(element(obj)) == stored != 7
        edit(view, 8)
        assert shown(view) == 8 and shown(element(obj)) == stored


# The read of bytes of each family (a terrain tile has none): of the whole, or of the part that holds the element.
READ_BYTES = {"M2": lambda o, data: o.root.read(data), "WMO": lambda o, data: o.read(data, []),
              "WMO root": lambda o, data: o.root.read(data), "WDT": lambda o, data: o.root.read(data),
              "WDL": lambda o, data: o.read(data), "BLP": lambda o, data: o.read(data),
              "Table": lambda o, data: o.read(data)}


# Bytes every reader refuses at its header, before it has taken anything: none, a magic of no kind, and a texture
# of the first release (BLP1), another kind to every reader and another version to the texture's.
REFUSED_AT_THE_HEADER = {"empty": b"", "magic": b"\xff\xfe\xfd\xfc" + bytes(60), "blp1": b"BLP1" + bytes(2000)}


# A chunked reader takes a chunk of any tag before it finds the file's own first chunk missing: by then it has
# replaced the object with what it took. Every other read here refuses these bytes before it has taken anything.
CHUNKED = {"WMO", "WMO root", "WDT", "WDL"}


@pytest.mark.parametrize("data", REFUSED_AT_THE_HEADER.values(), ids=REFUSED_AT_THE_HEADER.keys())
@pytest.mark.parametrize("read", READ_BYTES)
def test_a_failed_read_of_bytes_detaches_the_views_only_where_it_replaced_something(read, data):
    family = read.split()[0]
    edit, shown = KEEPING[family][3:5]
    obj, element = made(family, E.Wotlk)
    view = element(obj)
    edit(view, 7)
    before = state(obj)
    with pytest.raises(vostrel.Error):
        READ_BYTES[read](obj, data)
    replaced = read in CHUNKED and data != b""
    assert (state(obj) != before) == replaced
    edit(view, 9)
    assert shown(view) == 9
    if replaced:
        # The view keeps what it showed, detached from what the read left.
        try:
            assert shown(element(obj)) != 9
        except IndexError:
            pass  # the read left the list empty
    else:
        # The read replaced nothing: the view still reaches its element, and an edit through it lands.
        assert shown(element(obj)) == 9 and state(obj) != before

def junk_chunk():
    """One chunk whose size overruns the bytes: every chunked read refuses it."""
    return b"REVM" + (100).to_bytes(4, "little") + bytes(8)


# Reads of bytes that fail: the object, its element view, the member edited through the view, the read, and
# whether the read replaced the object before it failed. A read that fails before it has taken anything (a chunk
# that overruns the bytes, an image cut short at its header, a world object's bytes that hold no root) leaves the
# object as it was; one that fails later leaves what it decoded.
def by_bytes_cases():
    w = wmo.WMO.for_version(E.Wotlk)
    w.root.materials.resize(3)
    yield "WMO", w, lambda o: o.root.materials[1], "shader", lambda o: o.read(junk_chunk(), []), False
    yield "WMO root", w, lambda o: o.root.materials[1], "shader", lambda o: o.root.read(junk_chunk()), False
    d = wdt.WDT.for_version(E.Wotlk)
    d.root.tiles.resize(4096)
    yield "WDT root", d, lambda o: o.root.tiles[5], "flags", lambda o: o.root.read(junk_chunk()), False
    m = m2.M2.for_version(E.Wotlk)
    m.root.bones.resize(40)
    yield "M2 body", m, lambda o: o.root.bones[5], "key_bone_id", lambda o: o.root.read(b"MD20" + bytes(8)), False
    t = blp.BLP()
    t.encode(blp.Image(4, 4, bytes(64)), blp.EncodeSettings(encoding=blp.ColorEncoding.Palettized))
    # A mip that reaches past the file, found only once the header is taken.
    bad = bytearray(t.write())
    bad[20:24] = (1 << 20).to_bytes(4, "little")
    yield "BLP", t, lambda o: o.palette[0], "r", lambda o: o.read(bytes(bad)), True


BY_BYTES = list(by_bytes_cases())


@pytest.mark.parametrize("name, obj, element, field, fails, replaced", BY_BYTES, ids=[c[0] for c in BY_BYTES])
def test_a_read_of_bytes_that_fails_detaches_the_views_only_where_it_replaced(name, obj, element, field, fails,
                                                                              replaced):
    view = element(obj)
    setattr(view, field, 7)
    with pytest.raises(vostrel.Error):
        fails(obj)
    setattr(view, field, 9)
    assert getattr(view, field) == 9
    if replaced:
        # The view keeps what it showed, detached from what the read left.
        try:
            assert getattr(element(obj), field) != 9
        except IndexError:
            pass  # the read left the list empty
    else:
        assert getattr(element(obj), field) == 9


def test_a_texture_read_again_detaches_its_palette_views():
    t = blp.BLP()
    t.encode(blp.Image(4, 4, bytes(64)), blp.EncodeSettings(encoding=blp.ColorEncoding.Palettized))
    data = t.write()
    p = t.palette[0]
    p.r = 7
    t.read(data)
    assert p.r == 7 and t.palette[0].r == 0
    p.r = 9
    assert t.palette[0].r == 0 and t.write() == data
    # An encode rebuilds the whole texture: the same.
    q = t.palette[0]
    q.r = 5
    t.encode(blp.Image(4, 4, bytes(64)), blp.EncodeSettings(encoding=blp.ColorEncoding.Palettized))
    q.r = 6
    assert q.r == 6 and t.palette[0].r == 0

