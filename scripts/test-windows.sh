#!/usr/bin/env bash
# Cross-builds the addon for 64-bit Windows, checks what it imports and
# exports, and runs the JavaScript tests under Wine with the official Windows
# node.exe: once as node.exe, once renamed, which only works when the addon
# binds the Node-API functions to whatever executable hosts it.
#
# Needs the Debian packages g++-mingw-w64-x86-64-posix and wine64; fetches the
# pinned node.exe itself (scripts/windows/package-lock.json).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-win"
release="$build/Release"
logs="$build/test-logs"
renamed_host="$build/renamed-host/apphost.exe"
# shellcheck source=windows/wine.sh
source "$root/scripts/windows/wine.sh"
# The tests' spawns, which Wine now and then fails (test/js/support/spawn.js).
export RIGTAP_UNDER_WINE=1

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-dlltool x86_64-w64-mingw32-objdump i686-w64-mingw32-g++ wine winepath setarch; do
  command -v "$tool" >/dev/null || { echo "missing $tool: install g++-mingw-w64-x86-64-posix, g++-mingw-w64-i686 and wine64" >&2; exit 1; }
done

echo "== Windows node.exe"
install_node_exe

echo "== cross build"
node "$root/scripts/build.js" --build-dir "$build" \
  -D "CMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake" \
  -D BUILD_TESTING=OFF -D RIGTAP_STANDINS=ON

echo "== test tools"
# Sends console control events to a program under test (test/js/console_stops.test.js).
mkdir -p "$release/test-tools"
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -municode -static \
  -o "$release/test-tools/console_event.exe" "$host_package/console_event.cc"
# The service host's rotated log (test/windows/rotating_log_test.cc).
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -municode -static -I "$root/src" \
  -o "$release/test-tools/rotating_log_test.exe" "$root/test/windows/rotating_log_test.cc" "$root/src/service/rotating_log_win.cc"

# A 32-bit DLL where the 64-bit library belongs, for the loader's reasons
# (test/js/libinfo.test.js); by ordinal only, as a stand-in exports.
mkdir -p "$release/standin/x86-32"
printf 'LIBRARY SensorBridge64.dll\nEXPORTS\n  rigtap_standin_dependency @564 NONAME\n' > "$build/x86-32.def"
i686-w64-mingw32-g++ -shared -static -s -o "$release/standin/x86-32/SensorBridge64.dll" \
  "$root/standin/dependency.cc" "$build/x86-32.def"

echo "== imports and exports"
node "$host_package/check-binaries.js" x86_64-w64-mingw32-objdump \
  "$release/addon.node" "$release/libinfo.node" "$release"/standin/*/SensorBridge64.dll \
  "$release/rigtap-service.exe" "$release/rigtap-walker.exe"

echo "== Wine prefix"
make_wine_prefix "$logs"
echo "$WINEPREFIX"
# One wineserver for the whole run: the services that the tests install live
# in it, and a Wine command started alone would otherwise find them gone
# with a wineserver that ended (test/js/service.test.js). One that the
# prefix's making left is waited out first: it ends a moment after its last
# process, and a second could not start beside it.
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

echo "== the service log"
wine_fixed "$release/test-tools/rotating_log_test.exe" >"$logs/rotating_log_test.out" 2>&1 \
  || { cat "$logs/rotating_log_test.out" >&2; exit 1; }
echo "rotating_log_test: passed"

# The same node.exe under another name, in a folder without a node.exe.
mkdir -p "$(dirname "$renamed_host")"
cmp -s "$node_exe" "$renamed_host" || cp "$node_exe" "$renamed_host"

# Windows node cannot write to a Unix pipe, so the runner writes to files
# (its own children talk to it through Wine's pipes, which work).
run_suite() {
  local host="$1" name="$2"
  echo "== tests with $name"
  local status=0
  RIGTAP_BUILD="$(winepath -w "$release")" \
    wine_fixed "$host" --test --test-reporter=spec --expose-gc "$(winepath -w "$root/test/js")" \
    >"$logs/$name.out" 2>"$logs/$name.err" || status=$?
  cat "$logs/$name.out"
  cat "$logs/$name.err" >&2
  echo "node.exe as $name exited with $status"
  # Wine now and then fails the runner's own spawn of a test file, as it does
  # the tests' spawns (test/js/support/spawn.js): when that is every failure,
  # those files run once more and decide.
  local unstarted
  if [[ $status -ne 0 ]] && unstarted="$(node "$host_package/unstarted-test-files.js" "$logs/$name.out")"; then
    mapfile -t files <<<"$unstarted"
    echo "Wine did not start ${files[*]} (spawn UNKNOWN), not a fault of the code under test; running them once more"
    status=0
    RIGTAP_BUILD="$(winepath -w "$release")" \
      wine_fixed "$host" --test --test-reporter=spec --expose-gc "${files[@]}" \
      >"$logs/$name.again.out" 2>"$logs/$name.again.err" || status=$?
    cat "$logs/$name.again.out"
    cat "$logs/$name.again.err" >&2
    echo "node.exe as $name, the files run again, exited with $status"
  fi
  return "$status"
}

failures=0
run_suite "$node_exe" node.exe || failures=$((failures + 1))
run_suite "$renamed_host" apphost.exe || failures=$((failures + 1))
exit $((failures > 0))
