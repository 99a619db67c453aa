"""The terrain tile under edits: what a save announces (the cell flags, the stored liquid vertex format), equality
that compares what is written (kept chunks after a chunk an edit empties), and a rule-based state machine over
single-file and split tiles whose every step either refuses to save, writing nothing, or saves a tile that reads
back equal, through the file system and from the saved bytes placed anew."""

import copy
import itertools
import struct

import pytest
from hypothesis import settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

import vostrel
from vostrel import Expansion, FileKey
from vostrel.audit import Auditor
from vostrel.formats import adt, wdt
from vostrel.formats.adt import chunks as ch
from vostrel.formats.common import CImVector, SMDoodadDef

from conftest import project_files

E = Expansion
A = adt.AlphaFormat
F = ch.MapChunkFlags
LVF = ch.LiquidVertexFormat
SPLIT = {E.Wotlk: [".adt"], E.Cata: [".adt", "_obj0.adt", "_tex0.adt"]}


def chunks_of(data):
    """The top-level chunks of a terrain file: [(tag, payload offset, payload)]."""
    out, at = [], 0
    while len(data) - at >= 8:
        tag, size = data[at:at + 4][::-1].decode("latin1"), struct.unpack_from("<I", data, at + 4)[0]
        out.append((tag, at + 8, data[at + 8:at + 8 + size]))
        at += 8 + size
    return out


def cell_flags(data):
    """The header flags of every MCNK of a file that holds cell headers."""
    return [struct.unpack_from("<I", p, 0)[0] for tag, _, p in chunks_of(data) if tag == "MCNK"]


def with_cell_subchunk(data, cell, blob):
    """The file with `blob` (a whole sub-chunk) at the end of its cell-th MCNK: the MCNK's size, the MCIN entries and
    the MHDR offsets past it follow."""
    chunks = chunks_of(data)
    at, payload = [(at, p) for tag, at, p in chunks if tag == "MCNK"][cell]
    end, n = at + len(payload), len(blob)
    out = bytearray(data[:end] + blob + data[end:])
    struct.pack_into("<I", out, at - 4, len(payload) + n)
    for tag, where, _ in chunks:
        if tag == "MCIN":
            for k in range(256):
                offset, size = struct.unpack_from("<2I", out, where + 16 * k)
                struct.pack_into("<2I", out, where + 16 * k, offset + n if offset > at else offset,
                                 size + n if k == cell else size)
        if tag == "MHDR":
            for field in range(1, 12):  # the chunk offsets after the flags, from the MHDR payload
                offset = struct.unpack_from("<I", out, where + 4 * field)[0]
                if offset and where + offset >= end:
                    struct.pack_into("<I", out, where + 4 * field, offset + n)
    return bytes(out)


def small_tile(release):
    """A tile of 256 cells of heights, one textured cell with a map, a shadow map and colours, one doodad."""
    t = adt.ADT.for_version(release)
    t.alpha_format = A.highres_8bit  # the depth the tests save and read at
    t.textures.add("tileset\\a.blp")
    t.textures.add("tileset\\b.blp")
    t.model_filenames.add("world\\tree.m2")
    t.model_name_offsets.append(0)
    t.doodad_placements.append(SMDoodadDef(name_id=0, unique_id=1, scale=1024))
    t.chunks.resize(256)
    for i, c in enumerate(t.chunks):
        c.header.index_x, c.header.index_y = i % 16, i // 16
        c.heights.extend([float(i % 5)] * 145)
    c = t.chunks[0]
    c.layers.extend([ch.SMLayer(), ch.SMLayer(texture_id=1, flags=ch.LayerFlags.use_alpha_map)])
    c.alpha_maps.extend([[], [7] * 4096])
    c.shadow_map.extend([1, 0] * 2048)
    c.header.flags = F.has_mcsh
    if hasattr(c, "vertex_colors"):
        c.vertex_colors.extend([CImVector(0x7F, 0x7F, 0x7F, 0xFF)] * 145)
        c.header.flags |= F.has_mccv
    return t


def saved(fs, project, tile, name, release):
    """Saves the tile under world/maps/p/<name>_1_1 and returns {suffix: bytes}."""
    tile.write(fs, FileKey(f"world/maps/p/{name}_1_1.adt"), A.highres_8bit)
    return {s: (project / "world" / "maps" / "p" / f"{name}_1_1{s}").read_bytes() for s in SPLIT[release]}


