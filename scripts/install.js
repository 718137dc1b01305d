#!/usr/bin/env node
// npm's install step. A prebuilt binary for this platform, when one loads
// here, needs no compiler; otherwise the addon is built from source, and on
// Linux the bridge library too, into lib/.
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const platform = `${process.platform}-${process.arch}`;
const prebuilt = path.join(root, 'prebuilds', platform);
const bridge = path.join(root, 'lib', 'SensorBridge64.so');

function prebuiltLoads() {
  if (!fs.existsSync(prebuilt)) return false;
  if (process.platform === 'linux' && !fs.existsSync(bridge)) return false;
  try {
    require('node-gyp-build')(root);
    return true;
  } catch (error) {
    console.log(`rigtap: the prebuilt binary does not load here (${error.message})`);
    return false;
  }
}

function runs(command) {
  return !spawnSync(command, ['--version'], { stdio: 'ignore' }).error;
}

// What a source build lacks of CMake and a C++ compiler, for one line.
function missingTools() {
  const missing = [];
  if (!runs('cmake')) missing.push('CMake 3.25 or later');
  const compilers = process.env.CXX ? [process.env.CXX] : process.platform === 'win32' ? ['cl', 'g++', 'clang++'] : ['c++', 'g++', 'clang++'];
  if (!compilers.some(runs)) missing.push('a C++17 compiler');
  return missing;
}

function fail(message) {
  console.error(`rigtap: ${message}`);
  process.exit(1);
}

if (prebuiltLoads()) {
  console.log(`rigtap: using the prebuilt binary for ${platform}`);
} else {
  const missing = missingTools();
  if (missing.length > 0) {
    const debian = process.platform === 'linux' ? ' (on Debian or Ubuntu: apt-get install cmake g++ nlohmann-json3-dev)' : '';
    fail(`no prebuilt binary for ${platform} loads here, and building from source needs ${missing.join(' and ')}: install ${missing.length > 1 ? 'them' : 'it'}${debian}, then install rigtap again`);
  }
  // A checkout builds its unit tests and the stand-ins they load as well; a
  // package has neither. CMake's output goes to build/build.log, printed
  // only when the build fails.
  const withTests = fs.existsSync(path.join(root, 'test', 'cpp')) ? 'ON' : 'OFF';
  try {
    execFileSync(process.execPath, [path.join(__dirname, 'build.js'), '--quiet', '--install-bridge', '-D', `BUILD_TESTING=${withTests}`], { stdio: 'inherit' });
  } catch {
    fail('the source build failed; CMake says why above');
  }
}
