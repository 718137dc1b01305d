#!/usr/bin/env bash
# Installs the packed package as a new user would: in an empty folder, with
# nothing on PATH but node and npm (so no compiler), with and without install
# scripts; runs the README's API example, require and import, and the
# command. Then builds the package from source as an install without a
# prebuilt binary does: once without CMake (one line saying what to install),
# once with the tools.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

# Builds the binaries; npm pack's prepack then checks them (stripped, newer
# than the sources, no newer glibc or C++ runtime than the README states).
bash scripts/prebuild.sh
work=$(mktemp -d)
rm=$(command -v rm)
trap '"$rm" -rf "$work"' EXIT
fail() { echo "test-package: $*" >&2; exit 1; }

# What `npm start` builds, twice: it says nothing, writes nothing the second
# time, and leaves lib/ as the package ships it, so the package still packs.
echo "== npm start's build after the prebuilds"
start_build() {
  node scripts/build.js --quiet --install-bridge > "$work/start-build.out" 2>&1 \
    || fail "npm start's build failed: $(cat "$work/start-build.out")"
  [ ! -s "$work/start-build.out" ] || fail "npm start's build printed: $(cat "$work/start-build.out")"
}
start_build
touch "$work/built"
start_build
relinked=$(find build/Release -type f -newer "$work/built")
[ -z "$relinked" ] || fail "a build with nothing changed wrote again: $relinked"
node scripts/check-prebuilds.js > /dev/null || fail "npm start's build left lib/ unfit to pack"
echo "test-package: npm start's build says nothing, redoes nothing and leaves the package packable"
tarball="$work/$(npm pack --silent --pack-destination "$work" | tail -n 1)"

echo "== what the tarball holds"
tar tzf "$tarball" > "$work/contents.txt"
for file in prebuilds/linux-x64/rigtap.napi.node prebuilds/win32-x64/rigtap.napi.node prebuilds/linux-x64/libinfo.node prebuilds/win32-x64/libinfo.node prebuilds/linux-x64/rigtap-walker prebuilds/win32-x64/rigtap-walker.exe lib/SensorBridge64.so js/library.js js/libinfo.js README.md; do
  grep -qx "package/$file" "$work/contents.txt" || fail "the tarball lacks $file"
