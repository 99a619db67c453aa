"""What a save of a model with its skins through a FileSystem costs, into a fresh project directory: the best
mean of several rounds of N saves, MPQ (3.3.5) and CASC (8.x, with a listfile). Run it over two builds of the
module (PYTHONPATH) to compare them; it prints microseconds per save.

    python bench/fs_save_probe.py <build dir> [saves]
"""
import json
import pathlib
import subprocess
import sys
import tempfile
import time

import vostrel
from vostrel import Expansion as E
from vostrel import FileKey
from vostrel.formats import m2
from vostrel.fs import FileSystem, FileSystemSettings


def client(build, where, release):
    version = vostrel.to_client_version(release)
    if release == E.Wotlk:
        cmd = [build / "bin" / "make_test_mpq_chain", where / "client", "3.3.5"]
    else:
        cmd = [build / "bin" / "make_test_casc_storage", where / "client", "--root", "mfst82",
               "--version", f"{version.major}.{version.minor}.{version.patch}.{version.build}",
               "--hex-file", "101:Readme.txt:00"]
    out = subprocess.run([str(c) for c in cmd], capture_output=True, text=True)
    if out.returncode != 0 and "--version" in cmd:  # a tool that names no build
        i = cmd.index("--version")
        out = subprocess.run([str(c) for c in cmd[:i] + cmd[i + 2:]], capture_output=True, text=True)
    out.check_returncode()
    listfile = None
    if release != E.Wotlk:
        listfile = where / "listfile.csv"
        listfile.touch()
    return FileSystem.open(FileSystemSettings(json.loads(out.stdout)["client_path"], version,
                                              project_directory=str(where / "project"),
                                              listfile_csv=str(listfile) if listfile else None))


def model(release):
    model = m2.M2.for_version(release)
    model.root.name = "probe"
    model.root.vertices.resize(200)
    for _ in range(3):
        skin = model.skins.new()
        skin.profile.vertices.extend(range(200))
        skin.profile.indices.extend([0, 1, 2] * 100)
    return model


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    for release in (E.Wotlk, E.Bfa):
        with tempfile.TemporaryDirectory() as tmp:
            fs = client(build, pathlib.Path(tmp), release)
            m = model(release)
            m.write(fs, FileKey("creature/probe/probe.m2"))
            best = float("inf")
            for _ in range(5):
                start = time.perf_counter()
                for _ in range(n):
                    m.write(fs, FileKey("creature/probe/probe.m2"))
                best = min(best, (time.perf_counter() - start) / n)
            print(f"{release.name:6} save of a model with 3 skins: {best * 1e6:8.1f} us")
            fs.close()


main()
