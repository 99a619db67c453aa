"""vostrel.formats.adt: the terrain tile and cell classes, their records and liquid, tiles with their split
files through a FileSystem on every client release, conversions, views that never dangle, the string
blocks, and the real 3.3.5 tile with its map's main file."""

import copy
import gc
import os
import pathlib

import numpy as np
import pytest

import vostrel
from vostrel import Expansion, FileKey
from vostrel.formats import adt, wdt
from vostrel.formats.adt import chunks as ch
from vostrel.formats.common import C3Vector, CArgb, CImVector, SMDoodadDef, SMMapObjDef

from conftest import project_files

E = Expansion
RELEASES = list(E)
A = adt.AlphaFormat

# The era classes of the tile and the cell, in release order; their properties, in definition order, are
# pinned by the golden surface.
CLASSES = list(adt.AnyADT.__args__) + list(adt.AnyMapChunk.__args__)


def served(family, cls):
    return [r for r in RELEASES if type(family.for_version(r)) is cls]


def properties(cls):
    return " ".join(n + ("=" if p.fset else "") for n, p in vars(cls).items() if isinstance(p, property))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_each_class_has_its_family_properties_and_releases(cls):
    family = cls.__mro__[1]
    props = properties(cls)
    assert family in (adt.ADT, adt.MapChunk) and cls.__module__ == "vostrel.formats.adt"
    releases = served(family, cls)
    assert releases and releases == RELEASES[RELEASES.index(releases[0]):][:len(releases)]
    assert cls.__doc__ and all(p.__doc__ for p in vars(cls).values() if isinstance(p, property))
    new = cls()
    if family is adt.ADT:
        assert (new.mver, new.alpha_format, len(new.chunks)) == (18, A.lowres_4bit, 0)
        # The cells of a tile are the cell layout of the tile's releases.
        assert all(type(adt.MapChunk.for_version(r)) is type(new.chunks.new()) for r in releases)
        assert new.validate() == adt.ADT.validate(new)
    else:
        assert not hasattr(new, "validate") and not hasattr(new, "read")
    with pytest.raises(TypeError):
        cls(1)  # a tile or cell is filled by read or in place, never by keyword
    for name in props.split():
        if not name.endswith("="):
            with pytest.raises(AttributeError):
                setattr(new, name, [])


def test_the_families_and_their_aliases():
    assert type(adt.ADT.for_version(E.Mop)) is adt.ADTCataToLegion
    assert type(adt.ADT.for_version(E.Shadowlands)) is adt.ADTBfaPlus
    assert type(adt.MapChunk.for_version(E.Tbc)) is adt.MapChunkVanillaToTbc
    for family in (adt.ADT, adt.MapChunk):
        served_in_order = list(dict.fromkeys(type(family.for_version(r)) for r in RELEASES))
        assert list(getattr(adt, "Any" + family.__name__).__args__) == served_in_order
    assert not any(hasattr(adt.MapChunk, n) for n in ("read", "write", "convert", "validate", "ensure_valid"))
    assert issubclass(adt.AlphaFormat, __import__("enum").IntEnum) and adt.FileKind.lod == 5
    assert adt.AlphaFormat.__doc__.rstrip("\n").endswith("    lowres_4bit: 2048-byte 4-bit alpha maps (the default when the WDT "
                                            "sets neither big-alpha flag).\n    highres_8bit: 4096-byte 8-bit alpha "
                                            "maps (the WDT has adt_has_big_alpha or adt_has_height_texturing).")


# --- records and liquid ---------------------------------------------------------------------------------

def test_the_cell_header_keeps_its_hidden_bytes_and_its_high_resolution_holes():
    a, b = ch.SMChunk(), ch.SMChunk()
    assert a == b and (a.flags, a.holes_high_res) == (0, 0)
    b.set_holes_high_res(0)
    assert b.flags == ch.MapChunkFlags.high_res_holes and b.holes_high_res == 0
    b.set_holes_high_res(2 ** 64 - 1)
    assert b.holes_high_res == 18446744073709551615 and b.holes_low_res == 0
    b.flags = 0
    assert b.holes_high_res == 2 ** 64 - 1 and b != a  # equality sees the eight bytes behind no property
    for bad in (-1, 2 ** 64):
        with pytest.raises(TypeError):
            b.set_holes_high_res(bad)
    with pytest.raises(AttributeError):
        b.holes_high_res = 1
    assert ch.MapChunkFlags(0x10000) is ch.MapChunkFlags.high_res_holes
    with pytest.raises(ValueError):
        ch.MapChunkFlags(0x10001)
    assert ch.MapChunkFlags.has_mcsh | ch.MapChunkFlags.impassable == 3


def test_layer_vertex_and_texture_records():
    layer = ch.SMLayer()
    assert (layer.effect_id, layer.texture_id) == (-1, 0)
    layer.flags = 0x3F
    assert (layer.animation_rotation, layer.animation_speed) == (7, 7)
    layer.flags = 0x40
    assert (layer.animation_rotation, layer.animation_speed) == (0, 0)
    with pytest.raises(AttributeError):
        layer.animation_speed = 1
    vert = ch.SLVert(depth=0x34, flow0=0x12, flow1=0x78, filler=0x56, height=2.5)
    magma = vert.as_magma()
    assert type(magma) is ch.SMVert and (magma.s, magma.t, magma.height) == (0x1234, 0x5678, 2.5)
    empty = ch.SLVert()
    empty.set_magma(magma)
    assert (empty.depth, empty.flow0, empty.flow1, empty.filler, empty.height) == (0x34, 0x12, 0x78, 0x56, 2.5)
    params = ch.SMTextureParams()
    assert (params.height_scale, params.height_offset) == (0.0, 1.0)
    emitter = ch.CWSoundEmitter(entry_id=5, position=None)
    assert emitter.position.x == 0 and emitter.size.z == 0
    nan = ch.SWFlowv(velocity=float("nan"))
    assert nan != copy.copy(nan) and ch.SWFlowv(amplitude=0.0) == ch.SWFlowv(amplitude=-0.0)
    assert list(ch.MCNREntry(normal=vostrel.ArraySignedCharx3([1, -127, 127])).normal) == [1, -127, 127]
    assert ch.SMDoodadSetRange(3, 9).end == 9 and ch.SMTextureColorGrading(_04=2)._04 == 2


def test_liquid_classes():
    cell = adt.MapChunkLiquid(1, 2, True, [adt.LiquidInstance(width=1, height=1)])
    assert (cell.fishable, cell.deep, cell.has_attributes, cell.empty) == (1, 2, True, False)
    assert cell.instances[0].vertex_count() == 4
    cell.instances.new().width = 8
    cell.instances[1].height = 8
    assert cell.instances[1].vertex_count() == 81 and len(cell.instances) == 2
    assert adt.MapChunkLiquid().empty and adt.MH2OData().empty and len(adt.MH2OData().cells) == 0
    assert adt.MCLQData().empty and adt.MapChunkLiquid() == adt.MapChunkLiquid() and adt.MapChunkLiquid() != 0
    water = adt.MH2OData(cells=[adt.MapChunkLiquid(), cell])
    assert not water.empty and water.cells[1] == cell
    for bad in (-1, 2 ** 64):
        with pytest.raises(OverflowError):
            cell.fishable = bad
    layer = adt.LiquidInstance(vertex_format=ch.LiquidVertexFormat.depth_only)
    assert layer.vertex_format == ch.LiquidVertexFormat.depth_only
    with pytest.raises(TypeError):
        layer.vertex_format = 2  # a member of the enumeration, not a number


def test_scalar_members_keep_to_their_types():
    tile = adt.ADTCataToLegion()
    tile.uses_texture_fdids = True
    for bad in (1, None):
        with pytest.raises(TypeError):
            tile.uses_texture_fdids = bad
    for bad in (-1, 2 ** 32):
        with pytest.raises(OverflowError):
            tile.mamp = bad
    tile.mver = 4294967295
    assert tile.mver == 4294967295 and tile.uses_texture_fdids is True
    tile.alpha_format = A.highres_8bit
    assert tile.alpha_format is A.highres_8bit


