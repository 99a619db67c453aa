"""The model facade: whole models read through a FileSystem, their surface, conversion and the family methods."""

import copy
import json
import os
import pathlib
import shutil
import subprocess

import pytest

import vostrel
from vostrel import FileKey, versions
from vostrel.formats import m2
from vostrel.fs import FileSystem, FileSystemSettings

E = vostrel.Expansion
R = m2.root

# Release -> (whole-model class, body class, skin class or None).
ERAS = {
    E.Vanilla: ("M2Vanilla", "M2RootVanilla", None),
    E.Tbc: ("M2Tbc", "M2RootTbc", None),
    E.Wotlk: ("M2Wotlk", "M2RootWotlk", "SkinWotlk"),
    E.Cata: ("M2CataToMop", "M2RootCataToMop", "SkinCataPlus"),
    E.Mop: ("M2CataToMop", "M2RootCataToMop", "SkinCataPlus"),
    E.Wod: ("M2Wod", "M2RootWod", "SkinCataPlus"),
    E.Legion: ("M2Legion", "M2RootLegionPlus", "SkinCataPlus"),
    E.Bfa: ("M2Bfa", "M2RootLegionPlus", "SkinCataPlus"),
    E.Shadowlands: ("M2Shadowlands", "M2RootLegionPlus", "SkinCataPlus"),
    E.Dragonflight: ("M2Dragonflight", "M2RootLegionPlus", "SkinCataPlus"),
    E.TheWarWithin: ("M2TheWarWithin", "M2RootLegionPlus", "SkinCataPlus"),
}
CHUNKED = {E.Legion: "M2ChunkedFileLegion", E.Bfa: "M2ChunkedFileBfa", E.Shadowlands: "M2ChunkedFileShadowlands",
           E.Dragonflight: "M2ChunkedFileDragonflight", E.TheWarWithin: "M2ChunkedFileTheWarWithin"}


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
    assert not any(hasattr(model, name) for name in ("unloaded_anims", "anims"))


def test_any_alias_and_class_texts():
    assert set(m2.AnyM2.__args__) == {getattr(m2, ERAS[e][0]) for e in ERAS}
    assert m2.M2Wotlk.__doc__.startswith("A whole model for one client version: the MD20 body with skins and\n"
                                         "external sequence data baked in.")
    assert m2.M2.read.__doc__.startswith(
        "def read(self, source: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None\n") or \
        "Load the model and every satellite file it references" in m2.M2.read.__doc__
    assert "def convert(self, target: typing.Literal[vostrel.Expansion.Mop]) -> M2CataToMop" in m2.M2.convert.__doc__
    assert "def convert(self, target: vostrel.Expansion) -> AnyM2" in m2.M2.convert.__doc__
    assert m2.M2Legion.skins.__doc__.startswith("The model's LOD views, in view order (\"{model}0N.skin\"\nfiles")
    assert m2.M2Wod.root.__doc__.startswith("The MD20 body \u2014 the model's root")
    assert m2.M2Legion.bone_files.__doc__ == (
        "The .bone facial-pose files (BFID; the skeleton's when skel-based), in variant order.")


# --- surface: live views, write-through, copies on assignment, stale views ---------------------------------


def test_surface_writes_through_and_setters_copy():
    model = m2.M2Legion()
    root = model.root
    root.name = "Rabbit"
    assert model.root.name == "Rabbit"
    model.skins.append(m2.skin.SkinCataPlus())
    model.lod_skins.extend([m2.skin.SkinCataPlus()] * 2)
    assert (len(model.skins), len(model.lod_skins)) == (1, 2)
    with pytest.raises(AttributeError):
        model.skins = []
    replacement = m2.root.M2RootLegionPlus()
    replacement.name = "Other"
    model.root = replacement
    replacement.name = "Changed later"
    assert model.root.name == "Other" and root.name == "Other"
    skel = m2.SkeletonLegionPlus()
    model.skel = skel
    assert model.skel == skel and model.skel is not skel


def test_views_keep_the_model_alive_and_stale_element_views_raise():
    model = m2.M2Wotlk()
    model.skins.append(m2.skin.SkinWotlk())
    model.root.bones.append(m2.root.record.M2CompBoneWotlkPlus())
    bone = model.root.bones[0]
    skin = model.skins[0]
    bone.key_bone_id = 7
    del model
    assert bone.key_bone_id == 7 and isinstance(skin, m2.skin.SkinWotlk)
    holder = m2.M2Wotlk()
    holder.root.bones.append(m2.root.record.M2CompBoneWotlkPlus())
    stale = holder.root.bones[0]
    holder.root.bones.clear()
    with pytest.raises(IndexError):
        stale.key_bone_id
    holder.skins.append(m2.skin.SkinWotlk())
    stale_skin = holder.skins[0]
    holder.skins.pop()
    with pytest.raises(IndexError):
        stale_skin.magic


def test_copies_are_independent_and_equality_is_by_value():
    model = m2.M2Wotlk()
    model.root.name = "A"
    model.skins.append(m2.skin.SkinWotlk())
    dup = copy.deepcopy(model)
    assert dup == model and dup is not model
    dup.skins.clear()
    dup.root.name = "B"
    assert len(model.skins) == 1 and model.root.name == "A" and dup != model
    assert (m2.M2Wotlk() == m2.M2Wod()) is False


# --- conversion -----------------------------------------------------------------------------------------------

def test_convert_to_the_own_layout_is_an_independent_copy():
    model = m2.M2CataToMop()
    model.root.name = "Mine"
    for target in (E.Cata, E.Mop):
        out = model.convert(target)
        assert type(out) is m2.M2CataToMop and out is not model and out == model
        out.root.name = "Changed"
        assert model.root.name == "Mine"

    class Mine(m2.M2Wotlk):
        pass

    assert type(Mine().convert(E.Wotlk)) is m2.M2Wotlk


