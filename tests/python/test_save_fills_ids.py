"""A save gives FileDataIDs only to the entries that hold 0: an id the object holds is written as held, and a list
whose ids do not lie where the reader looks for each file is refused with validate()'s text, before anything is
stored.

The sweep walks the classes of vostrel.formats for the FileDataID members of every entity a save through a file
system writes with its satellites, and checks each such member that names a file the save stores; a member found
and not classified, or a case that finds nothing to check, fails."""
import copy
import io
import re

import pytest

import vostrel
from vostrel import Expansion as E, FileKey
from vostrel.formats import ValidationSeverity, wdt, wmo

from conftest import modules_below
from test_formats_wdt import SATELLITES


def errors(report):
    return {f"{i.path}: {i.message}" for i in report.issues if i.severity == ValidationSeverity.error}


def fdid_members(obj, path="", depth=3):
    """The dotted paths of the FileDataID members below an object: names ending in _fdid or _fdids."""
    found = []
    for name in dir(obj):
        if name.startswith("_"):
            continue
        try:
            value = getattr(obj, name)
        except Exception:
            continue
        if callable(value):
            continue
        here = f"{path}{name}"
        if name.endswith(("_fdid", "_fdids")):
            found.append(here)
        elif depth > 1 and hasattr(type(value), "__eq__") and type(value).__module__.startswith("vostrel.formats"):
            if not hasattr(value, "__len__"):
                found += fdid_members(value, here + ".", depth - 1)
    return found


# The entities a save writes with satellites, the release they are swept on, and how the member named is filled.
# "filled": the save stores the file the member names and fills the entry where it holds 0; "held": it names a file
# the object does not hold (written as held, never filled); "stored": the save names the satellite it stores there,
# whatever the member held (a map's satellite is read by id alone, and an id naming no file reads as empty).
ENTITIES = {
    "wmo.WMO": (wmo.WMO, E.Bfa),
    "wdt.WDT": (wdt.WDT, E.Bfa),
}
CLASSIFIED = {
    "wmo.WMO": {"root.group_fdids": "filled", "root.doodad_fdids": "held", "root.skybox_fdid": "held"},
    "wdt.WDT": {"root.header.occ_fdid": "stored", "root.header.lgt_fdid": "stored",
                "root.header.fogs_fdid": "stored", "root.header.mpv_fdid": "stored",
                "root.header.tex_fdid": "held", "root.header.wdl_fdid": "held", "root.header.pd4_fdid": "held",
                "root.map_fdids": "held", "lights.texture_fdids": "held"},
}


def test_every_fdid_member_of_a_multi_file_entity_is_classified():
    # The entities named are the families whose objects a save writes as a set.
    families = {f"{m.__name__.rsplit('.', 1)[-1]}.{n}" for m in modules_below(vostrel.formats)
                for n, v in vars(m).items() if isinstance(v, type) and hasattr(v, "for_version")}
    assert set(ENTITIES) <= families
    for name, classes in CLASSIFIED.items():
        family, release = ENTITIES[name]
        found = set(fdid_members(family.for_version(release)))
        assert found, name
        assert found == set(classes), (name, found ^ set(classes))


# --- the world object: GFID -----------------------------------------------------------------------------------

def object_files(levels):
    """An 8.x world object of one group whose GFID lists `levels` levels: 1000, then 2000, 3000, ..."""
    w = wmo.WMO.for_version(E.Bfa)
    w.root.group_infos.new()
    w.groups.new().body.header.unique_id = 100
    w.root.group_fdids.extend(1000 * (k + 1) for k in range(levels))
    w.root.header.num_lod = levels
    root, sink = io.BytesIO(), io.BytesIO()
    w.write(root, [sink])
    return root.getvalue(), sink.getvalue()


def read_from_a_client(open_client, levels=3):
    root, group = object_files(levels)
    files = {900: ("world/wmo/ids/read.wmo", root), 1000: ("world/wmo/ids/read_000.wmo", group)}
    fs, project = open_client(E.Bfa, files=files)
    w = wmo.WMO.for_version(E.Bfa)
    w.read(fs, FileKey("world/wmo/ids/read.wmo"))
    return fs, project, w


def layout(levels, groups):
    return (f"GFID needs {levels} level(s) of {groups} ids ({levels * groups} entries), one level after another, "
            f"each in group order (level k of groups[i] at entry k * {groups} + i); a 0 in level 0 is given the id "
            "the save stores that group under, a 0 in a later level names no file, and an id held is written as held")


