#!/usr/bin/env bash
# Builds the extension module with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the Python tests that hold views across appends, clears and resizes,
# with the sanitizer runtimes preloaded into the (uninstrumented) interpreter.
#
#   tests/python/asan.sh [build dir]      (default: build-asan-py)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-asan-py}
py="$PWD/.venv/bin/python"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/vostrel-ccache}
# A folder configured already (scripts/test.sh's, with the C++ tests) keeps its settings.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOSTREL_SANITIZE=ON -DVOSTREL_PYTHON=ON \
        -DVOSTREL_TESTS=OFF -DPython_EXECUTABLE="$py" >/dev/null
fi
cmake --build "$build" --target vostrel -j "${JOBS:-$(nproc)}"
runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
# The interpreter itself is not instrumented: leaks it keeps until exit are not ours to report.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LD_PRELOAD="$runtime" PYTHONPATH="$PWD/$build/python" \
  "$py" -m pytest -q -p no:cacheprovider tests/python/test_containers.py tests/python/test_core_types.py \
  tests/python/test_errors.py tests/python/test_db.py tests/python/test_db_views.py tests/python/test_families.py \
  tests/python/test_m2_tree.py tests/python/test_formats_wmo.py tests/python/test_m2_facade.py \
  tests/python/test_m2_facade_surfaces.py tests/python/test_formats_wdt.py tests/python/test_formats_wdl.py \
  tests/python/test_formats_adt.py
