"""The audit's word, as a property over mutated files: a file the audit calls ok (not skipped) reads directly through
the file system, its direct read saves what the audit promised (the file back byte for byte; for a tile, whose
writer derives its index, files that read back equal), and every non-empty chunk of it (every MOGP sub-chunk of a
world-object group, every cell sub-chunk of a tile) is modelled by the reader or listed in `unknown_chunks`.

The inputs are files the library's own writers made from the builders of the format tests, mutated at the chunk
level: chunks inserted, removed, repeated, emptied, swapped, renamed, the format version changed, bytes appended.
What a layout models is taken from those written files, per container: a code the writer never puts into a
container is foreign there, and every non-empty occurrence of it must be listed; in containers whose chunks are all
single, every occurrence past the first of one code must be listed too."""

import collections
import itertools
import struct

import pytest
from hypothesis import HealthCheck, Phase, event, given, settings
from hypothesis import strategies as st

import vostrel
from vostrel import Expansion as E, FileKey
from vostrel.audit import Auditor
from vostrel.formats import adt, wdl, wdt, wmo

from test_formats_adt import filled as filled_tile
from test_formats_wdl import filled as filled_low_resolution_map
from test_formats_wdt import filled as filled_map
from test_formats_wmo import build as built_object, written as object_files

# Each example stores files in a project directory and audits and reads them under the sanitizers; a tile's
# files are 1.5 MB, so its examples are fewer.
EXAMPLES = settings(max_examples=20, deadline=None, suppress_health_check=[HealthCheck.too_slow])
TILE_EXAMPLES = settings(EXAMPLES, max_examples=8)
# The tile faults still to mend fail at once; shrinking 1.5 MB tiles would take minutes.
TILE_FAULT_EXAMPLES = settings(TILE_EXAMPLES, phases=[Phase.explicit, Phase.generate])
_names = itertools.count()


# --- chunks as the files store them: the code's letters back to front ---------------------------------------------

def code_of(raw):
    return raw[::-1].decode("latin-1")


def raw_code(code):
    return code[::-1].encode("latin-1")


def framed(data, start=0, end=None, prefix=False):
    """[(code, payload)] of data[start:end], or None when the bytes do not frame as chunks to the end; with
    `prefix`, the chunks that frame before whatever does not."""
    end = len(data) if end is None else end
    out, at = [], start
    while at < end:
        if end - at < 8:
            return out if prefix else None
        size = struct.unpack_from("<I", data, at + 4)[0]
        if at + 8 + size > end:
            return out if prefix else None
        out.append([code_of(data[at:at + 4]), bytes(data[at + 8:at + 8 + size])])
        at += 8 + size
    return out


def joined(chunks):
    return b"".join(raw_code(c) + struct.pack("<I", len(p)) + p for c, p in chunks)


# A container of sub-chunks: the chunk's code, the bytes of its header before the sub-chunks.
MOGP = ("MOGP", 0x44)


def children(kind, code, payload):
    """The sub-chunks of a chunk that holds some in the file kind, or None."""
    if kind == "group" and code == "MOGP":
        return framed(payload, MOGP[1], prefix=True)
    if kind.startswith("tile") and code == "MCNK":
        head = 128 if kind in ("tile", "tile-root") else 0
        return framed(payload, head, prefix=True)
    return None


def occurrences(kind, data, empty=False):
    """Every non-empty chunk of a file (with `empty`, every chunk) as (container, container index, code), as far
    as the file frames as chunks."""
    top = framed(data, prefix=True)
    out = []
    for n, (code, payload) in enumerate(top):
        if payload or empty:
            out.append(("top", 0, code))
        subs = children(kind, code, payload)
        if subs is not None:
            out.extend((code, n, c) for c, p in subs if p or empty)
    return out


def model_of(files):
    """What a layout's writer puts into each container of each file kind: {(kind, container): (codes, all single)}."""
    model = {}
    for kind, data in files:
        seen = collections.defaultdict(collections.Counter)
        for container, index, code in occurrences(kind, data):
            seen[(container, index)][code] += 1
        for (container, _), counts in seen.items():
            codes, single = model.get((kind, container), (set(), True))
            model[(kind, container)] = (codes | set(counts), single and max(counts.values()) == 1)
    return model


