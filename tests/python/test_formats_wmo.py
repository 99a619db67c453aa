"""The vostrel.formats.wmo tree: classes per layout, family methods, the whole object's
read/write/convert over every client version, view safety, and the real sample."""
import copy
import gc
import io
import os
import pathlib
import shutil
import struct
import sys

import numpy as np
import pytest

import vostrel
from vostrel import Expansion, FileKey, versions
from vostrel.formats import m2, wmo
from vostrel.formats.common import C2iVector, C2Vector, C3Vector, CImVector
from vostrel.fs import FileSystem, FileSystemSettings

from conftest import era_class, era_names, make_test_client

G = wmo.group
GC = wmo.group.chunks
RC = wmo.root.chunks

E = list(Expansion)

FAMILIES = [(wmo, "WMO"), (wmo.root, "WMORoot"), (G, "WMOGroup"), (G, "WMOGroupBody"), (GC, "WMOGroupHeader"),
            (GC, "WMOBatch")]


@pytest.mark.parametrize("family", FAMILIES, ids=lambda f: f[1])
def test_for_version_serves_every_release_with_its_era_class(family):
    mod, name = family
    base = getattr(mod, name)
    assert base.__module__ == mod.__name__ and sys.modules[mod.__name__] is mod
    names = era_names(base)
    assert None not in names
    for expansion, era in zip(E, names):
        cls = getattr(mod, era)
        assert cls.__module__ == mod.__name__ and issubclass(cls, base) and cls is not base
        a, b = base.for_version(expansion), base.for_version(int(expansion))
        assert type(a) is cls and type(b) is cls and a is not b
    assert set(getattr(mod, "Any" + name).__args__) == {getattr(mod, n) for n in names}
    with pytest.raises(TypeError):
        base.for_version(len(E))


def first_release(base, cls):
    """The release a class's era begins with: the one that names a class serving several releases."""
    return next(e for e in E if type(base.for_version(e)) is cls)


def test_the_whole_object_holds_the_layouts_of_its_release():
    for expansion, root, group in zip(E, era_names(wmo.root.WMORoot), era_names(G.WMOGroup)):
        w = wmo.WMO.for_version(expansion)
        assert type(w.root).__name__ == root
        vector = first_release(G.WMOGroup, getattr(G, group)).name
        assert type(w.groups).__name__ == "VectorWMOGroup" + vector and len(w.groups) == 0
        w.groups.append(getattr(G, group)())
        assert type(w.groups[0]).__name__ == group and len(w.groups) == 1
    with pytest.raises(AttributeError):
        wmo.WMOLegion().groups = []
    with pytest.raises(TypeError):
        wmo.WMOLegion().root = wmo.root.WMORootBfa()


MODULE_DOCS = [
    (wmo.root, "The WMO root-file entity: WMORoot and its per-version classes."),
    (RC, "WMO root-file chunk binary structs (MOHD, MOMT, lights, doodads, fog, ambient volumes) and their flag "
         "enums."),
    (G, "The WMO group-file entities: WMOGroup, WMOGroupBody and their per-version classes."),
    (GC, "WMO group-file chunk binary structs (the MOGP header, render batches, BSP nodes, group lights) and their "
         "flag enums."),
]


@pytest.mark.parametrize("mod, doc", MODULE_DOCS, ids=lambda x: getattr(x, "__name__", ""))
def test_module_docstrings(mod, doc):
    assert mod.__doc__ == doc
    assert len(wmo.__doc__.splitlines()) == 5


CLASS_DOCS = [
    (wmo.WMO, "A whole world map object, abstract over the client version \u2014 the root\nfile and all its group "
              "files as one entity. Construct the concrete\nversion with WMO.for_version(expansion), then "
              "read()/write(); the\nper-version WMO* classes are subclasses."),
    (G.WMOGroupBody, "The MOGP container payload, abstract over the client version. Construct a\nconcrete version "
                     "with WMOGroupBody.for_version(expansion)."),
    (GC.WMOBatch, "A MOBA render batch, abstract over the client version. Construct a concrete version with "
                  "WMOBatch.for_version(expansion)."),
    (wmo.root.WMORootBfa, "A WMO root file for one client version. The root lists the object's shared\ndata \u2014 "
                          "materials and textures, doodad (M2) sets and placements, portals,\nlights, fog, culling "
                          "volumes and the per-group table \u2014 while the 3D\ngeometry lives in the separate group "
                          "files (see WMOGroup). An instance read\nfrom a client file rewrites byte-for-byte until "
                          "modified."),
    (G.WMOGroupBodyMop, "The MOGP payload for one client version: the group header and the geometry\nsubchunks "
                        "(triangles, vertices, normals, batches, BSP, liquid, lights)."),
    (G.WMOGroupShadowlands, "One WMO group file for one client version: the format version and the MOGP\ncontainer "
                            "holding the group's geometry (see WMOGroupBody). A group holds\nthe 3D model data for "
                            "one unit of a world map object."),
    (GC.WMOGroupHeaderShadowlandsPlus, "The MOGP group header: names, flags, bounds, portal and batch ranges, fog, "
                                       "liquid and split-group links (9.2+)."),
    (GC.WMOBatchVanillaToWod, "One MOBA render batch: an index range sharing one material, with its low-resolution "
                              "culling box."),
    (wmo.WMOCata, "A whole world map object for one client version: the root file and all\nits group files as one "
                  "entity. Group files are located by GFID (Legion+\nclients) or the \"{root}_NNN.wmo\" naming "
                  "convention. An entity read from\na client and left unmodified rewrites byte-for-byte."),
    (RC.SMOFog.Fog, "One fog band: end distance, start scalar and color."),
]


@pytest.mark.parametrize("cls, doc", CLASS_DOCS, ids=lambda x: getattr(x, "__name__", ""))
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc


