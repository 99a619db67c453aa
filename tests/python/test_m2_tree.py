"""The vostrel.formats.m2 module tree: classes, properties, entity operations and view safety (the texts are
pinned by the golden surface)."""

import copy
import gc

import numpy as np
import pytest

import vostrel
from vostrel.formats import m2
from vostrel.formats.common import C3Vector

from conftest import era_class

R = m2.root.record

TREE = {
    m2: ["SkelParentData", "Skeleton", "SkelHeaderLegionPlus", "SkelSequencesLegionPlus", "SkelBonesLegionPlus",
         "SkelAttachmentsLegionPlus", "SkeletonLegionPlus"],
    m2.root: ["M2Root", "M2RootVanilla", "M2RootTbc", "M2RootWotlk", "M2RootCataToMop", "M2RootWod",
              "M2RootLegionPlus"],
    m2.root.record: [
        "M2Range", "M2Bounds", "M2Loop", "M2CompQuat", "M2Box", "M2Vec2FP69", "M2Vertex", "M2Material", "M2Texture",
        "M2SequenceFallback", "M2SplineKeyC3Vector", "M2SplineKeyFloat", "FBlockC3Vector", "FBlockC2Vector",
        "FBlockFixed16", "FBlockUInt16",
        *[f"M2Track{v}{era}" for era in ("VanillaToTbc", "WotlkPlus")
          for v in ("C3Vector", "C4Quaternion", "CompQuat", "Float", "Fixed16", "UInt8", "UInt16", "SplineC3Vector",
                    "SplineFloat")],
        *[f"{r}{era}" for era in ("VanillaToTbc", "WotlkPlus")
          for r in ("M2EventTrack", "M2Color", "M2TextureWeight", "M2TextureFlipbook", "M2TextureTransform",
                    "M2Attachment", "M2Event", "M2Light", "M2Ribbon")],
        "M2SequenceVanillaToTbc", "M2SequenceWotlkToMop", "M2SequenceWodPlus", "M2CompBoneVanilla", "M2CompBoneTbc",
        "M2CompBoneWotlkPlus", "M2CameraVanillaToTbc", "M2CameraWotlk", "M2CameraCataPlus", "M2ParticleVanilla",
        "M2ParticleTbc", "M2ParticleWotlk", "M2ParticleCataPlus"],
    m2.chunked: ["M2ChunkedFile", "M2ChunkedFileLegion", "M2ChunkedFileBfa", "M2ChunkedFileShadowlands",
                 "M2ChunkedFileDragonflight",
                 era_class(m2.chunked.M2ChunkedFile, vostrel.Expansion.TheWarWithin).__name__],
    m2.chunked.record: ["AnimFileEntry", "M2ExtendedParticleSimple", "M2ExtendedParticle", "M2LightDetail",
                        "Exp2Data", "PabcData", "PsbcData", "Pgd1Data"],
    m2.skin: ["M2Batch", "M2ShadowBatch", "Skin", "M2SkinSectionVanilla", "M2SkinSectionTbcPlus",
              "M2SkinProfileVanilla", "M2SkinProfileTbcToWotlk", "M2SkinProfileCataPlus", "SkinWotlk",
              "SkinCataPlus"],
    m2.bone: ["BoneFilePrelude", "BoneFile"],
}
ALL_CLASSES = [getattr(mod, name) for mod, names in TREE.items() for name in names]


def test_every_class_of_the_tree_is_bound_where_it_belongs():
    for mod, names in TREE.items():
        for name in names:
            cls = getattr(mod, name)
            assert isinstance(cls, type) and cls.__name__ == name and cls.__module__ == mod.__name__
    assert not hasattr(m2, "detail")
    enums = {m2.root: ["GlobalFlags"], m2.root.record: ["BoneFlags", "MaterialFlags", "SequenceFlags"]}
    for mod, names in enums.items():
        for name in names:
            assert issubclass(getattr(mod, name), int)


