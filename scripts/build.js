#!/usr/bin/env node
// Configures and builds the project with CMake. The Node-API headers come from
// npm packages, so nothing is downloaded. Extra -D settings (a toolchain file,
// sanitizer flags) pass through to CMake.
//
//   node scripts/build.js [--build-dir DIR] [-D NAME=VALUE ...] [--target T ...]
//                         [--install-bridge]
//
// --install-bridge puts the Linux bridge library into lib/, where the addon
// and the rigtap command look for the monitoring library.
'use strict';
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');

const root = path.resolve(__dirname, '..');
const { values } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: 'build' },
    define: { type: 'string', short: 'D', multiple: true, default: [] },
    target: { type: 'string', multiple: true, default: [] },
    'install-bridge': { type: 'boolean', default: false },
  },
});
const buildDir = path.resolve(root, values['build-dir']);

function run(command, args) {
  execFileSync(command, args, { stdio: 'inherit' });
}

run('cmake', [
  '-S', root,
  '-B', buildDir,
  '-DCMAKE_BUILD_TYPE=Release',
  `-DNODE_API_HEADERS_DIR=${require('node-api-headers').include_dir}`,
  `-DNODE_ADDON_API_DIR=${require('node-addon-api').include_dir}`,
  ...values.define.map((setting) => `-D${setting}`),
]);
run('cmake', [
  '--build', buildDir,
  '--parallel', String(os.availableParallelism()),
  ...values.target.flatMap((target) => ['--target', target]),
]);
if (values['install-bridge'] && process.platform === 'linux') {
  run('cmake', ['--install', buildDir, '--component', 'bridge', '--prefix', root]);
}
