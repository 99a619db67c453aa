"""NumPy's own floor under m2_facade_bench's keyframe walk.

Runs the walk of m2_facade_bench (every bone's translation keyframes of every
sequence taken with np.asarray) over the model, and the same loop over plain
Python objects of the same shape: bones with a `translation` whose
`timestamps` and `values` are lists of objects that NumPy turns into arrays of
the same dtypes and lengths. Each is timed after the same native read, in the
same process, and printed as the benchmark's ratio (read + walk) / read:

- `capsule`: each object holds a ready `__array_struct__` capsule of the
  export's form (a dtype object as its descr) in its instance dictionary: what
  NumPy costs for an exporter that spends nothing of its own;
- `slot`: the same capsule in a slot, found through the object's class as the
  model's own attribute is;
- `ndarray`: the lists hold NumPy arrays, which np.asarray hands back as they
  are: the cost of the loop alone.

    python bench/m2_facade_floor.py [path/to/build]
"""

from __future__ import annotations

import ctypes

import m2_facade_bench as facade  # first: it puts the build's module on the path
import numpy as np
from timing import best_seconds
from vostrel.formats import m2


class ArrayStruct(ctypes.Structure):
    # NumPy's array structure interface, version 2.
    _fields_ = [("two", ctypes.c_int), ("nd", ctypes.c_int), ("typekind", ctypes.c_char),
                ("itemsize", ctypes.c_int), ("flags", ctypes.c_int), ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
                ("strides", ctypes.POINTER(ctypes.c_ssize_t)), ("data", ctypes.c_void_p), ("descr", ctypes.c_void_p)]


CONTIGUOUS, ALIGNED, NOT_SWAPPED, WRITEABLE, HAS_DESCR = 0x0001, 0x0100, 0x0200, 0x0400, 0x0800
capsule_new = ctypes.pythonapi.PyCapsule_New
capsule_new.restype = ctypes.py_object
capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


class Plain:
    pass


class SlotHolder:
    # The capsule in a slot: found through the class, as an exporter's attribute is.
    __slots__ = ("__array_struct__",)


def ready_capsule(array: np.ndarray, keep: list, holder) -> object:
    shape = (ctypes.c_ssize_t * 1)(array.shape[0])
    struct = ArrayStruct(2, 1, b"V", array.dtype.itemsize, CONTIGUOUS | ALIGNED | NOT_SWAPPED | WRITEABLE | HAS_DESCR,
                         shape, None, array.ctypes.data, id(array.dtype))
    keep.append((shape, struct, array))
    holder.__array_struct__ = capsule_new(ctypes.addressof(struct), None, None)
    return holder


def plain_model(model, kind: str, keep: list) -> Plain:
    bones = []
    for bone in model.root.bones:
        translation = Plain()
        for name in ("timestamps", "values"):
            arrays = [np.array(x) for x in getattr(bone.translation, name)]
            if kind != "ndarray":
                arrays = [ready_capsule(a, keep, Plain() if kind == "capsule" else SlotHolder()) for a in arrays]
            setattr(translation, name, arrays)
        plain = Plain()
        plain.translation = translation
        bones.append(plain)
    root = Plain()
    root.bones = bones
    out = Plain()
    out.root = root
    return out


def main() -> None:
    with facade.written_model() as (fs, key):
        model = m2.M2Wotlk()
        model.read(fs, key)
        keep: list = []
        walked = {"model": model, **{kind: plain_model(model, kind, keep) for kind in ("capsule", "slot", "ndarray")}}

        def native_load():
            model.read(fs, key)

        def load_and_walk(target):
            def run():
                model.read(fs, key)
                return facade.walk_keyframes(target)
            return run

        expected = 2 * facade.BONES * facade.SEQUENCES * facade.KEYS
        runs = {name: load_and_walk(target) for name, target in walked.items()}
        for name, run in runs.items():
            assert run() == expected, name
        native = best_seconds(native_load, min_total=0.5, runs=5)
        seconds = {name: best_seconds(run, min_total=0.5, runs=5) for name, run in runs.items()}
    print(f"keyframe walk, {facade.BONES} bones x {facade.SEQUENCES} sequences, against the native read "
          f"({native * 1e3:.3f} ms)")
    for name, what in (("model", "the model's views"), ("capsule", "plain objects with ready capsules"),
                       ("slot", "ready capsules in slots"), ("ndarray", "plain lists of NumPy arrays")):
        print(f"  read + walk of {what:36} {seconds[name] * 1e3:8.3f} ms  ratio {seconds[name] / native:.2f}x")


if __name__ == "__main__":
    main()
