"""One check for every writer and every reader of a file. Generated from the module's own classes: every family of
`vostrel.formats`, the tables of `vostrel.db` (and every other class there that saves through a FileSystem), over
every release it serves, and
every member named as a version (`mver`, `format_version`, `version`, ...) found by reflection over the properties
of the entity and of everything reachable from it (its files, the elements of its lists, their records), so that a
class or member added later is swept too.

Writes: a version member set outside what its file's read takes makes validate() report an error, the save through a
FileSystem refuse with that text and store nothing, and the write to bytes of the file that holds it refuse with the
same text; set to a version the read takes, the save stores the bytes that the write to bytes gives. Reads: the
bytes of every file of a saved entity (its split files and satellites too, a tile's through a FileSystem with its
alpha format), damaged (another magic, the version a read refuses, cut short, empty) or not, read from memory into
the file's own class and through a FileSystem into the whole entity, are refused by both or give equal files, and
what the read through a FileSystem takes saves and reads back equal; a case that finds no file to check fails."""

import copy
import enum
import io
import re
import struct

import pytest

import vostrel
from vostrel import Expansion as E, FileKey
from vostrel.audit import Auditor
from vostrel.formats import adt, blp, m2, wdl, wdt, wmo

from conftest import modules_below
from test_blp import blp_file
from test_db import filled as filled_table
from test_formats_adt import filled as filled_tile
from test_formats_wdl import filled as filled_low_resolution_map
from test_formats_wdt import filled as filled_map
from test_formats_wmo import build as built_object
from test_m2_facade import sample_model

VERSION_NAME = re.compile(r"mver|(\w+_)?version(_\w+)?")
# The members whose every file's read refuses 0: what validate() must report, the writes refuse.
READ_REFUSES_ZERO = {"mver", "format_version"}
# How far the reflection walks from an entity: its files, their records, the records' members.
DEPTH = 4




def signatures(function):
    return [s[0] for s in getattr(function, "__nb_signature__", ())]


def saves_through_a_file_system(cls):
    return any("vostrel.fs.FileSystem" in s for s in signatures(getattr(cls, "write", None)))


def writes_bytes(obj):
    return any(re.fullmatch(r"def write\(self\) -> bytes", s) for s in signatures(getattr(type(obj), "write", None)))


def reads_bytes(obj):
    return any(re.fullmatch(r"def read\(self, data: bytes\) -> None", s)
               for s in signatures(getattr(type(obj), "read", None)))


def era_classes(family):
    served = []
    for release in E:
        try:
            served.append((release, type(family.for_version(release))))
        except (vostrel.Error, ValueError):
            continue
    return served


def opens_by_version(cls):
    """Whether instances of the class come from open(name, version) (a table, whose schema is a release's)."""
    return any("version: vostrel.ClientVersion" in s for s in signatures(vars(cls).get("open")))


def entity_classes():
    """Every class of vostrel.formats and vostrel.db that saves through a FileSystem: the family bases whose era
    classes do (one instance per release through for_version), the classes opened for a release, and the classes
    of no release axis that do (a base that other classes of its module extend is swept through them)."""
    found = {}
    for module in modules_below(vostrel.formats) + modules_below(vostrel.db):
        for value in vars(module).values():
            if not isinstance(value, type):
                continue
            if "for_version" in vars(value):
                saves = any(saves_through_a_file_system(cls) for _, cls in era_classes(value))
            else:
                extended = any(isinstance(v, type) and v is not value and issubclass(v, value)
                               for v in vars(module).values())
                saves = saves_through_a_file_system(value) and not hasattr(value, "for_version") and not extended
            if saves:
                found[f"{value.__module__}.{value.__name__}"] = value
    return found


ENTITIES = entity_classes()


def releases(cls):
    if opens_by_version(cls):
        return list(E)
    return [release for release, _ in era_classes(cls)] if "for_version" in vars(cls) else [None]


CASES = [(name, release) for name, cls in ENTITIES.items() for release in releases(cls)]
CASE_IDS = [f"{name.rsplit('.', 1)[1]}-{release.name if release is not None else 'any'}" for name, release in CASES]

