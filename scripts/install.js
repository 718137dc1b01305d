#!/usr/bin/env node
// npm's install step. A prebuilt binary for this platform, when one loads
// here, needs no compiler; otherwise the addon is built from source, and on
// Linux the bridge library too, into lib/.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const prebuilt = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`);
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

if (prebuiltLoads()) {
  console.log(`rigtap: using the prebuilt binary for ${process.platform}-${process.arch}`);
} else {
  console.log('rigtap: building from source');
  // A checkout builds its unit tests as well; a package has none to build.
  const withTests = fs.existsSync(path.join(root, 'test', 'cpp')) ? 'ON' : 'OFF';
  execFileSync(process.execPath, [path.join(__dirname, 'build.js'), '--install-bridge', '-D', `BUILD_TESTING=${withTests}`], { stdio: 'inherit' });
}
