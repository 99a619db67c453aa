"""Low-resolution maps under edits: every ocean mask and occlusion mesh carries the tile_offsets slot it was
read after wherever a script moves or copies it, and stays with that slot through edits of the tiles, the table
and the list itself, or the map is refused by validate() and write() alike; a rule-based machine drives random
edit sequences against that rule."""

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
        """A new element: it carries no tile (an occlusion mesh, whose bytes Python does not reach, is empty)."""
        return ch.TileOcean(mask=[mark] * 32) if self.tag == b"MAOE" else vostrel.formats.ChunkBlob()

    def element_read_at(self, slot, mark):
        """The element another map read after the tile of `slot`: it carries that slot."""
        return self.sparse(self.read(self.file({slot: 1}, {slot: mark})))[0]

    def edit(self, m, i, mark):
        """Gives element i the value `mark` where it stands: an ocean mask through its view; an occlusion mesh,
        opaque to Python, by one that another map read after the same tile."""
        if self.tag == b"MAOE":
            self.sparse(m)[i].mask[0] = mark
        else:
            slot = present(m)[getattr(m, self.tiles_method)()[i]]
            self.sparse(m)[i] = self.element_read_at(slot, mark)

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
    ("an element edited in place", lambda L, m: L.edit(m, 0, 8), {70: 8, 200: 6}),
    ("an element replaced by a new one", lambda L, m: L.sparse(m).__setitem__(0, L.element(8)),
     "{}[0] is not one the map was read with"),
    ("the two elements swapped", lambda L, m: swap(L.sparse(m), 0, 1), "{}[1] follows heightmap 1, which comes before"),
    # Moved, then edited: each still carries the tile it was read after.
    ("the two elements swapped, then both edited",
     lambda L, m: (swap(L.sparse(m), 0, 1), L.edit(m, 0, 0x15), L.edit(m, 1, 0x16)),
     "{}[1] follows heightmap 1, which comes before"),
    ("an element copied over the other", lambda L, m: L.sparse(m).__setitem__(1, L.sparse(m)[0]),
     "{}[1] is a copy of {}[0]"),
    ("an element copied over the other, which is then removed",
     lambda L, m: (L.sparse(m).__setitem__(1, L.sparse(m)[0]), L.sparse(m).__delitem__(0)), {70: 5}),
    ("an element moved to the end, then the tile before it removed",
     lambda L, m: (L.sparse(m).append(L.sparse(m).pop(0)), remove_tile(m, 3)),
     "{}[1] follows heightmap 0, which comes before"),
    ("the elements given from another map read with them",
     lambda L, m: L.sparse(m).__setitem__(slice(None), [L.element_read_at(70, 8), L.element_read_at(200, 9)]),
     {70: 8, 200: 9}),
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
        assert isinstance(outcome, str) and expected.format(layout.name, layout.name) in outcome, outcome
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
    # Removing one of them and keeping its tile: each left carries its own.
    m = layout.read(layout.file(TILES, {3: 5, 70: 5, 200: 5}))
    del layout.sparse(m)[1]
    back = layout.read(refusal(m))
    assert layout.placed(back) == {3: 5, 200: 5}


# The ocean masks of a map read with two tiles, swapped and both edited: each carries its tile, so the list is
# out of the order of its tiles whatever the edits, and validate() and write() refuse it alike.
@pytest.mark.parametrize("release", [E.Legion, E.Bfa, E.Shadowlands], ids=lambda e: e.name)
def test_masks_swapped_then_edited_keep_their_tiles(release):
    layout = Layout(release, "ocean_masks", b"MAOE", "ocean_mask_tiles")
    m = layout.read(layout.file({10: 1, 20: 2}, {10: 0xA1, 20: 0xB2}))
    a, b = copy.copy(m.ocean_masks[0]), copy.copy(m.ocean_masks[1])
    m.ocean_masks[0], m.ocean_masks[1] = b, a
    assert m.ocean_mask_tiles() == [1, 0]
    m.ocean_masks[0].mask[1] = 0x55
    m.ocean_masks[1].mask[1] = 0x66
    assert m.ocean_mask_tiles() == [1, 0]
    assert "ocean_masks[1] follows heightmap 0, which comes before heightmap 1" in refusal(m)
    # Swapped back, the edits stay with the mask each was made to.
    m.ocean_masks[0], m.ocean_masks[1] = copy.deepcopy(m.ocean_masks[1]), copy.deepcopy(m.ocean_masks[0])
    back = layout.read(refusal(m))
    assert [bytes(x.mask)[:2] for x in back.ocean_masks] == [b"\xa1\x66", b"\xb2\x55"]


