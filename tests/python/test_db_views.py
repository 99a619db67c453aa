"""vostrel.db views: live row views, whole-column access with zero-copy NumPy
arrays (and the rule that keeps them from dangling), table_names and the
per-era modules vostrel.db.tables.<era>."""

import gc
import importlib
import sys

import numpy as np
import pytest

import vostrel
from vostrel import db, versions
from vostrel.db import Record, Table


def wotlk_map(rows):
    t = Table.open("Map", versions.wotlk)
    for row in range(rows):
        t.append_row()
        t.set_int(row, 0, 100 + row)
    return t


# --- row views -------------------------------------------------------------------------------------

@pytest.mark.parametrize("index, row", [(0, 0), (2, 2), (-1, 2), (-3, 0)])
def test_index_addresses_rows(index, row):
    r = wotlk_map(3)[index]
    assert isinstance(r, Record) and r.row_index == row and r.id == 100 + row


@pytest.mark.parametrize("index, shown", [(3, 3), (-4, -1), (2**40, 2**40)])
def test_index_out_of_range(index, shown):
    with pytest.raises(IndexError, match=rf"^row {shown} out of range \(3 rows\)$"):
        wotlk_map(3)[index]


def test_view_repr_dir_and_missing_columns():
    t = wotlk_map(3)
    r = t[2]
    assert repr(r) == "<vostrel.db.Record Map[2]>"
    assert r.__dir__() == [t.column_info(i).name for i in range(t.column_count)]
    with pytest.raises(AttributeError, match="^table 'Map' has no column 'nope'$"):
        r.nope
    with pytest.raises(AttributeError, match="no column 'nope'"):
        r.nope = 1
    assert "nope" not in r.__dir__()
    with pytest.raises(AttributeError):
        r.row_index = 1  # assignments go to columns only


def test_view_reads_and_writes_cells_live():
    t = wotlk_map(2)
    r = t[1]
    r.id = 7
    r.directory = "Azeroth"
    r.corpse = (1.5, -2.0)
    r.minimap_icon_scale = 0.25
    assert t.get_int(1, 0) == 7 and t.get_string(1, t.column_index("directory")) == "Azeroth"
    assert r.corpse == [1.5, -2.0] and r.minimap_icon_scale == 0.25
    t.set_int(1, 0, 8)
    assert r.id == 8
    assert t[0].directory == ""  # other rows untouched


def test_locstring_attribute_is_the_slots_without_flags():
    t = wotlk_map(1)
    names = t.column_index("map_name")
    t.set_locstring_flags(0, names, 0xABCDEF)
    r = t[0]
    assert r.map_name == [""] * 16
    r.map_name = [f"n{i}" for i in range(16)]
    assert t.get_string(0, names, 5) == "n5"
    with pytest.raises(ValueError, match=r"^column 'map_name' takes 16 elements, got 8$"):
        r.map_name = [""] * 8
    assert t.locstring_flags(0, names) == 0xABCDEF
    assert t.column("map_name") == [[f"n{i}" for i in range(16)]]


# An element assignment through a row view: an array cell and a locale cell, by index, negative index and slice.
ELEMENT_EDITS = [
    ("corpse", lambda c: c.__setitem__(0, 7.5), [7.5, 0.0]),
    ("corpse", lambda c: c.__setitem__(-1, -3.0), [0.0, -3.0]),
    ("corpse", lambda c: c.__setitem__(slice(None), [1.0, 2.0]), [1.0, 2.0]),
    ("map_name", lambda c: c.__setitem__(0, "Elwynn Woods"), ["Elwynn Woods"] + [""] * 15),
    ("map_name", lambda c: c.__setitem__(slice(2, 4), ["a", "b"]), ["", "", "a", "b"] + [""] * 12),
]


