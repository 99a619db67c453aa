"""The model facade: the family methods of the model classes, whole models and skeletons read and written
through a FileSystem of either era, conversion, and the real sample model."""

import copy
import json
import os
import pathlib
import re
import struct
import subprocess

import pytest

import vostrel
from vostrel import FileDataID, FileKey, versions
from vostrel.formats import m2
from vostrel.formats.common import C3Vector
from vostrel.fs import FileSystem, FileSystemSettings

from conftest import build_of, era_names

E = vostrel.Expansion
R = m2.root.record

# Release -> (whole-model class, body class, skin class or None), read off the families' for_version
# overloads (the golden surface pins them).
ERAS = dict(zip(E, zip(era_names(m2.M2), era_names(m2.root.M2Root), era_names(m2.skin.Skin))))
CHUNKED = {e: name for e, name in zip(E, era_names(m2.chunked.M2ChunkedFile)) if name}
# The model classes in release order, each with the first release it serves.
MODEL_CLASSES = list(dict((ERAS[e][0], e) for e in reversed(list(ERAS))).items())[::-1]


# --- installation ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("release", list(ERAS), ids=lambda e: e.name)
def test_for_version_gives_the_era_class_with_its_parts(release):
    model_name, root_name, skin_name = ERAS[release]
    model = m2.M2.for_version(release)
    assert type(model).__name__ == model_name and isinstance(model, m2.M2)
    assert type(model.root).__name__ == root_name
    assert hasattr(model, "skins") == (skin_name is not None)
    assert hasattr(model, "chunks") == (release in CHUNKED)
    if release in CHUNKED:
        assert type(model.chunks).__name__ == CHUNKED[release]
        assert type(model.skel) is m2.SkeletonLegionPlus
        for name in ("skins", "lod_skins"):
            assert type(getattr(model, name)).__name__ == "VectorSkinCata"
        assert type(model.bone_files).__name__ == "VectorBoneFile"
        assert type(model.phys) is vostrel.formats.ChunkBlob
    elif skin_name:
        assert type(model.skins).__name__ == ("VectorSkinWotlk" if release == E.Wotlk else "VectorSkinCata")
    # What the last read could not load is shown, read-only; the model methods live on the family class only.
    assert list(model.unloaded_anims) == []
    with pytest.raises(AttributeError):
        model.unloaded_anims = []
    for method in ("read", "write", "convert"):
        assert method not in type(model).__dict__


# (family class, releases it serves): for_version refuses the others with the family ValueError.
FAMILY_SPANS = [
    (m2.skin.Skin, list(ERAS)[2:]),
    (m2.Skeleton, list(ERAS)[6:]),
    (m2.chunked.M2ChunkedFile, list(ERAS)[6:]),
    (m2.root.M2Root, list(ERAS)),
]


@pytest.mark.parametrize("family, served", FAMILY_SPANS, ids=lambda x: getattr(x, "__name__", ""))
def test_for_version_serves_each_family_span(family, served):
    for release in ERAS:
        if release in served:
            assert isinstance(family.for_version(release), family)
        else:
            with pytest.raises(ValueError, match="^no vostrel instantiation for that expansion$"):
                family.for_version(release)
    assert type(m2.M2.for_version(E.Mop)) is type(m2.M2.for_version(E.Cata)) is m2.M2CataToMop


def test_any_aliases():
    assert set(m2.AnyM2.__args__) == {getattr(m2, name) for name, _ in MODEL_CLASSES}
    assert set(m2.skin.AnySkin.__args__) == {m2.skin.SkinWotlk, m2.skin.SkinCataPlus}
    assert m2.AnySkeleton is m2.SkeletonLegionPlus
    assert len(m2.root.AnyM2Root.__args__) == 6 and len(m2.chunked.AnyM2ChunkedFile.__args__) == 5


def signatures(fn):
    return [line for line in fn.__doc__.splitlines() if line.startswith(fn.__name__ + "(")]


