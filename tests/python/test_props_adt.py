"""The terrain tile under edits: what a save announces (the cell flags, the stored liquid vertex format), equality
that compares what is written (kept chunks after a chunk an edit empties), and a rule-based state machine over
single-file and split tiles of five releases whose every step either refuses to save, writing nothing, or saves a
tile that reads back equal, through the file system and from the saved bytes placed anew, and saves the same bytes
again. Among its edits: files given a second copy of a chunk or of a cell's sub-chunk (with_repeated_copy), and the
lists those copies fill cleared, appended to and shortened; beside it, the regression tests of what it found."""

import copy
import itertools
import os
import re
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
from vostrel.formats.common import CArgb, CImVector, SMDoodadDef, SMMapObjDef

from conftest import project_files
from test_formats_adt import _sub, _subs

E = Expansion
A = adt.AlphaFormat
F = ch.MapChunkFlags
LVF = ch.LiquidVertexFormat
SPLIT = {E.Vanilla: [".adt"], E.Wotlk: [".adt"],
         **{r: [".adt", "_obj0.adt", "_tex0.adt"] for r in (E.Cata, E.Mop, E.Bfa)}}
# The machine gives chunks and cell sub-chunks a second copy (VOSTREL_TILE_REPEATS=0 leaves those rules out).
REPEATS = os.environ.get("VOSTREL_TILE_REPEATS", "1") != "0"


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


# --- a chunk held twice ---------------------------------------------------------------------------------

# The chunks MHDR names, in the order of its offsets after the flags; each counts from the end of MHDR's frame.
MHDR_NAMES = ["MCIN", "MTEX", "MMDX", "MMID", "MWMO", "MWID", "MDDF", "MODF", "MFBO", "MH2O", "MTXF"]
# Where a cell header (MCNK of a root or single file) names a sub-chunk, counted from the MCNK tag; where it gives
# the size of the copy it names, with the 8-byte frame.
CELL_NAMES = {"MCVT": 20, "MCNR": 24, "MCLY": 28, "MCRF": 32, "MCAL": 36, "MCSH": 44, "MCSE": 88, "MCLQ": 96,
              "MCCV": 116, "MCLV": 120}
CELL_SIZES = {"MCAL": 40, "MCLQ": 100}
HIGH_RES_HOLES = 0x10000
# The file of a split tile holding each chunk (a tile of one file holds them all).
TOP_FILES = {"MTEX": "_tex0.adt", "MTXF": "_tex0.adt", "MTXP": "_tex0.adt", "MH2O": ".adt", "MFBO": ".adt",
             **{tag: "_obj0.adt" for tag in ("MMDX", "MMID", "MWMO", "MWID", "MDDF", "MODF")}}
CELL_FILES = {**{tag: ".adt" for tag in ("MCVT", "MCCV", "MCLV", "MCNR", "MCLQ", "MCSE")},
              **{tag: "_tex0.adt" for tag in ("MCLY", "MCSH", "MCAL", "MCMT")},
              **{tag: "_obj0.adt" for tag in ("MCRF", "MCRD", "MCRW")}}
# The record sizes of the lists; a tag missing here is a grid or a block read whole.
RECORDS = {"MCLY": 16, "MCRF": 4, "MCRD": 4, "MCRW": 4, "MCMT": 1, "MTXF": 4, "MTXP": 16, "MMID": 4, "MWID": 4,
           "MDDF": 36, "MODF": 64}
# Another grid of the size a cell's grid has.
OTHER_GRIDS = {"MCVT": struct.pack("<145f", *[3.0] * 145), "MCNR": bytes([1, 2, 127]) * 145 + bytes(13),
               "MCCV": bytes([0x7F, 0x10, 0x20, 0xFF]) * 145, "MCLV": bytes([0x10, 0x20, 0x30, 0xFF]) * 145,
               "MCSH": bytes([0xF0]) * 512}


def holder_of(release, tag):
    """The file of the tile that holds chunk or sub-chunk `tag`: its suffix."""
    if release < E.Cata:
        return ".adt"
    return {**TOP_FILES, **CELL_FILES}[tag]


def copy_body(tag, payload, variant, release):
    """What a second copy of a chunk holds, made from the payload of the one it repeats: the same bytes, none, its
    first record (another grid of a grid, the first name of a block of names), or its records twice."""
    record = 52 if tag == "MCSE" and release < E.Wotlk else 28 if tag == "MCSE" else RECORDS.get(tag)
    if variant == "empty":
        return b""
    if variant == "first":
        if tag in OTHER_GRIDS:
            return OTHER_GRIDS[tag]
        if tag in ("MTEX", "MMDX", "MWMO") and b"\0" in payload:
            return payload[:payload.index(b"\0") + 1]
        if record and len(payload) > record:
            return payload[:record]
    if variant == "doubled" and record and len(payload) % record == 0:
        return payload * 2
    return payload


def _frame(tag, body):
    return tag.encode("latin1")[::-1] + struct.pack("<I", len(body)) + body


