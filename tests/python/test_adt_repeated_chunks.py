"""A chunk a terrain file holds twice, at the tile's top level and in a cell: the copy a reader finds stands (the
one a header offset names, else the first), the others are kept where they stood, a list the user emptied re-reads
empty, an appended element survives, and every save is a fixed point that audits clean."""

import struct

import pytest

from vostrel import Expansion as E, FileKey
from vostrel.formats import adt
from vostrel.formats.adt import chunks as ch

from test_formats_adt import _audit, _chunks, _map, _refs, _sub, _warnings, _with_cells, filled

A = adt.AlphaFormat
HIGH = A.highres_8bit


def _tile(fs, project, release, name, holder, edit_file, prepare=lambda t: None):
    """A filled tile of the release with no references, saved, its file `holder` edited by `edit_file(bytes)`,
    read back."""
    t = filled(release)
    for c in t.chunks:
        c.doodad_refs.clear()
    prepare(t)
    t.write(fs, FileKey(f"world/maps/{name}/{name}_1_1.adt"), HIGH)
    path = project / "world" / "maps" / name / f"{name}_1_1{holder}"
    path.write_bytes(edit_file(path.read_bytes()))
    _map(fs, name, release)
    t = adt.ADT.for_version(release)
    t.read(fs, FileKey(f"world/maps/{name}/{name}_1_1.adt"), HIGH)
    return t


def _saved(fs, release, t, name, holder):
    t.write(fs, FileKey(f"world/maps/{name}/a_1_1.adt"), HIGH)
    _audit(fs, f"world\\maps\\{name}\\a_1_1.adt", release)
    back = type(t)()
    back.read(fs, FileKey(f"world/maps/{name}/a_1_1.adt"), HIGH)
    assert back == t
    back.write(fs, FileKey(f"world/maps/{name}/b_1_1.adt"), HIGH)
    first = fs.read_file(f"world\\maps\\{name}\\a_1_1{holder}")
    assert fs.read_file(f"world\\maps\\{name}\\b_1_1{holder}") == first
    return back, first


def _cells_edited(cells):
    return lambda data: _with_cells(data, cells(
        [p for tag, p in _chunks(data) if tag == "MCNK"]))


# An _obj0 cell of an empty MCRD, an empty MCRW and MCRF [1, 2]: the first copy of each list stands, MCRF is kept
# (one copy warned of); with no edit the save is a fixed point, and an appended reference or both lists cleared
# survive the re-read.
OBJ0 = [
    ("an empty MCRD, an empty MCRW, MCRF [1, 2]", [("MCRD", b""), ("MCRW", b""), ("MCRF", _refs(1, 2))]),
    ("an empty MCRW, MCRF [1, 2]", [("MCRW", b""), ("MCRF", _refs(1, 2))]),
]
EDITS = [
    ("no edit", lambda c: None),
    ("a doodad reference appended", lambda c: c.doodad_refs.append(0)),
    ("an object reference appended", lambda c: c.object_refs.append(1)),
    ("both lists cleared", lambda c: (c.doodad_refs.clear(), c.object_refs.clear())),
]


@pytest.mark.parametrize("release", [E.Cata, E.Bfa], ids=["4.3.4", "8.3.7"])
@pytest.mark.parametrize("subs", [s for _, s in OBJ0], ids=[n for n, _ in OBJ0])
@pytest.mark.parametrize("edit", [e for _, e in EDITS], ids=[n for n, _ in EDITS])
def test_an_obj0_cell_of_mcrd_mcrw_and_mcrf_saves_every_edit_at_a_fixed_point(open_client, release, subs, edit):
    fs, project = open_client(release)
    with fs:
        t = _tile(fs, project, release, "o", "_obj0.adt",
                  _cells_edited(lambda cells: {0: b"".join(_sub(tag, p) for tag, p in subs)}))
        c = t.chunks[0]
        assert (list(c.doodad_refs), list(c.object_refs)) == ([], [])
        assert sum("the cell does not decode" in w for w in _warnings(t)) == 1
        edit(c)
        edited = (list(c.doodad_refs), list(c.object_refs))
        back, _ = _saved(fs, release, t, "o", "_obj0.adt")
        assert (list(back.chunks[0].doodad_refs), list(back.chunks[0].object_refs)) == edited


