#!/usr/bin/env bash
# Remakes the example VIs of examples/ with the engine itself: builds
# kxexamples (beside kxrun, in build/) and runs it headless into a fresh
# folder, then puts what it made in examples/. The files come out the same
# byte for byte from one run to the next.
#   tools/make-examples.sh [FOLDER]     (default: examples/)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-examples}
tools/install-deps.sh
echo "tools/make-examples.sh: building kxexamples in build/"
mkdir -p build
if ! cmake --preset plain -DKX_TESTS=OFF -DKX_BENCH=OFF >build/configure.log 2>&1; then
  cat build/configure.log
  exit 1
fi
cmake --build --preset plain --target kxexamples
emulator=$(sed -n 's/^KX_QEMU_I386:FILEPATH=//p' build/CMakeCache.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/run"
chmod 700 "$work/run"
# A registry and a runtime folder of its own: nothing of the user's session
# is read or changed.
KX_PRESENTER=headless KX_REGISTRY_ROOT="$work/reg" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work" \
  $emulator build/engine/kxexamples "$work/out"
mkdir -p "$out"
cp "$work/out/"*.vi "$work/out/"*.llb "$out/"
echo "tools/make-examples.sh: examples in $out:"
ls -l "$out"
