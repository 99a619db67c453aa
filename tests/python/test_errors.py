import pytest

import vostrel

CODES = [
    "StorageOpenFailed", "ArchiveOpenFailed", "StorageNotOpen", "FileNotFound", "PathNotResolvable",
    "FdidNotResolvable", "ListfileParseError", "ListfileIoError", "FdidSpaceExhausted", "DuplicatePath",
    "InvalidPath", "IoError", "EncryptedContent", "NotSupported", "NotImplemented", "BackendError",
    "ChunkTruncated", "ChunkSizeMismatch", "ChunkMissing", "OffsetOutOfBounds", "InvalidEntityState",
    "FormatVersionMismatch", "UnsupportedClientVersion", "TableTruncated", "TableMagicUnknown",
    "SchemaMismatch", "SchemaBlobInvalid", "TableUnknown",
]
SECOND_BASES = {
    "FileNotFound": FileNotFoundError,
    "ListfileIoError": OSError,
    "IoError": OSError,
    "NotImplemented": NotImplementedError,
}


def test_base_class():
    assert vostrel.Error.__bases__ == (Exception,)
    assert vostrel.Error.__module__ == "vostrel"
    assert vostrel.Error.__doc__.startswith("Base of every vostrel exception. Instances carry `code`")


@pytest.mark.parametrize("name", CODES)
def test_one_class_per_code_with_its_bases(name):
    cls = getattr(vostrel, name)
    assert cls.__name__ == name and cls.__module__ == "vostrel"
    assert cls.__doc__ == f"vostrel failure category {name}."
    expected = (vostrel.Error, SECOND_BASES[name]) if name in SECOND_BASES else (vostrel.Error,)
    assert cls.__bases__ == expected


def test_a_directly_raised_instance_has_no_code():
    err = vostrel.FileNotFound("x")
    assert not hasattr(err, "code") and not hasattr(err, "native_error")


def test_a_failed_call_raises_the_class_of_its_code():
    block = vostrel.formats.StringBlock()
    with pytest.raises(vostrel.InvalidEntityState) as info:
        block.add("a\0b")
    err = info.value
    assert err.code == "InvalidEntityState"
    assert err.native_error == 0
    assert err.args == ("string holds an embedded NUL byte at 1",)
    assert str(err) == "string holds an embedded NUL byte at 1"
    assert block.size == 0


@pytest.mark.parametrize("code,cls", [(3, FileNotFoundError), (7, OSError), (14, NotImplementedError), (0, vostrel.Error)])
def test_translated_failures_are_caught_by_their_standard_bases(code, cls):
    with pytest.raises(cls) as info:
        vostrel._raise_error(code, b"text")
    assert type(info.value) is getattr(vostrel, CODES[code])
    assert info.value.code == CODES[code]


def test_code_outside_the_table_is_a_plain_error():
    with pytest.raises(vostrel.Error) as info:
        vostrel._raise_error(28, b"odd")
    assert type(info.value) is vostrel.Error and info.value.code == "<unknown>"


def test_native_error_is_unsigned():
    with pytest.raises(vostrel.IoError) as info:
        vostrel._raise_error(11, b"disk", 0xFFFFFFFF)
    assert info.value.native_error == 4294967295


@pytest.mark.parametrize("raw,text", [
    (b"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\u00e9 \u2014 ok"),
    (b"tag \xff\xfeMOGP", "tag \\xff\\xfeMOGP"),
    (b"bell\x07 and nul\x00", "bell\\x07 and nul\\x00"),
    (b"line\n  next\tcol", "line\n  next\tcol"),
])
def test_message_bytes_never_fail_the_translation(raw, text):
    with pytest.raises(vostrel.ChunkTruncated) as info:
        vostrel._raise_error(16, raw)
    assert str(info.value) == text


def test_other_native_exceptions_keep_their_standard_translation():
    with pytest.raises(IndexError):
        vostrel.ArrayFloatx3()[3]


@pytest.mark.parametrize("code, native", [(11, 13), (7, 28), (3, 2)],
                         ids=["IoError", "ListfileIoError", "FileNotFound"])
def test_an_os_error_carries_the_system_error_it_came_from(code, native):
    import os

    with pytest.raises(OSError) as info:
        vostrel._raise_error(code, b"cannot write 'x'", native)
    err = info.value
    assert (err.native_error, err.errno) == (native, native) and os.strerror(err.errno)
    assert str(err) == "cannot write 'x'"  # the message alone, as every vostrel error says it
    # One with no system error behind it says so.
    with pytest.raises(OSError) as info:
        vostrel._raise_error(code, b"cannot write 'x'", 0)
    assert info.value.native_error == 0 and info.value.errno is None


def in_the_way(project, name):
    """A folder where the file is to go."""
    (project / name).mkdir(parents=True)


def file_in_the_way(project, name):
    """A file where a folder of the path is to go."""
    (project / name.split("/")[0]).write_bytes(b"")


@pytest.mark.parametrize("place, name, errno_name, message", [
    (in_the_way, "a.txt", "EISDIR", "cannot write '{project}/a.txt': Is a directory"),
    (file_in_the_way, "plain/child.txt", "ENOTDIR", "cannot create directories for '{project}/plain/child.txt': "
                                                    "Not a directory"),
    # The temporary name beside the file is longer than the longest the system takes.
    (None, "n" * 250 + ".txt", "ENAMETOOLONG", "cannot write '{project}/" + "n" * 250 + ".txt': File name too long"),
], ids=["a folder in the way", "a file in the way", "too long a name"])
def test_a_write_the_system_refuses_says_why(open_client, place, name, errno_name, message):
    import errno

    fs, project = open_client(vostrel.Expansion.Wotlk)
    with fs:
        if place:
            place(project, name)
        with pytest.raises(vostrel.IoError) as info:
            fs.add_file(name, b"x")
        err = info.value
        assert str(err) == message.format(project=project)
        assert err.native_error == err.errno == getattr(errno, errno_name)


def test_a_model_whose_view_cannot_be_written_says_why(open_client):
    import errno

    from vostrel.formats import m2

    fs, project = open_client(vostrel.Expansion.Wotlk)
    with fs:
        model = m2.M2Wotlk()
        model.skins.new()
        in_the_way(project, "creature/rabbit/rabbit00.skin")
        with pytest.raises(vostrel.IoError) as info:
            model.write(fs, vostrel.FileKey("Creature/Rabbit/Rabbit.m2"))
        assert str(info.value).endswith(f"skin 0: cannot write '{project}/creature/rabbit/rabbit00.skin': "
                                        "Is a directory")
        assert info.value.errno == errno.EISDIR