def test_members_without_a_python_face():
    assert not hasattr(m2.skin.SkinWotlk, "magic")
    assert not hasattr(m2.SkeletonLegionPlus, "bone_chunk") and not hasattr(m2.SkeletonLegionPlus, "attachment_chunk")
    assert not hasattr(m2.chunked.M2ChunkedFileLegion, "md21")
    for cls in ROOT_CLASSES:
        assert not hasattr(cls, "magic") and not hasattr(cls, "num_skin_profiles"), cls.__name__


ROOT_CLASSES = [m2.root.M2RootVanilla, m2.root.M2RootTbc, m2.root.M2RootWotlk, m2.root.M2RootCataToMop,
                m2.root.M2RootWod, m2.root.M2RootLegionPlus]


@pytest.mark.parametrize("cls", ROOT_CLASSES, ids=lambda c: c.__name__)
def test_members_of_era_parts_address_their_own_storage(cls):
    # The era parts are bases of the body: their members sit after the other
    # bases, so a property must measure from the class, not from the part.
    root = cls()
    has_combos = hasattr(cls, "texture_combiner_combos")
    has_fallbacks = hasattr(cls, "playable_animation_lookup")
    if has_combos:
        root.global_flags = 0x8  # the combos block is written only under this flag
        root.texture_combiner_combos.append(40)
    if has_fallbacks:
        root.playable_animation_lookup.append(R.M2SequenceFallback(fallback_animation_id=5, flags=1))
    root.key_bone_lookup.append(7)
    again = cls()
    again.read(root.write())
    for r in (root, again):
        assert list(r.key_bone_lookup) == [7]
        if has_combos:
            assert list(r.texture_combiner_combos) == [40]
        if has_fallbacks:
            assert [(f.fallback_animation_id, f.flags) for f in r.playable_animation_lookup] == [(5, 1)]


# --- values ---------------------------------------------------------------------------------------

def test_defaults():
    t = R.M2TrackFloatWotlkPlus()
    assert (t.interpolation_type, t.global_sequence, len(t.timestamps), len(t.values)) == (0, 65535, 0, 0)
    assert R.M2EventTrackWotlkPlus().global_sequence == 65535
    light = R.M2LightVanillaToTbc()
    assert (light.type, light.bone, light.visibility.global_sequence) == (1, -1, 65535)
    assert light == R.M2LightVanillaToTbc(type=1, bone=-1)
    p = m2.chunked.record.M2ExtendedParticleSimple()
    assert (p.z_source, p.color_mult, p.alpha_mult) == (0.0, 1.0, 1.0)
    assert R.M2Range(1) == R.M2Range(1, 0) and R.M2Range(maximum=5).maximum == 5
    assert m2.bone.BoneFilePrelude().version == 1 and m2.bone.BoneFile().prelude.version == 1
    parent = m2.SkelParentData()
    assert (list(parent.padding0), parent.parent_skel_file_id, list(parent.padding1)) == ([0] * 8, 0, [0] * 4)
    assert R.M2Texture().filename == "" and R.M2Texture(0, 2, "a.blp").flags == 2
    with pytest.raises(TypeError):
        R.M2Texture(0, 0)
    with pytest.raises(TypeError):
        R.M2TrackFloatWotlkPlus(interpolation_type=0, global_sequence=1)


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


# (class, integer member, accepted values, refused values)
INTEGERS = [
    (R.M2EventTrackWotlkPlus, "global_sequence", [0, 65535, Index(7), np.uint16(3)], [-1, 65536, "1", 1.5, None]),
    (m2.skin.M2Batch, "color_index", [65535], [-1]),
    (m2.skin.M2Batch, "priority_plane", [-128, 127], [-129, 128]),
    (R.M2Range, "minimum", [0, 2**32 - 1, Index(5)], [2**32, 1.5, "3"]),
    (R.M2LightWotlkPlus, "bone", [-1, -32768], [32768]),
]


