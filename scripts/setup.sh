#!/usr/bin/env bash
# Installs what this machine lacks to build rigtap (and, with --for-tests, to
# run every test suite): Debian packages when run as root, otherwise it prints
# the command to run; then the npm packages from the lockfile.
set -euo pipefail
cd "$(dirname "$0")/.."

# A checkout builds its C++ unit tests along with the addon.
packages=(cmake make g++ nlohmann-json3-dev libgtest-dev)
if [ "${1:-}" = "--for-tests" ]; then
  packages+=(
    clang-format clang-tidy                        # lint
    g++-mingw-w64-x86-64-posix wine wine64         # Windows build under Wine
    g++-mingw-w64-i686                             # a 32-bit DLL for the loader's tests
    clang-14 libclang-rt-14-dev valgrind           # sanitizers, fuzzing, memcheck
    libbenchmark-dev                               # benchmarks
    prometheus prometheus-node-exporter wrk        # rigtap serve: scraped, compared, loaded
    prometheus-alertmanager                        # alerts from the example rules to a receiver
    chromium fonts-dejavu-core                     # the dashboard in a real browser
    systemd                                        # systemd-analyze: the service unit checked
  )
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "setup: installing Debian packages: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "setup: missing Debian packages; run this, then setup again:"
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
fi

# npm ci also builds the addon (the package's install script).
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: installing npm packages from package-lock.json (npm ci)"
  npm ci --no-audit --no-fund
fi
echo "setup: done"
