"""A whole 3.3.5 model loaded from Python, against the same load in C++.

Writes a large synthetic model (the shape of bench_m2_whole_bench: 120 bones,
40 sequences of which 20 live in .anim files, 4 keys per sequence, 8000
vertices, 4 skins) through the facade into the project directory of a 3.3.5
MPQ chain, then times two things in the same run:

- the C++ load: `M2.read(fs, key)` alone, which runs the native whole-model
  reader from one call (file reads, .anim and .skin decoding);
- the Python load: the same read, then every bone's translation keyframes of
  every sequence taken as NumPy arrays (timestamps and values).

Prints the ratio of the second to the first. Goal: within 8x. The walk takes
9,600 arrays, each an element view, the capsule of its pinned storage and a
NumPy array, against a native read that decodes them in bulk.

    python bench/m2_facade_bench.py [path/to/build]
"""

from __future__ import annotations

import contextlib
import json
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
sys.path.insert(0, str(BUILD / "python"))

import numpy as np  # noqa: E402

import vostrel  # noqa: E402
from timing import best_seconds  # noqa: E402
from vostrel import FileKey, versions  # noqa: E402
from vostrel.formats import m2  # noqa: E402
from vostrel.formats.common import C3Vector  # noqa: E402
from vostrel.fs import FileSystem, FileSystemSettings  # noqa: E402

EXTERNAL_KEYS = 20
SEQUENCES = 2 * EXTERNAL_KEYS  # every other one in the model
BONES = 120
KEYS = 4
VERTICES = 8000
SKINS = 4
KEY = "Creature/Bench/Bench.m2"




def build_model() -> m2.M2Wotlk:
    model = m2.M2Wotlk()
    root = model.root
    root.name = "bench"
    root.sequences.resize(SEQUENCES)
    for s, seq in enumerate(root.sequences):
        seq.id = s // 2
        seq.flags = 0x20 if s % 2 else 0
    root.bones.resize(BONES)
    timestamps = [[k * 100 for k in range(KEYS)]] * SEQUENCES
    for i, bone in enumerate(root.bones):
        bone.translation.timestamps = timestamps
        bone.translation.values = [[C3Vector(i, s, k) for k in range(KEYS)] for s in range(SEQUENCES)]
        bone.rotation.timestamps = [[0, 500]] * SEQUENCES
        quats = [m2.root.record.M2CompQuat(0, 0, 0, 32767), m2.root.record.M2CompQuat(1, 2, 3, 32767)]
        bone.rotation.values = [quats] * SEQUENCES
    root.vertices.resize(VERTICES)
    for lod in range(SKINS):
        n = VERTICES >> lod
        profile = model.skins.new().profile
        profile.vertices = range(n)
        profile.indices.resize(n * 3)
        profile.bones.resize(n)
        profile.submeshes.resize(4)
        profile.batches.resize(4)
    return model


def walk_keyframes(model) -> int:
    count = 0
    for bone in model.root.bones:
        translation = bone.translation
        for times, values in zip(translation.timestamps, translation.values):
            t = np.asarray(times)
            v = np.asarray(values)
            count += t.shape[0] + v.shape[0]
    return count


@contextlib.contextmanager
def written_model():
    """The 3.3.5 MPQ chain with build_model() written into its project
    directory: yields the open FileSystem and the model's key."""
    tool = BUILD / "bin" / "make_test_mpq_chain"
    with tempfile.TemporaryDirectory() as tmp:
        where = pathlib.Path(tmp)
        out = subprocess.run([str(tool), str(where / "client"), "3.3.5"], capture_output=True, text=True, check=True)
        client = json.loads(out.stdout)["client_path"]
        (where / "project").mkdir()
        settings = FileSystemSettings(client, versions.wotlk, project_directory=where / "project")
        with FileSystem.open(settings) as fs:
            build_model().write(fs, FileKey(KEY))
            yield fs, FileKey(KEY)


def main() -> None:
    with written_model() as (fs, key):
        model = m2.M2Wotlk()

        def native_load():
            model.read(fs, key)

        def python_load():
            model.read(fs, key)
            return walk_keyframes(model)

        native_load()
        assert len(model.root.bones) == BONES and len(model.skins) == SKINS
        assert python_load() == 2 * BONES * SEQUENCES * KEYS
        native = best_seconds(native_load, min_total=0.5, runs=5)
        python = best_seconds(python_load, min_total=0.5, runs=5)
    print(f"whole 3.3.5 model, {BONES} bones x {SEQUENCES} sequences, {SKINS} skins, {VERTICES} vertices")
    print(f"  C++ load (M2.read)                          {native * 1e3:8.3f} ms")
    print(f"  Python load (read + every bone's keyframes) {python * 1e3:8.3f} ms")
    print(f"  ratio {python / native:.2f}x (goal: within 8x)")


if __name__ == "__main__":
    main()
