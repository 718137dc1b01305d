#!/usr/bin/env bash
# ESLint over the JavaScript, then a formatting check and clang-tidy over our
# own C++ sources; fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

node_modules/.bin/eslint --max-warnings 0 .

mapfile -t sources < <(git ls-files '*.cc' '*.h')
clang-format --dry-run --Werror "${sources[@]}"

# clang-tidy needs the compile commands of a configured Linux build.
[ -f build/compile_commands.json ] || node scripts/build.js >/dev/null
mapfile -t units < <(git ls-files 'src/*.cc' 'standin/*.cc' 'bridge/*.cc' | grep -v '_win\.cc$')
# Headers are reported only under this checkout's own folders: the filter in
# .clang-tidy is relative, so a checkout under a path holding "bridge/" (say)
# would match every header of node_modules too.
root_pattern=$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')
clang-tidy --quiet -p build --header-filter="^${root_pattern}/(src|standin|bridge)/" "${units[@]}"
echo "lint: clean"
