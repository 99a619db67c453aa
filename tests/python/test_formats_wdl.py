"""vostrel.formats.wdl: the low-resolution map classes, their records, files as bytes and through a FileSystem
on every client release, the tile pairing, conversions and live views."""

import copy
import gc
import io
import re
import struct

import numpy as np
import pytest

import vostrel
from vostrel import Expansion, FileKey
from vostrel.formats import m2, wdl
from vostrel.formats.common import C3Vector, CAaBox, SMDoodadDef, SMMapObjDef
from vostrel.formats.wdl import chunks as ch

from conftest import project_files

E = Expansion
RELEASES = list(E)

# The era classes in release order; their properties, in definition order, are pinned by the golden surface.
CLASSES = list(wdl.AnyWDL.__args__)


def served(cls):
    return [r for r in RELEASES if type(wdl.WDL.for_version(r)) is cls]


def properties(cls):
    return " ".join(n + ("=" if p.fset else "") for n, p in vars(cls).items() if isinstance(p, property))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_each_layout_class_has_its_properties_and_serves_its_releases(cls):
    props = properties(cls)
    assert cls.__mro__[1] is wdl.WDL and cls.__module__ == "vostrel.formats.wdl"
    releases = served(cls)
    assert releases and releases == RELEASES[RELEASES.index(releases[0]):][:len(releases)]
    assert cls.__doc__ == wdl.WDLVanilla.__doc__ and all(
        p.__doc__ for p in vars(cls).values() if isinstance(p, property))
    new = cls()
    assert new.mver == 18 and new.ocean_mask_tiles() == [] and new.validate().ok
    assert all(len(getattr(new, n)) == 0 for n in props.replace("=", "").split()
               if n not in ("mver", "wmo_filenames", "mldb"))
    with pytest.raises(TypeError):
        cls(1)


def test_the_family_offers_versions_checks_and_an_alias():
    assert type(wdl.WDL.for_version(E.Mop)) is wdl.WDLTbcToWod
    assert CLASSES == list(dict.fromkeys(type(wdl.WDL.for_version(r)) for r in RELEASES))
    with pytest.raises(TypeError, match="^expected a WDL instance$"):
        wdl.WDL.validate(m2.M2Wotlk())
    with pytest.raises(TypeError, match="^expected a WDL instance$"):
        wdl.WDL.ensure_valid(wdl.WDL())


# --- records ------------------------------------------------------------------------------------------

def test_record_defaults_and_keyword_construction():
    assert ch.SkySceneObject().scale == 1.0 and ch.SkySceneObject(scale=2).scale == 2.0
    assert ch.LodMapObjDef().scale == 0 and ch.SkySceneObject().fdid == 0
    assert list(ch.TileHoles().rows) == list(ch.TileHoles(rows=None).rows) == [0] * 16
    assert list(ch.TileOcean().mask) == [0] * 32
    heights = ch.TileHeights(outer=None, inner=None)
    assert (len(heights.outer), len(heights.inner)) == (289, 256)
    fade = ch.LodDoodadFade(fade_start=500.0, fade_end=0.1)
    assert fade.fade_start == 500.0 and fade.fade_end == np.float32(0.1)
    assert ch.SkyScene(object_index=40000, condition_index=-5).object_index == 40000
    place = ch.LodMapObjDef(1, 2, C3Vector(1, 2, 3), None, 0x8, 1, 2, 1024)
    assert (place.position.z, place.rotation.x, place.scale) == (3, 0, 1024)
    assert ch.LodExtent(bounds=CAaBox(C3Vector(-1, -1, -1), C3Vector(1, 1, 1)), radius=2).bounds.max.x == 1