def test_method_signatures_and_docstrings():
    assert signatures(m2.M2.read) == ["read(self, source: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None"]
    assert signatures(m2.M2.write) == ["write(self, dest: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None"]
    assert m2.M2.read.__doc__.endswith(
        "Load the model and every satellite file it references (.skin/.anim/\n.skel/.bone/.phys) from a client "
        "filesystem, replacing this entity's\ncontents.\n\nArgs:\n    source: the filesystem gateway\n"
        "    key: the .m2 identity (path and/or FileDataID)\n\nReturns:\n"
        "    nothing; raises on a missing file or malformed model")
    assert "Returns:\n    nothing; raises when the key has no path or a file fails to write" in m2.M2.write.__doc__
    convert = signatures(m2.M2.convert)
    assert len(convert) == len(E) + 1
    for line, release in zip(convert, ERAS):
        assert line == (f"convert(self, target: typing.Literal[vostrel.Expansion.{release.name}]) -> "
                        f"{ERAS[release][0]}")
    assert convert[-1] == "convert(self, target: vostrel.Expansion) -> AnyM2"
    # Only the general overload is documented: its text closes the docstring.
    assert m2.M2.convert.__doc__.count("Rebuild this model") == 1
    assert m2.M2.convert.__doc__.endswith(
        f"{len(E) + 1}. ``convert(self, target: vostrel.Expansion) -> AnyM2``\n\n"
        "Rebuild this model as the target expansion's concrete class, stepping\n"
        "the version ladder one adjacent release at a time (this instance is\n"
        "left unchanged). The return type narrows when the target is a literal.\n\nArgs:\n"
        "    target: the expansion to convert to\n\nReturns:\n"
        "    the converted model; raises when a ladder step is not implemented")
    skel_read = signatures(m2.SkeletonLegionPlus.read)
    assert skel_read[-1] == "read(self, source: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None"
    assert len(skel_read) == 2 and len(signatures(m2.SkeletonLegionPlus.write)) == 2
    assert "Load the .skel (and its .anim files) from a client filesystem," in m2.SkeletonLegionPlus.read.__doc__
    assert "Serialize the .skel (and its .anim files) through the filesystem's" in m2.SkeletonLegionPlus.write.__doc__


# --- conversion -----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("release", list(ERAS), ids=lambda e: e.name)
def test_a_refused_conversion_names_the_release_the_caller_gave(release):
    made = m2.M2.for_version(release)
    other = next(t for t in ERAS if ERAS[t][0] != ERAS[release][0])
    with pytest.raises(vostrel.NotImplemented, match=f"^M2 conversion {release.name} -> {other.name} has no "):
        made.convert(other)
    # A conversion's copy is made for its target; an object its class made, for none of the releases it serves,
    # is named by the first of them.
    for target in (t for t in ERAS if ERAS[t][0] == ERAS[release][0]):
        with pytest.raises(vostrel.NotImplemented, match=f"^M2 conversion {target.name} -> {other.name} has no "):
            made.convert(target).convert(other)
    era = next(t for t in ERAS if ERAS[t][0] == ERAS[release][0]).name
    with pytest.raises(vostrel.NotImplemented, match=f"^M2 conversion {era} -> {other.name} has no "):
        type(made)().convert(other)
    # The name goes with its object: one made where a named one lived is not named.
    cls = type(made)
    del made
    with pytest.raises(vostrel.NotImplemented, match=f"^M2 conversion {era} -> {other.name} has no "):
        cls().convert(other)


@pytest.mark.parametrize("name, release", MODEL_CLASSES, ids=[n for n, _ in MODEL_CLASSES])
def test_convert_over_every_pair_of_releases(name, release):
    model = getattr(m2, name)()
    model.root.name = "kept"
    before = copy.deepcopy(model)
    for target in ERAS:
        if ERAS[target][0] == name:
            for call in (lambda: model.convert(target), lambda: m2.M2.convert(model, target=target)):
                out = call()
                assert type(out) is type(model) and out is not model and out == model
                out.root.name = "changed"
                assert model.root.name == "kept"
        else:
            with pytest.raises(vostrel.NotImplemented) as info:
                model.convert(target)
            # A model its class made is named by the first release its class serves (CataToMop: Cata).
            first = next(t for t in ERAS if ERAS[t][0] == name)
            assert str(info.value) == (f"M2 conversion {first.name} -> {target.name} has no complete "
                                       "convert_step ladder yet")
            assert isinstance(info.value, NotImplementedError) and isinstance(info.value, vostrel.Error)
            assert info.value.code == "NotImplemented" and info.value.native_error == 0
        assert model == before


