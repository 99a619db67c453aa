"""The road of a modder's project directory: files copied in with their original letter case, saved over
and read again after a reopen; path strings that no file can have; and failures said in the user's terms."""
import re
import shutil

import pytest

import vostrel
from vostrel import Expansion as E
from vostrel import FileDataID, FileKey, versions
from vostrel.formats import blp, m2, wdt, wmo
from vostrel.fs import FileSystem, FileSystemSettings

# One client of each backend with a project directory.
BACKENDS = [E.Wotlk, E.Legion]


@pytest.fixture
def client(open_client, tmp_path):
    """open(release, copied_in={relative path: bytes}) -> (settings, project directory): a fresh test client whose
    project directory holds the files copied in before it is opened."""
    def open_(release, copied_in=()):
        fs, project = open_client(release)
        fs.close()
        for name, data in dict(copied_in).items():
            (project / name).parent.mkdir(parents=True, exist_ok=True)
            (project / name).write_bytes(data)
        listfile = tmp_path / "listfile.csv"  # a CASC client's, which keeps the FileDataIDs of new files
        return FileSystemSettings(tmp_path / "client", vostrel.to_client_version(release), project_directory=project,
                                  listfile_csv=listfile if listfile.exists() else None), project
    return open_


def on_disk(project):
    return sorted(str(p.relative_to(project)) for p in project.rglob("*"))


# --- a save is never hidden by another file of the same key --------------------------------------------------

@pytest.mark.parametrize("release", BACKENDS, ids=lambda e: e.name)
@pytest.mark.parametrize("copied_in, served", [
    # A file copied in with its original letter case is saved over where it lies.
    ({"Creature/Rabbit/Rabbit.m2": b"OLD"}, "Creature/Rabbit/Rabbit.m2"),
    # Twins (a copy and the lower-case file an earlier save made beside it): the one in lower case at the first
    # letter where they differ is read and saved over, in whichever order they were made.
    ({"Creature/Rabbit/Rabbit.m2": b"OLD", "creature/rabbit/rabbit.m2": b"EARLIER SAVE"}, "creature/rabbit/rabbit.m2"),
    ({"creature/rabbit/rabbit.m2": b"EARLIER SAVE", "Creature/Rabbit/Rabbit.m2": b"OLD"}, "creature/rabbit/rabbit.m2"),
    ({"Creature/Rabbit/Rabbit.m2": b"OLD", "Creature/rabbit/RABBIT.M2": b"OTHER"}, "Creature/rabbit/RABBIT.M2"),
], ids=["copied-in", "twins", "twins-made-the-other-way", "partial-case"])
def test_a_save_over_a_copied_in_file_is_what_a_reopen_reads(client, release, copied_in, served):
    settings, project = client(release, copied_in)
    files = on_disk(project)
    with FileSystem.open(settings) as fs:
        assert fs.read_file("Creature/Rabbit/Rabbit.m2") == copied_in[served]
        fs.add_file("Creature/Rabbit/Rabbit.m2", b"NEW")
        assert fs.read_file("creature\\rabbit\\rabbit.m2") == b"NEW"
    assert on_disk(project) == files  # no twin was made
    assert (project / served).read_bytes() == b"NEW"
    for _ in range(2):
        with FileSystem.open(settings) as again:
            assert again.read_file("Creature/Rabbit/Rabbit.m2") == b"NEW"