@pytest.mark.parametrize("column, edit, after", ELEMENT_EDITS)
def test_an_element_assignment_through_a_row_view_lands_in_the_table(column, edit, after):
    t = wotlk_map(2)
    index = t.column_index(column)
    t.set_locstring_flags(1, t.column_index("map_name"), 0x55)
    cell = t[1].__getattr__(column)
    initial = [0.0] * 2 if column == "corpse" else [""] * 16
    assert len(cell) == len(after) and cell == initial
    edit(cell)
    assert t[1].__getattr__(column) == after and cell == after and list(cell) == after
    stored = [(t.get_float if column == "corpse" else t.get_string)(1, index, e) for e in range(len(after))]
    assert stored == after
    assert t[0].__getattr__(column) != after  # the other row is untouched
    assert t.locstring_flags(1, t.column_index("map_name")) == 0x55
    # The edit is the table's: it goes out with a write and comes back with a read.
    back = wotlk_map(0)
    back.read(t.write())
    assert back[1].__getattr__(column) == after


@pytest.mark.parametrize("edit, error", [
    (lambda c: c.__setitem__(2, 1.0), IndexError),
    (lambda c: c.__setitem__(-3, 1.0), IndexError),
    (lambda c: c.__setitem__(0, "x"), TypeError),
    (lambda c: c.__setitem__(slice(0, 1), []), ValueError),  # a cell keeps its column's length
], ids=["past the end", "before the start", "wrong kind", "shorter"])
def test_an_element_assignment_that_cannot_land_raises_and_changes_nothing(edit, error):
    t = wotlk_map(1)
    t[0].corpse = [1.0, 2.0]
    before = t.write()
    with pytest.raises(error):
        edit(t[0].corpse)
    assert t.write() == before and t[0].corpse == [1.0, 2.0]


def test_a_cell_of_a_removed_row_raises():
    t = wotlk_map(2)
    cell = t[1].map_name
    assert cell[0] == "" and cell[-1] == "" and cell[1:3] == ["", ""] and repr(cell) == repr([""] * 16)
    t.clear_rows()
    with pytest.raises(vostrel.OffsetOutOfBounds):
        cell[0]
    with pytest.raises(vostrel.OffsetOutOfBounds):
        cell[0] = "x"
    with pytest.raises(TypeError):
        hash(cell)


@pytest.mark.parametrize("column, value", [("id", "7"), ("directory", 5), ("corpse", 1.0),
                                           ("corpse", "ab"), ("minimap_icon_scale", "x")])
def test_view_refuses_values_of_the_wrong_kind(column, value):
    r = wotlk_map(1)[0]
    with pytest.raises((TypeError, ValueError)):
        setattr(r, column, value)


# One Int column of each width, signedness and shape (no table holds an array of unsigned 64-bit cells).
INT_COLUMNS = [
    ("bfa", "AdventureJournal", "type"), ("bfa", "AdventureJournal", "bonus_value"),
    ("wotlk", "CharBaseInfo", "race_id"), ("wotlk", "SpellItemEnchantmentCondition", "lt_operand_type"),
    ("bfa", "AdventureJournal", "lfg_dungeon_id"), ("bfa", "AreaTable", "liquid_type_id"),
    ("bfa", "Achievement", "instance_id"), ("bfa", "BattlePetAbilityEffect", "param"),
    ("bfa", "Achievement", "criteria_tree"), ("bfa", "AdventureJournal", "bonus_player_condition_id"),
    ("wotlk", "AreaTable", "exploration_level"), ("wotlk", "AreaGroup", "area_id"),
    ("bfa", "AzeriteLevelInfo", "level_xp"), ("bfa", "CharacterLoadout", "racemask"),
    ("bfa", "Faction", "reputation_race_mask"),
]


def int_kind(c):
    return f"{'' if c.is_signed else 'u'}int{c.bits}{'[]' if c.array_len > 1 else ''}"