@pytest.mark.parametrize("cls, member, good, bad", INTEGERS)
def test_integer_properties_take_indexes_in_range_only(cls, member, good, bad):
    obj = cls()
    for value in good:
        setattr(obj, member, value)
        assert getattr(obj, member) == int(value.__index__() if hasattr(value, "__index__") else value)
    kept = getattr(obj, member)
    for value in bad:
        # An int beyond the member's range overflows it; what is no int is of the wrong type.
        with pytest.raises(OverflowError if isinstance(value, int) else TypeError):
            setattr(obj, member, value)
        assert getattr(obj, member) == kept


ENTITIES = [m2.skin.SkinWotlk, m2.skin.SkinCataPlus, m2.SkelHeaderLegionPlus, m2.SkelSequencesLegionPlus,
            m2.SkelBonesLegionPlus, m2.SkelAttachmentsLegionPlus, m2.chunked.record.Exp2Data,
            m2.chunked.record.PabcData, m2.chunked.record.PsbcData, m2.chunked.record.Pgd1Data,
            m2.root.M2RootVanilla, m2.root.M2RootTbc, m2.root.M2RootWotlk, m2.root.M2RootCataToMop,
            m2.root.M2RootWod, m2.root.M2RootLegionPlus, m2.SkeletonLegionPlus, m2.chunked.M2ChunkedFileLegion,
            era_class(m2.chunked.M2ChunkedFile, vostrel.Expansion.TheWarWithin), m2.bone.BoneFile]


@pytest.mark.parametrize("cls", ENTITIES, ids=lambda c: c.__name__)
def test_entities_round_trip_and_copy(cls):
    obj = cls()
    data = obj.write()
    again = cls()
    again.read(data)
    # A chunked entity read back also holds the chunk order it read: compare its bytes.
    assert again == obj or again.write() == data
    again.read(bytearray(data))
    again.read(memoryview(data))
    assert again.write() == data
    with pytest.raises(TypeError):
        again.read("text")
    deep = copy.deepcopy(obj)
    assert deep == obj and type(deep) is cls
    # A file entity starts empty and is read: no keyword constructor.
    with pytest.raises(TypeError):
        cls(1)


def test_a_skin_keeps_shadow_batches_only_where_its_layout_does():
    for cls, kept in ((m2.skin.SkinWotlk, 0), (m2.skin.SkinCataPlus, 1)):
        skin = cls()
        skin.profile.shadow_batches.new().submesh_id = 3
        back = cls()
        back.read(skin.write())
        assert len(back.profile.shadow_batches) == kept
        assert skin.write()[:4] == b"SKIN"


def test_a_payload_writes_its_slot_and_elements():
    p = m2.chunked.record.Pgd1Data()
    assert p.write() == bytes(8)
    p.geosets.extend([1, 2, 3])
    data = p.write()
    assert data == (3).to_bytes(4, "little") + (16).to_bytes(4, "little") + bytes(8) + b"\x01\x00\x02\x00\x03\x00"
    with pytest.raises(vostrel.OffsetOutOfBounds, match="geosets"):
        p.read(data[:4])
    # A failed read leaves no half-decoded payload behind: one that took nothing leaves the payload as it was.
    assert list(p.geosets) == [1, 2, 3]
    p.read(data)
    assert list(p.geosets) == [1, 2, 3]
    with pytest.raises(AttributeError):
        p.geosets = [4]


def test_entity_vectors_are_read_only_properties_and_records_copy_in():
    bones = m2.SkelBonesLegionPlus()
    with pytest.raises(AttributeError):
        bones.bones = []
    bones.bones.new().key_bone_id = 4
    assert bones.bones[0].key_bone_id == 4
    light = R.M2LightWotlkPlus()
    track = R.M2TrackC3VectorWotlkPlus()
    track.values.append([C3Vector(1, 2, 3)])
    light.ambient_color = track
    track.values.clear()
    assert light.ambient_color.values[0][0].z == 3.0
    with pytest.raises(TypeError):
        light.ambient_color = R.M2TrackFloatWotlkPlus()


