#!/usr/bin/env python3
"""Binding cost: what binding a described record through tarsel costs in
compile time and object code against nanobind's own def_rw, and what every
translation unit of the module costs to compile, in each build
configuration given.

The records are bound with what real records get: a keyword constructor,
copies and ==, on both sides. Every unit of the module, generated ones
included, is compiled again from its command in compile_commands.json
(without the compiler cache), several at a time; each one's CPU time and
peak memory are printed, then the largest of each and the sum.

Run after configuring (and building) build/ and build-asan/ with VOSTREL_PYTHON=ON:
    .venv/bin/python bench/binding_cost.py [build-dir ...] [--records N] [--no-module] [--jobs N]
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

COMPILE_GOAL = 1.2
CODE_GOAL = 1.3
TU_SECONDS_GOAL = 20.0
TU_BYTES_GOAL = 2 << 30

# Eight members of the kinds file records hold.
FIELDS = [
    ("std::uint32_t", "id"),
    ("float", "x"),
    ("float", "y"),
    ("std::int32_t", "flags"),
    ("std::uint16_t", "kind"),
    ("std::uint8_t", "level"),
    ("std::int64_t", "stamp"),
    ("double", "scale"),
]


def record(i: int) -> str:
    members = "\n".join(f"    {t} {n}{{}};" for t, n in FIELDS)
    return f"struct Record{i} {{\n{members}\n}};\n"


def tarsel_source(n: int) -> str:
    out = ["#include <cstdint>", '#include "python/tarsel/module.hpp"', "namespace bench {"]
    for i in range(n):
        members = "\n".join(f"    {t} {name}{{}};" for t, name in FIELDS)
        fields = ", ".join(f'VOSTREL_FIELD({name}, "Member {name}.")' for _, name in FIELDS)
        out.append(
            f"struct Record{i} {{\n{members}\n"
            f"    bool operator==(const Record{i}&) const = default;\n"
            f"    static constexpr auto description() {{\n"
            f"        VOSTREL_SELF(Record{i});\n"
            f'        return ::vostrel::describe::type<vostrel_self>("Record{i}", "Record {i}.").fields({fields});\n'
            f"    }}\n}};"
        )
    out.append("}  // namespace bench")
    out.append("void bind_records(nanobind::module_& m) {")
    out.append("    tarsel::bind_types<" + ", ".join(f"bench::Record{i}" for i in range(n)) + ">(m);")
    out.append("}")
    return "\n".join(out) + "\n"


def nanobind_source(n: int) -> str:
    """The same records bound by hand the way nanobind's documentation does it:
    def_rw per member, a keyword constructor, copies and ==."""
    out = ["#include <cstdint>", "#include <nanobind/nanobind.h>", "#include <nanobind/operators.h>",
           "namespace nb = nanobind;", "namespace bench {"]
    for i in range(n):
        members = "\n".join(f"    {t} {name}{{}};" for t, name in FIELDS)
        out.append(f"struct Record{i} {{\n{members}\n    bool operator==(const Record{i}&) const = default;\n}};")
    out.append("}  // namespace bench")
    out.append("void bind_records(nb::module_& m) {")
    params = ", ".join(f"{t} {name}" for t, name in FIELDS)
    names = ", ".join(name for _, name in FIELDS)
    kwargs = ", ".join(f'nb::arg("{name}") = {t}{{}}' for t, name in FIELDS)
    for i in range(n):
        r = f"bench::Record{i}"
        chain = "".join(f'\n        .def_rw("{name}", &{r}::{name}, "Member {name}.")' for _, name in FIELDS)
        out.append(
            f'    nb::class_<{r}>(m, "Record{i}", "Record {i}.", nb::is_weak_referenceable())'
            f"\n        .def(nb::init<>())"
            f"\n        .def(\"__init__\", []({r}* self, {params}) {{ new (self) {r}{{{names}}}; }}, {kwargs})"
            f"\n        .def(\"__copy__\", [](const {r}& self) {{ return {r}(self); }})"
            f"\n        .def(\"__deepcopy__\", [](const {r}& self, nb::dict) {{ return {r}(self); }}, nb::arg(\"memo\"))"
            f"\n        .def(nb::self == nb::self){chain};"
        )
    out.append("}")
    return "\n".join(out) + "\n"


def module_commands(build: Path):
    """The compile commands of the module's own units, those of its typed
    folders and the precompiled headers included (the test programs compile
    some of the same sources again: those are left out)."""
    db = json.loads((build / "compile_commands.json").read_text())
    out = []
    for e in db:
        command = e["command"] if "command" in e else shlex.join(e["arguments"])
        if e["file"].endswith((".cpp", ".hxx.cxx")) and re.search(r"CMakeFiles/vostrel(_bind_\w+)?\.dir/", command):
            out.append(e)
    return out


def strip_launcher(args):
    """The compiler's own command: without the launcher (`cmake -E env
    NAME=VALUE ... ccache`), so that every unit is compiled, not fetched."""
    if len(args) > 2 and Path(args[0]).name.startswith("cmake") and args[1:3] == ["-E", "env"]:
        args = args[3:]
        while args and "=" in args[0] and not args[0].startswith("-"):
            args = args[1:]
    while args and Path(args[0]).name in ("ccache", "sccache"):
        args = args[1:]
    return args


def compile_measured(args, cwd):
    """Runs one compile; returns (CPU seconds, peak RSS bytes). CPU time rather
    than wall time, so that other work on the machine does not skew a ratio."""
    proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = usage.ru_utime + usage.ru_stime
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"compile failed: {shlex.join(args)}\n{err}")
    return seconds, usage.ru_maxrss * 1024


def code_size(obj: Path) -> int:
    """Bytes of machine code and read-only data (text column of size)."""
    out = subprocess.run(["size", str(obj)], check=True, capture_output=True, text=True).stdout.splitlines()
    return int(out[1].split()[0])


def without_precompiled_header(args):
    """The command without the target's precompiled header, for a source of
    another content (which the header would only slow down)."""
    out = []
    skip = False
    for a, after in zip(args, args[1:] + [""]):
        if skip:
            skip = False
        elif a == "-include" and after.endswith("cmake_pch.hxx"):
            skip = True
        elif a != "-Winvalid-pch":
            out.append(a)
    return out


def command_for(entry, source: Path, obj: Path, precompiled=True):
    args = strip_launcher(shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"]))
    if not precompiled:
        args = without_precompiled_header(args)
    directory = Path(entry["directory"])
    target = (directory / entry["file"]).resolve()

    def is_source(a):
        return not a.startswith("-") and (directory / a).resolve() == target

    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = a != "-o"
            if a == "-o":
                out += ["-o", str(obj)]
                skip = True
            continue
        if a in ("-MD", "-MMD"):
            continue
        if is_source(a):
            out.append(str(source))
            continue
        out.append(a)
    return out


def measure_units(build: Path, jobs: int):
    """Compiles every unit of the module of one build tree; returns
    [(CPU seconds, peak bytes, source relative to the checkout)]."""
    entries = module_commands(build)
    if not entries:
        sys.exit(f"{build}: no module translation units in compile_commands.json")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)

        def one(k_entry):
            k, e = k_entry
            obj = tmp / f"{k}_{Path(e['file']).stem}.o"
            source = Path(e["directory"]) / e["file"]
            seconds, rss = compile_measured(command_for(e, source, obj), e["directory"])
            obj.unlink(missing_ok=True)
            return seconds, rss, os.path.relpath(source.resolve(), ROOT)

        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            return list(pool.map(one, enumerate(entries)))


def default_jobs() -> int:
    """As many compiles at a time as the memory holds at the goal's peak."""
    try:
        with open("/proc/meminfo") as f:
            available = next(int(l.split()[1]) * 1024 for l in f if l.startswith("MemAvailable:"))
    except (OSError, StopIteration):
        available = 8 << 30
    return max(1, min(os.cpu_count() or 1, available // (3 << 30)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("builds", nargs="*", help="build trees (default: build and build-asan, where configured)")
    ap.add_argument("--records", type=int, default=40)
    ap.add_argument("--no-module", action="store_true", help="skip the module's translation units")
    ap.add_argument("--jobs", type=int, default=default_jobs(), help="units compiled at a time")
    opts = ap.parse_args()
    builds = [Path(b).resolve() for b in opts.builds] or [
        ROOT / b for b in ("build", "build-asan") if (ROOT / b / "compile_commands.json").exists()]
    if not builds:
        sys.exit("no configured build tree with compile_commands.json")
    os.environ["CCACHE_DISABLE"] = "1"

    entries = module_commands(builds[0])
    template = next((e for e in entries if e["file"].endswith("db/db.cpp")),
                    next(e for e in entries if e["file"].endswith(".cpp")))
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        results = {}
        for kind, text in (("tarsel", tarsel_source(opts.records)), ("nanobind", nanobind_source(opts.records))):
            src = tmp / f"{kind}.cpp"
            src.write_text(text)
            obj = tmp / f"{kind}.o"
            seconds, rss = compile_measured(command_for(template, src, obj, precompiled=False),
                                            template["directory"])
            results[kind] = (seconds, rss, code_size(obj))
            print(f"{kind:9s} {opts.records} records x {len(FIELDS)} fields: {seconds:6.2f} s CPU  "
                  f"{rss / 2**20:7.0f} MiB peak  {results[kind][2] / 1024:8.1f} KiB code")
        t, n = results["tarsel"], results["nanobind"]
        print(f"compile time ratio tarsel/nanobind {t[0] / n[0]:.2f}x (goal <= {COMPILE_GOAL}x)")
        print(f"code size ratio    tarsel/nanobind {t[2] / n[2]:.2f}x (goal <= {CODE_GOAL}x)")

    if opts.no_module:
        return
    for build in builds:
        measured = sorted(measure_units(build, opts.jobs), reverse=True)
        print(f"\n{os.path.relpath(build, ROOT)}: {len(measured)} module translation units "
              f"({opts.jobs} compiled at a time)")
        for seconds, rss, name in measured:
            print(f"  {seconds:7.2f} s CPU {rss / 2**20:7.0f} MiB  {name}")
        worst_rss = max(measured, key=lambda m: m[1])
        print(f"largest compile time {measured[0][0]:7.2f} s CPU {measured[0][2]} (goal <= {TU_SECONDS_GOAL:.0f} s)")
        print(f"largest peak memory  {worst_rss[1] / 2**20:7.0f} MiB {worst_rss[2]} "
              f"(goal <= {TU_BYTES_GOAL / 2**30:.0f} GiB)")
        print(f"sum over the units   {sum(m[0] for m in measured):7.0f} s CPU")


if __name__ == "__main__":
    main()
