import copy

import pytest

import vostrel
from vostrel import ClientVersion, Expansion, FileDataID, FileKey, versions
from vostrel.formats import common as c

# The versions constants in the order the module binds them: release order.
VERSION_NAMES = [n for n, v in vars(versions).items() if isinstance(v, ClientVersion)]


class TestClientVersion:
    def test_defaults_and_keywords(self):
        assert ClientVersion() == ClientVersion(0, 0, 0, 0) == ClientVersion(major=0, minor=0, patch=0, build=0)
        v = ClientVersion(build=5, major=2)
        assert (v.major, v.minor, v.patch, v.build) == (2, 0, 0, 5)

    @pytest.mark.parametrize("kwargs", [{"major": 70000}, {"major": -1}, {"build": 2**32}, {"minor": 1.5}])
    def test_out_of_range_arguments_are_type_errors(self, kwargs):
        with pytest.raises(TypeError):
            ClientVersion(**kwargs)

    def test_a_version_cannot_be_changed_in_place(self):
        # It hashes by value: a changed version would drop out of the sets and dicts holding it.
        v = ClientVersion(3, 3, 5, 12340)
        held = {v: "wotlk"}
        for name, value in (("major", 4), ("minor", 0), ("patch", 0), ("build", 1), ("major", 70000)):
            with pytest.raises(AttributeError):
                setattr(v, name, value)
        assert (v.major, v.minor, v.patch, v.build) == (3, 3, 5, 12340) and held[ClientVersion(3, 3, 5, 12340)]
        assert ClientVersion(v.major, v.minor, v.patch, 1).build == 1  # another version is a new value

    @pytest.mark.parametrize("name", VERSION_NAMES)
    def test_the_versions_constants_cannot_be_changed_by_a_caller(self, name, tmp_path):
        constant = getattr(versions, name)
        before = (constant.major, constant.minor, constant.patch, constant.build)
        with pytest.raises(AttributeError):
            constant.build = 1
        again = getattr(versions, name)
        assert (again.major, again.minor, again.patch, again.build) == before
        assert vostrel.to_client_version(vostrel.to_expansion(again)) == again
        assert vostrel.fs.FileSystemSettings(tmp_path, again).version.build == before[3]

    @pytest.mark.parametrize("version,kind", [
        (ClientVersion(), vostrel.StorageKind.Mpq), (ClientVersion(6, 0, 0, 0), vostrel.StorageKind.Casc),
        (versions.mop, vostrel.StorageKind.Mpq), (versions.wod, vostrel.StorageKind.Casc),
    ])
    def test_storage_kind(self, version, kind):
        assert version.storage_kind is kind
        with pytest.raises(AttributeError):
            version.storage_kind = kind

    def test_ordering(self):
        assert ClientVersion(3, 3, 5, 12340) < ClientVersion(3, 3, 5, 12341)
        assert ClientVersion(4, 0, 0, 0) > ClientVersion(3, 9, 9, 99999)
        v = ClientVersion(1, 2, 3, 4)
        assert v <= v and v >= v and not v < v
        with pytest.raises(TypeError):
            v < 5
        assert (v == (1, 2, 3, 4)) is False

    def test_conversions(self):
        assert vostrel.to_expansion(ClientVersion(3, 3, 5, 12340)) is Expansion.Wotlk
        assert vostrel.to_expansion(ClientVersion(3, 3, 5, 12339)) is None
        assert vostrel.expansion_of(ClientVersion(3, 3, 5, 12339)) is Expansion.Wotlk
        assert vostrel.expansion_of(ClientVersion(len(Expansion) + 1, 0, 0, 0)) is None
        assert vostrel.expansion_of(ClientVersion()) is None
        fresh = vostrel.to_client_version(Expansion.TheWarWithin)
        assert fresh == versions.tww and fresh is not versions.tww
        assert versions.tww.major == 11
        with pytest.raises(TypeError):
            vostrel.to_client_version(3)

    def test_versions_constants(self):
        assert len(VERSION_NAMES) == len(Expansion)
        for i, name in enumerate(VERSION_NAMES):
            v = getattr(versions, name)
            assert vostrel.to_expansion(v) == Expansion(i)
            assert vostrel.to_client_version(Expansion(i)) == v