def test_convert_refusals():
    class Mine(m2.M2Wotlk):
        pass

    mine = Mine()
    mine.root.name = "sub"
    out = mine.convert(E.Wotlk)
    assert type(out) is m2.M2Wotlk and out.root.name == "sub"
    for target in (E.Wotlk, E.Legion):
        with pytest.raises(TypeError, match="^convert\\(\\) expects an M2 instance$"):
            m2.M2.convert(m2.root.M2RootWotlk(), target)
    assert type(m2.M2Wotlk().convert(2)) is m2.M2Wotlk
    # A bool is no release, though Python counts it an int; nor is an int past the last release.
    for target in ("Wotlk", None, 2.0, True, False, len(E)):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            m2.M2Wotlk().convert(target)


# --- file systems of both eras --------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def tools(build_dir):
    chain, casc = build_dir / "bin" / "make_test_mpq_chain", build_dir / "bin" / "make_test_casc_storage"
    if not chain.exists() or not casc.exists():
        pytest.skip("the test client builders are not built (tests/cpp/fs, tests/cpp/casc)")
    return chain, casc


def run_tool(*args):
    return json.loads(subprocess.run([str(a) for a in args], capture_output=True, text=True, check=True).stdout)


def open_client(tools, where, era, listfile=""):
    """An opened FileSystem with a project directory: a 3.3.5 MPQ chain or a 7.3.5 CASC storage."""
    project = where / "project"
    project.mkdir()
    if era == "mpq":
        info = run_tool(tools[0], where / "client", "3.3.5")
        settings = FileSystemSettings(info["client_path"], versions.wotlk, project_directory=project)
    else:
        info = run_tool(tools[1], where / "client", "--version", build_of(versions.legion), "--file", "1:readme.txt:x")
        (where / "listfile.csv").write_text("1;readme.txt\n" + listfile)
        settings = FileSystemSettings(info["client_path"], versions.legion, project_directory=project,
                                      listfile_csv=where / "listfile.csv")
    return FileSystem.open(settings), project


def project_files(project):
    return sorted(str(p.relative_to(project)).replace("/", "\\") for p in project.rglob("*") if p.is_file())


def bone_file(bone_id):
    f = m2.bone.BoneFile()
    f.bone_ids.append(bone_id)
    f.bone_offset_matrices.resize(1)
    return f


def sample_model(release, by_fdid):
    """A model of every satellite its release has that a script can fill (physics bytes have no Python face).
    Without `by_fdid` a chunked model leaves out the satellites it could only name by FileDataID (skins, bone
    files), which an MPQ chain cannot give."""
    model = m2.M2.for_version(release)
    root = model.root
    root.name = "bear"
    root.vertices.resize(2)
    bone = root.bones.new()
    if release < E.Wotlk:
        bone.translation.timestamps = [0, 10]
        bone.translation.values = [C3Vector(1, 2, 3), C3Vector(4, 5, 6)]
        root.skin_profiles.new().vertices.extend([0, 1])
        return model
    # 0 and 4 share the .anim file (4, 1); 1 is an alias; 2 keeps its data in the model; 3 owns (7, 0).
    for seq_id, variation, flags in ((4, 1, 0), (5, 0, 0x40), (6, 0, 0x20), (7, 0, 0), (4, 1, 0x80)):
        seq = root.sequences.new()
        seq.id, seq.variation_index, seq.flags = seq_id, variation, flags
    bone.translation.timestamps = [[0, 10], [], [5], [20], [30, 40]]
    bone.translation.values = [[C3Vector(1, 2, 3), C3Vector(4, 5, 6)], [], [C3Vector(7, 8, 9)],
                               [C3Vector(1, 1, 1)], [C3Vector(2, 2, 2), C3Vector(3, 3, 3)]]
    skin_class = getattr(m2.skin, ERAS[release][2])
    if release < E.Legion or by_fdid:
        for tag in range(2):
            skin = model.skins.new()
            skin.profile.vertices.extend([tag, 1])
            skin.profile.indices.extend([0, 1, 0])
    if release >= E.Legion:
        if release >= E.Shadowlands:
            root.global_flags = 0x2000  # the chunked .anim form
        if by_fdid:
            model.lod_skins.append(copy.copy(model.skins[0]))
            model.bone_files.extend([bone_file(20), bone_file(21)])
    assert all(type(s) is skin_class for s in getattr(model, "skins", []))
    return model