def reread(fs, tile, name):
    back = type(tile)()
    back.read(fs, FileKey(f"world/maps/p/{name}_1_1.adt"), A.highres_8bit)
    return back


# --- the stored liquid vertex format ------------------------------------------------------------------

def liquid_records(data):
    """The first liquid layer record of each MH2O cell that holds one: {cell: (lvf, vertex data offset)}."""
    (payload,) = [p for tag, _, p in chunks_of(data) if tag == "MH2O"]
    out = {}
    for cell in range(256):
        at, count, _ = struct.unpack_from("<3I", payload, cell * 12)
        if count:
            lvf = struct.unpack_from("<H", payload, at + 2)[0]
            out[cell] = (lvf, struct.unpack_from("<I", payload, at + 20)[0], len(payload))
    return out


@pytest.mark.parametrize("arrays, held, stored", [
    # The layer of a script that names its layout and leaves the stored field at 0.
    ({"depthmap": 9}, {"vertex_format": LVF.depth_only}, 2),
    # A read layer whose heights were cleared: what is left is depths.
    ({"depthmap": 9}, {"liquid_object_or_lvf": 0, "vertex_format": LVF.height_depth}, 2),
    ({"heightmap": 9, "uvmap": 9, "depthmap": 9}, {"liquid_object_or_lvf": 1}, 3),
    # A LiquidObject id is stored as held; a reader measures the layout.
    ({"heightmap": 9, "depthmap": 9}, {"liquid_object_or_lvf": 42}, 42),
], ids=["built-depths", "emptied-heights", "all-three-under-1", "liquid-object"])
def test_a_liquid_layer_stores_the_layout_of_its_arrays(open_client, arrays, held, stored):
    fs, project = open_client(E.Wotlk)
    with fs:
        t = small_tile(E.Wotlk)
        t.water.cells.resize(256)
        layer = adt.LiquidInstance(liquid_type=2, width=2, height=2, max_height=1.0, **held)
        for name, n in arrays.items():
            getattr(layer, name).extend([{"uvmap": ch.UVMapEntry(3, 4)}.get(name, 5)] * n)
        t.water.cells[40].instances.append(layer)
        assert t.validate().ok
        files = saved(fs, project, t, "w", E.Wotlk)
        lvf, vertex_at, size = liquid_records(files[".adt"])[40]
        assert lvf == stored
        if stored <= 3:
            # The last block of the payload: a reader that takes the stored field reads to its end exactly.
            per_vertex = {0: 5, 1: 8, 2: 1, 3: 9}[stored]
            assert vertex_at + 9 * per_vertex == size
        back = reread(fs, t, "w")
        assert back == t
        got = back.water.cells[40].instances[0]
        assert [len(getattr(got, a)) for a in ("heightmap", "uvmap", "depthmap")] == \
            [arrays.get(a, 0) for a in ("heightmap", "uvmap", "depthmap")]


# --- cell flags announce what a save writes ---------------------------------------------------------

def drop_shadow(c):
    c.shadow_map.clear()


def add_shadow(c):
    c.shadow_map.extend([0, 1] * 2048)


def drop_colours(c):
    c.vertex_colors.clear()


def add_colours(c):
    c.vertex_colors.extend([CImVector(1, 2, 3, 4)] * 145)


FLAG_EDITS = [
    # (edit, the cell it edits, the flag, whether the flag is then announced)
    (drop_shadow, 0, F.has_mcsh, False),
    (add_shadow, 9, F.has_mcsh, True),
    (drop_colours, 0, F.has_mccv, False),
    (add_colours, 9, F.has_mccv, True),
]


@pytest.mark.parametrize("release", [E.Wotlk, E.Cata], ids=["single", "split"])
@pytest.mark.parametrize("edit, cell, flag, announced", FLAG_EDITS, ids=[e[0].__name__ for e in FLAG_EDITS])
def test_a_cell_announces_the_maps_and_colours_it_gains_and_no_longer_those_it_loses(open_client, release, edit,
                                                                                    cell, flag, announced):
    fs, project = open_client(release)
    with fs:
        t = small_tile(release)
        edit(t.chunks[cell])
        files = saved(fs, project, t, "f", release)
        flags = cell_flags(files[".adt"])
        assert bool(flags[cell] & flag) == announced
        assert all(f & F.do_not_fix_alpha_map for f in flags)
        back = reread(fs, t, "f")
        assert back == t and bool(back.chunks[cell].header.flags & flag) == announced
        # Saved again, the tile gives the same files.
        assert saved(fs, project, back, "g", release) == files


