"""Saves through a FileSystem: N saves of one model with its skin into a project directory, on an MPQ client
(3.3.5) and a CASC client (8.x), timed whole: run it before and after a change to what a save pays for its commit
(the project directory's lock, the commit's journal) and compare the figures of one machine.

    python bench/fs_save_probe.py <build dir> [N]"""
import json
import pathlib
import subprocess
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1]).resolve()
sys.path.insert(0, str(build / "python"))
import vostrel  # noqa: E402
from vostrel import Expansion as E  # noqa: E402
from vostrel import FileKey  # noqa: E402
from vostrel.formats import m2  # noqa: E402
from vostrel.fs import FileSystem, FileSystemSettings  # noqa: E402

N = int(sys.argv[2]) if len(sys.argv) > 2 else 300


def open_client(where, release):
    if release == E.Wotlk:
        tool, args = build / "bin" / "make_test_mpq_chain", ["3.3.5"]
    else:
        tool, args = build / "bin" / "make_test_casc_storage", ["--root", "mfst82", "--hex-file", "101:Readme.txt:00"]
    out = subprocess.run([str(tool), str(where / "client"), *args], capture_output=True, text=True, check=True)
    listfile = None
    if release != E.Wotlk:
        listfile = where / "listfile.csv"
        listfile.touch()
    return FileSystem.open(FileSystemSettings(json.loads(out.stdout)["client_path"], vostrel.to_client_version(release),
                                              project_directory=where / "project", listfile_csv=listfile))


def model(release):
    m = m2.M2.for_version(release)
    m.root.name = "probe"
    m.root.vertices.resize(64)
    skin = m.skins.new()
    skin.profile.vertices.extend(range(64))
    skin.profile.indices.extend([0, 1, 2] * 32)
    return m


def best(run, rounds=3):
    return min(run() for _ in range(rounds))


for release in (E.Wotlk, E.Bfa):
    with tempfile.TemporaryDirectory() as tmp:
        fs = open_client(pathlib.Path(tmp), release)
        m = model(release)
        key = FileKey("creature/probe/probe.m2")
        m.write(fs, key)

        def saves():
            start = time.perf_counter()
            for _ in range(N):
                m.write(fs, key)
            return (time.perf_counter() - start) / N

        print(f"{release.name:6} save of a model and its skin: {best(saves) * 1e6:8.1f} us  ({N} saves, best of 3)")
        fs.close()