def test_member_docstrings_and_signatures():
    assert wmo.WMOLegion.root.__doc__.splitlines()[-1] == "The root file contents."
    assert wmo.WMOLegion.groups.__doc__.splitlines()[-1] == "The group files, in group order."
    assert wmo.WMOLegion.validate.__doc__.startswith(
        "validate(self) -> vostrel.formats.ValidationReport\n\nCheck the logical integrity contracts this object "
        "must satisfy to LOAD\nin the client \u2014 across the root file AND every group file")
    reads = [l for l in wmo.WMO.read.__doc__.splitlines() if l.startswith("read(")]
    assert reads == ["read(self, source: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None",
                     "read(self, source: collections.abc.Buffer | typing.BinaryIO, groups: "
                     "collections.abc.Sequence[collections.abc.Buffer | typing.BinaryIO]) -> None"]
    converts = [l for l in wmo.WMO.convert.__doc__.splitlines() if l.startswith("convert(")]
    assert converts[1] == "convert(self, target: typing.Literal[vostrel.Expansion.Tbc]) -> WMOVanillaToWotlk"
    assert converts[-1] == "convert(self, target: vostrel.Expansion) -> AnyWMO"
    assert len(converts) == len(Expansion) + 1


# --- a small world object -------------------------------------------------------------------

def build(expansion, n_groups=2):
    """A whole object of the release with n groups, each with geometry, a batch and a liquid."""
    w = wmo.WMO.for_version(expansion)
    w.root.materials.new().shader = 1
    for i in range(n_groups):
        w.root.group_infos.new().flags = i
        g = w.groups.new()
        body = g.body
        body.vertices.extend([C3Vector(i, 1, 2), C3Vector(3, 4, 5), C3Vector(6, 7, 8)])
        body.indices.extend([0, 1, 2])
        body.texcoords = [[C2Vector(0.5, i)] * 3]
        body.polys.new().material_id = 0
        body.batches.new().count = 3
        body.header.int_batch_count = 1
        body.header.flags = GC.GroupFlags.has_liquid
        liquid = body.liquid
        liquid.verts_dim.x = liquid.verts_dim.y = 2
        liquid.tiles_dim.x = liquid.tiles_dim.y = 1
        liquid.vertices.resize(4)
        liquid.tiles.resize(1)
        liquid.vertices[3].height = 1.5 + i
    return w


def written(w):
    """The root's and every group's bytes, through the stream form of write."""
    root, sinks = io.BytesIO(), [io.BytesIO() for _ in w.groups]
    w.write(root, sinks)
    return root.getvalue(), [s.getvalue() for s in sinks]


def test_stream_round_trip_and_the_sink_count():
    w = build(Expansion.Legion)
    root, sinks = io.BytesIO(), [io.BytesIO(), io.BytesIO()]
    w.write(root, sinks)
    back = wmo.WMOLegion()
    back.read(root.getvalue(), [s.getvalue() for s in sinks])
    # What was read carries its chunk journal: it rewrites the same bytes.
    assert back.root.materials == w.root.materials and back.groups[1].body.liquid.vertices[3].height == 2.5
    assert written(back) == (root.getvalue(), [s.getvalue() for s in sinks])
    # A stream is read from where it stands.
    source = io.BytesIO(b"junk" + root.getvalue())
    source.seek(4)
    again = wmo.WMOLegion()
    again.read(source, [io.BytesIO(s.getvalue()) for s in sinks])
    assert again == back
    with pytest.raises(ValueError, match="write\\(\\) needs exactly one output per group file"):
        w.write(io.BytesIO(), sinks[:1])
    with pytest.raises(TypeError, match="expected bytes, a bytes-like object, or a binary file-like"):
        again.read(root.getvalue(), b"\x00")
    assert again == back
    with pytest.raises(TypeError, match="expected a WMO instance"):
        wmo.WMO.read(wmo.root.WMORootLegion(), root.getvalue(), [])
    # A root whose groups are missing reads, and validation names what is missing.
    alone = wmo.WMOLegion()
    alone.read(root.getvalue(), [])
    assert len(alone.groups) == 0 and alone.validate().error_count > 0
    with pytest.raises(vostrel.InvalidEntityState):
        alone.ensure_valid()
    bad = bytearray(sinks[0].getvalue())
    bad[8] = 18  # the group's MVER
    with pytest.raises(vostrel.FormatVersionMismatch, match="group 0 MVER is 18, expected 17"):
        alone.read(root.getvalue(), [bytes(bad)])


def test_family_validation_takes_only_its_family():
    w = build(Expansion.Cata)
    assert w.validate().error_count == 0 and w.ensure_valid() is None
    assert wmo.WMO.validate(w).error_count == 0
    with pytest.raises(TypeError, match="expected a WMO instance"):
        wmo.WMO.validate(wmo.root.WMORootLegion())
    with pytest.raises(TypeError, match="expected a WMORoot instance"):
        wmo.root.WMORoot.ensure_valid(w)
    assert wmo.root.WMORoot.validate(w.root).error_count == 0
    assert G.WMOGroup.validate(w.groups[0]).error_count == 0

    class Sub(wmo.WMOLegion):
        pass

    s = Sub()
    s.note = 1
    assert wmo.WMO.validate(s).error_count == 0 and copy.copy(s).note == 1
    with pytest.raises(AttributeError):
        wmo.WMOLegion().note = 1


def test_family_methods_refuse_an_object_whose_native_value_was_never_built():
    class Unbuilt(wmo.WMOLegion):
        def __init__(self):
            pass

    class UnbuiltRoot(wmo.root.WMORootBfa):
        def __init__(self):
            pass

    w, r = Unbuilt(), UnbuiltRoot()
    for call in (lambda: wmo.WMO.validate(w), lambda: w.convert(Expansion.Legion), lambda: w.write(io.BytesIO(), []),
                 lambda: w.read(b"", []), lambda: wmo.root.WMORoot.ensure_valid(r)):
        with pytest.raises(TypeError, match="holds no native value"):
            call()


