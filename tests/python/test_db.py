"""vostrel.db: the value types, the table classes, cell access and reading and
writing table files from bytes and through a FileSystem."""

import copy
import json
import struct
import subprocess

import pytest

import vostrel
from vostrel import FileKey, Locale, versions
from vostrel import db
from vostrel.db import Column, ColumnType, EncryptedPolicy, EncryptedSection, LocString8, LocString16, Table, TableBase


def wotlk_map(rows=0):
    t = Table.open("Map", versions.wotlk)
    for _ in range(rows):
        t.append_row()
    return t


def col(table, name):
    return table.column_index(name)


# --- module layout and value types ---------------------------------------------------------------

def test_module_docstring_and_class_layout():
    assert db.__doc__ == ("Client-side database files (DBFilesClient): the runtime-schema Table and the value types "
                          "it shares.")
    assert issubclass(Table, TableBase) and Table.__base__ is TableBase
    for name in ["LocString8", "LocString16", "ColumnType", "Column", "EncryptedPolicy", "EncryptedSection",
                 "TableBase", "Table"]:
        assert hasattr(db, name)
    assert Table.__doc__.startswith("A client-database table with its schema resolved at RUNTIME from\n")
    assert "(see\ncolumn_index/column_info); scalar columns" in Table.__doc__
    assert LocString8.__doc__ == LocString16.__doc__ == (
        "A localized string column of a pre-Cataclysm client database: one string\n"
        "per language slot in the client's fixed column order, plus the locale\n"
        "flags field. Use at()/set() to address slots by Locale.")


@pytest.mark.parametrize("enum, members", [
    (ColumnType, {"Int": 0, "Float": 1, "String": 2, "LocString": 3}),
    (EncryptedPolicy, {"Preserve": 0, "Drop": 1}),
])
def test_enums_are_int_enums(enum, members):
    import enum as pyenum
    assert issubclass(enum, pyenum.IntEnum)
    assert {m.name: int(m) for m in enum} == members
    assert enum(members[next(iter(members))]) == 0


def test_column_defaults_and_properties():
    c = Column()
    assert c.name is None
    assert (c.type, c.bits, c.is_signed, c.array_len, c.locale_count) == (ColumnType.Int, 0, False, 1, 0)
    assert (c.is_id, c.is_relation, c.noninline) == (False, False, False)
    c.type, c.bits, c.array_len, c.locale_count = ColumnType.LocString, 32, 1, 16
    assert (c.inline_bytes(), c.field_slots(), c.string_slots(), c.name_view()) == (68, 17, 16, "")
    with pytest.raises(AttributeError):
        c.name = "x"
    with pytest.raises(TypeError):
        Column(name="dangling")  # no constructor stores a pointer into a Python string
    with pytest.raises(TypeError):
        c.type = 2  # an enum property takes only its own members
    d = copy.deepcopy(c)
    assert d.type == ColumnType.LocString and d is not c
    assert Column.bits.__doc__ == "Integer element width in bits; 32 for float/string refs."


@pytest.mark.parametrize("cls, n", [(LocString8, 8), (LocString16, 16)])
def test_locstring_slots_and_flags(cls, n):
    s = cls()
    assert s.values == [""] * n and s.flags == 0
    s.set(Locale.enUS, "hello")
    s.set(Locale.zhTW, "tw")
    assert s.at(Locale.enUS) == "hello" and s.values[0] == "hello"
    assert s.values[5] == "tw"  # client column order: 5 is zhTW
    with pytest.raises(AttributeError):
        s.values = [""] * n
    s.flags = 0xFFFFFFFF
    assert s.flags == 0xFFFFFFFF
    same = cls(values=s.values, flags=0xFFFFFFFF)
    assert same == s and copy.copy(s) == s
    assert cls(values=[""] * n) != s
    with pytest.raises(TypeError):
        cls(values=[""] * (n - 1))
    if n == 8:
        with pytest.raises(vostrel.NotSupported):
            s.set(Locale.ruRU, "x")
        assert s.at(Locale.ruRU) == ""
    else:
        s.set(Locale.ruRU, "ru")
        assert s.at(Locale.ruRU) == "ru"


def test_encrypted_section_constructors():
    e = EncryptedSection()
    assert (e.key_hash, e.record_count, list(e.ids)) == (0, 0, [])
    f = EncryptedSection(2**64 - 1, 3, vostrel.VectorUnsignedInt([7, 8, 9]))
    assert (f.key_hash, f.record_count, list(f.ids)) == (2**64 - 1, 3, [7, 8, 9])
    assert copy.deepcopy(f) == f and f != e
    with pytest.raises(TypeError):
        EncryptedSection(key_hash=1, record_count=2)


