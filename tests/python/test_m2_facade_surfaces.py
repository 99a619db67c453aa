"""The model surfaces as scripts meet them: whole models, bodies, bones, particle emitters, sequences, cameras,
ribbon emitters and skin sections. Edits through views reach the model, assignments copy, and a view of an
element that has left its list raises instead of touching freed memory."""

import copy
import gc

import pytest

import vostrel
from vostrel.formats import m2
from vostrel.formats.common import C3Vector

R = m2.root.record
S = m2.skin

# --- members by layout ----------------------------------------------------------------------------------------

# (class, members it has, members it lacks)
LAYOUTS = [
    (R.M2CompBoneVanilla, ["key_bone_id", "submesh_id", "pivot"], ["bone_name_crc"]),
    (R.M2ParticleVanilla, ["spin", "mid_point", "particle_type"], ["particle_color_index", "base_spin"]),
    (R.M2ParticleTbc, ["particle_color_index", "color_values"], ["lifespan_variation", "color_track"]),
    (R.M2ParticleWotlk, ["head_or_tail", "color_track", "spin_speed"], ["spin", "multi_tex_scale"]),
    (R.M2ParticleCataPlus, ["multi_tex_scale", "multi_tex_scroll_mid"],
     ["particle_type", "head_or_tail", "spin", "mid_point"]),
    (R.M2SequenceVanillaToTbc, ["start_timestamp", "end_timestamp", "blend_time"], ["duration", "blend_time_in"]),
    (R.M2SequenceWotlkToMop, ["duration", "blend_time"], ["start_timestamp", "blend_time_in"]),
    (R.M2SequenceWodPlus, ["duration", "blend_time_in", "blend_time_out"], ["blend_time", "end_timestamp"]),
    (S.M2SkinSectionVanilla, ["center_position"], ["sort_center_position", "sort_radius"]),
    (m2.M2Tbc, ["root"], ["skins", "chunks"]),
    (m2.M2Wod, ["root", "skins"], ["chunks", "lod_skins", "phys", "skel", "bone_files"]),
]


@pytest.mark.parametrize("cls, has, lacks", LAYOUTS, ids=lambda x: getattr(x, "__name__", ""))
def test_each_layout_has_its_own_members(cls, has, lacks):
    obj = cls()
    for name in has:
        getattr(obj, name)
    for name in lacks:
        with pytest.raises(AttributeError):
            getattr(obj, name)
        with pytest.raises(AttributeError):
            setattr(obj, name, 0)


# (class, member, values stored as given, values refused: an int beyond the range with OverflowError, another
# value with TypeError)
RANGES = [
    (R.M2CompBoneWotlkPlus, "parent_bone", [-1, 32767], [32768, 1.0]),
    (R.M2CompBoneTbc, "submesh_id", [65535], [-1]),
    (R.M2CompBoneVanilla, "flags", [4294967295], [-1]),
    (R.M2ParticleVanilla, "blending_type", [300], [-1]),
    (R.M2ParticleTbc, "blending_type", [255], [300]),
    (R.M2ParticleCataPlus, "particle_id", [4294967295], [-1]),
    (R.M2ParticleWotlk, "emitter_type", [4], [256]),
    (R.M2SequenceWotlkToMop, "frequency", [-32768, 32767], [40000]),
    (R.M2SequenceWodPlus, "alias_next", [65535], [-1, 65536]),
    (R.M2SequenceVanillaToTbc, "variation_next", [-1], [32768]),
    (R.M2CameraCataPlus, "type", [4294967295], [-1, 4294967296, "0"]),
    (R.M2RibbonVanillaToTbc, "ribbon_color_index", [-128, 127, -1], [200, -129]),
    (R.M2RibbonWotlkPlus, "texture_rows", [65535], [70000, 1.5]),
    (S.M2SkinSectionTbcPlus, "index_start", [0, 65535], [-1, 65536]),
]


@pytest.mark.parametrize("cls, member, good, bad", RANGES, ids=lambda x: getattr(x, "__name__", str(x)[:12]))
def test_integer_members_keep_their_width(cls, member, good, bad):
    obj = cls()
    for value in good:
        setattr(obj, member, value)
        assert getattr(obj, member) == value
    for value in bad:
        with pytest.raises(OverflowError if isinstance(value, int) else TypeError):
            setattr(obj, member, value)
        assert getattr(obj, member) == good[-1]