def test_a_legacy_liquid_kind_is_no_longer_announced_once_the_cell_has_no_liquid(open_client):
    fs, project = open_client(E.Wotlk)
    with fs:
        t = small_tile(E.Wotlk)
        for i in (3, 4):
            t.chunks[i].legacy_liquid.vertices.resize(81)
            t.chunks[i].legacy_liquid.tiles.extend([0] * 64)
            t.chunks[i].header.flags |= F.lq_ocean
        t.chunks[4].legacy_liquid = adt.MCLQData()
        flags = cell_flags(saved(fs, project, t, "l", E.Wotlk)[".adt"])
        assert flags[3] & F.lq_ocean and not flags[4] & F.lq_ocean
        assert reread(fs, t, "l") == t


@pytest.mark.parametrize("release", [E.Wotlk, E.Cata], ids=["single", "split"])
def test_a_shadow_map_read_under_a_clear_flag_is_kept_and_then_announced(open_client, release):
    fs, project = open_client(release)
    here = project / "world" / "maps" / "p"
    with fs:
        t = small_tile(release)
        saved(fs, project, t, "c", release)
        root = bytearray((here / "c_1_1.adt").read_bytes())
        first = [at for tag, at, _ in chunks_of(bytes(root)) if tag == "MCNK"][0]
        root[first:first + 4] = struct.pack("<I", struct.unpack_from("<I", root, first)[0] & ~int(F.has_mcsh))
        (here / "c_1_1.adt").write_bytes(bytes(root))
        read = reread(fs, t, "c")
        assert not read.chunks[0].header.flags & F.has_mcsh
        assert list(read.chunks[0].shadow_map) == list(t.chunks[0].shadow_map)
        files = saved(fs, project, read, "d", release)
        assert cell_flags(files[".adt"])[0] & F.has_mcsh
        back = reread(fs, t, "d")
        assert back == read and list(back.chunks[0].shadow_map) == list(t.chunks[0].shadow_map)


# --- equality compares what is written ----------------------------------------------------------------

@pytest.mark.parametrize("release", [E.Wotlk, E.Cata], ids=["single", "split"])
def test_a_chunk_kept_after_a_chunk_an_edit_empties_reads_back_equal(open_client, release):
    fs, project = open_client(release)
    here = project / "world" / "maps" / "p"
    # An unknown chunk after the last chunk of the file that holds the texture flags.
    holder = "_tex0.adt" if release >= E.Cata else ".adt"
    unknown = b"KNUX" + struct.pack("<I", 3) + b"abc"
    with fs:
        t = small_tile(release)
        t.texture_flags.extend([ch.SMTextureFlags(1), ch.SMTextureFlags(0)])
        saved(fs, project, t, "k", release)
        (here / f"k_1_1{holder}").write_bytes((here / f"k_1_1{holder}").read_bytes() + unknown)
        read = reread(fs, t, "k")
        for edit in (lambda x: x.texture_flags.clear(), lambda x: x.doodad_placements.clear()):
            edit(read)
            files = saved(fs, project, read, "e", release)
            assert files[holder].endswith(unknown)
            back = reread(fs, t, "e")
            assert back == read and saved(fs, project, back, "f", release) == files


def test_liquid_cells_without_liquid_read_back_equal(open_client):
    # Found by the machine: a tile whose liquid cells a script resized but filled with nothing saves no MH2O, and
    # reads back with no liquid cells; both write the same files.
    fs, project = open_client(E.Wotlk)
    with fs:
        t = small_tile(E.Wotlk)
        t.water.cells.resize(256)
        files = saved(fs, project, t, "n", E.Wotlk)
        assert "MH2O" not in [tag for tag, _, _ in chunks_of(files[".adt"])]
        back = reread(fs, t, "n")
        assert len(back.water.cells) == 0 and back == t and t == back
        t.water.cells[3].has_attributes = True
        assert back != t