def test_enums():
    assert Expansion.Wod == 5 and Expansion.Vanilla < Expansion.Tbc
    assert vostrel.Locale.itIT == 11 and [m.name for m in vostrel.Locale][:2] == ["enUS", "enGB"]
    assert vostrel.Locale.__doc__ == "Game client locale; enumerators use the client's own four-letter codes."
    assert vostrel.StorageKind.__doc__.startswith("Which storage technology")
    combined = c.MapObjDefFlags.has_scale | c.MapObjDefFlags.entry_is_fdid
    assert combined == 12 and type(combined) is int
    doc = vostrel.formats.ValidationSeverity.__doc__
    assert doc == ("How a validation finding affects the file's fitness for the client.\n\nAttributes:\n"
                   "    warning: Suspicious, but real client files ship it; the file loads.\n"
                   "    error: The client would misread or crash on a file written like this.\n")


def test_enum_properties_refuse_ints_and_other_enums():
    issue = vostrel.formats.ValidationIssue()
    assert issue.severity is vostrel.formats.ValidationSeverity.error
    for bad in (0, Expansion.Vanilla):
        with pytest.raises(TypeError):
            issue.severity = bad
    issue.severity = vostrel.formats.ValidationSeverity.warning
    assert issue.severity is vostrel.formats.ValidationSeverity.warning


class TestFileDataIDAndFileKey:
    def test_fdid(self):
        assert FileDataID().value == 0 and FileDataID(value=7) == FileDataID(7)
        assert FileDataID(1) < FileDataID(2**32 - 1)
        assert (FileDataID(7) == 7) is False

    def test_a_fdid_held_by_a_set_or_dict_cannot_be_changed(self):
        f = FileDataID(7)
        held, named = {f}, {f: "seven"}
        with pytest.raises(AttributeError):
            f.value = 8
        assert FileDataID(7) in held and named[FileDataID(7)] == "seven" and f.value == 7

    def test_file_key_constructors(self):
        k = FileKey()
        assert k.path is None and k.fdid is None
        assert FileKey(file_id=FileDataID(7)).path is None
        k = FileKey("World/Maps/Azeroth//X.adt")
        assert k.path == "world\\maps\\azeroth\\x.adt" and k.fdid is None
        both = FileKey("A/B", FileDataID(3))
        assert both.path == "a\\b" and both.fdid == FileDataID(3)

    @pytest.mark.parametrize("args, at", [(("a\0b.wdl",), 1), (("\0",), 0), (("World/Maps/X\0.wdt", FileDataID(5)), 12)])
    def test_file_key_refuses_a_path_holding_a_nul(self, args, at):
        # No file can be named by it: the key says so at once, not at the first read or write.
        message = rf"^the path holds a NUL byte at {at}; no file can be named by it$"
        with pytest.raises(vostrel.InvalidPath, match=message):
            FileKey(*args)
        with pytest.raises(vostrel.InvalidPath, match=message):
            FileKey(file_path=args[0], **({"file_id": args[1]} if len(args) > 1 else {}))

    def test_file_key_optional_members(self):
        k = FileKey("a/b", FileDataID(3))
        k.path = "Raw/Text"
        assert k.path == "Raw/Text"  # assigned text is stored as given (a file system canonicalises it)
        view = k.fdid
        with pytest.raises(AttributeError):
            view.value = 9  # a FileDataID hashes by value: it is never changed in place
        live = k.fdid
        assert live.value == 3
        k.fdid = FileDataID(9)
        assert k.fdid.value == 9 and view.value == 3  # the views of the replaced value keep it
        live = k.fdid
        k.fdid = None
        assert k.fdid is None and live.value == 9
        k.path = None
        assert k.path is None
        k.fdid = FileDataID(4)
        assert k.fdid == FileDataID(4)


