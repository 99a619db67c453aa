"""Map descriptions with their satellites under edits and saves through a FileSystem, by name (up to 7.x) and by
FileDataID (8.x on): a satellite that differs from an empty one in anything, its version alone included, is saved
and read back; a save that fails at one file leaves every file of the map as it was; a file of another kind in a
satellite's place fails the read and the audit alike; a rule-based machine drives random edits and saves against
the rule that a save either refuses as validate() does, storing nothing, or stores what the map holds, which the
library's own audit passes and a second save of its re-read stores again byte for byte."""

import copy
import itertools

import struct

import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, rule

import vostrel
from vostrel import Expansion, FileKey
from vostrel.audit import Auditor
from vostrel.formats import wdt
from vostrel.formats.wdt import occlusion, root

from test_formats_wdl import filled as filled_low_resolution_map

E = Expansion
RC, OC = root.chunks, occlusion.chunks
SATELLITES = {"occlusion": "occ", "lights": "lgt", "fogs": "fogs", "particulates": "mpv"}
# Releases with satellites: by name up to 7.x, by FileDataID from 8.x.
WITH_SATELLITES = [E.Wod, E.Legion, E.Bfa, E.Shadowlands, E.TheWarWithin]


def kinds(m):
    return [k for k in SATELLITES if hasattr(m, k)]


def base(release):
    m = wdt.WDT.for_version(release)
    m.root.tiles.resize(4096)
    m.root.tiles[5].flags = RC.AreaInfoFlags.has_adt
    return m


def project_snapshot(project):
    return {p.relative_to(project): p.read_bytes() for p in sorted(project.rglob("*")) if p.is_file()}


def stem(path):
    return path.rsplit("/", 1)[0] + "/" + path.rsplit("/", 1)[1][:-4]


# The versions each kind of satellite has besides the default of a new one.
OTHER_VERSIONS = {"lights": {18: 20, 20: 18}, "fogs": {1: 2, 2: 1}, "particulates": {4: 3}}


@pytest.mark.parametrize("release", WITH_SATELLITES, ids=[r.name for r in WITH_SATELLITES])
def test_a_satellite_whose_only_change_is_its_version_is_saved_and_read_back(open_client, release):
    fs, project = open_client(release)
    with fs:
        for n, kind in enumerate(kinds(base(release))):
            path = f"world/maps/v{n}/v{n}.wdt"
            m = base(release)
            default = getattr(m, kind).mver
            if kind not in OTHER_VERSIONS:
                # The occlusion file has one version: any other is refused, as validate() reports.
                getattr(m, kind).mver = default + 2
                assert errors(m)
                with pytest.raises(vostrel.FormatVersionMismatch, match="a version no _occ.wdt occlusion file has"):
                    m.write(fs, FileKey(path))
                assert not (project / f"{stem(path)}.wdt").exists()
                continue
            other = OTHER_VERSIONS[kind][default]
            getattr(m, kind).mver = other
            m.write(fs, FileKey(path))
            assert (project / f"{stem(path)}_{SATELLITES[kind]}.wdt").is_file(), kind
            back = type(m)()
            back.read(fs, FileKey(path))
            assert getattr(back, kind).mver == other
            assert all(getattr(back, k) == type(getattr(back, k))() for k in kinds(m) if k != kind)
            # Set back to the default, the satellite is empty again, and the saved file does not bring the
            # other version back.
            getattr(back, kind).mver = default
            back.write(fs, FileKey(path))
            again = type(m)()
            again.read(fs, FileKey(path))
            assert getattr(again, kind).mver == default


def holding(release):
    """A map whose every satellite holds a list entry."""
    m = base(release)
    m.occlusion.indices.append(OC.OcclusionIndex(5, 0, 0, 1090))
    m.occlusion.heights.extend(range(545))
    (m.lights.point_lights if release >= E.Legion else m.lights.legacy_point_lights).new().id = 3
    if hasattr(m, "fogs") and hasattr(m.fogs, "fogs"):
        m.fogs.fogs.new().id = 12
    if hasattr(m, "particulates"):
        m.particulates.volume_data.new()
    return m