@pytest.mark.parametrize("make", [
    lambda: ch.SkyScene(condition_index=40000), lambda: ch.SkyScene(object_count=40000),
    lambda: ch.SkyScene(object_index=-1), lambda: ch.LodMapObjDef(flags=65536),
    lambda: ch.SceneLivingDef(unk_0=2 ** 32), lambda: ch.LodMapObjDef(position=CAaBox()),
    lambda: ch.LodExtent(radius="far"),
])
def test_keyword_construction_refuses_values_outside_a_field(make):
    with pytest.raises(TypeError):
        make()


def test_record_views_write_through_and_assignments_copy():
    heights = ch.TileHeights()
    outer = heights.outer
    outer[288] = -7
    assert heights.outer[288] == -7
    place = ch.LodMapObjDef()
    v = C3Vector(1, 2, 3)
    place.position = v
    v.x = 9
    assert place.position.x == 1
    twin = copy.deepcopy(heights)
    twin.inner[0] = 5
    assert heights.inner[0] == 0


# --- files as bytes -----------------------------------------------------------------------------------

def filled(release):
    """A map of the release with two tiles and something in every list its layout has."""
    m = wdl.WDL.for_version(release)
    m.tile_offsets.extend([0] * 4096)
    m.tile_offsets[3] = m.tile_offsets[64 * 9 + 1] = 1
    for value in (11, -12):
        h = m.heightmaps.new()
        h.outer[0], h.inner[255] = value, -value
    if hasattr(m, "holes"):
        m.holes.extend([ch.TileHoles(), ch.TileHoles()])
        m.holes[1].rows[15] = 0x8001
    block = vostrel.formats.StringBlock()
    block.add("world\\wmo\\far.wmo")
    m.wmo_filenames = block
    m.wmo_filename_offsets.append(0)
    m.wmo_placements.append(SMMapObjDef())
    if hasattr(m, "lod_doodads"):
        m.lod_doodads.append(SMDoodadDef())
        m.lod_doodad_extents.append(ch.LodExtent(radius=50))
        m.lod_map_objects.append(ch.LodMapObjDef(name_id=1234, scale=1024))
        m.lod_map_object_extents.append(ch.LodExtent(radius=90))
        m.ocean_masks.append(ch.TileOcean())
        m.ocean_masks[0].mask[31] = 0xFF
    if hasattr(m, "mlmb"):
        m.lod_doodad_fades.append(ch.LodDoodadFade(500, 3500))
        m.mlmb.append(0x40)
    if hasattr(m, "sky_scenes"):
        m.mldl.append(7)
        m.sky_scenes.append(ch.SkyScene(sky_scene_id=3, object_count=1))
        m.sky_scene_conditions.append(ch.SkySceneCondition(condition_type=2))
        m.sky_scene_objects.append(ch.SkySceneObject(fdid=99))
        m.sky_scene_object_params.append(ch.SkySceneObjectParams(0.5, 1))
    if hasattr(m, "scene_living_defs"):
        m.scene_living_defs.append(ch.SceneLivingDef(time_end_1=5))
        m.scene_living_indices.append(-1)
    return m


def same_content(a, b):
    """Equal in every member Python sees (the chunk order a read records is no member)."""
    for name in properties(type(a)).replace("=", "").split():
        x, y = getattr(a, name), getattr(b, name)
        if name == "tile_offsets":  # only the nonzero pattern is authored
            assert [o != 0 for o in x] == [o != 0 for o in y]
        elif name == "wmo_filenames":
            assert [(e.offset, e.value) for e in x.entries] == [(e.offset, e.value) for e in y.entries]
        elif hasattr(x, "__len__"):
            assert list(x) == list(y), name
        else:
            assert x == y, name


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_map_writes_reads_back_and_rewrites_byte_for_byte(cls):
    m = filled(served(cls)[0])
    data = m.write()
    back = cls()
    back.read(data)
    same_content(m, back)
    assert back.write() == data and back.validate().ok
    # The table points at the heightmap chunks as written.
    for slot, at in ((3, 0), (64 * 9 + 1, 1)):
        offset = back.tile_offsets[slot]
        assert data[offset:offset + 4] == b"ERAM" and struct.unpack_from("<h", data, offset + 8)[0] == (11, -12)[at]
    # Unknown chunks and trailing bytes are replayed where they stood; the
    # table is restamped for the heightmaps they moved, and then stays.
    odd = data[:12] + b"ZZZZ\x02\x00\x00\x00ab" + data[12:] + b"\x07\x07"
    back.read(io.BytesIO(odd))
    restamped = back.write()
    assert restamped[12:22] == b"ZZZZ\x02\x00\x00\x00ab" and restamped.endswith(b"\x07\x07")
    assert len(restamped) == len(odd) and restamped != odd
    back.read(restamped)
    assert back.write() == restamped
    if hasattr(m, "ocean_masks"):
        assert m.ocean_mask_tiles() == back.ocean_mask_tiles() == [0]


