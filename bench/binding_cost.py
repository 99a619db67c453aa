#!/usr/bin/env python3
"""Binding cost: what binding a described record through tarsel costs in
compile time and object code against nanobind's own def_rw, and the largest
compile time and peak memory over the module's translation units.

Run after configuring and building build/ with VOSTREL_PYTHON=ON:
    .venv/bin/python bench/binding_cost.py [build-dir] [--records N] [--no-module]
"""

import argparse
import json
import os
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
    out = ["#include <cstdint>", "#include <nanobind/nanobind.h>", "namespace nb = nanobind;", "namespace bench {"]
    for i in range(n):
        out.append(record(i))
    out.append("}  // namespace bench")
    out.append("void bind_records(nb::module_& m) {")
    for i in range(n):
        chain = "".join(f'\n        .def_rw("{name}", &bench::Record{i}::{name}, "Member {name}.")' for _, name in FIELDS)
        out.append(
            f'    nb::class_<bench::Record{i}>(m, "Record{i}", "Record {i}.", nb::is_weak_referenceable())'
            f"\n        .def(nb::init<>()){chain};"
        )
    out.append("}")
    return "\n".join(out) + "\n"


def module_commands(build: Path):
    db = json.loads((build / "compile_commands.json").read_text())
    module_dir = ROOT / "python"
    out = []
    for e in db:
        path = (Path(e["directory"]) / e["file"]).resolve()
        if path.suffix == ".cpp" and module_dir in path.parents:
            out.append(e)
    return out


def strip_launcher(args):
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


def command_for(entry, source: Path, obj: Path):
    args = strip_launcher(shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"]))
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default=str(ROOT / "build"))
    ap.add_argument("--records", type=int, default=40)
    ap.add_argument("--no-module", action="store_true", help="skip the module's translation units")
    opts = ap.parse_args()
    build = Path(opts.build).resolve()
    entries = module_commands(build)
    if not entries:
        sys.exit(f"{build}: no module translation units in compile_commands.json")
    template = next((e for e in entries if e["file"].endswith("db/db.cpp")), entries[0])
    os.environ["CCACHE_DISABLE"] = "1"

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        results = {}
        for kind, text in (("tarsel", tarsel_source(opts.records)), ("nanobind", nanobind_source(opts.records))):
            src = tmp / f"{kind}.cpp"
            src.write_text(text)
            obj = tmp / f"{kind}.o"
            seconds, rss = compile_measured(command_for(template, src, obj), template["directory"])
            results[kind] = (seconds, rss, code_size(obj))
            print(f"{kind:9s} {opts.records} records x {len(FIELDS)} fields: {seconds:6.2f} s CPU  "
                  f"{rss / 2**20:7.0f} MiB peak  {results[kind][2] / 1024:8.1f} KiB code")
        t, n = results["tarsel"], results["nanobind"]
        print(f"compile time ratio tarsel/nanobind {t[0] / n[0]:.2f}x (goal <= {COMPILE_GOAL}x)")
        print(f"code size ratio    tarsel/nanobind {t[2] / n[2]:.2f}x (goal <= {CODE_GOAL}x)")

        if opts.no_module:
            return
        measured = []
        for e in entries:
            obj = tmp / (Path(e["file"]).stem + ".o")
            seconds, rss = compile_measured(command_for(e, Path(e["directory"]) / e["file"], obj), e["directory"])
            measured.append((seconds, rss, os.path.relpath((Path(e["directory"]) / e["file"]).resolve(), ROOT)))
        by_time = sorted(measured, reverse=True)
        worst_rss = max(measured, key=lambda m: m[1])
        print(f"module translation units: {len(entries)}")
        print(f"largest compile time {by_time[0][0]:6.2f} s CPU {by_time[0][2]} (goal <= {TU_SECONDS_GOAL:.0f} s)")
        print(f"largest peak memory  {worst_rss[1] / 2**20:6.0f} MiB {worst_rss[2]} "
              f"(goal <= {TU_BYTES_GOAL / 2**30:.0f} GiB)")
        for seconds, rss, name in by_time[1:4]:
            print(f"  next: {seconds:6.2f} s CPU {rss / 2**20:6.0f} MiB {name}")


if __name__ == "__main__":
    main()
