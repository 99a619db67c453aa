"""vostrel.audit: the report as a Python value and Auditor.roundtrip over test clients of both storage kinds."""

import copy
import os
import pathlib
import json
import struct
import subprocess

import pytest

import vostrel
from vostrel import Expansion, FileKey, VectorString, versions
from vostrel.audit import Auditor, RoundtripReport
from vostrel.formats import wdl, wdt, wmo
from vostrel.fs import FileSystem, FileSystemSettings

from conftest import build_of


def test_report_construction_and_copies():
    r = RoundtripReport()
    assert (r.ok, r.stage, r.error, list(r.unknown_chunks)) == (True, "", "", [])
    chunks = VectorString(["MOHD"])
    r = RoundtripReport(False, "compare", "x", chunks)
    chunks.append("MVER")
    assert (r.ok, r.stage, r.error, list(r.unknown_chunks)) == (False, "compare", "x", ["MOHD"])
    assert list(RoundtripReport(ok=True, stage="", error="", unknown_chunks=VectorString()).unknown_chunks) == []
    # The property is a live view of the report's own list; assigning copies.
    r.unknown_chunks.append("GFID")
    assert list(r.unknown_chunks) == ["MOHD", "GFID"]
    replacement = VectorString(["ZZZZ"])
    r.unknown_chunks = replacement
    replacement.append("QQQQ")
    assert list(r.unknown_chunks) == ["ZZZZ"]
    for c in (copy.copy(r), copy.deepcopy(r)):
        c.stage = "other"
        c.unknown_chunks.append("MOGP")
        assert (r.stage, list(r.unknown_chunks)) == ("compare", ["ZZZZ"])
        assert (c.ok, c.error) == (r.ok, r.error)


@pytest.mark.parametrize("args", [
    (1, "s", "e", VectorString()),          # ok must be a bool
    (True, b"s", "e", VectorString()),
    (True, "s", "e"),                       # every field is required
])
def test_report_constructor_refuses_wrong_types(args):
    with pytest.raises(TypeError):
        RoundtripReport(*args)


MPQ = {Expansion.Wotlk: "3.3.5"}
CASC = {Expansion.Legion: "legacy"}


def open_client(build_dir, tmp_path, expansion):
    if expansion in MPQ:
        tool, args = build_dir / "bin" / "make_test_mpq_chain", [MPQ[expansion]]
    else:
        tool, args = build_dir / "bin" / "make_test_casc_storage", ["--root", CASC[expansion], "--version",
                                                                    build_of(expansion), "--hex-file",
                                                                    "100:Readme.txt:00"]
    if not tool.exists():
        pytest.skip(f"{tool.name} is not built")
    out = subprocess.run([str(tool), str(tmp_path / "client"), *args], capture_output=True, text=True, check=True)
    (tmp_path / "project").mkdir()
    return FileSystem.open(FileSystemSettings(json.loads(out.stdout)["client_path"],
                                              vostrel.to_client_version(expansion),
                                              project_directory=tmp_path / "project",
                                              listfile_csv=tmp_path / "listfile.csv"))


@pytest.fixture(params=[Expansion.Wotlk, Expansion.Legion], ids=["mpq", "casc"])
def client(request, build_dir, tmp_path):
    (tmp_path / "listfile.csv").write_text("")
    with open_client(build_dir, tmp_path, request.param) as fs:
        yield fs, vostrel.to_client_version(request.param), request.param


def small_object(expansion, n_groups=2):
    w = wmo.WMO.for_version(expansion)
    for i in range(n_groups):
        w.root.group_infos.new().flags = i
        w.groups.new().body.indices.extend([0, 1, 2])
    return w


def chunk(code, payload):
    """A chunk as world objects and map files store it: the code's letters back to front."""
    return code[::-1] + struct.pack("<I", len(payload)) + payload


def map_files(shift=0):
    """A map description marking one tile, and a low-resolution map whose tile
    table points at its one heightmap (`shift` bytes past its header)."""
    version = chunk(b"MVER", struct.pack("<I", 18))
    wdt = version + chunk(b"MPHD", bytes(32)) + chunk(b"MAIN", struct.pack("<II", 1, 0) + bytes(8 * 4095))
    heightmap_at = len(version) + 8 + 4 * 4096
    wdl = version + chunk(b"MAOF", struct.pack("<I", heightmap_at + shift) + bytes(4 * 4095))
    return wdt, wdl + chunk(b"MARE", bytes(2 * (17 * 17 + 16 * 16)))


