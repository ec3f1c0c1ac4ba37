#!/usr/bin/env bash
# Runs every test: the layering check of the includes, the C++ tests through
# ctest, then the Python tests with pytest under /usr/bin/python3. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${TARV_BUILD_DIR:-$(pwd)/build}
jobs=$(nproc 2>/dev/null || echo 2)
.ci/check-layers
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs"
/usr/bin/python3 -m pytest -q python-module/tests