# What each family's tests build: an entity of something in every part (the families without one are swept as
# for_version makes them).
_tiles = {}


def tile(release):
    cls = type(adt.ADT.for_version(release))
    if cls not in _tiles:
        _tiles[cls] = filled_tile(release)
    return copy.deepcopy(_tiles[cls].convert(release))


def model(release):
    """The model its tests build, its LOD skin made other than the first view, so that each file holds its own."""
    m = sample_model(release, by_fdid=release >= E.Legion)
    for skin in getattr(m, "lod_skins", []):
        skin.profile.vertices.append(0)
    return m


def model_with_a_skeleton(release):
    """The model, its bones and sequences in a .skel file of its own."""
    m = model(release)
    skeleton = m2.Skeleton.for_version(release)
    skeleton.bone_block.bones.new()
    m.skel = skeleton
    return m


# The table a sweep of tables fills, and saves as its release names table files.
TABLE = "Map"


def table(release):
    return filled_table(vostrel.to_client_version(release), TABLE)


def texture(_):
    t = blp.BLP()
    t.read(blp_file([b"\x11" * 16, b"\x22" * 4]))
    return t


BUILT = {
    "vostrel.formats.wdt.WDT": filled_map,
    "vostrel.formats.wdl.WDL": filled_low_resolution_map,
    "vostrel.formats.wmo.WMO": built_object,
    "vostrel.formats.m2.M2": model,
    "vostrel.db.Table": table,
    "vostrel.formats.adt.ADT": tile,
    "vostrel.formats.blp.BLP": texture,
}
# Where each saves: its folder is its own, so that the files in it are the entity's.
PATHS = {"WDT": "world/maps/{n}/{n}.wdt", "WDL": "world/maps/{n}/{n}.wdl", "ADT": "world/maps/{n}/{n}_30_31.adt",
         "WMO": "world/wmo/{n}/{n}.wmo", "M2": "creature/{n}/{n}.m2", "Skeleton": "creature/{n}/{n}.skel",
         "BLP": "textures/{n}/{n}.blp", "Table": "dbfilesclient/{n}/{n}.dbc"}


def tile_of_8_bit_maps(release):
    t = tile(release)
    t.alpha_format = adt.AlphaFormat.highres_8bit
    return t


# Entities built another way for the read sweep, so that it meets every file a family has: a model whose bones and
# sequences lie in a .skel file (from 7.x on), a tile whose maps are stored at 8 bits (its own are at 4).
BUILT_VARIANTS = {"with a skeleton": model_with_a_skeleton, "of 8-bit maps": tile_of_8_bit_maps}
READ_CASES = [(name, release, "") for name, release in CASES] + [
    ("vostrel.formats.m2.M2", release, "with a skeleton") for release in E if release >= E.Legion] + [
    ("vostrel.formats.adt.ADT", release, "of 8-bit maps") for release in (E.Wotlk, E.Legion)]
READ_CASE_IDS = [f"{name.rsplit('.', 1)[1]}-{release.name if release is not None else 'any'}"
                 f"{'-' + variant.replace(' ', '-') if variant else ''}" for name, release, variant in READ_CASES]


def build(name, release):
    cls = ENTITIES[name]
    if name in BUILT:
        return BUILT[name](release)
    return cls.for_version(release) if release is not None else cls()


def fresh(name, release):
    cls = ENTITIES[name]
    if opens_by_version(cls):
        return cls.open(TABLE, vostrel.to_client_version(release))
    return cls.for_version(release) if release is not None else cls()


def extra_arguments(entity):
    """The arguments a save and a read through a FileSystem take past the key (a tile's alpha format)."""
    for s in signatures(type(entity).write):
        if "vostrel.fs.FileSystem" in s and "alpha: vostrel.formats.adt.AlphaFormat" in s:
            return (getattr(entity, "alpha_format", adt.AlphaFormat.highres_8bit),)
    return ()


counter = iter(range(10 ** 9))