def value_objects():
    from vostrel.formats import adt, wdl, wdt, wmo
    yield "record", c.C3Vector(1, 2, 3)
    yield "liquid", adt.LiquidInstance(width=2)
    yield "tile", adt.ADT.for_version(Expansion.Wotlk)
    yield "map description", wdt.WDT.for_version(Expansion.Cata)
    yield "low-resolution map", wdl.WDL.for_version(Expansion.Legion)
    yield "world object root", wmo.root.WMORoot.for_version(Expansion.Wotlk)
    yield "container", vostrel.VectorString(["a", "b"])
    tile = adt.ADT.for_version(Expansion.Wotlk)
    tile.chunks.resize(1)
    yield "live view", tile.chunks[0].header


@pytest.mark.parametrize("name, value", list(value_objects()), ids=[n for n, _ in value_objects()])
def test_a_mutable_value_with_value_equality_is_unhashable(name, value):
    # Identity hashing would put equal values apart: {v, copy(v)} would hold two.
    twin = copy.copy(value) if hasattr(value, "__copy__") else type(value)(value)
    assert value == twin and twin is not value
    assert type(value).__hash__ is None
    with pytest.raises(TypeError, match="unhashable"):
        hash(value)
    with pytest.raises(TypeError):
        {value}


@pytest.mark.parametrize("a, same, other", [
    (ClientVersion(3, 3, 5, 12340), versions.wotlk, ClientVersion(3, 3, 5, 12341)),
    (FileDataID(7), FileDataID(value=7), FileDataID(8)),
])
def test_key_types_hash_by_value(a, same, other):
    assert a == same and a is not same and hash(a) == hash(same) == hash(copy.copy(a))
    assert len({a, same, copy.copy(a)}) == 1 and {a: 1}[same] == 1
    assert len({a, other}) == 2


def test_enums_and_keys_without_value_equality_stay_hashable():
    assert len({Expansion.Wotlk, Expansion(2), vostrel.Locale.enUS}) == 2
    k = FileKey("a/b")
    assert hash(k) == hash(k) and k in {k}