@pytest.mark.parametrize("via", ["row", "set_int"])
@pytest.mark.parametrize("release, table, column", INT_COLUMNS, ids=[f"{t}.{c}" for _, t, c in INT_COLUMNS])
def test_an_int_cell_takes_what_its_column_holds_and_refuses_the_rest(release, table, column, via):
    # Its range is the column's NumPy dtype's, whose array refuses the same values; a 64-bit unsigned cell reads
    # as a signed number through a row, and takes that number back. Table.set_int keeps the row's rule.
    t = Table.open(table, getattr(versions, release))
    t.append_row()
    index = t.column_index(column)
    info = t.column_info(index)
    as_array = t.column(column)
    limits = np.iinfo(as_array.dtype)
    with pytest.raises(OverflowError):
        as_array[0] = int(limits.max) + 1
    del as_array
    lowest = -2**63 if limits.dtype == np.uint64 else int(limits.min)
    read_as = (lambda v: v - 2**64 if v >= 2**63 else v) if limits.dtype == np.uint64 else (lambda v: v)
    row = t[0]
    if via == "set_int":
        last = info.array_len - 1

        def store(v):
            t.set_int(0, index, v, last) if last else t.set_int(0, index, v)

        def stored():
            return t.get_int(0, index, last)
    elif info.array_len > 1:
        def store(v):
            getattr(row, column)[-1] = v

        def stored():
            return getattr(row, column)[-1]
    else:
        def store(v):
            setattr(row, column, v)

        def stored():
            return getattr(row, column)
    for value in (lowest, int(limits.max), 0, -1 if lowest < 0 else 1):
        store(value)
        assert stored() == read_as(value), int_kind(info)
    store(7)
    before = t.write()
    for value in (lowest - 1, int(limits.max) + 1, 2**64, -2**64, 2**100):
        with pytest.raises(OverflowError, match=rf"^{table}\.{column}: {value} does not fit the column "
                                                 rf"\(u?int{info.bits}: -?\d+ to \d+\)$"):
            store(value)
        assert stored() == 7 and t.write() == before
    if info.array_len > 1:
        # One element out of range refuses the whole list.
        with pytest.raises(OverflowError):
            setattr(row, column, [1] * (info.array_len - 1) + [int(limits.max) + 1])
        assert stored() == 7 and t.write() == before


NUL_SETTERS = {
    "set_string": lambda t, text: t.set_string(0, 1, text),
    "set_string of an element": lambda t, text: t.set_string(0, 1, text, 0),
    "row view": lambda t, text: setattr(t[0], "directory", text),
    "locale slot": lambda t, text: t.set_string(0, t.column_index("map_name"), text, 3),
    "locale slots of a row view": lambda t, text: setattr(t[0], "map_name", ["x"] * 3 + [text] + ["x"] * 12),
}


@pytest.mark.parametrize("text", ["ab\0cd", "\0", "end\0"])
@pytest.mark.parametrize("store", NUL_SETTERS.values(), ids=NUL_SETTERS.keys())
def test_a_string_cell_refuses_a_nul_where_it_is_set(store, text):
    # The file ends the string at its NUL: stored, it would come back cut there.
    t = wotlk_map(1)
    before = t.write()
    with pytest.raises(vostrel.InvalidEntityState, match=r"^Map\.(directory|map_name): the string holds an embedded "
                                                          r"NUL; .* would read back truncated$"):
        store(t, text)
    assert t.validate().ok and t.write() == before
    back = wotlk_map(0)
    back.read(t.write())
    assert back.get_string(0, 1) == t.get_string(0, 1)


def test_view_of_a_removed_row_raises_instead_of_reading_freed_rows():
    t = wotlk_map(3)
    last = t[2]
    t.clear_rows()
    with pytest.raises(vostrel.OffsetOutOfBounds):
        last.id
    with pytest.raises(vostrel.OffsetOutOfBounds):
        last.id = 1


def test_view_keeps_its_table_alive():
    r = wotlk_map(2)[1]
    gc.collect()
    assert r.id == 101


# --- whole columns ---------------------------------------------------------------------------------

def test_numeric_column_views_have_exact_shape_and_dtype():
    t = Table.open("Map", versions.tww)
    for row in range(4):
        t.append_row()
    for i in range(t.column_count):
        c = t.column_info(i)
        if c.type not in (db.ColumnType.Int, db.ColumnType.Float):
            continue
        a = t.column(i)
        assert isinstance(a, np.ndarray) and a.flags.c_contiguous
        assert a.shape == ((4,) if c.array_len < 2 else (4, c.array_len))
        if c.type == db.ColumnType.Float:
            assert a.dtype == np.float32
        else:
            assert a.dtype == np.dtype(f"{'i' if c.is_signed else 'u'}{c.bits // 8}")
        del a


