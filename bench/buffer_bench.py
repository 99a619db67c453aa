"""Vectors of numbers filled from Python buffers, against a copy of the same bytes.

Times `blp.Image(2048, 2048, pixels)` from 16 MB of RGBA bytes given as
`bytes`, as an (h, w, 4) `uint8` NumPy array and as a `memoryview`, then
`VectorFloat` built from a `float32` array and extended by one, each as a
ratio to `bytearray(data)` of the same bytes measured in the same run. Goal:
the image from bytes within 3x the copy.

    python bench/buffer_bench.py [path/to/build]
"""

from __future__ import annotations

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
sys.path.insert(0, str(BUILD / "python"))

import numpy as np  # noqa: E402

import vostrel  # noqa: E402
from timing import best_seconds  # noqa: E402
from vostrel.formats import blp  # noqa: E402

SIDE = 2048




def main() -> None:
    data = bytes(range(256)) * (SIDE * SIDE * 4 // 256)
    pixels = np.frombuffer(data, dtype=np.uint8).reshape(SIDE, SIDE, 4).copy()
    floats = np.arange(SIDE * SIDE, dtype=np.float32)
    copy = best_seconds(lambda: bytearray(data), runs=5)
    print(f"{len(data) / 1e6:.1f} MB of pixels; bytearray copy {copy * 1e3:.3f} ms")

    def extend():
        v = vostrel.VectorFloat()
        v.extend(floats)

    cases = [
        ("blp.Image from bytes", lambda: blp.Image(SIDE, SIDE, data), 3.0),
        ("blp.Image from an (h, w, 4) uint8 array", lambda: blp.Image(SIDE, SIDE, pixels), None),
        ("blp.Image from a memoryview", lambda: blp.Image(SIDE, SIDE, memoryview(data)), None),
        ("VectorFloat from a float32 array", lambda: vostrel.VectorFloat(floats), None),
        ("VectorFloat extended by a float32 array", extend, None),
    ]
    for label, run, goal in cases:
        try:
            seconds = best_seconds(run, runs=3)
        except TypeError as error:
            print(f"  {label:<42} refused ({str(error)[:60]})")
            continue
        verdict = "" if goal is None else f" (goal: within {goal:g}x)"
        print(f"  {label:<42} {seconds * 1e3:9.3f} ms  {seconds / copy:8.2f}x the copy{verdict}")


if __name__ == "__main__":
    main()