def expected_files(release, era, skins):
    files = {"creature\\bear\\bear.m2"}
    if release >= E.Wotlk:
        files |= {"creature\\bear\\bear0004-01.anim", "creature\\bear\\bear0007-00.anim"}
        files |= {f"creature\\bear\\bear{i:02}.skin" for i in range(skins)}
    if release >= E.Legion and era == "casc":
        files |= {"creature\\bear\\bear_lod01.skin", "creature\\bear\\bear_00.bone", "creature\\bear\\bear_01.bone"}
    return sorted(files)


def same_content(saved, back):
    """What a save keeps: everything but the chunk journal and FileDataID lists (rebuilt by the save) and the
    body's view count (stamped from the skins)."""
    assert back.root.name == saved.root.name and back.root.bones == saved.root.bones
    assert back.root.sequences == saved.root.sequences and back.root.vertices == saved.root.vertices
    if hasattr(saved, "skins"):
        assert back.skins == saved.skins
    if hasattr(saved, "chunks"):
        assert back.lod_skins == saved.lod_skins and back.phys == saved.phys
        assert [list(b.bone_ids) for b in back.bone_files] == [list(b.bone_ids) for b in saved.bone_files]


@pytest.mark.parametrize("era", ["mpq", "casc"])
@pytest.mark.parametrize("release", list(ERAS), ids=lambda e: e.name)
def test_write_read_and_convert_over_every_release(tools, tmp_path, era, release):
    fs, project = open_client(tools, tmp_path, era)
    with fs:
        model = sample_model(release, by_fdid=era == "casc")
        before = copy.deepcopy(model)
        assert model.write(fs, FileKey("Creature/Bear/Bear.m2")) is None
        assert model == before
        assert project_files(project) == expected_files(release, era, len(getattr(model, "skins", [])))

        back = m2.M2.for_version(release)
        identity = id(back)
        assert back.read(fs, FileKey("creature\\bear\\bear.m2")) is None
        assert id(back) == identity and type(back) is type(model)
        same_content(model, back)
        if release >= E.Legion:
            assert len(back.chunks.anim_fdids) == 2
            if era == "casc":
                ids = [fs.resolve(FileKey(f"creature\\bear\\bear{n}.skin")).fdid for n in ("00", "01", "_lod01")]
                assert [FileDataID(i) for i in back.chunks.skin_fdids] == ids

        # A second save of what was read re-reads equal: the save is a fixed point.
        back.write(fs, FileKey("creature\\bear\\bear.m2"))
        again = m2.M2.for_version(release)
        again.read(fs, FileKey("creature\\bear\\bear.m2"))
        assert again == back

        converted = back.convert(release)
        assert converted == back and converted is not back
        other = E.Vanilla if release != E.Vanilla else E.TheWarWithin
        # The read names the model for the client's release where its class serves that one; else the release
        # for_version named stays.
        client = E.Wotlk if era == "mpq" else E.Legion
        named = client if ERAS[client][0] == ERAS[release][0] else release
        with pytest.raises(vostrel.NotImplemented, match=f"^M2 conversion {named.name} -> {other.name} "):
            back.convert(other)
        assert back.validate().error_count == 0


# The texture combiner combos have a place in a body only under global flag 0x8: a model that holds them with the
# flag clear saves and re-reads without them, and validate() says so beforehand, as it names every member a save
# leaves out; under the flag they come back and validate() says nothing of them.
@pytest.mark.parametrize("era, release", [("mpq", E.Tbc), ("mpq", E.Wotlk), ("casc", E.TheWarWithin)],
                         ids=lambda x: getattr(x, "name", x))