def test_copies_are_separate():
    w = build(Expansion.Wotlk)
    deep = copy.deepcopy(w)
    deep.groups.new()
    assert len(w.groups) == 2 and len(deep.groups) == 3
    r = wmo.root.WMORootVanillaToWod()
    w.root = r
    r.materials.new()
    assert len(w.root.materials) == 0
    w.root.materials.new()
    assert len(w.root.materials) == 1


# (source release, target release, converted): the ladder has no step between layouts.
CONVERSIONS = [
    (Expansion.Wotlk, Expansion.Vanilla, True), (Expansion.Vanilla, Expansion.Tbc, True),
    (Expansion.Tbc, Expansion.Cata, False), (Expansion.Cata, Expansion.Vanilla, False),
    (Expansion.Cata, Expansion.Cata, True), (Expansion.Shadowlands, Expansion.Dragonflight, False),
    (Expansion.Dragonflight, Expansion.TheWarWithin, False), (Expansion.TheWarWithin, Expansion.TheWarWithin, True),
]


@pytest.mark.parametrize("source, target, converted", CONVERSIONS)
def test_convert(source, target, converted):
    w = build(source)
    before = copy.deepcopy(w)
    if converted:
        for t in (target, int(target)):
            out = w.convert(t)
            assert out == w and out is not w and type(out) is type(w)
            out.groups.clear()
            assert w == before
        sinks = [io.BytesIO() for _ in w.groups]
        a, b = io.BytesIO(), io.BytesIO()
        w.write(a, sinks)
        w.convert(target).write(b, [io.BytesIO() for _ in w.groups])
        assert a.getvalue() == b.getvalue()
    else:
        # The source is named by the release the object was made for (Tbc), not by the first its class serves;
        # one made by its class, for no release in particular, by the first it serves (VanillaToWotlk: Vanilla).
        era = next(r for r in E if type(wmo.WMO.for_version(r)) is type(w)).name
        for made, name in ((w, source.name), (type(w)(), era)):
            with pytest.raises(vostrel.NotImplemented,
                               match=f"^WMO conversion {name} -> {target.name} has no complete convert_step ladder "
                                     "yet$"):
                made.convert(target)
        assert w == before
    for refused in (len(E), True):
        with pytest.raises(TypeError):
            w.convert(refused)


def test_convert_refuses_objects_of_other_families():
    with pytest.raises(TypeError, match="convert\\(\\) expects a WMO instance"):
        wmo.WMO.convert(3, Expansion.Cata)


# --- per-layout classes and their records ------------------------------------------------------

# (class, era attributes it has, era attributes it lacks, number of properties)
LAYOUTS = [
    (wmo.root.WMORootVanillaToWod, ["textures", "doodad_names"], ["group_fdids", "uv_animations"], 19),
    (wmo.root.WMORootLegion, ["group_fdids", "uv_animations", "textures"], ["doodad_fdids"], 21),
    (wmo.root.WMORootBfa, ["doodad_fdids", "ambient_box_volumes"], ["textures", "fog_extras"], 26),
    (wmo.root.WMORootShadowlandsToDragonflight, ["new_lights", "light_extensions"], ["materials_m3"], 31),
    (era_class(wmo.root.WMORoot, Expansion.TheWarWithin), ["materials_m3", "portal_extras"], ["textures"], 33),
    (G.WMOGroupBodyVanillaToWotlk, [], ["batch_overrides", "tangents"], 15),
    (G.WMOGroupBodyCata, ["batch_overrides", "tangents", "shadow_batches"], ["ambient_color_override"], 18),
    (G.WMOGroupBodyMop, ["ambient_color_override"], ["terrain_cut_planes"], 19),
    (G.WMOGroupBodyWod, ["terrain_cut_planes"], ["point_lights"], 20),
    (G.WMOGroupBodyLegion, ["prepass_batches", "spot_lights", "point_lights"], ["spot_light_sets"], 23),
    (G.WMOGroupBodyBfa, ["particulate_refs", "point_light_anims"], ["large_indices"], 28),
    (G.WMOGroupBodyShadowlands, ["large_indices", "new_light_refs"], ["polys2"], 33),
    (G.WMOGroupBodyDragonflightPlus, ["query_face_start", "polys2", "query_faces"], [], 36),
]


@pytest.mark.parametrize("cls, has, lacks, count", LAYOUTS, ids=lambda x: getattr(x, "__name__", None))
def test_each_layout_has_exactly_its_members(cls, has, lacks, count):
    props = [n for n, v in vars(cls).items() if isinstance(v, property)]
    assert len(props) == count and set(has) <= set(props) and not set(lacks) & set(props)
    assert [n for n in ("read", "write", "validate", "ensure_valid") if n in vars(cls)] == [
        "read", "write", "validate", "ensure_valid"]
    obj = cls()
    for name in lacks:
        with pytest.raises(AttributeError):
            getattr(obj, name)
    # Vectors change through their own methods, never by assignment.
    with pytest.raises(AttributeError):
        setattr(obj, "materials" if "materials" in props else "polys", [])


BODY_RECORDS = [
    (G.WMOGroupBodyWod, "VectorSMOBatchVanilla", "WMOGroupHeaderVanillaToBfa"),
    (G.WMOGroupBodyLegion, "VectorSMOBatchLegion", "WMOGroupHeaderVanillaToBfa"),
    (G.WMOGroupBodyBfa, "VectorSMOBatchLegion", "WMOGroupHeaderVanillaToBfa"),
    (G.WMOGroupBodyShadowlands, "VectorSMOBatchLegion", "WMOGroupHeaderShadowlandsPlus"),
]