@pytest.mark.parametrize("release", BACKENDS, ids=lambda e: e.name)
def test_an_edited_model_saved_over_its_copied_in_files_keeps_the_edit_after_a_reopen(client, release):
    # The model's files as a modder copies them in: the extracted names, letter case and all.
    settings, project = client(release)
    with FileSystem.open(settings) as fs:
        model = m2.M2.for_version(release)
        model.root.name = "rabbit"
        model.root.bones.new().pivot.x = 1.0
        if release < E.Legion:
            model.skins.new().profile.vertices.extend([0])
        model.write(fs, FileKey("creature/rabbit/rabbit.m2"))
    for lower in sorted((project / "creature" / "rabbit").iterdir()):
        target = project / "Creature" / "Rabbit" / lower.name.capitalize()
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.move(lower, target)
    shutil.rmtree(project / "creature")
    copied = on_disk(project)
    with FileSystem.open(settings) as fs:
        model = m2.M2.for_version(release)
        model.read(fs, FileKey("Creature/Rabbit/Rabbit.m2"))
        model.root.bones[0].pivot.x = 7.0
        model.write(fs, FileKey("Creature/Rabbit/Rabbit.m2"))
    assert on_disk(project) == copied and not (project / "creature").exists()
    with FileSystem.open(settings) as fs:
        back = m2.M2.for_version(release)
        back.read(fs, FileKey("Creature/Rabbit/Rabbit.m2"))
        assert back.root.bones[0].pivot.x == 7.0


# --- a path string that no file can have -------------------------------------------------------------------

NUL = r"^the path holds a NUL byte at 1; no file can be named by it$"


@pytest.mark.parametrize("release", BACKENDS, ids=lambda e: e.name)
@pytest.mark.parametrize("use", [
    lambda fs, v: fs.read_file("a\x00b.wdl"),
    lambda fs, v: fs.add_file("a\x00b.wdl", b"x"),
    lambda fs, v: FileKey("a\x00b.wdl"),
], ids=["read", "add", "key"])
def test_a_nul_in_a_path_string_is_named_for_what_it_is_wherever_it_enters(client, release, use):
    settings, project = client(release)
    with FileSystem.open(settings) as fs:
        with pytest.raises(vostrel.InvalidPath, match=NUL):
            use(fs, settings.version)
        assert not fs.exists("a\x00b.wdl")
        report = vostrel.audit.Auditor.roundtrip(fs, "a\x00b.m2", settings.version)
        assert not report.ok and "the path holds a NUL byte at 1" in report.error
        assert "outside" not in report.error
    assert on_disk(project) == []


def host_key(path):
    """A key whose path member is assigned as given, past the constructor's check."""
    key = FileKey()
    key.path = path
    return key


def saved_texture(fs, release, key):
    texture = blp.BLP()
    texture.encode(blp.Image(4, 4, bytes(64)))
    texture.write(fs, key)


def saved_object(fs, release, key):
    w = wmo.WMO.for_version(release)
    w.groups.new()
    w.write(fs, key)


def saved_model(fs, release, key):
    model = m2.M2.for_version(release)
    model.root.name = "bear"
    if release < E.Legion:
        model.skins.new()
    model.write(fs, key)


def saved_map(fs, release, key):
    w = wdt.WDT.for_version(release)
    w.root.tiles.resize(4096)
    w.write(fs, key)


# A path of this machine given as a key, as a script that joins its project folder to a client path makes one.
HOST_PATHS = {"posix": "/home/me/project/World/wmo/Dungeon/X.wmo", "drive": "C:/Games/World/wmo/Dungeon/X.wmo",
              "share": "//server/share/World/wmo/Dungeon/X.wmo"}