def test_combos_a_save_leaves_out_without_their_flag_are_named_by_validate(tools, tmp_path, era, release):
    fs, _ = open_client(tools, tmp_path, era)
    key = FileKey("Creature/Bear/Bear.m2")
    with fs:
        model = sample_model(release, by_fdid=era == "casc")
        model.root.texture_combiner_combos.extend([3, 4])
        flag = int(m2.root.GlobalFlags.UseTextureCombinerCombos)
        for flags, kept in ((model.root.global_flags & ~flag, []), (model.root.global_flags | flag, [3, 4])):
            model.root.global_flags = flags
            report = model.validate()
            named = [(i.severity, i.message) for i in report.issues if i.path == "root.texture_combiner_combos"]
            if kept:
                assert named == []
            else:
                assert named == [(vostrel.formats.ValidationSeverity.warning,
                                  "holds 2 entries, but global_flags lacks 0x8 (UseTextureCombinerCombos); write() "
                                  "drops them")]
            assert report.error_count == 0
            model.write(fs, key)
            back = m2.M2.for_version(release)
            back.read(fs, key)
            assert list(back.root.texture_combiner_combos) == kept and back.root.global_flags == flags
            assert not [i for i in back.validate().issues if i.path == "root.texture_combiner_combos"]


# A model read while one of its .anim files cannot be loaded keeps the arrays of that sequence as read: saved,
# then read once the file is back, its keys are still there. Keys given to that sequence are refused, naming
# the file, before anything is written.
def body_image(data):
    """The MD20 image of a model file: the file itself, or the payload of its MD21 chunk."""
    if data[:4] == b"MD20":
        return data
    assert data[:4] == b"MD21"
    return data[8:8 + struct.unpack_from("<I", data, 4)[0]]


def sequence_flags_at(image, index):
    """Where sequence `index`'s flags lie in an MD20 image of 3.3.5 or later: 64-byte records, flags at 12."""
    _, sequences = struct.unpack_from("<II", image, 28)
    return sequences + 64 * index + 12


# An alias owns no keys (a read takes those of the sequence it names): keys given to one are refused by validate(),
# the save and the write of the body to bytes with one text, and nothing is stored. A file that holds keys at an
# alias all the same reads without them, from bytes as through a FileSystem.
@pytest.mark.parametrize("release", [e for e in ERAS if e >= E.Wotlk], ids=lambda e: e.name)
def test_keys_given_to_an_alias_are_refused_alike_and_read_alike(tools, tmp_path, release):
    fs, project = open_client(tools, tmp_path, "mpq")
    with fs:
        key = FileKey("Creature/Bear/Bear.m2")
        model = sample_model(release, by_fdid=False)
        # Sequence 2 keeps its keys in the model, 4 in an .anim file.
        for index in (2, 4):
            edited = copy.deepcopy(model)
            edited.root.sequences[index].flags |= 0x40
            found = [i.message for i in edited.validate().issues
                     if i.severity == vostrel.formats.ValidationSeverity.error]
            assert any(f"sequence {index} is an alias" in m for m in found), found
            with pytest.raises(vostrel.InvalidEntityState) as saved:
                edited.write(fs, key)
            with pytest.raises(vostrel.InvalidEntityState) as written:
                edited.root.write()
            assert [m for m in found if m in str(saved.value) and m in str(written.value)], \
                (found, str(saved.value), str(written.value))
            assert project_files(project) == []

        for s in model.root.sequences:
            s.flags |= 0x20  # every sequence's keys in the model, so that the body's bytes hold them all
        model.write(fs, key)
        path = project / "creature" / "bear" / "bear.m2"
        data = bytearray(path.read_bytes())
        at = (len(data) - len(body_image(data))) + sequence_flags_at(body_image(data), 2)
        assert struct.unpack_from("<I", data, at)[0] == 0x20
        struct.pack_into("<I", data, at, 0x60)
        path.write_bytes(bytes(data))

        through_fs = m2.M2.for_version(release)
        through_fs.read(fs, key)
        from_memory = type(model.root)()
        from_memory.read(body_image(bytes(data)))
        for root in (through_fs.root, from_memory):
            translation = root.bones[0].translation
            assert root.sequences[2].is_alias()
            assert list(translation.timestamps[2]) == [] and list(translation.values[2]) == []
            assert list(translation.timestamps[4]) == [30, 40]
        assert from_memory == through_fs.root
        # Without the alias's keys the body writes, and reads back as it is.
        back = type(model.root)()
        back.read(from_memory.write())
        assert back == from_memory


