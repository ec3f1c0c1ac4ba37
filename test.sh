#!/usr/bin/env bash
# Runs every test: installs the real-code corpora the tests read, builds the
# tests in the tree ./setup.sh configured, then the layering check of the
# includes (and its own test), the C++ tests through ctest, and the Python tests with pytest
# under /usr/bin/python3, and lists the tests that skipped. Exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${TARV_BUILD_DIR:-$(pwd)/build}
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  echo "test.sh: no build tree in $BUILD_DIR; run ./setup.sh first" >&2
  exit 1
fi
mapfile -t corpora < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' .ci/corpora)
.ci/apt-install "${corpora[@]}"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tarv-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake --build "$BUILD_DIR"
.ci/check-layers-test
.ci/check-layers
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs"
# -rs: the reason of every skipped Python test, at the end of its run.
/usr/bin/python3 -m pytest -q -rs python-module/tests
.ci/skipped "$BUILD_DIR"
