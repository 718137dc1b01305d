#!/usr/bin/env bash
# Builds the C++ unit tests, the stand-in library they load and the Linux
# bridge's tests with ThreadSanitizer (gcc) and runs them: the concurrency
# tests walk and fetch details on several threads while others stop the
# library and bind and start it again. Any report fails the run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-tsan"

node "$root/scripts/build.js" --build-dir "$build" --target unit_tests --target linux_bridge_tests \
  -D "CMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer -g"

echo "== unit tests (TSan)"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
"$build/unit_tests"
echo "== Linux bridge tests (TSan)"
# The bridge finds its fake NVML where it finds the driver's: on the library path.
LD_LIBRARY_PATH="$build/bridge/linux/fake_nvml" "$build/bridge/linux/linux_bridge_tests"