def test_ocean_masks_pair_with_the_heightmap_they_follow():
    m = filled(E.Legion)
    data = bytearray(m.write())
    # Move the ocean mask behind the second heightmap: MAOE follows MARE 1.
    at = data.find(b"EOAM")
    mask = data[at:at + 40]
    del data[at:at + 40]
    second = data.find(b"ERAM", data.find(b"ERAM") + 1)
    data[second + 8 + 1090:second + 8 + 1090] = mask
    back = wdl.WDLLegion()
    back.read(bytes(data))
    assert back.ocean_mask_tiles() == [1] and back.validate().ok
    back.ocean_masks.new()
    with pytest.raises(vostrel.InvalidEntityState, match=r"^ocean_masks\[1\] is not one the map was read with"):
        back.ocean_mask_tiles()


def chunk(tag, payload):
    return tag[::-1] + struct.pack("<I", len(payload)) + payload


def sparse_map(release, tag, marks):
    """A map of the release read from three tiles, the sparse elements of `marks` after tiles 1 and 2."""
    size = 32 if tag == b"MAOE" else 3
    data = chunk(b"MVER", struct.pack("<I", 18)) + chunk(b"MAOF", struct.pack("<4096I", 1, 1, 1, *[0] * 4093))
    for tile in range(3):
        data += chunk(b"MARE", bytes(1090)) + b"".join(
            chunk(tag, bytes([mark]) * size) for t, mark in marks if t == tile)
    m = wdl.WDL.for_version(release)
    m.read(data)
    return m


SPARSE = [(E.Legion, "ocean_masks", b"MAOE", "ocean_mask_tiles"),
          (E.Tbc, "occlusion_meshes", b"MAOC", "occlusion_mesh_tiles"),
          (E.Vanilla, "occlusion_meshes", b"MAOC", "occlusion_mesh_tiles")]


@pytest.mark.parametrize("release,name,tag,tiles", SPARSE, ids=lambda v: getattr(v, "name", None))
def test_a_sparse_element_stays_with_its_heightmap_whatever_the_list_length(release, name, tag, tiles):
    # Removed from the front, the element left keeps the heightmap it followed.
    m = sparse_map(release, tag, [(1, 5), (2, 6)])
    assert getattr(m, tiles)() == [1, 2]
    del getattr(m, name)[0]
    assert getattr(m, tiles)() == [2] and m.validate().ok
    back = type(m)()
    back.read(m.write())
    assert getattr(back, tiles)() == [2] and getattr(back, name) == getattr(m, name)
    # One added has no heightmap in the file: asking, validating and writing all name it.
    m = sparse_map(release, tag, [(1, 5), (2, 6)])
    getattr(m, name).new()
    message = f"{name}[2] is not one the map was read with"
    with pytest.raises(vostrel.InvalidEntityState, match="^" + re.escape(message)):
        getattr(m, tiles)()
    assert [(i.path, i.message.startswith(message)) for i in m.validate().issues] == [(name, True)]
    with pytest.raises(vostrel.InvalidEntityState, match=re.escape(message)):
        m.write()
    # Equal elements after different heightmaps: each carries its own, so the one left keeps its heightmap.
    m = sparse_map(release, tag, [(0, 5), (2, 5)])
    del getattr(m, name)[1]
    assert getattr(m, tiles)() == [0] and m.validate().ok
    back = type(m)()
    back.read(m.write())
    assert getattr(back, tiles)() == [0]