def test_a_sweep_of_what_the_library_wrote(client):
    fs, version, expansion = client
    small_object(expansion).write(fs, FileKey("World/WMO/Hut.wmo"))
    fs.add_file("World/WMO/Empty.wmo", b"")
    fs.add_file("Interface/readme.txt", b"text")
    wdt, wdl = map_files()
    fs.add_file("World/Maps/Field/Field.wdt", wdt + chunk(b"ZZZZ", b"z"))
    fs.add_file("World/Maps/Field/Field.wdl", wdl)
    fs.add_file("World/Maps/Moved/Moved.wdl", map_files(shift=8)[1])
    fs.add_file("World/Maps/Field/Field_1_2.adt", b"")
    paths = ["World/WMO/Hut.wmo", "world\\wmo\\hut_001.wmo", "World/WMO/Empty.wmo", "Interface/readme.txt",
             "World/Maps/Field/Field.wdt", "World/Maps/Field/Field.wdl", "World/Maps/Field/Field_occ.wdt",
             "World/Maps/Moved/Moved.wdl", "World/Maps/Field/Field_1_2.adt", "World/Maps/Moved/Moved_1_2.adt",
             "World/Maps/Field/Field_1_2_tex0.adt"]
    reports = {p: Auditor.roundtrip(fs, p, version) for p in paths}
    outcomes = {p: (r.ok, r.stage, r.error) for p, r in reports.items()}
    assert outcomes == {"World/WMO/Hut.wmo": (True, "", ""),
                        "world\\wmo\\hut_001.wmo": (True, "skipped:wmo-group", ""),
                        "World/WMO/Empty.wmo": (True, "skipped:empty-file", ""),
                        "Interface/readme.txt": (True, "skipped:unknown-format", ""),
                        "World/Maps/Field/Field.wdt": (True, "", ""),
                        "World/Maps/Field/Field.wdl": (True, "", ""),
                        "World/Maps/Field/Field_occ.wdt": (True, "skipped:aux-wdt", ""),
                        # The table pointed at the heightmap's payload; the rewrite points at its header.
                        "World/Maps/Moved/Moved.wdl": (False, "compare", "first divergence at 0x14 inside chunk MAOF "
                                                                         f"(sizes {len(wdl)} vs {len(wdl)})"),
                        # Tiles: an empty file is skipped, and so is a tile whose map has no description.
                        "World/Maps/Field/Field_1_2.adt": (True, "skipped:empty-file", ""),
                        "World/Maps/Moved/Moved_1_2.adt": (True, "skipped:no-map-wdt", ""),
                        "World/Maps/Field/Field_1_2_tex0.adt": (True, "skipped:adt-split-file", "")}
    assert list(reports["World/Maps/Field/Field.wdt"].unknown_chunks) == ["ZZZZ"]
    # The same call through an instance, by keyword.
    again = Auditor().roundtrip(fs=fs, path="World/WMO/Hut.wmo", version=version)
    assert (again.ok, again.stage) == (True, "")
    missing = Auditor.roundtrip(fs, "World/WMO/Missing.wmo", version)
    assert (missing.ok, missing.stage) == (False, "root read") and "missing.wmo" in missing.error
    unknown = Auditor.roundtrip(fs, "World/WMO/Hut.wmo", vostrel.ClientVersion(3, 3, 5, 1))
    assert (unknown.ok, unknown.stage) == (False, "dispatch")
    with pytest.raises(TypeError):
        Auditor.roundtrip(fs, b"World/WMO/Hut.wmo", version)


def test_an_audit_fails_wherever_the_read_refuses(client):
    fs, version, expansion = client
    wdt_bytes, wdl_bytes = map_files()
    old = chunk(b"MVER", struct.pack("<I", 17))
    root, groups = small_object(expansion).root.write(), [g.write() for g in small_object(expansion).groups]
    cases = {
        # path: (its files, the whole entity read, the stage, the audit's message)
        "World/Maps/Old/Old.wdt": ({"": old + wdt_bytes[12:]}, wdt.WDT, "parse", "WDT MVER is 17, expected 18"),
        "World/Maps/Old/Old.wdl": ({"": old + wdl_bytes[12:]}, wdl.WDL, "parse", "WDL MVER is 17, expected 18"),
        "World/WMO/Old.wmo": ({"": chunk(b"MVER", struct.pack("<I", 16)) + root[12:]}, wmo.WMO, "root parse",
                              "root MVER is 16, expected 17"),
        # One empty group file fails the object, however many groups follow it.
        "World/WMO/Hollow.wmo": ({"": root, "_000": b"", "_001": groups[1]}, wmo.WMO, "group 0 parse",
                                 "required chunk MVER is absent"),
    }
    for path, (files, family, stage, message) in cases.items():
        for suffix, data in files.items():
            fs.add_file(path[:-4] + suffix + path[-4:], data)
        report = Auditor.roundtrip(fs, path, version)
        assert (report.ok, report.stage, report.error) == (False, stage, message), path
        with pytest.raises(vostrel.Error, match=message):
            family.for_version(expansion).read(fs, FileKey(path))


