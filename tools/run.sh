#!/usr/bin/env bash
# Installs what the build needs, builds what a user runs (kxrun, its main
# resource file and the resource compiler that makes it, and the camera file
# library vyracam; no tests, fuzz targets or benchmarks) and runs kxrun with
# the arguments given:
#   tools/run.sh [-pref FILE] [DOCUMENT...]      tools/run.sh --help
# A second run with nothing changed builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
echo "tools/run.sh: building kxrun and vyracam (no tests, fuzz targets or benchmarks) in build/"
mkdir -p build
if ! cmake --preset plain -DKX_TESTS=OFF -DKX_BENCH=OFF >build/configure.log 2>&1; then
  cat build/configure.log
  exit 1
fi
cmake --build --preset plain --target kxrun vyracam
# Through the emulator where this machine cannot run 32-bit programs itself.
emulator=$(sed -n 's/^KX_QEMU_I386:FILEPATH=//p' build/CMakeCache.txt)
echo "tools/run.sh: starting build/engine/kxrun $*"
exec $emulator build/engine/kxrun "$@"