# --- view safety ----------------------------------------------------------------------------------

def test_a_stale_element_view_keeps_its_value_instead_of_reading_freed_memory():
    root = m2.root.M2RootWotlk()
    for i in range(4):
        root.bones.new().key_bone_id = i
    bone = root.bones[3]
    translation = bone.translation
    timestamps = translation.timestamps
    timestamps.append([5])
    root.bones.extend([R.M2CompBoneWotlkPlus()] * 200)  # reallocates: the views follow
    assert bone.key_bone_id == 3 and list(timestamps[0]) == [5]
    sequence = translation.global_sequence
    root.bones.resize(2)  # the dropped bone stays with its views
    assert (bone.key_bone_id, translation.global_sequence, len(timestamps)) == (3, sequence, 1)
    kept = root.bones[1]
    pivot = kept.pivot.x
    root.read(m2.root.M2RootWotlk().write())  # replaces every member
    assert kept.pivot.x == pivot and len(root.bones) == 0


def test_a_member_view_keeps_its_owner_alive():
    profile = m2.skin.SkinCataPlus().profile
    batches = profile.batches
    gc.collect()
    batches.new().material_layer = 2
    assert profile.batches[0].material_layer == 2


def test_a_numpy_export_pins_its_vector():
    root = m2.root.M2RootCataToMop()
    root.collision_vertices.resize(4)
    root.collision_triangles.extend([0, 1, 2])
    for vector in (root.collision_vertices, root.collision_triangles):
        exported = np.asarray(vector)
        with pytest.raises(BufferError):
            vector.resize(1000)
        with pytest.raises(BufferError):
            root.read(m2.root.M2RootCataToMop().write())
        del exported
        gc.collect()
        vector.resize(1000)
    assert len(root.collision_triangles) == 1000
    track = R.M2TrackFloatWotlkPlus()
    track.values.append([1.0, 2.0])
    inner = np.asarray(track.values[0])
    with pytest.raises(BufferError):
        track.values.clear()
    with pytest.raises(BufferError):
        track.values = [[3.0]]
    assert inner.tolist() == [1.0, 2.0]


# (object, member path, class name of the vector it returns): one vector class per layout of a record.
VECTOR_CLASSES = [
    (m2.root.M2RootWotlk, "bones", "VectorM2CompBoneWotlk"),
    (m2.root.M2RootTbc, "bones", "VectorM2CompBoneTbc"),
    (m2.root.M2RootVanilla, "sequences", "VectorM2SequenceVanilla"),
    (m2.SkelSequencesLegionPlus, "sequences", "VectorM2SequenceWod"),
    (m2.SkelAttachmentsLegionPlus, "attachments", "VectorM2AttachmentWotlk"),
    (m2.skin.M2SkinProfileVanilla, "submeshes", "VectorM2SkinSectionVanilla"),
    (m2.skin.M2SkinProfileCataPlus, "submeshes", "VectorM2SkinSectionTbc"),
    (m2.root.M2RootCataToMop, "particle_emitters", "VectorM2ParticleCata"),
    (R.M2TrackSplineFloatVanillaToTbc, "values", "VectorVostrelFormatsM2RootRecordM2SplineKeyFloat"),
    (R.M2TrackCompQuatWotlkPlus, "values", "VectorSequenceArrayVostrelFormatsM2RootRecordM2CompQuat"),
    (m2.chunked.M2ChunkedFileBfa, "texture_ac", "VectorArrayUnsignedCharx2"),
]


@pytest.mark.parametrize("cls, member, name", VECTOR_CLASSES)
def test_vector_classes_are_named_by_the_first_release_of_their_layout(cls, member, name):
    vector = getattr(cls(), member)
    assert type(vector).__name__ == name and type(vector) is getattr(vostrel, name)