@pytest.mark.parametrize("cls, batches, header", BODY_RECORDS, ids=lambda x: getattr(x, "__name__", None))
def test_a_body_holds_the_header_and_batches_of_its_layout(cls, batches, header):
    body = cls()
    assert type(body.batches).__name__ == batches and type(body.header).__name__ == header
    # The header is a live view; assigning copies in, and only the own layout's header fits.
    body.header.flags = 4
    mine = type(body.header)()
    body.header = mine
    mine.flags = 8
    assert body.header.flags == 0
    other = GC.WMOGroupHeaderShadowlandsPlus if header == "WMOGroupHeaderVanillaToBfa" else \
        GC.WMOGroupHeaderVanillaToBfa
    with pytest.raises(TypeError):
        body.header = other()


def test_group_files_default_to_version_17_with_the_layouts_split_links():
    for cls, split in ((G.WMOGroupVanillaToWotlk, False), (G.WMOGroupBfa, False), (G.WMOGroupShadowlands, True),
                       (G.WMOGroupDragonflightPlus, True)):
        g = cls()
        assert g.mver == 17 and type(g.body).__name__ == cls.__name__.replace("WMOGroup", "WMOGroupBody")
        h = g.body.header
        if split:
            assert (h.parent_or_first_child_split_group_index, h.next_split_child_group_index) == (-1, -1)
        else:
            assert h.unused == 0
    g = G.WMOGroupCata()
    with pytest.raises(TypeError):
        g.body = G.WMOGroupBodyMop()
    for bad in (-1, 2 ** 32, 1.0):
        with pytest.raises(OverflowError if isinstance(bad, int) else TypeError):
            g.mver = bad
    assert g.mver == 17


def test_fixed_capacity_lists_read_as_new_lists_of_live_sets():
    body = G.WMOGroupBodyWod()
    assert body.texcoords == [] and body.vertex_colors == [] and body.liquid.empty
    body.texcoords = [vostrel.VectorC2Vector(), vostrel.VectorC2Vector([C2Vector(1, 2)])]
    sets = body.texcoords
    assert len(sets) == 2 and all(type(t) is vostrel.VectorC2Vector for t in sets) and sets[1][0].y == 2
    for bad in ([vostrel.VectorC2Vector()] * 5, iter([[]]), [1], None, [[C2Vector()], 3]):
        with pytest.raises(TypeError):
            body.texcoords = bad
    assert len(body.texcoords) == 2 and body.texcoords[1][0].x == 1
    sets.append(vostrel.VectorC2Vector())  # the list is new ...
    sets[0].append(C2Vector(3, 4))  # ... its entries are the body's sets
    assert len(body.texcoords) == 2 and body.texcoords[0][0].x == 3
    # Plain lists convert; the assigned values are copied.
    colors = [CImVector(), CImVector()]
    body.vertex_colors = ([colors[0]], colors)
    colors[1].r = 9
    assert [len(v) for v in body.vertex_colors] == [1, 2] and body.vertex_colors[1][1].r == 0
    with pytest.raises(TypeError):
        body.vertex_colors = [[], [], []]
    # An entry taken before an assignment keeps the set it showed.
    body.texcoords = ()
    assert body.texcoords == [] and len(sets[0]) == 1 and sets[0][0].x == 3


def test_light_extension_gradients_are_a_list_of_six_live_samples():
    ext = RC.LightExtension()
    samples = ext.gradients
    assert len(samples) == 6 and all(type(g) is RC.LightExtension.Gradient for g in samples)
    samples[5].value = 2.5
    assert ext.gradients[5].value == 2.5
    ext.gradients = [RC.LightExtension.Gradient(value=i) for i in range(6)]
    # The samples taken before keep what they showed.
    assert [g.value for g in ext.gradients] == list(range(6)) and samples[5].value == 2.5
    for bad in ([RC.LightExtension.Gradient()] * 5, [RC.LightExtension.Gradient()] * 7, [1] * 6):
        with pytest.raises(TypeError):
            ext.gradients = bad
    assert ext.gradients[0].value == 0 and not hasattr(vostrel, "ArrayGradientx6")


def test_record_defaults_and_derived_fields():
    assert (GC.CAaBspNode().neg_child, GC.CAaBspNode(flags=4).pos_child) == (-1, -1)
    assert RC.SMOGroupInfo().name_offset == -1 and RC.SMOGroupInfo(flags=1).name_offset == -1
    d = RC.SMODoodadDef()
    assert (d.orientation.w, d.scale) == (1, 1)
    d.name_and_flags = RC.DoodadFlags.accept_proj_tex | 0x123
    assert d.name_index == 0x123
    with pytest.raises(AttributeError):
        d.name_index = 1
    assert RC.SMODoodadSet().name == ""
    with pytest.raises(ValueError):
        RC.HeaderFlags(3)
    assert RC.HeaderFlags.lod == 16
    for bad in (256, -1):
        with pytest.raises(TypeError):
            GC.SMOPoly(flags=bad)
    assert GC.SMOPoly(material_id=0xFF).material_id == 0xFF


def test_the_two_readings_of_a_liquid_vertex():
    v = GC.SMOLVert(flow1=0x34, flow2=0x12, flow1_pct=0xFF, filler=0xFF, height=2.5)
    m = v.as_magma()
    assert (m.s, m.t, m.height) == (4660, -1, 2.5)
    m.s = 0
    assert v.flow1 == 0x34
    v.set_magma(GC.SMOMVert(s=-2, t=1, height=5.0))
    assert (v.flow1, v.flow2, v.flow1_pct, v.filler, v.height) == (0xFE, 0xFF, 1, 0, 5.0)
    liquid = GC.MLIQData(C2iVector(), C2iVector(), C3Vector(), 0, [v], [])
    assert not liquid.empty and copy.deepcopy(liquid).vertices is not liquid.vertices