# A later copy of a top-level list after the cells, which MHDR (where the file has one) does not name: the first
# stands; cleared, the list re-reads empty; appended to, the element survives.
TOP = [
    (E.Wotlk, ".adt", "MTXF", "texture_flags", ch.SMTextureFlags(0x30)),
    (E.Cata, "_tex0.adt", "MTXF", "texture_flags", ch.SMTextureFlags(0x30)),
    (E.Mop, "_tex0.adt", "MTXF", "texture_flags", ch.SMTextureFlags(0x30)),
    (E.Cata, "_tex0.adt", "MTXP", "texture_params", ch.SMTextureParams(flags=3)),
    (E.Mop, "_tex0.adt", "MTXP", "texture_params", ch.SMTextureParams(flags=3)),
    (E.Wotlk, ".adt", "MMID", "model_name_offsets", 0),
    (E.Wotlk, ".adt", "MDDF", "doodad_placements", None),
]


@pytest.mark.parametrize("release, holder, tag, member, added", TOP,
                         ids=[f"{r.name}-{h}-{t}" for r, h, t, _, _ in TOP])
@pytest.mark.parametrize("cleared", [True, False], ids=["cleared", "appended"])
def test_a_later_copy_of_a_top_level_list_never_stands_in_for_the_list(open_client, release, holder, tag, member,
                                                                      added, cleared):
    fs, project = open_client(release)
    with fs:
        t = _tile(fs, project, release, "m", holder, lambda data: data + _sub(tag, bytes(
            {"MTXF": 4, "MTXP": 16, "MMID": 4, "MDDF": 36}[tag])))
        held = getattr(t, member)
        before = len(held)
        assert before > 0
        assert any(f"{tag} more than once" in w for w in _warnings(t))
        if cleared:
            held.clear()
        else:
            held.append(added if added is not None else type(held[0])())
        back, saved = _saved(fs, release, t, "m", holder)
        assert len(getattr(back, member)) == (0 if cleared else before + 1)
        assert [tag for tag, _ in _chunks(saved)].count(tag) == 2


# A cell with a second copy of a grid or liquid after its sub-chunks, the header naming the first: the first
# stands; cleared, the cell re-reads without it (the kept copy is not written back, and validate() says so), at
# a fixed point.
def _no_liquid(c):
    c.legacy_liquid = type(c.legacy_liquid)()
    c.header.flags &= ~int(ch.MapChunkFlags.lq_ocean)


def _liquid():
    out = bytearray(804)
    struct.pack_into("<2f", out, 0, 1.0, 2.0)
    for k in range(81):
        struct.pack_into("<4Bf", out, 8 + 8 * k, 1, 2, 3, 4, float(k))
    return bytes(out)


CELL = [
    (E.Wotlk, ".adt", 4, "MCNR", bytes(range(256)) + bytes(192), "normals", lambda c: c.normals.clear(), True),
    (E.Cata, ".adt", 4, "MCNR", bytes(range(256)) + bytes(192), "normals", lambda c: c.normals.clear(), True),
    (E.Bfa, ".adt", 4, "MCNR", bytes(range(256)) + bytes(192), "normals", lambda c: c.normals.clear(), True),
    (E.Wotlk, ".adt", 4, "MCVT", struct.pack("<145f", *[3.0] * 145), "heights", lambda c: c.heights.clear(), False),
    (E.Vanilla, ".adt", 6, "MCLQ", _liquid(), "legacy_liquid", _no_liquid, False),
    (E.Wotlk, ".adt", 6, "MCLQ", _liquid(), "legacy_liquid", _no_liquid, False),
]


