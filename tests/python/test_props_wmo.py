"""Edit sequences over whole world objects: groups, their group infos, the GFID list with its levels of detail, and
the optional lists of groups with the flags that announce them.

Each step edits a read object as a script would (swap, insert, remove, replace by a copy, empty, copy the whole
object, change num_lod), moving the GFID entries along with their groups or leaving the list as it stood. After
every step: either validate() reports an error and the save refuses with that text, storing nothing, or the save
succeeds and the re-read holds the object, every group with the level-of-detail entries it owns, and the re-read
saved again with no edit writes the bytes stored (a save is a fixed point).
"""
import copy
import io
import itertools
import os
import pathlib

import pytest
from hypothesis import settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule, run_state_machine_as_test

import vostrel
from vostrel import Expansion, FileKey
from vostrel.audit import Auditor
from vostrel.formats import ValidationSeverity, wmo
from vostrel.formats.common import C2Vector, CImVector

EXPANSION = Expansion.Bfa
FIRST_UID = 100
# One name per save over the whole run: the examples share one project directory.
SAVES = itertools.count()


def object_files(n_groups, levels):
    """The files of an object of n groups, group i with unique id FIRST_UID + i, whose GFID lists `levels` levels:
    the base id 1000 + i, and at level k the id 1000 * (k + 1) + i, or 0 (no file) for every third group."""
    w = wmo.WMO.for_version(EXPANSION)
    for i in range(n_groups):
        w.root.group_infos.new().flags = i
        w.groups.new().body.header.unique_id = FIRST_UID + i
    for k in range(levels):
        w.root.group_fdids.extend(1000 + i if k == 0 else 0 if i % 3 == 2 else 1000 * (k + 1) + i
                                  for i in range(n_groups))
    w.root.header.num_lod = levels
    root, sinks = io.BytesIO(), [io.BytesIO() for _ in w.groups]
    w.write(root, sinks)
    return root.getvalue(), [s.getvalue() for s in sinks]


def errors(report):
    return {f"{i.path}: {i.message}" for i in report.issues if i.severity == ValidationSeverity.error}


