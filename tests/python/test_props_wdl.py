"""Low-resolution maps under edits: every ocean mask and occlusion mesh stays with the tile_offsets slot it was
read after, through edits of the tiles, the table and the list itself, or the map is refused by validate() and
write() alike; a rule-based machine drives random edit sequences against that rule."""

import copy
import struct

import numpy as np
import pytest
from hypothesis import settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

import vostrel
from vostrel import Expansion, FileKey
from vostrel.formats import wdl
from vostrel.formats.wdl import chunks as ch

E = Expansion

# One release per layout with a sparse list: (release, list, chunk tag, pairing method).
SPARSE = [
    (E.Vanilla, "occlusion_meshes", b"MAOC", "occlusion_mesh_tiles"),
    (E.Wotlk, "occlusion_meshes", b"MAOC", "occlusion_mesh_tiles"),
    (E.Legion, "ocean_masks", b"MAOE", "ocean_mask_tiles"),
    (E.Bfa, "ocean_masks", b"MAOE", "ocean_mask_tiles"),
    (E.Shadowlands, "ocean_masks", b"MAOE", "ocean_mask_tiles"),
    (E.TheWarWithin, "ocean_masks", b"MAOE", "ocean_mask_tiles"),
]
IDS = [r.name for r, *_ in SPARSE]


def present(m):
    """The slots of the map's tiles, in slot order."""
    return np.flatnonzero(np.asarray(m.tile_offsets)).tolist()


def chunk(tag, payload):
    return tag[::-1] + struct.pack("<I", len(payload)) + payload


class Layout:
    """What the tests need of one layout: its list, how its elements are made and told apart, its tiles."""

    def __init__(self, release, name, tag, tiles):
        self.release, self.name, self.tag, self.tiles_method = release, name, tag, tiles
        self.holes = release != E.Vanilla

    def new(self):
        return wdl.WDL.for_version(self.release)

    def payload(self, mark):
        # An occlusion mesh is opaque: its length tells it apart.
        return bytes([mark]) * (32 if self.tag == b"MAOE" else mark)

    def element(self, mark):
        if self.tag == b"MAOE":
            return ch.TileOcean(mask=[mark] * 32)
        m = wdl.WDL.for_version(self.release)
        m.read(self.file({0: 1}, {0: mark}))
        return m.occlusion_meshes[0]

    def mark(self, element):
        return bytes(element.mask)[0] if self.tag == b"MAOE" else element.size

    def file(self, tiles, marks):
        """A file of the heightmaps `tiles` ({slot: height}) in slot order, each followed by its element in
        `marks` ({slot: mark}) and its hole mask, as the clients write them."""
        table = [0] * 4096
        for slot in tiles:
            table[slot] = 1
        data = chunk(b"MVER", struct.pack("<I", 18)) + chunk(b"MAOF", struct.pack("<4096I", *table))
        for slot in sorted(tiles):
            data += chunk(b"MARE", struct.pack("<h", tiles[slot]) + bytes(1088))
            if slot in marks:
                data += chunk(self.tag, self.payload(marks[slot]))
            if self.holes:
                data += chunk(b"MAHO", bytes(32))
        return data

    def read(self, data):
        m = self.new()
        m.read(data)
        return m

    def sparse(self, m):
        return getattr(m, self.name)

    def placed(self, m):
        """{slot: mark} of the map's elements, each under the slot of the heightmap the map pairs it with."""
        slots = present(m)
        tiles = getattr(m, self.tiles_method)()
        return {slots[t]: self.mark(e) for t, e in zip(tiles, self.sparse(m))}

    def heights(self, m):
        slots = present(m)
        return {s: h.outer[0] for s, h in zip(slots, m.heightmaps)}


LAYOUTS = [Layout(*row) for row in SPARSE]


def insert_tile(m, slot, height):
    """Adds a tile as a script does: its heightmap at its ordinal, its slot, its hole mask."""
    rank = sum(1 for s in present(m) if s < slot)
    h = ch.TileHeights()
    h.outer[0] = height
    m.heightmaps.insert(rank, h)
    m.tile_offsets[slot] = 1
    if len(getattr(m, "holes", ())):
        m.holes.insert(rank, ch.TileHoles())


