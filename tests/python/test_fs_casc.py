"""vostrel.fs over CASC-era clients: local storages written by the
make_test_casc_storage tool, opened, read, listed and extended from Python."""
import errno
import json
import pathlib
import subprocess
import tempfile

import pytest

import vostrel
from vostrel import FileDataID, FileKey, versions
from vostrel.fs import FileSystem, FileSystemSettings

from conftest import build_of

KEY_NAME = "1122334455667788"
KEY_HEX = "000102030405060708090a0b0c0d0e0f"
KEY_LIST = f"{KEY_NAME} {KEY_HEX}\n"
BLOB = bytes(range(256)) * 3 + b"\x00tail"

# FileDataID -> (path written into the root manifest, content). An empty path
# leaves the entry without a name hash: only the listfile can name it.
FILES = {
    100: ("World/Maps/Azeroth/Azeroth.wdt", b"azeroth wdt"),
    101: ("", b"unnamed texture"),
    102: ("Interface/FrameXML/UIParent.lua", b"-- ui parent: with a colon"),
    103: ("Sound/Blob.bin", BLOB),
}
SECRET = (200, "DBFilesClient/Secret.db2", b"secret rows")

LISTFILE = ("100;World/Maps/Azeroth/Azeroth.wdt\n101;Interface/Unnamed.blp\n102;Interface/FrameXML/UIParent.lua\n"
            "103;Sound/Blob.bin\n200;DBFilesClient/Secret.db2\n999;Not/In/Storage.txt\n")
LISTED = sorted(["world\\maps\\azeroth\\azeroth.wdt", "interface\\unnamed.blp", "interface\\framexml\\uiparent.lua",
                 "sound\\blob.bin", "dbfilesclient\\secret.db2"])

# A 6.x client with the headerless root manifest, and later clients with the
# newer root formats.
ERAS = [("6.2.4-legacy", versions.wod, "legacy"), ("8.3.7-mfst82", versions.bfa, "mfst82"),
        ("10.2.7-mfst1017", versions.dragonflight, "mfst1017"), ("11.2.7-wide", versions.tww, "mfst1017-wide")]


@pytest.fixture(scope="module")
def casc_tool(build_dir):
    tool = build_dir / "bin" / "make_test_casc_storage"
    if not tool.exists():
        pytest.skip("the CASC storage writer is not built (tests/cpp/casc)")
    return tool


def storage_args(root_format="mfst1017", build_info=True, extra=(), version=None):
    """The tool's arguments for a storage of FILES and SECRET; one with a .build.info names `version`'s build."""
    args = ["--root", root_format, "--key", f"{KEY_NAME}={KEY_HEX}"]
    if build_info:
        args += ["--version", build_of(version)]
    for fdid, (path, content) in FILES.items():
        args += ["--hex-file", f"{fdid}:{path}:{content.hex()}"]
    fdid, path, content = SECRET
    args += ["--encrypted", f"{fdid}:{path}:{KEY_NAME}:{content.decode()}"]
    if not build_info:
        args.append("--no-build-info")
    return args + list(extra)