# Containers whose every chunk is single; elsewhere (a low-resolution map's heightmaps, a group's texture
# coordinate sets, a tile's cells) a code may repeat.
SINGLE = {("wdt", "top"), ("root", "top"), ("tile", "MCNK"), ("tile-root", "MCNK"), ("tile-tex0", "MCNK"),
          ("tile-obj0", "MCNK")}


def check_listed(model, files, report):
    """Every non-empty chunk is modelled or listed: the listed codes are the files' own, each foreign occurrence
    is listed, and so is each repeat of a code in a container of single chunks."""
    held = collections.Counter()
    owed = collections.Counter()
    for kind, data in files:
        found = occurrences(kind, data)
        held.update(code for _, _, code in occurrences(kind, data, empty=True))
        per = collections.defaultdict(collections.Counter)
        for container, index, code in found:
            per[(container, index)][code] += 1
        for (container, _), counts in per.items():
            codes, _ = model.get((kind, container), (set(), False))
            for code, n in counts.items():
                if code not in codes:
                    owed[code] += n
                elif (kind, container) in SINGLE:
                    owed[code] += n - 1
    listed = collections.Counter(report.unknown_chunks)
    assert not listed - held, f"listed but not in the files: {listed - held}"
    assert not owed - listed, f"neither modelled nor listed: {owed - listed}"


# --- mutations ----------------------------------------------------------------------------------------------------

class Mutant(bytes):
    """A mutated file, shown by the edits that made it."""

    def __new__(cls, data, edits):
        self = super().__new__(cls, data)
        self.edits = edits
        return self

    def __repr__(self):
        return f"Mutant({len(self)} bytes: {'; '.join(self.edits)})"


# Codes no file holds. The pools of each format add codes of other formats' files: codes of their own layout are
# met by repeating and moving the chunks they hold, since a code the builders leave out may still be modelled.
FOREIGN = ["ZZZZ", "QQQQ"]


@st.composite
def mutated(draw, chunks, pool, containers=()):
    """`chunks` after a few edits: an edit works on the file's top level or on the sub-chunks of a container."""
    chunks = [list(c) for c in chunks]
    heads = dict(containers)
    edits, trailing = [], b""
    for _ in range(draw(st.integers(1, 3))):
        where, n = chunks, None
        holders = [k for k, (c, _) in enumerate(chunks) if c in heads]
        if holders and draw(st.booleans()):
            n = draw(st.sampled_from(holders))
            where = framed(chunks[n][1], heads[chunks[n][0]])
            if where is None:
                continue
        op = draw(st.sampled_from(["insert", "remove", "repeat", "empty", "swap", "rename", "version", "trailing"]))
        i = draw(st.integers(0, max(len(where) - 1, 0)))
        place = "" if n is None else f" in {chunks[n][0]} {n}"
        if op == "insert":
            code = draw(st.sampled_from(FOREIGN + pool))
            payload = draw(st.sampled_from([b"", b"\x07" * 4, b"\x01\x02\x03"]))
            at = draw(st.integers(0, len(where)))
            where.insert(at, [code, payload])
            edits.append(f"insert {code} of {len(payload)} bytes at {at}{place}")
        elif op == "trailing":
            trailing += b"\xee" * draw(st.integers(1, 7))
            edits.append(f"{len(trailing)} trailing bytes")
        elif not where:
            continue
        elif op == "remove":
            edits.append(f"remove {where.pop(i)[0]} {i}{place}")
        elif op == "repeat":
            copy = [where[i][0], where[i][1] if draw(st.booleans()) else b""]
            at = draw(st.integers(0, len(where)))
            where.insert(at, copy)
            edits.append(f"repeat {copy[0]} {i} with {len(copy[1])} bytes at {at}{place}")
        elif op == "empty":
            where[i][1] = b""
            edits.append(f"empty {where[i][0]} {i}{place}")
        elif op == "swap":
            j = draw(st.integers(0, len(where) - 1))
            where[i], where[j] = where[j], where[i]
            edits.append(f"swap {i} and {j}{place}")
        elif op == "rename":
            code = draw(st.sampled_from(FOREIGN + pool))
            edits.append(f"rename {where[i][0]} {i} to {code}{place}")
            where[i][0] = code
        elif op == "version":
            versions = [c for c in where if c[0] == "MVER"]
            if versions:
                value = draw(st.sampled_from([16, 17, 18, 19]))
                versions[0][1] = struct.pack("<I", value)
                edits.append(f"MVER {value}{place}")
        if n is not None:
            head = heads[chunks[n][0]]
            chunks[n][1] = chunks[n][1][:head] + joined(where)
    return Mutant(joined(chunks) + trailing, edits)