class TestCommonRecords:
    def test_defaults(self):
        q = c.C4Quaternion()
        assert (q.x, q.y, q.z, q.w) == (0.0, 0.0, 0.0, 1.0)
        assert c.C4Quaternion(x=1.0).w == 1.0
        assert c.SMDoodadDef().scale == 1024 and c.SMMapObjDef().scale == 0
        assert c.SMMapObjDef(position=None).position == c.C3Vector()
        box = c.CAaBox(min=c.C3Vector(1, 2, 3))
        assert box.max == c.C3Vector() and box.min == c.C3Vector(1, 2, 3)

    @pytest.mark.parametrize("args,kwargs", [
        ((0,) * 12, {}),                        # more arguments than members
        ((), {"nope": 1}),                      # a member the record does not have
        ((1,), {"name_id": 2}),                 # one member given twice
        ((), {"name_id": "x"}),                 # a number that does not convert
        ((), {"name_id": None}),                # None for a number
    ])
    def test_keyword_constructor_mismatches_list_the_signatures(self, args, kwargs):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            c.SMDoodadDef(*args, **kwargs)

    def test_keyword_constructor_converts_numbers_before_classes(self):
        # A bad class argument and a bad number: the number is reported, as the
        # binding library converts numbers before the call.
        with pytest.raises(TypeError, match="incompatible function arguments"):
            c.SMDoodadDef(position=5, name_id="x")
        with pytest.raises(TypeError, match="incompatible value"):
            c.SMDoodadDef(position=5)
        d = c.SMDoodadDef(7, position=c.C3Vector(1, 2, 3), rotation=None, scale=9)
        assert (d.name_id, d.position.z, d.rotation, d.scale) == (7, 3.0, c.C3Vector(), 9)

    @pytest.mark.parametrize("cls,field,bad", [
        (c.CArgb, "r", 256), (c.CArgb, "r", -1), (c.CImVector, "a", 1.0), (c.fixed16, "value", 32768),
        (c.SMMapObjDef, "flags", 65536), (c.C2iVector, "x", 2**31),
    ])
    def test_integer_members_are_range_checked(self, cls, field, bad):
        obj = cls()
        # An int beyond the member's range overflows it; what is no int is of the wrong type.
        with pytest.raises(OverflowError if isinstance(bad, int) else TypeError, match=f"^{cls.__name__}\\.{field}"):
            setattr(obj, field, bad)
        with pytest.raises(TypeError):
            cls(**{field: bad})
        assert getattr(obj, field) == 0

    def test_float_members_take_ints_and_store_f32(self):
        v = c.C3Vector(x=1, y=0.1)
        assert v.x == 1.0 and v.y == pytest.approx(0.1) and v.y != 0.1

    def test_views_write_through_and_assignment_copies(self):
        d = c.SMDoodadDef()
        d.position.x = 5.0
        assert d.position.x == 5.0
        v = c.C3Vector(1, 2, 3)
        d.rotation = v
        v.x = 9
        assert d.rotation.x == 1.0
        with pytest.raises(TypeError):
            d.rotation = c.C2Vector()

    def test_array_members(self):
        m = c.C33Matrix()
        m.columns[1].y = 2.0
        assert m.columns[1].y == 2.0
        m.columns = [c.C3Vector(1, 1, 1)] * 3
        assert m.columns[2].z == 1.0
        with pytest.raises(TypeError, match="incompatible function arguments"):
            m.columns = [c.C3Vector()] * 2
        assert m.columns[2].z == 1.0

    def test_equality(self):
        assert c.CRange(1, 2) == c.CRange(1, 2)
        nan = float("nan")
        r = c.CRange(nan, 0)
        assert r != r
        assert (c.C2Vector() == c.C2iVector()) is False
        assert c.fixed16(5) == c.fixed16(5) and (c.fixed16(5) == 5) is False

    def test_fixed16(self):
        assert c.fixed16(value=16384).as_float == pytest.approx(0.50002, abs=1e-5)
        assert c.fixed16(32767).as_float == 1.0 and c.fixed16(-32767).as_float == -1.0


class TestCopies:
    class Sub(c.C3Vector):
        pass

    def test_shallow_and_deep_copy_of_a_subclass(self):
        s = self.Sub(1, 2, 3)
        s.tag = [1]
        shallow = copy.copy(s)
        assert type(shallow) is self.Sub and shallow == s and shallow.tag is s.tag
        deep = copy.deepcopy(s)
        assert type(deep) is self.Sub and deep.tag == [1] and deep.tag is not s.tag
        deep.x = 7
        assert s.x == 1

    def test_deep_copy_of_a_cycle(self):
        s = self.Sub()
        s.me = s
        d = copy.deepcopy(s)
        assert d.me is d

    def test_copy_of_a_view_is_independent(self):
        d = c.SMDoodadDef()
        p = copy.copy(d.position)
        p.x = 3
        assert d.position.x == 0 and type(p) is c.C3Vector

    def test_deepcopy_memo_must_take_items(self):
        with pytest.raises(TypeError):
            c.C3Vector().__deepcopy__(5)


