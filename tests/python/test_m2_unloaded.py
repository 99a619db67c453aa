"""Whole models read while one of their .anim files could not be loaded: the arrays their tracks keep of that
file stay with the bone and sequence that own them through every edit a script makes, travel with the body
into another model, and are never written where the saved model would not find them; keys given to an alias
are refused."""

import copy
import re

import pytest

import vostrel
from vostrel import FileKey
from vostrel.audit import Auditor
from vostrel.formats import m2
from vostrel.formats.common import C3Vector

E = vostrel.Expansion
KEY = FileKey("Creature/Bear/Bear.m2")
ANIM = ("creature", "bear", "bear0007-00.anim")
# By name up to 6.2.4 (MPQ chains, and a CASC storage for 6.2.4), by FileDataID from 7.3.5 on.
RELEASES = [E.Wotlk, E.Cata, E.Wod, E.Legion, E.Shadowlands]


def vectors(*xs):
    return [C3Vector(x, x, x) for x in xs]


def bear(release):
    """Three bones whose keys differ in every sequence; sequence 3 owns the .anim file (7, 0), 0 and 4 share
    (4, 1), 1 is an alias and 2 keeps its keys in the model."""
    model = m2.M2.for_version(release)
    root = model.root
    root.name = "bear"
    for seq_id, variation, flags in ((4, 1, 0), (5, 0, 0x40), (6, 0, 0x20), (7, 0, 0), (4, 1, 0x80)):
        seq = root.sequences.new()
        seq.id, seq.variation_index, seq.flags = seq_id, variation, flags
    for b in range(3):
        bone = root.bones.new()
        base = 10 * (b + 1)
        bone.translation.timestamps = [[0, base], [], [base + 1], [base + 2, base + 3], [base + 4]]
        bone.translation.values = [vectors(b, b), [], vectors(b), vectors(b + 0.5, b + 0.25), vectors(b)]
        bone.scale.timestamps = [[], [], [], [base + 5], []]
        bone.scale.values = [[], [], [], vectors(b + 2), []]
    if release >= E.Shadowlands:
        root.global_flags = 0x2000
    return model


def coloured_bear(release):
    """The bear with two colours whose colour and alpha tracks hold keys in every sequence but the alias."""
    model = bear(release)
    fixed = vostrel.formats.common.fixed16
    for c in range(2):
        colour = model.root.colors.new()
        base = 100 * (c + 1)
        colour.color.timestamps = [[base], [], [base + 1], [base + 2, base + 3], [base + 4]]
        colour.color.values = [vectors(c + 0.125), [], vectors(c), vectors(c + 0.75, c + 0.5), vectors(c)]
        colour.alpha.timestamps = [[base], [], [], [base + 5], []]
        colour.alpha.values = [[fixed(c)], [], [], [fixed(base)], []]
    return model


@pytest.fixture
def unloaded(open_client):
    """(file system, project, model saved whole, model read while its (7, 0) file was missing, anim path,
    the file's name in messages); the file is back in place once the read is done."""

    def make(release, build=bear):
        fs, project = open_client(release)
        whole = build(release)
        whole.write(fs, KEY)
        anim = project.joinpath(*ANIM)
        data = anim.read_bytes()
        anim.unlink()
        model = m2.M2.for_version(release)
        model.read(fs, KEY)
        anim.write_bytes(data)
        name = ("'creature\\bear\\bear0007-00.anim'" if release < E.Legion else
                f"FileDataID {fs.resolve(FileKey('creature/bear/bear0007-00.anim')).fdid.value}")
        return fs, project, whole, model, anim, name

    return make


def reread(fs, release, key=KEY):
    back = m2.M2.for_version(release)
    back.read(fs, key)
    return back


def errors_of(model):
    return [i.message for i in model.validate().issues if i.severity == vostrel.formats.ValidationSeverity.error]


def reorder(items, order, clone=copy.deepcopy):
    """Puts copies of `items` in `order` (indices), as a script reorders a list."""
    items[:] = [clone(items[i]) for i in order]


def reorder_sequences(root, order):
    """Reorders the sequences and every track's per-sequence arrays alike, the arrays themselves moved (an
    array made anew from a list of keys stands for no array kept in the file)."""
    reorder(root.sequences, order)
    for bone in root.bones:
        for track in (bone.translation, bone.rotation, bone.scale):
            if len(track.timestamps):
                reorder(track.timestamps, order, lambda array: array)
                reorder(track.values, order, lambda array: array)


