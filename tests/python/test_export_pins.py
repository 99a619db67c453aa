"""An export pins the entity it lives in. While a NumPy array or buffer over anything inside an entity lives (a
vector, a member of one of its elements, or a fixed array no vector holds: a texture's palette, a header's array),
every read of the entity (of bytes, of its own bytes again, through a FileSystem of a file there or missing), every
encode, and every replacement of it (or of an entity on the way to the export) raises BufferError and changes
nothing; once the array is gone each runs.

Swept over every entity class of vostrel.formats and vostrel.db (a class with a read method), each through
for_version wherever its family has it, and every member an export can be taken of, found by reflection from the
entity: through its vectors (given an element), fixed arrays, optional members (given a value) and records."""

import copy
import gc
import re

import numpy as np
import pytest

import vostrel
from vostrel import Expansion as E, FileKey
from vostrel.db import Table
from vostrel.formats import adt, blp

from conftest import modules_below

ALPHA = adt.AlphaFormat.lowres_4bit

# Both ways an array is made: the array structure NumPy asks for first, and the __array__ method (over a buffer of
# the exported bytes); the buffer protocol too where an object offers it.
EXPORTS = {"array-struct": np.asarray, "array-method": lambda v: v.__array__()}


def entity_instances():
    """(id, entity, release it was made for) for every entity class: by for_version for each release its family
    serves, by its constructor otherwise; a table opened by name for the first and the last release."""
    seen = {}
    for module in modules_below(vostrel.formats) + [vostrel.db]:
        for cls in vars(module).values():
            if not isinstance(cls, type) or not callable(getattr(cls, "read", None)):
                continue
            if hasattr(cls, "for_version"):
                for release in E:
                    try:
                        obj = cls.for_version(release)
                    except (ValueError, TypeError, vostrel.Error):
                        continue
                    seen.setdefault(type(obj), (obj, release))
            elif issubclass(Table, cls):  # the tables and their base: opened by name
                for release in (min(E), max(E)):
                    obj = Table.open("Map", vostrel.to_client_version(release))
                    seen.setdefault((Table, release), (obj, release))
            else:
                seen.setdefault(cls, (cls(), E.Wotlk))
    return [(f"{type(obj).__name__}-{release.name}", obj, release) for obj, release in seen.values()]


def bound(v):
    return type(v).__module__.startswith("vostrel") and not isinstance(v, (int, float, str, bytes, type))


def optional_class(cls, name):
    """The class an optional member holds, from its getter's signature, or None."""
    prop = getattr(cls, name)
    for text, *_ in getattr(prop.fget, "__nb_signature__", ()):
        m = re.fullmatch(r"def \(self\) -> ([\w.]+) \| None", text)
        if m:
            target = vostrel
            for part in m[1].split(".")[1:]:
                target = getattr(target, part)
            return target
    return None


def exportable(v):
    return hasattr(type(v), "__array_struct__") or hasattr(type(v), "__array__")


def export_paths(root):
    """Every member of `root` an export can be taken of, as paths of attribute names and indices. The walk gives an
    empty vector an element and an empty optional member a value, so that what they hold is reached too."""
    out = []

    def visit(v, path):
        if len(path) > 12:
            return
        if exportable(v):
            out.append(path)
        if hasattr(v, "resize") and hasattr(v, "__len__"):
            if len(v) == 0:
                v.resize(1)
            visit(v[0], path + (0,))
        elif isinstance(v, list) or (bound(v) and hasattr(v, "__len__") and hasattr(v, "__getitem__")):
            if len(v) and bound(v[0]):
                visit(v[0], path + (0,))
        elif bound(v) and not hasattr(type(v), "__members__"):
            cls = type(v)
            for name in dir(cls):
                prop = getattr(cls, name, None)
                if name.startswith("_") or not isinstance(prop, property):
                    continue
                member = getattr(v, name)
                if member is None and prop.fset is not None:
                    held = optional_class(cls, name)
                    if held is not None:
                        setattr(v, name, held())
                        member = getattr(v, name)
                if member is not None:
                    visit(member, path + (name,))

    visit(root, ())
    if isinstance(root, Table):
        out += [("column", i) for i in range(root.column_count)
                if root.column_info(i).type in (vostrel.db.ColumnType.Int, vostrel.db.ColumnType.Float)]
    return out


def resolve(root, path):
    v = root
    for step in path:
        v = getattr(v, step) if isinstance(step, str) else v[step]
    return v


def export(root, path, kind):
    if path[:1] == ("column",):
        return root.column(path[1])  # a table's column array is itself the export
    return EXPORTS[kind](resolve(root, path))


# A file each family's FileSystem save and read take, by module.
FILE_NAMES = {"adt": "World/Maps/Pin/Pin_30_31.adt", "wdt": "World/Maps/Pin/Pin.wdt", "wdl": "World/Maps/Pin/Pin.wdl",
              "wmo": "World/wmo/Pin/Pin.wmo", "m2": "Creature/Pin/Pin.m2", "blp": "Textures/Pin.blp"}


def file_name(obj, release):
    if isinstance(obj, Table):
        return "DBFilesClient/Map.dbc" if release <= E.Wotlk else "DBFilesClient/Map.db2"
    family = type(obj).__module__.split(".")[2]
    name = FILE_NAMES[family]
    return name.replace(".m2", ".skel") if "Skeleton" in type(obj).__name__ else name


