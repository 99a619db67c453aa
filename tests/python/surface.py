"""The Python surface of the vostrel module as text: every module, class,
function, property, enum member and constant, in the order the module binds
them, with each signature (nanobind's own signature texts, default values
included) and docstring. tests/python/test_surface.py compares it with the
committed reference tests/python/golden/vostrel.surface.

Regenerate the reference after an intended change of the surface:
    PYTHONPATH=build/python .venv/bin/python tests/python/surface.py > tests/python/golden/vostrel.surface
"""

import enum
import sys
import types

SKIPPED = {"__module__", "__dict__", "__weakref__", "__new__", "__file__", "__loader__", "__spec__",
           "__package__", "__builtins__", "__cached__", "__path__", "__qualname__", "__firstlineno__",
           "__static_attributes__", "__nb_enum__", "__annotations__", "__slotnames__"}


def doc_lines(doc, indent):
    if not doc:
        return []
    return [f"{indent}| {line}".rstrip() for line in doc.split("\n")]


def default_text(value):
    try:
        text = repr(value)
    except Exception:  # a default whose repr fails is shown by its type
        return f"<{type(value).__name__}>"
    # Addresses differ from run to run.
    if " at 0x" in text:
        return f"<{type(value).__name__}>"
    return text


def function_lines(name, fn, indent):
    out = []
    signatures = getattr(fn, "__nb_signature__", None)
    if signatures is None:
        out.append(f"{indent}{name}: {type(fn).__name__}")
        out += doc_lines(getattr(fn, "__doc__", None), indent + "  ")
        return out
    for text, doc, defaults in signatures:
        line = text
        # From the last default down: "\\1" is the start of "\\10".
        for i, value in reversed(list(enumerate(defaults or ()))):
            line = line.replace(f"\\={i}", default_text(value)).replace(f"\\{i}", default_text(value))
        out.append(f"{indent}{line}")
        out += doc_lines(doc, indent + "  ")
    return out


def property_lines(name, prop, indent):
    out = [f"{indent}property {name}{'' if prop.fset is None else ' (settable)'}"]
    if prop.fget is not None:
        out += function_lines("get", prop.fget, indent + "  ")
    if prop.fset is not None:
        out += function_lines("set", prop.fset, indent + "  ")
    out += doc_lines(prop.__doc__, indent + "  ")
    return out


def class_lines(cls, indent, seen):
    bases = ", ".join(f"{b.__module__}.{b.__qualname__}" for b in cls.__bases__)
    out = [f"{indent}class {cls.__qualname__}({bases})"]
    out += doc_lines(cls.__doc__, indent + "  ")
    inner = indent + "  "
    if isinstance(cls, enum.EnumMeta):
        for member in cls:
            out.append(f"{inner}{member.name} = {int(member.value)!r}")
            if member.__doc__ and member.__doc__ != cls.__doc__:
                out += doc_lines(member.__doc__, inner + "  ")
    for name, value in vars(cls).items():
        if name in SKIPPED or name == "__doc__":
            continue
        # The enum machinery's own attributes differ between interpreters.
        if isinstance(cls, enum.EnumMeta) and (name in cls.__members__ or name.startswith("_")):
            continue
        out += member_lines(name, value, inner, seen, owner=cls)
    return out


def member_lines(name, value, indent, seen, owner=None):
    if isinstance(value, type):
        if value.__qualname__.split(".")[-1] != name or id(value) in seen:
            return [f"{indent}{name} = {value.__module__}.{value.__qualname__}"]
        seen.add(id(value))
        return class_lines(value, indent, seen)
    if isinstance(value, property):
        return property_lines(name, value, indent)
    if isinstance(value, (staticmethod, classmethod)):
        return [f"{indent}{type(value).__name__}"] + function_lines(name, value.__func__, indent)
    if callable(value) and hasattr(value, "__nb_signature__"):
        return function_lines(name, value, indent)
    if isinstance(value, types.ModuleType):
        return []
    if callable(value):
        return [f"{indent}{name}: {type(value).__name__}"]
    return [f"{indent}{name} = {default_text(value)}"]


def module_lines(module, seen):
    out = [f"module {module.__name__}"]
    out += doc_lines(module.__doc__, "  ")
    submodules = []
    for name, value in vars(module).items():
        if name in SKIPPED or name in ("__name__", "__doc__"):
            continue
        if isinstance(value, types.ModuleType):
            if value.__name__.startswith(module.__name__ + "."):
                submodules.append(value)
            out.append(f"  submodule {name}")
            continue
        out += member_lines(name, value, "  ", seen)
    for sub in submodules:
        out += [""] + module_lines(sub, seen)
    return out


def surface():
    import vostrel

    return "\n".join(module_lines(vostrel, set())) + "\n"


if __name__ == "__main__":
    sys.stdout.write(surface())