def test_defaults_of_the_records():
    for cls in (R.M2CompBoneVanilla, R.M2CompBoneTbc, R.M2CompBoneWotlkPlus):
        bone = cls()
        assert (bone.key_bone_id, bone.parent_bone, bone.flags, bone.submesh_id) == (-1, -1, 0, 0)
        assert bone == cls() and bone.translation.global_sequence == 65535
    with_pivot = R.M2CompBoneWotlkPlus(pivot=C3Vector(1, 2, 3), parent_bone=4)
    assert (with_pivot.pivot.z, with_pivot.parent_bone, with_pivot.key_bone_id) == (3.0, 4, -1)
    nan = R.M2CompBoneWotlkPlus(pivot=C3Vector(float("nan"), 0, 0))
    assert nan != copy.copy(nan)
    for cls in (R.M2ParticleVanilla, R.M2ParticleCataPlus):
        assert cls().particle_id == 4294967295 and cls() == cls()
    for cls in (R.M2SequenceVanillaToTbc, R.M2SequenceWotlkToMop, R.M2SequenceWodPlus):
        seq = cls()
        assert (seq.id, seq.movespeed, seq.is_alias(), seq.owns_anim_file()) == (0, 0.0, False, True)
        assert seq.variation_next == -1
    # A new compressed rotation is the identity, not a 120-degree turn.
    identity = (32767, 32767, 32767, -1)
    quat = R.M2CompQuat()
    assert (quat.x, quat.y, quat.z, quat.w) == identity
    added = vostrel.VectorM2CompQuat().new()
    assert (added.x, added.y, added.z, added.w) == identity
    for cls in (R.M2CameraVanillaToTbc, R.M2CameraWotlk, R.M2CameraCataPlus):
        assert (cls().type, cls().far_clip) == (0, 0.0)
    for cls in (R.M2RibbonVanillaToTbc, R.M2RibbonWotlkPlus):
        ribbon = cls()
        assert (ribbon.ribbon_id, ribbon.bone_index, list(ribbon.texture_indices)) == (4294967295, 0, [])
    section = S.M2SkinSectionTbcPlus(level=1, index_start=10)
    assert (section.level, section.index_start, section.sort_radius, section.center_position.x) == (1, 10, 0.0, 0.0)


@pytest.mark.parametrize("flags, alias, owns", [(0x40, True, False), (0, False, True), (0x20, False, False),
                                                (0x100, False, False), (0x10, False, False), (0x800, False, True)])
@pytest.mark.parametrize("cls", [R.M2SequenceVanillaToTbc, R.M2SequenceWotlkToMop, R.M2SequenceWodPlus],
                         ids=lambda c: c.__name__)
def test_sequence_predicates_follow_the_flags(cls, flags, alias, owns):
    seq = cls()
    seq.flags = flags
    assert (seq.is_alias(), seq.owns_anim_file()) == (alias, owns)


def test_values_of_other_layouts_are_refused():
    cases = [
        (R.M2CompBoneTbc(), "translation", R.M2TrackC3VectorWotlkPlus()),
        (R.M2CompBoneVanilla(), "rotation", R.M2TrackCompQuatVanillaToTbc()),
        (R.M2ParticleWotlk(), "tail_uv_anim", R.M2ParticleTbc().tail_uv_anim),
        (R.M2ParticleTbc(), "tail_uv_anim", R.M2ParticleWotlk().tail_uv_anim),
        (R.M2CameraCataPlus(), "fov", 0.8),
        (R.M2CameraCataPlus(), "fov", R.M2TrackSplineFloatVanillaToTbc()),
        (R.M2RibbonVanillaToTbc(), "height_above", R.M2TrackFloatWotlkPlus()),
        (R.M2RibbonWotlkPlus(), "texture_indices", [1, -2]),
        (R.M2SequenceWodPlus(), "replay", R.M2Bounds()),
        (S.M2SkinSectionTbcPlus(), "center_position", (1, 2, 3)),
        (m2.M2Legion(), "root", m2.root.M2RootWod()),
        (m2.M2Legion(), "chunks", m2.chunked.M2ChunkedFileBfa()),
        (m2.M2Legion(), "phys", b"bytes"),
        (m2.M2Legion(), "skins", []),
    ]
    for obj, member, value in cases:
        with pytest.raises((TypeError, AttributeError)):
            setattr(obj, member, value)
        assert obj == type(obj)()
    for member in ("skins", "lod_skins", "bone_files"):
        with pytest.raises(AttributeError):
            setattr(m2.M2Dragonflight(), member, [])
    for member in ("root", "chunks", "skins"):
        with pytest.raises(AttributeError):
            delattr(m2.M2Legion(), member)