class TestFormatsTypes:
    def test_string_block(self):
        b = vostrel.formats.StringBlock()
        assert b.size == 0 and b.empty
        assert b.add("abc") == 0 and b.size == 4 and b.add("de") == 4
        assert b.at(1) == "bc" and b.at(3) == "" and b.at(100) == ""
        entries = b.entries
        assert [(e.offset, e.value) for e in entries] == [(0, "abc"), (4, "de")]
        entries.append(None)
        # A listed entry is a copy, and the block changes only through add: an assignment to one raises
        # rather than change what nothing reads.
        for name, value in (("value", "zz"), ("offset", 9)):
            with pytest.raises(AttributeError, match=r"^a listed StringBlock entry is a copy, and the block "
                                                     r"changes only through add\(\)$"):
                setattr(entries[0], name, value)
        assert isinstance(entries[0], vostrel.formats.StringBlock.Entry)
        assert (entries[0].offset, entries[0].value) == (0, "abc")
        assert len(b.entries) == 2 and b.entries[0].value == "abc" and b.at(0) == "abc"
        # A copy of one is the script's own.
        for take in (copy.copy, copy.deepcopy):
            mine = take(entries[1])
            mine.value, mine.offset = "x", 1
            assert (mine.offset, mine.value) == (1, "x") and b.entries[1].value == "de"
        assert b.entries is not b.entries
        with pytest.raises(AttributeError):
            b.entries = []
        assert vostrel.formats.StringBlock.Entry(offset=3, value="x").value == "x"
        with pytest.raises(TypeError):
            vostrel.formats.StringBlock.Entry(offset=3)
        # Which members take the offset and which the index: a terrain layer's texture_id is no offset.
        returns = b.add.__doc__.split("Returns:\n", 1)[1]
        assert returns.startswith("    the offset the new string starts at: the value for a member that holds a\n")
        assert "a terrain layer's texture_id" in " ".join(returns.split()) and "index in entries" in returns

    def test_validation_issue_and_report(self):
        S = vostrel.formats.ValidationSeverity
        issue = vostrel.formats.ValidationIssue()
        assert issue.severity is S.error and issue.path == "" and issue.message == ""
        with pytest.raises(TypeError):
            vostrel.formats.ValidationIssue(severity=S.warning, path="p")
        report = vostrel.formats.ValidationReport()
        assert report.ok and report.size == 0 and report.error_count == 0 and not report.truncated
        report.issues.append(vostrel.formats.ValidationIssue(S.warning, "a", "b"))
        assert report.size == 1 and report.issues[0].path == "a" and not report.truncated
        assert report == copy.deepcopy(report)

    def test_chunk_blob_properties_in_order(self):
        names = [n for n in vars(vostrel.formats.ChunkBlob) if isinstance(getattr(vostrel.formats.ChunkBlob, n), property)]
        assert names == ["empty", "size"]

    def test_chunk_blob(self):
        blob = vostrel.formats.ChunkBlob()
        assert blob == vostrel.formats.ChunkBlob() and blob.size == 0 and blob.empty
        assert (blob == b"") is False
        assert not hasattr(blob, "data")


def docstring(fn):
    """The docstring part of a generated function's __doc__ (which starts with its signatures)."""
    parts = fn.__doc__.split("\n\n", 1)
    return parts[1] if len(parts) == 2 else None


@pytest.mark.parametrize("cls,field,other", [
    (c.SMDoodadDef, "scale", c.C3Vector(1, 2, 3)),  # value member
    (c.SMDoodadDef, "position", c.C2Vector()),  # class-typed member (view)
    (c.CAaBox, "min", FileDataID(7)),
])
def test_member_accessors_refuse_objects_of_another_class(cls, field, other):
    prop = getattr(cls, field)
    with pytest.raises(TypeError):
        prop.fget(other)
    with pytest.raises(TypeError):
        prop.fset(other, getattr(cls(), field))
    assert getattr(cls(), field) == getattr(cls(), field)


def test_plain_setters_have_no_docstring():
    # (ClientVersion, which served here, has no setters: it hashes by value.)
    assert vostrel.ClientVersion.build.fset is None
    assert docstring(c.SMDoodadDef.scale.fset) is None