done
if grep -E '^package/(standin|test|bench)/|standin' "$work/contents.txt"; then fail "the tarball holds test doubles"; fi
# What the README in the tarball sends its reader to (its links, the files of
# docs/, contrib/ and bridge/linux/ it names) is in the tarball too: a file as
# named, a folder with something in it.
node -e '
  const fs = require("fs");
  const readme = fs.readFileSync("README.md", "utf8");
  const files = fs.readFileSync(process.argv[1], "utf8").split("\n").map((line) => line.replace(/^package\//, ""));
  const named = new Set([
    ...[...readme.matchAll(/\]\((?![a-z]+:|#)([^)#\s]+)/g)].map((match) => match[1]),
    ...[...readme.matchAll(/(?<![\w/.-])((?:docs|contrib|bridge\/linux)\/[\w./-]*)/g)].map((match) => match[1].replace(/\.$/, "")),
  ]);
  const missing = [...named].filter((name) => !files.some((file) => (name.endsWith("/") ? file.startsWith(name) : file === name)));
  if (missing.length > 0) {
    console.error(`test-package: the README names what the tarball lacks: ${missing.join(", ")}`);
    process.exit(1);
  }
  console.log(`test-package: the tarball holds all ${named.size} files and folders of docs/, contrib/ and bridge/linux/ that the README names`);
' "$work/contents.txt"

# The README's first JavaScript example, as a user would paste it.
sed -n '/^```js$/,/^```$/p' README.md | sed '1d;$d' | sed -n '1,/^main();$/p' > "$work/example.js"
grep -q "require('rigtap')" "$work/example.js" || fail "README has no API example"

# What the user runs sees nothing on PATH but node and npm (npm runs install
# scripts with sh).
mkdir "$work/bin"
for tool in node npm npx sh; do ln -s "$(command -v "$tool")" "$work/bin/"; done
as_user() { PATH="$work/bin" "$@"; }
for compiler in cc c++ gcc g++ clang clang++ cmake make; do
  if as_user sh -c "command -v $compiler" >/dev/null; then fail "$compiler is still on PATH"; fi
done

for scripts in with-scripts ignore-scripts; do
  echo "== npm install ($scripts), no compiler on PATH"
  app="$work/app-$scripts"
  mkdir "$app"
  cd "$app"
  as_user npm init -y >/dev/null
  flags=(--no-audit --no-fund)
  [ "$scripts" = ignore-scripts ] && flags+=(--ignore-scripts)
  as_user npm install "${flags[@]}" "$tarball"
  if [ "$scripts" = with-scripts ]; then
    # npm 11 runs a dependency's install script only once it is approved, as
    # the README tells a user to.
    as_user npm install-scripts approve rigtap > /dev/null
    as_user npm rebuild rigtap --foreground-scripts > rebuild.out 2>&1 || fail "npm rebuild rigtap failed: $(cat rebuild.out)"
    grep -q 'rigtap: using the prebuilt binary for linux-x64' rebuild.out || fail "the approved install script did not run: $(cat rebuild.out)"
    echo "test-package: once approved, the install script takes the prebuilt binary"
  fi

  as_user node -e "
    const { rigtap, Sampler } = require('rigtap');
    const monitor = new rigtap();
    if (monitor.spec() !== true || monitor.isInited() !== false) process.exit(1);
    if (typeof Sampler !== 'function' || new Sampler().stats.up !== false) process.exit(1);"
  as_user node --input-type=module -e "
    import { rigtap, Sampler } from 'rigtap';
    import entry from 'rigtap';
    if (typeof rigtap !== 'function' || entry.rigtap !== rigtap || entry.Sampler !== Sampler) process.exit(1);"
  echo "test-package: require('rigtap') and import { rigtap, Sampler } from 'rigtap' work"

  # The documented short names, from CommonJS, an ES module and TypeScript
  # (node10 resolution reads typesVersions; node16 the exports map).
  for name in sampler history libinfo units; do
    as_user node -e "require('rigtap/$name')" || fail "require('rigtap/$name') failed"
    as_user node --input-type=module -e "import * as m from 'rigtap/$name'; if (Object.keys(m).length < 2) process.exit(1);" \
      || fail "import from 'rigtap/$name' failed"
  done
  cp "$repo/test/types/subpaths-usage.ts" .
  for resolution in node10:commonjs node16:node16; do
    as_user node "$repo/node_modules/typescript/bin/tsc" --noEmit --strict --target es2020 \
      --moduleResolution "${resolution%%:*}" --module "${resolution#*:}" subpaths-usage.ts \
      || fail "tsc with ${resolution%%:*} resolution does not find the short names' types"
  done
  echo "test-package: rigtap/sampler, rigtap/history, rigtap/libinfo and rigtap/units load from require, import and TypeScript"

  # No lib/ here: the library-info module finds the bridge the package ships.
  as_user node -e "
    require('rigtap').diagnose().then(({ code, file }) => {
      if (code !== null || !file.endsWith('/node_modules/rigtap/lib/SensorBridge64.so')) process.exit(1);
    });" || fail "diagnose() did not find the bridge the package ships"
  echo "test-package: diagnose() loads the prebuilt library-info module"

  # No lib/ here: the module falls back to the bridge the package ships.
  cp "$work/example.js" example.js
  as_user node example.js > example.out || fail "the README example failed: $(cat example.out)"
  grep -q 'Linux bridge library' example.out || fail "the README example printed no details"
  echo "test-package: the README's API example runs in an application folder"

  as_user npx rigtap --json > snapshot.json
  node -e "
    const snapshot = JSON.parse(require('fs').readFileSync('snapshot.json', 'utf8'));
    console.log('test-package: npx rigtap --json gave', Object.keys(snapshot || {}).length, 'devices');"

  # record runs the library in the walker the package ships: two walks, then Ctrl-C.
  as_user node -e "
    const child = require('node:child_process').spawn(process.execPath, ['node_modules/rigtap/bin/rigtap.js', 'record', '-', '--interval', '0.2']);
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.stdout.on('data', (chunk) => { out += chunk; if (new Set(out.split('\\n').slice(1, -1).map((line) => line.split(',')[0])).size >= 2) child.kill('SIGINT'); });
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code !== 0 || !out.startsWith('time,')) process.exit(1);
    });" || fail "rigtap record did not walk the library in its walker"
  echo "test-package: rigtap record walks the library in the walker process the package ships"
done

echo "== the tarball in the Windows node.exe, under Wine"
root="$repo"
# shellcheck source=windows/wine.sh
source "$repo/scripts/windows/wine.sh"
install_node_exe
make_wine_prefix "$work/wine-logs"
# A folder named as Windows users name theirs. npm under Wine cannot reach
# the registry: the Linux npm installs the package for Windows, as npm does
# there.
windows_app="$work/a Windows app é"
mkdir "$windows_app"
cd "$windows_app"
echo '{ "name": "windows-app", "private": true }' > package.json
npm install --os=win32 --cpu=x64 --ignore-scripts --no-audit --no-fund "$tarball" >/dev/null
cat > check.js <<'JS'
const fs = require('node:fs');
const path = require('node:path');
const { rigtap, diagnose } = require('rigtap');
const prebuilds = path.join(path.dirname(require.resolve('rigtap/package.json')), 'prebuilds', 'win32-x64');
const loaded = () => Object.keys(require.cache).filter((file) => file.endsWith('.node'));
if (new rigtap().spec() !== true || !loaded().includes(path.join(prebuilds, 'rigtap.napi.node'))) {
  throw new Error(`the addon of ${prebuilds} is not the one loaded: ${loaded().join(', ')}`);
}
if (!fs.existsSync(path.join(prebuilds, 'rigtap-service.exe'))) throw new Error('no service host beside it');
// No lib\ here: the library-info module beside the addon says so.
diagnose().then(({ code }) => {
  if (code !== 'ERR_RIGTAP_NO_LIBRARY') throw new Error(`diagnose() gave ${code}`);
  console.log('loaded', loaded().map((file) => path.basename(file)).join(' and '), 'from', prebuilds);
});
JS
wine_fixed "$node_exe" check.js > check.out 2> check.err || fail "the package does not load in node.exe: $(cat check.err)"
grep -q 'loaded rigtap.napi.node and libinfo.node from' check.out || fail "node.exe said: $(cat check.out check.err)"
wine_fixed "$node_exe" node_modules/rigtap/bin/rigtap.js --version > version.out 2>&1 || fail "rigtap --version in node.exe: $(cat version.out)"
version="rigtap $(node -p "require('$repo/package.json').version")"
tr -d '\r' < version.out | grep -qx "$version" || fail "rigtap --version in node.exe said: $(cat version.out)"
echo "test-package: node.exe $(cat check.out)"
cd "$repo"

echo "== a source build without CMake"
source_tree="$work/source"
mkdir "$source_tree"
tar xzf "$tarball" -C "$source_tree"
package="$source_tree/package"
"$rm" -rf "$package/prebuilds" "$package/lib"
cp -r "$repo/node_modules" "$package/node_modules"
status=0
as_user node "$package/scripts/install.js" > "$work/install.out" 2> "$work/install.err" || status=$?
[ "$status" = 1 ] || fail "install without CMake exited with $status"
[ "$(wc -l < "$work/install.err")" = 1 ] || fail "install without CMake said more than one line: $(cat "$work/install.err")"
grep -q 'needs CMake 3.25 or later and a C++17 compiler: install them' "$work/install.err" \
  || fail "install without CMake said: $(cat "$work/install.err")"
cat "$work/install.err"

echo "== a source build from the tarball"
node "$package/scripts/install.js" > "$work/build.out" 2>&1 || { cat "$work/build.out"; fail "the source build failed"; }
[ -f "$package/build/Release/addon.node" ] && [ -f "$package/build/Release/libinfo.node" ] && [ -x "$package/build/Release/rigtap-walker" ] \
  && [ -f "$package/lib/SensorBridge64.so" ] || fail "the source build made no addon, library-info module, walker or bridge"
[ ! -e "$package/build/Release/standin" ] || fail "the source build built the stand-ins"
(cd "$package" && node -e "if (require('.').rigtap.name !== 'rigtap') process.exit(1)")
echo "test-package: the tarball builds from source, without stand-ins"
echo "test-package: passed"