@pytest.mark.parametrize("era, release", [("mpq", E.Wotlk), ("casc", E.Legion)])
def test_a_sequence_whose_anim_file_could_not_be_loaded_keeps_its_keys(tools, tmp_path, era, release):
    fs, project = open_client(tools, tmp_path, era)
    with fs:
        key = FileKey("Creature/Bear/Bear.m2")
        sample_model(release, by_fdid=era == "casc").write(fs, key)
        anim = project / "creature" / "bear" / "bear0007-00.anim"
        anim_bytes = anim.read_bytes()
        name = ("'creature\\bear\\bear0007-00.anim'" if era == "mpq" else
                f"FileDataID {fs.resolve(FileKey('creature/bear/bear0007-00.anim')).fdid.value}")
        anim.unlink()
        model = m2.M2.for_version(release)
        model.read(fs, key)
        translation = model.root.bones[0].translation
        assert list(translation.timestamps[3]) == [] and list(translation.timestamps[0]) == [0, 10]
        anim.write_bytes(anim_bytes)

        model.write(fs, key)
        assert anim.read_bytes() == anim_bytes
        back = m2.M2.for_version(release)
        back.read(fs, key)
        assert list(back.root.bones[0].translation.timestamps[3]) == [20]

        model_bytes = (project / "creature" / "bear" / "bear.m2").read_bytes()
        translation.timestamps[3] = [10]
        translation.values[3] = [C3Vector(1, 2, 3)]
        assert any(name in issue.message for issue in model.validate().issues)
        with pytest.raises(vostrel.InvalidEntityState, match=f"its data lives in {re.escape(name)}, which could not"):
            model.write(fs, key)
        assert (project / "creature" / "bear" / "bear.m2").read_bytes() == model_bytes
        assert anim.read_bytes() == anim_bytes


def test_read_failures_and_refusals(tools, tmp_path):
    fs, _ = open_client(tools, tmp_path, "mpq")
    with fs:
        sample_model(E.Wotlk, False).write(fs, FileKey("Creature/Bear/Bear.m2"))
        model = m2.M2Wotlk()
        model.root.name = "untouched"
        with pytest.raises(vostrel.Error) as info:
            model.read(fs, FileKey("Creature/Bear/Missing.m2"))
        assert info.value.code == "FileNotFound"
        assert model.root.name == "untouched" and type(model) is m2.M2Wotlk
        with pytest.raises(TypeError, match="^expected an M2 instance$"):
            m2.M2.read(m2.root.M2RootWotlk(), fs, FileKey("Creature/Bear/Bear.m2"))
        with pytest.raises(TypeError, match="^expected an M2 instance$"):
            m2.M2.write(m2.root.M2RootWotlk(), fs, FileKey("Creature/Bear/Other.m2"))
        # The argument casts come first: a wrong source is the binding's TypeError, whatever self is.
        for self in (m2.root.M2RootWotlk(), m2.M2Wotlk()):
            with pytest.raises(TypeError, match="incompatible function arguments"):
                m2.M2.read(self, "not a file system", FileKey("Creature/Bear/Bear.m2"))
        # A body of another era is refused rather than misread, and Cata and Mop share one reader.
        with pytest.raises(vostrel.FormatVersionMismatch):
            m2.M2Vanilla().read(fs, FileKey("Creature/Bear/Bear.m2"))
        m2.M2CataToMop().write(fs, FileKey("Creature/Cat/Cat.m2"))
        for release in (E.Cata, E.Mop):
            m2.M2.for_version(release).read(fs, FileKey("Creature/Cat/Cat.m2"))