def remove_tile(m, slot):
    rank = sum(1 for s in present(m) if s < slot)
    del m.heightmaps[rank]
    m.tile_offsets[slot] = 0
    if len(getattr(m, "holes", ())):
        del m.holes[rank]


def refusal(m):
    """validate()'s errors and write()'s refusal agree: the text of the refusal, or None when the map writes."""
    report = m.validate()
    try:
        data = m.write()
    except vostrel.Error as e:
        errors = [i.message for i in report.issues if i.severity == vostrel.formats.ValidationSeverity.error]
        assert errors and any(msg in str(e) for msg in errors), (str(e), errors)
        return str(e)
    assert report.ok, report.issues
    return data


def same(a, b):
    """Equal in every member a script sees, the tile offsets in their pattern of nonzero slots (a write derives
    their values from where it puts the heightmaps); the chunk order a read records is no member."""
    assert type(a) is type(b)
    for name, p in vars(type(a)).items():
        if not isinstance(p, property):
            continue
        x, y = getattr(a, name), getattr(b, name)
        if name == "tile_offsets":
            x, y = present(a), present(b)
        elif name == "wmo_filenames":
            x, y = [(e.offset, e.value) for e in x.entries], [(e.offset, e.value) for e in y.entries]
        elif hasattr(x, "__len__"):
            x, y = list(x), list(y)
        if x != y:
            return False
    return True


TILES = {3: 10, 70: 11, 200: 12}
MARKS = {70: 5, 200: 6}  # the first tile has none


def swap(lst, i, j):
    a, b = copy.deepcopy(lst[i]), copy.deepcopy(lst[j])
    lst[i], lst[j] = b, a


# (name, edit(layout, map), the {slot: mark} a re-read holds, or the start of the refusal naming the element)
EDITS = [
    ("a tile inserted before the others", lambda L, m: insert_tile(m, 0, 9), {70: 5, 200: 6}),
    ("a tile inserted between masked tiles", lambda L, m: insert_tile(m, 100, 9), {70: 5, 200: 6}),
    ("the tile without an element removed", lambda L, m: remove_tile(m, 3), {70: 5, 200: 6}),
    ("a masked tile removed with its element",
     lambda L, m: (remove_tile(m, 70), L.sparse(m).__delitem__(0)), {200: 6}),
    ("an element edited in place", lambda L, m: L.sparse(m).__setitem__(0, L.element(8)), {70: 8, 200: 6}),
    ("the two elements swapped", lambda L, m: swap(L.sparse(m), 0, 1), "{}[1] follows heightmap 1, which comes before"),
    ("a masked tile's slot cleared, its element kept",
     lambda L, m: remove_tile(m, 70), "{}[0] was read after the heightmap of tile_offsets slot 70"),
    ("a masked tile moved to another slot",
     lambda L, m: (remove_tile(m, 70), insert_tile(m, 4000, 11)),
     "{}[0] was read after the heightmap of tile_offsets slot 70"),
    ("an element appended", lambda L, m: L.sparse(m).append(L.element(7)), "{}[2] is not one the map was read with"),
    ("an element inserted first", lambda L, m: L.sparse(m).insert(0, L.element(7)),
     "{}[0] is not one the map was read with"),
]


@pytest.mark.parametrize("edit", EDITS, ids=[e[0] for e in EDITS])
@pytest.mark.parametrize("layout", LAYOUTS, ids=IDS)
def test_a_sparse_element_follows_its_slot_through_tile_and_list_edits_or_the_map_is_refused(layout, edit):
    name, apply, expected = edit
    m = layout.read(layout.file(TILES, MARKS))
    apply(layout, m)
    outcome = refusal(m)
    if isinstance(expected, str):
        assert isinstance(outcome, str) and expected.format(layout.name) in outcome
        return
    back = layout.read(outcome)
    assert same(back, m) and layout.placed(back) == layout.placed(m) == expected
    assert layout.heights(back) == layout.heights(m)


