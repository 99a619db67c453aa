"""The README's Python examples, run in order as one session against a 3.3.5 client whose archives hold files
the library's own writers made (a model with its skin, a world object with two groups, a map with one tile, a
table, a texture), so that the README cannot drift from the module."""

import json
import pathlib
import re
import subprocess

import pytest

import vostrel
from vostrel import Expansion, FileKey, versions
from vostrel.formats import adt, blp, m2, wdt, wmo
from vostrel.formats.common import C2Vector, C3Vector

from conftest import build_of, modules_below, project_files

np = pytest.importorskip("numpy")

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
FENCE = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)

# The settings a reader substitutes for their own: the README's assignment of each name is replaced by the test's.
SETTINGS = ("client_path", "project_path", "retail_path", "listfile_path")

MODEL = "Creature\\Rabbit\\Rabbit.m2"
OBJECT = "World\\wmo\\Azeroth\\Buildings\\Stormwind\\Stormwind.wmo"
MAP = "World\\Maps\\Azeroth\\Azeroth.wdt"
TILE = "World\\Maps\\Azeroth\\Azeroth_32_48.adt"
TABLE = "DBFilesClient\\Map.dbc"
TEXTURE = "Creature\\Rabbit\\RabbitSkin.blp"
RETAIL_TABLE = (1349477, "DBFilesClient/Map.db2")


def python_blocks(text):
    return FENCE.findall(text)


def substituted(block, values, seen):
    """The block with each settings assignment replaced by the test's value."""
    def replace(match):
        seen.add(match.group(1))
        return f"{match.group(1)} = {values[match.group(1)]!r}"
    return re.sub(rf"^({'|'.join(SETTINGS)}) = .*$", replace, block, flags=re.M)


# --- the client's files, made by the library's writers -------------------------------------------------------

def a_model():
    model = m2.M2Wotlk()
    root = model.root
    root.name = "Rabbit"
    root.vertices.resize(3)
    for i, vertex in enumerate(root.vertices):
        vertex.pos = C3Vector(i, 0, 1)
    sequence = root.sequences.new()
    sequence.flags = 0x20  # its keys live in the model itself
    bone = root.bones.new()
    bone.translation.timestamps = [[0, 10]]
    bone.translation.values = [[C3Vector(0, 0, 0), C3Vector(0, 0, 1)]]
    skin = model.skins.new()
    skin.profile.vertices.extend([0, 1, 2])
    skin.profile.indices.extend([0, 1, 2])
    return model


def a_world_object():
    w = wmo.WMOVanillaToWotlk()
    w.root.materials.new().shader = 1
    for i in range(2):
        w.root.group_infos.new().flags = i
        body = w.groups.new().body
        body.vertices.extend([C3Vector(i, 1, 2), C3Vector(3, 4, 5), C3Vector(6, 7, 8)])
        body.indices.extend([0, 1, 2])
        body.texcoords = [[C2Vector(0.5, i)] * 3]
        body.polys.new().material_id = 0
        body.batches.new().count = 3
        body.header.int_batch_count = 1
    return w


def a_map():
    m = wdt.WDTVanillaToMop()
    m.root.tiles.resize(4096)
    m.root.tiles[48 * 64 + 32].flags = wdt.root.chunks.AreaInfoFlags.has_adt
    m.root.header.flags = wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha
    return m


def a_tile():
    ch = adt.chunks
    t = adt.ADTWotlk()
    t.textures.add("Tileset\\Elwynn\\ElwynnGrass.blp")
    t.textures.add("Tileset\\Elwynn\\ElwynnDirt.blp")
    t.chunks.resize(256)
    for i, c in enumerate(t.chunks):
        c.header.index_x, c.header.index_y = i % 16, i // 16
        c.heights.extend([0.25 * (i % 7)] * 145)
        c.normals.extend([ch.MCNREntry(normal=vostrel.ArraySignedCharx3([0, 0, 127]))] * 145)
        c.layers.extend([ch.SMLayer(), ch.SMLayer()])
        c.layers[1].texture_id = 1
        c.layers[1].flags = ch.LayerFlags.use_alpha_map
        c.alpha_maps.extend([[], [i % 256] * 4096])
    return t


def a_table():
    t = vostrel.db.Table.open("Map", versions.wotlk)
    for map_id, directory, name in ((0, "Azeroth", "Eastern Kingdoms"), (1, "Kalimdor", "Kalimdor")):
        row = t[t.append_row()]
        row.id, row.directory = map_id, directory
        t.set_string(row.row_index, t.column_index("map_name"), name, 0)
    return t


