#!/usr/bin/env bash
# Installs every dependency that is missing, builds the engine and the tarv_py
# module (no tests, no benchmarks), and makes `import tarv_py` work for
# python3 and /usr/bin/python3.
# Safe to run again: it only installs what is missing and rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD_DIR=${TARV_BUILD_DIR:-$ROOT/build}

# What building the module and running its tests need; the real-code corpora
# the tests read are installed by ./test.sh (.ci/corpora).
DEBS=(cmake ninja-build ccache g++ lld git nodejs pkg-config libxxhash-dev liblz4-dev libtbb-dev libabsl-dev
      libfmt-dev libicu-dev python3-dev python3-pytest libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev)
command -v npm >/dev/null 2>&1 || DEBS+=(npm)
.ci/apt-install "${DEBS[@]}"

# Grammars and the tree-sitter runtime, pinned by package-lock.json.
lock_stamp="node_modules/.tarv-lock"
if [ ! -f "$lock_stamp" ] || ! cmp -s package-lock.json "$lock_stamp"; then
  echo "[setup] npm ci --ignore-scripts"
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json "$lock_stamp"
fi

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tarv-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
mkdir -p "$CCACHE_DIR"
ccache -M 12G >/dev/null 2>&1 || true

werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARV_WERROR=$werror \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
# The module and what it links, nothing more: ./test.sh builds the tests.
cmake --build "$BUILD_DIR" --target tarv_py

# Point both interpreters at the built module with a .pth file.
install_pth() {
  local py=$1
  command -v "$py" >/dev/null 2>&1 || return 0
  local want have site
  want=$("$py" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  have=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  local dir="$BUILD_DIR/python"
  if [ "$want" != "$have" ]; then
    # Another ABI: build the module once more against that interpreter.
    local other="$BUILD_DIR-py-$(basename "$(readlink -f "$(command -v "$py")")")"
    cmake -S . -B "$other" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARV_WERROR=$werror \
      -DTARV_BUILD_BENCH=OFF -DPython3_EXECUTABLE="$(command -v "$py")" >/dev/null
    cmake --build "$other" --target tarv_py
    dir="$other/python"
  fi
  site=$("$py" -c 'import site, sys; p = site.getsitepackages(); print(p[0] if p else site.getusersitepackages())')
  mkdir -p "$site"
  echo "$dir" > "$site/tarv_py.pth"
}
install_pth /usr/bin/python3
install_pth python3
python3 -c 'import tarv_py' && /usr/bin/python3 -c 'import tarv_py'
echo "[setup] done: import tarv_py works"
