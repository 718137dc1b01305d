#!/usr/bin/env bash
# Runs node under valgrind's memcheck over a short run of the addon against
# the stand-in library (test/valgrind/run.js). Fails on any invalid read or
# write, use of uninitialised memory or definite leak.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

node "$root/scripts/build.js"

echo "== node under memcheck"
valgrind --tool=memcheck --error-exitcode=99 \
  --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --suppressions="$root/test/valgrind/node.supp" \
  node "$root/test/valgrind/run.js"
