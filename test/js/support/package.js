'use strict';
// A package folder laid out as installed (entry, command, JavaScript layer,
// the addon and its loader) with a stand-in library in lib/ and a scenario of
// its own, for running the rigtap command as a user would.
const fs = require('node:fs');
const path = require('node:path');
const { buildDir, makeSandbox, root } = require('./sandbox');

/**
 * Resolves to nothing; returns { dir, scenarioFile, env, command, setScenario,
 * remove }: `command` is the path of bin/rigtap.js, `env` points the stand-in
 * at the scenario.
 */
function makePackage(scenario, { withLibrary = true } = {}) {
  const dir = makeSandbox(withLibrary ? 'full' : null);
  for (const file of ['package.json', 'index.js']) fs.copyFileSync(path.join(root, file), path.join(dir, file));
  for (const folder of ['bin', 'js', path.join('node_modules', 'node-gyp-build'), path.join('node_modules', 'uplot')]) {
    fs.cpSync(path.join(root, folder), path.join(dir, folder), { recursive: true });
  }
  fs.mkdirSync(path.join(dir, 'build', 'Release'), { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'addon.node'), path.join(dir, 'build', 'Release', 'addon.node'));
  const scenarioFile = path.join(dir, 'scenario.json');
  const setScenario = (next) => fs.writeFileSync(scenarioFile, JSON.stringify(next));
  setScenario(scenario);
  return {
    dir,
    scenarioFile,
    env: { ...process.env, SENSORBRIDGE_SCENARIO: scenarioFile, SENSORBRIDGE_LOG: '' },
    command: path.join(dir, 'bin', 'rigtap.js'),
    setScenario,
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

module.exports = { makePackage };