def test_contracts_are_checked_and_a_restructured_map_that_breaks_them_is_not_written():
    m = filled(E.Tbc)
    m.tile_offsets[100] = 1  # three tiles, two heightmaps
    report = wdl.WDL.validate(m)
    assert report == m.validate() and report.error_count >= 1
    assert any(i.path.startswith(("tile_offsets", "heightmaps")) for i in report.issues)
    with pytest.raises(vostrel.InvalidEntityState):
        m.ensure_valid()
    with pytest.raises(vostrel.InvalidEntityState):
        m.write()
    with pytest.raises(vostrel.InvalidEntityState):
        wdl.WDL.ensure_valid(m)


@pytest.mark.parametrize("slots", [[100], [100, 101], []], ids=["one-more", "two-more", "one-fewer"])
def test_slots_that_do_not_pair_with_the_heightmaps_are_one_fault_in_one_text(slots):
    m = filled(E.Tbc)
    for s in slots:
        m.tile_offsets[s] = 1
    if not slots:
        m.tile_offsets[next(i for i, o in enumerate(m.tile_offsets) if o)] = 0
    found = [i.message for i in m.validate().issues if i.path == "heightmaps"]
    assert len(found) == 1 and "nonzero tile_offsets slots but" in found[0]
    with pytest.raises(vostrel.InvalidEntityState) as refused:
        m.write()
    assert found[0] in str(refused.value)


@pytest.mark.parametrize("data, error, took", [
    (b"REVM\x04\x00\x00\x00\x12\x00", vostrel.ChunkTruncated, False),
    (b"REVM\x04\x00\x00\x00\x12\x00\x00\x00", vostrel.ChunkMissing, True),
    (b"REVM\x04\x00\x00\x00\x12\x00\x00\x00FOAM\x03\x00\x00\x00abc", vostrel.ChunkSizeMismatch, True),
])
def test_malformed_files_raise_the_error_of_their_code(data, error, took):
    m = filled(E.Wotlk)
    before = copy.deepcopy(m)
    with pytest.raises(error):
        m.read(data)
    if took:
        # The read started from an empty map: nothing of the old one survives.
        assert len(m.holes) == 0 and len(m.wmo_placements) == 0
    else:
        # Refused at its first chunk, the read took nothing: the map is as it was.
        assert m == before


def test_mver_takes_a_32_bit_unsigned_value():
    m = wdl.WDLVanilla()
    m.mver = 17
    assert m.mver == 17
    for bad in (-1, 2 ** 32, 1.5):
        with pytest.raises(OverflowError if isinstance(bad, int) else TypeError):
            m.mver = bad
    assert m.mver == 17


# --- through a file system, on every release ----------------------------------------------------------

@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
def test_a_map_saves_reads_back_and_converts_on_every_release(open_client, release):
    fs, project = open_client(release)
    with fs:
        m = filled(release)
        m.write(fs, FileKey("World/Maps/Test/Test.wdl"))
        assert project_files(project) == ["world\\maps\\test\\test.wdl"]
        back = wdl.WDL.for_version(release)
        back.read(fs, key=FileKey("world\\maps\\test\\test.wdl"))
        same_content(m, back)
        assert back.write() == (project / "world" / "maps" / "test" / "test.wdl").read_bytes()
        cls = type(m)
        releases = served(cls)
        # The source is named by the release of the file system it was read through.
        first = release.name
        for target in RELEASES:
            if target in releases:
                out = back.convert(target)
                assert type(out) is cls and out is not back and out.write() == back.write()
                out.heightmaps.clear()
                assert len(back.heightmaps) == 2
            else:
                with pytest.raises(vostrel.NotImplemented, match=f"^WDL conversion {first} -> {target.name} has no "
                                                                 "complete convert_step ladder yet$"):
                    back.convert(target)


