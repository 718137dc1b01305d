#!/usr/bin/env bash
# Formatting check and clang-tidy over our own C++ sources; fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cc' '*.h')
clang-format --dry-run --Werror "${sources[@]}"

# clang-tidy needs the compile commands of a configured Linux build.
[ -f build/compile_commands.json ] || node scripts/build.js >/dev/null
mapfile -t units < <(git ls-files 'src/*.cc' 'standin/*.cc' 'bridge/*.cc' | grep -v '_win\.cc$')
clang-tidy --quiet -p build "${units[@]}"
echo "lint: clean"
