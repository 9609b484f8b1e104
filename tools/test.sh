#!/usr/bin/env bash
# Installs what the build needs, checks that every include points down the
# layers of tools/layers.txt, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors), and runs every test.
# Cases that skip are counted and listed after CTest's summary, with the
# reason each gave.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
python3 tools/check-layers
cmake --preset sanitized
cmake --build --preset sanitized
skips=build-test/Testing/skipped.txt
rm -f "$skips"
status=0
ctest --preset sanitized -j "$(nproc)" || status=$?
count=0
[ -f "$skips" ] && count=$(wc -l <"$skips")
echo "Skipped test cases: $count"
[ "$count" -gt 0 ] && sed 's/^/  /' "$skips"
exit $status