@pytest.mark.parametrize("source, target", [
    ("M2CataToMop", E.Wotlk), ("M2Legion", E.Bfa), ("M2Vanilla", E.TheWarWithin), ("M2TheWarWithin", E.Vanilla)])
def test_convert_between_layouts_is_not_implemented(source, target):
    model = getattr(m2, source)()
    model.root.name = "kept"
    before = copy.deepcopy(model)
    names = {"M2CataToMop": "Cata"}
    src = names.get(source, source[2:])
    with pytest.raises(vostrel.NotImplemented) as info:
        model.convert(target)
    assert str(info.value) == f"M2 conversion {src} -> {target.name} has no complete convert_step ladder yet"
    assert isinstance(info.value, NotImplementedError) and isinstance(info.value, vostrel.Error)
    assert info.value.code == "NotImplemented" and info.value.native_error == 0
    assert model == before


def test_convert_and_read_refuse_what_is_no_model(tmp_path):
    with pytest.raises(TypeError, match="convert\\(\\) expects an M2 instance"):
        m2.M2.convert(m2.root.M2RootWotlk(), E.Wotlk)
    with pytest.raises(TypeError):
        m2.M2Wotlk().convert("Wotlk")


# --- reading and writing through a FileSystem ---------------------------------------------------------------

MPQ_CLIENTS = [("1.12.1", versions.vanilla, E.Vanilla), ("2.4.3", versions.tbc, E.Tbc),
               ("3.3.5", versions.wotlk, E.Wotlk), ("4.3.4", versions.cata, E.Cata), ("5.4.8", versions.mop, E.Mop)]


@pytest.fixture(scope="module")
def chain_tool(build_dir):
    tool = build_dir / "bin" / "make_test_mpq_chain"
    if not tool.exists():
        pytest.skip("the MPQ chain builder is not built (tests/cpp/fs)")
    return tool


def open_mpq_client(tool, where, version_text, version):
    client = where / "client"
    client.mkdir()
    out = subprocess.run([str(tool), str(client), version_text], capture_output=True, text=True, check=True)
    info = json.loads(out.stdout)
    project = where / "project"
    project.mkdir()
    return FileSystem.open(FileSystemSettings(info["client_path"], version, project_directory=project)), project


def synthetic_model(release):
    """A small model of the release's layout, with two views from 3.3.5 on, as its files' bytes."""
    _, root_name, skin_name = ERAS[release]
    body = getattr(R, root_name)()
    body.name = "Synthetic"
    body.vertices.append(m2.root.record.M2Vertex())
    files = {}
    if skin_name:
        skins = []
        for i in range(2):
            s = getattr(m2.skin, skin_name)()
            s.vertices.extend([i, i + 1])
            skins.append(s)
            files[f"World/Test/Synthetic0{i}.skin"] = s.write()
        if hasattr(body, "num_skin_profiles"):
            body.num_skin_profiles = 2
    files["World/Test/Synthetic.m2"] = body.write()
    return files


@pytest.mark.parametrize("text, version, release", MPQ_CLIENTS, ids=[c[0] for c in MPQ_CLIENTS])
def test_read_a_model_with_its_views_on_mpq_clients(chain_tool, tmp_path, text, version, release):
    fs, project = open_mpq_client(chain_tool, tmp_path, text, version)
    with fs:
        for path, data in synthetic_model(release).items():
            fs.add_file(path, data)
        model = m2.M2.for_version(release)
        model.read(fs, FileKey("World/Test/Synthetic.m2"))
        assert model.root.name == "Synthetic" and len(model.root.vertices) == 1
        if ERAS[release][2]:
            assert [list(s.vertices) for s in model.skins] == [[0, 1], [1, 2]]
        # A missing model raises and leaves the object as it was.
        with pytest.raises(vostrel.Error):
            model.read(fs, FileKey("World/Test/Missing.m2"))
        assert model.root.name == "Synthetic"
        with pytest.raises(TypeError, match="expected an M2 instance"):
            m2.M2.read(m2.root.M2RootWotlk(), fs, FileKey("World/Test/Synthetic.m2"))
        if release != E.Vanilla:
            # A body of another era is refused rather than misread.
            with pytest.raises(vostrel.Error):
                m2.M2Vanilla().read(fs, FileKey("World/Test/Synthetic.m2"))


SAMPLES = os.environ.get("VOSTREL_SAMPLES")


@pytest.mark.skipif(not SAMPLES, reason="VOSTREL_SAMPLES is unset")
def test_the_real_rabbit_reads_whole_through_a_project_directory(chain_tool, tmp_path):
    fs, project = open_mpq_client(chain_tool, tmp_path, "3.3.5", versions.wotlk)
    where = project / "Creature" / "Rabbit"
    where.mkdir(parents=True)
    for name in ("Rabbit.m2", "Rabbit00.skin"):
        shutil.copy(pathlib.Path(SAMPLES) / "3.3.5" / name, where / name)
    with fs:
        model = m2.M2.for_version(E.Wotlk)
        model.read(fs, FileKey("Creature/Rabbit/Rabbit.m2"))
        assert type(model) is m2.M2Wotlk
        root = model.root
        assert root.format_version == 264 and len(model.skins) == 1
        assert len(root.bones) > 0 and len(root.sequences) > 0 and len(root.vertices) > 0
        assert len(model.skins[0].vertices) > 0
        if hasattr(model, "validate"):
            report = model.validate()
            assert not [i for i in report.issues if i.severity == vostrel.formats.ValidationSeverity.Error]
