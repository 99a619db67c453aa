"""vostrel.formats.wdt: the map-description classes, their records, byte-level files, whole maps through a
FileSystem on every client release, conversions, live views and the real 3.3.5 main file."""

import copy
import gc
import io
import os
import pathlib
import struct
import sys

import numpy as np
import pytest

import vostrel
from vostrel import Expansion, FileKey
from vostrel.formats import wdt
from vostrel.formats.common import C3Vector, CArgb, SMMapObjDef
from vostrel.formats.wdt import fogs, lights, mpv, occlusion, root

from conftest import era_class, project_files

E = Expansion
RELEASES = list(E)
RC, OC, LC, FC, MC = root.chunks, occlusion.chunks, lights.chunks, fogs.chunks, mpv.chunks


def chunk(code, payload=b""):
    """One chunk as a map-description file stores it: the code reversed, the size, the payload."""
    return code[::-1].encode() + struct.pack("<I", len(payload)) + payload


def u32(*values):
    return struct.pack(f"<{len(values)}I", *values)


# --- the classes --------------------------------------------------------------------------------------

# Each family; its concrete classes are the ones its Any alias names (their
# properties, in definition order, are pinned by the golden surface).
FAMILIES = [root.WDTRoot, RC.WDTHeader, occlusion.WDTOcclusion, lights.WDTLights, fogs.WDTFogs,
            mpv.WDTParticulates, wdt.WDT]


def era_classes(family):
    """The classes of a family's Any alias (the one class itself where the family has one)."""
    alias = getattr(sys.modules[family.__module__], "Any" + family.__name__)
    return list(getattr(alias, "__args__", [alias]))


CLASSES = [(cls, family) for family in FAMILIES for cls in era_classes(family)]


def properties(cls):
    return " ".join(n + ("=" if p.fset else "") for n, p in vars(cls).items() if isinstance(p, property))


@pytest.mark.parametrize("cls, family", CLASSES, ids=[c.__name__ for c, _ in CLASSES])
def test_each_class_has_its_family_module_and_properties(cls, family):
    assert cls.__mro__[1] is family and cls.__module__ == family.__module__
    assert properties(cls)
    # Every class and property carries its text; the family base holds no data.
    assert cls.__doc__ and family.__doc__ and properties(family) == ""
    assert all(p.__doc__ for p in vars(cls).values() if isinstance(p, property))
    assert not hasattr(cls(), "__dict__")
    with pytest.raises(AttributeError):
        cls().no_such_member = 1


# The part layouts each whole-map class holds, and every part's version chunk when new.
PARTS = {
    wdt.WDTVanillaToMop: {"root": (root.WDTRootVanillaToLegion, 18)},
    wdt.WDTWod: {"root": (root.WDTRootVanillaToLegion, 18), "occlusion": (occlusion.WDTOcclusionWodPlus, 18),
                 "lights": (lights.WDTLightsWod, 18)},
    wdt.WDTLegion: {"root": (root.WDTRootVanillaToLegion, 18), "occlusion": (occlusion.WDTOcclusionWodPlus, 18),
                    "lights": (lights.WDTLightsLegionToBfa, 20), "fogs": (fogs.WDTFogsLegion, 1)},
    wdt.WDTBfa: {"root": (root.WDTRootBfa, 18), "occlusion": (occlusion.WDTOcclusionWodPlus, 18),
                 "lights": (lights.WDTLightsLegionToBfa, 20), "fogs": (fogs.WDTFogsBfaToDragonflight, 1),
                 "particulates": (mpv.WDTParticulatesBfaPlus, 4)},
    wdt.WDTShadowlandsToDragonflight: {
        "root": (root.WDTRootShadowlandsPlus, 18), "occlusion": (occlusion.WDTOcclusionWodPlus, 18),
        "lights": (lights.WDTLightsShadowlandsPlus, 20), "fogs": (fogs.WDTFogsBfaToDragonflight, 1),
        "particulates": (mpv.WDTParticulatesBfaPlus, 4)},
    era_class(wdt.WDT, E.TheWarWithin): {
        "root": (root.WDTRootShadowlandsPlus, 18), "occlusion": (occlusion.WDTOcclusionWodPlus, 18),
        "lights": (lights.WDTLightsShadowlandsPlus, 20), "fogs": (era_class(fogs.WDTFogs, E.TheWarWithin), 2),
        "particulates": (mpv.WDTParticulatesBfaPlus, 4)},
}


def written(part):
    """The part's bytes, or the text its write refuses with (a new main file holds no MAIN table)."""
    try:
        return part.write()
    except vostrel.Error as e:
        return str(e)