@pytest.mark.parametrize("release", BACKENDS, ids=lambda e: e.name)
@pytest.mark.parametrize("path", HOST_PATHS.values(), ids=HOST_PATHS.keys())
def test_a_path_of_this_machine_as_a_key_is_refused_and_nothing_is_written_or_listed(client, release, path):
    settings, project = client(release)
    listfile = settings.listfile_csv
    listed = listfile.read_bytes() if listfile else None
    refused = f"^'{re.escape(path)}' is an absolute path on this machine; keys are client paths"
    with FileSystem.open(settings) as fs:
        with pytest.raises(vostrel.InvalidPath, match=refused):
            FileKey(path)
        with pytest.raises(vostrel.InvalidPath, match=refused):
            FileKey(path, FileDataID(5))
        saves = (saved_texture, saved_object, saved_model, saved_map)
        uses = [lambda: fs.read_file(path), lambda: fs.read_file(host_key(path)), lambda: fs.add_file(path, b"x"),
                *(lambda save=save: save(fs, release, host_key(path)) for save in saves)]
        for use in uses:
            with pytest.raises(vostrel.InvalidPath, match=refused):
                use()
        assert not fs.exists(path) and not fs.exists(host_key(path))
        report = vostrel.audit.Auditor.roundtrip(fs, path, settings.version)
        assert not report.ok and "keys are client paths" in report.error
    assert on_disk(project) == []
    assert (listfile.read_bytes() if listfile else None) == listed


# --- failures in the user's terms --------------------------------------------------------------------------

@pytest.mark.parametrize("version", [versions.vanilla, versions.wotlk, versions.legion], ids=["vanilla", "wotlk",
                                                                                              "legion"])
def test_a_client_path_that_does_not_exist_is_said_to_be_missing(tmp_path, version):
    missing = tmp_path / "nope"
    with pytest.raises(vostrel.StorageOpenFailed,
                       match=f"^the client path '{missing}' does not exist or is not a directory$"):
        FileSystem.open(FileSystemSettings(missing, version))
    # An open that fails leaves the host as it found it: the project directory it was given is not made.
    project = tmp_path / "project" / "mine"
    for client in (missing, tmp_path):  # no client; a folder that holds no client
        with pytest.raises(vostrel.Error):
            FileSystem.open(FileSystemSettings(client, version, project_directory=project))
        assert not (tmp_path / "project").exists()
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(vostrel.StorageOpenFailed, match="does not exist or is not a directory$"):
        FileSystem.open(FileSystemSettings(tmp_path / "file", version))


def test_a_model_read_checks_what_the_file_is_before_its_body(client):
    settings, project = client(E.Wotlk)
    with FileSystem.open(settings) as fs:
        model = m2.M2Wotlk()
        model.root.name = "bear"
        model.root.bones.new()
        model.skins.new()
        model.write(fs, FileKey("Creature/Bear/Bear.m2"))
        fs.add_file("Textures/Stone.blp", b"BLP2" + bytes(62092))
        for cls, key, error, message in [
            (m2.M2Wotlk, "Textures/Stone.blp", vostrel.FormatVersionMismatch, r"not an MD20 model \(magic 0x32504c42; "),
            (m2.M2Vanilla, "Creature/Bear/Bear.m2", vostrel.FormatVersionMismatch,
             r": MD20 version 264 is outside the requested client's era \[256, 257\]$"),
            # The 7.3.5 client takes raw models from version 264 on, but the reader has its own layout only.
            (m2.M2Legion, "Creature/Bear/Bear.m2", vostrel.OffsetOutOfBounds,
             r": an MD20 version 264 model \(the 3.3.5 layout\) read with the 7.3.5 layout: "),
        ]:
            with pytest.raises(error) as err:
                cls().read(fs, FileKey(key))
            # The failure says what the file is (not), and names the file.
            assert str(err.value).startswith(f"'{FileKey(key).path}': "), str(err.value)
            assert err.match(message)
            if error is vostrel.FormatVersionMismatch:
                assert "overruns" not in str(err.value)