def new_key(name, release=None):
    n = f"s{next(counter)}"
    key = PATHS.get(name.rsplit(".", 1)[1], "sweep/{n}/{n}.bin").format(n=n)
    # Table files are .db2 from 4.x on.
    return key[:-4] + ".db2" if key.endswith(".dbc") and release is not None and release >= E.Cata else key


# --- reflection over an entity ------------------------------------------------------------------------------------

def bound(value):
    return type(value).__module__.startswith("vostrel") and not isinstance(value, (int, float, str, bytes, enum.Enum))


def step(obj, key):
    return obj[key] if isinstance(key, int) else getattr(obj, key)


def at(obj, path):
    for key in path:
        obj = step(obj, key)
    return obj


def settable_ints(obj, named, deepest, enums=False, path=(), depth=0):
    """The paths of every settable integer member whose name `named` takes (IntEnum members too, with `enums`), in
    obj and below it to `deepest` steps (the first and last element of each list)."""
    for name in sorted(dir(type(obj))):
        prop = getattr(type(obj), name, None)
        if name.startswith("_") or not isinstance(prop, property):
            continue
        try:
            value = getattr(obj, name)
        except Exception:
            continue
        if isinstance(value, int) and not isinstance(value, bool):
            if named(name) and prop.fset is not None and (enums or not isinstance(value, enum.Enum)):
                yield path + (name,)
            continue
        if depth >= deepest or not bound(value):
            continue
        if hasattr(value, "__len__") and hasattr(value, "__getitem__"):
            for i in sorted({0, len(value) - 1} if len(value) else set()):
                if bound(value[i]):
                    yield from settable_ints(value[i], named, deepest, enums, path + (name, i), depth + 1)
        else:
            yield from settable_ints(value, named, deepest, enums, path + (name,), depth + 1)


def members_named(obj, pattern, enums=False):
    """The paths of every settable integer member whose name `pattern` matches (IntEnum members too, with
    `enums`), in obj and below it."""
    return settable_ints(obj, pattern.fullmatch, DEPTH, enums)


def version_members(obj):
    """The paths of every settable integer member named as a version, in obj and below it."""
    return members_named(obj, VERSION_NAME)


def file_of(entity, path):
    """The path of the nearest object on `path` (the member's own first) that writes itself to bytes: the file that
    holds the member."""
    for n in range(len(path) - 1, -1, -1):
        if writes_bytes(at(entity, path[:n])):
            return path[:n]
    return None


def errors(entity):
    """The error messages validate() finds: the entity's, or (where it has none) its files'."""
    if hasattr(entity, "validate"):
        reports = [entity.validate()]
    else:
        reports = [getattr(entity, n).validate() for n in dir(type(entity))
                   if isinstance(getattr(type(entity), n, None), property) and hasattr(getattr(entity, n), "validate")]
    return [i.message for r in reports for i in r.issues if i.severity == vostrel.formats.ValidationSeverity.error]


def snapshot(project):
    return {p.relative_to(project): p.read_bytes() for p in sorted(project.rglob("*")) if p.is_file()}


def folder_files(project, key):
    folder = project / key.rsplit("/", 1)[0]
    return {p.name.lower(): p.read_bytes() for p in sorted(folder.iterdir()) if p.is_file()} if folder.is_dir() else {}


def outcome(call):
    try:
        return call(), None
    except vostrel.Error as e:
        return None, str(e)


@pytest.fixture(scope="module")
def clients(module_client):
    """A test client of the release (3.3.5 for a class no release names)."""
    return lambda release: module_client(E.Wotlk if release is None else release)


def test_the_sweep_reaches_every_family_and_its_version_members():
    names = {name.rsplit(".", 1)[1] for name in ENTITIES}
    assert {"WDT", "WDL", "WMO", "M2", "ADT", "BLP", "Skeleton"} <= names, names
    reached = {(name, p[-1]) for name, r in CASES for p in version_members(build(name, r))}
    for expected in [("vostrel.formats.wdt.WDT", "mver"), ("vostrel.formats.wmo.WMO", "mver"),
                     ("vostrel.formats.m2.M2", "format_version"), ("vostrel.formats.wdl.WDL", "mver"),
                     ("vostrel.formats.adt.ADT", "mver"), ("vostrel.formats.blp.BLP", "version")]:
        assert expected in reached


