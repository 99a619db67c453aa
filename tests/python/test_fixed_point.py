"""A save is a fixed point. The re-read of a saved file, saved again with no edit, writes the same bytes, through
bytes and through a FileSystem save into a project directory, for every format and every release it has; a file
of a format that comes back byte for byte (world objects, map descriptions and their satellites, textures,
low-resolution maps, tables) read and written with no edit gives its bytes back, real client files among them; and
the audit of every file saved is `ok`.

The corpus is what the format tests build (their builders, saved by the library's writers); the real files come
through VOSTREL_SAMPLES."""

import io
import os
import pathlib

import pytest

import vostrel
from vostrel import Expansion as E, FileKey
from vostrel.audit import Auditor
from vostrel.db import Table
from vostrel.formats import adt, blp, m2, wdl, wdt, wmo

from test_blp import blp_file as texture_file, image as texture_image
from test_db import filled as filled_table
from test_formats_adt import filled as filled_tile
from test_formats_wdl import filled as filled_low_resolution_map
from test_formats_wdt import filled as filled_map
from test_formats_wmo import build as built_object
from test_m2_facade import sample_model

RELEASES = list(E)

SAMPLES = os.environ.get("VOSTREL_SAMPLES")
BIG_ALPHA = adt.AlphaFormat.highres_8bit


def stored(project, folder):
    """The files in one folder of the project directory (an entity's files lie side by side): {name, lower case:
    bytes}."""
    return {p.name.lower(): p.read_bytes() for p in sorted((project / folder).iterdir()) if p.is_file()}


def audited_ok(fs, release, path, stage=""):
    report = Auditor.roundtrip(fs, path, vostrel.to_client_version(release))
    assert (report.ok, report.stage, report.error) == (True, stage, ""), path


def bytes_fixed_point(part, back=None):
    """A part that writes itself to bytes: its bytes, read into a new part (`back`, else one of its class) and
    written, come back."""
    data = part.write()
    back = type(part)() if back is None else back
    back.read(data)
    assert back.write() == data, type(part).__name__
    return data


# --- the corpus: what the library writes for each release ------------------------------------------------------


def model_parts(model):
    parts = [model.root, *getattr(model, "skins", [])]
    if hasattr(model, "chunks"):
        parts += [model.chunks, *model.lod_skins, *model.bone_files]
    return parts


def map_parts(m):
    return [m.root] + [getattr(m, p) for p in ("occlusion", "lights", "fogs", "particulates") if hasattr(m, p)]


def object_streams(w):
    root, groups = io.BytesIO(), [io.BytesIO() for _ in w.groups]
    w.write(root, groups)
    return root.getvalue(), [g.getvalue() for g in groups]


def object_bytes_fixed_point(w):
    root, groups = object_streams(w)
    back = type(w)()
    back.read(root, groups)
    assert object_streams(back) == (root, groups)


def main_file_of_tiles(fs, release, folder, name, alpha):
    """The map description a tile's audit reads its alpha format from."""
    description = wdt.WDT.for_version(release)
    description.root.tiles.resize(4096)
    if alpha == BIG_ALPHA:
        description.root.header.flags = wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha
    description.write(fs, FileKey(f"{folder}/{name}.wdt"))


_tiles = {}


def built_tile(release):
    """The format tests' whole tile, built once per class and copied into each release the class serves (building
    256 cells from Python is what a tile case costs)."""
    cls = type(adt.ADT.for_version(release))
    if cls not in _tiles:
        _tiles[cls] = filled_tile(release)
    return _tiles[cls].convert(release)


# kind: (builder, the key saved to, the entity read into, the alpha format of a tile, the parts written to bytes)
CORPUS = {
    "model": (lambda r: sample_model(r, by_fdid=r >= E.Legion), "creature/fp/fp.m2", m2.M2, None, model_parts),
    "world object": (built_object, "world/wmo/fp/fp.wmo", wmo.WMO, None, None),
    "tile": (built_tile, "world/maps/fptile/fptile_30_31.adt", adt.ADT, BIG_ALPHA, None),
    "tile of 4-bit alpha maps": (built_tile, "world/maps/fplow/fplow_30_31.adt", adt.ADT, adt.AlphaFormat.lowres_4bit,
                                 None),
    "map": (filled_map, "world/maps/fpmap/fpmap.wdt", wdt.WDT, None, map_parts),
    "low-resolution map": (filled_low_resolution_map, "world/maps/fplod/fplod.wdl", wdl.WDL, None, lambda m: [m]),
}


