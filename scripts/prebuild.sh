#!/usr/bin/env bash
# Prebuilt binaries for the package: prebuilds/linux-x64 and prebuilds/win32-x64
# (cross-built with MinGW-w64), and the Linux bridge library in lib/, each
# stripped. (Linking libstdc++ statically would not lower the C library the
# Linux binaries need: Debian 12's libstdc++.a asks for glibc 2.36.)
set -euo pipefail
cd "$(dirname "$0")/.."

node scripts/build.js --build-dir build-prebuild -D BUILD_TESTING=OFF \
  --target addon --target libinfo --target walker --target linux_bridge
node scripts/build.js --build-dir build-win -D BUILD_TESTING=OFF --target addon --target libinfo --target walker \
  --target rigtap_service \
  -D CMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"

# A .napi.node name tells node-gyp-build the binary suits any Node-API runtime.
install -D -m 0755 -s build-prebuild/Release/addon.node prebuilds/linux-x64/rigtap.napi.node
install -D -m 0755 -s build-prebuild/Release/bridge/SensorBridge64.so lib/SensorBridge64.so
install -D -m 0755 -s --strip-program=x86_64-w64-mingw32-strip build-win/Release/addon.node prebuilds/win32-x64/rigtap.napi.node
# The library-info module beside each addon; without the napi tag,
# node-gyp-build ranks it below rigtap.napi.node and never loads it for the
# addon.
install -D -m 0755 -s build-prebuild/Release/libinfo.node prebuilds/linux-x64/libinfo.node
install -D -m 0755 -s --strip-program=x86_64-w64-mingw32-strip build-win/Release/libinfo.node prebuilds/win32-x64/libinfo.node
# The walker process (--isolate) beside each addon.
install -D -m 0755 -s build-prebuild/Release/rigtap-walker prebuilds/linux-x64/rigtap-walker
install -D -m 0755 -s --strip-program=x86_64-w64-mingw32-strip build-win/Release/rigtap-walker.exe prebuilds/win32-x64/rigtap-walker.exe
# The Windows service host of `rigtap service`, beside the addon it finds
# the package by.
install -D -m 0755 -s --strip-program=x86_64-w64-mingw32-strip build-win/Release/rigtap-service.exe prebuilds/win32-x64/rigtap-service.exe
node scripts/check-prebuilds.js
