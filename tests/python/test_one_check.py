"""One check for every writer and every reader of a file. Generated from the module's own classes: every family of
`vostrel.formats` (and every other class there that saves through a FileSystem), over every release it serves, and
every member named as a version (`mver`, `format_version`, `version`, ...) found by reflection over the properties
of the entity and of everything reachable from it (its files, the elements of its lists, their records), so that a
class or member added later is swept too.

Writes: a version member set outside what its file's read takes makes validate() report an error, the save through a
FileSystem refuse with that text and store nothing, and the write to bytes of the file that holds it refuse with the
same text; set to a version the read takes, the save stores the bytes that the write to bytes gives. Reads: the
bytes of every file of a saved entity, damaged (the version a read refuses, cut short, empty) or not, read from
memory into the file's own class and through a FileSystem into the whole entity, are refused by both or give equal
files."""

import copy
import enum
import io
import re
import struct

import pytest

import vostrel
from vostrel import Expansion as E, FileKey
from vostrel.formats import adt, blp, m2, wdl, wdt, wmo

from conftest import modules_below
from test_blp import blp_file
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


def entity_classes():
    """Every class of vostrel.formats that saves through a FileSystem: the family bases whose era classes do (one
    instance per release through for_version) and the classes of no release axis that do."""
    found = {}
    for module in modules_below(vostrel.formats):
        for value in vars(module).values():
            if not isinstance(value, type):
                continue
            if "for_version" in vars(value):
                saves = any(saves_through_a_file_system(cls) for _, cls in era_classes(value))
            else:
                saves = saves_through_a_file_system(value) and not hasattr(value, "for_version")
            if saves:
                found[f"{value.__module__}.{value.__name__}"] = value
    return found


ENTITIES = entity_classes()


def releases(cls):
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


def texture(_):
    t = blp.BLP()
    t.read(blp_file([b"\x11" * 16, b"\x22" * 4]))
    return t


BUILT = {
    "vostrel.formats.wdt.WDT": filled_map,
    "vostrel.formats.wdl.WDL": filled_low_resolution_map,
    "vostrel.formats.wmo.WMO": built_object,
    "vostrel.formats.m2.M2": lambda r: sample_model(r, by_fdid=r >= E.Legion),
    "vostrel.formats.adt.ADT": tile,
    "vostrel.formats.blp.BLP": texture,
}
# Where each saves: its folder is its own, so that the files in it are the entity's.
PATHS = {"WDT": "world/maps/{n}/{n}.wdt", "WDL": "world/maps/{n}/{n}.wdl", "ADT": "world/maps/{n}/{n}_30_31.adt",
         "WMO": "world/wmo/{n}/{n}.wmo", "M2": "creature/{n}/{n}.m2", "Skeleton": "creature/{n}/{n}.skel",
         "BLP": "textures/{n}/{n}.blp"}


def build(name, release):
    cls = ENTITIES[name]
    if name in BUILT:
        return BUILT[name](release)
    return cls.for_version(release) if release is not None else cls()


def fresh(name, release):
    cls = ENTITIES[name]
    return cls.for_version(release) if release is not None else cls()


def extra_arguments(entity):
    """The arguments a save and a read through a FileSystem take past the key (a tile's alpha format)."""
    for s in signatures(type(entity).write):
        if "vostrel.fs.FileSystem" in s and "alpha: vostrel.formats.adt.AlphaFormat" in s:
            return (adt.AlphaFormat.highres_8bit,)
    return ()


counter = iter(range(10 ** 9))


def new_key(name):
    n = f"s{next(counter)}"
    return PATHS.get(name.rsplit(".", 1)[1], "sweep/{n}/{n}.bin").format(n=n)


# --- reflection over an entity ------------------------------------------------------------------------------------

def bound(value):
    return type(value).__module__.startswith("vostrel") and not isinstance(value, (int, float, str, bytes, enum.Enum))


def step(obj, key):
    return obj[key] if isinstance(key, int) else getattr(obj, key)


def at(obj, path):
    for key in path:
        obj = step(obj, key)
    return obj


