#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Every test runs once: a test that fails only now and then has a fault to find.
ctest --test-dir "${TALVIK_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