@pytest.mark.parametrize("make", [bytes, bytearray, memoryview, io.BytesIO], ids=lambda m: m.__name__)
def test_entities_read_any_bytes_and_rewrite_them(make):
    w = build(Expansion.Dragonflight, n_groups=1)
    root, (group,) = written(w)
    r = wmo.root.WMORootShadowlandsToDragonflight()
    r.read(make(root))
    assert r.write() == root
    r.read(make(root))  # a second read replaces, it does not add
    assert r.write() == root
    g = G.WMOGroupDragonflightPlus()
    g.read(make(group))
    assert g.write() == group and g.body.liquid.vertices[3].height == 1.5
    body = G.WMOGroupBodyDragonflightPlus()
    body.read(make(g.body.write()))
    assert body.write() == g.body.write()
    with pytest.raises(TypeError):
        body.read("text")


@pytest.mark.parametrize("expansion", [Expansion.Wotlk, Expansion.Legion, Expansion.TheWarWithin],
                         ids=lambda e: e.name)
def test_sets_removed_from_a_group_that_was_read_are_saved_without_them(expansion):
    w = build(expansion, n_groups=1)
    body = w.groups[0].body
    body.texcoords = [[C2Vector(0.5, 0)] * 3, [C2Vector(1, 1)] * 3, [C2Vector(2, 2)] * 3]
    body.vertex_colors = [[CImVector(r=1)] * 3, [CImVector(r=2)] * 3]
    _, (group,) = written(w)
    g = type(w.groups[0])()
    g.read(group)
    g.body.texcoords = g.body.texcoords[1:]
    g.body.vertex_colors = []
    again = type(g)()
    again.read(g.write())
    assert [t[0].x for t in again.body.texcoords] == [1, 2] and again.body.vertex_colors == []
    assert again.write() == g.write() and again.body.vertices == body.vertices


def chunk(name, payload):
    """One chunk as a group file stores it: the name back to front, the size, the payload."""
    return name[::-1].encode() + struct.pack("<I", len(payload)) + payload


def _with_extra_copy(group, body_type, name):
    """The group file with one more `name` sub-chunk after its last, a copy of it that the body has no room for."""
    header = len(body_type().write())
    mogp = group[12:]
    payload, at, subs = mogp[8:], header, []
    while at < len(payload):
        size = struct.unpack_from("<I", payload, at + 4)[0]
        subs.append((payload[at:at + 4][::-1].decode(), payload[at + 8:at + 8 + size]))
        at += 8 + size
    last = max(i for i, (n, _) in enumerate(subs) if n == name)
    subs.insert(last + 1, (name, subs[last][1][::-1]))
    body = payload[:header] + b"".join(chunk(n, p) for n, p in subs)
    return group[:12] + chunk("MOGP", body)


# A group with a fifth MOTV (texcoords holds four) or a third MOCV (vertex_colors holds two): the extra copy is
# kept and goes back while the list is full; shortened or emptied, the list would take the copy as its item on
# the re-read, so it is left out (validate() says so), and the save is a fixed point.
EXTRA = [
    ("texcoords", "MOTV", [[C2Vector(k, 1)] * 3 for k in range(4)]),
    ("vertex_colors", "MOCV", [[CImVector(r=k)] * 3 for k in range(2)]),
]
SHORTENED = [
    ("kept full", lambda held: held),
    ("the last item removed", lambda held: held[:-1]),
    ("the first item removed", lambda held: held[1:]),
    ("emptied", lambda held: []),
]


@pytest.mark.parametrize("expansion", [Expansion.Wotlk, Expansion.Legion, Expansion.TheWarWithin],
                         ids=lambda e: e.name)
@pytest.mark.parametrize("member, name, items", EXTRA, ids=[e[0] for e in EXTRA])
@pytest.mark.parametrize("edit", [e for _, e in SHORTENED], ids=[n for n, _ in SHORTENED])
def test_a_copy_past_a_bounded_list_never_becomes_its_item(expansion, member, name, items, edit):
    w = build(expansion, n_groups=1)
    setattr(w.groups[0].body, member, items)
    _, (group,) = written(w)
    group = _with_extra_copy(group, type(w.groups[0].body), name)
    g = type(w.groups[0])()
    g.read(group)
    assert g.write() == group
    held = [list(i) for i in getattr(g.body, member)]
    assert len(held) == len(items)
    setattr(g.body, member, edit(held))
    warned = [str(i.message) for i in g.validate().issues if f"{name} chunk(s) past" in str(i.message)]
    assert len(warned) == (len(edit(held)) < len(items))
    saved = g.write()
    again = type(g)()
    again.read(saved)
    assert [list(i) for i in getattr(again.body, member)] == edit(held)
    assert again == g and again.write() == saved


def test_bytes_past_the_liquid_tiles_survive_read_edit_and_write():
    liquid = struct.pack("<4i3fH", 2, 2, 1, 1, 0, 0, 0, 5) + bytes(32) + b"\x03" + b"tail"
    # The header's flags announce the liquid and the strip indices, as a write sets them.
    header = bytes(8) + struct.pack("<I", int(GC.GroupFlags.has_liquid | GC.GroupFlags.has_triangle_strips)) + bytes(56)
    group = chunk("MVER", struct.pack("<I", 17)) + chunk(
        "MOGP", header + chunk("MLIQ", liquid) + chunk("MORI", struct.pack("<2H", 1, 2)))
    g = G.WMOGroupWod()
    g.read(group)
    assert g.write() == group
    g.body.liquid.vertices[0].height = 2.0
    again = G.WMOGroupWod()
    again.read(g.write())
    assert again.body.liquid.vertices[0].height == 2.0 and list(again.body.trans_batch_indices) == [1, 2]
    assert again.write() == g.write() and b"tail" + chunk("MORI", b"")[:4] in again.write()