def make_storage(tool, where, *args):
    out = subprocess.run([str(tool), str(where), *args], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def write_listfile(where):
    path = where / "listfile.csv"
    path.write_text(LISTFILE)
    return path


@pytest.fixture(scope="module", params=[(e, b) for e in ERAS for b in (True, False)],
                ids=[f"{e[0]}-{'buildinfo' if b else 'shim'}" for e in ERAS for b in (True, False)])
def client(request, casc_tool, tmp_path_factory):
    (_, version, root_format), build_info = request.param
    info = make_storage(casc_tool, tmp_path_factory.mktemp("casc") / "client",
                        *storage_args(root_format, build_info, version=version))
    return info, version


@pytest.fixture(scope="module", params=ERAS[:1] + ERAS[2:3], ids=[ERAS[0][0], ERAS[2][0]])
def modern(request, casc_tool, tmp_path_factory):
    """One 6.x and one later client, both with .build.info: for the tests that do not depend on the layout."""
    _, version, root_format = request.param
    info = make_storage(casc_tool, tmp_path_factory.mktemp("casc") / "client",
                        *storage_args(root_format, version=version))
    return info, version


def settings(info, version, **kw):
    return FileSystemSettings(info["client_path"], version, **kw)


def test_the_tool_reports_what_it_wrote(casc_tool, tmp_path):
    info = make_storage(casc_tool, tmp_path / "c", *storage_args(build_info=False))
    assert info["build_info"] is False and not (tmp_path / "c" / ".build.info").exists()
    assert sorted(info["fdids"]) == sorted([*FILES, SECRET[0]])
    key = info["build_key"]
    assert (pathlib.Path(info["data_directory"]) / "config" / key[:2] / key[2:4] / key).is_file()
    # An options file carries the same options, one per line.
    options_file = tmp_path / "options_file.txt"
    options_file.write_text(f"# one file\n--root legacy\n--version {build_of(versions.wod)}\n\n"
                            "--file 7:A/B.txt:text with: colons\n")
    info = make_storage(casc_tool, tmp_path / "s", "--options", str(options_file))
    with FileSystem.open(settings(info, versions.wod)) as fs:
        assert fs.read_file(FileDataID(7)) == b"text with: colons"


@pytest.mark.parametrize("args", [
    ["--root", "mfst99"], ["--file", "x:a:b"], ["--encrypted", f"1:a:{KEY_NAME}:x"], ["--key", "12=00"],
    ["--root", "legacy", "--no-name-hashes"], ["--bogus"], ["--file", "1:a:b"], ["--version", "7"],
], ids=["root", "fdid", "unknown-key", "short-key", "legacy-hashless", "option", "no-version", "short-version"])
def test_the_tool_refuses_bad_specs(casc_tool, tmp_path, args):
    out = subprocess.run([str(casc_tool), str(tmp_path / "c"), *args], capture_output=True, text=True)
    assert out.returncode == 2 and "usage:" in out.stderr


def test_opens_and_reads_every_way(client, tmp_path):
    info, version = client
    with FileSystem.open(settings(info, version, listfile_csv=write_listfile(tmp_path))) as fs:
        assert fs.is_open and fs.kind is vostrel.StorageKind.Casc
        for fdid, (path, content) in FILES.items():
            assert fs.read_file(FileDataID(fdid)) == content
            assert fs.read_file(FileKey(file_id=FileDataID(fdid))) == content
            assert fs.exists(FileDataID(fdid))
        for line in LISTFILE.splitlines()[:4]:
            fdid, path = line.split(";")
            content = FILES[int(fdid)][1]
            for spelling in (path, path.upper(), path.replace("/", "\\")):
                assert fs.read_file(spelling) == content, spelling
                assert fs.exists(spelling)
            assert fs.read_file(FileKey(path)) == content
            assert fs.read_file(FileKey(path, FileDataID(int(fdid)))) == content
        assert isinstance(fs.read_file(FileDataID(103)), bytes)
        # A key carrying both halves is read by its FileDataID: the path is not consulted.
        assert fs.read_file(FileKey("Sound/Blob.bin", FileDataID(100))) == FILES[100][1]
        for missing in (FileDataID(555), "no/such/file.txt", "Not/In/Storage.txt", FileKey()):
            assert fs.exists(missing) is False
    if not info["build_info"]:
        # Opened through a shim directory, which is gone once the open is over:
        # the storage reads through the client's own Data.
        shims = pathlib.Path(tempfile.gettempdir())
        data = pathlib.Path(info["data_directory"]).resolve()
        linked = [d for d in shims.glob(f"vostrel-casc-shim*/*-{info['build_key']}") if (d / "Data").resolve() == data]
        assert linked == []


def test_missing_files_raise_their_classes(modern, tmp_path):
    info, version = modern
    with FileSystem.open(settings(info, version, listfile_csv=write_listfile(tmp_path))) as fs:
        with pytest.raises(vostrel.FileNotFound, match="^FileDataID 555 was not found in the CASC storage$") as err:
            fs.read_file(FileDataID(555))
        assert isinstance(err.value, vostrel.Error) and err.value.code == "FileNotFound"
        # The listfile names 999, so the path becomes that id, which the storage lacks.
        with pytest.raises(vostrel.FileNotFound, match="^FileDataID 999 was not found"):
            fs.read_file("Not/In/Storage.txt")
        with pytest.raises(vostrel.PathNotResolvable) as err:
            fs.read_file("No/Such/File.txt")
        # A listfile is set and the storage has name hashes: neither names the path.
        assert str(err.value) == NOT_LISTED.format("no/such/file.txt")
        with pytest.raises(vostrel.InvalidPath, match="^empty FileKey$") as err:
            fs.read_file(FileKey())
        assert err.value.native_error == 0


@pytest.mark.parametrize("root_format,by_name", [("legacy", True), ("mfst1017", True), ("mfst1017", False)],
                         ids=["legacy", "named", "hashless"])
def test_paths_without_a_listfile(casc_tool, tmp_path, root_format, by_name):
    extra = () if by_name else ("--no-name-hashes",)
    info = make_storage(casc_tool, tmp_path / "c", *storage_args(root_format, extra=extra, version=versions.tww))
    with FileSystem.open(settings(info, versions.tww)) as fs:
        assert list(fs.enumerate_paths()) == []
        assert fs.read_file(FileDataID(102)) == FILES[102][1]
        assert fs.resolve(FileKey(FileDataID(102))).path is None
        if by_name:
            assert fs.read_file("interface/framexml/UIPARENT.lua") == FILES[102][1]
            assert fs.exists("Interface\\FrameXML\\UIParent.lua")
            # Names are there to open by: the storage names no such file.
            with pytest.raises(vostrel.PathNotResolvable) as err:
                fs.read_file("No/Such.lua")
            assert str(err.value) == ("'no/such.lua' could not be opened by name \u2014 this client's root manifest "
                                      "names no file of this path")
        else:
            with pytest.raises(vostrel.PathNotResolvable) as err:
                fs.read_file("Interface/FrameXML/UIParent.lua")
            assert str(err.value) == ("'interface/framexml/uiparent.lua' could not be opened by name \u2014 this "
                                      "client's root manifest likely has no name hashes; resolve the path through a "
                                      "listfile")
            assert not fs.exists("Interface/FrameXML/UIParent.lua")
        # The entry written without a name hash is reachable by id only.
        assert fs.read_file(FileDataID(101)) == FILES[101][1]
        assert not fs.exists("Interface/Unnamed.blp")
    with FileSystem.open(settings(info, versions.tww, listfile_csv=write_listfile(tmp_path))) as fs:
        assert fs.read_file("Interface/FrameXML/UIParent.lua") == FILES[102][1]
        assert fs.read_file("Interface/Unnamed.blp") == FILES[101][1]


def test_enumerate_and_resolve_through_the_listfile(modern, tmp_path):
    info, version = modern
    with FileSystem.open(settings(info, version, listfile_csv=write_listfile(tmp_path))) as fs:
        paths = fs.enumerate_paths()
        assert type(paths) is list
        # Only ids the storage holds: 999 is listed in the listfile but not stored.
        assert list(paths) == LISTED
        key = fs.resolve(FileKey("World/Maps/Azeroth/Azeroth.wdt"))
        assert key.fdid == FileDataID(100) and key.path == "world\\maps\\azeroth\\azeroth.wdt"
        key = fs.resolve(FileKey(file_id=FileDataID(101)))
        assert key.path == "interface\\unnamed.blp" and key.fdid == FileDataID(101)
        unknown = fs.resolve(FileKey("No/Such.txt"))
        assert unknown.fdid is None and unknown.path == "no\\such.txt"
        assert fs.resolve(FileKey(file_id=FileDataID(4242))).path is None
        # Present halves are kept and not compared with each other.
        both = fs.resolve(FileKey("Sound/Blob.bin", FileDataID(100)))
        assert (both.path, both.fdid) == ("sound\\blob.bin", FileDataID(100))


def test_add_file_registers_custom_fdids(modern, tmp_path):
    info, version = modern
    listfile = write_listfile(tmp_path)
    project = tmp_path / "project"
    opts = dict(listfile_csv=listfile, project_directory=project, custom_fdid_start=FileDataID(2000000000))
    with FileSystem.open(settings(info, version, **opts)) as fs:
        assert fs.add_file("Custom/Models/New.m2", b"new model") == FileDataID(2000000000)
        assert fs.add_file("custom/models/NEW.M2", bytearray(b"newer")) == FileDataID(2000000000)
        assert fs.add_file("Custom/Other.txt", memoryview(b"o")) == FileDataID(2000000001)
        assert listfile.read_text() == LISTFILE + "2000000000;custom/models/new.m2\n2000000001;custom/other.txt\n"
        assert (project / "custom" / "models" / "new.m2").read_bytes() == b"newer"
        assert fs.read_file(FileDataID(2000000000)) == b"newer"
        assert fs.read_file("Custom/Models/New.m2") == b"newer"
        assert fs.exists(FileDataID(2000000001)) and fs.exists(FileKey("custom/other.txt"))
        assert fs.resolve(FileKey(file_id=FileDataID(2000000001))).path == "custom\\other.txt"
        # Added files live in the project, not the storage: the listing leaves them out.
        assert list(fs.enumerate_paths()) == LISTED

        # An official file overridden in the project keeps its id, and reads by
        # that id reach the project's copy.
        before = listfile.read_text()
        assert fs.add_file("World/Maps/Azeroth/Azeroth.wdt", b"edited") == FileDataID(100)
        assert listfile.read_text() == before
        assert fs.read_file(FileDataID(100)) == b"edited"
        assert fs.read_file(FileKey("world/maps/azeroth/azeroth.wdt", FileDataID(100))) == b"edited"

        with pytest.raises(vostrel.InvalidPath):
            fs.add_file("../escape.m2", b"x")
        with pytest.raises(TypeError):
            fs.add_file("a.m2", "text")
        assert listfile.read_text() == before
    # The registrations persist: a new session knows the custom ids and goes on after them.
    with FileSystem.open(settings(info, version, **opts)) as fs:
        assert fs.resolve(FileKey("Custom/Other.txt")).fdid == FileDataID(2000000001)
        assert fs.read_file(FileDataID(2000000000)) == b"newer"
        assert fs.add_file("Custom/Third.txt", b"3") == FileDataID(2000000002)


def test_add_file_without_a_listfile_or_project(modern, tmp_path):
    info, version = modern
    s = settings(info, version, project_directory=tmp_path / "p", custom_fdid_start=FileDataID(2000000000))
    with FileSystem.open(s) as fs:
        # A FileDataID only this session would know is lost at the next open, and handed out again: a new path is
        # refused, naming the setting that keeps it, and nothing is written.
        with pytest.raises(vostrel.NotSupported, match=r"^'new\\file\.m2' has no FileDataID, and without a "
                           r"listfile \(set listfile_csv\) a new one would be lost at the next open; nothing was "
                           r"written$"):
            fs.add_file("New/File.m2", b"n")
        assert not fs.exists("New/File.m2") and not fs.exists(FileDataID(1000000000))
        assert list((tmp_path / "p").iterdir()) == []
        assert list(fs.enumerate_paths()) == []
    with FileSystem.open(settings(info, version, listfile_csv=write_listfile(tmp_path))) as fs:
        with pytest.raises(vostrel.NotSupported,
                           match="^no project directory is set; there is nowhere to add files$") as err:
            fs.add_file("New/File.m2", b"n")
        assert err.value.native_error == 0
    assert (tmp_path / "listfile.csv").read_text() == LISTFILE


def test_encrypted_content_needs_its_key(modern, tmp_path):
    info, version = modern
    fdid, path, content = SECRET
    s = settings(info, version, listfile_csv=write_listfile(tmp_path))
    with FileSystem.open(s) as fs:
        assert fs.exists(FileDataID(fdid))  # present, only unreadable
        with pytest.raises(vostrel.EncryptedContent, match=f"^FileDataID {fdid} is behind an unknown TACT key$") as err:
            fs.read_file(FileDataID(fdid))
        assert err.value.code == "EncryptedContent"
        # Another key does not open it.
        fs.import_keys("FFEEDDCCBBAA9988 " + "ab" * 16 + "\n")
        with pytest.raises(vostrel.EncryptedContent):
            fs.read_file(path)
        fs.import_keys(KEY_LIST)
        assert fs.read_file(FileDataID(fdid)) == content
        assert fs.read_file(path) == content
        assert fs.read_file(FileKey(path, FileDataID(fdid))) == content
    # Keys belong to the storage they were imported into.
    with FileSystem.open(s) as fs:
        with pytest.raises(vostrel.EncryptedContent):
            fs.read_file(FileDataID(fdid))


def test_encrypted_read_by_name_names_the_path(casc_tool, tmp_path):
    info = make_storage(casc_tool, tmp_path / "c", *storage_args("legacy", version=versions.wod))
    with FileSystem.open(settings(info, versions.wod)) as fs:
        with pytest.raises(vostrel.EncryptedContent,
                           match="^'dbfilesclient/secret.db2' is behind an unknown TACT key$"):
            fs.read_file(SECRET[1])
        fs.import_keys(KEY_LIST.replace("\n", "\r\n"))
        assert fs.read_file(SECRET[1]) == SECRET[2]


@pytest.mark.parametrize("key_list", ["", "not a key list", f"{KEY_NAME} 0011"], ids=["empty", "words", "short"])
def test_malformed_key_lists_are_rejected(modern, key_list):
    info, version = modern
    with FileSystem.open(settings(info, version)) as fs:
        with pytest.raises(vostrel.BackendError, match="^CascLib rejected the TACT key list$"):
            fs.import_keys(key_list)
        with pytest.raises(vostrel.EncryptedContent):
            fs.read_file(FileDataID(SECRET[0]))


def test_open_failures(casc_tool, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    with pytest.raises(vostrel.StorageOpenFailed) as err:
        FileSystem.open(FileSystemSettings(empty, versions.wod, casc_product="wowt"))
    assert str(err.value) == (f"CascOpenStorage failed for '{empty}' (product 'wowt'; no .build.info and "
                              "0 build config candidate(s) tried)")
    assert err.value.code == "StorageOpenFailed"

    # A listfile that cannot be read fails the open before the storage is tried, with the system's reason.
    missing = tmp_path / "missing" / "l.csv"
    with pytest.raises(vostrel.ListfileIoError) as err:
        FileSystem.open(FileSystemSettings(empty, versions.wod, listfile_csv=missing))
    assert str(err.value) == f"cannot open listfile '{missing}': No such file or directory"
    assert isinstance(err.value, OSError) and err.value.errno == err.value.native_error == errno.ENOENT

    # The project directory is made last, once the client is open: an open that fails leaves none behind.
    project = tmp_path / "project"
    for listfile in (missing, None):
        with pytest.raises((vostrel.ListfileIoError, vostrel.StorageOpenFailed)):
            FileSystem.open(FileSystemSettings(empty, versions.wod, project_directory=project, listfile_csv=listfile))
        assert not project.exists()


@pytest.mark.parametrize("asked", [versions.wod, versions.legion, versions.shadowlands, versions.tww],
                         ids=lambda v: build_of(v))
def test_a_storage_of_another_release_is_refused_naming_both_builds(casc_tool, tmp_path, asked):
    made = versions.bfa
    info = make_storage(casc_tool, tmp_path / "c", *storage_args("mfst82", version=made))
    project = tmp_path / "p"
    with pytest.raises(vostrel.StorageOpenFailed) as err:
        FileSystem.open(settings(info, asked, project_directory=project))
    assert str(err.value) == (f"the CASC storage at '{info['client_path']}' holds build {build_of(made)} of product "
                              f"'wow' (its .build.info names it), a build of another release than the "
                              f"{build_of(asked)} this FileSystem is opened for; open it with the version of its own "
                              "release")
    assert not project.exists()
    # Its own release opens it, at any build of that release.
    for version in (made, vostrel.ClientVersion(8, 0, 1, 27101)):
        with FileSystem.open(settings(info, version)) as fs:
            assert fs.read_file(FileDataID(100)) == FILES[100][1]
    # Build information without a version, as a shim's, names no release: the storage opens as asked.
    shimmed = make_storage(casc_tool, tmp_path / "s", *storage_args("mfst82", build_info=False))
    with FileSystem.open(settings(shimmed, asked)) as fs:
        assert fs.read_file(FileDataID(100)) == FILES[100][1]


NOT_LISTED = ("'{}' is named neither by the listfile nor by this client's root manifest \u2014 a file another "
              "FileSystem saved after this one opened is found once this one is reopened, and a key is a client "
              "path, not a path of this machine")
NOT_LISTED_HASHLESS = ("'{}' is not in the listfile, and this client's root manifest has no name hashes to open it "
                       "by \u2014 a file another FileSystem saved after this one opened is found once this one is "
                       "reopened")


@pytest.mark.parametrize("name_hashes", [True, False], ids=["named", "hashless"])
def test_a_path_saved_by_another_file_system_is_said_to_need_a_reopen(casc_tool, tmp_path, name_hashes):
    extra = () if name_hashes else ("--no-name-hashes",)
    info = make_storage(casc_tool, tmp_path / "c", *storage_args(extra=extra, version=versions.tww))
    opened = settings(info, versions.tww, listfile_csv=write_listfile(tmp_path), project_directory=tmp_path / "p")
    path = "World/Maps/Later/Later.wdl"
    with FileSystem.open(opened) as first, FileSystem.open(opened) as second:
        second.add_file(path, b"saved later")
        with pytest.raises(vostrel.PathNotResolvable) as err:
            first.read_file(path)
        assert str(err.value) == (NOT_LISTED if name_hashes else NOT_LISTED_HASHLESS).format(path.lower())
    with FileSystem.open(opened) as again:
        assert again.read_file(path) == b"saved later"


def test_close_releases_the_storage(modern, tmp_path):
    info, version = modern
    fs = FileSystem.open(settings(info, version, listfile_csv=write_listfile(tmp_path), project_directory=tmp_path / "p"))
    with fs:
        fs.import_keys(KEY_LIST)
    assert not fs.is_open and fs.kind is vostrel.StorageKind.Casc
    for call in (lambda: fs.read_file(FileDataID(100)), lambda: fs.enumerate_paths(),
                 lambda: fs.add_file("a.txt", b"x")):
        with pytest.raises(vostrel.StorageNotOpen, match="^the filesystem is closed$") as err:
            call()
        assert err.value.native_error == 0
    with pytest.raises(vostrel.NotSupported, match=r"^TACT encryption keys apply only to CASC \(WoD\+\) clients$"):
        fs.import_keys(KEY_LIST)
    assert fs.exists(FileDataID(100)) is False
    key = fs.resolve(FileKey(file_id=FileDataID(100)))
    assert key.path is None and key.fdid == FileDataID(100)
    assert fs.close() is None


def test_a_listfile_name_that_is_not_utf8_lists_and_reads_back_as_listed(modern, tmp_path):
    info, version = modern
    listfile = tmp_path / "listfile.csv"
    listfile.write_bytes(LISTFILE.replace("Interface/Unnamed.blp", "Interface/Caf\xe9.blp").encode("latin-1"))
    with FileSystem.open(settings(info, version, listfile_csv=listfile, project_directory=tmp_path / "p")) as fs:
        names = fs.enumerate_paths()
        odd = "interface\\caf\udce9.blp"
        assert sorted(names) == sorted(n if n != "interface\\unnamed.blp" else odd for n in LISTED)
        assert fs.read_file(odd) == FILES[101][1] and fs.exists(odd)
        assert fs.resolve(FileKey(file_id=FileDataID(101))).fdid == FileDataID(101)
        # The audit reaches the file (a texture that is no BLP) instead of refusing the name.
        report = vostrel.audit.Auditor.roundtrip(fs, odd, version)
        assert not report.ok and report.stage == "parse" and report.error.startswith("BLP file is 15 bytes")
        # Saved under the listed name, the file keeps its FileDataID and reads back by either.
        assert fs.add_file(odd, b"edited") == FileDataID(101)
        assert fs.read_file(odd) == b"edited" and fs.read_file(FileDataID(101)) == b"edited"
