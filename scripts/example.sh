#!/usr/bin/env bash
# Installs what vostrel needs, builds and installs the Python module into
# .venv, and runs two short examples: a chunked file built in memory, written,
# read back and printed (C++), and the module's view of the client builds (Python).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/vostrel-ccache}

echo "== installing the vostrel module into .venv"
.venv/bin/python -m pip install -q .

echo "== chunked file round trip (C++)"
cmake -S . -B build-example -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTREL_TESTS=OFF -DVOSTREL_PYTHON=OFF >/dev/null
cmake --build build-example --target chunk_roundtrip >/dev/null
build-example/examples/chunk_roundtrip

echo "== the module (Python)"
(cd /tmp && "$OLDPWD/.venv/bin/python" "$OLDPWD/examples/quickstart.py")