@pytest.mark.parametrize("cls", PARTS, ids=lambda c: c.__name__)
def test_a_new_map_holds_its_eras_parts_each_as_constructed_alone(cls):
    m = cls()
    for name, (part_class, mver) in PARTS[cls].items():
        part = getattr(m, name)
        assert type(part) is part_class and part.mver == mver and part_class().mver == mver
        assert part == part_class() and written(part) == written(part_class())
    header = m.root.header
    assert type(header) is (RC.WDTHeaderVanillaToLegion if type(m.root) is root.WDTRootVanillaToLegion
                            else RC.WDTHeaderBfaPlus)
    assert header.flags == 0 and list(getattr(header, "unused", [0] * 6)) == [0] * 6


def test_family_classes_construct_and_copy_on_their_own():
    for family in (wdt.WDT, root.WDTRoot, RC.WDTHeader, occlusion.WDTOcclusion, lights.WDTLights, fogs.WDTFogs,
                   mpv.WDTParticulates):
        obj = family()
        assert type(copy.copy(obj)) is family and type(copy.deepcopy(obj)) is family
        assert not hasattr(obj, "read") or family is wdt.WDT


# --- records ------------------------------------------------------------------------------------------

def test_record_defaults_and_keyword_construction():
    # The declared defaults that are not zero.
    assert (LC.MapPointLight().mlta_index, LC.MapPointLight().texture_index) == (-1, -1)
    assert (LC.MapPointLight3().scale_half, LC.MapSpotLight().mlta_index) == (0x3800, -1)
    assert FC.VolumetricFogExtra().unk_0 == 1 and list(FC.VolumetricFogExtra().unk_1) == [0.0] * 16
    assert MC.ParticulateBounds().complete == 1 and MC.ParticulateBounds().point_count == 0
    # By keyword and by position; None leaves a class-typed member zero.
    light = LC.MapPointLight(7, None, C3Vector(1, 2, 3), intensity=2, tile_x=65535, mlta_index=-32768)
    assert (light.id, light.position.z, light.intensity, light.tile_x, light.mlta_index) == (7, 3, 2.0, 65535, -32768)
    assert (light.color.r, light.color.a, light.texture_index) == (0, 0, -1)
    assert RC.SMAreaInfo(flags=RC.AreaInfoFlags.has_adt | RC.AreaInfoFlags.all_water).flags == 3
    assert FC.VolumetricFog(intensity=vostrel.ArrayFloatx3([0.5, 1, 2])).intensity[2] == 2.0


@pytest.mark.parametrize("make", [
    lambda: LC.MapPointLight(tile_x=65536), lambda: LC.MapPointLight(mlta_index=32768),
    lambda: LC.MapPointLight(mlta_index=-32769), lambda: LC.MapPointLight(id=-1),
    lambda: RC.MapFileDataIDs(root_adt=2 ** 32), lambda: LC.LightAnimation(function=2 ** 31),
    lambda: LC.MapPointLight(position=CArgb()), lambda: LC.MapPointLight(id="7"),
    lambda: MC.ParticulateBounds(point_indices=None, bounds=C3Vector()),
])
def test_keyword_construction_refuses_values_outside_a_field(make):
    with pytest.raises(TypeError):
        make()


def test_record_properties_convert_and_copies_are_independent():
    light = LC.MapSpotLight()
    light.intensity = 2  # an int for a float field
    light.attenuation_end = 0.1
    assert light.intensity == 2.0 and light.attenuation_end == pytest.approx(0.1) and light.attenuation_end != 0.1
    for bad in (-1, 65536, 1.5, None):
        with pytest.raises(OverflowError if isinstance(bad, int) else TypeError):
            light.tile_y = bad
    assert light.tile_y == 0
    light.mlta_index = -1
    twin = copy.copy(light)
    twin.position.x = 5
    twin.rotation = C3Vector(1, 1, 1)
    assert light.position.x == 0 and light.rotation.x == 0 and twin.position.x == 5
    bounds = MC.ParticulateBounds()
    view = bounds.bounds
    view.min.x = -3
    bounds.point_indices[7] = 9
    assert bounds.bounds.min.x == -3 and list(bounds.point_indices)[7] == 9
    deep = copy.deepcopy(bounds)
    deep.point_indices[7] = 1
    assert bounds.point_indices[7] == 9


def test_flag_vocabularies_are_int_enums():
    assert RC.MapHeaderFlags(0x200) is RC.MapHeaderFlags.has_maid and RC.MapHeaderFlags.unk_0x8000 == 32768
    assert [m.name for m in RC.MapHeaderFlags][-1] == "unk_0x8000" and len(RC.MapHeaderFlags) == 16
    doc = RC.MapHeaderFlags.__doc__
    assert doc.startswith("Map header flag bits (SMMapHeader.flags).\n\nAttributes:\n")
    assert all(f"    {m.name}: " in doc for m in RC.MapHeaderFlags)
    combined = RC.AreaInfoFlags.has_adt | RC.AreaInfoFlags.all_water
    assert type(combined) is int and combined == 3
    with pytest.raises(ValueError):
        RC.AreaInfoFlags(3)