@pytest.mark.parametrize("access", [
    lambda o: o.name, lambda o: setattr(o, "name", "x"), lambda o: o.bones, lambda o: o.bounding_box,
    lambda o: setattr(o, "bounding_box", vostrel.formats.common.CAaBox()), copy.copy, copy.deepcopy,
])
def test_a_subclass_that_never_built_its_native_value_is_refused(access):
    class Unbuilt(m2.root.M2RootWotlk):
        def __init__(self):
            pass
    with pytest.raises(TypeError, match="holds no native value"):
        access(Unbuilt())

    class Built(m2.root.M2RootWotlk):
        def __init__(self):
            super().__init__()
    access(Built())


def test_skeleton_effective_tables_are_copies_of_own_or_parent():
    skel = m2.SkeletonLegionPlus()
    assert len(skel.effective_anim_fdids()) == 0 and len(skel.effective_bone_fdids()) == 0
    skel.parent_anim_fdids.new().file_id = 5
    skel.parent_bone_fdids.append(9)
    anims = skel.effective_anim_fdids()
    assert [e.file_id for e in anims] == [5] and list(skel.effective_bone_fdids()) == [9]
    anims.new()
    assert len(skel.parent_anim_fdids) == 1 and len(skel.anim_fdids) == 0
    skel.anim_fdids.new().file_id = 7
    skel.bone_fdids.append(3)
    assert [e.file_id for e in skel.effective_anim_fdids()] == [7] and list(skel.effective_bone_fdids()) == [3]


@pytest.mark.parametrize("enum, first, count", [
    (m2.root.GlobalFlags, "    TiltX: Tilt the model over X (flying mounts).", 9),
    (R.BoneFlags, "    IgnoreParentTranslate: Do not inherit parent translation.", 11),
    (R.MaterialFlags, "    Unlit: No lighting.", 6),
    (R.SequenceFlags, "    SetsRuntimeBlend: Sets 0x80 when loaded (M2Init).", 11),
])
def test_flag_enums_document_their_members(enum, first, count):
    lines = enum.__doc__.splitlines()
    at = lines.index("Attributes:")
    assert lines[at + 1] == first and len(lines) - at - 1 == count == len(enum.__members__)
    assert enum.__doc__.endswith("\n")
    assert m2.root.GlobalFlags(0x2000) is m2.root.GlobalFlags.ChunkedAnimFiles
    with pytest.raises(ValueError):
        m2.root.GlobalFlags(0x4)


@pytest.mark.parametrize("access", [len, bool, repr, lambda v: v.clear(), lambda v: v.reserve(4),
                                    lambda v: v.resize(2), lambda v: v.__delitem__(0)])
def test_a_vector_subclass_that_never_built_its_native_value_is_refused(access):
    class Unbuilt(vostrel.VectorC3Vector):
        def __init__(self):
            pass
    with pytest.raises(TypeError, match="holds no native value"):
        access(Unbuilt())

    class Built(vostrel.VectorC3Vector):
        def __init__(self):
            super().__init__([vostrel.formats.common.C3Vector()])
    access(Built())


@pytest.mark.parametrize("store", [
    lambda v, u: v.append(u), lambda v, u: v.extend([u]), lambda v, u: v.insert(0, u),
    lambda v, u: v.__setitem__(0, u), lambda v, u: v.__setitem__(slice(0, 1), [u]),
    lambda v, u: vostrel.VectorC3Vector([u]),
])
def test_a_value_that_never_built_its_native_value_is_not_stored(store):
    class Unbuilt(C3Vector):
        def __init__(self):
            pass
    v = vostrel.VectorC3Vector([C3Vector(1, 2, 3)])
    with pytest.raises(TypeError, match="holds no native value"):
        store(v, Unbuilt())
    assert len(v) == 1 and v[0] == C3Vector(1, 2, 3)


def test_a_model_part_that_never_built_its_native_value_is_not_stored():
    class Unbuilt(m2.root.M2RootWotlk):
        def __init__(self):
            pass
    model = m2.M2Wotlk()
    model.root.name = "kept"
    with pytest.raises(TypeError, match="holds no native value"):
        model.root = Unbuilt()
    assert model.root.name == "kept"