def test_write_needs_a_path_for_the_key(tools, tmp_path):
    (tmp_path / "mpq").mkdir()
    (tmp_path / "casc").mkdir()
    fs, project = open_client(tools, tmp_path / "mpq", "mpq")
    with fs:
        for model in (m2.M2Wotlk(), m2.M2Legion()):
            with pytest.raises(vostrel.PathNotResolvable, match="^saving an M2 needs a path for the key$"):
                model.write(fs, FileKey(file_id=FileDataID(500)))
        with pytest.raises(vostrel.PathNotResolvable, match="^saving a skeleton needs a path for the key$"):
            m2.SkeletonLegionPlus().write(fs, FileKey())
        assert project_files(project) == []
    # A CASC client's listfile names the FileDataID: the save goes under the listed path.
    fs, project = open_client(tools, tmp_path / "casc", "casc", listfile="500;Creature/Wolf/Wolf.m2\n")
    with fs:
        model = m2.M2Wod()
        model.root.name = "wolf"
        model.write(fs, FileKey(file_id=FileDataID(500)))
        assert "creature\\wolf\\wolf.m2" in project_files(project)
        back = m2.M2Wod()
        back.read(fs, FileKey("Creature/Wolf/Wolf.m2"))
        assert back.root.name == "wolf"


def test_subclasses_and_skeletons_through_a_file_system(tools, tmp_path):
    fs, project = open_client(tools, tmp_path, "casc")
    with fs:
        class Mine(m2.M2Legion):
            pass

        mine = Mine()
        mine.root.name = "mine"
        mine.write(fs, FileKey("Creature/Mine/Mine.m2"))
        back = Mine()
        back.read(fs, FileKey("Creature/Mine/Mine.m2"))
        assert type(back) is Mine and back.root.name == "mine"

        skel = m2.SkeletonLegionPlus()
        skel.bone_block.bones.new().key_bone_id = 3
        skel.header_block.name = "mine"
        assert skel.write(fs, FileKey("Creature/Mine/Mine.skel")) is None
        assert "creature\\mine\\mine.skel" in project_files(project)
        from_fs = m2.SkeletonLegionPlus()
        from_fs.read(fs, FileKey("Creature/Mine/Mine.skel"))
        assert from_fs.bone_block == skel.bone_block and from_fs.header_block.name == "mine"
        # The bytes overload still answers a call with the file's bytes.
        data = (project / "creature" / "mine" / "mine.skel").read_bytes()
        from_bytes = m2.SkeletonLegionPlus()
        assert from_bytes.read(data) is None
        assert from_bytes.header_block.name == "mine" and from_bytes.write() == data
        with pytest.raises(TypeError, match="incompatible function arguments"):
            m2.SkeletonLegionPlus.read(m2.M2Legion(), fs, FileKey("Creature/Mine/Mine.skel"))


