#!/usr/bin/env bash
# Builds the extension module with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the Python tests over it (views held across appends, clears and
# resizes among them), with the sanitizer runtimes preloaded into the
# (uninstrumented) interpreter. Arguments after the build folder go to pytest
# in place of the whole suite, which runs in $JOBS worker processes (default:
# one per core).
#
#   tests/python/asan.sh [build dir [pytest arguments]]      (default: build-asan-py)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-asan-py}
shift $(( $# > 0 ? 1 : 0 ))
py="$PWD/.venv/bin/python"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/vostrel-ccache}
# A folder configured already (scripts/test.sh's, with the C++ tests) keeps its settings.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOSTREL_SANITIZE=ON -DVOSTREL_PYTHON=ON \
        -DVOSTREL_TESTS=OFF -DPython_EXECUTABLE="$py" >/dev/null
fi
cmake --build "$build" --target vostrel -j "${JOBS:-$(nproc)}"
build=$(cd "$build" && pwd)
runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
# pytest-xdist runs the whole suite in $JOBS workers; chosen tests run here.
workers=()
[ $# -gt 0 ] || workers=(-n "${JOBS:-$(nproc)}")
# The interpreter itself is not instrumented: leaks it keeps until exit are not ours to report.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:handle_sigill=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LD_PRELOAD="$runtime" PYTHONPATH="$build/python" \
  "$py" -m pytest -q -p no:cacheprovider "${workers[@]}" "${@:-tests/python}"