class Tile(dict):
    """A tile's files by suffix, shown by the edit that made them."""

    def __init__(self, files, edit):
        super().__init__(files)
        self.edit = edit

    def __repr__(self):
        return f"Tile({self.edit})"


def fresh(stem):
    return f"{stem}{next(_names)}"


def audited(fs, release, path):
    report = Auditor.roundtrip(fs, path, vostrel.to_client_version(release))
    event(report.stage or "ok")
    return report, report.ok and not report.stage.startswith("skipped:")


# --- the chunked formats -----------------------------------------------------------------------------------------

# One release of each storage kind and of each way of finding satellites and group files.
RELEASES = [E.Wotlk, E.Legion, E.Bfa]


@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
def test_a_map_description_the_audit_passes_reads_and_lists_what_it_does_not_model(open_client, release):
    fs, _ = open_client(release)
    made = filled_map(release)
    main = made.root.write()
    model = model_of([("wdt", main)])
    pool = ["MAOF", "MARE", "MOHD", "MCNK"]

    @EXAMPLES
    @given(mutated(framed(main), pool))
    def check(data):
        path = f"world\\maps\\{fresh('m')}\\map.wdt"
        fs.add_file(path, data)
        report, ok = audited(fs, release, path)
        if not ok:
            return
        back = wdt.WDT.for_version(release)
        back.read(fs, FileKey(path))
        assert back.root.write() == data
        check_listed(model, [("wdt", data)], report)

    with fs:
        check()


@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
def test_a_low_resolution_map_the_audit_passes_reads_and_lists_what_it_does_not_model(open_client, release):
    fs, _ = open_client(release)
    data = filled_low_resolution_map(release).write()
    model = model_of([("wdl", data)])
    pool = ["MPHD", "MAIN", "MOHD", "MCNK"]

    @EXAMPLES
    @given(mutated(framed(data), pool))
    def check(mutant):
        path = f"world\\maps\\{fresh('l')}\\low.wdl"
        fs.add_file(path, mutant)
        report, ok = audited(fs, release, path)
        if not ok:
            return
        back = wdl.WDL.for_version(release)
        back.read(fs, FileKey(path))
        assert back.write() == mutant
        check_listed(model, [("wdl", mutant)], report)

    with fs:
        check()


@pytest.mark.parametrize("release", RELEASES, ids=[r.name for r in RELEASES])
def test_a_world_object_the_audit_passes_reads_and_lists_what_it_does_not_model(open_client, release):
    fs, _ = open_client(release)
    root, groups = object_files(built_object(release, n_groups=2))
    model = model_of([("root", root)] + [("group", g) for g in groups])
    root_pool = ["MOGP", "MOVT", "MOPY", "MAIN", "MCNK"]
    group_pool = ["MOHD", "MOMT", "MOGI", "MCVT", "MAIN"]
    # Which file an example mutates: the root, or one of the groups (at its top level or in its MOGP).
    mutants = st.one_of(
        st.tuples(st.just(-1), mutated(framed(root), root_pool)),
        *[st.tuples(st.just(n), mutated(framed(g), group_pool, [MOGP])) for n, g in enumerate(groups)])

    @EXAMPLES
    @given(mutants)
    def check(mutant):
        which, data = mutant
        stem = f"world\\wmo\\{fresh('o')}\\object"
        files = [("root", root)] + [("group", g) for g in groups]
        files[which + 1] = (files[which + 1][0], data)
        fs.add_file(stem + ".wmo", files[0][1])
        for n, (_, g) in enumerate(files[1:]):
            fs.add_file(f"{stem}_{n:03}.wmo", g)
        report, ok = audited(fs, release, stem + ".wmo")
        if not ok:
            return
        back = wmo.WMO.for_version(release)
        back.read(fs, FileKey(stem + ".wmo"))
        assert object_files(back) == (files[0][1], [g for _, g in files[1:]])
        check_listed(model, files, report)

    with fs:
        check()


