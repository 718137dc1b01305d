#!/usr/bin/env node
// Configures and builds the project with CMake. The Node-API headers come from
// npm packages, so nothing is downloaded. Extra -D settings (a toolchain file,
// sanitizer flags) pass through to CMake.
//
//   node scripts/build.js [--build-dir DIR] [-D NAME=VALUE ...] [--target T ...]
//                         [--install-bridge] [--quiet]
//
// --install-bridge puts the Linux bridge library into lib/, where the addon
// and the rigtap command look for the monitoring library, stripped as the
// package ships it, and only when the build's is newer than the one there (a
// bridge that `npm run build:prebuilds` put there stays). --quiet keeps
// CMake's output in DIR/build.log and prints it only when a step fails.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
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
    quiet: { type: 'boolean', default: false },
  },
});
const buildDir = path.resolve(root, values['build-dir']);
const logFile = path.join(buildDir, 'build.log');

function openOutput() {
  if (!values.quiet) return 'inherit';
  fs.mkdirSync(buildDir, { recursive: true });
  return fs.openSync(logFile, 'w');
}
const output = openOutput();

function cmake(step, args) {
  const { status, error } = spawnSync('cmake', args, { stdio: ['ignore', output, output] });
  if (status === 0) return;
  if (values.quiet) process.stderr.write(fs.readFileSync(logFile, 'utf8'));
  const why = error ? ` (${error.message})` : '';
  console.error(`build: ${step} failed${why}${values.quiet ? `; CMake's output is in ${logFile}` : ''}`);
  process.exit(1);
}

const mtimeOf = (file) => (fs.existsSync(file) ? fs.statSync(file).mtimeMs : -Infinity);

cmake('configuring', [
  '-S', root,
  '-B', buildDir,
  '-DCMAKE_BUILD_TYPE=Release',
  `-DNODE_API_HEADERS_DIR=${require('node-api-headers').include_dir}`,
  `-DNODE_ADDON_API_DIR=${require('node-addon-api').include_dir}`,
  ...values.define.map((setting) => `-D${setting}`),
]);
cmake('building', [
  '--build', buildDir,
  '--parallel', String(os.availableParallelism()),
  ...values.target.flatMap((target) => ['--target', target]),
]);
const builtBridge = path.join(buildDir, 'Release', 'bridge', 'SensorBridge64.so');
const installedBridge = path.join(root, 'lib', 'SensorBridge64.so');
if (values['install-bridge'] && process.platform === 'linux' && mtimeOf(builtBridge) > mtimeOf(installedBridge)) {
  cmake('installing the bridge', ['--install', buildDir, '--component', 'bridge', '--prefix', root, '--strip']);
}
