import subprocess
import sys
import textwrap
import types

import pytest

import vostrel

from conftest import modules_below

MODULES_WITH_DOCS = [
    "vostrel", "vostrel.versions", "vostrel.fs", "vostrel.formats", "vostrel.formats.wdl",
    "vostrel.audit", "vostrel.db",
]
TREE = MODULES_WITH_DOCS + [
    "vostrel.formats.common", "vostrel.formats.wmo", "vostrel.formats.m2", "vostrel.formats.wdt",
    "vostrel.formats.wdl.chunks", "vostrel.formats.adt", "vostrel.formats.blp",
]


@pytest.mark.parametrize("name", TREE)
def test_every_module_is_registered_and_reachable_by_attribute(name):
    assert sys.modules[name] is __import__(name, fromlist=["_"])
    obj = vostrel
    for part in name.split(".")[1:]:
        obj = getattr(obj, part)
    assert obj is sys.modules[name]
    assert type(obj) is types.ModuleType  # no live attributes anywhere


@pytest.mark.parametrize("name", MODULES_WITH_DOCS)
def test_namespace_modules_carry_their_docstrings(name):
    assert sys.modules[name].__doc__


def test_root_and_common_docstrings():
    assert vostrel.__doc__.startswith("Reading and writing World of Warcraft client files: client filesystem access\n")
    assert vostrel.formats.common.__doc__ is None
    assert vostrel.fs.__doc__ == (
        "Client filesystem access: storage backends, listfile databases, the\n"
        "project-directory overlay and the FileSystem gateway."
    )


def test_filesystem_gets_the_with_block_last():
    fs_cls = vostrel.fs.FileSystem
    assert "Enter a with-block" in fs_cls.__enter__.__doc__
    assert "always returns False" in fs_cls.__exit__.__doc__


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env={**__import__("os").environ})


# Runs PROBE in a new sub-interpreter of a fresh process, then `after` in its
# main interpreter. The probe reports through the shared stdout descriptor,
# since whatever the sub-interpreter raises stays inside it.
PROBE = r"""
import importlib.util, os, sys
found = importlib.util.find_spec("vostrel") is not None
try:
    import vostrel
except ImportError as e:
    outcome = "refused: " + str(e)
else:
    outcome = "loaded"
os.write(1, ("found=%s %s in_modules=%s\n" % (found, outcome, "vostrel" in sys.modules)).encode())
"""

SUBINTERPRETER = """
import sys
run = None
for name in ("_interpreters", "_xxsubinterpreters"):
    try:
        interpreters = __import__(name)
    except ImportError:
        continue
    def run(code):
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, code)
        finally:
            interpreters.destroy(interp)
    break
if run is None and sys.version_info < (3, 12):
    # A legacy sub-interpreter: the module refuses every interpreter but the main one.
    try:
        from _testcapi import run_in_subinterp as run
    except ImportError:
        pass
if run is None:
    print("no-subinterpreters")
    sys.exit(0)
sys.stdout.flush()
run(PROBE)
"""

REFUSED = "found=True refused: module vostrel does not support loading in subinterpreters in_modules=False"


def run_in_subinterpreter(after=""):
    code = f"PROBE = {PROBE!r}\n" + SUBINTERPRETER + textwrap.dedent(after)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    if out.stdout.strip() == "no-subinterpreters":
        pytest.skip("this Python offers no way to create a sub-interpreter")
    return out.stdout.splitlines()


def test_the_module_refuses_a_subinterpreter():
    # The sub-interpreter finds the module, and its import fails with the
    # refusal itself (not with a missing module), leaving nothing behind.
    assert run_in_subinterpreter() == [REFUSED]


def test_the_main_interpreter_can_import_it_after_a_refused_subinterpreter():
    lines = run_in_subinterpreter("""
        import vostrel
        print(vostrel.versions.wotlk.build)
    """)
    assert lines == [REFUSED, "12340"]


def test_init_function_returns_one_definition():
    code = """
        import ctypes, importlib.util, vostrel
        lib = ctypes.PyDLL(vostrel.__file__)
        lib.PyInit_vostrel.restype = ctypes.py_object
        a = lib.PyInit_vostrel(); b = lib.PyInit_vostrel()
        print(a is b, type(a).__name__)
    """
    out = run_python(code)
    assert out.stdout.strip() == "True moduledef", out.stderr


def test_a_python_error_inside_a_binder_fails_the_import_with_it_as_cause():
    code = """
        import sys, types
        class Broken(Exception):
            pass
        class Frozen(types.ModuleType):
            def __setattr__(self, name, value):
                raise Broken(name)
        # The fs binder takes this module from the module table and fails to fill it.
        sys.modules["vostrel.fs"] = Frozen("vostrel.fs")
        try:
            import vostrel
        except ImportError as e:
            print(str(e), "|", type(e.__cause__).__name__, "|", type(e.__context__).__name__)
        else:
            print("imported")
    """
    out = run_python(code)
    assert out.stdout.strip() == "Encountered an error while initializing the extension. | Broken | Broken", out.stderr


def test_every_module_states_its_public_names_and_none_shadows_a_builtin():
    import builtins
    modules = modules_below(vostrel)
    assert {"vostrel.fs", "vostrel.db.tables", "vostrel.db.tables.wotlk", "vostrel.formats.m2.root"} <= {
        m.__name__ for m in modules}
    for module in modules:
        names = module.__all__
        assert names and len(names) == len(set(names)), module.__name__
        for name in names:
            assert not name.startswith("_") and not hasattr(builtins, name), (module.__name__, name)
            getattr(module, name)
    # Every class and function of a module is public, save the container classes of the root, which
    # are the types of members and are reached through them.
    assert {"ClientVersion", "FileDataID", "FileKey", "Error", "FileNotFound", "versions", "fs", "db",
            "to_client_version"} <= set(vostrel.__all__)
    assert "VectorString" not in vostrel.__all__ and len(vostrel.__all__) < 100
    assert "NotImplemented" not in vostrel.__all__ and issubclass(vostrel.NotImplemented, vostrel.Error)
    assert set(vostrel.db.tables.wotlk.__all__) == set(vostrel.db.table_names(vostrel.versions.wotlk))


def test_a_star_import_leaves_the_builtins_alone():
    out = run_python("""
        from vostrel import *
        from vostrel.formats.adt import *
        class Tile:
            def __eq__(self, other):
                return NotImplemented
        print(NotImplemented is __builtins__.NotImplemented, bool(Tile() == "x"), "VectorString" in dir())
        print(versions.wotlk.build, FileKey("A/B").path)
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["True False False", "12340 a\\b"]