# --- files as bytes -----------------------------------------------------------------------------------

def main_file(fdids=False, anima=False):
    tiles = bytearray(4096 * 8)
    tiles[5 * 8] = 1  # tile 5 has a terrain file
    out = chunk("MVER", u32(18)) + chunk("MPHD", u32(0x204 if fdids else 4, *range(1, 8)))
    out += chunk("MAIN", bytes(tiles))
    if fdids:
        out += chunk("MAID", u32(*[0] * 8 * 5, 775971, *[0] * (4096 * 8 - 41)))
    if anima:
        out += chunk("MANM", b"\x01\x02\x03")
    return out


# One file of each part layout, and what it reads as.
FILES = [
    (root.WDTRootVanillaToLegion, main_file() + chunk("MWMO") + chunk("MODF"),
     lambda p: (p.tiles[5].flags, p.header.flags, p.header.something, p.global_wmo_name.size) == (1, 4, 1, 0)),
    (root.WDTRootBfa, main_file(fdids=True),
     lambda p: (p.map_fdids[5].root_adt, p.header.lgt_fdid, p.header.pd4_fdid) == (775971, 1, 7)),
    (root.WDTRootShadowlandsPlus, main_file(fdids=True, anima=True),
     lambda p: p.map_anima.size == 3 and len(p.map_fdids) == 4096),
    (occlusion.WDTOcclusionWodPlus,
     chunk("MVER", u32(18)) + chunk("MAOI", struct.pack("<HHII", 3, 4, 0, 1090)) +
     chunk("MAOH", struct.pack("<545h", *range(-272, 273))),
     lambda p: (p.indices[0].tile_y, p.indices[0].size, p.heights[0], p.heights[544]) == (4, 1090, -272, 272)),
    (lights.WDTLightsWod, chunk("MVER", u32(18)) + chunk("MPLT", u32(9) + struct.pack("<HH", 1, 2) + bytes(28)),
     lambda p: (p.legacy_point_lights[0].id, p.legacy_point_lights[0].tile_y) == (9, 2)),
    (lights.WDTLightsLegionToBfa,
     chunk("MVER", u32(20)) + chunk("MPL2", u32(4) + bytes(44) + struct.pack("<hh", -1, 3)) +
     chunk("MSLT", bytes(64)) + chunk("MTEX", u32(123)) + chunk("MLTA", struct.pack("<ffi", 1, 2, 3)),
     lambda p: (p.point_lights[0].id, p.point_lights[0].texture_index, p.texture_fdids[0],
                p.light_animations[0].function) == (4, 3, 123, 3)),
    (lights.WDTLightsShadowlandsPlus,
     chunk("MVER", u32(20)) + chunk("MPL3", bytes(52) + struct.pack("<HH", 1, 0x4900)),
     lambda p: (p.point_lights_v3[0].flags, p.point_lights_v3[0].scale_half, len(p.point_lights)) == (1, 0x4900, 0)),
    (fogs.WDTFogsLegion, chunk("MVER", u32(1)), lambda p: p.mver == 1),
    (fogs.WDTFogsBfaToDragonflight, chunk("MVER", u32(1)) + chunk("VFOG", bytes(100) + u32(77)),
     lambda p: p.fogs[0].id == 77),
    (era_class(fogs.WDTFogs, E.TheWarWithin), chunk("MVER", u32(2)) + chunk("VFOG", bytes(104)) +
     chunk("VFEX", u32(1) + bytes(64) + u32(77) + bytes(24)),
     lambda p: (p.fog_extras[0].fog_id, p.mver) == (77, 2)),
    (mpv.WDTParticulatesBfaPlus,
     chunk("MVER", u32(4)) + chunk("PVMI", b"\xaa" * 12) + chunk("PVPD", struct.pack("<4f", 1, -1, -0.0, 2)) +
     chunk("PVBD", u32(1) + bytes(56) + u32(0)) + chunk("PVMI", b"\xbb") + chunk("PVPD") + chunk("PVBD"),
     lambda p: (len(p.volume_data), p.point_groups[0][0].unk_c, p.bound_groups[0][0].complete,
                len(p.point_groups[1])) == (2, 2.0, 0, 0)),
]
FILE_IDS = [c.__name__ for c, _, _ in FILES]