# --- writes -------------------------------------------------------------------------------------------------------

def settled(fs, name, release):
    """The entity its family's tests build, saved and read back: members a save derives from other files (a body's
    view count) stand as the save writes them."""
    built = build(name, release)
    extra = extra_arguments(built)
    key = new_key(name, release)
    built.write(fs, FileKey(key), *extra)
    back = fresh(name, release)
    back.read(fs, FileKey(key), *extra)
    return back, extra


@pytest.mark.parametrize("name, release", CASES, ids=CASE_IDS)
def test_a_version_the_read_refuses_is_refused_by_validate_the_save_and_the_write_to_bytes(clients, name, release):
    fs, project = clients(release)
    base, extra = settled(fs, name, release)
    for path in version_members(base):
        held = at(base, path)
        for value in sorted({0, held + 1, held + 100} - {held}):
            entity = copy.deepcopy(base)
            setattr(at(entity, path[:-1]), path[-1], value)
            where = f"{'.'.join(map(str, path))} = {value}"
            found = errors(entity)
            if path[-1] in READ_REFUSES_ZERO and value == 0:
                assert found, f"validate() takes {where}, which every read refuses"
            key = new_key(name, release)
            before = snapshot(project)
            _, refused = outcome(lambda: entity.write(fs, FileKey(key), *extra))
            part = file_of(entity, path)
            written, bytes_refused = outcome(lambda: at(entity, part).write()) if part is not None else (None, None)
            if found:
                assert refused is not None, f"the save takes {where}: {found}"
                same = [m for m in found if m in refused]
                assert same, (where, refused, found)
                assert snapshot(project) == before, f"a refused save of {where} stored files"
                if part is not None:
                    assert bytes_refused is not None, f"the write to bytes takes {where}, which the save refuses"
                    assert any(m in bytes_refused for m in same), (where, bytes_refused, refused)
            else:
                assert refused is None, (where, refused)
                if part is not None:
                    assert bytes_refused is None, (where, bytes_refused)
                    if written in folder_files(project, key).values():
                        continue
                    # A file the save lays out with what other files hold (a body whose arrays go to .anim files,
                    # the view count its skins give): the saved entity reads back as the file written to bytes.
                    back = fresh(name, release)
                    back.read(fs, FileKey(key), *extra)
                    assert at(back, part).write() == written, \
                        f"the save of {where} stores other bytes than the write to bytes"


# --- members a read checks ---------------------------------------------------------------------------------------

# The members a read checks against the file (counts, sizes, a texture's header fields), besides versions.
READ_CHECKED_NAME = re.compile(r"n_\w+|num_\w+|(\w+_)?count(_max)?|size|width|height|alpha_depth|mip_flags|"
                               r"preferred_format|color_encoding")


@pytest.mark.parametrize("name, release", CASES, ids=CASE_IDS)
def test_a_member_the_read_checks_is_refused_by_both_writes_or_saved_as_a_file_the_read_takes(clients, name,
                                                                                              release):
    """Each count, size or header field set to 0, one past what it held and 0x10000: the save refuses with a text
    validate() reports and stores nothing, and the write to bytes of the file that holds it refuses too; or both
    writes take it, and the files saved read back and save again to the same bytes."""
    fs, project = clients(release)
    base, extra = settled(fs, name, release)
    edited = 0
    for path in members_named(base, READ_CHECKED_NAME, enums=True):
        held = at(base, path)
        for value in sorted({0, held + 1, 0x10000} - {held}):
            entity = copy.deepcopy(base)
            try:
                setattr(at(entity, path[:-1]), path[-1], value)
            except (OverflowError, TypeError, ValueError):
                continue  # a value its type cannot hold, or its enumeration has no name for
            edited += 1
            where = f"{'.'.join(map(str, path))} = {value}"
            found = errors(entity)
            key = new_key(name, release)
            before = snapshot(project)
            _, refused = outcome(lambda: entity.write(fs, FileKey(key), *extra))
            part = file_of(entity, path)
            _, bytes_refused = outcome(lambda: at(entity, part).write()) if part is not None else (None, None)
            if refused is not None:
                assert [m for m in found if m in refused], (where, refused, found)
                assert snapshot(project) == before, f"a refused save of {where} stored files"
                if part is not None:
                    assert bytes_refused is not None, f"the write to bytes takes {where}, which the save refuses"
                continue
            if part is not None:
                assert bytes_refused is None, (where, bytes_refused)
            back = fresh(name, release)
            _, read_refused = outcome(lambda: back.read(fs, FileKey(key), *extra))
            assert read_refused is None, f"the save of {where} stored files its read refuses: {read_refused}"
            first = folder_files(project, key)
            back.write(fs, FileKey(key), *extra)
            second = folder_files(project, key)
            assert second == first, (where, [n for n in first if first[n] != second.get(n)])
    if list(members_named(base, READ_CHECKED_NAME, enums=True)):
        assert edited, "no member was edited"


