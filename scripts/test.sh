#!/usr/bin/env bash
# Builds once and runs every test: the C++ tests, the Python tests, and the C++
# tests again built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/vostrel-ccache}
# Paths relative to the checkout, so that a fresh clone elsewhere hits the cache.
export CCACHE_BASEDIR="$root"
if [ -z "${VOSTREL_SAMPLES:-}" ] && [ -d "$root/../shared/samples" ]; then
  export VOSTREL_SAMPLES="$root/../shared/samples"
fi
if [ -z "${VOSTREL_DBD_DIR:-}" ] && [ -d "$root/../shared/data/wowdbdefs" ]; then
  export VOSTREL_DBD_DIR="$root/../shared/data/wowdbdefs"
fi
jobs=$(nproc)
py="$root/.venv/bin/python"

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$py" \
      -DVOSTREL_TESTS=ON -DVOSTREL_PYTHON=ON -DVOSTREL_BENCH=ON >/dev/null
cmake --build build -j "$jobs"

echo "== C++ tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Python tests"
PYTHONPATH="$root/build/python" "$py" -m pytest tests/python -q

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOSTREL_SANITIZE=ON \
      -DVOSTREL_TESTS=ON -DVOSTREL_PYTHON=ON -DPython_EXECUTABLE="$py" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Python view-safety tests under AddressSanitizer and UndefinedBehaviorSanitizer"
tests/python/asan.sh build-asan