def reverse_sequences_by_slices(root):
    """Reverses the sequences and every track's per-sequence lists by assignments to a backward slice."""
    root.sequences[::-1] = root.sequences
    for bone in root.bones:
        for track in (bone.translation, bone.rotation, bone.scale):
            if len(track.timestamps):
                track.timestamps[::-1] = track.timestamps
                track.values[::-1] = track.values[:]


def insert_sequence(root):
    """A sequence kept in the model, inserted first with empty arrays."""
    fresh = copy.deepcopy(root.sequences[2])
    fresh.id = 9
    root.sequences.insert(0, fresh)
    for bone in root.bones:
        for track in (bone.translation, bone.rotation, bone.scale):
            if len(track.timestamps):
                track.timestamps.insert(0, [])
                track.values.insert(0, [])


def remove_sequence(root, i):
    del root.sequences[i]
    for bone in root.bones:
        for track in (bone.translation, bone.rotation, bone.scale):
            if len(track.timestamps) > i:
                del track.timestamps[i]
                del track.values[i]


def copy_kept_arrays(track):
    track.timestamps[3] = copy.copy(track.timestamps[3])
    track.values[3] = copy.deepcopy(track.values[3])


def copy_per_sequence_lists(track):
    track.timestamps = copy.deepcopy(track.timestamps)
    track.values = copy.copy(track.values)


# (what a script does, edit of the body) -- the same edit applied to the whole model gives what the save must
# read back once the file is there again.
EDITS = [
    ("bones reversed", lambda r: reorder(r.bones, [2, 1, 0])),
    ("two bones swapped", lambda r: reorder(r.bones, [1, 0, 2])),
    ("a bone replaced by a copy of another", lambda r: r.bones.__setitem__(2, copy.deepcopy(r.bones[0]))),
    ("a bone inserted first", lambda r: r.bones.insert(0, type(r.bones[0])())),
    ("the first bone removed", lambda r: r.bones.__delitem__(0)),
    ("every bone removed", lambda r: r.bones.clear()),
    ("sequences reversed with their arrays", lambda r: reorder_sequences(r, [4, 3, 2, 1, 0])),
    ("sequences reversed by backward slices", reverse_sequences_by_slices),
    ("a sequence inserted first with its arrays", insert_sequence),
    ("the first sequence removed with its arrays", lambda r: remove_sequence(r, 0)),
    # Copies of the kept arrays, and of the lists that hold them, stand for what their source stood for.
    ("the unloaded sequence's arrays of a bone replaced by their copies",
     lambda r: copy_kept_arrays(r.bones[1].translation)),
    ("a bone's per-sequence lists replaced by their copies", lambda r: copy_per_sequence_lists(r.bones[2].scale)),
    # Arrays made anew stand for nothing kept in the file: the bone's keys of that sequence are dropped.
    ("the unloaded sequence's arrays of a bone made anew", lambda r: r.bones[1].translation.timestamps.__setitem__(
        3, []) or r.bones[1].translation.values.__setitem__(3, [])),
    ("a key added to a loaded sequence", lambda r: r.bones[1].translation.timestamps[0].append(99)
     or r.bones[1].translation.values[0].append(C3Vector(9, 9, 9))),
]


@pytest.mark.parametrize("release", RELEASES, ids=lambda e: e.name)
@pytest.mark.parametrize("what, edit", EDITS, ids=[e[0] for e in EDITS])
def test_kept_arrays_follow_their_bone_and_sequence(unloaded, release, what, edit):
    fs, project, whole, model, anim, _ = unloaded(release)
    with fs:
        assert [(k.anim_id, k.sub_anim_id) for k in model.unloaded_anims] == [(7, 0)]
        assert all(len(b.translation.timestamps[3]) == 0 for b in model.root.bones)
        anim_bytes = anim.read_bytes()
        edit(model.root)
        expected = copy.deepcopy(whole.root)
        edit(expected)
        assert not [e for e in errors_of(model) if "could not be loaded" in e or "no place left" in e]
        model.write(fs, KEY)
        assert anim.read_bytes() == anim_bytes
        back = reread(fs, release)
        assert list(back.unloaded_anims) == []
        assert back.root.bones == expected.bones
        assert back.root.sequences == expected.sequences