def version_members(obj, path=(), depth=0):
    """The paths of every settable integer member named as a version, in obj and below it."""
    return settable_ints(obj, VERSION_NAME.fullmatch, DEPTH, path, depth)


def settable_ints(obj, named, deepest, path=(), depth=0):
    """The paths of every settable integer member whose name `named` takes, in obj and below it to `deepest`
    steps (the first and last element of each list)."""
    for name in sorted(dir(type(obj))):
        prop = getattr(type(obj), name, None)
        if name.startswith("_") or not isinstance(prop, property):
            continue
        try:
            value = getattr(obj, name)
        except Exception:
            continue
        if isinstance(value, int) and not isinstance(value, (bool, enum.Enum)):
            if named(name) and prop.fset is not None:
                yield path + (name,)
            continue
        if depth >= deepest or not bound(value):
            continue
        if hasattr(value, "__len__") and hasattr(value, "__getitem__"):
            for i in sorted({0, len(value) - 1} if len(value) else set()):
                if bound(value[i]):
                    yield from settable_ints(value[i], named, deepest, path + (name, i), depth + 1)
        else:
            yield from settable_ints(value, named, deepest, path + (name,), depth + 1)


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
    key = new_key(name)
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
            key = new_key(name)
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
        seen.setdefault(type(cls.for_version(release)) if release is not None else cls, (name, release))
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
                _, refused = outcome(lambda: entity.write(fs, FileKey(new_key(name)), *extra))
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
    """The file's bytes as a reader meets them: as written, with each version member at the top of the file set to
    one the read refuses and to the next one, cut short, and empty."""
    variants = {"as written": data, "empty": b"", "eight bytes": data[:8], "half": data[:len(data) // 2]}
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


@pytest.mark.parametrize("name, release", CASES, ids=CASE_IDS)
def test_the_bytes_of_a_file_read_from_memory_and_through_a_file_system_are_taken_alike(clients, name, release):
    fs, project = clients(release)
    entity = build(name, release)
    extra = extra_arguments(entity)
    key = new_key(name)
    entity.write(fs, FileKey(key), *extra)
    saved = fresh(name, release)
    saved.read(fs, FileKey(key), *extra)
    folder = project / key.rsplit("/", 1)[0]
    on_disk = {p: p.read_bytes() for p in folder.iterdir() if p.is_file()}
    checked = 0
    for path in files_read_from_bytes(saved):
        part = at(saved, path)
        image = part.write()
        stored = [p for p, data in on_disk.items() if data == image]
        if not stored:
            continue  # a file the save lays out with what other files hold (a model's view count)
        for what, data in damaged(image, part).items():
            from_memory = type(part)()
            _, memory_refused = outcome(lambda: from_memory.read(data))
            stored[0].write_bytes(data)
            try:
                through_fs = fresh(name, release)
                _, fs_refused = outcome(lambda: through_fs.read(fs, FileKey(key), *extra))
            finally:
                stored[0].write_bytes(image)
            where = f"{'.'.join(map(str, path)) or 'the file'} {what}"
            assert (memory_refused is None) == (fs_refused is None), (where, memory_refused, fs_refused)
            if memory_refused is None:
                assert at(through_fs, path) == from_memory, where
        checked += 1
    assert checked or not list(files_read_from_bytes(saved)), "no file of the entity was found among those saved"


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
    _, refused = outcome(lambda: entity.write(fs, FileKey(new_key(name))))
    _, bytes_refused = outcome(lambda: to_bytes(entity))
    assert refused is not None and bytes_refused is not None, (case, refused, bytes_refused)
    # One text for both writes; a world object's group table is refused in the writer's own words, which validate()
    # gives as "count {} != {} group files held".
    assert refused.endswith(bytes_refused) or bytes_refused.endswith(refused), (refused, bytes_refused)
    if name != "vostrel.formats.wmo.WMO":
        assert [m for m in found if m in refused and m in bytes_refused], (found, refused, bytes_refused)
    assert snapshot(project) == before
