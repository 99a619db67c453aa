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