# Edits that leave kept arrays without their place, or give keys to their sequence: validate() names the
# file, the save refuses with the same text and writes nothing.
REFUSED = [
    ("keys given to the unloaded sequence", "was given keys, but its data lives in {name}",
     lambda r: r.bones[1].scale.timestamps.__setitem__(3, [1]) or r.bones[1].scale.values.__setitem__(3,
                                                                                                     vectors(1))),
    ("the unloaded sequence moved into the model", "have no place left in the tracks",
     lambda r: setattr(r.sequences[3], "flags", 0x20)),
    ("a track of it given a global sequence", "have no place left in the tracks",
     lambda r: setattr(r.bones[2].translation, "global_sequence", 0)),
    ("a kept array given to another bone under another sequence", "stands under sequence 4 of another track",
     lambda r: give_under(r.bones[0].translation, r.bones[1].translation, 3, 4)),
]


@pytest.mark.parametrize("release", RELEASES, ids=lambda e: e.name)
@pytest.mark.parametrize("what, message, edit", REFUSED, ids=[e[0] for e in REFUSED])
def test_edits_that_would_lose_kept_arrays_are_refused(unloaded, release, what, message, edit):
    fs, project, whole, model, anim, name = unloaded(release)
    with fs:
        edit(model.root)
        message = message.format(name=name)
        errors = errors_of(model)
        assert any(message in e for e in errors), errors
        before = {p: p.read_bytes() for p in project.rglob("*") if p.is_file()}
        with pytest.raises(vostrel.InvalidEntityState) as refused:
            model.write(fs, KEY)
        assert message in str(refused.value) and str(refused.value) in errors
        assert {p: p.read_bytes() for p in project.rglob("*") if p.is_file()} == before


@pytest.mark.parametrize("release", RELEASES, ids=lambda e: e.name)
def test_the_kept_arrays_travel_with_the_body(unloaded, release):
    fs, project, whole, model, anim, name = unloaded(release)
    with fs:
        other = m2.M2.for_version(release)
        other.root = model.root
        assert other.root == model.root
        other.write(fs, KEY)
        back = reread(fs, release)
        assert back.root.bones == whole.root.bones

        # The bones alone, into a model read whole: each keeps what it owns in the file.
        fresh = reread(fs, release)
        fresh.root.bones[:] = [copy.deepcopy(b) for b in model.root.bones]
        reorder(fresh.root.bones, [2, 0, 1])
        assert fresh != reread(fs, release)
        fresh.write(fs, KEY)
        expected = copy.deepcopy(whole.root)
        reorder(expected.bones, [2, 0, 1])
        assert reread(fs, release).root.bones == expected.bones


@pytest.mark.parametrize("release", RELEASES, ids=lambda e: e.name)
def test_a_save_under_another_name(unloaded, release):
    fs, project, whole, model, anim, name = unloaded(release)
    with fs:
        other = FileKey("Creature/Cub/Cub.m2")
        if release < E.Legion:
            # By name: the headers would address cub0007-00.anim, which the save cannot write.
            with pytest.raises(vostrel.InvalidEntityState,
                               match=re.escape(f"lie in {name}, which could not be loaded; saved under another name")):
                model.write(fs, other)
            assert not (project / "creature" / "cub").exists()
        else:
            # By FileDataID: the saved model lists the file it was read with.
            model.write(fs, other)
            assert not (project / "creature" / "cub" / "cub0007-00.anim").exists()
            assert reread(fs, release, other).root.bones == whole.root.bones


def test_unloaded_anims_is_visible_and_read_only(unloaded):
    fs, project, whole, model, anim, name = unloaded(E.Wotlk)
    with fs:
        keys = model.unloaded_anims
        assert [(k.anim_id, k.sub_anim_id) for k in keys] == [(7, 0)]
        with pytest.raises(AttributeError):
            model.unloaded_anims = []
        assert list(reread(fs, E.Wotlk).unloaded_anims) == []
        assert list(m2.M2.for_version(E.Wotlk).unloaded_anims) == []


