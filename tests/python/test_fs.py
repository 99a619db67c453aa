import gc
import json
import os
import pathlib
import struct
import subprocess
import weakref

import pytest

import vostrel
from vostrel import FileDataID, FileKey, versions
from vostrel.fs import FileSystem, FileSystemSettings

CHAINS = [("1.12.1", versions.vanilla), ("2.4.3", versions.tbc), ("3.3.5", versions.wotlk),
          ("4.3.4", versions.cata), ("5.4.8", versions.mop)]


@pytest.fixture(scope="module")
def chain_tool(build_dir):
    tool = build_dir / "bin" / "make_test_mpq_chain"
    if not tool.exists():
        pytest.skip("the MPQ chain builder is not built (tests/cpp/fs)")
    return tool


def make_chain(tool, where, version_text, *extra):
    out = subprocess.run([str(tool), str(where), version_text, *extra], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


@pytest.fixture(scope="module", params=CHAINS, ids=[c[0] for c in CHAINS])
def chain(request, chain_tool, tmp_path_factory):
    text, version = request.param
    info = make_chain(chain_tool, tmp_path_factory.mktemp("client"), text)
    return info, version


@pytest.fixture
def opened(chain, tmp_path):
    info, version = chain
    settings = FileSystemSettings(info["client_path"], version, project_directory=tmp_path / "project")
    (tmp_path / "project").mkdir()
    fs = FileSystem.open(settings)
    yield fs, info, tmp_path / "project"
    fs.close()


def test_settings_defaults_and_read_only(tmp_path):
    s = FileSystemSettings(str(tmp_path), versions.wotlk)
    assert s.client_path == tmp_path and isinstance(s.client_path, pathlib.Path)
    assert s.locale is vostrel.Locale.enUS and s.project_directory is None and s.listfile_csv is None
    assert s.custom_fdid_start == FileDataID(1000000000) and s.casc_product == "wow"
    same = FileSystemSettings(tmp_path, versions.wotlk, locale=None, custom_fdid_start=None)
    assert same.locale is vostrel.Locale.enUS and same.custom_fdid_start.value == 1000000000
    for name in ("client_path", "version", "locale", "casc_product"):
        with pytest.raises(AttributeError):
            setattr(s, name, getattr(s, name))
    v = s.version
    with pytest.raises(AttributeError):
        v.major = 9
    assert s.version == versions.wotlk
    with pytest.raises(TypeError):
        FileSystemSettings(client_path=tmp_path)
    with pytest.raises(TypeError):
        FileSystemSettings(version=versions.wotlk)
    c = FileSystemSettings(tmp_path, versions.wod, vostrel.Locale.deDE, tmp_path, tmp_path / "l.csv", FileDataID(5), "wowt")
    import copy
    d = copy.deepcopy(c)
    assert (d.locale, d.project_directory, d.listfile_csv, d.custom_fdid_start.value, d.casc_product) == (
        vostrel.Locale.deDE, tmp_path, tmp_path / "l.csv", 5, "wowt")


def test_settings_signature_names_paths_properly():
    doc = FileSystemSettings.__init__.__doc__
    assert "client_path: str | os.PathLike," in doc
    assert "user@example.com" not in doc
    assert FileSystemSettings.client_path.__doc__ == "The client installation root (the directory containing Data/)."


def test_filesystem_has_no_script_constructor():
    with pytest.raises(TypeError):
        FileSystem()


def test_reads_every_file_of_the_chain(opened):
    fs, info, _ = opened
    assert fs.is_open and fs.kind is vostrel.StorageKind.Mpq
    for path, text in info["expected"].items():
        data = fs.read_file(path)
        assert isinstance(data, bytes) and data == text.encode("latin-1"), path
        assert fs.read_file(FileKey(path)) == data
        assert fs.exists(path) and fs.exists(FileKey(path))
    assert not fs.exists("no/such/file.txt")
    assert not fs.exists(FileDataID(12))


def test_read_spellings_and_fdid_on_mpq(opened):
    fs, info, _ = opened
    path = next(iter(info["expected"]))
    assert fs.read_file(path.upper().replace("\\", "/")) == fs.read_file(path)
    with pytest.raises(vostrel.Error):
        fs.read_file(FileDataID(1))
    with pytest.raises(vostrel.FileNotFound) as err:
        fs.read_file("no/such/file.txt")
    assert isinstance(err.value, FileNotFoundError) and err.value.code == "FileNotFound"


def test_enumerate_and_resolve(opened):
    fs, info, _ = opened
    paths = fs.enumerate_paths()
    assert type(paths) is list and all(type(p) is str for p in paths)
    listed = list(paths)
    assert listed == sorted(set(listed))
    assert set(info["expected"]) <= set(listed)
    key = fs.resolve(FileKey("A/B.txt"))
    assert key.path == "a\\b.txt" and key.fdid is None


@pytest.mark.parametrize("make_content", [
    lambda p: b"hello", lambda p: bytearray(b"hello"), lambda p: memoryview(b"hello"),
    lambda p: open(p, "rb"),
], ids=["bytes", "bytearray", "memoryview", "file"])
def test_add_file_then_read_it_back(opened, tmp_path, make_content):
    fs, _, project = opened
    src = tmp_path / "src.bin"
    src.write_bytes(b"hello")
    content = make_content(src)
    fdid = fs.add_file("Custom/Added.txt", content)
    if hasattr(content, "close"):
        content.close()
    assert fdid == FileDataID(0)
    assert fs.read_file("custom/added.txt") == b"hello"
    assert fs.exists("CUSTOM/ADDED.TXT")


def test_add_file_refuses_text_and_escapes(opened):
    fs, _, _ = opened
    with pytest.raises(TypeError):
        fs.add_file("a.txt", "text")
    with pytest.raises(vostrel.InvalidPath):
        fs.add_file("../escape.txt", b"x")


@pytest.mark.parametrize("path", ["./x.txt", "a/./b.txt", "a\\.\\b.txt", "."])
def test_add_file_refuses_dot_segments(opened, path):
    fs, _, _ = opened
    with pytest.raises(vostrel.InvalidPath, match="holds a '.' segment"):
        fs.add_file(path, b"x")
    assert not fs.exists("x.txt") and not fs.exists("a/b.txt")


def test_add_file_refuses_a_linked_directory_leading_outside(opened, tmp_path):
    fs, _, project = opened
    outside = tmp_path / "outside"
    outside.mkdir()
    os.symlink(outside, pathlib.Path(project) / "leak", target_is_directory=True)
    with pytest.raises(vostrel.InvalidPath, match="leads outside the project directory"):
        fs.add_file("leak/x.txt", b"x")
    assert list(outside.iterdir()) == []


def test_add_file_without_project_directory(chain):
    info, version = chain
    with FileSystem.open(FileSystemSettings(info["client_path"], version)) as fs:
        with pytest.raises(vostrel.NotSupported, match="no project directory is set; there is nowhere to add files"):
            fs.add_file("a.txt", b"x")


def test_close_and_with_block(chain):
    info, version = chain
    settings = FileSystemSettings(info["client_path"], version)
    opened = FileSystem.open(settings)
    with opened as fs:
        assert fs is opened
    assert not opened.is_open and opened.kind is vostrel.StorageKind.Mpq
    path = next(iter(info["expected"]))
    with pytest.raises(vostrel.StorageNotOpen) as err:
        opened.read_file(path)
    assert err.value.code == "StorageNotOpen" and err.value.native_error == 0
    assert str(err.value) == "the filesystem is closed"
    assert opened.exists(path) is False
    assert opened.close() is None
    with pytest.raises(vostrel.StorageNotOpen):
        opened.enumerate_paths()

    class Boom(Exception):
        pass

    with pytest.raises(Boom):
        with FileSystem.open(settings) as fs:
            kept = fs
            raise Boom()
    assert not kept.is_open


def test_import_keys_is_refused_on_mpq(opened):
    fs, _, _ = opened
    with pytest.raises(vostrel.NotSupported, match="TACT encryption keys apply only to CASC"):
        fs.import_keys("")


def test_an_unclosed_filesystem_is_released_by_the_collector(chain):
    info, version = chain
    fs = FileSystem.open(FileSystemSettings(info["client_path"], version))
    assert fs.is_open
    gone = weakref.ref(fs)
    del fs
    gc.collect()
    assert gone() is None
    # Its archives were let go: the chain opens again and reads.
    again = FileSystem.open(FileSystemSettings(info["client_path"], version))
    assert again.is_open
    again.close()


def test_strided_buffers_and_failing_readers_are_refused(opened):
    fs, _, _ = opened
    with pytest.raises(TypeError):
        fs.add_file("a.bin", memoryview(b"abcdef")[::2])

    class Broken:
        def read(self):
            raise RuntimeError("disk gone")

    with pytest.raises(TypeError):
        fs.add_file("a.bin", Broken())
    assert fs.add_file("empty.bin", b"") == FileDataID(0)
    assert fs.read_file("empty.bin") == b""


def test_with_block_signatures():
    assert FileSystem.__exit__.__doc__.startswith(
        "__exit__(self, exc_type: object, exc_value: object, traceback: object, /) -> bool\n")
    assert FileSystem.__enter__.__doc__.startswith("__enter__(self) -> FileSystem\n")


def test_a_file_name_that_is_not_utf8_lists_and_reads_back_as_listed(chain_tool, tmp_path):
    sample = tmp_path / "sample.bin"
    sample.write_bytes(b"x")
    client = tmp_path / "client"
    subprocess.run([str(chain_tool), str(client).encode(), b"3.3.5", b"--no-patches", b"--sample",
                    b"Art\\caf\xe9.txt=" + bytes(sample), b"--sample", b"Art\\Plain.txt=" + bytes(sample)],
                   capture_output=True, check=True)
    with FileSystem.open(FileSystemSettings(client, versions.wotlk, project_directory=tmp_path / "project")) as fs:
        names = fs.enumerate_paths()
        # Decoded as the operating system's file names are: the odd byte becomes a lone surrogate, the rest
        # of the listing is untouched, and the name is the file's, read, tested and audited as listed.
        odd = "art\\caf\udce9.txt"
        assert odd in names and "art\\plain.txt" in names
        assert os.fsencode(odd) == b"art\\caf\xe9.txt"
        assert fs.read_file(odd) == b"x" and fs.exists(odd) and not fs.exists("art\\caf\udce8.txt")
        report = vostrel.audit.Auditor.roundtrip(fs, odd, versions.wotlk)
        assert report.stage == "skipped:unknown-format"
        # An edit saved under the listed name reaches the same name in the project directory.
        assert fs.add_file(odd, b"edited") == FileDataID(0)
        assert fs.read_file(odd) == b"edited"
        assert (tmp_path / "project").joinpath(os.fsdecode(b"art/caf\xe9.txt")).read_bytes() == b"edited"
        # A key of the listed name reaches the same file, and keeps the name as it was listed.
        key = FileKey(odd)
        assert key.path == odd and fs.read_file(key) == b"edited" and fs.exists(key)
        assert FileKey(odd, FileDataID(5)).path == odd
        key.path = odd.upper()
        assert key.path == odd.upper() and fs.read_file(key) == b"edited"
        # A surrogate that stands for no byte names no file, and is refused in those words wherever it enters.
        lone = "art\\caf\ud800.txt"
        message = r"^the path holds the lone surrogate U\+D800 at 7, which stands for no byte; no file can be named by it$"
        for use in (lambda: fs.read_file(lone), lambda: fs.exists(lone), lambda: fs.add_file(lone, b"x"),
                    lambda: FileKey(lone), lambda: FileKey(lone, FileDataID(5)), lambda: setattr(key, "path", lone)):
            with pytest.raises(vostrel.InvalidPath, match=message):
                use()


@pytest.mark.parametrize("member", ["client_path", "project_directory", "listfile_csv"])
@pytest.mark.parametrize("form", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_a_nul_in_a_settings_path_is_named_for_what_it_is(tmp_path, member, form):
    paths = {"client_path": tmp_path, member: form(str(tmp_path / "a\x00b"))}
    with pytest.raises(vostrel.InvalidPath) as err:
        FileSystemSettings(paths.pop("client_path"), versions.legion, **paths)
    at = len(os.fsencode(str(tmp_path))) + 2
    assert str(err.value) == f"{member}: the path holds a NUL byte at {at}; no file can be named by it"
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("member", ["client_path", "project_directory", "listfile_csv"])
@pytest.mark.parametrize("form", [str, pathlib.Path], ids=["str", "Path"])
def test_a_lone_surrogate_in_a_settings_path_is_named_for_what_it_is(tmp_path, member, form):
    # As in every other path a script gives: a surrogate that stands for no byte names no file.
    paths = {"client_path": tmp_path, member: form("games/\ud800")}
    with pytest.raises(vostrel.InvalidPath) as err:
        FileSystemSettings(paths.pop("client_path"), versions.legion, **paths)
    assert str(err.value) == (f"{member}: the path holds the lone surrogate U+D800 at 6, which stands for no byte; "
                              "no file can be named by it")
    # A surrogate that stands for a byte is a file name the system gave, and is taken.
    assert FileSystemSettings(tmp_path / "caf\udce9", versions.legion).client_path == tmp_path / "caf\udce9"


def test_open_failure_with_a_damaged_path_arrives_escaped(tmp_path):
    client = bytes(tmp_path) + b"/caf\xe9\x01"
    with pytest.raises(vostrel.StorageOpenFailed) as info:
        FileSystem.open(FileSystemSettings(client, versions.wotlk))
    assert info.value.code == "StorageOpenFailed"
    assert "caf\\xe9\\x01" in str(info.value)


@pytest.mark.parametrize("offset, value, message", [
    (14, struct.pack("<H", 31), "sector size shift 31 is outside 0 to 15"),
    (24, struct.pack("<I", 0x7FFFFFFF), "the hash table of 2147483647 entries"),
    (28, struct.pack("<I", 0x7FFFFFFF), "the block table of 2147483647 entries"),
])
def test_a_malformed_archive_is_refused_at_open(chain_tool, tmp_path, offset, value, message):
    # Each of these once killed the interpreter or took gigabytes inside StormLib.
    client = tmp_path / "client"
    subprocess.run([str(chain_tool), str(client), "3.3.5", "--no-patches"], capture_output=True, check=True)
    archive = client / "Data" / "common.MPQ"
    data = bytearray(archive.read_bytes())
    data[offset:offset + len(value)] = value
    archive.write_bytes(bytes(data))
    with pytest.raises(vostrel.ArchiveOpenFailed) as info:
        FileSystem.open(FileSystemSettings(client, versions.wotlk))
    assert f"is not a sound MPQ archive: {message}" in str(info.value)