def test_format_failures_of_reads_through_a_file_system_name_the_file(client):
    settings, project = client(E.Wotlk)
    with FileSystem.open(settings) as fs:
        fs.add_file("World/wmo/Bad.wmo", b"REVM\x04\x00\x00\x00\x10\x00\x00\x00")
        with pytest.raises(vostrel.Error) as err:
            vostrel.formats.wmo.WMO.for_version(E.Wotlk).read(fs, FileKey("World/wmo/Bad.wmo"))
        assert str(err.value).startswith("'world\\wmo\\bad.wmo': "), str(err.value)
        fs.add_file("DBFilesClient/Map.dbc", b"WDBC\x01")
        table = vostrel.db.tables.wotlk.Map()
        with pytest.raises(vostrel.Error) as err:
            table.read(fs, FileKey("DBFilesClient/Map.dbc"))
        assert str(err.value).startswith("'dbfilesclient\\map.dbc': "), str(err.value)
        # The file system's own failures name their file already, once.
        with pytest.raises(vostrel.FileNotFound) as err:
            m2.M2Wotlk().read(fs, FileKey("Creature/None/None.m2"))
        assert str(err.value).count("creature\\none\\none.m2") == 1


# Every family's read through a FileSystem, from the file's bytes the format refuses.
FAMILY_READS = [
    ("m2", lambda r: m2.M2.for_version(r), "Creature/Bad/Bad.m2", ()),
    ("skel", lambda r: m2.SkeletonLegionPlus(), "Creature/Bad/Bad.skel", ()),
    ("wmo", lambda r: vostrel.formats.wmo.WMO.for_version(r), "World/wmo/Bad.wmo", ()),
    ("adt", lambda r: vostrel.formats.adt.ADT.for_version(r), "World/Maps/Bad/Bad_1_2.adt",
     (vostrel.formats.adt.AlphaFormat.lowres_4bit,)),
    ("wdt", lambda r: vostrel.formats.wdt.WDT.for_version(r), "World/Maps/Bad/Bad.wdt", ()),
    ("wdl", lambda r: vostrel.formats.wdl.WDL.for_version(r), "World/Maps/Bad/Bad.wdl", ()),
    ("blp", lambda r: vostrel.formats.blp.BLP(), "Textures/Bad.blp", ()),
    ("table", lambda r: vostrel.db.Table.open("Map", vostrel.to_client_version(r)), "DBFilesClient/Map.dbc", ()),
]


@pytest.mark.parametrize("release", BACKENDS, ids=lambda e: e.name)
@pytest.mark.parametrize("make, path, extra", [r[1:] for r in FAMILY_READS], ids=[r[0] for r in FAMILY_READS])
@pytest.mark.parametrize("content", [b"REVM\x04\x00\x00\x00\x11\x00\x00\x00", b"\x01" * 40],
                         ids=["wrong-version", "garbage"])
def test_every_family_read_through_a_file_system_names_the_file(client, release, make, path, extra, content):
    if "skel" in path and release < E.Legion:
        pytest.skip("skeleton files begin with 7.x")
    settings, project = client(release)
    with FileSystem.open(settings) as fs:
        fs.add_file(path, content)
        entity = make(release)
        with pytest.raises(vostrel.Error) as err:
            entity.read(fs, FileKey(path), *extra)
        # The file's name comes first, once (a tile's reader says what the file is not in its own words).
        canonical = FileKey(path).path
        assert str(err.value).startswith((f"'{canonical}': ", f"{canonical} is ")), str(err.value)
        assert str(err.value).count(canonical) == 1, str(err.value)


def test_a_fdid_on_an_mpq_client_is_not_sent_to_the_listfile(tmp_path, client):
    plain, project = client(E.Wotlk)
    (tmp_path / "listfile.csv").write_text("1;Creature/Bear/Bear.m2\n")
    settings = FileSystemSettings(plain.client_path, versions.wotlk, project_directory=project,
                                  listfile_csv=tmp_path / "listfile.csv")
    with FileSystem.open(settings) as fs:
        with pytest.raises(vostrel.FdidNotResolvable) as err:
            fs.read_file(FileDataID(1))
        assert "listfile first" not in str(err.value) and "read the file by its path" in str(err.value)