# --- write-through and copies ---------------------------------------------------------------------------------

def particle(emitter):
    emitter.color_values[1].r = 9
    return emitter.color_values[1].r


# (owner factory, path to its list, edit of an element view returning what it set, read of an element)
ELEMENTS = [
    ("bones", m2.root.M2RootWotlk, "bones", lambda b: setattr(b, "key_bone_id", 7) or 7, lambda b: b.key_bone_id),
    ("bone translation", m2.root.M2RootTbc, "bones",
     lambda b: setattr(b.translation, "global_sequence", 2) or 2, lambda b: b.translation.global_sequence),
    ("particle ramp", m2.root.M2RootTbc, "particle_emitters", particle, lambda p: p.color_values[1].r),
    ("particle path", m2.root.M2RootCataToMop, "particle_emitters",
     lambda p: p.spline_points.append(C3Vector(1, 2, 3)) or 1, lambda p: len(p.spline_points)),
    ("sequence replay", m2.root.M2RootWod, "sequences",
     lambda s: setattr(s.replay, "minimum", 5) or 5, lambda s: s.replay.minimum),
    ("camera", m2.root.M2RootWotlk, "cameras",
     lambda c: setattr(c.position_base, "y", 4.0) or 4.0, lambda c: c.position_base.y),
    ("ribbon", m2.root.M2RootVanilla, "ribbon_emitters",
     lambda r: r.texture_indices.append(3) or [3], lambda r: list(r.texture_indices)),
    ("skin section", lambda: m2.skin.SkinCataPlus().profile, "submeshes",
     lambda s: setattr(s.center_position, "z", 2.0) or 2.0, lambda s: s.center_position.z),
    ("model skin", m2.M2Legion, "skins",
     lambda s: setattr(s.profile, "bone_count_max", 64) or 64, lambda s: s.profile.bone_count_max),
    ("model bone file", m2.M2Bfa, "bone_files", lambda f: f.bone_ids.append(12) or [12], lambda f: list(f.bone_ids)),
]


@pytest.mark.parametrize("owner, member, edit, read", [e[1:] for e in ELEMENTS], ids=[e[0] for e in ELEMENTS])
def test_edits_through_element_views_reach_the_owner(owner, member, edit, read):
    obj = owner()
    vector = getattr(obj, member)
    element = vector.new()
    set_to = edit(element)
    assert read(getattr(obj, member)[0]) == set_to
    # The views keep the owner alive.
    del obj, vector
    gc.collect()
    assert read(element) == set_to


@pytest.mark.parametrize("owner, member, edit, read", [e[1:] for e in ELEMENTS], ids=[e[0] for e in ELEMENTS])
def test_views_of_elements_that_left_their_list_keep_them(owner, member, edit, read):
    obj = owner()
    vector = getattr(obj, member)
    vector.new()
    vector.new()
    element = vector[1]
    for change in (lambda: vector.pop(), lambda: vector.clear()):
        vector.resize(2)
        element = vector[1]
        before = read(element)
        change()
        assert read(element) == before
        # An edit reaches the detached element, not the element now at its index.
        set_to = edit(element)
        assert read(element) == set_to
        vector.resize(2)
        assert read(vector[1]) == before
    # Growing the list moves its elements: the view follows its index instead of the old storage.
    vector.resize(2)
    element = vector[1]
    vector.extend([copy.copy(vector[0]) for _ in range(100)])
    set_to = edit(element)
    assert read(vector[1]) == set_to


def test_setters_copy_whole_values():
    bones = m2.root.M2RootWotlk().bones
    a, b = bones.new(), bones.new()
    a.translation.timestamps.append([1, 2])
    b.translation = a.translation
    a.translation.timestamps.clear()
    assert list(b.translation.timestamps[0]) == [1, 2]
    ribbon = R.M2RibbonWotlkPlus()
    indices = [4, 5]
    ribbon.material_indices = indices
    indices.append(6)
    assert list(ribbon.material_indices) == [4, 5]
    camera = R.M2CameraWotlk()
    where = C3Vector(1, 2, 3)
    camera.position_base = where
    where.x = 9
    assert camera.position_base.x == 1.0
    emitter = R.M2ParticleWotlk()
    emitter.spline_points = vostrel.VectorC3Vector([C3Vector(1, 1, 1)])
    assert len(emitter.spline_points) == 1
    seq = R.M2SequenceWotlkToMop()
    seq.movespeed = 0.1
    assert seq.movespeed != 0.1 and abs(seq.movespeed - 0.1) < 1e-7