def _with_liquid(t):
    c = t.chunks[6]
    c.legacy_liquid.vertices.extend([ch.SLVert(height=float(k)) for k in range(81)])
    c.legacy_liquid.tiles.extend([0x0F] * 64)
    c.header.flags |= int(ch.MapChunkFlags.lq_ocean)


@pytest.mark.parametrize("release, holder, cell, tag, later, member, clear, dropped", CELL,
                         ids=[f"{c[0].name}-{c[3]}" for c in CELL])
def test_a_second_copy_of_a_sub_chunk_never_comes_back_for_a_cleared_member(open_client, release, holder, cell, tag,
                                                                           later, member, clear, dropped):
    fs, project = open_client(release)
    prepare = _with_liquid if tag == "MCLQ" else (lambda t: None)
    with fs:
        t = _tile(fs, project, release, "c", holder,
                  _cells_edited(lambda cells: {cell: cells[cell] + _sub(tag, later)}), prepare)
        first = getattr(t.chunks[cell], member)
        assert first != getattr(type(t.chunks[cell])(), member)
        clear(t.chunks[cell])
        warned = [w for w in _warnings(t) if f"copy of {tag}" in w]
        assert len(warned) == 1 and (("not written back" in warned[0]) == dropped)
        back, saved = _saved(fs, release, t, "c", holder)
        assert getattr(back.chunks[cell], member) == getattr(type(t.chunks[cell])(), member)


# MHDR names the first of two copies of a chunk (the second right after the first, or after the cells): the tile
# holds the first, and a save with no edit writes MHDR naming a chunk that holds the same bytes.
NAMED = [("MTEX", 8), ("MDDF", 28), ("MH2O", 40), ("MTXF", 44)]


def _mhdr_named(data, field):
    chunks, at, starts = _chunks(data), 0, []
    for tag, p in chunks:
        starts.append((at, tag, p))
        at += 8 + len(p)
    mhdr = next(a for a, tag, _ in starts if tag == "MHDR")
    offset = struct.unpack_from("<I", data, mhdr + 8 + field)[0]
    return next(p for a, _, p in starts if a == mhdr + 8 + offset)


@pytest.mark.parametrize("tag, field", NAMED, ids=[t for t, _ in NAMED])
@pytest.mark.parametrize("after_cells", [False, True], ids=["right after", "after the cells"])
def test_the_copy_mhdr_names_stands_and_a_save_keeps_mhdr_on_it(open_client, tag, field, after_cells):
    fs, project = open_client(E.Wotlk)

    def second_copy(data):
        chunks = _chunks(data)
        at = next(i for i, (t, _) in enumerate(chunks) if t == tag)
        other = [tag, bytes(len(chunks[at][1]))]
        chunks.insert(len(chunks) if after_cells else at + 1, other)
        out = b"".join(t.encode("latin1")[::-1] + struct.pack("<I", len(p)) + p for t, p in chunks)
        return _with_cells(out, {})

    with fs:
        t = _tile(fs, project, E.Wotlk, "n", ".adt", second_copy)
        data = fs.read_file("world\\maps\\n\\n_1_1.adt")
        named = _mhdr_named(data, field)
        assert any(named) and any(f"{tag} more than once" in w for w in _warnings(t))
        written = filled(E.Wotlk)
        for c in written.chunks:
            c.doodad_refs.clear()
        written.write(fs, FileKey("world/maps/n/p_1_1.adt"), HIGH)
        plain = adt.ADTWotlk()
        plain.read(fs, FileKey("world/maps/n/p_1_1.adt"), HIGH)
        member = {"MTEX": "textures", "MDDF": "doodad_placements", "MH2O": "water", "MTXF": "texture_flags"}[tag]
        if tag == "MTEX":
            assert [e.value for e in t.textures.entries] == [e.value for e in plain.textures.entries]
        else:
            assert getattr(t, member) == getattr(plain, member)
        back, saved = _saved(fs, E.Wotlk, t, "n", ".adt")
        assert _mhdr_named(saved, field) == named


