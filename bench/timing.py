"""The timing loop the Python benchmarks share."""

from __future__ import annotations

import time


def best_seconds(fn, min_total=0.3, runs=3):
    """The best time of one call of `fn` over `runs` rounds, each calling it until `min_total` seconds have
    passed (a round that is already far slower than the best one ends early)."""
    best = float("inf")
    for _ in range(runs):
        calls, start = 0, time.perf_counter()
        while True:
            fn()
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_total or elapsed > 20 * best:
                break
        best = min(best, elapsed / calls)
    return best