# --- Table: schema, rows and cells -----------------------------------------------------------------

def test_open_is_static_and_schema_bound():
    t = Table.open("Map", versions.wotlk)
    assert type(t) is Table and t.name == "Map" and t.row_count == 0 and len(t) == 0
    assert t.version == versions.wotlk
    c = t.column_info(t.column_index("id"))
    assert c.name == "id" and c.is_id and c.type == ColumnType.Int
    with pytest.raises(vostrel.TableUnknown):
        Table.open("NoSuchTable", versions.wotlk)
    with pytest.raises(vostrel.OffsetOutOfBounds, match=r"column 99 out of range \(17 columns\)"):
        t.column_info(99)
    with pytest.raises(vostrel.TableUnknown, match="no column named 'ID'"):
        t.column_index("ID")
    empty = Table()
    assert empty.column_count == 0 and empty.row_count == 0


def test_cells_before_and_after_append():
    t = wotlk_map()
    with pytest.raises(vostrel.OffsetOutOfBounds, match=r"Map: cell \(0, 0\) out of range \(0 rows, 17 columns\)"):
        t.get_int(0, 0)
    assert t.append_row() == 0
    assert t.get_int(0, 0) == 0 and t.get_string(0, col(t, "directory")) == ""


@pytest.mark.parametrize("getter, setter, column, value, element", [
    ("get_int", "set_int", "id", 7, 0),
    ("get_float", "set_float", "corpse", 2.5, 1),
    ("get_string", "set_string", "directory", "Azeroth", 0),
    ("get_string", "set_string", "map_name", "zhTW name", 5),
])
def test_cell_round_trip_and_element_zero_forms(getter, setter, column, value, element):
    t = wotlk_map(2)
    c = col(t, column)
    getattr(t, setter)(1, c, value, element)
    assert getattr(t, getter)(1, c, element) == value
    # The short forms address element 0.
    getattr(t, setter)(0, c, value)
    assert getattr(t, getter)(0, c) == getattr(t, getter)(0, c, 0) == value
    if element:
        assert getattr(t, getter)(1, c) != value  # the long form wrote only its own element


def test_integer_width_and_signedness():
    t = Table.open("Map", versions.legion)
    t.append_row()
    u16 = next(i for i in range(t.column_count)
               if t.column_info(i).type == ColumnType.Int and t.column_info(i).bits == 16
               and not t.column_info(i).is_signed)
    t.set_int(0, u16, 0xFFFF)
    assert t.get_int(0, u16) == 0xFFFF
    # What the column cannot hold is refused, as a row attribute refuses it: no low bits are kept.
    for value in (-1, 0x12345, 2**63, 2**64):
        with pytest.raises(OverflowError, match=rf"does not fit the column \(uint16: 0 to 65535\)$"):
            t.set_int(0, u16, value)
    assert t.get_int(0, u16) == 0xFFFF
    w = wotlk_map(1)
    w.set_int(0, col(w, "id"), -1)
    assert w.get_int(0, col(w, "id")) == -1
    with pytest.raises(OverflowError, match=r"^Map\.id: 4294967295 does not fit the column \(int32: "):
        w.set_int(0, col(w, "id"), 0xFFFFFFFF)
    with pytest.raises(TypeError):
        w.set_int(0, 0, 1.5)  # an int column takes an int


@pytest.mark.parametrize("call, error, message", [
    (lambda t: t.get_float(0, 0), vostrel.SchemaMismatch, r"Map\.id: the column holds Int, not Float"),
    (lambda t: t.get_int(0, 1), vostrel.SchemaMismatch, "the column holds String"),
    (lambda t: t.get_int(0, 12, 2), vostrel.SchemaMismatch, r"Map\.corpse: the column holds Float, not Int"),
    (lambda t: t.get_float(0, 12, 2), vostrel.OffsetOutOfBounds, r"Map\.corpse: element 2 out of range \(2 slots\)"),
    (lambda t: t.set_string(0, 5, "x", 16), vostrel.OffsetOutOfBounds, r"element 16 out of range \(16 slots\)"),
    (lambda t: t.locstring_flags(0, 0), vostrel.SchemaMismatch, "the column holds Int, not LocString"),
    # A column that holds no integers answers for itself, whatever the value.
    (lambda t: t.set_int(0, 1, 2**64), vostrel.SchemaMismatch, r"Map\.directory: the column holds String, not Int"),
    (lambda t: t.set_int(0, 99, -1, 0), vostrel.OffsetOutOfBounds, r"Map: cell \(0, 99\) out of range"),
    (lambda t: t.erase_row(1), vostrel.OffsetOutOfBounds, r"Map: row 1 out of range \(1 rows\)"),
    (lambda t: t.find_by_id(42), vostrel.TableUnknown, "Map: no row with id 42"),
])
def test_cell_failures_raise_their_code(call, error, message):
    t = wotlk_map(1)
    before = t.write()
    with pytest.raises(error, match=message):
        call(t)
    assert t.write() == before  # a failed call changes nothing


