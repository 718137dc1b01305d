'use strict';
// The rigtap command as a user runs it: the package laid out as installed in
// package/ (entry, command, JavaScript layer, the addon and its loader) and an
// application folder app/, the command's current directory, each with the
// library the test chooses.
const fs = require('node:fs');
const path = require('node:path');
const { replaceFile } = require('./replace-file');
const { buildDir, libraryFile, makeSandbox, makePackageFolder, placeLibrary, root } = require('./sandbox');

/**
 * A sandbox with the package in package/ and the application folder app/.
 * appLibrary: a stand-in variant for lib/ of app/, 'not-a-library' for a file
 * that is none, or null; packageLibrary: a stand-in variant for the package's
 * own lib/, 'bridge' for the Linux bridge, or null. The stand-in reports
 * `scenario` and records its calls in logFile unless callLog is false. The
 * sandbox's name starts with `prefix`.
 *
 * Returns { dir, app, packageDir, command, logFile, env, calls(),
 * setScenario(next), remove() }: `command` is the package's bin/rigtap.js,
 * `env` the environment that points the stand-in at the scenario.
 */
function makePackage({ appLibrary = 'full', packageLibrary = null, scenario = {}, callLog = true, prefix = 'rigtap-' } = {}) {
  const dir = makeSandbox(null, buildDir, prefix);
  const { packageDir } = makePackageFolder(dir, packageLibrary === 'bridge' ? null : packageLibrary);
  for (const file of ['package.json', 'index.js']) fs.copyFileSync(path.join(root, file), path.join(packageDir, file));
  for (const folder of ['bin', 'js']) fs.cpSync(path.join(root, folder), path.join(packageDir, folder), { recursive: true });
  for (const dependency of ['node-gyp-build', 'uplot']) {
    fs.cpSync(path.join(root, 'node_modules', dependency), path.join(packageDir, 'node_modules', dependency), { recursive: true });
  }
  if (packageLibrary === 'bridge') {
    fs.mkdirSync(path.join(packageDir, 'lib'));
    fs.copyFileSync(path.join(buildDir, 'bridge', libraryFile), path.join(packageDir, 'lib', libraryFile));
  }
  const app = path.join(dir, 'app');
  fs.mkdirSync(app);
  if (appLibrary === 'not-a-library') {
    fs.mkdirSync(path.join(app, 'lib'));
    fs.writeFileSync(path.join(app, 'lib', libraryFile), 'not a library\n');
  } else {
    placeLibrary(app, appLibrary);
  }
  const scenarioFile = path.join(dir, 'scenario.json');
  const logFile = path.join(dir, 'calls.log');
  const setScenario = (next) => replaceFile(scenarioFile, JSON.stringify(next));
  setScenario(scenario);
  return {
    dir,
    app,
    packageDir,
    command: path.join(packageDir, 'bin', 'rigtap.js'),
    logFile,
    env: { ...process.env, SENSORBRIDGE_SCENARIO: scenarioFile, SENSORBRIDGE_LOG: callLog ? logFile : '' },
    calls: () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8').split('\n').filter(Boolean) : []),
    setScenario,
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

module.exports = { makePackage };