@pytest.mark.parametrize("cls, data, holds", FILES, ids=FILE_IDS)
def test_each_part_reads_its_file_and_writes_it_back_byte_for_byte(cls, data, holds):
    part = cls()
    part.read(data)
    assert holds(part) and part.write() == data
    # Unknown chunks and trailing bytes come back where they stood.
    odd = chunk("ZZZZ", b"kept") + data + b"\x01\x02\x03"
    part.read(odd)
    assert holds(part) and part.write() == odd
    # Any buffer or binary stream reads alike; a text does not.
    for source in (bytearray(data), memoryview(data), io.BytesIO(data)):
        again = cls()
        again.read(source)
        assert again.write() == data
    with pytest.raises(TypeError):
        cls().read(data.decode("latin-1"))


@pytest.mark.parametrize("cls, data, holds", FILES, ids=FILE_IDS)
def test_a_read_replaces_what_the_part_held(cls, data, holds):
    part = cls()
    part.read(chunk("ZZZZ", b"old") + data + b"\x09")
    part.read(data)
    fresh = cls()
    fresh.read(data)
    assert part.write() == data and part == fresh


@pytest.mark.parametrize("data, error, message", [
    (chunk("MVER", u32(18))[:10], vostrel.ChunkTruncated, "overruns the buffer"),
    (chunk("MVER", u32(18)) + chunk("MPHD", bytes(32)), vostrel.ChunkMissing, "required chunk MAIN is absent"),
    (chunk("MVER", u32(18)) + chunk("MPHD", bytes(31)) + chunk("MAIN"), vostrel.ChunkSizeMismatch,
     "^chunk MPHD at offset 0xc: size 31 != expected 32$"),
])
def test_malformed_main_files_raise_the_error_of_their_code(data, error, message):
    part = root.WDTRootVanillaToLegion()
    with pytest.raises(error, match=message) as raised:
        part.read(data)
    assert isinstance(raised.value, vostrel.Error) and raised.value.native_error == 0


def test_the_main_file_checks_and_the_family_checks_agree():
    part = root.WDTRootBfa()
    part.read(main_file(fdids=True))
    assert part.validate().ok and root.WDTRoot.ensure_valid(part) is None
    part.mver = 17
    part.tiles.pop()
    part.global_wmo.extend([SMMapObjDef(), SMMapObjDef()])
    report = root.WDTRoot.validate(part)
    assert report == part.validate() and report.error_count == 3
    assert [i.path for i in report.issues] == ["mver", "tiles", "global_wmo"]
    for check in (part.ensure_valid, lambda: root.WDTRoot.ensure_valid(part)):
        with pytest.raises(vostrel.InvalidEntityState, match="entity fails validation with 3 error"):
            check()
    # An empty satellite passes its checks; the header family has none to offer.
    assert fogs.WDTFogs.ensure_valid(fogs.WDTFogsLegion()) is None
    assert not hasattr(RC.WDTHeader, "validate")
    with pytest.raises(TypeError, match="^expected a WDTFogs instance$"):
        fogs.WDTFogs.validate(lights.WDTLightsWod())


def test_volume_groups_removed_after_a_read_validate_and_save():
    part = mpv.WDTParticulatesBfaPlus()
    for n in (1, 2, 3):
        part.volume_data.new()
        part.point_groups.new().extend([MC.ParticulatePoint(unk_8=float(n))] * n)
        part.bound_groups.new().new().point_count = n
    part.read(part.write())
    part.volume_data.pop(0)
    part.point_groups.pop(0)
    part.bound_groups.pop()
    assert part.validate().ok
    back = mpv.WDTParticulatesBfaPlus()
    back.read(part.write())
    assert [len(g) for g in back.point_groups] == [2, 3]
    assert [g[0].point_count for g in back.bound_groups] == [1, 2]
    assert len(back.volume_data) == 2


# --- whole maps through a file system, on every release ------------------------------------------------

def filled(release):
    """A map of the release with something in every part its era has."""
    m = wdt.WDT.for_version(release)
    m.root.tiles.resize(4096)
    m.root.tiles[5].flags = RC.AreaInfoFlags.has_adt
    m.root.header.flags = RC.MapHeaderFlags.adt_has_big_alpha
    if hasattr(m, "occlusion"):
        m.occlusion.indices.append(OC.OcclusionIndex(5, 0, 0, 1090))
        m.occlusion.heights.extend(range(545))
    if hasattr(m, "lights"):
        point = m.lights.point_lights if release >= E.Legion else m.lights.legacy_point_lights
        point.new().id = 3
    if hasattr(m, "fogs") and hasattr(m.fogs, "fogs"):
        m.fogs.fogs.new().id = 12
    if hasattr(m, "particulates"):
        m.particulates.volume_data.new()
        m.particulates.point_groups.new().new()
        m.particulates.bound_groups.new().new()
    return m


SATELLITES = {"occlusion": "occ", "lights": "lgt", "fogs": "fogs", "particulates": "mpv"}