def saved_again(fs, project, path, fresh, extra=()):
    """Reads the entity saved at `path` into `fresh` and saves it with no edit: the second save writes the files of
    the first (every file of the entity's folder), byte for byte. Returns what was read."""
    folder = path.rsplit("/", 1)[0]
    first = stored(project, folder)
    assert first, "the save wrote nothing"
    fresh.read(fs, FileKey(path), *extra)
    fresh.write(fs, FileKey(path), *extra)
    assert stored(project, folder) == first
    return fresh


@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
@pytest.mark.parametrize("kind", list(CORPUS))
def test_a_saved_file_read_and_saved_again_writes_the_same_bytes(module_client, release, kind):
    build, path, family, alpha, parts = CORPUS[kind]
    fs, project = module_client(release)
    extra = (alpha,) if alpha is not None else ()
    if family is adt.ADT:
        folder = path.rsplit("/", 1)[0]
        main_file_of_tiles(fs, release, folder, folder.rsplit("/", 1)[1], alpha)
    build(release).write(fs, FileKey(path), *extra)
    back = saved_again(fs, project, path, family.for_version(release), extra)
    audited_ok(fs, release, path)
    # Through bytes: every part that writes itself, and the world object through streams.
    for part in parts(back) if parts else []:
        bytes_fixed_point(part)
    if kind == "world object":
        object_bytes_fixed_point(back)


TABLE_FORMATS = {b"WDBC": ".dbc"}


def repeated_records(version):
    """A table whose records repeat but for their id (a WDC file keeps those in its copy table, and reads them back
    after the others)."""
    t = Table.open("Map", version)
    for row, record_id in enumerate([7, 3, 9, 4]):
        t.append_row()
        t.set_int(row, t.column_index("id"), record_id)
        t.set_string(row, t.column_index("directory"), "other" if row == 2 else "same")
    return t


TABLES = {"filled": filled_table, "repeated records": repeated_records}


@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
@pytest.mark.parametrize("table", list(TABLES))
def test_a_table_of_every_format_comes_back_byte_for_byte(module_client, release, table):
    version = vostrel.to_client_version(release)
    data = bytes_fixed_point(TABLES[table](version), Table.open("Map", version))
    fs, project = module_client(release)
    path = f"dbfilesclient/fp{table.replace(' ', '')}/Map{TABLE_FORMATS.get(data[:4], '.db2')}"
    fs.add_file(path, data)
    saved_again(fs, project, path, Table.open("Map", version))
    assert stored(project, path.rsplit("/", 1)[0]) == {path.rsplit("/", 1)[1].lower(): data}
    audited_ok(fs, release, path, "skipped:unknown-format")


CE, PF, Settings = blp.ColorEncoding, blp.PixelFormat, blp.EncodeSettings


def encoded(settings):
    def encode():
        t = blp.BLP()
        t.encode(texture_image(16, 8), settings)
        return t.write()
    return encode


# What the encoder writes for each encoding, and files of levels it does not write (kept verbatim).
TEXTURES = {
    "dxt1": encoded(Settings(CE.Dxt, PF.Dxt1, 0)), "dxt1 one-bit alpha": encoded(Settings(CE.Dxt, PF.Dxt1, 1)),
    "dxt3": encoded(Settings(CE.Dxt, PF.Dxt3, 4)), "dxt5": encoded(Settings(CE.Dxt, PF.Dxt5, 8)),
    "bc5": encoded(Settings(CE.Dxt, PF.Bc5, 8)), "palette": encoded(Settings(CE.Palettized, None, 0)),
    "palette one-bit alpha": encoded(Settings(CE.Palettized, None, 1)),
    "palette four-bit alpha": encoded(Settings(CE.Palettized, None, 4)),
    "palette alpha": encoded(Settings(CE.Palettized, None, 8)), "bgra": encoded(Settings(CE.Bgra, None, 8)),
    "bgra one level": encoded(Settings(CE.Bgra, None, 8, mipmaps=False)),
    "jpeg": lambda: texture_file([b"\x11" * 16], encoding=0),
    "levels past the chain": lambda: texture_file([b"\x11" * 16] * 5),
    "bytes after the levels": lambda: texture_file([b"\x11" * 16, b"\x22" * 16]) + b"xyz",
}


