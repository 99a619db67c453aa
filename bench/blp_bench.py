"""BLP decoding against Pillow, measured in the same run.

Writes 1024x1024 textures in every encoding with the native benchmark
(bench_blp_bench --write-dir), then times read + decode of level 0:

- palettized (alpha depth 0, 1, 4, 8) and BGRA: ours against Pillow's BLP
  plugin on the same files (goal: at least 20x as fast);
- DXT1, DXT3, DXT5 and BC5: ours against Pillow's block decoder behind its
  DDS support, fed the same blocks in a DDS file (goal: at least as fast).

Ours runs through the vostrel module when it is importable and offers
vostrel.formats.blp, else through the native benchmark's --decode mode.
Pillow is a benchmark-only dependency: pip install -r bench/requirements.txt

    python bench/blp_bench.py [path/to/bench_blp_bench]
"""

from __future__ import annotations

import io
import pathlib
import struct
import subprocess
import sys
import tempfile

from PIL import Image
from timing import best_seconds

ROOT = pathlib.Path(__file__).resolve().parent.parent
PALETTIZED = ["palettized0", "palettized1", "palettized4", "palettized8", "bgra"]
BLOCKS = {"dxt1": b"DXT1", "dxt3": b"DXT3", "dxt5": b"DXT5", "bc5": b"ATI2"}




def level0(blp: bytes) -> tuple[int, int, bytes]:
    width, height = struct.unpack_from("<II", blp, 12)
    offset, size = struct.unpack_from("<I", blp, 20)[0], struct.unpack_from("<I", blp, 84)[0]
    return width, height, blp[offset : offset + size]


def dds(fourcc: bytes, width: int, height: int, blocks: bytes) -> bytes:
    caps, pixel_flags = 0x1000, 0x4  # DDSCAPS_TEXTURE, DDPF_FOURCC
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000  # caps, height, width, pixel format, linear size
    header = struct.pack("<4sIIIIIII44x", b"DDS ", 124, flags, height, width, len(blocks), 0, 1)
    header += struct.pack("<II4sIIIII", 32, pixel_flags, fourcc, 0, 0, 0, 0, 0)
    header += struct.pack("<IIIII", caps, 0, 0, 0, 0)
    return header + blocks


def pillow_decode(data: bytes):
    def run():
        with Image.open(io.BytesIO(data)) as im:
            im.load()

    return run


class Ours:
    def __init__(self, bench: pathlib.Path):
        self.bench = bench
        try:
            from vostrel.formats import blp as module  # type: ignore

            self.module = module
        except Exception:  # the module or its texture part is not built
            self.module = None

    @property
    def via(self) -> str:
        return "vostrel module" if self.module else "native benchmark"

    def megapixels_per_second(self, path: pathlib.Path, data: bytes, megapixels: float) -> float:
        if self.module is not None:
            module = self.module

            def run():
                texture = module.BLP()
                texture.read(data)
                texture.decode()

            return megapixels / best_seconds(run)
        out = subprocess.run([str(self.bench), "--decode", str(path), "40"], check=True, capture_output=True, text=True)
        return float(out.stdout.strip())


def main() -> int:
    bench = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build-blp" / "bench" / "bench_blp_bench"
    if not bench.exists():
        print(f"native benchmark not found at {bench}; build the bench_blp_bench target first")
        return 1
    ours = Ours(bench)
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        subprocess.run([str(bench), "--write-dir", str(folder)], check=True)
        print(f"read + decode of level 0, 1024x1024; ours through the {ours.via}")
        print(f"  {'encoding':<12} {'ours MP/s':>10} {'Pillow MP/s':>12} {'ratio':>8}  reference (goal)")
        for name in PALETTIZED + list(BLOCKS):
            path = folder / f"{name}.blp"
            data = path.read_bytes()
            width, height, blocks = level0(data)
            megapixels = width * height / 1e6
            if name in BLOCKS:
                reference, goal = dds(BLOCKS[name], width, height, blocks), 1.0
                label = "Pillow DDS block decoder"
            else:
                reference, goal = data, 20.0
                label = "Pillow BLP plugin"
            try:
                pillow = megapixels / best_seconds(pillow_decode(reference))
            except Exception as error:  # Pillow may not read every encoding
                print(f"  {name:<12} {'':>10} {'':>12} {'':>8}  {label}: unreadable ({error})")
                if name != "bgra":
                    continue
                # Pillow's raw BGRA unpacker on the same payload stands in, without a goal.
                label, goal = "Pillow raw BGRA unpacker", None
                pillow = megapixels / best_seconds(
                    lambda: Image.frombuffer("RGBA", (width, height), blocks, "raw", "BGRA", 0, 1).load())
            mine = ours.megapixels_per_second(path, data, megapixels)
            ratio = mine / pillow
            if goal is None:
                verdict = "(no goal)"
            else:
                verdict = f"(>= {goal:g}x) " + ("ok" if ratio >= goal else "BELOW GOAL")
            print(f"  {name:<12} {mine:>10.1f} {pillow:>12.1f} {ratio:>7.1f}x  {label} {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