def test_whole_model_views_and_copies():
    model = m2.M2Legion()
    root = model.root
    root.name = "Rabbit"
    assert model.root.name == "Rabbit"
    model.skins.append(m2.skin.SkinCataPlus())
    model.lod_skins.extend([m2.skin.SkinCataPlus()] * 2)
    assert (len(model.skins), len(model.lod_skins)) == (1, 2)
    other = m2.M2Legion()
    other.root.name = "Other"
    model.root = other.root
    other.root.name = "Changed later"
    # The view of the replaced root keeps what it showed.
    assert model.root.name == "Other" and root.name == "Rabbit"
    skel = m2.SkeletonLegionPlus()
    model.skel = skel
    skel.header_block.name = "later"
    assert model.skel.header_block.name == "" and model.skel is not skel
    chunks = m2.M2Legion().chunks
    gc.collect()
    assert type(chunks) is m2.chunked.M2ChunkedFileLegion
    dup = copy.deepcopy(model)
    assert dup == model and dup is not model
    dup.skins.clear()
    assert len(model.skins) == 1 and dup != model
    assert (m2.M2Wotlk() == m2.M2Wod()) is False


def test_whole_model_checks():
    model = m2.M2Wotlk()
    first, second = model.validate(), model.validate()
    assert first == second and first is not second and type(first) is vostrel.formats.ValidationReport
    assert model.ensure_valid() is None
    model.root.bone_lookup_table.append(40)  # no bone 40
    model.skins.new()
    report = model.validate()
    assert report.error_count > 0 and all(i.path.startswith(("root", "skins[")) for i in report.issues)
    before = copy.deepcopy(model)
    with pytest.raises(vostrel.InvalidEntityState) as info:
        model.ensure_valid()
    assert info.value.code == "InvalidEntityState" and str(info.value).startswith("entity fails validation with")
    assert model == before
    assert m2.M2.validate(model) == report
    with pytest.raises(TypeError, match="^expected a M2 instance$"):
        m2.M2.validate(m2.root.M2RootWotlk())


def test_text_that_is_not_utf8_raises_and_is_never_written_escaped():
    root = m2.root.M2RootWotlk()
    root.name = "caf_"
    data = bytearray(root.write())
    data[data.find(b"caf_") + 3] = 0xE9
    back = m2.root.M2RootWotlk()
    back.read(bytes(data))
    with pytest.raises(UnicodeDecodeError):
        back.name
    # Untouched, the name's bytes are written back as read; a str replaces them.
    assert back.write() == bytes(data)
    back.name = "caf\u00e9"
    assert "caf\u00e9".encode() in back.write()


def test_text_members_refuse_a_nul_character():
    # The file stores the name NUL-terminated: it would come back cut at the NUL.
    root = m2.root.M2RootWotlk()
    root.name = "kept"
    for text in ("a\0b", "\0", "end\0"):
        with pytest.raises(ValueError, match="cannot hold a NUL character"):
            root.name = text
        assert root.name == "kept"
    with pytest.raises(ValueError, match="cannot hold a NUL character"):
        vostrel.fs.FileSystemSettings("client", vostrel.versions.wotlk, casc_product="w\0w")


def test_the_alpha_cutoff_ramp_is_a_part_track_that_saves():
    rec = m2.chunked.record.M2ExtendedParticle()
    assert type(rec.alpha_cutoff) is R.M2PartTrackFixed16
    F = vostrel.formats.common.fixed16
    rec.alpha_cutoff.times.extend([F(0), F(32767)])
    rec.alpha_cutoff.values.extend([F(5), F(6)])
    shell = m2.chunked.M2ChunkedFileLegion()
    shell.extended_particles2.content.append(rec)
    back = m2.chunked.M2ChunkedFileLegion()
    back.read(shell.write())
    ramp = back.extended_particles2.content[0].alpha_cutoff
    assert ramp == rec.alpha_cutoff and [t.value for t in ramp.times] == [0, 32767]
