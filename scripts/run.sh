#!/usr/bin/env bash
# Sets up, builds and starts the program in the folder of sample screens.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${TALVIK_BUILD_DIR:-build}
if [ ! -x "$build_dir/bin/talvik" ]; then
  echo "The program itself is not built yet: the build above made the libraries and tests only."
  exit 0
fi
cd "$build_dir/sample"
exec ../bin/talvik
