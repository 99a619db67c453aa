"""The tile audit agrees with the read: a tile whose cells carry sub-chunks added to them (repeated, of another
file's kind, unknown, empty), and whose file carries top-level chunks added to it, audits ok only when the read
takes it, and then every chunk and sub-chunk added with bytes is modelled or listed among the unknown chunks."""

import collections
import itertools
import struct

import hypothesis.strategies as st
import pytest
from hypothesis import given, settings

import vostrel
from vostrel import Expansion, FileKey
from vostrel.audit import Auditor
from vostrel.formats import adt

from test_formats_adt import filled

A = adt.AlphaFormat
CODES = ["MCVT", "MCNR", "MCLY", "MCSH", "MCAL", "MCCV", "MCRF", "MCLQ", "MCSE", "MCRD", "MCRW", "MCMT", "MCBB"]
PAYLOADS = [b"", bytes(4), bytes(range(8)), bytes(16), b"\xff" * 12]
# What a 3.3.5 cell in a single file does not decode: an _obj0 file's references, later layouts' materials and
# codes of no layout.
NOT_DECODED = {"MCRD", "MCRW", "MCMT", "MCBB"}
TOP_CODES = ["MTXF", "MTEX", "MMDX", "MDDF", "MFBO", "ZZZZ"]
HEADER_FIELDS = ["MCIN", "MTEX", "MMDX", "MMID", "MWMO", "MWID", "MDDF", "MODF", "MFBO", "MH2O", "MTXF"]


def chunk(code, payload):
    return code[::-1].encode() + struct.pack("<I", len(payload)) + payload


def frames(data):
    at, out = 0, []
    while len(data) - at >= 8:
        code = data[at:at + 4][::-1].decode("latin-1")
        size = struct.unpack_from("<I", data, at + 4)[0]
        out.append((code, at, size))
        at += 8 + size
    return out


def reindexed(data):
    """The header's offsets and the chunk index pointed at the chunks they name, as a client's tool keeps them."""
    data = bytearray(data)
    found = frames(data)
    first = {}
    for code, at, _ in found:
        first.setdefault(code, at)
    if "MHDR" in first:
        mhdr = first["MHDR"] + 8
        for k, code in enumerate(HEADER_FIELDS):
            struct.pack_into("<I", data, mhdr + 4 + 4 * k, first[code] - mhdr if code in first else 0)
    cells = [(at, size) for code, at, size in found if code == "MCNK"]
    if "MCIN" in first:
        for k, (at, size) in enumerate(cells):
            struct.pack_into("<IIII", data, first["MCIN"] + 8 + 16 * k, at, size + 8, 0, 0)
    return bytes(data)


def with_sub_chunks(data, added, top=()):
    """`data` with each (cell, code, payload) appended to the cell's payload, and each (before_cells, code,
    payload) of `top` put before the first cell or at the end of the file."""
    by_cell = collections.defaultdict(list)
    for cell, code, payload in added:
        by_cell[cell].append(chunk(code, payload))
    out, k = bytearray(), 0
    for code, at, size in frames(data):
        body = data[at + 8:at + 8 + size]
        if code == "MCNK":
            if k == 0:
                out += b"".join(chunk(c, p) for before, c, p in top if before)
            body += b"".join(by_cell[k])
            k += 1
        out += chunk(code, body)
    out += b"".join(chunk(c, p) for before, c, p in top if not before)
    return reindexed(bytes(out))


# Examples the property found: kept copies of several sub-chunks of a cell, one of them repeated empty, came back
# from a write in another order, and the audit's second write differed from its first.
FOUND = [
    [(0, "MCVT", b""), (1, "MCMT", b""), (0, "MCLY", b""), (0, "MCLY", b"")],
    [(0, "MCCV", bytes(4)), (0, "MCVT", b"")],
    [(1, "MCRF", b""), (255, "MCSH", bytes(range(8))), (1, "MCMT", b""), (1, "MCLY", bytes(4))],
]


def _audited_tile(open_client):
    fs, project = open_client(Expansion.Wotlk)
    wdt = chunk("MVER", struct.pack("<I", 18)) + chunk("MPHD", bytes(32)) + chunk("MAIN", bytes(8 * 4096))
    return fs, project, wdt


@pytest.mark.parametrize("added", FOUND, ids=["empty-repeats", "colours-and-heights", "references-and-layers"])
def test_kept_sub_chunks_come_back_from_a_write_in_their_order(open_client, added):
    fs, project, wdt = _audited_tile(open_client)
    version = vostrel.to_client_version(Expansion.Wotlk)
    with fs:
        fs.add_file("world/maps/f/f.wdt", wdt)
        filled(Expansion.Wotlk).write(fs, FileKey("world/maps/f/f_0_0.adt"), A.lowres_4bit)
        base = (project / "world" / "maps" / "f" / "f_0_0.adt").read_bytes()
        fs.add_file("world/maps/f/f_1_1.adt", with_sub_chunks(base, added))
        report = Auditor.roundtrip(fs, "world/maps/f/f_1_1.adt", version)
        assert (report.ok, report.stage, report.error) == (True, "", "")
        tile = adt.ADTWotlk()
        tile.read(fs, FileKey("world/maps/f/f_1_1.adt"), A.lowres_4bit)
        tile.write(fs, FileKey("world/maps/f/f_2_2.adt"), A.lowres_4bit)
        back = adt.ADTWotlk()
        back.read(fs, FileKey("world/maps/f/f_2_2.adt"), A.lowres_4bit)
        assert back == tile