def test_text_from_damaged_files_reads_escaped(client):
    fs, version, expansion = client
    root = small_object(expansion, n_groups=0).root.write()
    # An unknown chunk whose code is no text: listed with its bytes escaped.
    fs.add_file("World/WMO/Odd.wmo", root + b"\x01AB\xff" + struct.pack("<I", 2) + b"zz")
    odd = Auditor.roundtrip(fs, "World/WMO/Odd.wmo", version)
    assert (odd.ok, list(odd.unknown_chunks)) == (True, ["\\xffBA\\x01"])
    # The same code in a chunk that overruns the file: the parser's message reads escaped too.
    fs.add_file("World/WMO/Cut.wmo", root + b"\x01AB\xff" + struct.pack("<I", 99) + b"zz")
    cut = Auditor.roundtrip(fs, "World/WMO/Cut.wmo", version)
    assert (cut.ok, cut.stage) == (False, "root parse")
    assert cut.error == f"chunk \\xffBA\\x01 at offset {len(root):#x}: size 99 overruns the buffer"


def test_read_edit_save_and_audit_again(client):
    fs, version, expansion = client
    small_object(expansion).write(fs, FileKey("World/WMO/Edit.wmo"))
    w = wmo.WMO.for_version(expansion)
    w.read(fs, FileKey("World/WMO/Edit.wmo"))
    w.groups[1].body.indices.extend([2, 1, 0])
    w.write(fs, FileKey("World/WMO/Edit.wmo"))
    report = Auditor.roundtrip(fs, "World/WMO/Edit.wmo", version)
    assert (report.ok, report.stage, report.error) == (True, "", "")
    back = wmo.WMO.for_version(expansion)
    back.read(fs, FileKey("World/WMO/Edit.wmo"))
    assert list(back.groups[1].body.indices) == [0, 1, 2, 2, 1, 0]


SAMPLES = {"3.3.5/Rabbit.m2": "creature/rabbit/rabbit.m2", "3.3.5/Rabbit00.skin": "creature/rabbit/rabbit00.skin",
           "3.3.5/RabbitSkin.blp": "creature/rabbit/rabbitskin.blp", "3.3.5/trolltent.wmo": "world/wmo/trolltent.wmo",
           "3.3.5/trolltent_000.wmo": "world/wmo/trolltent_000.wmo", "3.3.5/Sample.dbc": "dbfilesclient/sample.dbc",
           "3.3.5/Azeroth.wdt": "world/maps/azeroth/azeroth.wdt",
           "3.3.5/Azeroth_38_46.adt": "world/maps/azeroth/azeroth_38_46.adt"}


def test_real_files_audit_clean_through_a_project_directory(build_dir, tmp_path):
    root = os.environ.get("VOSTREL_SAMPLES")
    if not root:
        pytest.skip("VOSTREL_SAMPLES is not set")
    (tmp_path / "listfile.csv").write_text("")
    with open_client(build_dir, tmp_path, Expansion.Wotlk) as fs:
        for sample, path in SAMPLES.items():
            fs.add_file(path, (pathlib.Path(root) / sample).read_bytes())
        reports = {p: Auditor.roundtrip(fs, p, versions.wotlk) for p in SAMPLES.values()}
    outcomes = {p: (r.ok, r.stage, r.error) for p, r in reports.items()}
    assert outcomes == {"creature/rabbit/rabbit.m2": (True, "", ""),
                        "creature/rabbit/rabbit00.skin": (True, "skipped:unknown-format", ""),
                        "creature/rabbit/rabbitskin.blp": (True, "", ""),
                        "world/wmo/trolltent.wmo": (True, "", ""),
                        "world/wmo/trolltent_000.wmo": (True, "skipped:wmo-group", ""),
                        "dbfilesclient/sample.dbc": (True, "skipped:unknown-format", ""),
                        "world/maps/azeroth/azeroth.wdt": (True, "", ""),
                        "world/maps/azeroth/azeroth_38_46.adt": (True, "", "")}
    # The client's tile holds no chunk its reader leaves unmodelled.
    assert list(reports["world/maps/azeroth/azeroth_38_46.adt"].unknown_chunks) == []