def a_texture():
    pixels = bytes(v for y in range(64) for x in range(64) for v in (x * 4, y * 4, 128, 255))
    t = blp.BLP()
    t.encode(blp.Image(64, 64, vostrel.VectorUnsignedChar(pixels)))
    return t


def make_client(build_dir, open_client, where):
    """A 3.3.5 MPQ chain whose first archive holds the files the README reads; returns the client's folder."""
    tool = build_dir / "bin" / "make_test_mpq_chain"
    if not tool.exists():
        pytest.skip("make_test_mpq_chain is not built")
    fs, scratch = open_client(Expansion.Wotlk, where=where / "scratch")
    with fs:
        a_model().write(fs, FileKey(MODEL))
        a_world_object().write(fs, FileKey(OBJECT))
        a_map().write(fs, FileKey(MAP))
        a_tile().write(fs, FileKey(TILE), adt.AlphaFormat.highres_8bit)
        a_table().write(fs, FileKey(TABLE))
        a_texture().write(fs, FileKey(TEXTURE))
    # Stored under the spelling a client's archives use; the README reads them in its own.
    spelled = {p.lower(): p for p in (MODEL, OBJECT, MAP, TILE, TABLE, TEXTURE)}
    samples = []
    for host in sorted(p for p in scratch.rglob("*") if p.is_file()):
        path = str(host.relative_to(scratch)).replace("/", "\\")
        samples += ["--sample", f"{spelled.get(path, path)}={host}"]
    out = subprocess.run([str(tool), str(where / "client"), "3.3.5", *samples], capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout)["client_path"], sorted(p.lower() for p in spelled)


def make_retail_client(build_dir, where):
    """A CASC storage of the last release holding one file, and a listfile naming it."""
    tool = build_dir / "bin" / "make_test_casc_storage"
    if not tool.exists():
        pytest.skip("make_test_casc_storage is not built")
    fdid, path = RETAIL_TABLE
    out = subprocess.run([str(tool), str(where / "retail"), "--root", "mfst1017-wide", "--no-name-hashes",
                          "--version", build_of(vostrel.versions.tww),
                          "--file", f"{fdid}:{path}:WDC5 stand-in"], capture_output=True, text=True, check=True)
    listfile = where / "listfile.csv"
    listfile.write_text(f"1;interface\\other.blp\n{fdid};{path}\n")
    return json.loads(out.stdout)["client_path"], str(listfile)


# --- the examples --------------------------------------------------------------------------------------------