@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
def test_a_map_saves_and_reads_back_on_every_release(open_client, release):
    fs, project = open_client(release)
    with fs:
        m = filled(release)
        m.write(fs, FileKey("World/Maps/Test/Test.wdt"))
        parts = PARTS[type(m)]
        # Every satellite that holds something gets its file beside the main file.
        written = [p for p in SATELLITES if p in parts and getattr(m, p) != type(getattr(m, p))()]
        assert project_files(project) == sorted(["world\\maps\\test\\test.wdt"] + [
            f"world\\maps\\test\\test_{SATELLITES[p]}.wdt" for p in written])
        back = wdt.WDT.for_version(release)
        back.read(fs, FileKey("world/maps/test/test.wdt"))
        assert type(back) is type(m)
        for name in parts:
            part = getattr(back, name)
            stem = "test" if name == "root" else f"test_{SATELLITES[name]}"
            if name == "root" or name in written:
                assert part.write() == (project / "world" / "maps" / "test" / f"{stem}.wdt").read_bytes()
            else:
                assert part == type(part)()
        assert back.root.tiles == m.root.tiles and back.root.header.flags == 4
        if release >= E.Bfa:
            # The saved main file names the FileDataIDs its satellites were given.
            assert all(getattr(back.root.header, f"{SATELLITES[p]}_fdid") for p in written)
        for name in written:
            if name != "root":
                assert getattr(back, name).mver == getattr(m, name).mver


@pytest.mark.parametrize("release, missing", [(E.Wotlk, vostrel.FileNotFound), (E.Legion, vostrel.PathNotResolvable)],
                         ids=["mpq", "casc"])
def test_reading_and_saving_a_map_fail_as_their_cause_says(open_client, release, missing):
    fs, project = open_client(release)
    with fs:
        m = filled(release)
        before = copy.deepcopy(m)
        with pytest.raises(missing):
            m.read(fs, FileKey("world/maps/none/none.wdt"))
        assert m == before
        with pytest.raises(vostrel.PathNotResolvable, match="^saving a WDT needs a path for the main key$"):
            m.write(fs, FileKey(vostrel.FileDataID(1234567)))
        assert project_files(project) == []
        # A satellite that exists but does not parse names its suffix.
        m.write(fs, FileKey("world/maps/t/t.wdt"))
        if release == E.Legion:
            (project / "world" / "maps" / "t" / "t_occ.wdt").write_bytes(chunk("MVER", u32(18))[:9])
            with pytest.raises(vostrel.ChunkTruncated, match=r"^'world\\maps\\t\\t\.wdt': _occ satellite: "):
                wdt.WDTLegion().read(fs, FileKey("world/maps/t/t.wdt"))
        (project / "world" / "maps" / "t" / "t.wdt").write_bytes(main_file().replace(u32(18), u32(17), 1))
        with pytest.raises(vostrel.FormatVersionMismatch, match=r"^'world\\maps\\t\\t\.wdt': WDT MVER is 17, "
                           r"expected 18$"):
            type(m)().read(fs, FileKey("world/maps/t/t.wdt"))


@pytest.mark.parametrize("release", [E.Wotlk, E.Legion, E.Bfa], ids=["vanilla-layout", "by-name", "by-fdid"])
def test_a_save_refuses_in_validates_words_a_map_a_client_cannot_load(open_client, release):
    # A map made in memory holds no MAIN entries until given the grid: its main file's validate() reports it, and
    # a save refuses it with the same text and stores nothing, as it does a main file of another version.
    fs, project = open_client(release)
    with fs:
        for edit in (lambda m: None, lambda m: m.root.tiles.resize(64), lambda m: (m.root.tiles.resize(4096),
                                                                               setattr(m.root, "mver", 17))):
            m = wdt.WDT.for_version(release)
            edit(m)
            found = [i.message for i in m.root.validate().issues
                     if i.severity == vostrel.formats.ValidationSeverity.error]
            assert len(found) == 1, found
            with pytest.raises(vostrel.Error) as refused:
                m.write(fs, FileKey("world/maps/n/n.wdt"))
            assert found[0] in str(refused.value)
            assert project_files(project) == []
        m = wdt.WDT.for_version(release)
        assert [i.message for i in m.root.validate().issues] == ["the MAIN table holds 0 records, not 64*64"]
        m.root.tiles.resize(4096)
        assert m.root.validate().ok
        m.write(fs, FileKey("world/maps/n/n.wdt"))


# One error planted in each file of a map whose main file holds the whole grid: a version no file of its kind
# has. The path is where the whole map's validate() reports it, under the member that holds the file.
PLANTED = [("root", 17, "root.mver")] + [(part, 99, f"{part}.mver") for part in SATELLITES]