# --- tiles through a file system, on every release -----------------------------------------------------

def filled(release):
    """A whole tile of the release: 256 cells with heights, normals, two layers and the members of the era."""
    t = adt.ADT.for_version(release)
    t.textures.add("tileset\\elwynn\\grass.blp")
    t.textures.add("tileset\\elwynn\\dirt.blp")
    t.model_filenames.add("world\\tree.m2")
    t.model_name_offsets.append(0)
    t.doodad_placements.append(SMDoodadDef(name_id=0, unique_id=9, position=C3Vector(1, 2, 3), scale=1024))
    t.wmo_filenames.add("world\\wmo\\hut.wmo")
    t.wmo_name_offsets.append(0)
    t.wmo_placements.append(SMMapObjDef(unique_id=10))
    if hasattr(t, "texture_flags"):
        t.texture_flags.extend([ch.SMTextureFlags(0x10), ch.SMTextureFlags()])
        cell = t.water.cells
        cell.resize(256)
        cell[17].instances.append(adt.LiquidInstance(liquid_type=2, width=2, height=1, max_height=1.5,
                                                     vertex_format=ch.LiquidVertexFormat.depth_only))
        cell[17].instances[0].depthmap.extend([1, 2, 3, 4, 5, 6])
    if hasattr(t, "texture_params"):
        t.texture_params.extend([ch.SMTextureParams(), ch.SMTextureParams(flags=1)])
    t.chunks.resize(256)
    for i, c in enumerate(t.chunks):
        c.header.index_x, c.header.index_y = i % 16, i // 16
        c.header.position = C3Vector(i, -i, 0.5)
        c.heights.extend([0.25 * (i % 7)] * 145)
        c.normals.extend([ch.MCNREntry(normal=vostrel.ArraySignedCharx3([0, 0, 127]))] * 145)
        c.layers.extend([ch.SMLayer(), ch.SMLayer()])
        c.layers[1].texture_id = 1
        c.layers[1].flags = ch.LayerFlags.use_alpha_map
        c.alpha_maps.extend([[], [i % 256] * 4096])
        c.doodad_refs.append(0)
        if hasattr(c, "vertex_colors"):
            c.vertex_colors.extend([CImVector(0x7F, 0x7F, 0x7F, 0xFF)] * 145)
    return t


SPLIT = ["_obj0.adt", "_tex0.adt", ".adt"]


@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
def test_a_tile_saves_reads_back_and_converts_on_every_release(open_client, release):
    fs, project = open_client(release)
    with fs:
        t = filled(release)
        assert t.validate().ok, [str(i) for i in t.validate().issues]
        t.write(fs, FileKey("World/Maps/Test/Test_30_31.adt"), A.highres_8bit)
        names = SPLIT if release >= E.Cata else [".adt"]
        assert project_files(project) == sorted(f"world\\maps\\test\\test_30_31{n}" for n in names)
        back = adt.ADT.for_version(release)
        back.read(fs, FileKey("world\\maps\\test\\test_30_31.adt"), 1)  # an int names the depth too
        assert type(back) is type(t) and back.alpha_format is A.highres_8bit
        assert len(back.chunks) == 256 and back.validate().ok
        c = back.chunks[37]
        assert (c.header.index_x, c.header.index_y, c.heights[0], len(c.normals)) == (5, 2, 0.5, 145)
        assert list(c.alpha_maps[1]) == [37] * 4096 and c.layers[1].texture_id == 1
        assert [e.value for e in back.textures.entries] == [e.value for e in t.textures.entries]
        assert back.doodad_placements == t.doodad_placements and back.wmo_placements == t.wmo_placements
        if hasattr(t, "water"):
            assert back.water == t.water and back.texture_flags == t.texture_flags
        # What was read saves and reads back equal, and then saves the same files again.
        back.write(fs, FileKey("world/maps/copy/copy_30_31.adt"), A.highres_8bit)
        again = type(t)()
        again.read(fs, FileKey("world/maps/copy/copy_30_31.adt"), A.highres_8bit)
        assert again == back
        again.write(fs, FileKey("world/maps/again/again_30_31.adt"), A.highres_8bit)
        for n in names:
            assert ((project / "world" / "maps" / "copy" / f"copy_30_31{n}").read_bytes() ==
                    (project / "world" / "maps" / "again" / f"again_30_31{n}").read_bytes())
        # A copy into the class of each release of the same layout, and none across layouts.
        releases = served(adt.ADT, type(t))
        # The source is named by the release of the file system it was read through.
        first = release.name
        for target in RELEASES:
            if target in releases:
                out = back.convert(target)
                assert type(out) is type(t) and out == back and out is not back
                out.chunks[0].heights[0] = 99
                assert back.chunks[0].heights[0] == 0
            else:
                with pytest.raises(vostrel.NotImplemented, match=f"^ADT conversion {first} -> {target.name} has no "
                                                                 "complete convert_step ladder yet$"):
                    back.convert(target)


@pytest.mark.parametrize("release", [E.Wotlk, E.Cata], ids=["single", "split"])
def test_chunks_the_tile_does_not_model_survive_copy_edit_convert_and_save(open_client, release):
    import struct
    fs, project = open_client(release)
    here = project / "world" / "maps" / "k"
    # A chunk no layout models at the end of each file, tags stored back to front.
    extra = {".adt": b"HMBM" + struct.pack("<I", 5) + b"root!"}
    if release >= E.Cata:
        extra["_tex0.adt"] = b"VNBM" + struct.pack("<I", 4) + b"tex0"
        extra["_obj0.adt"] = b"BMLM" + struct.pack("<I", 3) + b"obj"
    with fs:
        filled(release).write(fs, FileKey("world/maps/k/k_1_1.adt"), A.highres_8bit)
        for name, chunk in extra.items():
            path = here / f"k_1_1{name}"
            path.write_bytes(path.read_bytes() + chunk)
        t = adt.ADT.for_version(release)
        t.read(fs, FileKey("world/maps/k/k_1_1.adt"), A.highres_8bit)
        for n, tile in enumerate([copy.copy(t), copy.deepcopy(t), t.convert(release)]):
            tile.chunks[3].heights[0] = 7.0
            tile.write(fs, FileKey(f"world/maps/k/e{n}_1_1.adt"), A.highres_8bit)
            for name, chunk in extra.items():
                saved = (here / f"e{n}_1_1{name}").read_bytes()
                assert saved.endswith(chunk) and saved.count(chunk[:4]) == 1, (n, name)
            back = type(t)()
            back.read(fs, FileKey(f"world/maps/k/e{n}_1_1.adt"), A.highres_8bit)
            assert back.chunks[3].heights[0] == 7.0 and back == tile


@pytest.mark.parametrize("release, missing", [(E.Wotlk, vostrel.FileNotFound), (E.Cata, vostrel.FileNotFound),
                                              (E.Legion, vostrel.PathNotResolvable)], ids=["mpq", "split", "casc"])
def test_reads_and_saves_fail_as_their_cause_says(open_client, release, missing):
    fs, project = open_client(release)
    with fs:
        t = filled(release)
        with pytest.raises(vostrel.PathNotResolvable, match="^saving an ADT needs a path$"):
            t.write(fs, FileKey(vostrel.FileDataID(5151515)), A.lowres_4bit)
        assert project_files(project) == []
        with pytest.raises(missing):
            t.read(fs, FileKey("world/maps/none/none_1_1.adt"), A.lowres_4bit)
        assert t == filled(release)  # the read of no file replaced nothing
        if release >= E.Cata:
            with pytest.raises(vostrel.PathNotResolvable, match="^loading a split ADT needs the root file path$"):
                t.read(fs, FileKey(vostrel.FileDataID(5151515)), A.lowres_4bit)
        for bad in (adt.ADT(), adt.MapChunkWotlk(), wdt.WDTWod()):
            for call in (adt.ADT.read, adt.ADT.write):
                with pytest.raises(TypeError, match="^expected an ADT instance$"):
                    call(bad, fs, FileKey("world/maps/t/t_1_1.adt"), A.lowres_4bit)
        for args in ((fs, FileKey("a.adt"), None), (fs, None, A.lowres_4bit), (None, FileKey("a.adt"), 0),
                     (fs, FileKey("a.adt"), 2)):
            with pytest.raises(TypeError, match="incompatible function arguments"):
                t.read(*args)