def test_the_readme_examples_run_in_order_against_a_client(build_dir, open_client, tmp_path):
    client, stored = make_client(build_dir, open_client, tmp_path)
    retail, listfile = make_retail_client(build_dir, tmp_path)
    project = tmp_path / "mod"
    values = {"client_path": client, "project_path": str(project), "retail_path": retail, "listfile_path": listfile}
    blocks = python_blocks(README.read_text())
    assert len(blocks) >= 7, "the README lost its examples"
    seen = set()
    session = {"__name__": "readme"}
    for n, block in enumerate(blocks):
        code = compile(substituted(block, values, seen), f"README.md python block {n + 1}", "exec")
        exec(code, session)
    assert seen == set(SETTINGS), "a setting the test substitutes is no longer assigned in the README"

    # What the README says of the session holds: the audit found nothing to fail, the file system is closed,
    # every save went under the lower-case name of its file, and what the examples changed is what was saved.
    reports = session["reports"]
    assert session["failed"] == {} and set(reports) >= set(stored)
    stages = {p: reports[p].stage for p in (MODEL.lower(), OBJECT.lower(), TILE.lower(), MAP.lower(), TEXTURE.lower())}
    assert stages == dict.fromkeys(stages, "")
    assert reports[OBJECT.lower()[:-4] + "_000.wmo"].stage == "skipped:wmo-group"
    for skipped in ("creature\\rabbit\\rabbit00.skin", TABLE.lower()):
        assert reports[skipped].stage == "skipped:unknown-format"
    assert session["key"].fdid == vostrel.FileDataID(RETAIL_TABLE[0]) and not session["retail"].is_open
    assert not session["fs"].is_open
    on_disk = sorted(str(p.relative_to(project)).replace("/", "\\") for p in project.rglob("*") if p.is_file())
    assert on_disk == project_files(project)
    assert set(on_disk) >= {MODEL.lower(), "creature\\rabbit\\rabbit00.skin", TILE.lower(), TABLE.lower(),
                            TEXTURE.lower()}
    assert not (set(on_disk) & {OBJECT.lower(), MAP.lower()}), "the examples only read these"
    # The project's own audit saw every file the examples saved.
    saved_reports = session["saved_reports"]
    assert sorted(p.replace("/", "\\") for p in saved_reports) == on_disk
    assert all(r.ok for r in saved_reports.values()), {p: r.error for p, r in saved_reports.items() if not r.ok}
    settings = vostrel.fs.FileSystemSettings(client, versions.wotlk, project_directory=project)
    with vostrel.fs.FileSystem.open(settings) as fs:
        model = m2.M2Wotlk()
        model.read(fs, FileKey(MODEL))
        assert [v.pos.z for v in model.root.vertices] == [1.5] * 3
        tile = adt.ADTWotlk()
        tile.read(fs, FileKey(TILE), adt.AlphaFormat.highres_8bit)
        assert list(tile.chunks[0].heights) == [2.0] * 145 and list(tile.chunks[1].heights) == [0.25] * 145
        assert tile.textures.entries[-1].value == "Tileset\\Elwynn\\ElwynnFlower.blp"
        assert [layer.texture_id for layer in tile.chunks[0].layers] == [2, 1]
        assert [layer.texture_id for layer in tile.chunks[1].layers] == [0, 1]
        table = vostrel.db.Table.open("Map", versions.wotlk)
        table.read(fs, FileKey(TABLE))
        assert list(table.column("id")) == [0, 1, 9000] and table[2].directory == "MyMap"
        texture = blp.BLP()
        texture.read(fs, FileKey(TEXTURE))
        assert texture.mip_count == 7 and texture.width == texture.height == 64
        # The example halved the red through its view of the decoded pixels (x * 4 across the gradient).
        red = np.asarray(texture.decode().pixels).reshape(64, 64, 4)[..., 0].astype(float)
        assert abs(red.mean() - 2 * 31.5) < 4 and abs(red[:, -1].mean() - 2 * 63) < 8


# --- what the README says every format's entity does ----------------------------------------------------------

def whole_entities():
    """(family class, release) for every family class and release it serves whose object a script reads and saves
    through a FileSystem: the whole entity of its format."""
    out, seen = [], set()
    for mod in modules_below(vostrel.formats):
        for family in vars(mod).values():
            if not (isinstance(family, type) and "for_version" in vars(family)) or family in seen:
                continue
            seen.add(family)
            for release in Expansion:
                try:
                    obj = family.for_version(release)
                except ValueError:
                    continue
                read = getattr(type(obj), "read", None)
                if read is not None and "source: vostrel.fs.FileSystem" in (read.__doc__ or ""):
                    out.append(pytest.param(family, release, id=f"{family.__name__}-{release.name}"))
    return out


WHOLE = whole_entities()


def test_every_family_the_readme_names_is_a_whole_entity():
    found = {p.values[0] for p in WHOLE}
    assert found >= {m2.M2, wmo.WMO, adt.ADT, wdt.WDT, vostrel.formats.wdl.WDL}, found


@pytest.mark.parametrize("family, release", WHOLE)
def test_every_whole_entity_validates_and_ensures_valid(family, release):
    obj = family.for_version(release)
    assert "validate" in vars(family) and "ensure_valid" in vars(family)
    report = obj.validate()
    assert isinstance(report, vostrel.formats.ValidationReport) and report == family.validate(obj)
    if report.ok:
        assert obj.ensure_valid() is None
    else:
        with pytest.raises(vostrel.InvalidEntityState,
                           match=rf"^entity fails validation with {report.error_count} error\(s\)"):
            obj.ensure_valid()


@pytest.mark.parametrize("release", list(Expansion), ids=lambda e: e.name)
def test_a_model_holds_its_skins_where_the_tour_says(release):
    # 1.12.1 and 2.4.3 keep the skin profiles in the .m2 file; later models keep them in .skin files beside it.
    model = m2.M2.for_version(release)
    in_the_model = release in (Expansion.Vanilla, Expansion.Tbc)
    assert hasattr(model, "skins") is not in_the_model
    assert hasattr(model.root, "skin_profiles") is in_the_model