# --- the terrain tile --------------------------------------------------------------------------------------------

SPLIT_KINDS = {"": "tile-root", "_tex0": "tile-tex0", "_obj0": "tile-obj0"}


def tile_files(fs, release):
    """The files of the builders' whole tile as the library saves them, by suffix."""
    filled_tile(release).write(fs, FileKey("world/maps/seed/seed_30_31.adt"), adt.AlphaFormat.highres_8bit)
    return saved(fs, release, "world\\maps\\seed\\seed_30_31")


def saved(fs, release, stem):
    suffixes = ["", "_tex0", "_obj0"] if release >= E.Cata else [""]
    return {s: bytes(fs.read_file(f"{stem}{s}.adt")) for s in suffixes}


def tile_kind(release, suffix):
    return SPLIT_KINDS[suffix] if release >= E.Cata else "tile"


def cell_codes(release, files):
    """The codes each file kind writes into its cells."""
    return {s: sorted(model_of([(tile_kind(release, s), d)])[(tile_kind(release, s), "MCNK")][0])
            for s, d in files.items()}


@st.composite
def renamed_cell_chunk(draw, files, release, foreign_only):
    """The tile with one sub-chunk of a cell renamed, which keeps every size and offset: to a code no cell holds,
    or to a code another file kind's cells hold, or one this cell already holds (a repeat)."""
    suffix = draw(st.sampled_from(sorted(files)))
    kind = tile_kind(release, suffix)
    top = framed(files[suffix])
    cells = [n for n, (c, _) in enumerate(top) if c == "MCNK"]
    n = draw(st.sampled_from(cells))
    head = 128 if kind in ("tile", "tile-root") else 0
    subs = framed(top[n][1], head)
    if not subs:
        return Tile(files, "no cell sub-chunks")
    i = draw(st.integers(0, len(subs) - 1))
    codes = cell_codes(release, files)
    if foreign_only:
        names = FOREIGN
    else:
        others = sorted({c for s, cs in codes.items() if s != suffix for c in cs} - set(codes[suffix]))
        names = others + [c for c, _ in subs if c != subs[i][0]]
        if not names:
            return Tile(files, "no code to rename to")
    code = draw(st.sampled_from(names))
    edit = f"rename {subs[i][0]} {i} of cell {n} in{suffix or ' the root'} to {code}"
    subs[i][0] = code
    top[n][1] = top[n][1][:head] + joined(subs)
    return Tile({**files, suffix: joined(top)}, edit)


@st.composite
def tile_mutated(draw, files, release, edits):
    """The tile after one edit of `edits` on one of its files."""
    edit = draw(st.sampled_from(edits))
    if edit == "cell":
        return draw(renamed_cell_chunk(files, release, foreign_only=True))
    if edit == "foreign cell":
        return draw(renamed_cell_chunk(files, release, foreign_only=False))
    suffix = draw(st.sampled_from(sorted(files)))
    top = framed(files[suffix])
    where = f" in{suffix or ' the root'}"
    if edit == "append":
        code, payload = draw(st.sampled_from(FOREIGN)), draw(st.sampled_from([b"", b"\x05" * 5]))
        top.append([code, payload])
        edit = f"append {code} of {len(payload)} bytes{where}"
    elif edit == "rename":
        # A top-level chunk renamed to a code no tile holds: every offset stays.
        candidates = [n for n, (c, _) in enumerate(top) if c not in ("MVER", "MHDR", "MCIN", "MCNK")]
        if candidates:
            n, code = draw(st.sampled_from(candidates)), draw(st.sampled_from(FOREIGN))
            edit = f"rename {top[n][0]} {n}{where} to {code}"
            top[n][0] = code
    elif edit == "swap cells":
        cells = [n for n, (c, _) in enumerate(top) if c == "MCNK"]
        i, j = draw(st.sampled_from(cells)), draw(st.sampled_from(cells))
        top[i][1], top[j][1] = top[j][1], top[i][1]
        edit = f"swap chunks {i} and {j}{where}"
    elif edit == "zero index":
        for chunk in top:
            if chunk[0] == "MCIN":
                chunk[1] = bytes(len(chunk[1]))
    return Tile({**files, suffix: joined(top)}, edit)