def test_skeleton_bones_reach_every_save(tools, tmp_path):
    """A script's road through a skeleton: read it (from bytes or through a file system), edit it, save it, read it
    again. The bones always arrive, and a save that cannot carry an edit raises instead of dropping it."""
    fs, project = open_client(tools, tmp_path, "casc")
    with fs:
        skel = m2.SkeletonLegionPlus()
        for seq_id, flags in ((4, 0), (6, 0x20)):  # 4 keeps its arrays in its .anim file, 6 in the skeleton
            seq = skel.sequence_block.sequences.new()
            seq.id, seq.flags = seq_id, flags
        bone = skel.bone_block.bones.new()
        bone.key_bone_id = 3
        bone.translation.timestamps = [[0, 10], [5]]
        bone.translation.values = [[C3Vector(1, 2, 3), C3Vector(4, 5, 6)], [C3Vector(7, 8, 9)]]
        skel.write(fs, FileKey("Creature/Bear/Bear.skel"))
        bear = project / "creature" / "bear"
        # A chunked .anim file starts with its AFM2 chunk, empty for a skeleton.
        anim = (bear / "bear0004-00.anim").read_bytes()
        assert anim[:8] == b"AFM2\0\0\0\0" and anim[8:12] == b"AFSA" and anim[16:20] == b"AFSB"
        data = (bear / "bear.skel").read_bytes()

        # From bytes: the bones the file holds, the arrays of sequence 4 (in its .anim file) empty.
        from_bytes = m2.SkeletonLegionPlus()
        from_bytes.read(data)
        assert len(from_bytes.bone_block.bones) == 1 and from_bytes.bone_block.bones[0].key_bone_id == 3
        assert [list(t) for t in from_bytes.bone_block.bones[0].translation.timestamps] == [[], [5]]
        assert from_bytes.write() == data
        from_bytes.write(fs, FileKey("Creature/Wolf/Wolf.skel"))
        wolf = m2.SkeletonLegionPlus()
        wolf.read(fs, FileKey("Creature/Wolf/Wolf.skel"))
        # The arrays of sequence 4 kept their headers and find their data in the .anim file the save left alone.
        assert wolf.bone_block == skel.bone_block
        from_bytes.bone_block.bones[0].key_bone_id = 9
        edited = m2.SkeletonLegionPlus()
        edited.read(from_bytes.write())
        assert edited.bone_block == from_bytes.bone_block

        # Through the file system: every array; an edit reaches a save through it, and the bytes alone, which
        # cannot hold sequence 4's arrays, refuse it.
        full = m2.SkeletonLegionPlus()
        full.read(fs, FileKey("Creature/Bear/Bear.skel"))
        assert full.bone_block == skel.bone_block
        full.bone_block.bones[0].key_bone_id = 9
        with pytest.raises(vostrel.InvalidEntityState, match="^SKB1: the changed bones hold track data of sequence "
                                                             "0004-00, which lives in its .anim file"):
            full.write()
        full.write(fs, FileKey("Creature/Fox/Fox.skel"))
        fox = m2.SkeletonLegionPlus()
        fox.read(fs, FileKey("Creature/Fox/Fox.skel"))
        assert fox.bone_block == full.bone_block and fox.bone_block.bones[0].key_bone_id == 9


# --- the real sample --------------------------------------------------------------------------------------------

SAMPLES = os.environ.get("VOSTREL_SAMPLES")


@pytest.mark.skipif(not SAMPLES, reason="VOSTREL_SAMPLES is unset")
def test_the_real_model_reads_whole_saves_and_rereads_equal(tools, tmp_path):
    fs, project = open_client(tools, tmp_path, "mpq")
    where = pathlib.Path(SAMPLES) / "3.3.5"
    with fs:
        fs.add_file("Creature/Rabbit/Rabbit.m2", (where / "Rabbit.m2").read_bytes())
        fs.add_file("Creature/Rabbit/Rabbit00.skin", (where / "Rabbit00.skin").read_bytes())
        model = m2.M2.for_version(E.Wotlk)
        model.read(fs, FileKey("Creature/Rabbit/Rabbit.m2"))
        assert type(model) is m2.M2Wotlk
        root = model.root
        # What the file holds, as its own bytes say it.
        body = (where / "Rabbit.m2").read_bytes()
        header = [int.from_bytes(body[i:i + 4], "little") for i in range(0, 0x60, 4)]
        assert root.format_version == header[1] == 264
        assert len(root.sequences) == header[7] and len(root.bones) == header[11] and len(root.vertices) == header[15]
        assert len(model.skins) == header[17] == 1
        assert len(model.skins[0].profile.submeshes) > 0 and len(model.skins[0].profile.vertices) > 0
        assert root.name == body[header[3]:header[3] + header[2]].rstrip(b"\0").decode()
        assert all(s.vertex_start + s.vertex_count <= len(model.skins[0].profile.vertices)
                   for s in model.skins[0].profile.submeshes)

        report = model.validate()
        assert report.error_count == 0, [(i.path, i.message) for i in report.issues]
        assert model.ensure_valid() is None and m2.M2.validate(model) == report

        model.write(fs, FileKey("Creature/Copy/RabbitCopy.m2"))
        assert "creature\\copy\\rabbitcopy00.skin" in project_files(project)
        back = m2.M2Wotlk()
        back.read(fs, FileKey("Creature/Copy/RabbitCopy.m2"))
        assert back == model
        assert back.ensure_valid() is None