def test_a_satellite_deleted_from_the_project_directory_is_not_found(client):
    settings, project = client(E.Legion)
    with FileSystem.open(settings) as fs:
        model = m2.M2Legion()
        model.root.name = "wolf"
        model.skel.bone_block.bones.new().key_bone_id = 2
        model.write(fs, FileKey("Creature/Wolf/Wolf.m2"))
        assert (project / "creature" / "wolf" / "wolf.skel").exists()
        (project / "creature" / "wolf" / "wolf.skel").unlink()
        with pytest.raises(vostrel.FileNotFound) as err:
            m2.M2Legion().read(fs, FileKey("Creature/Wolf/Wolf.m2"))
        assert str(project) not in str(err.value) and "creature\\wolf\\wolf.skel" in str(err.value)


@pytest.mark.parametrize("release", BACKENDS, ids=lambda e: e.name)
def test_an_edited_table_saved_over_its_copied_in_file_keeps_the_edit_after_a_reopen(client, release):
    settings, project = client(release, {"DBFilesClient/Map.dbc": b"placeholder"})
    table = vostrel.db.Table.open("Map", settings.version)
    table.append_row()
    table[0].id = 5
    (project / "DBFilesClient" / "Map.dbc").write_bytes(table.write())
    copied = on_disk(project)
    with FileSystem.open(settings) as fs:
        edited = vostrel.db.Table.open("Map", settings.version)
        edited.read(fs, FileKey("DBFilesClient/Map.dbc"))
        edited[0].id = 9
        edited.write(fs, FileKey("DBFilesClient/Map.dbc"))
    assert on_disk(project) == copied
    with FileSystem.open(settings) as fs:
        back = vostrel.db.Table.open("Map", settings.version)
        back.read(fs, FileKey("dbfilesclient/map.dbc"))
        assert back[0].id == 9


# --- edit sequences -------------------------------------------------------------------------------------------

from hypothesis import settings as hypothesis_settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, rule  # noqa: E402

# Spellings of two keys of one folder: every way a modder's copy or a tool could name them, a backslash being kept
# in a name (as an extractor that keeps the archive's separators writes it) as well as standing for a directory.
FOLDERS = ["Creature/Rabbit/", "creature/rabbit/", "CREATURE/RABBIT/", "Creature/rabbit/", "creature/Rabbit/",
           "creature\\rabbit\\", "Creature\\Rabbit/", "creature/Rabbit\\", "\\creature\\rabbit\\"]
NAMES = {"creature\\rabbit\\rabbit.m2": ["Rabbit.m2", "rabbit.m2", "RABBIT.M2", "rabbit.M2"],
         "creature\\rabbit\\rabbit00.skin": ["Rabbit00.skin", "rabbit00.skin", "RABBIT00.SKIN"]}
SPELLINGS = {key: [f + n for f in FOLDERS for n in names] for key, names in NAMES.items()}


def a_spelling():
    return st.sampled_from(sorted(NAMES)).flatmap(lambda key: st.tuples(st.just(key),
                                                                        st.sampled_from(SPELLINGS[key])))