def _chunk(tag, payload):
    import struct
    return tag[::-1].encode() + struct.pack("<I", len(payload)) + payload


@pytest.mark.parametrize("release", [E.Wotlk, E.Cata], ids=["single", "split"])
def test_a_file_that_is_no_tile_fails_the_read_naming_it(open_client, release):
    import struct
    fs, project = open_client(release)
    here = project / "world" / "maps" / "n"
    version = _chunk("MVER", struct.pack("<I", 18))
    no_tile = "is no terrain tile file: "
    with fs:
        for name, data, why in [
            ("desc", version + _chunk("MPHD", bytes(32)) + _chunk("MAIN", bytes(64)),
             no_tile + "it holds neither an MHDR nor an MCNK chunk"),
            ("twelve", version, no_tile + "it holds neither an MHDR nor an MCNK chunk"),
            ("zeros", bytes(64), no_tile + "it does not begin with a 4-byte MVER chunk"),
            ("empty", b"", "is empty"),
            ("header", version + _chunk("MHDR", bytes(64)),
             "holds 0 MCNK cells, only MVER, MHDR; a whole tile holds 256"),
        ]:
            fs.add_file(f"world/maps/n/{name}_1_1.adt", data)
            t = filled(release)
            with pytest.raises(vostrel.ChunkMissing, match=f"^world\\\\maps\\\\n\\\\{name}_1_1.adt {why}$"):
                t.read(fs, FileKey(f"world/maps/n/{name}_1_1.adt"), A.lowres_4bit)
        if release >= E.Cata:
            # Each split file is held to its kind: empty, a root in its place, the _tex0 and _obj0 traded.
            filled(release).write(fs, FileKey("world/maps/n/s_1_1.adt"), A.lowres_4bit)
            tex0, obj0 = (here / "s_1_1_tex0.adt").read_bytes(), (here / "s_1_1_obj0.adt").read_bytes()
            t = adt.ADT.for_version(release)
            for tex, obj, message in [(tex0, b"", "s_1_1_obj0.adt is empty"),
                                      (tex0, (here / "s_1_1.adt").read_bytes(), "s_1_1_obj0.adt holds an MHDR chunk"),
                                      (obj0, tex0, "s_1_1_tex0.adt holds MMDX, a chunk of another file of the tile")]:
                fs.add_file("world/maps/n/s_1_1_tex0.adt", tex)
                fs.add_file("world/maps/n/s_1_1_obj0.adt", obj)
                with pytest.raises(vostrel.ChunkMissing, match=message):
                    t.read(fs, FileKey("world/maps/n/s_1_1.adt"), A.lowres_4bit)
            # A single file of an earlier release stands in the root's place.
            filled(E.Wotlk).write(fs, FileKey("world/maps/n/w_1_1.adt"), A.lowres_4bit)

            with pytest.raises(vostrel.ChunkMissing, match="w_1_1.adt holds MTEX, a chunk of another file of the tile"):
                t.read(fs, FileKey("world/maps/n/w_1_1.adt"), A.lowres_4bit)


def test_a_later_copy_of_a_chunk_is_kept_and_an_emptied_list_stays_empty_through_a_save(open_client):
    import struct
    fs, project = open_client(E.Wotlk)
    here = project / "world" / "maps" / "r"
    with fs:
        filled(E.Wotlk).write(fs, FileKey("world/maps/r/r_1_1.adt"), A.lowres_4bit)
        path = here / "r_1_1.adt"
        # An empty MTXF after the written one, which MHDR names: the tile holds its flags.
        path.write_bytes(path.read_bytes() + _chunk("MTXF", b""))
        t = adt.ADTWotlk()
        t.read(fs, FileKey("world/maps/r/r_1_1.adt"), A.lowres_4bit)
        assert len(t.texture_flags) == 2
        assert any("MTXF more than once" in str(i.message) for i in t.validate().issues)
        t.write(fs, FileKey("world/maps/r/s_1_1.adt"), A.lowres_4bit)
        back = adt.ADTWotlk()
        back.read(fs, FileKey("world/maps/r/s_1_1.adt"), A.lowres_4bit)
        assert len(back.texture_flags) == 2 and back == t
        t.texture_flags.clear()
        t.write(fs, FileKey("world/maps/r/s_1_1.adt"), A.lowres_4bit)
        back.read(fs, FileKey("world/maps/r/s_1_1.adt"), A.lowres_4bit)
        assert len(back.texture_flags) == 0 and back == t


@pytest.mark.parametrize("release, suffix, tag, tail", [
    (E.Cata, "_tex0", "MTXP", 4), (E.Cata, "_tex0", "MTXF", 3), (E.Cata, "_obj0", "MDDF", 12),
    (E.Wotlk, "", "MCIN", 4096), (E.Wotlk, "", "MHDR", 64), (E.Cata, "", "MHDR", 64)],
    ids=["tex0-MTXP", "tex0-MTXF", "obj0-MDDF", "single-MCIN", "single-MHDR", "root-MHDR"])
def test_a_chunk_given_again_saves_to_a_fixed_point_that_audits_clean(open_client, release, suffix, tag, tail):
    # A list given a second copy shorter than a record, or the header or index given twice, after the cells: a
    # save gives both copies back once (but the later index, which the write's moved cells would make stale: it is
    # not written back), reads back, audits clean, and the re-read saves the same bytes.
    fs, project = open_client(release)
    here = project / "world" / "maps" / "q"
    files = ("", "_tex0", "_obj0") if release >= E.Cata else ("",)
    with fs:
        _map(fs, "q", release)
        t = filled(release)
        if hasattr(t, "texture_params"):
            t.texture_params.extend([ch.SMTextureParams()] * 2)
        t.write(fs, FileKey("world/maps/q/q_1_1.adt"), A.highres_8bit)
        path = here / f"q_1_1{suffix}.adt"
        data = path.read_bytes()
        extra = bytes(i % 251 for i in range(tail))
        if tag in ("MCIN", "MHDR"):
            # The copy is the first one's bytes, its offsets stale once it stands after the cells.
            at = data.index(tag.encode()[::-1])
            extra = data[at + 8:at + 8 + tail]
        path.write_bytes(data + _chunk(tag, extra))
        read = type(t)()
        read.read(fs, FileKey("world/maps/q/q_1_1.adt"), A.highres_8bit)
        saved = {}
        for name in ("a", "b", "c"):
            read.write(fs, FileKey(f"world/maps/q/{name}_1_1.adt"), A.highres_8bit)
            _audit(fs, f"world\\maps\\q\\{name}_1_1.adt", release)
            saved[name] = [(here / f"{name}_1_1{s}.adt").read_bytes() for s in files]
            assert [c[0] for c in _chunks(saved[name][files.index(suffix)])].count(tag) == (1 if tag == "MCIN" else 2)
            read = type(t)()
            read.read(fs, FileKey(f"world/maps/q/{name}_1_1.adt"), A.highres_8bit)
        assert saved["a"] == saved["b"] == saved["c"]


def test_checks_find_what_keeps_a_tile_from_loading():
    t = filled(E.Wotlk)
    t.chunks[3].normals.pop()
    t.chunks[4].alpha_maps[1].pop()
    report = adt.ADT.validate(t)
    assert report == t.validate() and report.error_count >= 2
    assert {i.path.split(".")[0] for i in report.issues} >= {"chunks[3]", "chunks[4]"}
    for check in (t.ensure_valid, lambda: adt.ADT.ensure_valid(t)):
        with pytest.raises(vostrel.InvalidEntityState, match="^entity fails validation with"):
            check()
    with pytest.raises(TypeError, match="^expected a ADT instance$"):
        adt.ADT.validate(adt.MapChunkWotlk())


def test_convert_refuses_what_is_no_tile():
    for bad in (adt.ADT(), adt.MapChunkCataPlus(), 7):
        with pytest.raises(TypeError, match=r"^convert\(\) expects an ADT instance$"):
            adt.ADT.convert(bad, E.Legion)
    assert not hasattr(adt.MapChunkCataPlus(), "convert")


