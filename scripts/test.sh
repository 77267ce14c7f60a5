#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The end-to-end tests drive real programs on pseudo-terminals; on a heavily loaded machine a
# key can arrive later than a test expects, so a failing test gets one more run.
ctest --test-dir "${TALVIK_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" --repeat until-pass:2
