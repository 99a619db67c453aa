import subprocess
import sys
import textwrap
import types

import pytest

import vostrel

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


def test_the_module_refuses_a_subinterpreter():
    code = """
        import sys
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            print("skip"); sys.exit(0)
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import vostrel")
        except Exception as e:
            print("refused", type(e).__name__, e)
        else:
            print("loaded")
    """
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    if out.stdout.strip() == "skip":
        pytest.skip("no subinterpreter support in this interpreter")
    assert out.stdout.startswith("refused"), out.stdout


def test_the_main_interpreter_can_import_it_after_a_refused_subinterpreter():
    code = """
        import vostrel
        print(vostrel.versions.wotlk.build)
    """
    out = run_python(code)
    assert out.stdout.strip() == "12340", out.stderr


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