# --- views that never dangle --------------------------------------------------------------------------

# A list of a tile, a new element for it, and a value read through an element's view.
LISTS = [
    ("chunks", lambda t: t.chunks, adt.MapChunkWotlk, lambda c: c.header.index_y),
    ("layers", lambda t: t.chunks[5].layers, ch.SMLayer, lambda layer: layer.texture_id),
    ("alpha maps", lambda t: t.chunks[5].alpha_maps, list, lambda m: len(m)),
    ("normals", lambda t: t.chunks[5].normals, ch.MCNREntry, lambda n: n.normal[2]),
    ("vertex colours", lambda t: t.chunks[5].vertex_colors, CImVector, lambda c: c.r),
    ("doodad placements", lambda t: t.doodad_placements, SMDoodadDef, lambda d: d.position.z),
    ("object placements", lambda t: t.wmo_placements, SMMapObjDef, lambda w: w.unique_id),
    ("texture flags", lambda t: t.texture_flags, ch.SMTextureFlags, lambda f: f.flags),
    ("liquid cells", lambda t: t.water.cells, adt.MapChunkLiquid, lambda c: len(c.instances)),
    ("liquid layers", lambda t: t.water.cells[17].instances, adt.LiquidInstance, lambda layer: layer.depthmap[5]),
]


@pytest.mark.parametrize("name, reach, make, probe", LISTS, ids=[n for n, _, _, _ in LISTS])
def test_an_element_view_follows_its_element_and_keeps_it_once_gone(name, reach, make, probe):
    t = filled(E.Wotlk)
    items = reach(t)
    element = items[0]
    value = probe(element)
    # Appends move the list's storage: the view finds its element at its new place.
    for _ in range(300):
        items.append(make())
    assert probe(element) == value == probe(reach(t)[0])
    items.clear()
    assert probe(element) == value
    # The exact steps of a script that appends to the tile's cells while holding one.
    t = filled(E.Wotlk)
    c = t.chunks[0]
    header = c.header
    t.chunks.append(adt.MapChunkWotlk())
    assert c.header.index_x == header.index_x == 0
    flags = header.flags
    t.chunks.clear()
    assert c.header.index_x == 0 and header.flags == flags
    gc.collect()


def test_the_views_of_a_tile_survive_a_read_and_a_failed_read(open_client):
    fs, _ = open_client(E.Wotlk)
    with fs:
        filled(E.Wotlk).write(fs, FileKey("world/maps/v/v_1_1.adt"), A.lowres_4bit)
        t = adt.ADTWotlk()
        t.read(fs, FileKey("world/maps/v/v_1_1.adt"), A.lowres_4bit)
        cell = t.chunks[0]
        header = cell.header
        layer = cell.layers[1]
        heights = cell.heights
        t.read(fs, FileKey("world/maps/v/v_1_1.adt"), A.lowres_4bit)
        assert header.index_x == 0 and layer.texture_id == 1 and heights[0] == 0
        # The read replaced the cells: the views keep the values they showed, detached from the tile.
        layer.texture_id = 5
        assert t.chunks[0].layers[1].texture_id == 1 and cell.layers[1].texture_id == 5
        count = len(t.chunks[0].layers)
        with pytest.raises(vostrel.FileNotFound):
            t.read(fs, FileKey("world/maps/v/none_1_1.adt"), A.lowres_4bit)
        assert (header.index_x, layer.texture_id, heights[0], len(cell.layers)) == (0, 5, 0, count)
        # A NumPy array pins the list it points into: neither an append nor a read may move it.
        t.read(fs, FileKey("world/maps/v/v_1_1.adt"), A.lowres_4bit)
        exported = np.asarray(t.chunks[3].heights)
        assert exported.dtype == np.float32 and exported.shape == (145,)
        with pytest.raises(BufferError):
            t.read(fs, FileKey("world/maps/v/v_1_1.adt"), A.lowres_4bit)
        with pytest.raises(BufferError):
            t.chunks.extend([adt.MapChunkWotlk()] * 1000)
        del exported
        gc.collect()
        t.read(fs, FileKey("world/maps/v/v_1_1.adt"), A.lowres_4bit)


# --- the string blocks --------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["textures", "model_filenames", "wmo_filenames"])
def test_a_string_block_grows_only_by_what_keeps_its_entries_in_the_block(name):
    t = adt.ADTCataToLegion()
    block = getattr(t, name)
    assert block.add("a\\b.blp") == 0 and block.add("c.m2") == 8
    with pytest.raises(vostrel.InvalidEntityState, match="embedded NUL"):
        block.add("bad\0name")
    entries = block.entries
    with pytest.raises(AttributeError):
        entries[0].value = "changed"  # a copy: the block does not change through it, nor does it take the edit
    assert [(e.offset, e.value) for e in getattr(t, name).entries] == [(0, "a\\b.blp"), (8, "c.m2")]
    assert getattr(t, name).size == 13 and getattr(t, name).at(2) == "b.blp"
    with pytest.raises(AttributeError):
        setattr(t, name, vostrel.formats.StringBlock())


def test_string_blocks_come_back_from_a_save(open_client):
    fs, _ = open_client(E.Cata)
    with fs:
        t = filled(E.Cata)
        for block in (t.textures, t.model_filenames, t.wmo_filenames):
            block.add("extra\\name")
        t.write(fs, FileKey("world/maps/s/s_2_2.adt"), A.lowres_4bit)
        back = adt.ADTCataToLegion()
        back.read(fs, FileKey("world/maps/s/s_2_2.adt"), A.lowres_4bit)
        for name in ("textures", "model_filenames", "wmo_filenames"):
            assert ([(e.offset, e.value) for e in getattr(back, name).entries] ==
                    [(e.offset, e.value) for e in getattr(t, name).entries])


# --- the real tile --------------------------------------------------------------------------------------