def test_the_tile_audit_lists_every_sub_chunk_the_read_keeps(open_client):
    fs, project, wdt = _audited_tile(open_client)
    version = vostrel.to_client_version(Expansion.Wotlk)
    names = itertools.count()
    with fs:
        fs.add_file("world/maps/p/p.wdt", wdt)
        filled(Expansion.Wotlk).write(fs, FileKey("world/maps/p/p_0_0.adt"), A.lowres_4bit)
        base = (project / "world" / "maps" / "p" / "p_0_0.adt").read_bytes()
        assert Auditor.roundtrip(fs, "world/maps/p/p_0_0.adt", version).ok
        cells = [base[at + 8:at + 8 + size] for code, at, size in frames(base) if code == "MCNK"]
        held = {k: {code for code, _, _ in frames(cells[k][128:])} for k in (0, 1, 17, 255)}

        top_level = {code for code, _, _ in frames(base)}

        @settings(max_examples=40)
        @given(st.lists(st.tuples(st.sampled_from([0, 1, 17, 255]), st.sampled_from(CODES),
                                  st.sampled_from(PAYLOADS)), min_size=1, max_size=4),
               st.lists(st.tuples(st.booleans(), st.sampled_from(TOP_CODES), st.sampled_from(PAYLOADS)), max_size=2))
        def check(added, top):
            path = f"world/maps/p/p_{next(names) % 64}_1.adt"
            fs.add_file(path, with_sub_chunks(base, added, top))
            report = Auditor.roundtrip(fs, path, version)
            if not report.ok:
                return
            tile = adt.ADTWotlk()
            tile.read(fs, FileKey(path), A.lowres_4bit)  # an ok audit reads directly
            # Each added sub-chunk with bytes that the cell does not decode as its own (of another file, of no
            # layout, a liquid of no whole size) or that repeats one the cell holds leaves a copy kept and listed.
            listed = collections.Counter(report.unknown_chunks)
            kept = collections.Counter(c for cell, c, p in added
                                       if p and (c in NOT_DECODED or c in held[cell] or c == "MCLQ"))
            # So does each top-level chunk with bytes of no layout, or that repeats one the file holds.
            kept.update(c for _, c, p in top if p and (c == "ZZZZ" or c in top_level))
            for code, count in kept.items():
                assert listed[code] >= count, (code, list(report.unknown_chunks))

        check()


# What each file of a 4.x tile decodes in a cell; any other sub-chunk there is kept.
DECODES = {"": {"MCVT", "MCCV", "MCLV", "MCNR", "MCSE"}, "_tex0": {"MCLY", "MCSH", "MCAL", "MCMT"},
           "_obj0": {"MCRD", "MCRW", "MCRF"}}


def test_the_split_tile_audit_lists_every_sub_chunk_the_read_keeps(open_client):
    fs, project = open_client(Expansion.Cata)
    wdt = chunk("MVER", struct.pack("<I", 18)) + chunk("MPHD", bytes(32)) + chunk("MAIN", bytes(8 * 4096))
    version = vostrel.to_client_version(Expansion.Cata)
    names = itertools.count()
    here = project / "world" / "maps" / "q"
    with fs:
        fs.add_file("world/maps/q/q.wdt", wdt)
        filled(Expansion.Cata).write(fs, FileKey("world/maps/q/q_0_0.adt"), A.lowres_4bit)
        base = {suffix: (here / f"q_0_0{suffix}.adt").read_bytes() for suffix in DECODES}
        held = {}
        for suffix, data in base.items():
            cells = [data[at + 8:at + 8 + size] for code, at, size in frames(data) if code == "MCNK"]
            skip = 128 if suffix == "" else 0
            held[suffix] = {k: {code for code, _, _ in frames(cells[k][skip:])} for k in (0, 1, 17, 255)}

        @settings(max_examples=30)
        @given(st.lists(st.tuples(st.sampled_from(list(DECODES)), st.sampled_from([0, 1, 17, 255]),
                                  st.sampled_from(CODES), st.sampled_from(PAYLOADS)), min_size=1, max_size=4))
        def check(added):
            stem = f"world/maps/q/q_{next(names) % 64}_1"
            for suffix, data in base.items():
                fs.add_file(f"{stem}{suffix}.adt",
                            with_sub_chunks(data, [(cell, c, p) for f, cell, c, p in added if f == suffix]))
            report = Auditor.roundtrip(fs, f"{stem}.adt", version)
            if not report.ok:
                return
            tile = adt.ADTCataToLegion()
            tile.read(fs, FileKey(f"{stem}.adt"), A.lowres_4bit)  # an ok audit reads directly
            listed = collections.Counter(report.unknown_chunks)
            kept = collections.Counter(c for f, cell, c, p in added
                                       if p and (c not in DECODES[f] or c in held[f][cell]))
            for code, count in kept.items():
                assert listed[code] >= count, (code, list(report.unknown_chunks))

        check()