@pytest.mark.parametrize("layout", LAYOUTS, ids=IDS)
def test_equal_elements_are_told_apart_by_the_slots_the_map_still_holds(layout):
    # Full-water masks are alike on every ocean tile: removing one tile with its mask leaves no doubt.
    m = layout.read(layout.file(TILES, {3: 5, 70: 5, 200: 5}))
    remove_tile(m, 70)
    del layout.sparse(m)[1]
    back = layout.read(refusal(m))
    assert layout.placed(back) == {3: 5, 200: 5}
    # Removing one of them and keeping its tile leaves which one went unknown.
    m = layout.read(layout.file(TILES, {3: 5, 70: 5, 200: 5}))
    del layout.sparse(m)[1]
    assert "[0] is the same as elements read after heightmaps 0 and 1" in refusal(m)


@pytest.mark.parametrize("release, layout", [(E.Wotlk, LAYOUTS[1]), (E.Legion, LAYOUTS[2])], ids=["mpq", "casc"])
def test_through_a_file_system_an_element_keeps_its_slot_across_a_tile_insert(open_client, release, layout):
    fs, project = open_client(release)
    key = FileKey("World/Maps/Edit/Edit.wdl")
    with fs:
        fs.add_file("world/maps/edit/edit.wdl", layout.file(TILES, MARKS))
        m = layout.new()
        m.read(fs, key)
        insert_tile(m, 0, 9)
        remove_tile(m, 3)
        insert_tile(m, 150, 8)
        m.write(fs, key)
        back = layout.new()
        back.read(fs, key)
        assert same(back, m) and layout.placed(back) == {70: 5, 200: 6}
        assert layout.heights(back) == {0: 9, 70: 11, 150: 8, 200: 12}
        # An element whose slot went is refused, and nothing is written.
        before = (project / "world" / "maps" / "edit" / "edit.wdl").read_bytes()
        remove_tile(back, 200)
        with pytest.raises(vostrel.InvalidEntityState, match=rf"{layout.name}\[1\] was read after the heightmap"):
            back.write(fs, key)
        assert (project / "world" / "maps" / "edit" / "edit.wdl").read_bytes() == before


# --- the machine -------------------------------------------------------------------------------------------

SLOTS = st.integers(0, 95)
MARK = st.integers(1, 60)