def test_numeric_view_writes_are_live_both_ways():
    t = wotlk_map(3)
    ids = t.column("id")
    assert ids.tolist() == [100, 101, 102]
    ids[1] = -5
    assert t[1].id == -5 and t.get_int(1, 0) == -5
    t[2].id = 9
    assert ids[2] == 9
    corpse = t.column(t.column_index("corpse"))
    corpse[0, 1] = 3.5
    assert t[0].corpse == [0.0, 3.5]


def test_unsigned_64_bit_cells():
    t = Table.open("AzeriteLevelInfo", versions.bfa)
    t.append_row()
    t.set_int(0, t.column_index("level_xp"), -1)
    assert t[0].level_xp == -1  # a view reads the signed 64-bit value
    a = t.column("level_xp")
    assert a.dtype == np.uint64 and a[0] == 2**64 - 1


def test_string_columns_come_as_lists():
    t = Table.open("ChrRaces", versions.wotlk)
    t.append_row()
    t.append_row()
    t[1].client_prefix = "Hu"
    assert t.column("client_prefix") == ["", "Hu"]
    arrays = [i for i in range(t.column_count)
              if t.column_info(i).type == db.ColumnType.String and t.column_info(i).array_len > 1]
    assert arrays
    assert t.column(arrays[0]) == [[""] * t.column_info(arrays[0]).array_len] * 2


@pytest.mark.parametrize("call, error", [
    (lambda t: t.column("nope"), vostrel.TableUnknown),
    (lambda t: t.column(99), vostrel.OffsetOutOfBounds),
    (lambda t: t.column(-1), TypeError),
])
def test_column_failures(call, error):
    with pytest.raises(error):
        call(wotlk_map(1))


def test_empty_table_column_view():
    a = wotlk_map(0).column("id")
    assert a.shape == (0,) and a.dtype == np.int32


# --- view safety: no dangling NumPy arrays ----------------------------------------------------------

ROW_CHANGES = [
    ("append_row", lambda t: t.append_row()),
    ("erase_row", lambda t: t.erase_row(0)),
    ("clear_rows", lambda t: t.clear_rows()),
    ("read", lambda t: t.read(wotlk_map(5).write())),
    ("_open_into", lambda t: t._open_into("Map", versions.wotlk)),
]


@pytest.mark.parametrize("name, change", ROW_CHANGES, ids=[n for n, _ in ROW_CHANGES])
def test_rows_do_not_change_while_a_column_array_is_alive(name, change):
    t = wotlk_map(3)
    ids = t.column("id")
    with pytest.raises(BufferError, match="a column of this table is exported to NumPy"):
        change(t)
    assert len(t) == 3 and ids.tolist() == [100, 101, 102]
    view = ids[1:]  # a slice keeps the export alive too
    del ids
    gc.collect()
    with pytest.raises(BufferError):
        change(t)
    del view
    gc.collect()
    change(t)  # no export left


@pytest.mark.parametrize("change, what", [
    (lambda t: t.append_row(), "append a row"),
    (lambda t: t.erase_row(0), "erase a row"),
    (lambda t: t.clear_rows(), "clear the rows"),
    (lambda t: t.read(wotlk_map(5).write()), "read into the table"),
])
def test_row_change_refusal_says_what_was_refused(change, what):
    t = wotlk_map(3)
    ids = t.column("id")
    with pytest.raises(BufferError) as err:
        change(t)
    assert str(err.value) == f"cannot {what}: a column of this table is exported to NumPy"
    del ids


def test_cell_writes_and_copies_stay_allowed_under_an_export():
    import copy
    t = wotlk_map(2)
    ids = t.column("id")
    t.set_string(0, 1, "x" * 1000)
    t[0].id = 4
    c = copy.copy(t)
    c.append_row()
    assert ids[0] == 4 and len(c) == 3


def test_copy_true_array_does_not_pin():
    t = wotlk_map(2)
    snapshot = np.array(t.column("id"), copy=True)
    gc.collect()
    t.append_row()
    assert snapshot.tolist() == [100, 101]


def test_array_keeps_its_table_alive():
    ids = wotlk_map(3).column("id")
    gc.collect()
    assert ids.tolist() == [100, 101, 102]