CUT = [(r, k) for r in WITH_SATELLITES for k in kinds(holding(r)) if getattr(holding(r), k) != type(getattr(
    holding(r), k))()]


@pytest.mark.parametrize("release, kind", CUT, ids=[f"{r.name}-{k}" for r, k in CUT])
def test_a_save_failing_at_a_satellite_leaves_every_file_that_was_there(open_client, release, kind):
    fs, project = open_client(release)
    with fs:
        old = holding(release)
        old.write(fs, FileKey("world/maps/old/old.wdt"))
        m = type(old)()
        m.read(fs, FileKey("world/maps/old/old.wdt"))
        # A directory where the satellite's file of the new name would go: a renamed map leaves no file under
        # its new name, nor a temporary.
        (project / "world" / "maps" / "new" / f"new_{SATELLITES[kind]}.wdt").mkdir(parents=True)
        with pytest.raises(vostrel.IoError, match=f"^_{SATELLITES[kind]} satellite: "):
            m.write(fs, FileKey("world/maps/new/new.wdt"))
        assert [p for p in (project / "world" / "maps" / "new").rglob("*") if p.is_file()] == []

        # Saved over its own files, edited, failing at the satellite: the main file that was there names
        # every satellite it named, and each reads as saved before.
        before = type(old)()
        before.read(fs, FileKey("world/maps/old/old.wdt"))
        edited = copy.deepcopy(before)
        edited.occlusion.heights.append(7)
        lights = edited.lights
        (lights.point_lights if release >= E.Legion else lights.legacy_point_lights).new().id = 77
        if hasattr(edited, "fogs") and hasattr(edited.fogs, "fogs"):
            edited.fogs.fogs.new().id = 13
        if hasattr(edited, "particulates"):
            edited.particulates.volume_data.new()
        blocked = project / "world" / "maps" / "old" / f"old_{SATELLITES[kind]}.wdt"
        kept = blocked.read_bytes()
        blocked.unlink()
        blocked.mkdir()
        with pytest.raises(vostrel.IoError, match=f"^_{SATELLITES[kind]} satellite: "):
            edited.write(fs, FileKey("world/maps/old/old.wdt"))
        blocked.rmdir()
        blocked.write_bytes(kept)
        back = type(old)()
        back.read(fs, FileKey("world/maps/old/old.wdt"))
        assert back.root.write() == before.root.write()
        for k in kinds(old):
            assert getattr(back, k).write() == getattr(before, k).write(), k


# --- the read and the audit over wrong satellites -----------------------------------------------------------

def chunk(code, payload):
    return code[::-1].encode() + struct.pack("<I", len(payload)) + payload


def audited(fs, release, path):
    return Auditor.roundtrip(fs, path, vostrel.to_client_version(release))


def wrong_files(release):
    """What may stand in a satellite's place: its own file, with an unknown chunk, another kind's file (the main
    file, another satellite, the low-resolution map), a version of another kind, nothing, or a cut file."""
    m = holding(release)
    own = {k: getattr(m, k).write() for k in kinds(m)}
    files = {f"{k} file": data for k, data in own.items()}
    files["main file"] = m.root.write()
    files["low-resolution map"] = filled_low_resolution_map(release).write()
    files["version 20 alone"] = chunk("MVER", struct.pack("<I", 20))
    files["version 1 alone"] = chunk("MVER", struct.pack("<I", 1))
    files["empty"] = b""
    return own, files