# --- the tile machine -----------------------------------------------------------------------------------

SAVES = itertools.count()


def errors_of(report):
    return [(i.path, i.message) for i in report.issues if i.severity == vostrel.formats.ValidationSeverity.error]


def names_an_error(refusal, errors):
    """Whether the refusal's text names one of the errors: its message and its member within the tile's. The write
    names a cell's member as "chunks[5]: MCNK cannot be written: ... shadow_map: <message>" and the liquid's as
    "MH2O cannot be written: ... cells[3].instances[0]: <message>", which validate() gives as
    "chunks[5].shadow_map" and "water.cells[3].instances[0]"."""
    return any(message in refusal and path.split(".", 1)[-1] in refusal for path, message in errors)


class TileMachine(RuleBasedStateMachine):
    """Edits a tile as a script would: cells (heights, layers with alpha maps, shadow maps, colours, legacy liquid,
    swaps and copies of whole cells), the tile liquid (layers of every layout, stored fields as held or stale),
    texture and model names, placements, texture flags and the chunks the tile keeps from its file; copies and
    deep copies of the tile. After each step a save either refuses, naming an error validate() reports, and writes
    nothing, or the saved tile reads back equal, from the file system and from its saved bytes placed anew, and the
    tile read back saves the same bytes again."""

    release = E.Wotlk
    fixture = None  # (file system, project directory), set by the test

    @initialize()
    def start(self):
        self.fs, self.project = type(self).fixture
        # The map's main file, which tells the audit how the tiles store their alpha maps.
        description = wdt.WDT.for_version(self.release)
        description.root.tiles.resize(4096)
        description.root.header.flags = wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha
        self.fs.add_file("world\\maps\\m\\m.wdt", description.root.write())
        self.tile = small_tile(self.release)
        self.tile.texture_flags.extend([ch.SMTextureFlags(1), ch.SMTextureFlags(0)])
        self.tile.water.cells.resize(256)
        # Read the tile from files that also hold an unknown chunk after the texture flags, and unknown
        # sub-chunks at the end of cell 17 in every file with cells.
        holder = "_tex0.adt" if self.release >= E.Cata else ".adt"
        here = self.project / "world" / "maps" / "m"
        self.tile.write(self.fs, FileKey("world/maps/m/seed_1_1.adt"), A.highres_8bit)
        path = here / f"seed_1_1{holder}"
        path.write_bytes(path.read_bytes() + b"KNUX" + struct.pack("<I", 2) + b"zz")
        for suffix in SPLIT[self.release]:
            if suffix != "_obj0.adt":
                path = here / f"seed_1_1{suffix}"
                path.write_bytes(with_cell_subchunk(path.read_bytes(), 17, b"XXCM" + struct.pack("<I", 3) + b"sub"))
        self.tile = type(self.tile)()
        self.tile.read(self.fs, FileKey("world/maps/m/seed_1_1.adt"), A.highres_8bit)
        self.tile.write(self.fs, FileKey("world/maps/m/kept_1_1.adt"), A.highres_8bit)
        for suffix in SPLIT[self.release]:
            data = (here / f"kept_1_1{suffix}").read_bytes()
            assert data.count(b"XXCM") == (suffix != "_obj0.adt") and data.count(b"KNUX") == (suffix == holder)

    def cell(self, i):
        return self.tile.chunks[i]

    cells = st.sampled_from([0, 1, 17, 255])

    @rule(i=cells)
    def add_shadow(self, i):
        c = self.cell(i)
        c.shadow_map.clear()
        c.shadow_map.extend([1, 1, 0, 1] * 1024)

    @rule(i=cells)
    def drop_heights(self, i):
        self.cell(i).heights.clear()

    @rule(i=cells, n=st.integers(0, 2))
    def refs(self, i, n):
        c = self.cell(i)
        c.doodad_refs.clear()
        c.doodad_refs.extend([0] * n)

    @rule(i=cells, texels=st.sampled_from([1, 4095, 4097]))
    def damage_shadow(self, i, texels):
        c = self.cell(i)
        c.shadow_map.clear()
        c.shadow_map.extend([1] * texels)

    @rule(i=cells)
    def damage_alpha_map(self, i):
        c = self.cell(i)
        if len(c.alpha_maps) > 1 and len(c.alpha_maps[-1]):
            c.alpha_maps[-1].pop()

    @rule(i=cells)
    def drop_shadow(self, i):
        self.cell(i).shadow_map.clear()

    @rule(i=cells, flags=st.sampled_from([0, int(F.has_mcsh), int(F.has_mccv), int(F.has_mcsh | F.has_mccv),
                                          int(F.lq_river | F.impassable)]))
    def set_flags(self, i, flags):
        self.cell(i).header.flags = flags

    @rule(i=cells, present=st.booleans())
    def colours(self, i, present):
        c = self.cell(i)
        c.vertex_colors.clear()
        if present:
            c.vertex_colors.extend([CImVector(i % 256, 2, 3, 4)] * 145)

    @rule(i=cells, value=st.integers(0, 255), compressed=st.booleans())
    def add_layer(self, i, value, compressed):
        c = self.cell(i)
        if not c.layers:
            c.layers.append(ch.SMLayer())
            c.alpha_maps.append([])
        flags = ch.LayerFlags.use_alpha_map | (ch.LayerFlags.alpha_map_compressed if compressed else 0)
        c.layers.append(ch.SMLayer(texture_id=1, flags=flags))
        c.alpha_maps.append([value] * 4096)

    @rule(i=cells)
    def remove_layer(self, i):
        c = self.cell(i)
        if c.layers:
            c.layers.pop()
            c.alpha_maps.pop()

    @rule(i=cells, j=cells)
    def swap_cells(self, i, j):
        a, b = copy.deepcopy(self.cell(i)), copy.deepcopy(self.cell(j))
        self.tile.chunks[i], self.tile.chunks[j] = b, a

    @rule(i=cells)
    def blank_cell(self, i):
        # A new cell has no flags at all; a save gives it do_not_fix_alpha_map.
        self.tile.chunks[i] = type(self.cell(i))()

    @rule(i=cells, j=cells)
    def copy_cell(self, i, j):
        self.tile.chunks[j] = copy.copy(self.cell(i))

    @rule(i=cells, kind=st.sampled_from([0, int(F.lq_ocean), int(F.lq_river | F.lq_magma)]), extra=st.integers(0, 2))
    def legacy_liquid(self, i, kind, extra):
        c = self.cell(i)
        if not hasattr(c, "legacy_liquid"):
            return
        liquid = adt.MCLQData()
        liquid.vertices.resize(81)
        liquid.tiles.extend([i % 7] * 64)
        c.legacy_liquid = liquid
        c.extra_legacy_liquids.clear()
        for _ in range(extra):
            c.extra_legacy_liquids.append(copy.copy(liquid))
        c.header.flags = (c.header.flags & ~0x3C) | kind

    @rule(i=cells)
    def drop_legacy_liquid(self, i):
        c = self.cell(i)
        if hasattr(c, "legacy_liquid"):
            c.legacy_liquid = adt.MCLQData()
            c.extra_legacy_liquids.clear()

    @rule(i=st.sampled_from([0, 40, 255]), layout=st.sampled_from(list(LVF)), lvf=st.sampled_from([0, 1, 2, 3, 70]),
          named=st.sampled_from(list(LVF)), size=st.integers(0, 8),
          uvs_alone=st.sampled_from([False] * 5 + [True]))
    def add_liquid(self, i, layout, lvf, named, size, uvs_alone):
        layer = adt.LiquidInstance(liquid_type=5, liquid_object_or_lvf=lvf, vertex_format=named, width=size,
                                   height=1 if size else 0, max_height=2.0)
        n = layer.vertex_count()
        # Texture coordinates alone are no layout: a save refuses them.
        heights, uvs, depths = ((False, True, False) if uvs_alone else
                                (layout != LVF.depth_only, layout in (LVF.height_uv, LVF.height_uv_depth),
                                 layout != LVF.height_uv))
        layer.heightmap.extend([0.5] * n * heights)
        layer.uvmap.extend([ch.UVMapEntry(1, 2)] * n * uvs)
        layer.depthmap.extend([9] * n * depths)
        cells = self.tile.water.cells
        if len(cells) <= i:
            cells.resize(256)  # a tile read without liquid holds no liquid cells
        cells[i].instances.append(layer)

    @rule(i=st.sampled_from([0, 40, 255]))
    def remove_liquid(self, i):
        cells = self.tile.water.cells
        if len(cells) > i and len(cells[i].instances):
            layers = cells[i].instances
            layers.pop(0)

    @rule(i=st.sampled_from([0, 40, 255]))
    def reverse_liquid(self, i):
        cells = self.tile.water.cells
        if len(cells) > i and len(cells[i].instances) > 1:
            layers = [copy.copy(layer) for layer in cells[i].instances]
            cells[i].instances.clear()
            cells[i].instances.extend(layers[::-1])

    @rule(name=st.sampled_from(["tileset\\c.blp", "tileset\\a.blp", "x"]))
    def add_texture(self, name):
        self.tile.textures.add(name)

    @rule()
    def clear_texture_flags(self):
        self.tile.texture_flags.clear()

    @rule(n=st.integers(1, 3))
    def add_texture_flags(self, n):
        self.tile.texture_flags.extend([ch.SMTextureFlags(n)] * n)

    @rule(at=st.integers(0, 2), name_id=st.integers(0, 1))
    def insert_doodad(self, at, name_id):
        at = min(at, len(self.tile.doodad_placements))
        self.tile.doodad_placements.insert(at, SMDoodadDef(name_id=name_id, unique_id=100 + at, scale=1024))

    @rule()
    def remove_doodad(self):
        if len(self.tile.doodad_placements):
            self.tile.doodad_placements.pop(0)

    @rule()
    def add_model(self):
        offset = self.tile.model_filenames.add("world\\bush.m2")
        self.tile.model_name_offsets.append(offset)

    @rule(i=cells, n=st.integers(0, 1))
    def second_references_row(self, i, n):
        """A second sub-chunk that fills a cell's references, read from the saved files: an MCRF after the _obj0
        file's MCRD and MCRW (whose values are all object references there), or after a single file's MCRF."""
        name = f"r{next(SAVES)}"
        try:
            self.tile.write(self.fs, FileKey(f"world/maps/m/{name}_1_1.adt"), A.highres_8bit)
        except vostrel.InvalidEntityState:
            return
        here = self.project / "world" / "maps" / "m"
        path = here / f"{name}_1_1{'_obj0.adt' if self.release >= E.Cata else '.adt'}"
        blob = b"FRCM" + struct.pack(f"<I{n}I", 4 * n, *[0] * n)
        path.write_bytes(with_cell_subchunk(path.read_bytes(), i, blob))
        self.tile = type(self.tile)()
        self.tile.read(self.fs, FileKey(f"world/maps/m/{name}_1_1.adt"), A.highres_8bit)
        for suffix in SPLIT[self.release]:
            (here / f"{name}_1_1{suffix}").unlink(missing_ok=True)

    @rule(data=st.data())
    def save_failing_at_one_file(self, data):
        """A directory where one file of the tile goes, each file in turn: a save of the edited tile over its
        stored files fails there, and leaves every file of the tile as it was, no temporary beside them, so the
        tile reads as it was stored."""
        name = f"f{next(SAVES)}"
        key = FileKey(f"world/maps/m/{name}_1_1.adt")
        try:
            self.tile.write(self.fs, key, A.highres_8bit)
        except vostrel.InvalidEntityState:
            return
        here = self.project / "world" / "maps" / "m"
        stored = {p.name: p.read_bytes() for p in here.glob(f"{name}_1_1*")}
        # An edit of each file: the cells' headers, a texture, a placement.
        edited = copy.deepcopy(self.tile)
        edited.chunks[0].header.area_id += 1
        edited.textures.add("tileset\\f.blp")
        edited.doodad_placements.append(SMDoodadDef(name_id=0, unique_id=999, scale=1024))
        blocked = here / f"{name}_1_1{data.draw(st.sampled_from(SPLIT[self.release]))}"
        blocked.unlink()
        blocked.mkdir()
        try:
            with pytest.raises(vostrel.IoError):
                edited.write(self.fs, key, A.highres_8bit)
            assert {p.name: p.read_bytes() for p in here.glob(f"{name}_1_1*") if p.is_file()} == {
                n: b for n, b in stored.items() if n != blocked.name}
        finally:
            blocked.rmdir()
            blocked.write_bytes(stored[blocked.name])
        back = type(self.tile)()
        back.read(self.fs, key, A.highres_8bit)
        assert back == self.tile
        for suffix in SPLIT[self.release]:
            (here / f"{name}_1_1{suffix}").unlink(missing_ok=True)

    @rule(deep=st.booleans())
    def replace_by_copy(self, deep):
        self.tile = copy.deepcopy(self.tile) if deep else copy.copy(self.tile)

    @invariant()
    def saves_or_refuses(self):
        if not hasattr(self, "tile"):
            return
        name = f"s{next(SAVES)}"
        errors = errors_of(self.tile.validate())
        before = project_files(self.project)
        try:
            self.tile.write(self.fs, FileKey(f"world/maps/m/{name}_1_1.adt"), A.highres_8bit)
        except vostrel.InvalidEntityState as e:
            # A refusal names an error validate() reports, and writes nothing.
            assert names_an_error(str(e), errors), (str(e), errors)
            assert project_files(self.project) == before
            return
        back = type(self.tile)()
        back.read(self.fs, FileKey(f"world/maps/m/{name}_1_1.adt"), A.highres_8bit)
        assert back == self.tile
        # A save is a fixed point: the re-read, saved again with no edit, writes the same bytes.
        back.write(self.fs, FileKey(f"world/maps/m/f{name}_1_1.adt"), A.highres_8bit)
        for suffix in SPLIT[self.release]:
            assert (self.fs.read_file(f"world\\maps\\m\\f{name}_1_1{suffix}") ==
                    self.fs.read_file(f"world\\maps\\m\\{name}_1_1{suffix}")), suffix
        # The library's own audit passes what it saved.
        report = Auditor.roundtrip(self.fs, f"world\\maps\\m\\{name}_1_1.adt", vostrel.to_client_version(self.release))
        assert (report.ok, report.stage, report.error) == (True, "", ""), (report.stage, report.error)
        # Each cell's header announces the shadow map, colours and legacy liquid it holds, and no others.
        flags = cell_flags(self.fs.read_file(f"world\\maps\\m\\{name}_1_1.adt"))
        for i in (0, 1, 17, 255):
            c = self.tile.chunks[i]
            assert bool(flags[i] & F.has_mcsh) == bool(len(c.shadow_map)), i
            assert bool(flags[i] & F.has_mccv) == bool(len(c.vertex_colors)), i
            if hasattr(c, "legacy_liquid") and not len(c.legacy_liquid.vertices):
                assert not flags[i] & (F.lq_river | F.lq_ocean | F.lq_magma | F.lq_slime), i
        # Each stored liquid layout is that of the arrays stored.
        layouts = {(True, False, True): 0, (True, True, False): 1, (False, False, True): 2, (True, True, True): 3}
        for cell in back.water.cells:
            for layer in cell.instances:
                held = (bool(len(layer.heightmap)), bool(len(layer.uvmap)), bool(len(layer.depthmap)))
                if layer.liquid_object_or_lvf <= 3 and any(held):
                    assert layer.liquid_object_or_lvf == layouts[held]
        # The saved bytes, placed anew under another name, read as the same tile.
        for suffix in SPLIT[self.release]:
            self.fs.add_file(f"world\\maps\\m\\b{name}_1_1{suffix}",
                             self.fs.read_file(f"world\\maps\\m\\{name}_1_1{suffix}"))
        again = type(self.tile)()
        again.read(self.fs, FileKey(f"world/maps/m/b{name}_1_1.adt"), A.highres_8bit)
        assert again == self.tile
        # Keep the project small: the files of a step are never read again.
        here = self.project / "world" / "maps" / "m"
        for suffix in SPLIT[self.release]:
            for stem in (name, "b" + name, "f" + name):
                (here / f"{stem}_1_1{suffix}").unlink(missing_ok=True)


@pytest.mark.parametrize("release", [E.Wotlk, E.Cata], ids=["single", "split"])
def test_tile_edit_sequences_save_what_they_hold_or_refuse(open_client, release):
    fs, project = open_client(release)
    with fs:
        machine = type(f"TileMachine{release.name}", (TileMachine,), {"release": release, "fixture": (fs, project)})
        machine.TestCase.settings = settings(max_examples=25, stateful_step_count=10, deadline=None)
        machine.TestCase().runTest()