class SparseListMachine(RuleBasedStateMachine):
    """A map read from a file, edited as a script edits it. The model knows which tile slot each element was
    read after (None: never read), and the heightmap of each slot. After every step: validate() and write()
    agree; a map that writes re-reads equal, each element under the slot the model gives it."""

    layout = LAYOUTS[2]

    @initialize(tiles=st.dictionaries(SLOTS, st.integers(-50, 50), min_size=1, max_size=5),
                data=st.data())
    def start(self, tiles, data):
        # Elements read with distinct values: equal ones leave the map no way to tell which of them an edit
        # touched (the plain tests above pin what it does then).
        masked = [s for s in sorted(tiles) if data.draw(st.booleans())]
        values = data.draw(st.lists(MARK, min_size=len(masked), max_size=len(masked), unique=True))
        marks = dict(zip(masked, values))
        self.map = self.layout.read(self.layout.file(tiles, marks))
        self.heights = dict(tiles)
        self.fresh = 100
        # One (slot or None, mark) per element, in list order.
        self.owners = [(s, marks[s]) for s in sorted(marks)]
        self.read_slots = [s for s, _ in self.owners]
        self.read_marks = dict(marks)

    def sparse(self):
        return self.layout.sparse(self.map)

    def edited(self, *at):
        """Whether an element (at the indices given, or any) holds a value other than the one it was read with."""
        return any(s is None or self.read_marks.get(s) != mark
                   for s, mark in (self.owners[i] for i in (at or range(len(self.owners)))))

    def forget(self):
        # An element edited in place leaves no trace of which one it was once it moves, or the list around it
        # changes: the map takes it for the one read at its index, or for one it was not read with. From here
        # nothing is known of the owners, and the machine checks only that validation and the write agree.
        self.owners = [(None, mark) for _, mark in self.owners]

    @rule(slot=SLOTS, height=st.integers(-50, 50))
    def add_tile(self, slot, height):
        if slot in self.heights:
            return
        insert_tile(self.map, slot, height)
        self.heights[slot] = height

    @precondition(lambda self: self.heights)
    @rule(data=st.data(), with_element=st.booleans())
    def drop_tile(self, data, with_element):
        slot = data.draw(st.sampled_from(sorted(self.heights)))
        remove_tile(self.map, slot)
        del self.heights[slot]
        at = [i for i, (s, _) in enumerate(self.owners) if s == slot]
        if with_element and at:
            edited = self.edited()
            del self.sparse()[at[0]]
            del self.owners[at[0]]
            if edited:
                self.forget()

    @precondition(lambda self: len(self.heights) >= 2)
    @rule(data=st.data())
    def swap_heightmaps(self, data):
        i, j = data.draw(st.lists(st.integers(0, len(self.heights) - 1), min_size=2, max_size=2, unique=True))
        hs = self.map.heightmaps
        a, b = copy.deepcopy(hs[i]), copy.deepcopy(hs[j])
        hs[i], hs[j] = b, a
        slots = sorted(self.heights)
        self.heights[slots[i]], self.heights[slots[j]] = self.heights[slots[j]], self.heights[slots[i]]

    @precondition(lambda self: len(self.owners) >= 2)
    @rule(data=st.data())
    def swap_elements(self, data):
        i, j = data.draw(st.lists(st.integers(0, len(self.owners) - 1), min_size=2, max_size=2, unique=True))
        edited = self.edited(i, j)
        swap(self.sparse(), i, j)
        self.owners[i], self.owners[j] = self.owners[j], self.owners[i]
        if edited:
            self.forget()

    @precondition(lambda self: self.owners)
    @rule(data=st.data())
    def remove_element(self, data):
        i = data.draw(st.integers(0, len(self.owners) - 1))
        edited = self.edited()
        del self.sparse()[i]
        del self.owners[i]
        if edited:
            self.forget()

    @precondition(lambda self: self.owners)
    @rule(data=st.data())
    def edit_element(self, data):
        # A value no element was read with: an element made equal to one read elsewhere is, to the map, that
        # element moved (or, with the list shortened, the other one kept).
        i = data.draw(st.integers(0, len(self.owners) - 1))
        self.fresh += 1
        self.sparse()[i] = self.layout.element(self.fresh)
        self.owners[i] = (self.owners[i][0], self.fresh)
        if [s for s, _ in self.owners] != self.read_slots:
            self.forget()

    @rule(data=st.data())
    def insert_element(self, data):
        i = data.draw(st.integers(0, len(self.owners)))
        self.fresh += 1
        edited = self.edited()
        self.sparse().insert(i, self.layout.element(self.fresh))
        self.owners.insert(i, (None, self.fresh))
        if edited:
            self.forget()

    @rule()
    def empty_elements(self):
        self.sparse().clear()
        self.owners = []

    @rule()
    def deepcopy(self):
        self.map = copy.deepcopy(self.map)

    @rule()
    def reopen(self):
        """Save and read again, as a user does: the file written becomes the one the map was read from."""
        outcome = refusal(self.map)
        if isinstance(outcome, bytes):
            self.map = self.layout.read(outcome)
            slots = present(self.map)
            tiles = getattr(self.map, self.layout.tiles_method)()
            self.owners = [(slots[t], mark) for t, (_, mark) in zip(tiles, self.owners)]
            self.read_slots = [s for s, _ in self.owners]
            self.read_marks = dict(self.owners)

    @invariant()
    def validate_and_write_agree_and_keep_every_owner(self):
        outcome = refusal(self.map)
        if isinstance(outcome, str):
            return
        back = self.layout.read(outcome)
        assert same(back, self.map)
        placed = self.layout.placed(back)
        assert placed == self.layout.placed(self.map) and len(placed) == len(self.owners)
        # Every element read keeps the slot it was read after. (An element that was not read, or whose slot
        # went, may stand where an equal one was read: the map cannot tell them apart, and writes the same.)
        kept = {s: mark for s, mark in self.owners if s in self.heights}
        assert {s: placed.get(s) for s in kept} == kept, (placed, self.owners)
        assert self.layout.heights(back) == self.heights


MACHINE_SETTINGS = settings(max_examples=40, stateful_step_count=12, deadline=None)


@pytest.mark.parametrize("layout", [LAYOUTS[0], LAYOUTS[1], LAYOUTS[2]], ids=IDS[:3])
def test_machine_sparse_elements_keep_their_owner(layout):
    machine = type(f"SparseListMachine{layout.release.name}", (SparseListMachine,), {"layout": layout})
    machine.TestCase.settings = MACHINE_SETTINGS
    machine.TestCase().runTest()
