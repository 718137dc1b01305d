#!/usr/bin/env bash
# Installs the packed package as a new user would: in an empty folder, with
# nothing on PATH but node and npm (so no compiler), then requires it and runs
# the command.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/prebuild.sh
work=$(mktemp -d)
rm=$(command -v rm)
trap '"$rm" -rf "$work"' EXIT
tarball=$(npm pack --silent --pack-destination "$work" | tail -n 1)

mkdir "$work/bin" "$work/app"
# npm runs install scripts with sh.
for tool in node npm npx sh; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
cd "$work/app"
export PATH="$work/bin"
for compiler in cc c++ gcc g++ clang cmake make; do
  if command -v "$compiler" >/dev/null; then echo "test-package: $compiler is still on PATH" >&2; exit 1; fi
done

npm init -y >/dev/null
npm install --no-audit --no-fund "$work/$tarball"
node -e "
  const { rigtap, Sampler } = require('rigtap');
  const monitor = new rigtap();
  if (monitor.spec() !== true || monitor.isInited() !== false) process.exit(1);
  if (typeof Sampler !== 'function' || new Sampler().stats.up !== false) process.exit(1);
  console.log('test-package: require(\"rigtap\") works');"
npx rigtap --json > snapshot.json
node -e "
  const snapshot = JSON.parse(require('fs').readFileSync('snapshot.json', 'utf8'));
  console.log('test-package: npx rigtap --json gave', Object.keys(snapshot || {}).length, 'devices');"
echo "test-package: passed"