@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
def test_the_whole_maps_validate_reports_each_files_fault_as_its_save_refuses_it(open_client, release):
    fs, project = open_client(release)
    with fs:
        for part, mver, path in [c for c in PLANTED if c[0] in PARTS[era_class(wdt.WDT, release)]]:
            m = wdt.WDT.for_version(release)
            m.root.tiles.resize(4096)
            assert m.validate().ok and m.ensure_valid() is None
            setattr(getattr(m, part), "mver", mver)
            report = wdt.WDT.validate(m)
            assert isinstance(report, vostrel.formats.ValidationReport) and report == m.validate()
            assert [(i.path, i.severity) for i in report.issues] == [(path, vostrel.formats.ValidationSeverity.error)]
            message = report.issues[0].message
            with pytest.raises(vostrel.InvalidEntityState, match="entity fails validation with 1 error") as invalid:
                m.ensure_valid()
            assert f"error: {path}: {message}" in str(invalid.value)
            with pytest.raises(vostrel.Error) as refused:
                m.write(fs, FileKey("world/maps/p/p.wdt"))
            assert str(refused.value).endswith(message), (str(refused.value), message)
            assert project_files(project) == []


# A map whose header sets has_maid is loaded by the FileDataIDs of its MAID records alone, which the script
# fills: a tile MAIN flags whose record names no root file is one a client never finds. validate() warns of them,
# once for the table, and the map saves as it stands. (tiles flagged, has_maid, MAID records: tile -> root_adt,
# or None for no table; the count and first tile warned of, or None)
UNNAMED_TILES = [
    ([5, 70], True, None, (2, 5, 0)),
    ([5, 70], True, {}, (2, 5, 0)),
    ([5, 70], True, {5: 775971}, (1, 6, 1)),
    ([5, 70], True, {5: 775971, 70: 775972}, None),
    ([70], True, {5: 775971}, (1, 6, 1)),
    ([5, 70], False, {}, None),
    ([5, 70], False, None, None),
    ([], True, {}, None),
]


@pytest.mark.parametrize("release", [E.Bfa, E.Shadowlands, E.TheWarWithin], ids=lambda r: r.name)
@pytest.mark.parametrize("flagged, has_maid, named, warned", UNNAMED_TILES)
def test_a_tile_maid_names_no_root_file_of_is_warned_of_and_saved(open_client, release, flagged, has_maid, named,
                                                                  warned):
    m = wdt.WDT.for_version(release)
    m.root.tiles.resize(4096)
    for tile in flagged:
        m.root.tiles[tile].flags = RC.AreaInfoFlags.has_adt
    if has_maid:
        m.root.header.flags = RC.MapHeaderFlags.has_maid
    if named is not None:
        m.root.map_fdids.resize(4096)
        for tile, fdid in named.items():
            m.root.map_fdids[tile].root_adt = fdid
            m.root.map_fdids[tile].obj0_adt = fdid + 100  # the other files do not name the tile's root
    for entity, path in ((m, "root.map_fdids"), (m.root, "map_fdids")):
        report = entity.validate()
        assert report.error_count == 0
        found = [(i.severity, i.path, i.message) for i in report.issues]
        if warned is None:
            assert found == []
        else:
            count, x, y = warned
            assert found == [(vostrel.formats.ValidationSeverity.warning, path,
                              f"has_maid is set, but MAID names no root file (root_adt 0) for {count} of the tiles "
                              f"MAIN flags has_adt, the first tile ({x}, {y}); a client loads such a tile by its "
                              "FileDataID and finds none")]
    fs, _ = open_client(release)
    with fs:
        m.write(fs, FileKey("world/maps/m/m.wdt"))
        back = wdt.WDT.for_version(release)
        back.read(fs, FileKey("world/maps/m/m.wdt"))
        assert back.root.map_fdids == m.root.map_fdids and back.validate() == m.validate()


def test_the_maps_checks_take_only_a_map_of_an_era_class():
    for bad in (wdt.WDT(), root.WDTRootBfa(), 42):
        for check in (wdt.WDT.validate, wdt.WDT.ensure_valid):
            with pytest.raises(TypeError, match="^expected a WDT instance$"):
                check(bad)


def test_read_and_write_take_only_a_map_of_an_era_class(open_client):
    fs, _ = open_client(E.Wotlk)
    with fs:
        for bad in (wdt.WDT(), root.WDTRootVanillaToLegion(), 42):
            for call in (wdt.WDT.read, wdt.WDT.write):
                with pytest.raises(TypeError, match="^expected a WDT instance$"):
                    call(bad, fs, FileKey("a.wdt"))
        for args in ((None, FileKey("a.wdt")), (fs, "a.wdt"), (fs, None)):
            with pytest.raises(TypeError, match="incompatible function arguments"):
                wdt.WDTWod().read(*args)

        # A Python subclass reads and writes as its era class.
        class Mine(wdt.WDTShadowlandsToDragonflight):
            pass
        mine = Mine()
        mine.root.tiles.resize(4096)
        mine.write(fs, FileKey("world/maps/m/m.wdt"))
        again = Mine()
        again.read(source=fs, key=FileKey("world/maps/m/m.wdt"))
        assert again.root.tiles == mine.root.tiles