# Keys given to an alias (flag 0x40) would be written into the body and never read back: refused by
# validate() and write() alike, on the body's own tracks and on a skeleton's.
@pytest.mark.parametrize("release", [E.Wotlk, E.Wod, E.Legion, E.TheWarWithin], ids=lambda e: e.name)
def test_keys_of_an_alias_are_refused(open_client, release):
    fs, project = open_client(release)
    with fs:
        model = bear(release)
        model.root.bones[0].scale.timestamps[1] = [7]
        model.root.bones[0].scale.values[1] = vectors(7)
        errors = errors_of(model)
        alias = "sequence 1 is an alias (flag 0x40) and was given keys"
        assert any(alias in e for e in errors), errors
        with pytest.raises(vostrel.InvalidEntityState) as refused:
            model.write(fs, KEY)
        # In validate()'s words, under the path it reports them at, as every refusal of the body.
        assert alias in str(refused.value) and any(str(refused.value).endswith(e) for e in errors)
        assert list(project.rglob("*.m2")) == []
        # Emptied again, the model saves and reads back as it is.
        model.root.bones[0].scale.timestamps[1] = []
        model.root.bones[0].scale.values[1] = []
        model.write(fs, KEY)
        assert reread(fs, release).root.bones == model.root.bones


@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
def test_a_model_without_bones_writes_the_anim_files_its_body_names(open_client, release):
    # Sequences 0 (4, 1) and 3 (7, 0) keep their keys in .anim files; without bones no track holds any, and the
    # saved model still finds a file for each, in place of what an earlier save stored there.
    fs, project = open_client(release)
    with fs:
        bear(release).write(fs, KEY)
        earlier = project.joinpath(*ANIM).read_bytes()
        model = reread(fs, release)
        model.root.bones.clear()
        model.write(fs, KEY)
        back = reread(fs, release)
        assert list(back.unloaded_anims) == []
        assert project.joinpath(*ANIM).read_bytes() != earlier
        assert project.joinpath(*ANIM[:-1], "bear0004-01.anim").is_file()
        assert len(back.root.bones) == 0
        report = Auditor.roundtrip(fs, "creature/bear/bear.m2", vostrel.to_client_version(release))
        assert (report.ok, report.stage) == (True, ""), (report.stage, report.error)

        fresh = m2.M2.for_version(release)
        fresh.root.sequences.new().id = 9
        fresh.write(fs, FileKey("Creature/Fox/Fox.m2"))
        assert project.joinpath("creature", "fox", "fox0009-00.anim").is_file()
        assert list(reread(fs, release, FileKey("Creature/Fox/Fox.m2")).unloaded_anims) == []


def read_without_its_file(fs, project, release, name, key_values, build=bear):
    """A bear-shaped model saved as Creature/<name>/<name>.m2 with its own keys, then read while its (7, 0)
    file was missing; (the model, its key, the file's name in messages)."""
    key = FileKey(f"Creature/{name}/{name}.m2")
    whole = build(release)
    for b, bone in enumerate(whole.root.bones):
        bone.translation.timestamps[3] = [key_values + b, key_values + b + 1]
    whole.write(fs, key)
    anim = project / "creature" / name.lower() / f"{name.lower()}0007-00.anim"
    data = anim.read_bytes()
    anim.unlink()
    model = m2.M2.for_version(release)
    model.read(fs, key)
    anim.write_bytes(data)
    label = (f"'creature\\{name.lower()}\\{name.lower()}0007-00.anim'" if release < E.Legion else
             f"FileDataID {fs.resolve(FileKey(f'creature/{name.lower()}/{name.lower()}0007-00.anim')).fdid.value}")
    return model, key, label


# A bone of another model read without its file keeps arrays that lie in that model's file: beside the model's
# own bones they would be written against one file. Refused by validate() and write(), naming both files,
# whichever bone the copy replaces (the save meets the other model's arrays first or last).
@pytest.mark.parametrize("release", RELEASES, ids=lambda e: e.name)
@pytest.mark.parametrize("at", [0, 2], ids=["first", "last"])
def test_a_bone_of_another_model_read_without_its_file_is_refused(unloaded, release, at):
    fs, project, whole, model, anim, name = unloaded(release)
    with fs:
        wolf, _, wolf_name = read_without_its_file(fs, project, release, "Wolf", 100)
        model.root.bones[at] = copy.deepcopy(wolf.root.bones[0])
        errors = errors_of(model)
        assert any(wolf_name in e and name in e for e in errors), errors
        before = {p: p.read_bytes() for p in project.rglob("*") if p.is_file()}
        with pytest.raises(vostrel.InvalidEntityState) as refused:
            model.write(fs, KEY)
        assert str(refused.value) in errors
        assert {p: p.read_bytes() for p in project.rglob("*") if p.is_file()} == before