@pytest.mark.parametrize("call", [
    lambda t: t.find_by_id(-1),
    lambda t: t.get_int(-1, 0),
    lambda t: t.get_int(0, "id"),
    lambda t: t.set_float(0, 10, "x"),
    lambda t: t.write(1),
])
def test_wrong_argument_types_match_no_overload(call):
    with pytest.raises(TypeError):
        call(wotlk_map(1))


def test_rows_find_erase_clear_and_locstring_flags():
    t = wotlk_map(3)
    for row, key in enumerate([10, 20, 30]):
        t.set_int(row, 0, key)
    assert t.find_by_id(20) == 1
    t.erase_row(0)
    assert t.row_count == 2 and t.find_by_id(20) == 0
    names = col(t, "map_name")
    t.set_locstring_flags(1, names, 0xFF00FF)
    assert t.locstring_flags(1, names) == 0xFF00FF
    t.clear_rows()
    assert t.row_count == 0 and t.column_count == 17 and t.name == "Map"


def test_copies_are_independent_tables():
    t = wotlk_map(1)
    t.set_string(0, 1, "Azeroth")
    for c in (copy.copy(t), copy.deepcopy(t)):
        assert type(c) is Table and c.get_string(0, 1) == "Azeroth"
        c.set_string(0, 1, "Kalimdor")
        c.append_row()
        assert t.get_string(0, 1) == "Azeroth" and len(t) == 1


def test_method_docstrings_and_signatures():
    doc = Table.get_int.__doc__
    assert doc.startswith("get_int(self, row: int, column: int, element: int) -> int\n"
                          "get_int(self, row: int, column: int) -> int\n")
    assert ("Read an integer cell, sign-extended from the column's exact width. LocString flags read via "
            "locstring_flags.\n\nArgs:\n    row: the row index\n    column: an Int column's index\n"
            "    element: the array element\n\nReturns:\n"
            "    the value; raises on a non-Int column or an out-of-range index") in doc
    assert 'table: the table name, e.g. "Map"' in Table.open.__doc__
    assert Table.row_count.__doc__ == "The number of rows."
    assert TableBase.fully_decoded.__doc__ == ("Whether the whole table decoded \u2014 false when encrypted sections "
                                               "were skipped.")
    w = TableBase.write.__doc__
    for sig in ["write(self, policy: vostrel.db.EncryptedPolicy) -> bytes", "write(self) -> bytes",
                "write(self, fs: vostrel.fs.FileSystem, key: vostrel.FileKey, policy: vostrel.db.EncryptedPolicy) "
                "-> None", "write(self, fs: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None"]:
        assert sig in w


# --- reading and writing bytes ---------------------------------------------------------------------

def filled(version, name="Map"):
    t = Table.open(name, version)
    for row in range(3):
        t.append_row()
        for c in range(t.column_count):
            info = t.column_info(c)
            n = info.locale_count if info.type == ColumnType.LocString else info.array_len
            for e in range(n):
                if info.type == ColumnType.Int:
                    t.set_int(row, c, (row * 40 + c + e + 1) % 128, e)  # what every Int column holds
                elif info.type == ColumnType.Float:
                    t.set_float(row, c, row + c / 4 + e, e)
                elif info.type == ColumnType.String:
                    t.set_string(row, c, f"s{row}.{c}.{e}", e)
                elif e == 0:
                    t.set_string(row, c, f"loc{row}.{c}", e)
    return t


def cells(t):
    out = []
    for row in range(t.row_count):
        for c in range(t.column_count):
            info = t.column_info(c)
            n = info.locale_count if info.type == ColumnType.LocString else info.array_len
            get = {ColumnType.Int: t.get_int, ColumnType.Float: t.get_float}.get(info.type, t.get_string)
            out.append([get(row, c, e) for e in range(n)])
    return out


@pytest.mark.parametrize("version, magic", [
    (versions.vanilla, b"WDBC"), (versions.wotlk, b"WDBC"), (versions.cata, b"WDB2"), (versions.legion, b"WDC1"),
    (versions.tww, b"WDC5"),
])
def test_write_read_round_trip_per_era(version, magic):
    t = filled(version)
    image = t.write()
    assert image[:4] == magic
    assert t.write(EncryptedPolicy.Preserve) == image == t.write(EncryptedPolicy.Drop)
    back = Table.open("Map", version)
    back.append_row()
    back.read(image)
    assert cells(back) == cells(t)
    assert back.fully_decoded and back.encrypted_sections == []
    assert back.write() == image