# --- for_version and convert ---------------------------------------------------------------------------

def test_for_version_and_the_any_aliases_of_the_seven_families():
    assert type(wdt.WDT.for_version(E.Cata)) is wdt.WDTVanillaToMop
    assert type(wdt.WDT.for_version(E.Dragonflight)) is wdt.WDTShadowlandsToDragonflight
    assert type(RC.WDTHeader.for_version(E.Bfa)) is RC.WDTHeaderBfaPlus
    for family, release in ((occlusion.WDTOcclusion, E.Mop), (fogs.WDTFogs, E.Wod),
                            (mpv.WDTParticulates, E.Legion), (lights.WDTLights, E.Vanilla)):
        with pytest.raises(ValueError, match="^no vostrel instantiation for that expansion$"):
            family.for_version(release)
    assert occlusion.AnyWDTOcclusion is occlusion.WDTOcclusionWodPlus
    assert mpv.AnyWDTParticulates is mpv.WDTParticulatesBfaPlus
    assert len(wdt.AnyWDT.__args__) == 6 and len(RC.AnyWDTHeader.__args__) == 2


def era_word(cls):
    """The first release a class serves (VanillaToMop: Vanilla)."""
    return next(r for r in RELEASES if type(wdt.WDT.for_version(r)) is cls).name


@pytest.mark.parametrize("source", RELEASES, ids=[r.name for r in RELEASES])
def test_convert_copies_within_an_era_and_refuses_between_eras(source):
    m = filled(source)
    cls = type(m)
    for target in RELEASES:
        if type(wdt.WDT.for_version(target)) is cls:
            out = m.convert(target)
            assert type(out) is cls and out is not m and out == m
            out.root.tiles[5].flags = 0
            assert m.root.tiles[5].flags == 1
        else:
            with pytest.raises(vostrel.NotImplemented) as raised:
                m.convert(target=target)
            # The release the map was made for names it (for_version), not the span of its class.
            assert str(raised.value) == (f"WDT conversion {source.name} -> {target.name} has no complete "
                                         "convert_step ladder yet")
            # One made by its class was made for no release in particular: the first its class serves names it.
            with pytest.raises(vostrel.NotImplemented, match=f"^WDT conversion {era_word(cls)} -> "):
                cls().convert(target)
            assert raised.value.native_error == 0 and isinstance(raised.value, NotImplementedError)
    assert m == filled(source)


def test_convert_refuses_what_is_no_map():
    with pytest.raises(TypeError, match=r"^convert\(\) expects a WDT instance$"):
        wdt.WDT().convert(E.Legion)
    with pytest.raises(TypeError, match=r"^convert\(\) expects a WDT instance$"):
        wdt.WDT.convert(root.WDTRootBfa(), E.Bfa)
    for bad in ("Bfa", None, True, len(E)):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            wdt.WDTBfa().convert(bad)


# --- live views ---------------------------------------------------------------------------------------

def test_views_of_a_map_write_through_and_assignments_copy():
    m = wdt.WDTBfa()
    m.root.header.flags = 0x200
    assert m.root.header.flags == 0x200
    m.root.tiles.append(RC.SMAreaInfo(flags=1))
    assert len(m.root.tiles) == 1
    with pytest.raises(AttributeError):
        m.root.tiles = []
    with pytest.raises(TypeError):
        m.root = root.WDTRootVanillaToLegion()
    mine = root.WDTRootBfa()
    mine.map_fdids.resize(3)
    m.root = mine
    mine.map_fdids.clear()
    assert len(m.root.map_fdids) == 3 and len(m.root.tiles) == 0 and m.root.header.flags == 0
    m.root.header.flags = 0x200
    block = vostrel.formats.StringBlock()
    block.add("world/wmo/a.wmo")
    m.root.global_wmo_name = block
    block.add("world/wmo/b.wmo")
    assert [e.value for e in m.root.global_wmo_name.entries] == ["world/wmo/a.wmo"]
    for value in (4294967295, 0):
        m.root.header.mpv_fdid = value
        assert m.root.header.mpv_fdid == value
    for bad in (-1, 4294967296):
        with pytest.raises(OverflowError):
            m.root.header.mpv_fdid = bad
    twin = copy.deepcopy(m)
    twin.lights.point_lights.new()
    twin.root.header.flags = 0
    assert len(m.lights.point_lights) == 0 and m.root.header.flags == 0x200