@pytest.mark.parametrize("release", [E.Legion, E.Bfa], ids=["by-name", "by-fdid"])
def test_every_map_the_read_takes_the_audit_passes_over_wrong_satellites(open_client, release):
    fs, _ = open_client(release)
    own, files = wrong_files(release)
    sources = ["own", "own with ZZZZ", "own cut"] + sorted(files)
    runs = itertools.count()

    @settings(max_examples=30, deadline=None)
    @given(st.fixed_dictionaries({k: st.sampled_from(sources) for k in own}))
    def check(placed):
        path = f"world/maps/w{next(runs)}/w.wdt"
        m = holding(release)
        listed = []
        for kind, source in placed.items():
            data = {"own": own[kind], "own with ZZZZ": own[kind] + chunk("ZZZZ", b"\x01\x02"),
                    "own cut": own[kind][:-2]}.get(source) or files.get(source, b"")
            if source == "own with ZZZZ":
                listed.append(f"_{SATELLITES[kind]}.wdt:ZZZZ")
            id = fs.add_file(f"{stem(path)}_{SATELLITES[kind]}.wdt", data)
            if release >= E.Bfa:
                setattr(m.root.header, f"{SATELLITES[kind]}_fdid", id.value)
        fs.add_file(path, m.root.write())
        back = type(m)()
        try:
            back.read(fs, FileKey(path))
        except vostrel.Error as e:
            report = audited(fs, release, path)
            # The read through the file system names the main file before the audit's text.
            named = "'" + path.replace("/", "\\") + "': " + report.error
            assert (report.ok, report.stage, named) == (False, "parse", str(e)), placed
            return
        report = audited(fs, release, path)
        assert (report.ok, report.stage) == (True, ""), (placed, report.stage, report.error)
        assert sorted(report.unknown_chunks) == sorted(listed), placed
        # A satellite read from its own file equals the one built in memory that wrote it.
        for kind, source in placed.items():
            if source == "own":
                assert getattr(back, kind) == getattr(m, kind), kind

    with fs:
        check()


# --- the machine -------------------------------------------------------------------------------------------

def errors(m):
    """The errors validate() of the map's files find (the whole map's checks are its files' checks)."""
    return [i.message for k in ["root"] + kinds(m) for i in getattr(m, k).validate().issues
            if i.severity == vostrel.formats.ValidationSeverity.error]


def empty_image(part):
    return type(part)().write()