# Sampled texts: one property per class, as the class documents it.
PROPERTY_DOCS = [
    (RC.SMOHeader, "n_lights", "Number of lights (MOLT). NOT derived: a handful of 8.x files store a different "
                               "count (extra non-MOLT lights); preserved as stored."),
    (RC.SMOMaterial, "run_time_data", "Nulled on load; shader-23 texture FileDataIDs."),
    (RC.NewLight, "scale_half", "Scale, as raw IEEE half-float bits; used with flag 0x2."),
    (RC.SMODoodadSet, "name", "The informational set name."),
    (RC.LightExtension, "gradients", "The six gradient samples."),
    (GC.ShadowBatch, "start", "Start value; divided by 3 on use (a face index)."),
    (GC.MLIQData, "empty", "Whether this group carries no liquid grid."),
    (GC.WMOBatchLegionPlus, "flags", "Batch flags; 0x2: use material_id_large."),
    (GC.WMOBatchVanillaToWod, "flags", "Batch flags."),
    (GC.WMOGroupHeaderShadowlandsPlus, "next_split_child_group_index", "Next sibling in the split-group chain."),
    (wmo.root.WMORootLegion, "textures", "Texture filenames (MOTX); the material texture fields index\ninto this "
                                         "block. Pre-8.1 it is the primary reference; in\n8.1/8.2 its presence marks "
                                         "the fallback mode (MOMT texture\nfields are MOTX offsets, not FileDataIDs). "
                                         "Removed at 8.3,\nwhen the client dropped name-based texture loading."),
    (wmo.root.WMORootBfa, "skybox_name", "Skybox filename (MOSB); raw bytes \u2014 files pad it to 4-byte\n"
                                         "alignment. skybox_fdid (MOSI, 8.1+) functionally replaces\nit, but the "
                                         "chunk never left the corpus: a 9.2.7 client\nsurvey (2026-08-08) found MOSB "
                                         "in 5404 of 8148 roots \u2014\nalways empty, never alongside MOSI \u2014 so it "
                                         "stays on every\nversion as the no-skybox marker exporters still emit."),
    (G.WMOGroupBodyMop, "polys", "Per-triangle material info (MOPY)."),
    (G.WMOGroupBodyDragonflightPlus, "vertex_colors", "Vertex-color layers (MOCV), up to two; the active count is\n"
                                                      "driven by the group flags (has_vertex_colors, has_two_mocv).\n"
                                                      "Binds as a list of the filled layers, by value."),
    (G.WMOGroupLegion, "body", "The MOGP container: group header and geometry."),
    (G.WMOGroupCata, "mver", "The WMO format version; 17 for every supported client."),
]


@pytest.mark.parametrize("cls, name, doc", PROPERTY_DOCS, ids=lambda x: getattr(x, "__name__", None))
def test_property_docstrings(cls, name, doc):
    assert getattr(cls, name).__doc__.endswith(doc)


def test_enum_and_method_docstrings():
    assert RC.DoodadFlags.__doc__ == (
        "Doodad placement flag bits, packed into the high byte of SMODoodadDef.name_and_flags.\n\nAttributes:\n"
        "    name_mask: The low 24 bits: the MODN offset / MODI index mask.\n"
        "    accept_proj_tex: Accept projected textures.\n    interior_lighting: Use interior lighting.\n")
    assert GC.PolyFlags.__doc__.startswith("Per-triangle flag bits (MOPY and MPY2).\n\nAttributes:\n"
                                           "    transition: ")
    assert "    lod: Legion+: an LOD group. Pre-Cata: marked the unused MPB* chunks.\n" in GC.GroupFlags.__doc__
    assert G.WMOGroupBodyBfa.write.__doc__.endswith("Serialize this entity.\n\nReturns:\n    the file bytes")
    assert G.WMOGroupWod.read.__doc__.endswith("byte-for-byte.\n\nArgs:\n    data: the file bytes\n")
    assert GC.SMOLVert.set_magma.__doc__.endswith("Overwrite this vertex's bytes from a magma/slime reading.")


# --- every client version through a file system -----------------------------------------------

def make_client(build_dir, where, expansion):
    return make_test_client(build_dir, where, expansion, {100: ("Readme.txt", b"\x00")})


@pytest.fixture
def filesystem(request, build_dir, tmp_path):
    expansion = request.param
    client = make_client(build_dir, tmp_path / "client", expansion)
    (tmp_path / "project").mkdir()
    (tmp_path / "listfile.csv").touch()  # a CASC client keeps the FileDataIDs of new files there
    settings = FileSystemSettings(client, vostrel.to_client_version(expansion),
                                  project_directory=tmp_path / "project", listfile_csv=tmp_path / "listfile.csv")
    with FileSystem.open(settings) as fs:
        yield fs, expansion, tmp_path / "project"


@pytest.mark.parametrize("filesystem", E, ids=[e.name for e in E], indirect=True)
def test_save_and_read_through_a_filesystem(filesystem):
    fs, expansion, project = filesystem
    w = build(expansion)
    key = FileKey("World/wmo/Test/Tent.wmo")
    w.write(fs, key)
    assert sorted(p.name for p in (project / "world" / "wmo" / "test").iterdir()) == [
        "tent.wmo", "tent_000.wmo", "tent_001.wmo"]
    back = wmo.WMO.for_version(expansion)
    back.read(fs, key)
    assert type(back) is type(w) and written(back) == written(w)
    assert back.root.group_infos == w.root.group_infos and back.validate().error_count == 0
    # The same object converted to its own class saves the same files.
    copy_key = FileKey("World/wmo/Test/Copy.wmo")
    back.convert(expansion).write(fs, copy_key)
    assert (project / "world" / "wmo" / "test" / "copy_001.wmo").read_bytes() == (
        project / "world" / "wmo" / "test" / "tent_001.wmo").read_bytes()
    # A group count that disagrees with the group table is refused before anything is written.
    w.groups.new()
    with pytest.raises(vostrel.InvalidEntityState):
        w.write(fs, FileKey("World/wmo/Test/Bad.wmo"))
    assert not (project / "world" / "wmo" / "test" / "bad.wmo").exists()
    with pytest.raises(TypeError, match="expected bytes, a bytes-like object, or a binary file-like"):
        back.read(fs, "World/wmo/Test/Tent.wmo")


