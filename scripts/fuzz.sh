#!/usr/bin/env bash
# Builds the status-walk fuzzer (clang-14's libFuzzer with ASan and UBSan) and
# runs it for a bounded time from the seeds in test/fuzz/corpus. Fails on a
# finding; the input that caused it is left in build-fuzz/findings/.
#
#   scripts/fuzz.sh [seconds]    default: $RIGTAP_FUZZ_SECONDS, else 60
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${1:-${RIGTAP_FUZZ_SECONDS:-60}}"

node "$root/scripts/build.js" --build-dir "$build" --target status_walk_fuzzer \
  -D CMAKE_CXX_COMPILER=clang++-14 -D RIGTAP_FUZZ=ON -D BUILD_TESTING=OFF

# New inputs go to the first folder, so the seeds in the repository stay as
# they are.
mkdir -p "$build/corpus" "$build/findings"
echo "== fuzzing the status walk for ${seconds}s"
UBSAN_OPTIONS="print_stacktrace=1" "$build/test/fuzz/status_walk_fuzzer" \
  -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$build/findings/" "$build/corpus" "$root/test/fuzz/corpus"