# A map read without tiles: its element carries none, and validate() says it has no tile to follow (the file
# still writes back as it was read); once a tile is added the element is placed on it, and the map validates
# and writes.
@pytest.mark.parametrize("layout", LAYOUTS, ids=IDS)
def test_an_element_read_without_tiles_takes_the_first_tile_added(layout):
    data = layout.file({}, {}) + chunk(layout.tag, layout.payload(7))
    m = layout.read(data)
    noun = "ocean masks" if layout.tag == b"MAOE" else "occlusion meshes"
    assert f"1 {noun} but only 0 heightmaps" in [i.message for i in m.validate().issues]
    assert m.write() == data
    insert_tile(m, 40, 3)
    assert m.validate().ok
    back = layout.read(refusal(m))
    assert layout.placed(back) == {40: 7}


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
    """A map read from a file, edited as a script edits it. The model knows the tile slot each element carries
    (None: a new element), and the heightmap of each slot. After every step: validate() and write() agree, and
    refuse exactly the maps whose elements cannot all stand on their tiles; a map that writes re-reads equal,
    each element under the slot it carries."""

    layout = LAYOUTS[2]

    @initialize(tiles=st.dictionaries(SLOTS, st.integers(-50, 50), min_size=1, max_size=5),
                data=st.data())
    def start(self, tiles, data):
        masked = [s for s in sorted(tiles) if data.draw(st.booleans())]
        values = data.draw(st.lists(MARK, min_size=len(masked), max_size=len(masked), unique=True))
        marks = dict(zip(masked, values))
        self.map = self.layout.read(self.layout.file(tiles, marks))
        self.heights = dict(tiles)
        self.fresh = 100
        # One (slot or None, mark) per element, in list order.
        self.owners = [(s, marks[s]) for s in sorted(marks)]

    def sparse(self):
        return self.layout.sparse(self.map)

    def expected_slots(self):
        """The slot each element goes with, or None when validate() and write() must refuse the map."""
        slots = [s for s, _ in self.owners]
        tiles = sorted(self.heights)
        if all(s is None for s in slots):
            # Nothing carries a tile: the i-th element goes with the i-th heightmap.
            return tiles[:len(slots)] if len(slots) <= len(tiles) else None
        if None in slots or any(s not in self.heights for s in slots) or slots != sorted(set(slots)):
            return None
        return slots

    def index(self, data):
        return data.draw(st.integers(0, len(self.owners) - 1))

    def edit(self, i):
        """Gives element i a value no element holds, where it stands: an ocean mask through its view; an
        occlusion mesh (opaque to Python) by one another map read after its slot."""
        self.fresh += 1
        slot = self.owners[i][0]
        if self.layout.tag == b"MAOE":
            self.sparse()[i].mask[0] = self.fresh
        elif slot is not None:
            self.sparse()[i] = self.layout.element_read_at(slot, self.fresh)
        else:
            return
        self.owners[i] = (slot, self.layout.mark(self.sparse()[i]))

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
            del self.sparse()[at[0]]
            del self.owners[at[0]]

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
    @rule(data=st.data(), then_edit=st.booleans())
    def swap_elements(self, data, then_edit):
        i, j = data.draw(st.lists(st.integers(0, len(self.owners) - 1), min_size=2, max_size=2, unique=True))
        swap(self.sparse(), i, j)
        self.owners[i], self.owners[j] = self.owners[j], self.owners[i]
        if then_edit:
            self.edit(i)
            self.edit(j)

    @precondition(lambda self: self.owners)
    @rule(data=st.data(), then_edit=st.booleans())
    def move_element(self, data, then_edit):
        i = self.index(data)
        j = data.draw(st.integers(0, len(self.owners) - 1))
        self.sparse().insert(j, self.sparse().pop(i))
        self.owners.insert(j, self.owners.pop(i))
        if then_edit:
            self.edit(j)

    @precondition(lambda self: self.owners)
    @rule(data=st.data())
    def copy_element(self, data):
        i, j = self.index(data), self.index(data)
        self.sparse()[j] = self.sparse()[i]
        self.owners[j] = self.owners[i]

    @precondition(lambda self: self.owners)
    @rule(data=st.data())
    def remove_element(self, data):
        i = self.index(data)
        del self.sparse()[i]
        del self.owners[i]

    @precondition(lambda self: self.owners)
    @rule(data=st.data())
    def edit_element(self, data):
        self.edit(self.index(data))

    @rule(data=st.data())
    def insert_element(self, data):
        i = data.draw(st.integers(0, len(self.owners)))
        self.fresh += 1
        element = self.layout.element(self.fresh)
        self.sparse().insert(i, element)
        self.owners.insert(i, (None, self.layout.mark(element)))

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
            self.owners = list(zip(self.expected_slots(), (mark for _, mark in self.owners)))
            self.map = self.layout.read(outcome)

    @invariant()
    def validate_and_write_agree_and_keep_every_owner(self):
        outcome = refusal(self.map)
        expected = self.expected_slots()
        if isinstance(outcome, str):
            assert expected is None, (outcome, self.owners)
            return
        assert expected is not None, self.owners
        back = self.layout.read(outcome)
        assert same(back, self.map)
        # A fixed point: the re-read, written with no edit, gives the same bytes.
        assert back.write() == outcome
        placed = self.layout.placed(back)
        assert placed == self.layout.placed(self.map) == {s: mark for s, (_, mark) in zip(expected, self.owners)}
        assert self.layout.heights(back) == self.heights


MACHINE_SETTINGS = settings(max_examples=40, stateful_step_count=12, deadline=None)


@pytest.mark.parametrize("layout", [LAYOUTS[0], LAYOUTS[1], LAYOUTS[2]], ids=IDS[:3])
def test_machine_sparse_elements_keep_their_owner(layout):
    machine = type(f"SparseListMachine{layout.release.name}", (SparseListMachine,), {"layout": layout})
    machine.TestCase.settings = MACHINE_SETTINGS
    machine.TestCase().runTest()