@pytest.mark.parametrize("filesystem", [Expansion.Cata], ids=["Cata"], indirect=True)
def test_a_liquid_with_tiles_but_no_vertices_is_reported_and_refused(filesystem):
    fs, expansion, project = filesystem
    w = build(expansion, n_groups=1)
    liquid = w.groups[0].body.liquid
    liquid.vertices.resize(0)
    liquid.verts_dim.x = liquid.verts_dim.y = 0
    issues = [(i.path, i.message) for i in w.validate().issues]
    assert ("groups[0].body.liquid", "vertex grid 0x0 is not one larger per axis than the tile grid 1x1") in issues
    with pytest.raises(vostrel.InvalidEntityState, match="group 0: liquid holds 1 tiles and no vertices"):
        w.write(fs, FileKey("World/wmo/Test/Pool.wmo"))
    assert not any(project.rglob("*.wmo"))
    with pytest.raises(vostrel.InvalidEntityState, match="a liquid without vertices is not written"):
        w.groups[0].write()
    # Given vertices again, it saves and reads back whole.
    liquid.verts_dim.x = liquid.verts_dim.y = 2
    liquid.vertices.resize(4)
    w.write(fs, FileKey("World/wmo/Test/Pool.wmo"))
    back = wmo.WMO.for_version(expansion)
    back.read(fs, FileKey("World/wmo/Test/Pool.wmo"))
    assert back.groups[0].body.liquid == liquid and back.validate().error_count == 0


def open_client(build_dir, tmp_path, expansion):
    client = make_client(build_dir, tmp_path / "client", expansion)
    (tmp_path / "project").mkdir(parents=True, exist_ok=True)
    (tmp_path / "listfile.csv").touch()  # a CASC client keeps the FileDataIDs of new files there
    return FileSystem.open(FileSystemSettings(client, vostrel.to_client_version(expansion),
                                              project_directory=tmp_path / "project",
                                              listfile_csv=tmp_path / "listfile.csv"))


@pytest.mark.parametrize("base", [0, 801], ids=["base-0", "base-held"])
def test_a_casc_save_keeps_the_level_of_detail_entries_as_read(build_dir, tmp_path, base):
    # The group's entry is given the id its file was saved under where it holds 0; an id held is written as held.
    w = build(Expansion.Bfa, n_groups=1)
    w.root.group_fdids.extend([base, 802, 803])  # one group, two level-of-detail levels
    key = FileKey("World/wmo/Test/Keep.wmo")
    with open_client(build_dir, tmp_path, Expansion.Bfa) as fs:
        w.write(fs, key)
        back = wmo.WMO.for_version(Expansion.Bfa)
        back.read(fs, key)
        group_id = fs.resolve(FileKey("world/wmo/test/keep_000.wmo")).fdid
        assert list(back.root.group_fdids) == [base or group_id.value, 802, 803]
        assert written(back)[1] == written(w)[1]


def test_ids_that_cannot_reach_a_group_fall_back_to_its_name(build_dir, tmp_path):
    w = build(Expansion.Legion)
    w.root.group_fdids.extend([901, 902, 911, 912])
    # Saved through an MPQ-era client, which has no FileDataIDs at all.
    key = FileKey("World/wmo/Test/Keep.wmo")
    with open_client(build_dir, tmp_path / "mpq", Expansion.Wotlk) as fs:
        w.write(fs, key)
        back = wmo.WMOLegion()
        back.read(fs, key)
        assert written(back) == written(w) and list(back.root.group_fdids) == [901, 902, 911, 912]
    # Copied by name into the project directory of a client whose storage and
    # listfile know none of the ids.
    root, groups = written(w)
    placed = tmp_path / "casc" / "project" / "world" / "wmo"
    placed.mkdir(parents=True)
    (placed / "keep.wmo").write_bytes(root)
    for i, group in enumerate(groups):
        (placed / f"keep_{i:03}.wmo").write_bytes(group)
    with open_client(build_dir, tmp_path / "casc", Expansion.Legion) as fs:
        back = wmo.WMOLegion()
        back.read(fs, FileKey("world/wmo/keep.wmo"))
        assert written(back) == (root, groups)


def model_listing_one_skin_many_times(fs, project):
    """A model whose shell lists its one skin file as each of 200 LOD skins besides its view."""
    model = m2.M2Legion()
    model.root.vertices.resize(2)
    skin = model.skins.new()
    skin.profile.vertices.extend(range(2))
    skin.profile.indices.extend([0, 1] * 4000)
    model.write(fs, FileKey("Creature/Bear/Bear.m2"))
    path = project / "creature" / "bear" / "bear.m2"
    shell = m2.chunked.M2ChunkedFileLegion()
    shell.read(path.read_bytes())
    shell.skin_fdids.extend([shell.skin_fdids[0]] * 200)
    path.write_bytes(shell.write())
    return m2.M2Legion(), FileKey("Creature/Bear/Bear.m2")


def object_listing_one_group_many_times(fs, project):
    """A world object whose root lists its one group file for each of 200 groups."""
    w = build(Expansion.Legion, n_groups=1)
    w.groups[0].body.vertices.extend([C3Vector(1, 2, 3)] * 1500)
    key = FileKey("World/wmo/Test/Many.wmo")
    w.write(fs, key)
    group_id = fs.resolve(FileKey("world/wmo/test/many_000.wmo")).fdid
    path = project / "world" / "wmo" / "test" / "many.wmo"
    root = wmo.root.WMORootLegion()
    root.read(path.read_bytes())
    root.group_infos.extend([root.group_infos[0]] * 199)
    root.group_fdids.clear()
    root.group_fdids.extend([group_id.value] * 200)
    path.write_bytes(root.write())
    return wmo.WMOLegion(), key