def refused_as_validate_reports(fs, project, w, text, stem):
    assert text in errors(w.validate())
    with pytest.raises(vostrel.InvalidEntityState) as refused:
        w.write(fs, FileKey(f"world/wmo/ids/{stem}.wmo"))
    assert str(refused.value) == text
    assert not list(project.rglob(f"{stem}*"))


def test_a_group_copied_into_an_object_with_levels_of_detail(open_client):
    fs, project, w = read_from_a_client(open_client)
    with fs:
        assert list(w.root.group_fdids) == [1000, 2000, 3000]
        w.groups.append(copy.copy(w.groups[0]))
        w.root.group_infos.append(copy.copy(w.root.group_infos[0]))
        w.root.group_fdids.append(0)
        refused_as_validate_reports(fs, project, w, "root.header: num_lod 3 != the 2 level(s) GFID holds (4 ids for "
                                    f"2 groups): {layout(3, 2)}", "appended")
        w.root.group_fdids.extend([0, 0])
        refused_as_validate_reports(fs, project, w, "root.group_fdids: groups[0] was read with the level-of-detail id "
                                    f"2000 at level 1, and GFID holds it at entry 1, level 0 of groups[1]: "
                                    f"{layout(3, 2)}", "zeros")
        # Laid out level by level, the copy given zeros: its base entry gets the id its file is saved under, every
        # id held is written as held, and the copy is not said to own the original's level files.
        w.root.group_fdids[:] = [1000, 0, 2000, 0, 3000, 0]
        assert not {e for e in errors(w.validate()) if e.startswith(("root.group_fdids", "root.header"))}
        key = FileKey("world/wmo/ids/read.wmo")
        w.write(fs, key)
        new = fs.resolve(FileKey("world/wmo/ids/read_001.wmo")).fdid.value
        back = wmo.WMO.for_version(E.Bfa)
        back.read(fs, key)
        assert list(back.root.group_fdids) == [1000, new, 2000, 0, 3000, 0]
        assert [g.body.header.unique_id for g in back.groups] == [100, 100]


# --- the sweep ------------------------------------------------------------------------------------------------

def wmo_object(n_groups, ids):
    w = wmo.WMO.for_version(E.Bfa)
    for i in range(n_groups):
        w.root.group_infos.new()
        w.groups.new().body.header.unique_id = 100 + i
    w.root.group_fdids.extend(ids)
    return w


def sweep_wmo(fs, project, member):
    """group_fdids: a nonzero id kept, a 0 filled, a list shorter than the groups refused as validate() says."""
    key = FileKey("world/wmo/sweep/kept.wmo")
    w = wmo_object(2, [4242, 0])
    w.write(fs, key)
    back = wmo.WMO.for_version(E.Bfa)
    back.read(fs, key)
    given = fs.resolve(FileKey("world/wmo/sweep/kept_001.wmo")).fdid.value
    assert list(back.root.group_fdids) == [4242, given] and given != 0
    w = wmo_object(2, [4242])
    text = "root.group_fdids: count 1 < 2 group files held: " + layout(1, 2)
    assert text in errors(w.validate())
    with pytest.raises(vostrel.InvalidEntityState, match="^" + re.escape(text) + "$"):
        w.write(fs, FileKey("world/wmo/sweep/short.wmo"))
    assert not list(project.rglob("short*"))
    return 3


SWEEPS = {"wmo.WMO": sweep_wmo}
FILLED = [(name, member) for name, members in CLASSIFIED.items() for member, kind in members.items()
          if kind == "filled"]


@pytest.mark.parametrize("name, member", FILLED, ids=[f"{n}.{m}" for n, m in FILLED])
def test_a_save_fills_only_the_entries_holding_zero(open_client, name, member):
    fs, project = open_client(ENTITIES[name][1])
    with fs:
        assert member in fdid_members(ENTITIES[name][0].for_version(ENTITIES[name][1]))
        checked = SWEEPS[name](fs, project, member)
        assert checked > 0, "a sweep case that checks nothing"


def test_a_maps_stored_satellites_are_the_ones_named_stored():
    assert {f"root.header.{s}_fdid" for s in SATELLITES.values()} == {
        m for m, kind in CLASSIFIED["wdt.WDT"].items() if kind == "stored"}