# Every bone from the other model: its arrays all lie in that model's file. By FileDataID the saved model names
# that file and reads back the other model's bones; by name its file cannot be named, and the refusal says
# which file the arrays lie in.
@pytest.mark.parametrize("release", RELEASES, ids=lambda e: e.name)
def test_every_bone_of_another_model_read_without_its_file(unloaded, release):
    fs, project, whole, model, anim, name = unloaded(release)
    with fs:
        wolf, wolf_key, wolf_name = read_without_its_file(fs, project, release, "Wolf", 100)
        model.root.bones[:] = [copy.deepcopy(b) for b in wolf.root.bones]
        if release < E.Legion:
            with pytest.raises(vostrel.InvalidEntityState, match=re.escape(f"lie in {wolf_name}, which could not")):
                model.write(fs, KEY)
        else:
            model.write(fs, KEY)
            assert reread(fs, release).root.bones == reread(fs, release, wolf_key).root.bones


def swap(a, b, sequence=3):
    """The arrays of one sequence swapped between two tracks, as a script swaps two items: a tuple of views."""
    a.timestamps[sequence], b.timestamps[sequence] = b.timestamps[sequence], a.timestamps[sequence]
    a.values[sequence], b.values[sequence] = b.values[sequence], a.values[sequence]


def give(a, b, sequence=3):
    """One track's arrays of a sequence given to another: both then stand for the same keys."""
    b.timestamps[sequence] = a.timestamps[sequence]
    b.values[sequence] = a.values[sequence]


# Arrays of the sequence whose file could not be loaded, moved to another track: each keeps the keys it stands
# for in that file (the file is left as it is, so two tracks may address the same keys).
MOVES = [
    ("translations swapped between bones", lambda r: swap(r.bones[0].translation, r.bones[2].translation)),
    ("a translation swapped with another bone's scale", lambda r: swap(r.bones[1].translation, r.bones[0].scale)),
    ("a bone's translation given to another", lambda r: give(r.bones[0].translation, r.bones[1].translation)),
    ("swapped twice, back where they were", lambda r: swap(r.bones[0].scale, r.bones[1].scale)
     or swap(r.bones[1].scale, r.bones[0].scale)),
    ("swapped around three bones", lambda r: swap(r.bones[0].translation, r.bones[1].translation)
     or swap(r.bones[1].translation, r.bones[2].translation)),
    ("colours swapped between colours", lambda r: swap(r.colors[0].color, r.colors[1].color)),
    ("alphas swapped between colours", lambda r: swap(r.colors[0].alpha, r.colors[1].alpha)),
    ("a colour given a bone's translation", lambda r: give(r.bones[2].translation, r.colors[0].color)),
    ("a bone's scale swapped with a colour", lambda r: swap(r.bones[1].scale, r.colors[1].color)),
    ("the sequence's arrays moved with another sequence's", lambda r: swap(r.bones[0].translation,
                                                                           r.bones[1].translation, 0)
     or swap(r.bones[0].translation, r.bones[1].translation)),
]


@pytest.mark.parametrize("release", RELEASES, ids=lambda e: e.name)
@pytest.mark.parametrize("what, edit", MOVES, ids=[m[0] for m in MOVES])
def test_kept_arrays_follow_their_array_to_another_track(unloaded, release, what, edit):
    fs, project, whole, model, anim, _ = unloaded(release, coloured_bear)
    with fs:
        anim_bytes = anim.read_bytes()
        edit(model.root)
        expected = copy.deepcopy(whole.root)
        edit(expected)
        assert errors_of(model) == []
        model.write(fs, KEY)
        assert anim.read_bytes() == anim_bytes
        back = reread(fs, release)
        assert back.root.bones == expected.bones
        assert back.root.colors == expected.colors
        # A save of the model read back writes what it reads.
        back.write(fs, KEY)
        again = reread(fs, release)
        assert (again.root.bones, again.root.colors) == (expected.bones, expected.colors)


def give_under(a, b, sequence, to):
    b.timestamps[to] = a.timestamps[sequence]
    b.values[to] = a.values[sequence]