# A file listed again is read once and each further entry holds a copy: past
# a small multiple of the bytes read, models and world objects alike refuse
# the read with one error, whatever kind of satellite repeats.
@pytest.mark.parametrize("listing", [model_listing_one_skin_many_times, object_listing_one_group_many_times],
                         ids=["model", "world object"])
def test_a_file_listed_past_the_copy_budget_raises_offset_out_of_bounds(open_client, listing):
    fs, project = open_client(Expansion.Legion)
    with fs:
        entity, key = listing(fs, project)
        with pytest.raises(vostrel.OffsetOutOfBounds, match="listed more than once exceed what the"):
            entity.read(fs, key)


# --- view safety ------------------------------------------------------------------------------

def test_a_group_view_follows_its_vector_and_keeps_it_once_gone():
    w = build(Expansion.Wotlk)
    g = w.groups[0]
    body = g.body
    header = body.header
    batch = body.batches[0]
    vertex = body.liquid.vertices[3]
    tiles = body.liquid.tiles
    uvs = body.texcoords[0]
    w.groups.extend([G.WMOGroupVanillaToWotlk()] * 100)  # reallocates: the views follow
    assert g.body.vertices[0].y == 1 and header.int_batch_count == 1 and batch.count == 3 and vertex.height == 1.5
    assert len(tiles) == 1 and uvs[2].x == 0.5
    w.groups.clear()
    # The dropped group stays with its views, each under its owner as it was.
    assert g.body.vertices[0].y == 1 and header.int_batch_count == 1 and batch.count == 3 and vertex.height == 1.5
    assert len(tiles) == 1 and uvs[2].x == 0.5 and body.texcoords[0][2].x == 0.5
    batch.count = 4
    assert g.body.batches[0].count == 4 and len(w.groups) == 0


def test_a_read_replaces_and_detaches_member_views():
    w = build(Expansion.Legion)
    root, sinks = io.BytesIO(), [io.BytesIO(), io.BytesIO()]
    w.write(root, sinks)
    g = w.groups[1]
    material = w.root.materials[0]
    vertices = g.body.liquid.vertices
    shader, count = material.shader, len(vertices)
    w.read(root.getvalue(), [s.getvalue() for s in sinks[:1]])
    # What the views showed stays with them, detached from the object read again.
    assert len(w.groups) == 1 and len(g.body.liquid.vertices) == count
    material.shader = shader + 1
    w.root.materials.clear()
    assert material.shader == shader + 1 and len(vertices) == count


def test_the_object_behind_a_view_stays_alive():
    groups = build(Expansion.Mop).groups
    gc.collect()
    assert len(groups) == 2 and groups[1].body.vertices[0].x == 1
    liquid = wmo.WMOMop().groups.new().body.liquid
    gc.collect()
    liquid.vertices.resize(2)
    assert len(liquid.vertices) == 2


def test_a_numpy_export_pins_its_vector():
    w = build(Expansion.Bfa)
    root, sinks = io.BytesIO(), [io.BytesIO(), io.BytesIO()]
    w.write(root, sinks)
    indices = w.groups[0].body.indices
    exported = np.asarray(indices)
    assert exported.tolist() == [0, 1, 2]
    with pytest.raises(BufferError):
        indices.resize(1000)
    # The export also pins every vector its own vector lives in.
    with pytest.raises(BufferError):
        w.groups.clear()
    with pytest.raises(BufferError):
        w.read(root.getvalue(), [s.getvalue() for s in sinks])
    assert exported.tolist() == [0, 1, 2] and len(w.groups) == 2
    del exported
    gc.collect()
    w.groups.clear()
    assert len(w.groups) == 0


# --- the real sample --------------------------------------------------------------------------

@pytest.mark.skipif(not os.environ.get("VOSTREL_SAMPLES"), reason="VOSTREL_SAMPLES is unset")
def test_the_sample_reads_whole_saves_and_rereads_equal(build_dir, tmp_path):
    samples = pathlib.Path(os.environ["VOSTREL_SAMPLES"]) / "3.3.5"
    project = tmp_path / "project"
    (project / "world" / "wmo").mkdir(parents=True)
    for name in ("trolltent.wmo", "trolltent_000.wmo"):
        shutil.copy(samples / name, project / "world" / "wmo" / name)
    client = make_client(build_dir, tmp_path / "client", Expansion.Wotlk)
    with FileSystem.open(FileSystemSettings(client, versions.wotlk, project_directory=project)) as fs:
        w = wmo.WMO.for_version(Expansion.Wotlk)
        w.read(fs, FileKey("world/wmo/trolltent.wmo"))
        assert type(w) is wmo.WMOVanillaToWotlk
        assert len(w.groups) == len(w.root.group_infos) == 1
        assert w.root.mver == 17 and w.groups[0].mver == 17 and len(w.root.materials) > 0
        body = w.groups[0].body
        assert len(body.indices) == 3 * len(body.polys) > 0
        assert len(body.normals) == len(body.vertices) > 0
        assert sum(b.count for b in body.batches) <= len(body.indices)
        report = w.validate()
        assert report.error_count == 0, [str(i) for i in report.issues]
        w.write(fs, FileKey("world/wmo/copy/trolltent.wmo"))
        for name in ("trolltent.wmo", "trolltent_000.wmo"):
            assert (project / "world" / "wmo" / "copy" / name).read_bytes() == (samples / name).read_bytes()
        again = wmo.WMO.for_version(Expansion.Wotlk)
        again.read(fs, FileKey("world/wmo/copy/trolltent.wmo"))
        assert again == w