def level_entries(ids, n_groups, i):
    """Group i's entries past the base in a list of whole levels."""
    return tuple(ids[k * n_groups + i] for k in range(1, len(ids) // n_groups))


class WorldObjectEdits(RuleBasedStateMachine):
    """`owners` is what a script means the object to be: per group, in group order, its unique id, its base
    entry and its level-of-detail entries. A step that moves the entries along writes the list from it."""

    fs = None
    project = None

    def __init__(self):
        super().__init__()
        self.uids = itertools.count(500)

    @initialize(n_groups=st.integers(1, 4), levels=st.integers(1, 3))
    def read_an_object(self, n_groups, levels):
        root, groups = object_files(n_groups, levels)
        self.w = wmo.WMO.for_version(EXPANSION)
        self.w.read(root, groups)
        ids = list(self.w.root.group_fdids)
        self.levels = levels
        self.owners = [(FIRST_UID + i, ids[i], level_entries(ids, n_groups, i)) for i in range(n_groups)]

    def n(self):
        return len(self.w.groups)

    def relay(self):
        ids = self.w.root.group_fdids
        ids.clear()
        if self.owners:
            ids.extend(base for _, base, _ in self.owners)
            for k in range(self.levels - 1):
                ids.extend(levels[k] if levels else 0 for _, _, levels in self.owners)

    def moved(self, relay):
        if relay:
            self.relay()

    @precondition(lambda self: self.n() >= 2)
    @rule(data=st.data(), relay=st.booleans())
    def swap(self, data, relay):
        i, j = data.draw(st.lists(st.integers(0, self.n() - 1), min_size=2, max_size=2, unique=True))
        g, infos = self.w.groups, self.w.root.group_infos
        a, b = copy.copy(g[i]), copy.copy(g[j])
        g[i], g[j] = b, a
        a, b = copy.copy(infos[i]), copy.copy(infos[j])
        infos[i], infos[j] = b, a
        self.owners[i], self.owners[j] = self.owners[j], self.owners[i]
        self.moved(relay)

    @precondition(lambda self: self.n() < 6)
    @rule(data=st.data(), relay=st.booleans())
    def insert_a_new_group(self, data, relay):
        at = data.draw(st.integers(0, self.n()))
        group = wmo.group.WMOGroup.for_version(EXPANSION)
        uid = next(self.uids)
        group.body.header.unique_id = uid
        self.w.groups.insert(at, group)
        self.w.root.group_infos.insert(at, wmo.root.chunks.SMOGroupInfo())
        self.owners.insert(at, (uid, 0, (0,) * (self.levels - 1)))
        self.moved(relay)

    @precondition(lambda self: self.n() >= 1)
    @rule(data=st.data(), relay=st.booleans())
    def remove(self, data, relay):
        at = data.draw(st.integers(0, self.n() - 1))
        self.w.groups.pop(at)
        del self.w.root.group_infos[at]
        del self.owners[at]
        self.moved(relay)

    @precondition(lambda self: self.n() >= 2)
    @rule(data=st.data(), relay=st.booleans(), deep=st.booleans())
    def replace_by_a_copy(self, data, relay, deep):
        src, dst = data.draw(st.lists(st.integers(0, self.n() - 1), min_size=2, max_size=2, unique=True))
        take = copy.deepcopy if deep else copy.copy
        self.w.groups[dst] = take(self.w.groups[src])
        self.w.root.group_infos[dst] = take(self.w.root.group_infos[src])
        self.owners[dst] = self.owners[src]
        ids, n = list(self.w.root.group_fdids), self.n()
        if not relay and len(ids) == n * self.levels and not any(level_entries(ids, n, dst)):
            # Entries of zeros name no file: left at the copy's index, they may as well be
            # a script's choice to give it none, and are written as held.
            uid, base, _ = self.owners[dst]
            self.owners[dst] = (uid, base, None)
        self.moved(relay)

    @rule(relay=st.booleans())
    def remove_every_group(self, relay):
        self.w.groups.clear()
        self.w.root.group_infos.clear()
        self.owners.clear()
        self.moved(relay)

    @rule()
    def copy_the_object(self):
        self.w = copy.deepcopy(self.w)

    @rule(num_lod=st.integers(0, 4))
    def set_num_lod(self, num_lod):
        self.w.root.header.num_lod = num_lod

    @invariant()
    def a_save_refuses_what_validate_reports_or_keeps_every_owner(self):
        if not hasattr(self, "w"):
            return
        report = self.w.validate()
        stem = f"e{next(SAVES)}"
        key = FileKey(f"world/wmo/edit/{stem}.wmo")
        try:
            self.w.write(self.fs, key)
        except vostrel.Error as e:
            assert str(e) in errors(report), (str(e), errors(report))
            assert not list((self.project / "world" / "wmo" / "edit").glob(f"{stem}.wmo")) and not list((self.project / "world" / "wmo" / "edit").glob(f"{stem}_*"))
            return
        back = wmo.WMO.for_version(EXPANSION)
        back.read(self.fs, key)
        saved_again_writes_the_same_bytes(self.fs, key, back)
        n = self.n()
        # What the object holds is what is written (a group made in memory has no
        # journal, a re-read one has): the files compare byte for byte.
        assert [g.write() for g in back.groups] == [g.write() for g in self.w.groups]
        assert back.root.group_infos == self.w.root.group_infos
        held, listed = list(self.w.root.group_fdids), list(back.root.group_fdids)
        # The saved groups are listed under the ids their files were given; the rest is written as held.
        assert len(listed) == len(held) and listed[n:] == held[n:]
        expected = copy.deepcopy(self.w.root)
        for i in range(min(n, len(held))):
            expected.group_fdids[i] = listed[i]
        assert back.root.write() == expected.write()
        # The audit of what was saved passes; level-of-detail ids past the groups name files this storage
        # lacks, which the audit reads and the object's read leaves alone.
        if not any(listed[n:]):
            audit = Auditor.roundtrip(self.fs, key.path, vostrel.to_client_version(EXPANSION))
            assert (audit.ok, audit.stage) == (True, ""), (audit.stage, audit.error)
        if n and len(listed) == n * self.levels:
            assert [(g.body.header.unique_id, level_entries(listed, n, i) if levels is not None else None)
                    for i, (g, (_, _, levels)) in enumerate(zip(back.groups, self.owners))] == \
                [(uid, levels) for uid, _, levels in self.owners]


@pytest.fixture
def casc_client(open_client):
    fs, project = open_client(EXPANSION)
    with fs:
        yield fs, project


def test_edit_sequences_keep_every_group_with_its_level_of_detail_entries(casc_client):
    WorldObjectEdits.fs, WorldObjectEdits.project = casc_client
    run_state_machine_as_test(WorldObjectEdits, settings=settings(max_examples=60, stateful_step_count=12))


def read_from_a_client(open_client, n_groups, levels):
    """An object of `n_groups` and `levels` levels read by FileDataID from a client holding its root and groups."""
    root, groups = object_files(n_groups, levels)
    files = {900: ("world/wmo/edit/read.wmo", root)}
    files.update({1000 + i: (f"world/wmo/edit/read_{i:03}.wmo", g) for i, g in enumerate(groups)})
    fs, project = open_client(EXPANSION, files=files)
    w = wmo.WMO.for_version(EXPANSION)
    w.read(fs, FileKey("world/wmo/edit/read.wmo"))
    return fs, project, w


def refused_alike(fs, project, w, text):
    """Validation reports `text`, and both writes refuse it with that text, storing nothing."""
    assert text in errors(w.validate())
    with pytest.raises(vostrel.InvalidEntityState) as through_fs:
        w.write(fs, FileKey("world/wmo/edit/refused.wmo"))
    with pytest.raises(vostrel.InvalidEntityState) as through_streams:
        w.write(io.BytesIO(), [io.BytesIO() for _ in w.groups])
    assert str(through_fs.value) == str(through_streams.value) == text
    assert not list(project.rglob("refused*"))


def test_a_group_added_to_an_object_of_one_level_is_refused_until_listed(open_client):
    fs, project, w = read_from_a_client(open_client, 1, 1)
    with fs:
        w.groups.append(copy.copy(w.groups[0]))
        w.root.group_infos.append(copy.copy(w.root.group_infos[0]))
        refused_alike(fs, project, w, "root.group_fdids: count 1 < 2 group files held: GFID needs 1 level(s) of 2 "
                                      "ids (2 entries), one level after another, each in group order (level k of "
                                      "groups[i] at entry k * 2 + i); a 0 in level 0 is given the id the save stores "
                                      "that group under, a 0 in a later level names no file, and an id held is "
                                      "written as held")
        # Given an entry of 0, the new group is saved under an id of its own; the id held is written as held.
        w.root.group_fdids.append(0)
        key = FileKey("world/wmo/edit/two.wmo")
        w.write(fs, key)
        back = wmo.WMO.for_version(EXPANSION)
        back.read(fs, key)
        listed = [1000, fs.resolve(FileKey("world/wmo/edit/two_001.wmo")).fdid.value]
        assert list(back.root.group_fdids) == listed and len(back.groups) == 2 and not errors(back.validate())


def test_swapped_groups_take_their_level_of_detail_entries_or_are_refused(open_client):
    fs, project, w = read_from_a_client(open_client, 2, 2)
    with fs:
        assert list(w.root.group_fdids) == [1000, 1001, 2000, 2001]
        g, infos = w.groups, w.root.group_infos
        g[0], g[1] = copy.copy(g[1]), copy.copy(g[0])
        infos[0], infos[1] = copy.copy(infos[1]), copy.copy(infos[0])
        refused_alike(fs, project, w, "root.group_fdids: groups[0] holds level-of-detail ids read for another group "
                                      "(2000), not its own (2001): every level needs the entries of its own group, "
                                      "in group order")
        w.root.group_fdids.clear()
        w.root.group_fdids.extend([1001, 1000, 2001, 2000])
        key = FileKey("world/wmo/edit/swapped.wmo")
        w.write(fs, key)
        back = wmo.WMO.for_version(EXPANSION)
        back.read(fs, key)
        assert [g.body.header.unique_id for g in back.groups] == [FIRST_UID + 1, FIRST_UID]
        assert list(back.root.group_fdids)[2:] == [2001, 2000]


@pytest.mark.parametrize("at", [0, 1])
def test_a_copy_taking_its_originals_place_after_a_swap_is_refused_until_both_are_listed(open_client, at):
    # A new group inserted with every level relaid, swapped with the group read leaving the list, then the new one
    # replaced by a copy of the group read: one of the two holds the entries, the other the new group's zeros.
    # Where the entries stand at the index they were read for (at 1), the two groups are the same files either way
    # and the zeros are the copy's: saved as held.
    fs, project, w = read_from_a_client(open_client, 1, 2)
    with fs:
        group = wmo.group.WMOGroup.for_version(EXPANSION)
        group.body.header.unique_id = 500
        w.groups.insert(at, group)
        w.root.group_infos.insert(at, wmo.root.chunks.SMOGroupInfo())
        ids = w.root.group_fdids
        ids.clear()
        ids.extend([0, 1000, 0, 2000] if at == 0 else [1000, 0, 2000, 0])
        g, infos = w.groups, w.root.group_infos
        g[0], g[1] = copy.copy(g[1]), copy.copy(g[0])
        infos[0], infos[1] = copy.copy(infos[1]), copy.copy(infos[0])
        src, dst = (0, 1) if at == 0 else (1, 0)
        g[dst] = copy.copy(g[src])
        infos[dst] = copy.copy(infos[src])
        if at == 1:
            w.write(fs, FileKey("world/wmo/edit/copy_beside.wmo"))
            back = wmo.WMO.for_version(EXPANSION)
            back.read(fs, FileKey("world/wmo/edit/copy_beside.wmo"))
            assert list(back.root.group_fdids)[2:] == [2000, 0]
            return
        refused_alike(fs, project, w, f"root.group_fdids: groups[{at}] holds the level-of-detail ids 0 while "
                                      "its own (2000) stand at another group's index: every level needs the entries "
                                      "of its own group, in group order")
        ids.clear()
        ids.extend([1000, 1000, 2000, 2000])
        key = FileKey(f"world/wmo/edit/copied_{at}.wmo")
        w.write(fs, key)
        back = wmo.WMO.for_version(EXPANSION)
        back.read(fs, key)
        assert [g.body.header.unique_id for g in back.groups] == [FIRST_UID, FIRST_UID]
        assert list(back.root.group_fdids)[2:] == [2000, 2000] and not errors(back.validate())


# --- the optional lists of groups ----------------------------------------------------------------------------

GF = wmo.group.chunks.GroupFlags
# Each optional list of a group body, the flag that announces it, and how a script fills and empties it.
OPTIONAL = {
    "doodad_refs": GF.has_doodads,
    "light_refs": GF.has_lights,
    "bsp_face_indices": GF.has_bsp,
    "trans_batch_indices": GF.has_triangle_strips,
}
# By name from an MPQ chain, by name from a CASC storage, and by FileDataID.
LIST_RELEASES = [Expansion.Wotlk, Expansion.Legion, Expansion.Bfa]


def layers_held(layers):
    """The layers of a layered list up to its last one that holds something."""
    n = [len(layer) for layer in layers]
    while n and not n[-1]:
        n.pop()
    return len(n)


def announced(body):
    """The flags a reader that follows them needs for the lists the body holds."""
    need = 0
    for name, flag in OPTIONAL.items():
        if len(getattr(body, name)):
            need |= int(flag)
    if not body.liquid.empty:
        need |= int(GF.has_liquid)
    return need


def sets_announced(flags):
    return 3 if flags & int(GF.has_three_motv) else 2 if flags & int(GF.has_two_motv) else 1


def colours_announced(flags):
    """Each colour flag announces one layer: shipped 8.x exterior groups announce their one by has_two_mocv alone."""
    return bool(flags & int(GF.has_vertex_colors)) + bool(flags & int(GF.has_two_mocv))


def sample_files():
    """The real 3.3.5 object's root and group bytes; None where VOSTREL_SAMPLES is not set."""
    if not os.environ.get("VOSTREL_SAMPLES"):
        return None
    samples = pathlib.Path(os.environ["VOSTREL_SAMPLES"]) / "3.3.5"
    return (samples / "trolltent.wmo").read_bytes(), [(samples / "trolltent_000.wmo").read_bytes()]


def saved_again_writes_the_same_bytes(fs, key, back):
    """The fixed point: the re-read of a saved object, saved again with no edit, writes the bytes stored."""
    root, sinks = io.BytesIO(), [io.BytesIO() for _ in back.groups]
    back.write(root, sinks)
    stem = key.path[:-4]
    assert root.getvalue() == fs.read_file(key.path)
    for i, sink in enumerate(sinks):
        assert sink.getvalue() == fs.read_file(f"{stem}_{i:03}.wmo"), f"group {i}"


class GroupListEdits(RuleBasedStateMachine):
    """A whole object whose groups' optional lists a script fills, empties, copies between groups and whose flags
    it sets and clears, starting from groups built in memory, read from files, or (for 3.3.5) the real sample.
    After every save: a refusal is validate()'s and stores nothing; a save re-reads equal to the object, every
    group's flags announcing the lists it holds and adding none for lists already announced, the re-read saved
    again writes the same bytes, and the library's audit passes the object."""

    release = fs = project = None
    runs = itertools.count()
    # The real object's files, for the release they were shipped with.
    sample = None

    @initialize(start_from=st.sampled_from(["built", "re-read", "sample"]))
    def start(self, start_from):
        from test_formats_wmo import build, written
        if start_from == "sample" and self.sample:
            self.w = wmo.WMO.for_version(self.release)
            self.w.read(*self.sample)
            # A real object read and saved with no edit comes back byte for byte.
            assert written(self.w) == self.sample
            return
        self.w = build(self.release, n_groups=2)
        if start_from != "built":
            # Groups read from files carry the journal of what they were read from.
            files = written(self.w)
            self.w = wmo.WMO.for_version(self.release)
            self.w.read(*files)

    def body(self, data):
        return self.w.groups[data.draw(st.integers(0, len(self.w.groups) - 1))].body

    @staticmethod
    def sized(body, n):
        """A list of n elements, where 3 stands for one per vertex of the body."""
        return len(body.vertices) if n == 3 else n

    @rule(data=st.data(), name=st.sampled_from(sorted(OPTIONAL)), n=st.integers(0, 3))
    def fill(self, data, name, n):
        target = getattr(self.body(data), name)
        target.clear()
        target.extend([0] * n)

    @rule(data=st.data(), n=st.integers(0, 2))
    def bsp(self, data, n):
        body = self.body(data)
        body.bsp_nodes.clear()
        for _ in range(n):
            node = body.bsp_nodes.new()
            node.neg_child = node.pos_child = -1

    @rule(data=st.data(), layers=st.lists(st.integers(0, 3), max_size=2))
    def colours(self, data, layers):
        body = self.body(data)
        body.vertex_colors = [[CImVector()] * self.sized(body, n) for n in layers]

    @rule(data=st.data(), extra=st.lists(st.integers(0, 3), max_size=2))
    def texture_sets(self, data, extra):
        body = self.body(data)
        body.texcoords = [[C2Vector(0.5, 0.5)] * len(body.vertices)] + [[C2Vector(0, 1)] * self.sized(body, n)
                                                                         for n in extra]

    @rule(data=st.data())
    def drop_liquid(self, data):
        liquid = self.body(data).liquid
        liquid.vertices.clear()
        liquid.tiles.clear()
        liquid.verts_dim.x = liquid.verts_dim.y = liquid.tiles_dim.x = liquid.tiles_dim.y = 0

    @rule(data=st.data(), flag=st.sampled_from(sorted(set(OPTIONAL.values()) | {GF.has_liquid, GF.has_two_mocv})),
          on=st.booleans())
    def set_flag(self, data, flag, on):
        header = self.body(data).header
        header.flags = header.flags | int(flag) if on else header.flags & ~int(flag)

    @precondition(lambda self: len(self.w.groups) >= 2)
    @rule(data=st.data(), name=st.sampled_from(sorted(OPTIONAL) + ["vertex_colors", "texcoords"]))
    def copy_between_groups(self, data, name):
        src, dst = data.draw(st.lists(st.integers(0, len(self.w.groups) - 1), min_size=2, max_size=2, unique=True))
        held, target = getattr(self.w.groups[src].body, name), self.w.groups[dst].body
        if name in ("vertex_colors", "texcoords"):
            setattr(target, name, [list(layer) for layer in held])
        else:
            taken = list(held)
            getattr(target, name).clear()
            getattr(target, name).extend(taken)

    @rule(reopen=st.booleans())
    def save(self, reopen):
        key = FileKey(f"world/wmo/lists/l{next(self.runs)}.wmo")
        report = self.w.validate()
        try:
            self.w.write(self.fs, key)
        except vostrel.Error as e:
            assert str(e) in errors(report), (str(e), errors(report))
            assert not list(self.project.rglob(f"{key.path.rsplit('/', 1)[1][:-4]}*"))
            return
        back = wmo.WMO.for_version(self.release)
        back.read(self.fs, key)
        # Groups compare as written: a read group given lists equals its re-read.
        assert list(back.groups) == list(self.w.groups)
        assert [g.write() for g in back.groups] == [g.write() for g in self.w.groups]
        for held, got in zip(self.w.groups, back.groups):
            need = announced(held.body)
            flags = got.body.header.flags
            assert flags & need == need, (hex(flags), hex(need))
            assert flags & held.body.header.flags == held.body.header.flags
            assert sets_announced(flags) >= min(layers_held(held.body.texcoords), 3)
            assert colours_announced(flags) >= layers_held(held.body.vertex_colors), hex(flags)
            # A flag is added only for a list the flags held did not announce.
            if colours_announced(held.body.header.flags) >= layers_held(held.body.vertex_colors):
                colour_bits = int(GF.has_vertex_colors) | int(GF.has_two_mocv)
                assert flags & colour_bits == held.body.header.flags & colour_bits, hex(flags)
        saved_again_writes_the_same_bytes(self.fs, key, back)
        audit = Auditor.roundtrip(self.fs, key.path, vostrel.to_client_version(self.release))
        assert (audit.ok, audit.stage, list(audit.unknown_chunks)) == (True, "", []), (audit.stage, audit.error)
        if reopen:
            self.w = back


@pytest.mark.parametrize("release", LIST_RELEASES, ids=[r.name for r in LIST_RELEASES])
def test_machine_groups_announce_the_lists_they_hold(open_client, release):
    fs, project = open_client(release)
    with fs:
        sample = sample_files() if release == Expansion.Wotlk else None
        machine = type(f"GroupListEdits{release.name}", (GroupListEdits,),
                       {"release": release, "fs": fs, "project": project, "runs": itertools.count(),
                        "sample": sample})
        run_state_machine_as_test(machine, settings=settings(max_examples=25, stateful_step_count=10,
                                                             deadline=None))


@pytest.mark.skipif(not os.environ.get("VOSTREL_SAMPLES"), reason="VOSTREL_SAMPLES is not set")
def test_a_real_group_given_doodads_and_lights_announces_them(open_client):
    samples = pathlib.Path(os.environ["VOSTREL_SAMPLES"]) / "3.3.5"
    w = wmo.WMO.for_version(Expansion.Wotlk)
    w.read((samples / "trolltent.wmo").read_bytes(), [(samples / "trolltent_000.wmo").read_bytes()])
    body = w.groups[0].body
    assert body.header.flags == 0x9
    body.doodad_refs.extend([0])
    body.light_refs.extend([0])
    fs, project = open_client(Expansion.Wotlk)
    with fs:
        w.write(fs, FileKey("world/wmo/tent/tent.wmo"))
        back = wmo.WMO.for_version(Expansion.Wotlk)
        back.read(fs, FileKey("world/wmo/tent/tent.wmo"))
        assert back.groups[0].body.header.flags == 0x9 | int(GF.has_doodads) | int(GF.has_lights)
        assert [g.write() for g in back.groups] == [g.write() for g in w.groups]
        audit = Auditor.roundtrip(fs, "world/wmo/tent/tent.wmo", vostrel.to_client_version(Expansion.Wotlk))
        assert (audit.ok, audit.stage) == (True, "")


@pytest.mark.parametrize("release", list(Expansion), ids=[r.name for r in Expansion])
def test_a_colour_layer_under_the_second_colour_flag_comes_back_byte_for_byte(release):
    # Shipped 8.x exterior groups: flags 0x83000809, one MOCV announced by has_two_mocv alone, two MOTV.
    from test_formats_wmo import build, written
    shipped = 0x83000809
    w = build(release, n_groups=1)
    body = w.groups[0].body
    liquid = body.liquid
    liquid.vertices.clear()
    liquid.tiles.clear()
    liquid.verts_dim.x = liquid.verts_dim.y = liquid.tiles_dim.x = liquid.tiles_dim.y = 0
    body.doodad_refs.extend([0])
    body.vertex_colors = [[CImVector()] * 3]
    body.texcoords = [[C2Vector(0.5, 0.5)] * 3, [C2Vector(0, 1)] * 3]
    body.header.flags = shipped
    root, (group,) = written(w)
    group = bytearray(group)
    # The flags as shipped, whatever the writer gave them: MVER, then the MOGP header past its chunk header.
    group[0x1c:0x20] = shipped.to_bytes(4, "little")
    w = wmo.WMO.for_version(release)
    w.read(root, [bytes(group)])
    assert w.groups[0].body.header.flags == shipped
    assert written(w) == (root, [bytes(group)])
    assert not [i for i in w.validate().issues if i.path.endswith("vertex_colors")]


@pytest.mark.skipif(not os.environ.get("VOSTREL_SAMPLES"), reason="VOSTREL_SAMPLES is not set")
@pytest.mark.parametrize("edit", ["colours", "texture set", "strips"])
def test_a_real_group_given_a_list_equals_its_re_read(edit):
    root, groups = sample_files()
    w = wmo.WMO.for_version(Expansion.Wotlk)
    w.read(root, groups)
    body = w.groups[0].body
    if edit == "colours":
        body.vertex_colors = [[CImVector()] * len(body.vertices)]
    elif edit == "texture set":
        body.texcoords = [list(body.texcoords[0]), list(body.texcoords[0])]
    else:
        body.trans_batch_indices.extend([0, 1, 2])
    back = wmo.group.WMOGroup.for_version(Expansion.Wotlk)
    back.read(w.groups[0].write())
    assert back == w.groups[0] and back.body == body
    assert back.write() == w.groups[0].write()
