"""Element access from Python: what a script pays to walk a real model.

Reads the real 3.3.5 model of VOSTREL_SAMPLES (3.3.5/Rabbit.m2) into its
body class, then times, in the same run:

- the walk: every vertex's fields (position, bone weights and indices, normal,
  texture coordinates), every bone's fields and translation keys, every
  sequence's fields, read as a script reads them;
- the single operations the walk is made of: an element view, a member read,
  iterating a 4-byte fixed-length array, a NumPy export of a record vector and
  of a float vector.

Beside each single operation it prints what the same operation costs on
nanobind's own classes of the same shapes (bench/nanobind_reference, built with
the benchmarks): a bound vector's element, a member, a std::array member
(which nanobind hands out as a new list) and the NumPy export of a float
vector and of a three-float record vector (as an (n, 3) float array: nanobind
has no structured dtypes). Each figure is the best of several runs; each ratio's
goal is 1.2.

    VOSTREL_SAMPLES=../shared/samples python bench/element_access_bench.py [path/to/build]
"""

from __future__ import annotations

import os
import pathlib
import sys
import timeit

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
sys.path.insert(0, str(BUILD / "python"))
sys.path.insert(0, str(BUILD / "bench"))

import numpy as np  # noqa: E402

import nanobind_reference as ref  # noqa: E402
import vostrel  # noqa: E402
from vostrel.formats import m2  # noqa: E402


def best(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=7)) / number


def main():
    samples = os.environ.get("VOSTREL_SAMPLES")
    if not samples:
        sys.exit("set VOSTREL_SAMPLES to the folder of the real sample files")
    data = (pathlib.Path(samples) / "3.3.5" / "Rabbit.m2").read_bytes()
    root = m2.root.M2Root.for_version(vostrel.Expansion.Wotlk)
    root.read(data)

    def walk():
        n = 0.0
        for vert in root.vertices:
            p = vert.pos
            n += p.x + p.y + p.z + sum(vert.bone_weights) + sum(vert.bone_indices) + vert.normal.x
            for t in vert.tex_coords:
                n += t.x + t.y
        for b in root.bones:
            n += b.key_bone_id + b.flags + b.parent_bone + b.pivot.x
            for keys in b.translation.values:
                n += len(keys)
        for s in root.sequences:
            n += s.id + s.duration + s.flags + s.blend_time
        return n

    print(f"walk of {len(root.vertices)} vertices, {len(root.bones)} bones, {len(root.sequences)} sequences: "
          f"{best(walk, 20) * 1e3:.2f} ms")
    vertices = root.vertices
    vertex = vertices[0]
    weights = vertex.bone_weights
    position = vertex.pos
    points = vostrel.VectorC3Vector([vostrel.formats.common.C3Vector(1, 2, 3)] * 100)
    floats = vostrel.VectorFloat([1.0] * 300)

    ref_vertices = ref.Vertices([ref.Vertex() for _ in range(len(vertices))])
    ref_vertex = ref_vertices[0]
    ref_position = ref_vertex.pos
    ref_points = ref.Points([ref.Point(1, 2, 3)] * 100)
    ref_floats = ref.Floats([1.0] * 300)
    print(f"  {'':45s} {'vostrel':>10s} {'nanobind':>10s} {'ratio':>7s}")
    # Every operation is bound at 1.2 times what nanobind's own classes cost
    # for it; the NumPy exports share nanobind's cost: the buffer and the array object.
    goal = 1.2
    for name, ours, theirs in [
        ("element view (vertices[0])", lambda: vertices[0], lambda: ref_vertices[0]),
        ("member read (pos.x)", lambda: position.x, lambda: ref_position.x),
        ("4-byte array iteration (list(bone_weights))", lambda: list(weights),
         lambda: list(ref_vertex.bone_weights)),
        ("NumPy export, 100 three-float records", lambda: np.asarray(points), lambda: np.asarray(ref_points)),
        ("NumPy export, 300 float", lambda: np.asarray(floats), lambda: np.asarray(ref_floats)),
    ]:
        t_ours, t_theirs = best(ours, 20000), best(theirs, 20000)
        print(f"  {name:45s} {t_ours * 1e6:7.3f} us {t_theirs * 1e6:7.3f} us {t_ours / t_theirs:6.2f}x (goal <= {goal})")

if __name__ == "__main__":
    main()