@pytest.mark.skipif(not os.environ.get("VOSTREL_SAMPLES"), reason="VOSTREL_SAMPLES is unset")
def test_the_real_azeroth_tile_reads_reports_what_it_holds_saves_and_rereads_equal(open_client):
    samples = pathlib.Path(os.environ["VOSTREL_SAMPLES"]) / "3.3.5"
    fs, project = open_client(E.Wotlk)
    with fs:
        fs.add_file("world/maps/azeroth/azeroth.wdt", (samples / "Azeroth.wdt").read_bytes())
        fs.add_file("world/maps/azeroth/azeroth_38_46.adt", (samples / "Azeroth_38_46.adt").read_bytes())
        # The map's main file says how its alpha maps are stored.
        m = wdt.WDT.for_version(E.Wotlk)
        m.read(fs, FileKey("world/maps/azeroth/azeroth.wdt"))
        big = m.root.header.flags & (wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha |
                                     wdt.root.chunks.MapHeaderFlags.adt_has_height_texturing)
        alpha = A.highres_8bit if big else A.lowres_4bit
        t = adt.ADT.for_version(E.Wotlk)
        t.read(fs, FileKey("World\\Maps\\Azeroth\\Azeroth_38_46.adt"), alpha)
        assert type(t) is adt.ADTWotlk and t.mver == 18 and t.alpha_format == alpha
        textures = [e.value for e in t.textures.entries]
        assert textures and all(v.lower().endswith(".blp") for v in textures)
        assert len(t.chunks) == 256 and len(t.water.cells) in (0, 256)
        for i, c in enumerate(t.chunks):
            assert (c.header.index_x, c.header.index_y) == (i % 16, i // 16)
            assert len(c.heights) == len(c.normals) == 145 and 1 <= len(c.layers) <= 4
            assert len(c.alpha_maps) == len(c.layers) and len(c.alpha_maps[0]) == 0
            assert all(len(a) == 4096 for a in list(c.alpha_maps)[1:]) and len(c.shadow_map) in (0, 4096)
            assert all(layer.texture_id < len(textures) for layer in c.layers)
            assert all(r < len(t.doodad_placements) for r in c.doodad_refs)
            assert all(r < len(t.wmo_placements) for r in c.object_refs)
            assert len(c.vertex_colors) in (0, 145)
        assert t.validate().error_count == 0, [str(i) for i in t.validate().issues][:5]
        t.write(fs, FileKey("world/maps/copy/copy_38_46.adt"), alpha)
        again = adt.ADTWotlk()
        again.read(fs, FileKey("world/maps/copy/copy_38_46.adt"), alpha)
        assert again == t


# --- compressed alpha maps after a read ------------------------------------------------------------

def _swap_layers(t):
    c = t.chunks[2]
    c.layers[1], c.layers[2] = copy.copy(c.layers[2]), copy.copy(c.layers[1])
    first, second = list(c.alpha_maps[1]), list(c.alpha_maps[2])
    c.alpha_maps[1], c.alpha_maps[2] = second, first


def _numpy_write(t):
    view = np.asarray(t.chunks[1].alpha_maps[1])
    view[100:110] = 3
    del view
    gc.collect()


MAP_EDITS = [
    ("NumPy writes through a view", _numpy_write),
    ("an item set", lambda t: t.chunks[1].alpha_maps[2].__setitem__(4095, 1)),
    ("a map replaced", lambda t: t.chunks[1].alpha_maps.__setitem__(1, [9] * 4096)),
    ("layers reordered", _swap_layers),
    ("a cell copied over another", lambda t: t.chunks.__setitem__(5, t.chunks[6])),
    ("the compressed flag cleared", lambda t: setattr(t.chunks[3].layers[1], "flags", ch.LayerFlags.use_alpha_map)),
]


@pytest.mark.parametrize("edit", [e for _, e in MAP_EDITS], ids=[n for n, _ in MAP_EDITS])
def test_an_edit_of_a_read_compressed_map_is_saved(open_client, edit):
    fs, _ = open_client(E.Wotlk)
    flags = ch.LayerFlags.use_alpha_map | ch.LayerFlags.alpha_map_compressed
    with fs:
        t = adt.ADTWotlk()
        t.textures.add("tileset\\a.blp")
        t.chunks.resize(256)
        for i in range(8):
            c = t.chunks[i]
            c.layers.extend([ch.SMLayer(), ch.SMLayer(texture_id=0, flags=flags), ch.SMLayer(texture_id=0, flags=flags)])
            c.alpha_maps.extend([[], [(x // 100 + i) % 256 for x in range(4096)], [(x * 7) % 256 for x in range(4096)]])
        t.write(fs, FileKey("world/maps/m/m_1_1.adt"), A.highres_8bit)
        read = adt.ADTWotlk()
        read.read(fs, FileKey("world/maps/m/m_1_1.adt"), A.highres_8bit)
        assert list(read.chunks[7].alpha_maps[1]) == list(t.chunks[7].alpha_maps[1])
        pristine = copy.deepcopy(read)
        for edited in (copy.deepcopy(read), read):  # both taken before either is edited
            edit(edited)
            assert edited != pristine
            edited.write(fs, FileKey("world/maps/m/n_1_1.adt"), A.highres_8bit)
            back = adt.ADTWotlk()
            back.read(fs, FileKey("world/maps/m/n_1_1.adt"), A.highres_8bit)
            assert back == edited


# --- what a save derives, which copy stands, and what a sub-chunk keeps past its records -------------------

import struct  # noqa: E402

from vostrel.audit import Auditor  # noqa: E402


def _chunks(data):
    """The top-level chunks of a terrain file: [[tag, payload]]."""
    out, at = [], 0
    while len(data) - at >= 8:
        size = struct.unpack_from("<I", data, at + 4)[0]
        out.append([data[at:at + 4][::-1].decode("latin1"), data[at + 8:at + 8 + size]])
        at += 8 + size
    return out


def _joined(chunks):
    return b"".join(tag.encode("latin1")[::-1] + struct.pack("<I", len(p)) + p for tag, p in chunks)


def _subs(payload, header):
    """The sub-chunks of an MCNK payload: [(tag, offset from the MCNK tag, payload)]."""
    out, at = [], 128 if header else 0
    while len(payload) - at >= 8:
        tag, size = payload[at:at + 4][::-1].decode("latin1"), struct.unpack_from("<I", payload, at + 4)[0]
        if tag == "MCNR" and size == 435:
            size = 448
        # MCAL and MCLQ span the size the header gives the copy it names.
        for code, offset_at, size_at in (("MCAL", 36, 40), ("MCLQ", 96, 100)):
            if header and tag == code and struct.unpack_from("<I", payload, offset_at)[0] == at + 8:
                size = max(struct.unpack_from("<I", payload, size_at)[0] - 8, 0) or size
        out.append((tag, at + 8, payload[at + 8:at + 8 + size]))
        at += 8 + size
    return out


def _sub(tag, payload):
    return tag.encode("latin1")[::-1] + struct.pack("<I", len(payload)) + payload


def _with_cells(data, cells):
    """The file with the payloads of the MCNK chunks `cells` ({index: payload}) replaced; MCIN and MHDR's
    offsets follow the chunks as they move."""
    chunks = _chunks(data)
    k = -1
    for chunk in chunks:
        if chunk[0] == "MCNK":
            k += 1
            chunk[1] = cells.get(k, chunk[1])
    out = bytearray(_joined(chunks))
    at, starts, sizes = 0, {}, []
    for tag, p in chunks:
        starts.setdefault(tag, at)
        if tag == "MCNK":
            sizes.append((at, len(p) + 8))
        at += 8 + len(p)
    if "MCIN" in starts:
        for i, (offset, size) in enumerate(sizes):
            struct.pack_into("<2I", out, starts["MCIN"] + 8 + 16 * i, offset, size)
    if "MHDR" in starts:
        # The order of MHDR's chunk offsets, after its flags; each counts from the end of MHDR's frame.
        for field, tag in enumerate(["MCIN", "MTEX", "MMDX", "MMID", "MWMO", "MWID", "MDDF", "MODF", "MFBO", "MH2O",
                                     "MTXF"], start=1):
            if struct.unpack_from("<I", out, starts["MHDR"] + 8 + 4 * field)[0]:
                struct.pack_into("<I", out, starts["MHDR"] + 8 + 4 * field, starts[tag] - starts["MHDR"] - 8)
    return bytes(out)


def _map(fs, name, release):
    """A main map file for the tiles under world/maps/<name>, of 8-bit alpha maps."""
    m = wdt.WDT.for_version(release)
    m.root.tiles.resize(4096)
    m.root.header.flags = wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha
    fs.add_file(f"world\\maps\\{name}\\{name}.wdt", m.root.write())


def _audit(fs, path, release):
    report = Auditor.roundtrip(fs, path, vostrel.to_client_version(release))
    assert (report.ok, report.stage, report.error) == (True, "", ""), (report.stage, report.error)
    return list(report.unknown_chunks)


def _warnings(t):
    return [str(i.message) for i in t.validate().issues if i.severity == vostrel.formats.ValidationSeverity.warning]


PLACES = [
    ("made in memory with no place", lambda t: None),
    ("a cell deep-copied over another", lambda t: t.chunks.__setitem__(5, copy.deepcopy(t.chunks[0]))),
    ("two cells swapped", lambda t: _swap_cells(t, 1, 200)),
]


def _swap_cells(t, i, j):
    a, b = copy.deepcopy(t.chunks[i]), copy.deepcopy(t.chunks[j])
    t.chunks[i], t.chunks[j] = b, a


@pytest.mark.parametrize("release", [E.Wotlk, E.Cata], ids=["single", "split"])
@pytest.mark.parametrize("edit", [e for _, e in PLACES], ids=[n for n, _ in PLACES])
def test_a_save_gives_each_cell_its_place_in_the_grid_and_audits_ok(open_client, release, edit):
    fs, _ = open_client(release)
    with fs:
        t = adt.ADT.for_version(release)
        t.alpha_format = A.highres_8bit  # the depth it is saved and read at
        t.chunks.resize(256)
        for i, c in enumerate(t.chunks):
            c.heights.extend([float(i % 9)] * 145)  # the README's way: no place set
        if edit is not PLACES[0][1]:
            for i, c in enumerate(t.chunks):
                c.header.index_x, c.header.index_y = i % 16, i // 16
        edit(t)
        assert not [i for i in t.validate().issues if i.severity == vostrel.formats.ValidationSeverity.error]
        _map(fs, "p", release)
        t.write(fs, FileKey("world/maps/p/p_1_1.adt"), A.highres_8bit)
        _audit(fs, "world\\maps\\p\\p_1_1.adt", release)
        back = type(t)()
        back.read(fs, FileKey("world/maps/p/p_1_1.adt"), A.highres_8bit)
        assert [(c.header.index_x, c.header.index_y) for c in back.chunks] == [(i % 16, i // 16) for i in range(256)]
        assert back == t
        assert back.chunks[5].heights == t.chunks[5].heights


def _refs(*values):
    return struct.pack(f"<{len(values)}I", *values)


# An _obj0 cell whose references come as MCRD (or MCRW) and then MCRF: the first stands for each list it
# fills, a copy outdone in any list it fills is kept where it stood, warned of and listed by the audit.
OBJ0_REFS = [
    ("MCRD, then an empty MCRF", [("MCRD", _refs(1, 2, 3)), ("MCRF", b"")], [1, 2, 3], [], ["MCRF"]),
    ("MCRD, then an MCRF of one", [("MCRD", _refs(1, 2, 3)), ("MCRF", _refs(9))], [1, 2, 3], [], ["MCRF"]),
    ("MCRD and MCRW, then an empty MCRF", [("MCRD", _refs(1, 2, 3)), ("MCRW", _refs(4)), ("MCRF", b"")], [1, 2, 3],
     [4], ["MCRF"]),
    ("MCRF, then MCRD", [("MCRF", _refs(9)), ("MCRD", _refs(1))], [], [9], ["MCRD"]),
]


@pytest.mark.parametrize("release", [E.Cata, E.Bfa], ids=["4.3.4", "8.3.7"])
@pytest.mark.parametrize("subs, doodads, objects, kept", [c[1:] for c in OBJ0_REFS], ids=[c[0] for c in OBJ0_REFS])
def test_references_two_sub_chunks_of_an_obj0_cell_fill_keep_both(open_client, release, subs, doodads, objects,
                                                                   kept):
    fs, project = open_client(release)
    with fs:
        t = filled(release)
        for c in t.chunks:
            c.doodad_refs.clear()
        t.write(fs, FileKey("world/maps/r/r_1_1.adt"), A.highres_8bit)
        obj0 = project / "world" / "maps" / "r" / "r_1_1_obj0.adt"
        obj0.write_bytes(_with_cells(obj0.read_bytes(), {0: b"".join(_sub(tag, p) for tag, p in subs)}))
        _map(fs, "r", release)
        t = adt.ADT.for_version(release)
        t.read(fs, FileKey("world/maps/r/r_1_1.adt"), A.highres_8bit)
        c = t.chunks[0]
        assert (list(c.doodad_refs), list(c.object_refs)) == (doodads, objects)
        warned = [w for w in _warnings(t) if "the cell does not decode" in w]
        assert [tag for tag in kept if any(f"copy of {tag}" in w for w in warned)] == kept
        assert all(tag in _audit(fs, "world\\maps\\r\\r_1_1.adt", release) for tag in kept)
        t.write(fs, FileKey("world/maps/r/again_1_1.adt"), A.highres_8bit)
        _audit(fs, "world\\maps\\r\\again_1_1.adt", release)
        back = type(t)()
        back.read(fs, FileKey("world/maps/r/again_1_1.adt"), A.highres_8bit)
        assert back == t
        assert (list(back.chunks[0].doodad_refs), list(back.chunks[0].object_refs)) == (doodads, objects)


# Edits of the references an _obj0 cell read from two sub-chunks: the saved tile reads back as edited, and its
# re-read, saved again with no edit, writes the same bytes (the kept copies go back outdone again).
REF_EDITS = [
    ("no edit", lambda c: None),
    ("a doodad reference appended", lambda c: c.doodad_refs.append(0)),
    ("an object reference appended", lambda c: c.object_refs.append(5)),
    ("both appended", lambda c: (c.doodad_refs.append(7), c.object_refs.append(8))),
    ("both cleared", lambda c: (c.doodad_refs.clear(), c.object_refs.clear())),
]
OBJ0_MORE = [
    ("MCRW, then an empty MCRF", [("MCRW", _refs(4)), ("MCRF", b"")]),
    ("MCRW and MCRD, then an MCRF of one", [("MCRW", _refs(4)), ("MCRD", _refs(1, 2)), ("MCRF", _refs(9))]),
    ("MCRD twice", [("MCRD", _refs(1, 2)), ("MCRD", _refs(3))]),
    ("MCRF, then MCRD and MCRW", [("MCRF", _refs(9)), ("MCRD", _refs(1)), ("MCRW", _refs(2))]),
]


@pytest.mark.parametrize("edit", [e for _, e in REF_EDITS], ids=[n for n, _ in REF_EDITS])
@pytest.mark.parametrize("subs", [c[1] for c in OBJ0_REFS] + [c[1] for c in OBJ0_MORE],
                         ids=[c[0] for c in OBJ0_REFS] + [c[0] for c in OBJ0_MORE])
def test_references_two_sub_chunks_of_an_obj0_cell_fill_save_as_a_fixed_point(open_client, subs, edit):
    fs, project = open_client(E.Cata)
    with fs:
        t = _crafted(fs, project, E.Cata, "r", "_obj0.adt",
                     lambda cells: {0: b"".join(_sub(tag, p) for tag, p in subs)})
        edit(t.chunks[0])
        edited = (list(t.chunks[0].doodad_refs), list(t.chunks[0].object_refs))
        _, back = _saves_as_a_fixed_point(fs, t, "r", "_obj0.adt")
        assert (list(back.chunks[0].doodad_refs), list(back.chunks[0].object_refs)) == edited
        again = type(t)()
        again.read(fs, FileKey("world/maps/r/b_1_1.adt"), A.highres_8bit)
        assert (list(again.chunks[0].doodad_refs), list(again.chunks[0].object_refs)) == edited


@pytest.mark.skipif(not os.environ.get("VOSTREL_SAMPLES"), reason="VOSTREL_SAMPLES is unset")
def test_a_repeated_sub_chunk_of_the_real_tile_stands_where_the_header_points(open_client):
    samples = pathlib.Path(os.environ["VOSTREL_SAMPLES"]) / "3.3.5"
    data = (samples / "Azeroth_38_46.adt").read_bytes()
    cells = [p for tag, p in _chunks(data) if tag == "MCNK"]
    offsets = {"MCVT": 20, "MCLY": 28, "MCSH": 44, "MCCV": 116}
    # After each cell's sub-chunks, a later copy of one it holds: empty, or of other bytes.
    extra = {}
    for k, (tag, later) in enumerate([("MCVT", b""), ("MCVT", struct.pack("<145f", *[9.0] * 145)),
                                      ("MCLY", bytes(16)), ("MCSH", bytes(512)), ("MCCV", bytes(580))]):
        if struct.unpack_from("<I", cells[k], offsets[tag])[0]:
            extra[k] = (tag, later)
    assert len(extra) >= 3
    fs, _ = open_client(E.Wotlk)
    with fs:
        fs.add_file("world/maps/azeroth/azeroth.wdt", (samples / "Azeroth.wdt").read_bytes())
        edited = _with_cells(data, {k: cells[k] + _sub(tag, later) for k, (tag, later) in extra.items()})
        fs.add_file("world/maps/azeroth/azeroth_38_46.adt", edited)
        m = wdt.WDT.for_version(E.Wotlk)
        m.read(fs, FileKey("world/maps/azeroth/azeroth.wdt"))
        alpha = A.highres_8bit if m.root.header.flags & wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha else \
            A.lowres_4bit
        plain, t = adt.ADTWotlk(), adt.ADTWotlk()
        fs.add_file("world/maps/azeroth/azeroth_37_46.adt", data)
        plain.read(fs, FileKey("world/maps/azeroth/azeroth_37_46.adt"), alpha)
        t.read(fs, FileKey("world/maps/azeroth/azeroth_38_46.adt"), alpha)
        member = {"MCVT": "heights", "MCLY": "layers", "MCSH": "shadow_map", "MCCV": "vertex_colors"}
        for k, (tag, _) in extra.items():
            assert getattr(t.chunks[k], member[tag]) == getattr(plain.chunks[k], member[tag]), (k, tag)
        assert sum("copy of" in w for w in _warnings(t)) == len(extra)
        assert all(tag in _audit(fs, "world\\maps\\azeroth\\azeroth_38_46.adt", E.Wotlk) for tag, _ in extra.values())
        t.write(fs, FileKey("world/maps/azeroth/azeroth_39_46.adt"), alpha)
        saved = [p for tag, p in _chunks(fs.read_file("world\\maps\\azeroth\\azeroth_39_46.adt")) if tag == "MCNK"]
        for k, (tag, later) in extra.items():
            # A reader that follows the header reads the copy the cell models.
            at = struct.unpack_from("<I", saved[k], offsets[tag])[0]
            named = [p for sub, where, p in _subs(saved[k], True) if where == at and sub == tag]
            original = [p for sub, where, p in _subs(cells[k], True)
                        if where == struct.unpack_from("<I", cells[k], offsets[tag])[0]]
            assert named and (tag in ("MCLY", "MCSH") or named[0] == original[0]), (k, tag)
        back = adt.ADTWotlk()
        back.read(fs, FileKey("world/maps/azeroth/azeroth_39_46.adt"), alpha)
        assert back == t


# Bytes past a sub-chunk's last whole record are kept behind it, warned of, listed by the audit and saved where
# they stood; a legacy liquid followed by a tail too short for another keeps its liquid and its announcement.
def test_bytes_past_a_sub_chunks_last_record_are_kept_listed_and_saved(open_client):
    fs, project = open_client(E.Wotlk)
    with fs:
        t = filled(E.Wotlk)
        for c in t.chunks:
            c.doodad_refs.clear()
        t.write(fs, FileKey("world/maps/q/q_1_1.adt"), A.highres_8bit)
        path = project / "world" / "maps" / "q" / "q_1_1.adt"
        data = path.read_bytes()
        cells = [p for tag, p in _chunks(data) if tag == "MCNK"]
        liquid = bytearray(804)
        struct.pack_into("<2f", liquid, 0, 1.0, 2.0)
        tails = {3: ("MCRF", _refs(0), b"\x07"), 4: ("MCSH", bytes(512), b"abc"), 5: ("MCLQ", bytes(liquid), b"tail")}
        changed = {}
        for k, (tag, body, tail) in tails.items():
            cell = bytearray(cells[k] + _sub(tag, body + tail))
            if tag == "MCLQ":
                struct.pack_into("<I", cell, 0, struct.unpack_from("<I", cell, 0)[0] | int(F_OCEAN))
            changed[k] = bytes(cell)
        path.write_bytes(_with_cells(data, changed))
        _map(fs, "q", E.Wotlk)
        t = adt.ADTWotlk()
        t.read(fs, FileKey("world/maps/q/q_1_1.adt"), A.highres_8bit)
        assert list(t.chunks[3].object_refs) == [0] and len(t.chunks[4].shadow_map) == 4096
        assert len(t.chunks[5].legacy_liquid.vertices) == 81
        warned = [w for w in _warnings(t) if "past its last whole record" in w]
        assert len(warned) == 3 and all(any(tag in w for w in warned) for tag, _, _ in tails.values())
        assert {"MCRF", "MCSH", "MCLQ"} <= set(_audit(fs, "world\\maps\\q\\q_1_1.adt", E.Wotlk))
        t.write(fs, FileKey("world/maps/q/again_1_1.adt"), A.highres_8bit)
        _audit(fs, "world\\maps\\q\\again_1_1.adt", E.Wotlk)
        saved = [p for tag, p in _chunks(fs.read_file("world\\maps\\q\\again_1_1.adt")) if tag == "MCNK"]
        for k, (tag, body, tail) in tails.items():
            got = [p for sub, _, p in _subs(saved[k], True) if sub == tag]
            assert got and len(got[0]) == len(body + tail) and got[0].endswith(tail), (k, tag)
        header = saved[5][:128]
        assert struct.unpack_from("<I", header, 0)[0] & int(F_OCEAN)
        assert struct.unpack_from("<I", header, 96)[0] and struct.unpack_from("<I", header, 100)[0] == 8 + 808
        back = adt.ADTWotlk()
        back.read(fs, FileKey("world/maps/q/again_1_1.adt"), A.highres_8bit)
        assert back == t


F_OCEAN = ch.MapChunkFlags.lq_ocean


def _with_last_sub_grown(payload, header, tag, extra):
    """The cell payload with `extra` appended to its last sub-chunk, which must be `tag`; its frame size and the
    header's size of it (MCAL, MCLQ) follow."""
    subs = _subs(payload, header)
    assert subs[-1][0] == tag, subs[-1][0]
    out = bytearray(payload + extra)
    frame = len(payload) - len(subs[-1][2]) - 8
    struct.pack_into("<I", out, frame + 4, len(subs[-1][2]) + len(extra))
    size_at = {"MCAL": 40, "MCLQ": 100}.get(tag)
    if header and size_at and struct.unpack_from("<I", out, size_at)[0]:
        struct.pack_into("<I", out, size_at, struct.unpack_from("<I", out, size_at)[0] + len(extra))
    return bytes(out)


def _saved_subs(fs, path, header):
    return [_subs(p, header) for tag, p in _chunks(fs.read_file(path)) if tag == "MCNK"]


def _crafted(fs, project, release, name, holder, cells_of, prepare=lambda t: None):
    """A filled tile of the release with no references (and `prepare` applied), saved under world/maps/<name>,
    with the MCNK payloads of its `holder` file edited by `cells_of(payloads)` ({index: payload}), read back."""
    t = filled(release)
    for c in t.chunks:
        c.doodad_refs.clear()
    prepare(t)
    t.write(fs, FileKey(f"world/maps/{name}/{name}_1_1.adt"), A.highres_8bit)
    path = project / "world" / "maps" / name / f"{name}_1_1{holder}"
    data = path.read_bytes()
    path.write_bytes(_with_cells(data, cells_of([p for tag, p in _chunks(data) if tag == "MCNK"])))
    _map(fs, name, release)
    t = adt.ADT.for_version(release)
    t.read(fs, FileKey(f"world/maps/{name}/{name}_1_1.adt"), A.highres_8bit)
    return t


def _saves_as_a_fixed_point(fs, t, name, holder):
    """Saves the tile as a_1_1, asserts that it reads back equal and that the re-read saves the same bytes (as
    b_1_1); returns the sub-chunks of the cells of the saved `holder` file, and the re-read."""
    t.write(fs, FileKey(f"world/maps/{name}/a_1_1.adt"), A.highres_8bit)
    back = type(t)()
    back.read(fs, FileKey(f"world/maps/{name}/a_1_1.adt"), A.highres_8bit)
    assert back == t
    back.write(fs, FileKey(f"world/maps/{name}/b_1_1.adt"), A.highres_8bit)
    first = fs.read_file(f"world\\maps\\{name}\\a_1_1{holder}")
    assert fs.read_file(f"world\\maps\\{name}\\b_1_1{holder}") == first
    return [_subs(p, holder == ".adt") for tag, p in _chunks(first) if tag == "MCNK"], back


# Bytes past the last alpha map of an MCAL (1.12.1, 3.3.5, the 4.3.4 _tex0), and an MCAL in a cell of no layers,
# are kept behind the maps, warned of, and saved again, also after the maps or the layers change.
@pytest.mark.parametrize("release", [E.Vanilla, E.Wotlk, E.Cata], ids=["1.12.1", "3.3.5", "4.3.4"])
def test_bytes_past_the_last_alpha_map_are_kept_and_saved_as_a_fixed_point(open_client, release):
    fs, project = open_client(release)
    holder = "_tex0.adt" if release >= E.Cata else ".adt"

    def no_layers(t):
        t.chunks[2].layers.clear()
        t.chunks[2].alpha_maps.clear()

    with fs:
        t = _crafted(fs, project, release, "m", holder, lambda cells: {
            0: _with_last_sub_grown(cells[0], release < E.Cata, "MCAL", b"xyz"), 2: cells[2] + _sub("MCAL", b"alone")},
            no_layers)
        assert list(t.chunks[0].alpha_maps[1]) == [0] * 4096 and not len(t.chunks[2].layers)
        warned = [w for w in _warnings(t) if "MCAL" in w]
        assert len(warned) == 2 and any("3 bytes" in w for w in warned) and any("5 bytes" in w for w in warned)
        for edit in (lambda c: None, lambda c: c.alpha_maps[1].__setitem__(0, 9),
                     lambda c: (c.layers.clear(), c.alpha_maps.clear())):
            edit(t.chunks[0])
            saved, _ = _saves_as_a_fixed_point(fs, t, "m", holder)
            mcal = [p for sub, _, p in saved[0] if sub == "MCAL"]
            assert len(mcal) == 1 and mcal[0].endswith(b"xyz")
            assert [p for sub, _, p in saved[2] if sub == "MCAL"] == [b"alone"]


# An MCSE of whole emitters and a short last record: the emitters are read and the rest kept, as in every list.
@pytest.mark.parametrize("release", [E.Vanilla, E.Wotlk, E.Cata], ids=["1.12.1", "3.3.5", "4.3.4"])
def test_an_emitter_list_with_a_short_last_record_reads_its_emitters_and_keeps_the_rest(open_client, release):
    fs, project = open_client(release)
    size = 52 if release < E.Wotlk else 28
    record = struct.pack("<I", 77) + bytes(size - 4)
    with fs:
        t = _crafted(fs, project, release, "e", ".adt", lambda cells: {4: cells[4] + _sub("MCSE", record + b"!")})
        c = t.chunks[4]
        ident = "entry_id" if release >= E.Wotlk else "sound_point_id"
        assert [getattr(e, ident) for e in c.sound_emitters] == [77]
        assert any("1 bytes in MCSE" in w for w in _warnings(t))
        for edit, ids in ((lambda c: c.sound_emitters.append(type(c.sound_emitters[0])(**{ident: 3})), [77, 3]),
                          (lambda c: c.sound_emitters.clear(), [])):
            edit(c)
            assert not [i for i in t.validate().issues if i.severity == vostrel.formats.ValidationSeverity.error]
            saved, back = _saves_as_a_fixed_point(fs, t, "e", ".adt")
            mcse = [p for sub, _, p in saved[4] if sub == "MCSE"]
            assert len(mcse) == 1 and len(mcse[0]) == size * len(ids) + 1 and mcse[0].endswith(b"!")
            assert [getattr(e, ident) for e in back.chunks[4].sound_emitters] == ids


# A legacy liquid under flags that announce one, followed by a tail of 724 to 803 bytes: the tail is no second
# liquid but kept byte for byte, also where the header's size leaves it out.
@pytest.mark.parametrize("release", [E.Vanilla, E.Wotlk], ids=["1.12.1", "3.3.5"])
@pytest.mark.parametrize("tail_size", [724, 760, 803])
@pytest.mark.parametrize("header_size", ["none", "whole", "liquid alone"])
def test_a_tail_after_the_announced_liquids_is_kept_byte_for_byte(open_client, release, tail_size, header_size):
    fs, project = open_client(release)
    liquid = bytearray(804)
    struct.pack_into("<2f", liquid, 0, 1.0, 2.0)
    tail = bytearray((7 * k + 1) % 256 for k in range(tail_size))
    struct.pack_into("<I", tail, 720, 5)  # a flow count, were the tail a liquid
    header_sizes = {"none": 0, "whole": 8 + 804 + tail_size, "liquid alone": 8 + 804}

    def with_liquid(cells):
        cell = bytearray(cells[6] + _sub("MCLQ", bytes(liquid) + bytes(tail)))
        struct.pack_into("<I", cell, 0, struct.unpack_from("<I", cell, 0)[0] | int(F_OCEAN))
        struct.pack_into("<I", cell, 100, header_sizes[header_size])
        return {6: bytes(cell)}

    with fs:
        t = _crafted(fs, project, release, "l", ".adt", with_liquid)
        c = t.chunks[6]
        assert len(c.legacy_liquid.vertices) == 81 and not len(c.extra_legacy_liquids)
        assert any(f"{tail_size} bytes in MCLQ" in w for w in _warnings(t))
        saved, _ = _saves_as_a_fixed_point(fs, t, "l", ".adt")
        assert [p for sub, _, p in saved[6] if sub == "MCLQ"] == [bytes(liquid) + bytes(tail)]
        # More liquids than the flags announce would read back as a tail: validate() and the save refuse them.
        c.extra_legacy_liquids.append(copy.copy(c.legacy_liquid))
        assert any("announce" in str(i.message) for i in t.validate().issues
                   if i.severity == vostrel.formats.ValidationSeverity.error)
        with pytest.raises(vostrel.InvalidEntityState, match="announce"):
            t.write(fs, FileKey("world/maps/l/c_1_1.adt"), A.highres_8bit)


# A grid's stray bytes go back behind the grid; once an edit empties the grid no sub-chunk holds them, and
# validate() says so instead of promising them.
@pytest.mark.parametrize("tag, grid, body", [("MCSH", "shadow_map", bytes(512)), ("MCNR", "normals", bytes(448))])
def test_the_stray_bytes_of_a_grid_an_edit_empties_are_not_promised(open_client, tag, grid, body):
    fs, project = open_client(E.Wotlk)
    with fs:
        t = _crafted(fs, project, E.Wotlk, "g", ".adt", lambda cells: {4: cells[4] + _sub(tag, body + b"abc")},
                     lambda t: t.chunks[4].normals.clear())
        assert [w for w in _warnings(t) if f"3 bytes in {tag}" in w and "written back after it as read" in w]
        getattr(t.chunks[4], grid).clear()
        warned = [w for w in _warnings(t) if f"3 bytes in {tag}" in w]
        assert len(warned) == 1 and "not written back" in warned[0]
        t.write(fs, FileKey("world/maps/g/a_1_1.adt"), A.highres_8bit)
        assert not [p for sub, _, p in _saved_subs(fs, "world\\maps\\g\\a_1_1.adt", True)[4] if sub == tag]


# A tile of another version is refused alike: validate() reports it, the save refuses it with that text and stores
# nothing, and a read of a file of the tile that holds it (the root, a split file) refuses it with the same code and
# text, naming the file.
@pytest.mark.parametrize("release", [E.Wotlk, E.Cata], ids=["single", "split"])
def test_a_tile_of_another_version_is_refused_alike_by_validate_the_save_and_the_read(open_client, release):
    import struct
    fs, project = open_client(release)
    key = FileKey("world/maps/v/v_1_1.adt")
    with fs:
        for mver in (0, 17, 19):
            fault = f"is {mver}; terrain files are written as version 18"
            t = filled(release)
            t.mver = mver
            assert [(i.path, i.message) for i in t.validate().issues if i.path == "mver"] == [("mver", fault)]
            with pytest.raises(vostrel.FormatVersionMismatch, match=f"^mver: {fault}$"):
                t.write(fs, key, A.lowres_4bit)
            assert not (project / "world").exists()
        filled(release).write(fs, key, A.lowres_4bit)
        folder = project / "world" / "maps" / "v"
        names = ["v_1_1.adt"] + (["v_1_1_tex0.adt", "v_1_1_obj0.adt"] if release >= E.Cata else [])
        for name in names:
            good = (folder / name).read_bytes()
            assert good[:4] == b"REVM" and struct.unpack_from("<I", good, 8)[0] == 18
            (folder / name).write_bytes(good[:8] + struct.pack("<I", 17) + good[12:])
            t = adt.ADT.for_version(release)
            try:
                with pytest.raises(vostrel.FormatVersionMismatch,
                                   match=f"{name}: mver: is 17; terrain files are written as version 18$"):
                    t.read(fs, key, A.lowres_4bit)
            finally:
                (folder / name).write_bytes(good)
        t.read(fs, key, A.lowres_4bit)
        assert t.mver == 18
