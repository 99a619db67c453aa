"""A 3.3.5 terrain tile read from Python, against the same read in C++, in one run.

Places a tile in the project directory of a 3.3.5 MPQ chain made by the test
tools: the real Azeroth_38_46.adt when VOSTREL_SAMPLES names the sample folder,
else a whole synthetic tile written through the module (256 cells of two
layers with 8-bit alpha maps). Then, in turns so that both see the same load
of the machine, times:

- the C++ read: ADT<3.3.5>::read through a FileSystem, in the native timing
  entry point bench_adt_read_bench (its own process, best of its reads);
- the Python read: ADTWotlk.read(fs, key, alpha) through the module.

The native side keeps large blocks on the heap (glibc's mallopt), the best a
long-running tool's allocator ends up doing; the Python side runs as a
user's plain interpreter does, with glibc's own settings, so that what a
read allocates and hands back to the kernel shows in the ratio. Prints
both in milliseconds and their ratio. Goals: within 1.2x, and the real tile
well under 10 ms.

    python bench/adt_python_bench.py [path/to/build]
"""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
sys.path.insert(0, str(BUILD / "python"))

import vostrel  # noqa: E402
from vostrel import FileKey, versions  # noqa: E402
from vostrel.formats import adt  # noqa: E402
from vostrel.formats.adt import chunks as ch  # noqa: E402
from vostrel.fs import FileSystem, FileSystemSettings  # noqa: E402

TILE = "world\\maps\\bench\\bench_38_46.adt"
ROUNDS = 5
READS = 20


def best_ms(fn, reads=READS):
    best = float("inf")
    for _ in range(reads):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def synthetic_tile() -> adt.ADTWotlk:
    t = adt.ADTWotlk()
    t.textures.add("tileset\\bench\\a.blp")
    t.textures.add("tileset\\bench\\b.blp")
    t.chunks.resize(256)
    for i, c in enumerate(t.chunks):
        c.header.index_x, c.header.index_y = i % 16, i // 16
        c.heights.extend([float(i % 9)] * 145)
        c.normals.extend([ch.MCNREntry(normal=vostrel.ArraySignedCharx3([0, 0, 127]))] * 145)
        c.layers.extend([ch.SMLayer(), ch.SMLayer(texture_id=1, flags=ch.LayerFlags.use_alpha_map)])
        c.alpha_maps.extend([[], [(x * 7 + i) % 256 for x in range(4096)]])
    return t


def main() -> None:
    chain = BUILD / "bin" / "make_test_mpq_chain"
    native = BUILD / "bench" / "bench_adt_read_bench"
    samples = os.environ.get("VOSTREL_SAMPLES")
    with tempfile.TemporaryDirectory() as tmp:
        where = pathlib.Path(tmp)
        out = subprocess.run([str(chain), str(where / "client"), "3.3.5"], capture_output=True, text=True, check=True)
        client = json.loads(out.stdout)["client_path"]
        project = where / "project"
        project.mkdir()
        with FileSystem.open(FileSystemSettings(client, versions.wotlk, project_directory=project)) as fs:
            if samples:
                what = "the real Azeroth_38_46.adt"
                alpha = adt.AlphaFormat.lowres_4bit  # Azeroth's main file sets neither big-alpha flag
                fs.add_file(TILE, (pathlib.Path(samples) / "3.3.5" / "Azeroth_38_46.adt").read_bytes())
            else:
                what = "a synthetic tile (set VOSTREL_SAMPLES for the real one)"
                alpha = adt.AlphaFormat.highres_8bit
                synthetic_tile().write(fs, FileKey(TILE), alpha)
            key = FileKey(TILE)
            tile = adt.ADTWotlk()
            tile.read(fs, key, alpha)
            assert len(tile.chunks) == 256
            size = (project / TILE.replace("\\", "/")).stat().st_size
            native_ms = python_ms = float("inf")
            for _ in range(ROUNDS):
                run = subprocess.run([str(native), client, str(project), TILE, str(int(alpha)), str(READS)],
                                     capture_output=True, text=True, check=True)
                native_ms = min(native_ms, float(run.stdout))
                python_ms = min(python_ms, best_ms(lambda: tile.read(fs, key, alpha)))
    print(f"terrain tile read through a FileSystem: {what}, {size / 1e3:.1f} KB")
    print(f"  C++ read (ADT<3.3.5>::read)      {native_ms:8.3f} ms")
    print(f"  Python read (ADTWotlk.read)      {python_ms:8.3f} ms")
    print(f"  ratio {python_ms / native_ms:.2f}x (goal: within 1.2x; the real tile well under 10 ms)")


if __name__ == "__main__":
    main()
