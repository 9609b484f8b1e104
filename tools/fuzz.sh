#!/usr/bin/env bash
# Builds every fuzz target with libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while, starting from a
# working copy of its seed corpus.
#   tools/fuzz.sh [seconds-per-target] [name-filter]
# KX_FUZZ_BUILD names the build folder (default build-fuzz), so that several
# runs can go on side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
filter=${2:-}
build=${KX_FUZZ_BUILD:-build-fuzz}
tools/install-deps.sh
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-i386.a >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang libclang-rt-dev
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX_FUZZ=ON -DKX_SANITIZE=ON -DKX_TESTS=OFF -DKX_BENCH=OFF
if [ -n "$filter" ]; then
  # Only the targets the filter names.
  targets=$(cut -d= -f1 "$build"/fuzz-targets.txt | grep -F -- "$filter" || true)
  [ -n "$targets" ] || { echo "no fuzz target matches $filter"; exit 1; }
  cmake --build "$build" --target $targets
else
  cmake --build "$build"
fi
# Under the emulator the address space is small: a smaller quarantine of
# freed memory keeps long runs from running out of it.
emu=$(sed -n 's/^KX_QEMU_I386:FILEPATH=//p' "$build"/CMakeCache.txt)
mkdir -p fuzz/corpus-work
failed=0
while IFS='=' read -r name corpus; do
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  exe=$(find "$build"/fuzz -maxdepth 1 -name "$name" -type f | head -1)
  work=fuzz/corpus-work/$name
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  echo "== $name for ${seconds}s"
  # No time-out alarm: the emulator runs signal handlers on the interrupted
  # code's x87 registers, so the alarm would corrupt x87 results.
  # libFuzzer built for i386 does not list corpus folders when run under the
  # emulator, so the inputs it starts from are named one by one.
  seeds=$(find "$work" -maxdepth 1 -type f ! -name 'crash-*' ! -name 'oom-*' ! -name 'timeout-*' \
          | head -2000 | paste -sd, - || true)
  ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16 $emu "$exe" -max_total_time="$seconds" -print_final_stats=1 -timeout=0 \
    -artifact_prefix="$work/" ${seeds:+-seed_inputs="$seeds"} "$work" </dev/null 2>&1 | tail -4 \
    || { echo "== $name stopped with a failure; its input is in $work"; failed=1; }
done < "$build"/fuzz-targets.txt
exit $failed