def index_agrees(release, files):
    """The tile's own index names its chunks: each MCIN entry the cell at that position, each cell header the
    position it stands at."""
    top = framed(files[""])
    at, starts = 0, {}
    for code, payload in top:
        starts.setdefault(code, []).append(at)
        at += 8 + len(payload)
    cells = [p for c, p in top if c == "MCNK"]
    index = [p for c, p in top if c == "MCIN"]
    if index:
        offsets = [struct.unpack_from("<I", index[0], 16 * i)[0] for i in range(len(index[0]) // 16)]
        assert offsets == starts.get("MCNK", []), "MCIN does not point at the cells"
    if tile_kind(release, "") in ("tile", "tile-root"):
        for i, cell in enumerate(cells):
            assert struct.unpack_from("<II", cell, 4) == (i % 16, i // 16), f"cell {i} names another position"


def stored_tile(fs, main, files, prefix):
    """Stores `files` (suffix -> bytes) as the tile (30, 31) of a new map whose main file is `main`; its stem."""
    name = fresh(prefix)
    stem = f"world\\maps\\{name}\\{name}_30_31"
    fs.add_file(f"world\\maps\\{name}\\{name}.wdt", main)
    for suffix, data in files.items():
        fs.add_file(f"{stem}{suffix}.adt", data)
    return stem


def tile_property(open_client, release, edits, examples=TILE_EXAMPLES):
    fs, _ = open_client(release)
    files = tile_files(fs, release)
    model = model_of([(tile_kind(release, s), d) for s, d in files.items()])
    description = wdt.WDT.for_version(release)
    description.root.tiles.resize(4096)
    description.root.header.flags = vostrel.formats.wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha
    main = description.root.write()

    @examples
    @given(tile_mutated(files, release, edits))
    def check(mutant):
        stem = stored_tile(fs, main, mutant, "t")
        report, ok = audited(fs, release, stem + ".adt")
        if not ok:
            return
        back = adt.ADT.for_version(release)
        back.read(fs, FileKey(stem + ".adt"), adt.AlphaFormat.highres_8bit)
        # The tile writer derives its index, offsets and required chunks, so the audit of a tile promises a
        # write that reads back as written, not the bytes of the client: a save reads back equal.
        again = FileKey(stem.rsplit("\\", 1)[0] + "\\again_30_31.adt")
        back.write(fs, again, adt.AlphaFormat.highres_8bit)
        reread = adt.ADT.for_version(release)
        reread.read(fs, again, adt.AlphaFormat.highres_8bit)
        assert reread == back
        # And the save is a fixed point: the re-read, saved again with no edit, writes the same files.
        first = saved(fs, release, str(again.path)[:-4])
        reread.write(fs, again, adt.AlphaFormat.highres_8bit)
        assert saved(fs, release, str(again.path)[:-4]) == first
        check_listed(model, [(tile_kind(release, s), d) for s, d in mutant.items()], report)
        index_agrees(release, mutant)

    with fs:
        check()


TILE_RELEASES = [E.Wotlk, E.Cata, E.Legion]


@pytest.mark.parametrize("release", TILE_RELEASES, ids=[r.name for r in TILE_RELEASES])
def test_a_tile_the_audit_passes_reads_and_lists_what_it_does_not_model(open_client, release):
    tile_property(open_client, release, ["append", "rename", "cell"])


# A sub-chunk of another file kind's cells, or a second copy of one the cell holds, must be kept in the file it
# came from and listed; two cells swapped, or a zeroed MCIN, contradict the tile's own index.
TILE_FAULTS = ["foreign cell", "swap cells", "zero index"]


@pytest.mark.parametrize("release", TILE_RELEASES, ids=[r.name for r in TILE_RELEASES])
@pytest.mark.parametrize("edit", TILE_FAULTS)
def test_a_tile_whose_index_or_cells_contradict_it_does_not_audit_ok(open_client, release, edit):
    if edit == "zero index" and release >= E.Cata:
        pytest.skip("a split root has no MCIN")
    tile_property(open_client, release, [edit], TILE_FAULT_EXAMPLES)


# --- the converse: a file the read takes is one the audit's structure stage takes --------------------------------

@st.composite
def wrong_tile(draw, files, others):
    """The tile with one of its files made wrong: emptied, cut at a byte or before a chunk, a chunk dropped, two of
    its files traded, or a file of another kind, layout or release in its place."""
    edit = draw(st.sampled_from(["empty", "cut", "cut at a chunk", "drop a chunk", "trade", "other"]))
    suffix = draw(st.sampled_from(sorted(files)))
    data, where = files[suffix], suffix or "the root"
    if edit == "trade":
        other = draw(st.sampled_from(sorted(files)))
        return Tile({**files, suffix: files[other], other: data}, f"trade {where} and {other or 'the root'}")
    if edit == "other":
        name = draw(st.sampled_from(sorted(others)))
        return Tile({**files, suffix: others[name]}, f"{name} as {where}")
    if edit == "empty":
        return Tile({**files, suffix: b""}, f"empty {where}")
    if edit == "cut":
        n = draw(st.integers(0, len(data) - 1))
        return Tile({**files, suffix: data[:n]}, f"cut {where} at {n}")
    top = framed(data)
    n = draw(st.integers(0, len(top) - 1))
    kept = top[:n] if edit == "cut at a chunk" else top[:n] + top[n + 1:]
    return Tile({**files, suffix: joined(kept)}, f"{edit} {n} of {where}")


@pytest.mark.parametrize("release", [E.Wotlk, E.Cata], ids=["single", "split"])
def test_a_tile_file_the_read_takes_is_one_the_audit_structure_stage_takes(open_client, release):
    fs, _ = open_client(release)
    files = tile_files(fs, release)
    # Files of other kinds, layouts and releases that a tile's place may hold.
    filled_tile(E.Wotlk).write(fs, FileKey("world/maps/seed/single_30_31.adt"), adt.AlphaFormat.highres_8bit)
    filled_tile(E.Cata).write(fs, FileKey("world/maps/seed/split_30_31.adt"), adt.AlphaFormat.highres_8bit)
    others = {f"a {kind}": bytes(fs.read_file(f"world\\maps\\seed\\{stem}_30_31{suffix}.adt"))
              for kind, stem, suffix in [("single file", "single", ""), ("split root", "split", ""),
                                         ("_tex0", "split", "_tex0"), ("_obj0", "split", "_obj0")]}
    others["map description"] = filled_map(release).root.write()
    others["low-resolution map"] = filled_low_resolution_map(release).write()
    description = wdt.WDT.for_version(release)
    description.root.tiles.resize(4096)
    description.root.header.flags = vostrel.formats.wdt.root.chunks.MapHeaderFlags.adt_has_big_alpha
    main = description.root.write()

    @settings(TILE_EXAMPLES, max_examples=16)
    @given(wrong_tile(files, others))
    def check(mutant):
        stem = stored_tile(fs, main, mutant, "w")
        try:
            adt.ADT.for_version(release).read(fs, FileKey(stem + ".adt"), adt.AlphaFormat.highres_8bit)
            read = True
        except vostrel.ChunkMissing as e:
            # Refused as no file of its kind: the message names one of the tile's files.
            assert any(f"{stem}{suffix}.adt".lower() in str(e).lower() for suffix in mutant), str(e)
            read = False
        except vostrel.Error:
            read = False
        report, _ = audited(fs, release, stem + ".adt")
        if read:
            assert not report.stage.startswith("structure") and report.stage != "read", report
        if report.stage.startswith("structure"):
            assert not read, report

    with fs:
        check()
