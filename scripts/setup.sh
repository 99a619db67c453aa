#!/usr/bin/env bash
# Installs everything vostrel needs on a Debian 12 or 13 machine: the system
# packages, a virtual environment in .venv with the Python build and test tools.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(g++ cmake ninja-build ccache pkg-config git
              libfmt-dev libstorm-dev libstb-dev zlib1g-dev libgtest-dev
              python3-dev python3-venv)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The stable ABI applies from Python 3.12 on: prefer a newer interpreter when one runs.
PY=""
for c in python3.13 python3.12 python3; do
  if command -v "$c" >/dev/null 2>&1 && "$c" -c 'import venv' >/dev/null 2>&1; then PY="$c"; break; fi
done
[ -n "$PY" ] || { echo "no usable python3 found" >&2; exit 1; }

# The tools are reinstalled only when requirements-dev.txt or the interpreter
# changes: the venv keeps a stamp of both.
requirements_key() {  # <python>
  { "$1" -c 'import sys; print(sys.version)'; cat requirements-dev.txt; } | sha256sum | cut -c1-16
}

install_venv() {  # <venv folder>
  local venv=$1 key
  [ -x "$venv/bin/python" ] || "$PY" -m venv "$venv"
  key=$(requirements_key "$venv/bin/python")
  if [ "$(cat "$venv/.vostrel-requirements" 2>/dev/null)" != "$key" ]; then
    "$venv/bin/python" -m pip install -q -r requirements-dev.txt
    echo "$key" >"$venv/.vostrel-requirements"
  fi
}

if [ "${CI:-}" = "true" ] && [ ! -e .venv ]; then
  # CI checks out a fresh clone for every run: the venv is kept per machine,
  # one per set of requirements, and the clone links to it.
  cache=${VOSTREL_VENV_CACHE:-$HOME/.cache/vostrel-venv}
  key=$(requirements_key "$PY")
  mkdir -p "$cache"
  (
    flock 9
    install_venv "$cache/$key"
  ) 9>"$cache/$key.lock"
  ln -s "$cache/$key" .venv
else
  install_venv .venv
fi