# --- every refusal of every save ------------------------------------------------------------------------------------

# How far the scalar sweep walks from an entity: its files, their lists' elements and records, their members.
SCALAR_DEPTH = 5


def scalar_edits(held):
    """The values a scalar edit sets, as a fuzzer of scalars does: zero, the next value, and the held value with bit
    6 flipped (a bit of a flag word: 0x40 makes a model's sequence an alias)."""
    return sorted({0, held + 1, held ^ 0x40} - {held})


def one_case_per_class():
    """The cases of the write sweeps, one per class a release gives: the releases of one class write alike."""
    seen = {}
    for name, release in CASES:
        cls = ENTITIES[name]
        # A table is one class over every release, whose files differ by release (.dbc, the WDC flavours).
        each = type(cls.for_version(release)) if hasattr(cls, "for_version") else (cls, release)
        seen.setdefault(each if release is not None else cls, (name, release))
    return list(seen.values())


SCALAR_CASES = one_case_per_class()


@pytest.mark.parametrize("name, release", SCALAR_CASES,
                         ids=[f"{n.rsplit('.', 1)[1]}-{r.name if r is not None else 'any'}" for n, r in SCALAR_CASES])
def test_every_refusal_of_a_save_is_one_of_the_write_to_bytes_with_its_text(clients, name, release):
    """Every settable scalar of the entity's files, set as a fuzzer sets it: where the save through a FileSystem
    refuses the edit, the write to bytes of the file that holds the member refuses it too, both with a text
    validate() reports."""
    fs, _ = clients(release)
    entity, extra = settled(fs, name, release)
    for path in settable_ints(entity, lambda _: True, SCALAR_DEPTH):
        part = file_of(entity, path)
        if part is None:
            continue
        owner = at(entity, path[:-1])
        held = getattr(owner, path[-1])
        for value in scalar_edits(held):
            try:
                setattr(owner, path[-1], value)
            except (OverflowError, TypeError, ValueError, vostrel.Error):
                continue
            try:
                _, refused = outcome(lambda: entity.write(fs, FileKey(new_key(name, release)), *extra))
                if refused is None:
                    continue
                _, bytes_refused = outcome(lambda: at(entity, part).write())
                found = errors(entity)
            finally:
                setattr(owner, path[-1], held)
            where = f"{'.'.join(map(str, path))} = {value}"
            assert bytes_refused is not None, f"the write to bytes takes {where}, which the save refuses: {refused}"
            assert [m for m in found if m in refused and m in bytes_refused], (where, refused, bytes_refused, found)


# --- reads --------------------------------------------------------------------------------------------------------

def files_read_from_bytes(entity, path=(), depth=0):
    """The paths of the entity's files that read themselves from bytes (the entity's own where it does)."""
    if reads_bytes(entity) and writes_bytes(entity):
        yield path
    if depth >= 2:
        return
    for name in sorted(dir(type(entity))):
        prop = getattr(type(entity), name, None)
        if name.startswith("_") or not isinstance(prop, property):
            continue
        value = getattr(entity, name)
        if not bound(value):
            continue
        if hasattr(value, "__len__") and hasattr(value, "__getitem__"):
            for i in range(len(value)):
                if bound(value[i]) and reads_bytes(value[i]):
                    yield path + (name, i)
        elif reads_bytes(value) and writes_bytes(value):
            yield path + (name,)
        elif not writes_bytes(value):
            yield from files_read_from_bytes(value, path + (name,), depth + 1)


