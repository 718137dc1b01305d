#!/usr/bin/env bash
# Builds the addon, the stand-in libraries and the C++ tests with
# AddressSanitizer and UndefinedBehaviorSanitizer (gcc), then runs ctest and
# the whole JavaScript suite against that build with leak detection on.
#
# Any report fails the run, in a child process too: every sanitizer exits with
# report_exit_code, child processes inherit the options, and the JavaScript
# tests fail on any child that does not exit with 0.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-asan"
report_exit_code=86

node "$root/scripts/build.js" --build-dir "$build" \
  -D "CMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"

# fast_unwind_on_malloc=0: full stacks for allocations made from code built
# without frame pointers (node, libstdc++), so suppressions can match them.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:halt_on_error=1:exitcode=$report_exit_code:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/test/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=$report_exit_code"

echo "== ctest (ASan + UBSan)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"

echo "== JavaScript tests (ASan + UBSan)"
# node is not built with ASan: its runtime has to be loaded first.
RIGTAP_BUILD="$build/Release" LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
  node --test --expose-gc "$root/test/js/"