# --- table_names -----------------------------------------------------------------------------------

def test_table_names():
    everything = db.table_names()
    assert everything == sorted(everything, key=lambda n: n.encode()) and "Map" in everything
    wotlk = db.table_names(versions.wotlk)
    assert set(wotlk) < set(everything) and wotlk == [n for n in everything if n in set(wotlk)]
    assert "Achievement" in wotlk and "ItemSparse" not in wotlk
    assert db.table_names(vostrel.ClientVersion(99, 0, 0, 0)) == []
    with pytest.raises(TypeError):
        db.table_names("3.3.5")
    assert db.table_names.__doc__.startswith("table_names(version: object = None) -> list[str]\n\nEvery table the "
                                             "built-in WoWDBDefs data knows, name-sorted; pass a\nClientVersion")


def test_record_and_column_docstrings():
    assert Record.__doc__.startswith("A live view of one table row: columns read and write as ATTRIBUTES named")
    assert Record.row_index.__doc__ == "The row index this view addresses."
    assert Record.__setattr__.__doc__.startswith("__setattr__(self, name: str, value: object) -> None")
    doc = Table.column.__doc__
    assert doc.startswith("column(self, name: str) -> object\ncolumn(self, index: int) -> object\n")
    assert "The numpy view aliases the table's storage: element writes are live,\n" in doc
    assert "The whole column by INDEX (see the by-name overload)." in doc


# --- db.tables.<era> ------------------------------------------------------------------------------

# One module per versions constant, named after it.
ERAS = [(n, v) for n, v in vars(versions).items() if isinstance(v, vostrel.ClientVersion)]


@pytest.mark.parametrize("era, version", ERAS, ids=[e for e, _ in ERAS])
def test_era_modules(era, version):
    module = importlib.import_module(f"vostrel.db.tables.{era}")
    assert sys.modules[f"vostrel.db.tables.{era}"] is module is getattr(db.tables, era)
    assert module.__doc__ == (f"Tables of the {era} client ({version.major}.{version.minor}.{version.patch} build "
                              f"{version.build}): one Table subclass per table this era defines, created on first "
                              "access.")
    cls = module.Map
    assert cls is module.Map and issubclass(cls, Table)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == ("Map", "Map", f"vostrel.db.tables.{era}")
    assert cls.__doc__ == f"The Map client-database table, schema-bound to {era} clients."
    assert cls.__init__.__doc__ == f"Open the empty Map table, schema-resolved for {era} clients."
    t = cls()
    assert type(t) is cls and t.version == version and len(t) == 0
    assert t.column_count == Table.open("Map", version).column_count


def test_era_module_names_and_missing_tables():
    from vostrel.db.tables import vanilla, wotlk
    assert "ItemSparse" not in db.table_names(versions.vanilla)
    with pytest.raises(AttributeError, match=r"^module 'vostrel.db.tables.vanilla' has no table 'ItemSparse'$"):
        vanilla.ItemSparse
    assert not hasattr(wotlk, "__path__")  # special names are table lookups that fail as absent
    with pytest.raises(ImportError):
        from vostrel.db.tables.wotlk import NoSuchTable  # noqa: F401
    names = wotlk.__dir__()
    own = list(wotlk.__dict__)
    assert names[:len(own)] == own
    rest = names[len(own):]
    assert rest == [n for n in db.table_names(versions.wotlk) if n not in own]


def test_era_table_round_trips_and_keeps_its_class():
    from vostrel.db.tables import wotlk
    import copy
    t = wotlk.Map()
    t.append_row()
    t[0].directory = "Azeroth"
    back = wotlk.Map()
    back.read(t.write())
    assert back[0].directory == "Azeroth"
    assert type(copy.copy(back)) is wotlk.Map


def test_open_into_replaces_the_schema_in_place():
    t = wotlk_map(2)
    before = id(t)
    t._open_into("AreaTable", versions.wotlk)
    assert id(t) == before and t.name == "AreaTable" and len(t) == 0
    with pytest.raises(vostrel.TableUnknown):
        t._open_into("NoSuchTable", versions.wotlk)
    assert t.name == "AreaTable"