# A single file's MCIN held twice, MHDR naming one copy: the other goes before it or after the cells, and holds
# the file's cell index too, or a stale one. The named copy stands for the read and for the whole-file check; a
# write derives MCIN from where it puts the cells, so the kept copy is not written back (validate() says so), and
# the save audits clean and re-reads at a fixed point.
_MHDR_FIELDS = ["MCIN", "MTEX", "MMDX", "MMID", "MWMO", "MWID", "MDDF", "MODF", "MFBO", "MH2O", "MTXF"]


def _mcin_twice(data, other_at, named, other_holds_index):
    """The file with a second MCIN inserted at chunk `other_at` ("before" the first or "after" the cells), MHDR
    naming copy `named` (0 the earlier, 1 the later) and every other offset following the chunks; the named copy
    indexes the cells, the other as well or not at all."""
    chunks = _chunks(data)
    first = next(i for i, (t, _) in enumerate(chunks) if t == "MCIN")
    chunks.insert(first if other_at == "before" else len(chunks), ["MCIN", bytes(len(chunks[first][1]))])
    out = bytearray(b"".join(t.encode("latin1")[::-1] + struct.pack("<I", len(p)) + p for t, p in chunks))
    at, starts, cells, copies = 0, {}, [], []
    for tag, p in chunks:
        starts.setdefault(tag, at)
        if tag == "MCNK":
            cells.append((at, len(p) + 8))
        if tag == "MCIN":
            copies.append(at)
        at += 8 + len(p)
    indexing = [copies[named]] + ([copies[1 - named]] if other_holds_index else [])
    for where in indexing:
        for i, cell in enumerate(cells):
            struct.pack_into("<2I", out, where + 8 + 16 * i, *cell)
    mhdr = starts["MHDR"] + 8
    for field, tag in enumerate(_MHDR_FIELDS, start=1):
        if struct.unpack_from("<I", out, mhdr + 4 * field)[0]:
            struct.pack_into("<I", out, mhdr + 4 * field, (copies[named] if tag == "MCIN" else starts[tag]) - mhdr)
    return bytes(out)


MCIN_TWICE = [
    ("a copy before the named one, indexing the cells", "before", 1, True),
    ("a stale copy before the named one", "before", 1, False),
    ("a copy after the cells, indexing them, the first named", "after", 0, True),
    ("a stale copy after the cells, the first named", "after", 0, False),
]


@pytest.mark.parametrize("release", [E.Vanilla, E.Tbc, E.Wotlk], ids=["1.12.1", "2.4.3", "3.3.5"])
@pytest.mark.parametrize("other_at, named, indexes", [c[1:] for c in MCIN_TWICE], ids=[c[0] for c in MCIN_TWICE])
def test_the_mcin_mhdr_names_stands_and_a_kept_copy_is_not_written_back(open_client, release, other_at, named,
                                                                         indexes):
    fs, project = open_client(release)
    with fs:
        t = _tile(fs, project, release, "i", ".adt", lambda data: _mcin_twice(data, other_at, named, indexes))
        _audit(fs, "world\\maps\\i\\i_1_1.adt", release)
        report = t.validate()
        assert report.ok, [str(i.message) for i in report.issues]
        warned = [w for w in _warnings(t) if "MCIN more than once" in w]
        assert len(warned) == 1 and "not written back" in warned[0]
        t.chunks[3].header.holes_low_res = 0x11  # an edit that keeps every cell where it was
        back, saved = _saved(fs, release, t, "i", ".adt")
        assert [tag for tag, _ in _chunks(saved)].count("MCIN") == 1
        assert back.chunks[3].header.holes_low_res == 0x11
