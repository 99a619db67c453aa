"""The whole Python surface, pinned: every name, its order, signature and
docstring, against the reference in golden/vostrel.surface (see surface.py
for how to regenerate it after an intended change)."""

import difflib
import os
import subprocess
import sys
from pathlib import Path

import vostrel

HERE = Path(__file__).parent
GOLDEN = HERE / "golden" / "vostrel.surface"


def test_the_module_surface_is_the_reference():
    # A fresh interpreter: some modules create classes on first use (the
    # per-era database tables), which the other tests of this run may have done.
    env = dict(os.environ, PYTHONPATH=str(Path(vostrel.__file__).resolve().parent))
    got = subprocess.run([sys.executable, str(HERE / "surface.py")], env=env, check=True, capture_output=True,
                         text=True).stdout
    expected = GOLDEN.read_text()
    if got != expected:
        diff = difflib.unified_diff(expected.splitlines(), got.splitlines(), "reference", "module", n=2, lineterm="")
        lines = list(diff)
        shown = "\n".join(lines[:120])
        raise AssertionError(f"the module's surface differs from {GOLDEN.name} ({len(lines)} diff lines):\n{shown}")