def test_views_never_reach_freed_memory():
    m = wdt.WDT.for_version(E.TheWarWithin)
    lights_ = m.lights.point_lights_v3
    first = lights_.new()
    first.id = 1
    position = first.position
    group = m.particulates.point_groups.new()
    point = group.new()
    for i in range(200):  # reallocates: the views find their elements again
        lights_.new().id = i + 2
        m.particulates.point_groups.new()
    position.x = 4
    point.unk_c = 3
    assert m.lights.point_lights_v3[0].position.x == 4 and m.particulates.point_groups[0][0].unk_c == 3
    lights_.clear()
    m.particulates.point_groups.clear()
    # The dropped elements stay with their views.
    assert (first.id, position.x, point.unk_c, group[0].unk_c) == (1, 4, 3, 3)
    # A list keeps its map alive; a read replaces what a part view shows.
    tiles = root.WDTRootVanillaToLegion().tiles
    gc.collect()
    tiles.append(RC.SMAreaInfo())
    assert len(tiles) == 1
    occ = m.occlusion
    idx = occ.indices.new()
    idx.tile_x = 7
    occ.read(chunk("MVER", u32(18)) + chunk("MAOI") + chunk("MAOH"))
    assert idx.tile_x == 7
    assert len(m.occlusion.indices) == 0


def test_a_numpy_export_pins_what_it_points_into():
    part = occlusion.WDTOcclusionWodPlus()
    part.heights.extend(range(545))
    heights = np.asarray(part.heights)
    assert heights.dtype == np.int16 and heights[544] == 544
    for grow in (lambda: part.heights.extend(range(10000)), lambda: part.read(FILES[3][1])):
        with pytest.raises(BufferError):
            grow()
    del heights
    gc.collect()
    part.read(FILES[3][1])
    assert part.heights[0] == -272


# --- the real main file --------------------------------------------------------------------------------

@pytest.mark.skipif(not os.environ.get("VOSTREL_SAMPLES"), reason="VOSTREL_SAMPLES is unset")
def test_the_real_azeroth_main_file_reads_saves_and_rereads_equal(open_client, tmp_path):
    sample = pathlib.Path(os.environ["VOSTREL_SAMPLES"]) / "3.3.5" / "Azeroth.wdt"
    fs, project = open_client(E.Wotlk)
    with fs:
        fs.add_file("World\\Maps\\Azeroth\\Azeroth.wdt", sample.read_bytes())
        m = wdt.WDT.for_version(E.Wotlk)
        m.read(fs, FileKey("World\\Maps\\Azeroth\\Azeroth.wdt"))
        r = m.root
        assert type(m) is wdt.WDTVanillaToMop and r.mver == 18 and len(r.tiles) == 4096
        present = [i for i, t in enumerate(r.tiles) if t.flags & RC.AreaInfoFlags.has_adt]
        assert len(present) > 600 and 46 * 64 + 38 in present  # the sample tile 38_46 is on the map
        assert r.global_wmo_name.size == 0 and len(r.global_wmo) == 0
        assert r.validate().ok
        m.write(fs, FileKey("world/maps/copy/copy.wdt"))
        assert (project / "world" / "maps" / "copy" / "copy.wdt").read_bytes() == sample.read_bytes()
        again = wdt.WDTVanillaToMop()
        again.read(fs, FileKey("world/maps/copy/copy.wdt"))
        assert again == m


def test_satellites_before_8_1_need_the_main_files_path(open_client):
    fs, _ = open_client(E.Legion, files={100: ("world\\maps\\x\\x.wdt", main_file())})
    with fs:
        m = wdt.WDTLegion()
        with pytest.raises(vostrel.PathNotResolvable,
                           match=r"^satellite files need the main path \(pre-8\.1 clients have no satellite "
                                 r"FileDataIDs and the main key has no resolvable path\)$"):
            m.read(fs, FileKey(vostrel.FileDataID(100)))
        assert m.root.tiles[5].flags == 1  # the main file stays read
        m.read(fs, FileKey("world/maps/x/x.wdt"))
        assert m.occlusion == occlusion.WDTOcclusionWodPlus()


@pytest.mark.parametrize("release", [E.Wod, E.Legion, E.Bfa, E.Shadowlands, E.TheWarWithin],
                         ids=lambda r: r.name)
def test_every_part_of_a_map_built_in_memory_equals_its_reread(release):
    m = filled(release)
    m.lights.mver = 18
    for name in PARTS[type(m)]:
        part = getattr(m, name)
        back = type(part)()
        back.read(part.write())
        assert back == part and part == back, name
        # A part written otherwise compares unequal.
        if name == "lights":
            back.mver = 20
            assert back != part
    whole = type(m)()
    for name in PARTS[type(m)]:
        getattr(whole, name).read(getattr(m, name).write())
    assert whole == m