def damaged(data, part):
    """The file's bytes as a reader meets them: as written, with its first four bytes (a magic or a chunk's tag)
    another's, with each version member at the top of the file (the part's, or an MVER chunk's where no part reads
    the file) set to one the read refuses and to the next one, cut short, and empty."""
    variants = {"as written": data, "empty": b"", "eight bytes": data[:8], "half": data[:len(data) // 2],
                "another magic": b"XVOS" + data[4:]}
    if part is None:
        if data[:4] == b"REVM" and len(data) >= 12:
            held = struct.unpack_from("<I", data, 8)[0]
            for value in (0, held + 1):
                variants[f"mver {value}"] = data[:8] + struct.pack("<I", value) + data[12:]
        return variants
    for name in sorted(dir(type(part))):
        if VERSION_NAME.fullmatch(name) and isinstance(getattr(type(part), name, None), property):
            held = getattr(part, name)
            if not isinstance(held, int) or isinstance(held, enum.Enum):
                continue
            at_ = data.find(struct.pack("<I", held))
            if at_ < 0:
                continue
            for value in (0, held + 1):
                variants[f"{name} {value}"] = data[:at_] + struct.pack("<I", value) + data[at_ + 4:]
    return variants


def part_files(saved, on_disk):
    """{stored file: [(path of a part, whether the part writes the file's very bytes)]}: each part of the entity that
    reads itself from bytes under the stored file it writes, or (a file the save lays out with what other files
    hold: a model's body whose arrays lie in .anim files) under the stored file that its class reads and writes
    back unchanged."""
    found = {}
    for path in files_read_from_bytes(saved):
        part = at(saved, path)
        image = part.write()
        exact = [p for p, data in on_disk.items() if data == image]
        if exact:
            found.setdefault(exact[0], []).append((path, True))
            continue
        for p, data in on_disk.items():
            probe = type(part)()
            if outcome(lambda: probe.read(data))[1] is None and probe.write() == data:
                found.setdefault(p, []).append((path, False))
                break
    return found


def alike(a, b):
    """Equal, or (a class of no equality of its own: a table) writing the same bytes."""
    if type(a).__eq__ is object.__eq__:
        return a.write() == b.write()
    return a == b


def restore(folder, files):
    for p in folder.iterdir():
        if p.is_file() and p not in files:
            p.unlink()
    for p, data in files.items():
        p.write_bytes(data)


def tile_files_kept_whole(release, stem, tile):
    """The split files a tile keeps as it read them, never decoded (_obj1 from 4.x, _lod from 7.x): a save writes
    them back, so a sweep places them beside a saved tile; and beside them the map's main file, of the tile's alpha
    depth, which the audit of a tile reads."""
    def frame(tag, body):
        return tag.encode()[::-1] + struct.pack("<I", len(body)) + body

    version = frame("MVER", struct.pack("<I", 18))
    kept = {}
    if release >= E.Cata:
        kept[f"{stem}_obj1.adt"] = version + frame("MCNK", b"") * 256
    if release >= E.Legion:
        kept[f"{stem}_lod.adt"] = version + frame("MLHD", bytes(32))
    main = wdt.WDT.for_version(release)
    main.root.tiles.resize(4096)
    if tile.alpha_format == adt.AlphaFormat.highres_8bit:
        main.root.header.flags = wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha
    return kept, {f"{stem.rsplit('_', 2)[0]}.wdt": main.root.write()}


# Files an entity's read takes that its save does not make, placed beside the saved entity ({name: bytes}), and
# files of others that the audit of it reads.
PLACED = {"vostrel.formats.adt.ADT": tile_files_kept_whole}


@pytest.mark.parametrize("name, release, variant", READ_CASES, ids=READ_CASE_IDS)
def test_every_file_of_a_saved_entity_damaged_is_refused_or_read_and_saved_alike(clients, name, release, variant):
    """Each file of a saved entity (every split file and satellite) as a reader meets it, as written or damaged: its
    read from memory into the file's own class and the read of the whole entity through a FileSystem refuse it
    both or take it alike, and what the entity's read takes its save writes and reads back equal (unedited, the
    same bytes)."""
    fs, project = clients(release)
    entity = BUILT_VARIANTS[variant](release) if variant else build(name, release)
    extra = extra_arguments(entity)
    key = new_key(name, release)
    entity.write(fs, FileKey(key), *extra)
    folder = project / key.rsplit("/", 1)[0]
    stem = key.rsplit("/", 1)[1].rsplit(".", 1)[0]
    kept, beside = PLACED.get(name, lambda *_: ({}, {}))(release, stem, entity)
    for file_name, data in {**kept, **beside}.items():
        fs.add_file(f"{key.rsplit('/', 1)[0]}/{file_name}".replace("/", "\\"), data)
    saved = fresh(name, release)
    saved.read(fs, FileKey(key), *extra)
    on_disk = {p: p.read_bytes() for p in sorted(folder.iterdir()) if p.is_file() and p.name not in beside}
    others = {folder / n: d for n, d in beside.items()}
    assert on_disk, "the save stored no file"
    parts = part_files(saved, on_disk)
    checked, unnoticed = set(), []
    for stored, image in on_disk.items():
        noticed = False
        held = [(path, exact, at(saved, path)) for path, exact in parts.get(stored, [])]
        for what, data in damaged(image, held[0][2] if held else None).items():
            where = f"{stored.name} {what}"
            stored.write_bytes(data)
            try:
                through_fs = fresh(name, release)
                _, fs_refused = outcome(lambda: through_fs.read(fs, FileKey(key), *extra))
                noticed |= what != "as written" and (fs_refused is not None or not alike(through_fs, saved))
                for path, exact, part in held:
                    # The entity's own file reads into an entity made as the read through a FileSystem's is (a
                    # table of the release's schema).
                    from_memory = type(part)() if path else fresh(name, release)
                    _, memory_refused = outcome(lambda: from_memory.read(data))
                    assert (memory_refused is None) == (fs_refused is None), (where, path, memory_refused, fs_refused)
                    if exact and memory_refused is None:
                        assert alike(at(through_fs, path), from_memory), (where, path)
                if fs_refused is None and not (what == "as written" and checked):
                    # What a read takes is what a save can write: saved over the files it came from, it reads
                    # back equal, and (unedited) the save writes each file as it was. The files as written are
                    # the same for each file swept: they are saved and audited once.
                    _, save_refused = outcome(lambda: through_fs.write(fs, FileKey(key), *extra))
                    assert save_refused is None, (where, save_refused)
                    back = fresh(name, release)
                    back.read(fs, FileKey(key), *extra)
                    assert alike(back, through_fs), where
                    if what == "as written":
                        assert {p: p.read_bytes() for p in folder.iterdir() if p.is_file()} == {**on_disk, **others}, \
                            where
                    # The audit's structure stage takes what the read takes.
                    restore(folder, {**on_disk, **others, stored: data})
                    report = Auditor.roundtrip(fs, key.replace("/", "\\"),
                                               vostrel.to_client_version(E.Wotlk if release is None else release))
                    assert report.stage != "read" and not report.stage.startswith("structure"), (where, report.stage,
                                                                                                 report.error)
                elif fs_refused is not None:
                    assert what != "as written", (where, fs_refused)
            finally:
                restore(folder, {**on_disk, **others})
            checked.add(stored)
        if not noticed:
            unnoticed.append(stored.name)
    # A case that checks nothing fails: every file the entity is stored in was swept, the read met each (a damage
    # of it is refused or changes what the read gives), and where the entity has parts that read themselves from
    # bytes, its files were read so too.
    assert checked == set(on_disk), sorted(p.name for p in set(on_disk) - checked)
    assert not unnoticed, f"the read of the entity never met {unnoticed}"
    assert parts or not list(files_read_from_bytes(saved)), "no part that reads bytes was found among the files"


MODEL_RELEASES = [release for release, _ in era_classes(m2.M2)]


@pytest.mark.parametrize("release", MODEL_RELEASES, ids=[r.name for r in MODEL_RELEASES])
def test_a_model_file_of_another_magic_is_refused_by_its_read_of_bytes(release):
    """The body (the .m2 itself before 7.x, the MD21 chunk's image from it on) and each skin of a model, their
    magic another's, whole or cut short: the read of their bytes refuses them in the words of the model's read,
    and, refused before it took anything, leaves the entity as it was; as written they read back equal."""
    m = model(release)
    other = b"XVOS"
    magic = f"{int.from_bytes(other, 'little'):#010x}"
    parts = [(("root",), rf"^not an MD20 model \(magic {magic}; a Legion\+ chunked file starts with MD21 instead\)$")]
    parts += [((member, i), rf"^skin magic is {magic}, expected 'SKIN'$")
              for member in ("skins", "lod_skins") for i in range(len(getattr(m, member, [])))]
    assert len(parts) > 1 or release < E.Wotlk
    for part, text in parts:
        held = at(m, part)
        image = held.write()
        back = type(held)()
        back.read(image)
        assert back == held, part
        # Named by its magic whatever follows it, as the model's read names it.
        for data in (other + image[4:], other + image[4:12]):
            with pytest.raises(vostrel.FormatVersionMismatch, match=text):
                back.read(data)
            assert back == held, part


# --- counts a read or a client rejects ------------------------------------------------------------------------------

def main_file_of(tiles):
    def edit(m):
        m.root.tiles.resize(tiles)
    return edit


def group_infos_of(n):
    def edit(w):
        w.root.group_infos.resize(n)
    return edit


def streams(w):
    root, groups = io.BytesIO(), [io.BytesIO() for _ in w.groups]
    w.write(root, groups)
    return root.getvalue()


# (family, edit, the write to bytes): what validate() reports, the save refuses with its text and the write to bytes
# with the same.
COUNTS = {
    "a main file of no tiles": ("vostrel.formats.wdt.WDT", main_file_of(0), lambda m: m.root.write()),
    "a main file of 4095 tiles": ("vostrel.formats.wdt.WDT", main_file_of(4095), lambda m: m.root.write()),
    "a main file of 4097 tiles": ("vostrel.formats.wdt.WDT", main_file_of(4097), lambda m: m.root.write()),
    "a group table shorter than the groups": ("vostrel.formats.wmo.WMO", group_infos_of(1), streams),
    "a group table longer than the groups": ("vostrel.formats.wmo.WMO", group_infos_of(3), streams),
}
COUNT_CASES = [(case, release) for case in COUNTS for release in (E.Wotlk, E.Legion, E.TheWarWithin)]


@pytest.mark.parametrize("case, release", COUNT_CASES, ids=[f"{c}-{r.name}" for c, r in COUNT_CASES])
def test_a_count_the_read_or_a_client_rejects_is_refused_by_both_writes_with_one_text(clients, case, release):
    name, edit, to_bytes = COUNTS[case]
    fs, project = clients(release)
    entity = build(name, release)
    edit(entity)
    found = errors(entity)
    assert found, case
    before = snapshot(project)
    _, refused = outcome(lambda: entity.write(fs, FileKey(new_key(name, release))))
    _, bytes_refused = outcome(lambda: to_bytes(entity))
    assert refused is not None and bytes_refused is not None, (case, refused, bytes_refused)
    # One text for both writes; a world object's group table is refused in the writer's own words, which validate()
    # gives as "count {} != {} group files held".
    assert refused.endswith(bytes_refused) or bytes_refused.endswith(refused), (refused, bytes_refused)
    if name != "vostrel.formats.wmo.WMO":
        assert [m for m in found if m in refused and m in bytes_refused], (found, refused, bytes_refused)
    assert snapshot(project) == before
