'use strict';
// `rigtap service`: on Windows, installs and removes a service that runs
// `rigtap serve` through the package's service host (rigtap-service.exe,
// beside the native module); elsewhere, tells how to install the systemd
// unit that ships in contrib/systemd.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { fail } = require('./fail');

const packageRoot = path.resolve(__dirname, '..');
const hostName = 'rigtap-service.exe';

function systemdSteps() {
  const unit = path.join(packageRoot, 'contrib', 'systemd');
  return `rigtap serve runs as a systemd service with the unit in ${unit}:
  sudo cp ${unit}/rigtap.service /etc/systemd/system/
  sudo cp ${unit}/rigtap.default /etc/default/rigtap   # optional: the settings
  sudo systemctl daemon-reload
  sudo systemctl enable --now rigtap
(docs/service.md of the package says more)`;
}

/** The service host beside the native module the package loads; ends the command when it is missing. */
function serviceHost() {
  let folder;
  try {
    folder = path.dirname(require('node-gyp-build').resolve(packageRoot));
  } catch (error) {
    fail(`the native module is missing, and the service host with it: ${error.message.split('\n')[0]}`);
  }
  const host = path.join(folder, hostName);
  if (!fs.existsSync(host)) fail(`the service host ${host} is missing: npm rebuild rigtap builds it`);
  return host;
}

/**
 * The host's arguments for `options`: the service runs node.exe with this
 * package's command from the current folder (where the library is looked
 * for after node.exe's), each path whole.
 */
function hostArguments(options) {
  if (options.action === 'uninstall') return ['uninstall', options.name];
  const environment = options.environment.flatMap((setting) => ['--env', setting]);
  const command = [process.execPath, path.join(packageRoot, 'bin', 'rigtap.js'), 'serve', ...options.serveArgs];
  return ['install', options.name, process.cwd(), ...environment, '--', ...command];
}

function service(options) {
  if (process.platform !== 'win32') {
    if (options.action !== null) fail(`rigtap service ${options.action} makes a Windows service; here the systemd unit of the package does that (rigtap service tells how)`);
    console.log(systemdSteps());
    return;
  }
  if (options.action === null) {
    console.log('rigtap service install [--name NAME] [serve\'s options] makes a Windows service of rigtap serve; rigtap service uninstall removes it (rigtap --help says more)');
    return;
  }
  const result = spawnSync(serviceHost(), hostArguments(options), { stdio: 'inherit', windowsHide: true });
  if (result.error) fail(`cannot run the service host: ${result.error.message}`);
  process.exitCode = result.status ?? 1;
}

module.exports = { service };