class ProjectDirectorySaves(RuleBasedStateMachine):
    """Files copied in by other means, before the open (seen at the next walk) or while the file system is open
    (after the walk), saves through the file system and walks of the directory, in any order. After a save of a
    key, until something outside the library writes a file of it, every read of it, in this session and after
    any walk, is what was saved; a save adds no file while the directory holds one of its key."""

    client = None  # (settings, project), set by the test

    @initialize()
    def start(self):
        self.settings, self.project = self.client
        shutil.rmtree(self.project, ignore_errors=True)
        self.project.mkdir()
        self.fs = FileSystem.open(self.settings)
        # Per key, the bytes of its last save, while nothing else wrote a file of it.
        self.saved = dict.fromkeys(NAMES)

    def teardown(self):
        if getattr(self, "fs", None) is not None:
            self.fs.close()

    def files(self, key):
        """The files on disk whose path is a spelling of the key."""
        def key_of(p):
            return "\\".join(part for part in str(p.relative_to(self.project)).replace("/", "\\").split("\\")
                               if part).lower()
        return sum(1 for p in self.project.rglob("*") if p.is_file() and key_of(p) == key)

    def copy(self, spelling, content):
        path = self.project / spelling
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)

    @rule(spelled=a_spelling(), content=st.binary(min_size=1, max_size=4))
    def copy_in(self, spelled, content):
        key, spelling = spelled
        self.copy(spelling, content)
        self.saved[key] = None
        self.reopen()

    @rule(spelled=a_spelling(), content=st.binary(min_size=1, max_size=4))
    def copy_in_while_open(self, spelled, content):
        key, spelling = spelled
        self.copy(spelling, content)
        self.saved[key] = None

    @rule(spelled=a_spelling(), content=st.binary(min_size=1, max_size=4))
    def save(self, spelled, content):
        key, spelling = spelled
        before = self.files(key)
        self.fs.add_file(spelling, content)
        assert self.files(key) == (before if before else 1)
        self.saved[key] = content

    @rule()
    def reopen(self):
        self.fs.close()
        self.fs = FileSystem.open(self.settings)

    @invariant()
    def a_save_is_what_is_read(self):
        saved = {key: content for key, content in self.saved.items() if content is not None}
        for key, content in saved.items():
            for spelling in SPELLINGS[key][:2]:
                assert self.fs.read_file(spelling) == content, key
        if saved:
            with FileSystem.open(self.settings) as again:
                for key, content in saved.items():
                    assert again.read_file(SPELLINGS[key][2]) == content, key


@pytest.mark.parametrize("release", BACKENDS, ids=lambda e: e.name)
def test_saves_win_every_walk_in_any_sequence_of_copies_saves_and_reopens(client, release):
    ProjectDirectorySaves.client = client(release)
    run = ProjectDirectorySaves.TestCase
    run.settings = hypothesis_settings(max_examples=30, stateful_step_count=10, deadline=None)
    run().runTest()


@pytest.mark.parametrize("release", BACKENDS, ids=lambda e: e.name)
@pytest.mark.parametrize("before_open, after_open", [
    # A name that keeps the archive's backslashes, beside the path: the walk prefers it.
    ({"creature\\rabbit\\rabbit.m2": b"OLD", "creature/rabbit/rabbit.m2": b"OTHER"}, {}),
    # A twin copied in after the walk that the next walk prefers to the indexed file.
    ({"Creature/Rabbit/Rabbit.m2": b"OLD"}, {"creature/Rabbit/RABBIT.m2": b"COPIED"}),
], ids=["backslash-name", "twin-copied-after-the-open"])
def test_a_save_wins_the_reopen_over_twins_of_any_separator_and_copied_in_while_open(client, release, before_open,
                                                                                     after_open):
    settings, project = client(release, before_open)
    with FileSystem.open(settings) as fs:
        for name, data in after_open.items():
            (project / name).parent.mkdir(parents=True, exist_ok=True)
            (project / name).write_bytes(data)
        fs.add_file("Creature/Rabbit/Rabbit.m2", b"NEW")
        assert fs.read_file("creature/rabbit/rabbit.m2") == b"NEW"
    assert len([p for p in project.rglob("*") if p.is_file()]) == len(before_open) + len(after_open)
    with FileSystem.open(settings) as fs:
        assert fs.read_file("creature/rabbit/rabbit.m2") == b"NEW"


def test_a_save_after_a_copy_in_of_another_spelling_wins_the_reopen(client):
    # The shape the machine shrinks the old fault to: a copy in its original case, a save, a reopen.
    settings, project = client(E.Wotlk, {"Creature/Rabbit/Rabbit.m2": b"OLD"})
    with FileSystem.open(settings) as fs:
        fs.add_file("creature/rabbit/rabbit.m2", b"NEW")
    with FileSystem.open(settings) as fs:
        assert fs.read_file("Creature/Rabbit/Rabbit.m2") == b"NEW"