# An array of another model read without its file stands for keys in that model's file, which no track of this
# model says where they lie: refused by validate() and write() alike, naming the file, into a model read without
# its own file (named too) or read whole, from a track or from a colour, and kept across moves that follow.
# (what, edit of the model given the other model's body, whether the refusal names this model's file: the
# array stands under the sequence whose file this model could not load either)
CROSS = [
    ("a bone's translation", lambda r, w: give(w.bones[0].translation, r.bones[1].translation), True),
    ("a colour's alpha", lambda r, w: give(w.colors[1].alpha, r.colors[0].alpha), True),
    ("a bone's translation, then moved to a colour", lambda r, w: give(w.bones[2].translation, r.bones[0].scale)
     or swap(r.bones[0].scale, r.colors[1].color), True),
    ("a bone's translation under another sequence", lambda r, w: give_under(w.bones[0].translation,
                                                                            r.bones[1].translation, 3, 0), False),
]


@pytest.mark.parametrize("release", RELEASES, ids=lambda e: e.name)
@pytest.mark.parametrize("own", ["unloaded", "whole"])
@pytest.mark.parametrize("what, edit, names_own", CROSS, ids=[c[0] for c in CROSS])
def test_an_array_of_another_model_read_without_its_file_is_refused(unloaded, release, own, what, edit,
                                                                     names_own):
    fs, project, whole, model, anim, name = unloaded(release, coloured_bear)
    with fs:
        wolf, _, wolf_name = read_without_its_file(fs, project, release, "Wolf", 100, coloured_bear)
        target = model if own == "unloaded" else whole
        edit(target.root, wolf.root)
        parts = [wolf_name, "could not be loaded"] + ([name] if own == "unloaded" and names_own else [])
        errors = errors_of(target)
        assert any(all(p in e for p in parts) for e in errors), (parts, errors)
        before = {p: p.read_bytes() for p in project.rglob("*") if p.is_file()}
        with pytest.raises(vostrel.InvalidEntityState) as refused:
            target.write(fs, KEY)
        assert str(refused.value) in errors
        assert {p: p.read_bytes() for p in project.rglob("*") if p.is_file()} == before


# A model whose .anim files are chunked (ChunkedAnimFiles, as its save writes them), with a file that does not
# begin with its AFM2 chunk, or begins with an empty one: a chunk before the real AFM2 (an unknown one, the tag
# back to front as other formats store it, an empty AFM2). The sequence's offsets count from the AFM2 payload a
# reader finds; read as raw data, the file would give the bytes of its chunk frames as keys. The read takes no
# keys of that file (it counts as not loaded, so a save leaves it alone), the audit refuses, and the saved model
# reads back alike.
LEADING = [
    ("an unknown chunk", b"XXXX\0\0\0\0"),
    ("an AFM2 written back to front", b"2MFA\0\0\0\0"),
    ("an empty AFM2", b"AFM2\0\0\0\0"),
]


@pytest.mark.parametrize("release", [E.Shadowlands, E.Dragonflight], ids=lambda e: e.name)
@pytest.mark.parametrize("leading", [p for _, p in LEADING], ids=[n for n, _ in LEADING])
def test_offsets_of_a_chunked_anim_file_never_reach_past_the_afm2_payload(open_client, release, leading):
    fs, project = open_client(release)
    with fs:
        whole = coloured_bear(release)
        whole.write(fs, KEY)
        anim = project.joinpath(*ANIM)
        damaged = leading + anim.read_bytes()
        anim.write_bytes(damaged)
        model = reread(fs, release)
        for track in [b.translation for b in model.root.bones] + [b.scale for b in model.root.bones] + \
                [c.color for c in model.root.colors] + [c.alpha for c in model.root.colors]:
            assert list(track.timestamps[3]) == []
        assert [list(t) for t in model.root.bones[1].translation.timestamps] == [[0, 20], [], [21], [], [24]]
        report = Auditor.roundtrip(fs, "creature\\bear\\bear.m2", vostrel.to_client_version(release))
        assert not report.ok and "0007-00" in report.error
        model.write(fs, KEY)
        assert anim.read_bytes() == damaged
        back = reread(fs, release)
        assert back.root.bones == model.root.bones and back.root.colors == model.root.colors
