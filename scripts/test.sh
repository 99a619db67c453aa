#!/usr/bin/env bash
# Builds and runs every test in one build, with AddressSanitizer and
# UndefinedBehaviorSanitizer: the C++ tests, then the Python tests over the
# module of that build. The release build, which users install, is made by
# scripts/example.sh (and the benchmarks with -DVOSTREL_BENCH=ON).
# Each phase prints its wall time; the end prints the ccache figures of the run.
#
#   JOBS=<n> scripts/test.sh      (default: every core the memory allows)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Wall time of each phase, summed up on exit (also when a phase fails).
phases=()
phase_name=""
phase_t0=0
run_t0=$EPOCHREALTIME
usec() { local t=${1/,/.}; echo $(( ${t%.*} * 1000000 + 10#${t#*.} )); }
seconds() { local d=$(( $(usec "$EPOCHREALTIME") - $(usec "$1") )); printf '%d.%d' $((d / 1000000)) $((d % 1000000 / 100000)); }
phase_end() {
  [ -n "$phase_name" ] || return 0
  local s; s=$(seconds "$phase_t0")
  echo "-- $phase_name: $s s"
  phases+=("$(printf '%8s s  %s' "$s" "$phase_name")")
  phase_name=""
}
phase() { phase_end; phase_name=$1; phase_t0=$EPOCHREALTIME; echo "== $1"; }

ccache_counts() {  # hits misses
  command -v ccache >/dev/null 2>&1 || { echo "0 0"; return; }
  ccache --print-stats 2>/dev/null | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { h += $2 }
    $1 == "cache_miss" { m += $2 }
    END { print h + 0, m + 0 }'
}
summary() {
  local rc=$?
  phase_end
  echo "== times (wall)"
  printf '%s\n' "${phases[@]}"
  printf '%8s s  total\n' "$(seconds "$run_t0")"
  if command -v ccache >/dev/null 2>&1 && [ -n "${ccache_before:-}" ]; then
    read -r h1 m1 < <(ccache_counts)
    read -r h0 m0 <<<"$ccache_before"
    local h=$((h1 - h0)) m=$((m1 - m0))
    echo "== ccache ($CCACHE_DIR): $h hits, $m misses of $((h + m)) cacheable compilations in this run"
    ccache --show-stats | grep -E '^ *Cache size' || true
  fi
  exit "$rc"
}
trap summary EXIT

phase "setup"
scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/vostrel-ccache}
# Two configurations of the Python module alone fill several GB: a smaller
# cache evicts what the next run needs.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-15G}
# Paths relative to the checkout, so that a fresh clone elsewhere hits the cache
# (the build also maps the checkout's path out of debug information and __FILE__).
export CCACHE_BASEDIR="$root"
ccache_before=$(ccache_counts)
if [ -z "${VOSTREL_SAMPLES:-}" ] && [ -d "$root/../shared/samples" ]; then
  export VOSTREL_SAMPLES="$root/../shared/samples"
fi
if [ -z "${VOSTREL_DBD_DIR:-}" ] && [ -d "$root/../shared/data/wowdbdefs" ]; then
  export VOSTREL_DBD_DIR="$root/../shared/data/wowdbdefs"
fi
# One job per core, but no more than the memory holds: a unit of the library
# or its tests peaks near 1.5 GB. The module's binding units, which peak
# higher, run in a smaller pool that the configuration sizes from the memory
# it finds (cmake/vostrel.cmake). JOBS=<n> overrides both.
available_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
jobs=$(( available_mb / 1500 ))
[ "$jobs" -le "$(nproc)" ] || jobs=$(nproc)
[ "$jobs" -ge 1 ] || jobs=1
pool=(-DVOSTREL_HEAVY_JOBS=)
if [ -n "${JOBS:-}" ]; then jobs=$JOBS; pool=(-DVOSTREL_HEAVY_JOBS="$JOBS"); fi
export JOBS=$jobs
echo "-- $jobs parallel jobs (${available_mb} MB available)"
py="$root/.venv/bin/python"

# One build serves every test: compiled once, with the sanitizers, it makes the
# C++ tests, the module, the binding generator's test-family module and the
# tools the Python tests call (the MPQ chain and CASC storage writers). On two cores a second, release build of the same
# sources would double the time of the run.
phase "sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOSTREL_SANITIZE=ON \
      -DVOSTREL_TESTS=ON -DVOSTREL_PYTHON=ON -DVOSTREL_BENCH=OFF -DVOSTREL_WERROR=ON "${pool[@]}" \
      -DPython_EXECUTABLE="$py" >/dev/null
cmake --build build-asan -j "$jobs" --target vostrel_tests vostrel tarsel_family_test make_test_mpq_chain \
      make_test_casc_storage

phase "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_sigill=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

phase "Python tests under AddressSanitizer and UndefinedBehaviorSanitizer"
tests/python/asan.sh build-asan