def fresh(obj, release):
    """A new entity of `obj`'s class, as it was made."""
    if isinstance(obj, Table):
        return Table.open("Map", vostrel.to_client_version(release))
    return type(obj).for_version(release) if hasattr(type(obj), "for_version") else type(obj)()


def written(obj):
    try:
        return obj.write()
    except (TypeError, vostrel.Error):
        return None


def state(obj):
    """What shows a change of `obj`: a copy that compares equal, or the bytes of a class that compares by identity."""
    return copy.deepcopy(obj) if type(obj).__eq__ is not object.__eq__ else written(obj)


def overloads(method):
    return [text for text, *_ in method.__nb_signature__]


def operations(obj, release, client):
    """Every read (of bytes, of the entity's own bytes, through a FileSystem of a saved file and of a missing one)
    and encode `obj`'s class has, as (name, call, whether it must succeed once no export lives)."""
    ops = []
    new = fresh(obj, release)
    data, own = written(new), written(obj)
    fs = None
    for text in overloads(type(obj).read):
        if "FileSystem" in text:
            if fs is None:
                fs, _ = client(release)
                key = FileKey(file_name(obj, release))
                extra = (ALPHA,) if "AlphaFormat" in text else ()
                try:
                    new.write(fs, key, *extra)
                    saved = True
                except vostrel.Error:
                    saved = False
            missing = FileKey(file_name(obj, release).replace("Pin", "NoSuch"))
            ops.append(("read through a FileSystem", lambda key=key, extra=extra: obj.read(fs, key, *extra), saved))
            ops.append(("read of a missing file", lambda key=missing, extra=extra: obj.read(fs, key, *extra), None))
        elif "groups" in text:
            root = written(new.root)
            ops.append(("read of bytes", lambda: obj.read(root or b"", []), root is not None))
        else:
            ops.append(("read of bytes", lambda: obj.read(data or b""), data is not None))
            if own is not None:
                ops.append(("read again", lambda: obj.read(own), True))
    if callable(getattr(obj, "encode", None)):
        image = blp.Image(4, 4, bytes(64))
        ops.append(("encode", lambda: obj.encode(image), True))
        ops.append(("encode with settings", lambda: obj.encode(image, blp.EncodeSettings()), True))
    return ops


def replacements(root, path):
    """Every entity on the way to the export (the part of a whole, a group in its list) replaced by a new one, and
    each read of bytes it has through its view."""
    out = []
    for depth in range(1, len(path)):
        parent, step = resolve(root, path[:depth - 1]), path[depth - 1]
        v = resolve(root, path[:depth])
        if not callable(getattr(v, "read", None)):
            continue
        data = written(type(v)())
        out.append((f"read of {path[:depth]}", lambda v=v, data=data: v.read(data or b"")))
        if isinstance(step, int):
            out.append((f"replace {path[:depth]}", lambda p=parent, i=step, c=type(v): p.__setitem__(i, c())))
        elif getattr(type(parent), step).fset is not None:
            out.append((f"replace {path[:depth]}", lambda p=parent, n=step, c=type(v): setattr(p, n, c())))
    return out


ENTITIES = entity_instances()


def family(obj):
    parts = type(obj).__module__.split(".")
    return parts[2] if parts[1] == "formats" else parts[1]


def test_the_sweep_reaches_every_family_and_the_arrays_no_vector_holds():
    assert {"adt", "blp", "m2", "wdl", "wdt", "wmo", "db"} <= {family(obj) for _, obj, _ in ENTITIES}
    reached = {(type(obj).__name__, p) for _, obj, release in ENTITIES for p in export_paths(fresh(obj, release))}
    assert ("BLP", ("palette",)) in reached
    assert ("Table", ("column", 0)) in reached
    assert any(p == ("root", "header", "unused") for _, p in reached)
    assert any(p[-2:] == ("header", "fog_ids") for _, p in reached)
    assert any(p[:1] == ("flying_bounds",) for _, p in reached)


@pytest.mark.parametrize("name, obj, release", ENTITIES, ids=[e[0] for e in ENTITIES])
def test_an_export_refuses_every_read_encode_and_replacement_of_its_entity(module_client, name, obj, release):
    obj = fresh(obj, release)
    if isinstance(obj, Table):
        for row in range(2):
            obj.append_row()
    paths = export_paths(obj)
    ops = operations(obj, release, module_client)
    before = state(obj)
    for n, path in enumerate(paths):
        kind = list(EXPORTS)[n % len(EXPORTS)]
        array = export(obj, path, kind)
        shown = array.tobytes()
        for what, call in [(w, c) for w, c, _ in ops] + replacements(obj, path):
            with pytest.raises(BufferError, match="exported"):
                call()
            assert state(obj) == before, f"{what} changed the entity under an export of {path}"
        assert array.tobytes() == shown
        del array
    gc.collect()
    # No pin is left behind: every operation runs once the arrays are gone.
    for what, call, succeeds in ops:
        try:
            call()
        except BufferError:
            raise
        except vostrel.Error:
            assert not succeeds, what