@pytest.mark.parametrize("source", [bytes, bytearray, memoryview, __import__("io").BytesIO])
def test_read_takes_buffers_and_binary_files(source):
    image = filled(versions.wotlk).write()
    t = wotlk_map()
    t.read(source(image))
    assert t.row_count == 3


def test_read_lets_go_of_the_buffer_it_read():
    # The buffer is free again after the call, whether the read succeeded or
    # failed, and the table keeps no part of it.
    image = filled(versions.wotlk).write()
    t = wotlk_map()
    buffer = bytearray(image)
    t.read(buffer)
    buffer[:] = bytes(len(buffer))
    buffer.extend(b"more")
    assert t.write() == image
    damaged = bytearray(image[:20])
    with pytest.raises(vostrel.Error):
        t.read(damaged)
    damaged.clear()


@pytest.mark.parametrize("data, error, message", [
    (b"WDB", vostrel.TableTruncated, "3 bytes is too small for a client database"),
    (b"XXXX" + bytes(20), vostrel.TableMagicUnknown, "magic 'XXXX' is not a client-database format"),
    (b"WDBC" + struct.pack("<4I", 1, 17, 99, 0), vostrel.SchemaMismatch,
     "Map: file record_size 99 disagrees with the generated schema stride 264"),
])
def test_read_failures(data, error, message):
    t = wotlk_map(1)
    with pytest.raises(error, match=message):
        t.read(data)


def test_read_of_a_truncated_file_raises():
    image = filled(versions.wotlk).write()
    for cut in (20, len(image) // 2, len(image) - 1):
        with pytest.raises(vostrel.Error):
            wotlk_map().read(image[:cut])


def test_bare_table_base_is_refused():
    base = TableBase()
    message = "this table base carries no records: construct a concrete table class, not the TableBase supertype"
    with pytest.raises(vostrel.InvalidEntityState, match=message):
        base.read(filled(versions.wotlk).write())
    with pytest.raises(vostrel.InvalidEntityState):
        base.write()


def test_strings_block_is_the_one_read():
    t = filled(versions.wotlk)
    back = wotlk_map()
    back.read(t.write())
    assert isinstance(back.strings, vostrel.formats.StringBlock)
    assert back.strings.size > 0
    assert wotlk_map().strings.size == 0


def test_validate_reports_duplicate_ids():
    t = wotlk_map(2)
    t.set_int(0, 0, 5)
    t.set_int(1, 0, 5)
    report = t.validate()
    assert isinstance(report, vostrel.formats.ValidationReport)
    assert any("duplicate id 5 (already used by records[0])" in i.message for i in report.issues)
    with pytest.raises(vostrel.InvalidEntityState, match="entity fails validation"):
        t.ensure_valid()
    t.set_int(1, 0, 6)
    assert len(t.validate().issues) == 0
    t.ensure_valid()


# --- reading and writing through a FileSystem ------------------------------------------------------

@pytest.fixture(scope="module")
def wotlk_client(build_dir, tmp_path_factory):
    tool = build_dir / "bin" / "make_test_mpq_chain"
    if not tool.exists():
        pytest.skip("the MPQ chain builder is not built (tests/cpp/fs)")
    where = tmp_path_factory.mktemp("client")
    out = subprocess.run([str(tool), str(where), "3.3.5"], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["client_path"]


@pytest.fixture
def fs(wotlk_client, tmp_path):
    from vostrel.fs import FileSystem, FileSystemSettings
    (tmp_path / "project").mkdir()
    with FileSystem.open(FileSystemSettings(wotlk_client, versions.wotlk, project_directory=tmp_path / "project")) as f:
        yield f


def test_save_and_load_through_a_filesystem(fs):
    t = filled(versions.wotlk)
    key = FileKey("DBFilesClient\\Map.dbc")
    assert t.write(fs, key) is None
    back = wotlk_map()
    back.read(fs, key)
    assert cells(back) == cells(t)
    assert fs.read_file(key) == t.write()
    t.write(fs, key, EncryptedPolicy.Drop)
    with pytest.raises(vostrel.FileNotFound):
        back.read(fs, FileKey("DBFilesClient\\Missing.dbc"))


def test_save_of_a_new_table_as_db2_before_cataclysm_is_refused(fs):
    with pytest.raises(vostrel.NotSupported, match=r"\.db2 does not exist before Cataclysm"):
        filled(versions.wotlk).write(fs, FileKey("DBFilesClient\\Map.db2"))