@pytest.mark.parametrize("release, missing", [(E.Cata, vostrel.FileNotFound), (E.Bfa, vostrel.PathNotResolvable)],
                         ids=["mpq", "casc"])
def test_reads_and_saves_fail_as_their_cause_says(open_client, release, missing):
    fs, project = open_client(release)
    with fs:
        m = filled(release)
        before = copy.deepcopy(m)
        with pytest.raises(missing):
            m.read(fs, FileKey("world/maps/none/none.wdl"))
        assert m == before
        with pytest.raises(vostrel.PathNotResolvable, match="^saving a WDL needs a path for the file key$"):
            m.write(fs, FileKey(vostrel.FileDataID(4242424)))
        assert project_files(project) == []
        fs.add_file("world/maps/old/old.wdl", b"REVM\x04\x00\x00\x00\x11\x00\x00\x00FOAM\x00\x00\x00\x00")
        with pytest.raises(vostrel.FormatVersionMismatch, match=r"^'world\\maps\\old\\old\.wdl': WDL MVER is 17, "
                           r"expected 18$"):
            m.read(fs, FileKey("world/maps/old/old.wdl"))
        assert m.mver == 17 and len(m.heightmaps) == 0  # read, then refused
        # Each class reads and writes only its own instances.
        other = wdl.WDLVanilla if type(m) is not wdl.WDLVanilla else wdl.WDLLegion
        with pytest.raises(TypeError, match="incompatible function arguments"):
            other.write(m, fs, FileKey("world/maps/x/x.wdl"))
        with pytest.raises(TypeError, match="incompatible function arguments"):
            m.read(fs, "world/maps/old/old.wdl")


def test_convert_refuses_what_is_no_low_resolution_map():
    for bad in (m2.M2Wotlk(), wdl.WDL(), 42):
        with pytest.raises(TypeError, match=r"^convert\(\) expects a WDL instance$"):
            wdl.WDL.convert(bad, E.Legion)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        wdl.WDLLegion().convert("Legion")


# --- live views ---------------------------------------------------------------------------------------

def test_views_never_reach_freed_memory():
    m = filled(E.Shadowlands)
    heightmap = m.heightmaps[1]
    outer = heightmap.outer
    scene = m.sky_scenes[0]
    for _ in range(300):  # reallocates: the views find their elements again
        m.heightmaps.new()
        m.sky_scenes.new()
    outer[1] = 77
    scene.unk_7 = 3
    assert m.heightmaps[1].outer[1] == 77 and m.sky_scenes[0].unk_7 == 3
    m.heightmaps.resize(1)
    m.sky_scenes.clear()
    # The dropped elements stay with their views.
    assert (heightmap.outer[1], outer[1], scene.unk_7) == (77, 77, 3)
    # A read replaces the lists the views point into; a list keeps its map alive.
    offsets = m.tile_offsets
    first = m.heightmaps[0]
    m.read(filled(E.Shadowlands).write())
    assert first.outer[0] == 11 and len(offsets) == 4096
    m.read(b"REVM\x04\x00\x00\x00\x12\x00\x00\x00FOAM\x00\x00\x00\x00")
    assert first.outer[0] == 11 and len(m.heightmaps) == 0
    del m
    gc.collect()
    offsets.append(5)
    assert offsets[-1] == 5 and len(offsets) == 4097


def test_a_numpy_export_pins_the_list_it_points_into():
    m = filled(E.Legion)
    exported = np.asarray(m.tile_offsets)
    assert exported.dtype == np.uint32 and exported[3] == 1
    data = m.write()
    for grow in (lambda: m.tile_offsets.extend([0] * 10000), lambda: m.read(data)):
        with pytest.raises(BufferError):
            grow()
    del exported
    gc.collect()
    m.read(data)
    assert m.tile_offsets[3] != 0