@pytest.mark.parametrize("name", list(TEXTURES))
def test_a_texture_of_every_encoding_comes_back_byte_for_byte(module_client, name):
    data = TEXTURES[name]()
    t = blp.BLP()
    t.read(data)
    assert bytes_fixed_point(t) == data
    fs, project = module_client(E.Wotlk)
    path = f"textures/fp/{name.replace(' ', '_')}.blp"
    fs.add_file(path, data)
    saved_again(fs, project, path, blp.BLP())
    assert fs.read_file(path) == data
    audited_ok(fs, E.Wotlk, path)


# --- the real client files ---------------------------------------------------------------------------------------

def sample(name):
    if not SAMPLES:
        pytest.skip("VOSTREL_SAMPLES is unset")
    path = pathlib.Path(SAMPLES) / "3.3.5" / name
    if not path.exists():
        pytest.skip(f"no {name} among the samples")
    return path.read_bytes()


def alpha_of(main):
    """The alpha format a map description gives its tiles."""
    flags = wdt.root.chunks.MapHeaderFlags
    return BIG_ALPHA if main.header.flags & (flags.adt_has_big_alpha | flags.adt_has_height_texturing) else \
        adt.AlphaFormat.lowres_4bit


def root_of_map(data):
    main = wdt.root.WDTRootVanillaToLegion()
    main.read(data)
    return main


# The files of each entity as the client stores them (the main file first), whether the format comes back byte for
# byte, and the parts of what was read that write themselves to bytes. (The real table's schema is its own, so the
# table is the native tests' to read.)
REAL = {
    "model": ({"creature/rabbit/rabbit.m2": "Rabbit.m2", "creature/rabbit/rabbit00.skin": "Rabbit00.skin"}, m2.M2,
              False, model_parts),
    "world object": ({"world/wmo/trolltent.wmo": "trolltent.wmo", "world/wmo/trolltent_000.wmo": "trolltent_000.wmo"},
                     wmo.WMO, True, None),
    # The map apart from the tile's folder, where it stands beside the tile.
    "map": ({"world/maps/realmap/realmap.wdt": "Azeroth.wdt"}, wdt.WDT, True, map_parts),
    "tile": ({"world/maps/azeroth/azeroth_38_46.adt": "Azeroth_38_46.adt"}, adt.ADT, False, None),
    "texture": ({"textures/rabbit/rabbitskin.blp": "RabbitSkin.blp"}, blp.BLP, True, lambda t: [t]),
}


@pytest.mark.parametrize("kind", list(REAL))
def test_a_real_file_saved_with_no_edit_comes_back_and_saves_the_same_bytes_again(module_client, kind):
    files, family, byte_for_byte, parts = REAL[kind]
    originals = {path: sample(name) for path, name in files.items()}
    fs, project = module_client(E.Wotlk)
    extra = ()
    if kind == "tile":
        main = sample("Azeroth.wdt")
        originals = {"world/maps/azeroth/azeroth.wdt": main, **originals}
        extra = (alpha_of(root_of_map(main)),)
    for path, data in originals.items():
        fs.add_file(path, data)
    path = next(iter(files))
    folder = path.rsplit("/", 1)[0]
    entity = family() if family is blp.BLP else family.for_version(E.Wotlk)
    entity.read(fs, FileKey(path), *extra)
    entity.write(fs, FileKey(path), *extra)
    written = stored(project, folder)
    if byte_for_byte:
        assert written == {p.rsplit("/", 1)[1]: d for p, d in originals.items()}
    fresh = family() if family is blp.BLP else family.for_version(E.Wotlk)
    back = saved_again(fs, project, path, fresh, extra)
    assert stored(project, folder) == written
    audited_ok(fs, E.Wotlk, path)
    # Through bytes: the object through streams, and every part that writes itself.
    if kind == "world object":
        root, groups = object_streams(back)
        assert (root, groups) == (originals[path], [originals["world/wmo/trolltent_000.wmo"]])
        object_bytes_fixed_point(back)
    for part in parts(back) if parts else []:
        data = bytes_fixed_point(part)
        if byte_for_byte:
            assert data in originals.values()
