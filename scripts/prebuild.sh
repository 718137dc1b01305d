#!/usr/bin/env bash
# Prebuilt binaries for the package: prebuilds/linux-x64 and prebuilds/win32-x64
# (cross-built with MinGW-w64), and the Linux bridge library in lib/.
set -euo pipefail
cd "$(dirname "$0")/.."

node scripts/build.js --build-dir build-prebuild --install-bridge -D BUILD_TESTING=OFF --target addon --target linux_bridge
node scripts/build.js --build-dir build-win -D BUILD_TESTING=OFF --target addon \
  -D CMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"

# A .napi.node name tells node-gyp-build the binary suits any Node-API runtime.
install -D -m 0755 build-prebuild/Release/addon.node prebuilds/linux-x64/rigtap.napi.node
install -D -m 0755 build-win/Release/addon.node prebuilds/win32-x64/rigtap.napi.node
echo "prebuild: prebuilds/linux-x64, prebuilds/win32-x64 and lib/SensorBridge64.so are ready"