def _shift_top(out, chunks, insert, n, cell_at=None):
    """After n bytes went in at `insert` of a file whose chunks were `chunks` (before it): MCIN's entries and
    MHDR's offsets follow what moved; the entry of the cell whose payload starts at `cell_at` grows by n."""
    for tag, where, payload in chunks:
        if tag == "MCIN":
            where += n if where >= insert else 0
            for k in range(min(256, len(payload) // 16)):
                offset, size = struct.unpack_from("<2I", out, where + 16 * k)
                struct.pack_into("<2I", out, where + 16 * k, offset + n if offset >= insert else offset,
                                 size + n if offset + 8 == cell_at else size)
        if tag == "MHDR":
            for field in range(1, len(MHDR_NAMES) + 1):
                offset = struct.unpack_from("<I", out, where + 4 * field)[0]
                if offset and where + offset >= insert:
                    struct.pack_into("<I", out, where + 4 * field, offset + n)


def with_repeated_copy(data, tag, where, named, variant, release, cell=None):
    """The terrain file `data` with a second copy of chunk `tag` (of the top level, or of the cell-th MCNK's
    sub-chunks), made from the copy that stands (the one a header names, else the last): `where` it goes ("before"
    the standing copy, right "after" it, or at the "end" of the file or of the cell, past the cells or the other
    sub-chunks), and which of the two the header's offset names ("first" or "second" in the file), where a header
    names the chunk (MHDR, the cell header). The sizes and offsets past the insert follow. None where there is no
    copy to repeat."""
    chunks = chunks_of(data)
    mhdr = next((at for t, at, _ in chunks if t == "MHDR"), None)
    if cell is None:
        copies = [(at - 8, len(p), p) for t, at, p in chunks if t == tag]
        field = (mhdr + 4 * (MHDR_NAMES.index(tag) + 1)) if mhdr is not None and tag in MHDR_NAMES else None
        base = mhdr if field is not None else 0
        header = None
    else:
        cells = [(at, p) for t, at, p in chunks if t == "MCNK"]
        if cell >= len(cells):
            return None
        cell_at, payload = cells[cell]
        header = mhdr is not None  # the cells of a root or single file begin with their header
        # Frames counted from the MCNK tag, as the header counts them.
        copies = [(at, len(p), p) for t, at, p in _subs(payload, header) if t == tag]
        field = CELL_NAMES.get(tag) if header else None
        if field is not None and (tag in ("MCVT", "MCNR") and
                                  struct.unpack_from("<I", payload, 0)[0] & HIGH_RES_HOLES):
            field = None  # the hole mask holds those bytes
        base = 0
    if not copies:
        return None
    standing = copies[-1]
    if field is not None:
        offset = struct.unpack_from("<I", data if cell is None else payload, field)[0]
        standing = next((c for c in copies if c[0] == base + offset), standing)
    frame, size, body = standing
    blob = _frame(tag, copy_body(tag, body, variant, release))
    n = len(blob)
    if cell is None:
        insert = {"before": frame, "after": frame + 8 + size, "end": len(data)}[where]
        out = bytearray(data[:insert] + blob + data[insert:])
        _shift_top(out, chunks, insert, n)
        if field is not None:
            old = frame + n if frame >= insert else frame
            chosen = sorted([old, insert])[named == "second"]
            struct.pack_into("<I", out, field, chosen - mhdr)
        return bytes(out)
    # In the cell: `frame` counts from the MCNK tag, 8 bytes before its payload.
    inside = {"before": frame - 8, "after": frame + size, "end": len(payload)}[where]
    grown = bytearray(payload[:inside] + blob + payload[inside:])
    if header:
        high_res = struct.unpack_from("<I", grown, 0)[0] & HIGH_RES_HOLES
        for t, at in CELL_NAMES.items():
            offset = struct.unpack_from("<I", grown, at)[0]
            if offset and offset >= inside + 8 and not (high_res and t in ("MCVT", "MCNR")):
                struct.pack_into("<I", grown, at, offset + n)
        if field is not None:
            old = frame + n if frame >= inside + 8 else frame
            chosen = sorted([old, inside + 8])[named == "second"]
            struct.pack_into("<I", grown, field, chosen)
            chosen_body = body if chosen == old else blob[8:]
            if tag in CELL_SIZES and struct.unpack_from("<I", grown, CELL_SIZES[tag])[0]:
                struct.pack_into("<I", grown, CELL_SIZES[tag], 8 + len(chosen_body))
            # The counts of what the named copy holds.
            if tag == "MCLY":
                struct.pack_into("<I", grown, 12, len(chosen_body) // 16)
            if tag == "MCSE":
                struct.pack_into("<I", grown, 92, len(chosen_body) // (52 if release < E.Wotlk else 28))
            if tag == "MCRF":
                refs = len(chosen_body) // 4
                doodads = min(struct.unpack_from("<I", grown, 16)[0], refs)
                struct.pack_into("<I", grown, 16, doodads)
                struct.pack_into("<I", grown, 56, refs - doodads)
    insert = cell_at + inside
    out = bytearray(data[:cell_at] + grown + data[cell_at + len(payload):])
    struct.pack_into("<I", out, cell_at - 4, len(grown))
    _shift_top(out, chunks, insert, n, cell_at)
    return bytes(out)


def named_payload(data, tag, release, cell=None):
    """The payload of the copy of `tag` the file's header names (MHDR, or the cell-th cell's header); None where no
    header names one."""
    chunks = chunks_of(data)
    mhdr = next((at for t, at, _ in chunks if t == "MHDR"), None)
    if cell is None:
        if mhdr is None or tag not in MHDR_NAMES:
            return None
        offset = struct.unpack_from("<I", data, mhdr + 4 * (MHDR_NAMES.index(tag) + 1))[0]
        return next((p for t, at, p in chunks if t == tag and at - 8 == mhdr + offset), None) if offset else None
    payload = [p for t, _, p in chunks if t == "MCNK"][cell]
    if tag not in CELL_NAMES or mhdr is None or (
            tag in ("MCVT", "MCNR") and struct.unpack_from("<I", payload, 0)[0] & HIGH_RES_HOLES):
        return None
    offset = struct.unpack_from("<I", payload, CELL_NAMES[tag])[0]
    return next((p for t, at, p in _subs(payload, True) if t == tag and at == offset), None) if offset else None


# MCNR and MCSH read as a whole grid whatever their size, and MCAL as a whole map for each layer that has one: an
# empty one reads, and so saves, as zeros.
WHOLE_GRIDS = ("MCNR", "MCSH", "MCAL")
# Fields of a record that a write derives from where it lays out other chunks, not from the copy it holds: a
# layer's offset into MCAL (record size, offset of the field, its size).
DERIVED_FIELDS = {"MCLY": (16, 8, 4)}


def without_derived_fields(tag, payload):
    size, at, width = DERIVED_FIELDS.get(tag, (0, 0, 0))
    if not size or payload is None or len(payload) % size:
        return payload
    out = bytearray(payload)
    for record in range(0, len(out), size):
        out[record + at:record + at + width] = bytes(width)
    return bytes(out)


def alpha_maps(payload, layers):
    """The 8-bit maps an MCAL payload holds for the layers of a cell's MCLY payload that have one, each decoded as
    its layer's flags say: a compressed map from its runs (a count with the fill bit 0x80, then one value to repeat
    or the values to copy) up to its 4096 texels, another taken whole."""
    maps = []
    for record in range(0, len(layers) - 15, 16):
        flags, offset = struct.unpack_from("<2I", layers, record + 4)
        if not flags & ch.LayerFlags.use_alpha_map:
            continue
        if not flags & ch.LayerFlags.alpha_map_compressed:
            maps.append(payload[offset:offset + 4096])
            continue
        texels, at = bytearray(), offset
        while len(texels) < 4096 and at < len(payload):
            count, fill = payload[at] & 0x7F, payload[at] & 0x80
            texels += payload[at + 1:at + 2] * count if fill else payload[at + 1:at + 1 + count]
            at += 1 + (1 if fill else count)
        maps.append(bytes(texels[:4096]))
    return maps


def reads_alike(tag, before, after, layers=None):
    """Whether a reader that follows the header finds the same contents in the payload it named before a save and
    in the one it names after. `layers`: the MCLY payload beside the MCAL named after, whose flags tell which of
    its maps are compressed."""
    if tag in WHOLE_GRIDS and before == b"" and after:
        # A grid read from nothing reads as zeros, and a save stores them; compressed maps store them as runs.
        if tag == "MCAL" and layers is not None:
            return not any(any(m) for m in alpha_maps(after, layers))
        return not any(after)
    return without_derived_fields(tag, before) == without_derived_fields(tag, after)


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


def emitter(release, ident):
    """A sound emitter of the release's record."""
    if release < E.Wotlk:
        return ch.CWSoundEmitterVanilla(sound_point_id=ident)
    return ch.CWSoundEmitter(entry_id=ident)


def machine_tile(release):
    """The small tile with what else a file of the release holds, so that every list is there to repeat: texture
    flags and parameters, liquid cells, flying bounds, an object and its placement, normals, sound emitters,
    materials and lighting, a legacy liquid."""
    t = small_tile(release)
    if hasattr(t, "texture_flags"):
        t.texture_flags.extend([ch.SMTextureFlags(1), ch.SMTextureFlags(0)])
    if hasattr(t, "texture_params"):
        t.texture_params.extend([ch.SMTextureParams(), ch.SMTextureParams()])
    if hasattr(t, "water"):
        t.water.cells.resize(256)
        layer = adt.LiquidInstance(liquid_type=5, vertex_format=LVF.height_depth, width=2, height=1, max_height=2.0)
        layer.heightmap.extend([0.5] * 6)
        layer.depthmap.extend([9] * 6)
        t.water.cells[40].instances.append(layer)
    if hasattr(t, "flying_bounds"):
        t.header.flags |= ch.MapHeaderFlags.has_mfbo
    t.wmo_name_offsets.append(t.wmo_filenames.add("world\\wmo\\hut.wmo"))
    t.wmo_placements.append(SMMapObjDef(name_id=0, unique_id=2))
    for i in (0, 1, 17, 255):
        t.chunks[i].normals.extend([ch.MCNREntry([0, 0, 127])] * 145)
    c = t.chunks[1]
    c.sound_emitters.append(emitter(release, 7))
    c.object_refs.append(0)
    t.chunks[17].doodad_refs.append(0)
    if hasattr(c, "material_ids"):
        t.chunks[0].material_ids.extend([ch.SMTerrainMaterial(), ch.SMTerrainMaterial()])
        t.chunks[0].vertex_lighting.extend([CArgb(1, 2, 3, 4)] * 145)
    if hasattr(c, "legacy_liquid"):
        c = t.chunks[17]
        c.legacy_liquid = adt.MCLQData()
        c.legacy_liquid.vertices.resize(81)
        c.legacy_liquid.tiles.extend([3] * 64)
        c.header.flags |= F.lq_ocean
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


TILE_MEMBERS = ["header", "textures", "model_filenames", "model_name_offsets", "wmo_filenames", "wmo_name_offsets",
                "doodad_placements", "wmo_placements", "water", "flying_bounds", "texture_flags", "texture_params",
                "mamp"]
CELL_MEMBERS = ["header", "heights", "normals", "vertex_colors", "vertex_lighting", "layers", "alpha_maps",
                "material_ids", "shadow_map", "doodad_refs", "object_refs", "sound_emitters", "legacy_liquid",
                "extra_legacy_liquids"]


def differences(a, b):
    """The members two tiles differ in, as validate() names them ("texture_flags", "chunks[4].normals"), for the
    message of a failed comparison."""
    def other(x, y):
        if isinstance(x, vostrel.formats.StringBlock):  # compared by its entries
            return [(e.offset, e.value) for e in x.entries] != [(e.offset, e.value) for e in y.entries]
        return x != y

    out = [m for m in TILE_MEMBERS if hasattr(a, m) and other(getattr(a, m), getattr(b, m))]
    for i, (x, y) in enumerate(zip(a.chunks, b.chunks)):
        if x != y:
            out += [f"chunks[{i}].{m}" for m in CELL_MEMBERS if hasattr(x, m) and getattr(x, m) != getattr(y, m)] or [
                f"chunks[{i}]"]
    return out or ["what the tile keeps"]


FAILURES = {}


def failure(what, *members):
    """An AssertionError of a class of its own for each thing that differs (the first member named, with the
    cell's index left out), so that the machine reports, and shrinks, each of them apart."""
    key = (what, re.sub(r"\[\d+\]", "[]", members[0]))
    if key not in FAILURES:
        FAILURES[key] = type(re.sub(r"\W+", "_", " ".join(key)).strip("_"), (AssertionError,), {})
    return FAILURES[key](f"{what}: {', '.join(members)}")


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
    deep copies of the tile; files given second copies of chunks and of cells' sub-chunks, before or after the copy
    that stands, the header naming either, and the lists they fill cleared, appended to and shortened. After each
    step a save either refuses, naming an error validate() reports, and writes nothing, or the saved tile reads back
    equal, from the file system and from its saved bytes placed anew, the tile read back saves the same bytes
    again, and the audit of what was written is ok; an unedited save of a tile read from repeated copies keeps
    each header on the contents it named."""

    release = E.Wotlk
    fixture = None  # (file system, project directory), set by the test

    @initialize(data=st.data())
    def start(self, data):
        self.fs, self.project = type(self).fixture
        # The map's main file, which tells the audit how the tiles store their alpha maps.
        description = wdt.WDT.for_version(self.release)
        description.root.tiles.resize(4096)
        description.root.header.flags = wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha
        self.fs.add_file("world\\maps\\m\\m.wdt", description.root.write())
        self.tile = machine_tile(self.release)
        # Read the tile from files that also hold an unknown chunk after the texture flags, and unknown
        # sub-chunks at the end of cell 17 in every file with cells.
        holder = holder_of(self.release, "MTEX")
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
            kept = (here / f"kept_1_1{suffix}").read_bytes()
            assert kept.count(b"XXCM") == (suffix != "_obj0.adt") and kept.count(b"KNUX") == (suffix == holder)
        if REPEATS:
            self.repeat_chunks(data)  # most sequences start from a tile of repeated copies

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
        if not hasattr(c, "vertex_colors"):
            return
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
        if not hasattr(self.tile, "water"):
            return
        cells = self.tile.water.cells
        if len(cells) <= i:
            cells.resize(256)  # a tile read without liquid holds no liquid cells
        cells[i].instances.append(layer)

    @rule(i=st.sampled_from([0, 40, 255]))
    def remove_liquid(self, i):
        if not hasattr(self.tile, "water"):
            return
        cells = self.tile.water.cells
        if len(cells) > i and len(cells[i].instances):
            layers = cells[i].instances
            layers.pop(0)

    @rule(i=st.sampled_from([0, 40, 255]))
    def reverse_liquid(self, i):
        if not hasattr(self.tile, "water"):
            return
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
        if hasattr(self.tile, "texture_flags"):
            self.tile.texture_flags.clear()

    @rule(n=st.integers(1, 3))
    def add_texture_flags(self, n):
        if hasattr(self.tile, "texture_flags"):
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

    # --- a chunk held twice, and edits of the lists its copies fill

    @staticmethod
    def top_tags(r):
        """The chunks of the top level a tile of release r holds."""
        return (["MTEX", "MMDX", "MMID", "MWMO", "MWID", "MDDF", "MODF"] + ["MFBO"] * (r >= E.Tbc) +
                ["MH2O", "MTXF"] * (r >= E.Wotlk) + ["MTXP"] * (r >= E.Cata))

    @staticmethod
    def cell_tags(r):
        """The sub-chunks a cell of release r holds."""
        return (["MCVT", "MCNR", "MCLY", "MCSH", "MCAL", "MCSE"] + (["MCRF"] if r < E.Cata else ["MCRD", "MCRW"]) +
                ["MCLQ"] * (r <= E.Wotlk) + ["MCCV"] * (r >= E.Wotlk) + ["MCLV", "MCMT"] * (r >= E.Cata))

    @staticmethod
    def tags(r):
        return TileMachine.top_tags(r) + TileMachine.cell_tags(r)

    def repeat(self, copies):
        """Saves the tile, gives the files that hold them second copies of chunks (with_repeated_copy of each of
        `copies`: (tag, cell or None, where, named, variant)) and reads the tile from there. An unedited save of
        what was read keeps each header on the contents it named."""
        name = f"r{next(SAVES)}"
        key = FileKey(f"world/maps/m/{name}_1_1.adt")
        here = self.project / "world" / "maps" / "m"
        try:
            self.tile.write(self.fs, key, A.highres_8bit)
        except vostrel.InvalidEntityState:
            return
        try:
            made = []
            for tag, cell, where, named, variant in copies:
                path = here / f"{name}_1_1{holder_of(self.release, tag)}"
                data = with_repeated_copy(path.read_bytes(), tag, where, named, variant, self.release, cell)
                if data is not None:
                    path.write_bytes(data)
                    made.append((tag, cell))
            if not made:
                return
            read = type(self.tile)()
            try:
                read.read(self.fs, key, A.highres_8bit)
            except vostrel.Error:
                return  # a copy the read refuses (an empty flying bounds): what was read stays
            if not errors_of(read.validate()):
                read.write(self.fs, FileKey(f"world/maps/m/n{name}_1_1.adt"), A.highres_8bit)
                for tag, cell in made:
                    suffix = holder_of(self.release, tag)
                    before = named_payload((here / f"{name}_1_1{suffix}").read_bytes(), tag, self.release, cell)
                    saved_file = (here / f"n{name}_1_1{suffix}").read_bytes()
                    after = named_payload(saved_file, tag, self.release, cell)
                    layers = named_payload(saved_file, "MCLY", self.release, cell) if cell is not None else None
                    if not reads_alike(tag, before, after, layers):
                        raise failure("an unedited save moves the header off", tag)
            self.tile = read
        finally:
            for stem in (name, "n" + name):
                for s in SPLIT[self.release]:
                    (here / f"{stem}_1_1{s}").unlink(missing_ok=True)

    wheres = st.sampled_from(["before", "after", "end"])
    nameds = st.sampled_from(["first", "second"])
    variants = st.sampled_from(["same", "empty", "first", "doubled"])

    edits = st.sampled_from(["clear", "append", "remove"])
    then = st.sampled_from([None, "clear", "append", "remove"])
    # The list each chunk fills: what an edit after a repeat edits.
    fills = {"MTEX": "textures", "MMDX": "model_filenames", "MMID": "model_name_offsets", "MWMO": "wmo_filenames",
             "MWID": "wmo_name_offsets", "MDDF": "doodad_placements", "MODF": "wmo_placements", "MH2O": "water",
             "MTXF": "texture_flags", "MTXP": "texture_params", "MCVT": "heights", "MCNR": "normals",
             "MCLY": "layers", "MCAL": "layers", "MCSH": "shadow_map", "MCSE": "sound_emitters",
             "MCRF": "doodad_refs", "MCRD": "doodad_refs", "MCRW": "object_refs", "MCLQ": "legacy_liquid",
             "MCCV": "vertex_colors", "MCLV": "vertex_lighting", "MCMT": "material_ids"}

    @precondition(lambda self: REPEATS)
    @rule(data=st.data())
    def repeat_chunks(self, data):
        """Second copies of up to four chunks of the tile and sub-chunks of its cells, each followed by an edit of
        the list it fills (of either list an MCRF fills), or by none."""
        top = st.tuples(st.sampled_from(self.top_tags(self.release)), st.none())
        sub = st.tuples(st.sampled_from(self.cell_tags(self.release)), self.cells)
        copies = data.draw(st.lists(st.tuples(st.one_of(top, sub), self.wheres, self.nameds, self.variants,
                                              self.then), max_size=4, unique_by=lambda c: c[0]),
                           label="copies")
        self.repeat([(tag, cell, where, named, variant) for (tag, cell), where, named, variant, _ in copies])
        for (tag, cell), _, _, _, edit in copies:
            if edit and cell is None and tag in self.fills:
                self.edit_tile_list(self.fills[tag], edit)
            elif edit and cell is not None:
                fills = self.fills[tag] if tag != "MCRF" else data.draw(
                    st.sampled_from(["doodad_refs", "object_refs"]), label="list")
                self.edit_cell_list(cell, fills, edit)

    @rule(name=st.sampled_from(["texture_flags", "texture_params", "model_name_offsets", "wmo_name_offsets",
                                "doodad_placements", "wmo_placements", "water", "textures", "model_filenames",
                                "wmo_filenames"]), edit=edits)
    def edit_tile_list(self, name, edit):
        t = self.tile
        if not hasattr(t, name):
            return
        if name in ("textures", "model_filenames", "wmo_filenames"):
            if edit == "append":  # a block of names only grows
                getattr(t, name).add(f"world\\\\new\\\\{name}.x")
            return
        if name == "water":
            if edit == "clear":
                t.water.cells.clear()
            elif edit == "append":
                self.add_liquid(40, LVF.height_depth, 0, LVF.height_depth, 2, False)
            else:
                self.remove_liquid(40)
            return
        values = getattr(t, name)
        new = {"texture_flags": lambda: ch.SMTextureFlags(2), "texture_params": ch.SMTextureParams,
               "model_name_offsets": lambda: 0, "wmo_name_offsets": lambda: 0,
               "doodad_placements": lambda: SMDoodadDef(name_id=0, unique_id=50, scale=1024),
               "wmo_placements": lambda: SMMapObjDef(name_id=0, unique_id=51)}[name]
        if edit == "clear":
            values.clear()
        elif edit == "append":
            values.append(copy.copy(values[len(values) - 1]) if len(values) else new())
        elif len(values):
            values.pop(0)

    @rule(i=cells, name=st.sampled_from(["heights", "normals", "vertex_colors", "vertex_lighting", "shadow_map",
                                         "layers", "material_ids", "doodad_refs", "object_refs", "sound_emitters",
                                         "legacy_liquid"]), edit=edits)
    def edit_cell_list(self, i, name, edit):
        c = self.cell(i)
        if not hasattr(c, name):
            return
        if name == "legacy_liquid":
            if edit == "clear":
                c.legacy_liquid = adt.MCLQData()
                c.extra_legacy_liquids.clear()
                c.header.flags &= ~0x3C
            elif edit == "append":
                self.legacy_liquid(i, int(F.lq_ocean), 0)
            elif len(c.extra_legacy_liquids):
                c.extra_legacy_liquids.pop()
            return
        if name == "layers":
            if edit == "clear":
                c.layers.clear()
                c.alpha_maps.clear()
            elif edit == "append":
                self.add_layer(i, 9, False)
            else:
                self.remove_layer(i)
            return
        grids = {"heights": (145, 1.5), "normals": (145, ch.MCNREntry([1, 2, 127])),
                 "vertex_colors": (145, CImVector(5, 6, 7, 8)), "vertex_lighting": (145, CArgb(9, 8, 7, 6)),
                 "shadow_map": (4096, 1)}
        values = getattr(c, name)
        if edit == "clear":
            values.clear()
        elif edit == "remove":
            if len(values):
                values.pop(0 if name not in grids else len(values) - 1)
        elif name in grids:
            if not len(values):  # a grid is whole or empty
                values.extend([grids[name][1]] * grids[name][0])
        else:
            values.append({"material_ids": ch.SMTerrainMaterial, "doodad_refs": lambda: 0, "object_refs": lambda: 0,
                           "sound_emitters": lambda: emitter(self.release, 3)}[name]())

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
        if back != self.tile:
            raise failure("re-read differs in", *differences(back, self.tile))
        # A save is a fixed point: the re-read, saved again with no edit, writes the same bytes.
        back.write(self.fs, FileKey(f"world/maps/m/f{name}_1_1.adt"), A.highres_8bit)
        for suffix in SPLIT[self.release]:
            if (self.fs.read_file(f"world\\maps\\m\\f{name}_1_1{suffix}") !=
                    self.fs.read_file(f"world\\maps\\m\\{name}_1_1{suffix}")):
                raise failure("second save writes other bytes", suffix)
        # The library's own audit passes what it saved.
        report = Auditor.roundtrip(self.fs, f"world\\maps\\m\\{name}_1_1.adt", vostrel.to_client_version(self.release))
        assert (report.ok, report.stage, report.error) == (True, "", ""), (report.stage, report.error)
        # Each cell's header announces the shadow map, colours and legacy liquid it holds, and no others.
        flags = cell_flags(self.fs.read_file(f"world\\maps\\m\\{name}_1_1.adt"))
        for i in (0, 1, 17, 255):
            c = self.tile.chunks[i]
            assert bool(flags[i] & F.has_mcsh) == bool(len(c.shadow_map)), i
            if hasattr(c, "vertex_colors"):  # the bit means colours from 3.3.5 on
                assert bool(flags[i] & F.has_mccv) == bool(len(c.vertex_colors)), i
            if hasattr(c, "legacy_liquid") and not len(c.legacy_liquid.vertices):
                assert not flags[i] & (F.lq_river | F.lq_ocean | F.lq_magma | F.lq_slime), i
        # Each stored liquid layout is that of the arrays stored.
        layouts = {(True, False, True): 0, (True, True, False): 1, (False, False, True): 2, (True, True, True): 3}
        for cell in getattr(back, "water", adt.MH2OData()).cells:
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


MACHINE_RELEASES = [E.Vanilla, E.Wotlk, E.Cata, E.Mop, E.Bfa]


@pytest.mark.parametrize("release", MACHINE_RELEASES, ids=["1.12.1", "3.3.5", "4.3.4", "5.4.8", "8.3.7"])
def test_tile_edit_sequences_save_what_they_hold_or_refuse(open_client, release):
    fs, project = open_client(release)
    with fs:
        machine = type(f"TileMachine{release.name}", (TileMachine,), {"release": release, "fixture": (fs, project)})
        machine.TestCase.settings = settings(max_examples=30, stateful_step_count=12, deadline=None)
        machine.TestCase().runTest()


# --- a chunk held twice: what the machine found -------------------------------------------------------------

RELEASE_IDS = {E.Vanilla: "1.12.1", E.Wotlk: "3.3.5", E.Cata: "4.3.4", E.Mop: "5.4.8", E.Bfa: "8.3.7"}


def main_file(fs, release):
    """The main file of map m, of 8-bit alpha maps."""
    m = wdt.WDT.for_version(release)
    m.root.tiles.resize(4096)
    m.root.header.flags = wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha
    fs.add_file("world\\maps\\m\\m.wdt", m.root.write())


def tile_with_copies(fs, project, release, copies, name="c"):
    """The machine's tile saved under world/maps/m/<name>_1_1, its files given second copies of chunks
    (with_repeated_copy of each (tag, cell or None, where, named, variant)), read back."""
    main_file(fs, release)
    key = FileKey(f"world/maps/m/{name}_1_1.adt")
    machine_tile(release).write(fs, key, A.highres_8bit)
    for tag, cell, where, named, variant in copies:
        path = project / "world" / "maps" / "m" / f"{name}_1_1{holder_of(release, tag)}"
        data = with_repeated_copy(path.read_bytes(), tag, where, named, variant, release, cell)
        assert data is not None, tag
        path.write_bytes(data)
    t = adt.ADT.for_version(release)
    t.read(fs, key, A.highres_8bit)
    return t


def saves_to_a_fixed_point(fs, t, release, name="a"):
    """Saves the tile as <name>_1_1: it reads back equal, the audit of what was written is ok, and the re-read saved
    again (as b<name>_1_1) writes the same bytes. Returns the re-read."""
    t.write(fs, FileKey(f"world/maps/m/{name}_1_1.adt"), A.highres_8bit)
    back = type(t)()
    back.read(fs, FileKey(f"world/maps/m/{name}_1_1.adt"), A.highres_8bit)
    assert back == t, differences(back, t)
    report = Auditor.roundtrip(fs, f"world\\maps\\m\\{name}_1_1.adt", vostrel.to_client_version(release))
    assert (report.ok, report.stage, report.error) == (True, "", "")
    back.write(fs, FileKey(f"world/maps/m/b{name}_1_1.adt"), A.highres_8bit)
    for suffix in SPLIT[release]:
        assert (fs.read_file(f"world\\maps\\m\\b{name}_1_1{suffix}") ==
                fs.read_file(f"world\\maps\\m\\{name}_1_1{suffix}")), suffix
    return back


def case(release, copies, edit):
    """A case of the table below: its id names the release, the copies and the edit."""
    shown = "+".join(f"{tag}{'' if cell is None else f'@{cell}'}-{where}-{named}-{variant}"
                     for tag, cell, where, named, variant in copies)
    return pytest.param(release, copies, edit, id=f"{RELEASE_IDS[release]}-{shown}-{edit.__name__}")


def unedited(t):
    pass


def clear_texture_flags(t):
    t.texture_flags.clear()


def clear_texture_params(t):
    t.texture_params.clear()


def clear_model_name_offsets(t):
    t.model_name_offsets.clear()


def clear_wmo_name_offsets(t):
    t.wmo_name_offsets.clear()


def clear_doodad_placements(t):
    t.doodad_placements.clear()


def clear_wmo_placements(t):
    t.wmo_placements.clear()


def copy_a_cell_and_clear_texture_flags(t):
    t.chunks[17] = copy.copy(t.chunks[255])  # over the cell of the legacy liquid
    t.texture_flags.clear()


def swap_cells_and_clear_texture_flags(t):
    a, b = copy.deepcopy(t.chunks[0]), copy.deepcopy(t.chunks[255])
    t.chunks[0], t.chunks[255] = b, a
    t.texture_flags.clear()


def clear_water(t):
    t.water.cells.clear()


def clear_normals_0(t):
    t.chunks[0].normals.clear()


def clear_heights_0(t):
    t.chunks[0].heights.clear()


def clear_heights_17(t):
    t.chunks[17].heights.clear()


def clear_layers_0(t):
    t.chunks[0].layers.clear()
    t.chunks[0].alpha_maps.clear()


def clear_shadow_map_0(t):
    t.chunks[0].shadow_map.clear()


def clear_vertex_colors_0(t):
    t.chunks[0].vertex_colors.clear()


def clear_sound_emitters_1(t):
    t.chunks[1].sound_emitters.clear()


def empty_liquid_17(t):
    c = t.chunks[17]
    c.legacy_liquid = adt.MCLQData()
    c.header.flags &= ~int(F.lq_ocean)


CLEARS = [
    ("MTXF", None, clear_texture_flags), ("MMID", None, clear_model_name_offsets),
    ("MWID", None, clear_wmo_name_offsets), ("MDDF", None, clear_doodad_placements),
    ("MODF", None, clear_wmo_placements), ("MCNR", 0, clear_normals_0), ("MCVT", 0, clear_heights_0),
    ("MCLY", 0, clear_layers_0), ("MCAL", 0, clear_layers_0), ("MCSH", 0, clear_shadow_map_0),
    ("MCCV", 0, clear_vertex_colors_0), ("MCSE", 1, clear_sound_emitters_1), ("MCLQ", 17, empty_liquid_17),
]
# A list the user empties re-reads empty, whichever copy stood (the tile's, the cell's), and the re-read saves the
# same bytes.
HELD_TWICE = [
    # Found by the machine: the copy a second MTXF (or MCNR) outdid comes back once the list is cleared; the
    # second copy stands before the first, the header naming it.
    case(E.Wotlk, [("MTXF", None, "before", "first", "same")], clear_texture_flags),
    case(E.Cata, [("MTXF", None, "before", "first", "same")], clear_texture_flags),
    case(E.Vanilla, [("MCNR", 0, "before", "first", "same")], clear_normals_0),
    case(E.Vanilla, [("MCSH", 0, "before", "first", "same")], clear_shadow_map_0),
    case(E.Cata, [("MCSH", 0, "before", "first", "same")], clear_shadow_map_0),
    case(E.Cata, [("MTXP", None, "before", "first", "same")], clear_texture_params),
    case(E.Wotlk, [("MH2O", None, "before", "first", "same")], clear_water),
    case(E.Cata, [("MH2O", None, "before", "first", "same")], clear_water),
    # An empty MTXF before the one MHDR named: once the flags are cleared, the re-read keeps other chunks.
    case(E.Wotlk, [("MTXF", None, "before", "first", "empty")], clear_texture_flags),
    case(E.Cata, [("MTXF", None, "before", "first", "empty")], clear_texture_flags),
    # ... and with a cell copied over another, the re-read's header of that cell differs.
    case(E.Wotlk, [("MTXF", None, "before", "first", "empty")], copy_a_cell_and_clear_texture_flags),
    case(E.Cata, [("MTXF", None, "before", "first", "empty")], swap_cells_and_clear_texture_flags),
    # A second MCLQ before the one the header named, the header naming it: the liquid an edit emptied comes back.
    case(E.Vanilla, [("MCLQ", 17, "before", "first", "same")], empty_liquid_17),
    # An empty MCVT before the one the header names: once the heights are cleared, the same.
    case(E.Wotlk, [("MCVT", 0, "before", "second", "empty")], clear_heights_0),
    case(E.Cata, [("MCVT", 0, "before", "second", "empty")], clear_heights_0),
    case(E.Wotlk, [("MCVT", 17, "after", "first", "empty")], clear_heights_17),
    # The copy right after the standing one.
    case(E.Wotlk, [("MCNR", 0, "after", "first", "same")], clear_normals_0),
    case(E.Mop, [("MTXP", None, "after", "first", "same")], clear_texture_params),
] + [
    # A later copy past the cells, or past the cell's sub-chunks, the header naming the first.
    case(release, [(tag, cell, "end", "first", "first" if cell is None else "same")], edit)
    for tag, cell, edit in CLEARS + [("MTXP", None, clear_texture_params)]
    for release in (E.Vanilla, E.Wotlk, E.Cata, E.Mop, E.Bfa)
    if tag in TileMachine.tags(release)
]


@pytest.mark.parametrize("release, copies, edit", HELD_TWICE)
def test_a_tile_holding_a_chunk_twice_saves_what_it_holds_to_a_fixed_point(open_client, release, copies, edit):
    fs, project = open_client(release)
    with fs:
        t = tile_with_copies(fs, project, release, copies)
        edit(t)
        saves_to_a_fixed_point(fs, t, release)


NAMED = [
    # Found by the machine: an empty copy before the one MHDR named, MHDR naming it; the tile holds the other
    # copy's records, and a save points MHDR at them.
    *[(release, tag, None, "before", "first", "empty")
      for release in (E.Vanilla, E.Wotlk)
      for tag in ("MTEX", "MMDX", "MMID", "MWMO", "MWID", "MDDF", "MODF", "MTXF")
      if tag in TileMachine.top_tags(release)],
    # The same in a cell: an empty MCNR, MCSH or MCLQ before the one the header named.
    (E.Wotlk, "MCNR", 0, "before", "first", "empty"),
    (E.Vanilla, "MCSH", 0, "before", "first", "empty"),
    (E.Vanilla, "MCLQ", 17, "before", "first", "empty"),
    # A second copy right after the first, or past the cells, MHDR naming the first.
    *[(E.Wotlk, tag, None, where, "first", variant) for tag, variant in (("MTEX", "first"), ("MTXF", "first"),
                                                                          ("MDDF", "doubled"))
      for where in ("after", "end")],
]


@pytest.mark.parametrize("release, tag, cell, where, named, variant", [
    pytest.param(*c, id=f"{RELEASE_IDS[c[0]]}-{c[1]}{'' if c[2] is None else f'@{c[2]}'}-"
                                             f"{'-'.join(c[3:])}") for c in NAMED])
def test_an_unedited_save_keeps_the_header_on_the_copy_it_names(open_client, release, tag, cell, where, named,
                                                                variant):
    fs, project = open_client(release)
    with fs:
        t = tile_with_copies(fs, project, release, [(tag, cell, where, named, variant)])
        suffix = holder_of(release, tag)
        before = named_payload(fs.read_file(f"world\\maps\\m\\c_1_1{suffix}"), tag, release, cell)
        t.write(fs, FileKey("world/maps/m/a_1_1.adt"), A.highres_8bit)
        saved_file = fs.read_file(f"world\\maps\\m\\a_1_1{suffix}")
        layers = named_payload(saved_file, "MCLY", release, cell) if cell is not None else None
        assert reads_alike(tag, before, named_payload(saved_file, tag, release, cell), layers)


def _refs(*values):
    return struct.pack(f"<{len(values)}I", *values)


# An _obj0 cell whose references come as MCRD and MCRW, then an MCRF: the copies a reader finds first stand for
# both lists (the MCRF, outdone on both, is kept and not decoded); the save keeps it where it stood, and reads back
# as edited.
OBJ0_HELD_TWICE = [
    # Cell 0 holds no references as saved; an empty MCRD and MCRW come before the MCRF.
    ("empty MCRD, MCRW, then MCRF", 0, [("MCRD", b""), ("MCRW", b""), ("MCRF", _refs(1, 2))], ([], []), "unedited"),
    ("empty MCRD, MCRW, then MCRF", 0, [("MCRD", b""), ("MCRW", b""), ("MCRF", _refs(1, 2))], ([], []),
     "a doodad reference appended"),
    ("empty MCRW, then MCRF", 0, [("MCRW", b""), ("MCRF", _refs(1, 2))], ([], []), "both cleared"),
    # Found by the machine: cell 1 as saved, of one doodad and one object reference, then an MCRF.
    ("MCRD and MCRW as saved, then MCRF", 1, [("MCRF", _refs(0))], ([0], [0]), "unedited"),
]
REF_EDITS = {"unedited": lambda c: None, "a doodad reference appended": lambda c: c.doodad_refs.append(0),
             "both cleared": lambda c: (c.doodad_refs.clear(), c.object_refs.clear())}


@pytest.mark.parametrize("release", [E.Cata, E.Bfa], ids=["4.3.4", "8.3.7"])
@pytest.mark.parametrize("cell, subs, read, edit", [c[1:] for c in OBJ0_HELD_TWICE],
                         ids=[f"{c[0]}-{c[4]}" for c in OBJ0_HELD_TWICE])
def test_an_obj0_cell_of_references_held_twice_saves_what_it_holds_to_a_fixed_point(open_client, release, cell, subs,
                                                                                    read, edit):
    fs, project = open_client(release)
    with fs:
        main_file(fs, release)
        t = machine_tile(release)
        t.chunks[1].doodad_refs.append(0)
        t.write(fs, FileKey("world/maps/m/c_1_1.adt"), A.highres_8bit)
        path = project / "world" / "maps" / "m" / "c_1_1_obj0.adt"
        path.write_bytes(with_cell_subchunk(path.read_bytes(), cell, b"".join(_sub(tag, p) for tag, p in subs)))
        t = adt.ADT.for_version(release)
        t.read(fs, FileKey("world/maps/m/c_1_1.adt"), A.highres_8bit)
        assert (list(t.chunks[cell].doodad_refs), list(t.chunks[cell].object_refs)) == read
        REF_EDITS[edit](t.chunks[cell])
        edited = (list(t.chunks[cell].doodad_refs), list(t.chunks[cell].object_refs))
        back = saves_to_a_fixed_point(fs, t, release)
        assert (list(back.chunks[cell].doodad_refs), list(back.chunks[cell].object_refs)) == edited


@pytest.mark.parametrize("release", [E.Vanilla, E.Wotlk], ids=["1.12.1", "3.3.5"])
@pytest.mark.parametrize("compressed", [True, False], ids=["compressed", "plain"])
def test_a_map_read_from_an_empty_alpha_chunk_the_header_names_saves_as_zeros(open_client, release, compressed):
    """Found by the machine: a cell of a map, given an empty MCAL before its own, the header naming the empty one,
    reads the map as zeros; the save stores zeros (as runs, where the layer is compressed) under the header, reads
    back equal and saves the same bytes again."""
    fs, project = open_client(release)
    with fs:
        main_file(fs, release)
        t = machine_tile(release)
        c = t.chunks[1]
        flags = ch.LayerFlags.use_alpha_map | (ch.LayerFlags.alpha_map_compressed if compressed else 0)
        c.layers.extend([ch.SMLayer(), ch.SMLayer(texture_id=1, flags=flags)])
        c.alpha_maps.extend([[], [0] * 4096])
        t.write(fs, FileKey("world/maps/m/c_1_1.adt"), A.highres_8bit)
        path = project / "world" / "maps" / "m" / "c_1_1.adt"
        path.write_bytes(with_repeated_copy(path.read_bytes(), "MCAL", "before", "first", "empty", release, 1))
        t = adt.ADT.for_version(release)
        t.read(fs, FileKey("world/maps/m/c_1_1.adt"), A.highres_8bit)
        assert [list(m) for m in t.chunks[1].alpha_maps] == [[], [0] * 4096]
        back = saves_to_a_fixed_point(fs, t, release)
        saved_file = fs.read_file("world\\maps\\m\\a_1_1.adt")
        assert reads_alike("MCAL", b"", named_payload(saved_file, "MCAL", release, 1),
                           named_payload(saved_file, "MCLY", release, 1))
        assert back.chunks[1].alpha_maps == t.chunks[1].alpha_maps