class SatelliteMachine(RuleBasedStateMachine):
    """A map edited as a script edits it and saved through a file system, under one name per run. After every
    save: a refusal is validate()'s and stores nothing; a save re-reads as what the map holds, every satellite
    that differs from an empty one in its own file, named by the main file where satellites go by FileDataID,
    and none of the others brought back from an earlier save."""

    release = E.Legion
    fs = project = None
    runs = itertools.count()

    @initialize()
    def start(self):
        self.path = f"world/maps/p{next(self.runs)}/p.wdt"
        self.map = holding(self.release)

    def part(self, data):
        return data.draw(st.sampled_from(kinds(self.map)))

    @rule(data=st.data(), delta=st.integers(-2, 2))
    def set_version(self, data, delta):
        part = getattr(self.map, self.part(data))
        part.mver = max(0, type(part)().mver + delta)

    @rule(data=st.data())
    def empty_part(self, data):
        kind = self.part(data)
        setattr(self.map, kind, type(getattr(self.map, kind))())

    @rule(data=st.data())
    def fill_part(self, data):
        kind = self.part(data)
        donor = getattr(holding(self.release), kind)
        setattr(self.map, kind, copy.deepcopy(donor))

    @rule(id=st.integers(0, 99))
    def add_light(self, id):
        lights = self.map.lights
        (lights.point_lights if self.release >= E.Legion else lights.legacy_point_lights).new().id = id

    @rule()
    def drop_lights(self):
        lights = self.map.lights
        (lights.point_lights if self.release >= E.Legion else lights.legacy_point_lights).clear()

    @rule()
    def occlusion_past_its_heights(self):
        # The satellite keeps its indices as stored (it derives and checks none): one past the heights it
        # holds is saved and read back as held.
        self.map.occlusion.indices.append(OC.OcclusionIndex(6, 0, 10000, 1090))

    @rule()
    def deepcopy(self):
        self.map = copy.deepcopy(self.map)

    @rule(reopen=st.booleans())
    def save(self, reopen):
        before = project_snapshot(self.project)
        found = errors(self.map)
        try:
            self.map.write(self.fs, FileKey(self.path))
        except vostrel.Error as e:
            assert found and any(msg in str(e) for msg in found), (str(e), found)
            assert project_snapshot(self.project) == before
            return
        assert not found, found
        back = type(self.map)()
        back.read(self.fs, FileKey(self.path))
        for kind in kinds(self.map):
            held, got = getattr(self.map, kind), getattr(back, kind)
            suffix = SATELLITES[kind]
            if held.write() != empty_image(held):
                assert got.write() == held.write(), kind
                if self.release >= E.Bfa:
                    assert getattr(back.root.header, f"{suffix}_fdid") != 0, kind
            else:
                assert got.write() == empty_image(got), kind
        named = copy.deepcopy(self.map.root)
        if self.release >= E.Bfa:
            for suffix in SATELLITES.values():
                setattr(named.header, f"{suffix}_fdid", getattr(back.root.header, f"{suffix}_fdid"))
        assert named.write() == back.root.write()
        report = audited(self.fs, self.release, self.path)
        assert (report.ok, report.stage, list(report.unknown_chunks)) == (True, "", []), (report.stage, report.error)
        # A fixed point: the re-read, saved again with no edit, stores the same files.
        saved = project_snapshot(self.project)
        back.write(self.fs, FileKey(self.path))
        assert project_snapshot(self.project) == saved
        if reopen:
            self.map = back

    @rule(data=st.data())
    def save_failing_at_one_file(self, data):
        # A directory where one file of the map goes, the main file or a satellite, each in turn: a save that
        # stores that file fails there and leaves every file of the map as it was, so the map reads as before;
        # one that does not store it succeeds.
        kind = data.draw(st.sampled_from(["root"] + kinds(self.map)))
        main = self.project / self.path
        blocked = main if kind == "root" else self.project / f"{stem(self.path)}_{SATELLITES[kind]}.wdt"
        kept = blocked.read_bytes() if blocked.is_file() else None
        if kept is not None:
            blocked.unlink()
        blocked.mkdir(parents=True)
        before = project_snapshot(self.project)
        try:
            self.map.write(self.fs, FileKey(self.path))
            failed = None
        except vostrel.Error as e:
            failed = e
        after = project_snapshot(self.project)
        blocked.rmdir()
        if kept is not None:
            blocked.write_bytes(kept)
        if failed is None:
            return
        # A map validate() refuses fails before any store; else the blocked file fails the save.
        found = errors(self.map)
        assert isinstance(failed, vostrel.IoError) or any(msg in str(failed) for msg in found), (str(failed), found)
        assert after == before, str(failed)
        if main.is_file():
            report = audited(self.fs, self.release, self.path)
            assert (report.ok, report.stage) == (True, ""), (report.stage, report.error)

    @invariant()
    def validate_agrees_with_the_bytes_written(self):
        found = errors(self.map)
        try:
            for kind in ["root"] + kinds(self.map):
                getattr(self.map, kind).write()
        except vostrel.Error as e:
            assert found and any(msg in str(e) for msg in found), (str(e), found)


@pytest.mark.parametrize("release", [E.Legion, E.Bfa], ids=["by-name", "by-fdid"])
def test_machine_satellites_are_saved_as_held(open_client, release):
    fs, project = open_client(release)
    with fs:
        machine = type(f"SatelliteMachine{release.name}", (SatelliteMachine,),
                       {"release": release, "fs": fs, "project": project, "runs": itertools.count()})
        machine.TestCase.settings = settings(max_examples=25, stateful_step_count=10, deadline=None)
        machine.TestCase().runTest()
