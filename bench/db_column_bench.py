"""Reading a WDC table from Python, measured against memcpy in the same run.

Fills ItemModifiedAppearance (Dragonflight, WDC5) with 200,000 rows through
its column views, writes it (bit-packed fields of minimal width), then times:

- Table.read of the whole image against a copy of the image: the argument's
  bytes are copied in once, as every bytes argument is, then decoded
  (bench_db_wdc_bench times the decode alone, with pallet fields too,
  against its goal of 10x);
- Table.column of one column against a copy of that column's bytes: the
  array shares the table's cells, so it costs the same at any row count and
  copies nothing (goal: no copy).

    PYTHONPATH=build/python .venv/bin/python bench/db_column_bench.py
"""

from __future__ import annotations

import time

import numpy as np

from vostrel import versions
from vostrel.db import Table

ROWS = 200_000
RUNS = 25


def best(runs, f):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def best_beside(rounds, base, f, runs_each=3):
    """The best times of a baseline and of the work measured against it, taken
    in turn a few runs at a time, so that both see the same load of a shared
    machine."""
    base_times, times = [], []
    for _ in range(rounds):
        base_times.append(best(runs_each, base))
        times.append(best(runs_each, f))
    return min(base_times), min(times)


def filled() -> Table:
    t = Table.open("ItemModifiedAppearance", versions.dragonflight)
    for _ in range(ROWS):
        t.append_row()
    rows = np.arange(ROWS, dtype=np.int64)
    t.column("id")[:] = rows * 3 + 1
    t.column("item_id")[:] = rows * 7 % 200_000
    t.column("item_appearance_modifier_id")[:] = rows % 12
    t.column("item_appearance_id")[:] = rows * 2654435761 % 150_000
    t.column("order_index")[:] = rows % 5
    t.column("transmog_source_type_enum")[:] = rows % 9
    t.column("flags")[:] = rows * 31 % 4096
    return t


def main() -> None:
    image = filled().write()
    target = Table.open("ItemModifiedAppearance", versions.dragonflight)
    copy_image, read = best_beside(RUNS, lambda: bytearray(image), lambda: target.read(image))
    print(f"ItemModifiedAppearance (WDC5): {ROWS} rows, {len(image)} bytes")
    print(f"  copy of the image        {copy_image * 1e3:9.3f} ms")
    print(f"  Table.read               {read * 1e3:9.3f} ms  x{read / copy_image:.1f} memcpy (copy in and decode)")

    cells = target.column("item_appearance_id")
    copy_column, view = best_beside(RUNS, lambda: np.copy(cells), lambda: target.column("item_appearance_id"))
    del cells
    again = target.column("item_appearance_id")
    shares = np.shares_memory(again, target.column("item_appearance_id"))
    del again
    print(f"  copy of one column       {copy_column * 1e3:9.3f} ms  ({ROWS * 4} bytes)")
    print(f"  Table.column             {view * 1e3:9.3f} ms  x{view / copy_column:.3f} memcpy "
          f"({'no copy: shares the cells' if shares else 'COPIES'})")


if __name__ == "__main__":
    main()
