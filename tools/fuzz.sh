#!/usr/bin/env bash
# Builds every fuzz target with libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while, starting from a
# working copy of its seed corpus.
#   tools/fuzz.sh [seconds-per-target (default 180)] [name-filter]
# With no filter every target is built and run; the script ends with a
# failure if any target found one.
# KX_FUZZ_BUILD names the build folder (default build-fuzz), so that several
# runs can go on side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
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
# Where this machine cannot run 32-bit programs the targets run through the
# emulator (the one place this is decided for the fuzz runs). Its 32-bit
# address space also holds the emulator's own mappings near the top, so the
# address sanitizer gets a smaller quarantine of freed memory, which keeps
# long runs from running out of room.
emu=$(sed -n 's/^KX_QEMU_I386:FILEPATH=//p' "$build"/CMakeCache.txt)
# Allocator limits: a single allocation above 1 GB returns null to the
# target (a file that declares a huge size must be refused, which is what
# the target checks) instead of ending the run; libFuzzer's own limit on one
# allocation lies above that, so only the total size of the process, above
# 2.5 GB, counts as running out of memory.
asan_options="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=1024"
[ -n "$emu" ] && asan_options="$asan_options:quarantine_size_mb=16"
limits=(-rss_limit_mb=2560 -malloc_limit_mb=2048)
# The longest one input may take (natively), and how far past its time a
# run under the emulator may go before it counts as hung.
unit_timeout=10
grace=120
mkdir -p fuzz/corpus-work
# The targets keep their files in a temporary folder of their own, removed
# when they end normally; one that ends on a finding ends at once, so every
# target runs in a folder of this script's, removed after it.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kxfuzz-run-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
while IFS='=' read -r name corpus; do
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  exe=$(find "$build"/fuzz -maxdepth 1 -name "$name" -type f | head -1)
  [ -n "$exe" ] || { echo "== $name was not built"; failed=1; continue; }
  exe=$(realpath "$exe")
  [[ "$corpus" = /* ]] || corpus=$top/$corpus
  work=fuzz/corpus-work/$name
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  echo "== $name for ${seconds}s"
  # Hangs: natively libFuzzer's own time-out ends an input that runs past
  # $unit_timeout seconds and keeps it as timeout-*. Under the emulator its
  # alarm cannot be used (the emulator runs signal handlers on the
  # interrupted code's x87 registers, which would corrupt x87 results), so
  # a watchdog aborts a run that goes $grace seconds past its time instead:
  # libFuzzer keeps the input it was on as crash-*, and the log says it hung.
  # libFuzzer built for i386 does not list corpus folders when run under the
  # emulator, so the inputs it starts from are named one by one, by their
  # names inside the working folder (the run starts there). One argument
  # holds at most 128 KB, and a list file makes libFuzzer's reader fail
  # under the emulator, so a large working corpus starts from the checked-in
  # seeds and then its newest files, as many as the argument holds.
  seeds=$(cd "$work" && { [ -d "$corpus" ] && ls "$corpus"; ls -t; } \
          | grep -v -e '^crash-' -e '^oom-' -e '^timeout-' | awk '!seen[$0]++' \
          | awk '{ n += length($0) + 1; if (n > 120000) exit; print }' | paste -sd, - || true)
  if [ -n "$emu" ]; then
    watchdog=(timeout --signal=ABRT --kill-after=30 $((seconds + grace)))
    unit=(-timeout=0)
  else
    watchdog=()
    unit=(-timeout="$unit_timeout")
  fi
  status=0
  (cd "$work" && TMPDIR=$tmp ASAN_OPTIONS=$asan_options "${watchdog[@]}" $emu "$exe" -max_total_time="$seconds" \
    -print_final_stats=1 "${unit[@]}" "${limits[@]}" -artifact_prefix=./ ${seeds:+-seed_inputs="$seeds"} . \
    </dev/null) >"$work.log" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    tail -4 "$work.log"
  else
    tail -30 "$work.log"
    [ $status -eq 124 ] || [ $status -eq 137 ] && echo "== $name hung: no input finished within ${grace}s after its time"
    echo "== $name stopped with a failure; its input is in $work"
    failed=1
  fi
  rm -rf "${tmp:?}"/*
done < "$build"/fuzz-targets.txt
[ $failed -eq 0 ] && echo "== every target ran clean"
exit $failed
