'use strict';
// Runs a script in a child node process whose current directory holds lib/
// with a chosen stand-in library. The library and its bound entry points live
// as long as the process, so every test that loads one gets its own process.
// The child's output goes through files: Windows node under Wine cannot write
// to a pipe.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { replaceFile } = require('./replace-file');
const { spawn } = require('./spawn');

const root = path.resolve(__dirname, '..', '..', '..');
// Folder with addon.node and standin/<variant>/; other builds (sanitizers,
// Windows) point RIGTAP_BUILD at their own.
const buildDir = path.resolve(process.env.RIGTAP_BUILD || path.join(root, 'build', 'Release'));
const addonPath = path.join(buildDir, 'addon.node');
const libraryFile = process.platform === 'win32' ? 'SensorBridge64.dll' : 'SensorBridge64.so';
const walkerFile = process.platform === 'win32' ? 'rigtap-walker.exe' : 'rigtap-walker';
const childTimeoutMs = Number(process.env.RIGTAP_CHILD_TIMEOUT_MS || 60000);

function loadAddon() {
  return require(addonPath);
}

/**
 * Puts the stand-in variant into lib/ of dir, when one is named, taken from
 * the build output folder `from` (this suite's by default).
 */
function placeLibrary(dir, variant, from = buildDir) {
  if (!variant) return;
  fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
  // With the libraries a variant keeps beside it.
  const folder = path.join(from, 'standin', variant);
  for (const name of fs.readdirSync(folder)) fs.copyFileSync(path.join(folder, name), path.join(dir, 'lib', name));
}

/**
 * A new temporary folder, named from `prefix`, with lib/ holding the
 * stand-in variant if one is named.
 */
function makeSandbox(variant, from = buildDir, prefix = 'rigtap-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  placeLibrary(dir, variant, from);
  return dir;
}

/**
 * A package folder inside dir with its own copy of the addon (and of the
 * library-info module beside it) in build/Release, so that the library the
 * package ships (its lib/, where the Linux loader looks when the current
 * directory has none) is the test's choice: the variant, or none.
 */
function makePackageFolder(dir, bundledVariant) {
  const packageDir = path.join(dir, 'package');
  const addon = path.join(packageDir, 'build', 'Release', 'addon.node');
  fs.mkdirSync(path.dirname(addon), { recursive: true });
  fs.copyFileSync(addonPath, addon);
  fs.copyFileSync(path.join(buildDir, 'libinfo.node'), path.join(path.dirname(addon), 'libinfo.node'));
  fs.copyFileSync(path.join(buildDir, walkerFile), path.join(path.dirname(addon), walkerFile));
  // The service host, where the build makes one (Windows).
  const serviceHost = path.join(buildDir, 'rigtap-service.exe');
  if (fs.existsSync(serviceHost)) fs.copyFileSync(serviceHost, path.join(path.dirname(addon), 'rigtap-service.exe'));
  placeLibrary(packageDir, bundledVariant);
  return { packageDir, addon };
}

function readIfExists(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

// Modules of named child-process bodies (test/js/child_processes/<module>.js).
const childProcessesDir = path.resolve(__dirname, '..', 'child_processes');

// The source text that evaluates to the script's function.
function scriptSource(script) {
  if (typeof script === 'function') return `(${script.toString()})`;
  const [module, name] = script.split('/');
  return `require(${JSON.stringify(path.join(childProcessesDir, `${module}.js`))})[${JSON.stringify(name)}]`;
}

/**
 * Runs `script(rigtap, sandbox)` in a child process and resolves with
 * { code, signal, result, stdout, stderr, calls, loads }: result is what the
 * script returned (through JSON), calls the lines the stand-in recorded,
 * loads its "load" and "unload" lines (SENSORBRIDGE_LOAD_LOG). `script`
 * is a function that closes over nothing, or the name '<module>/<function>'
 * of one exported by test/js/child_processes/<module>.js.
 *
 * options.variant: stand-in library in lib/ of the current directory
 *   ('full', 'no-details', 'no-reading', ...: standin/README.md), or null
 *   for none there.
 * options.bundled: stand-in library in lib/ of the package folder that the
 *   child's addon lives in (RIGTAP_PACKAGE_DIR), null (the default) for none.
 * options.scenario: what the stand-in reports (see standin/README.md).
 * options.input: any JSON value, handed to the script as sandbox.input().
 * options.nodeArgs, options.env: for the child.
 * options.host(dir): lays out an executable to run the child with instead of
 *   this node (for example a copy in a folder of its own) and returns its path.
 */
async function runInSandbox(script, { variant = 'full', bundled = null, scenario = {}, input = null, nodeArgs = [], env = {}, host = null } = {}) {
  const dir = makeSandbox(variant);
  const { packageDir, addon } = makePackageFolder(dir, bundled);
  const scenarioFile = path.join(dir, 'scenario.json');
  const logFile = path.join(dir, 'calls.log');
  const loadLogFile = path.join(dir, 'loads.log');
  replaceFile(scenarioFile, JSON.stringify(scenario));
  fs.writeFileSync(path.join(dir, 'input.json'), JSON.stringify(input));
  const main = path.join(dir, 'main.js');
  fs.writeFileSync(main, `'use strict';
const fs = require('fs');
const sandbox = require(${JSON.stringify(path.join(__dirname, 'child.js'))});
const { rigtap } = require(${JSON.stringify(addon)});
(async () => ${scriptSource(script)}(rigtap, sandbox))().then(
  (result) => fs.writeFileSync(__dirname + '/result.json', JSON.stringify(result === undefined ? null : result)),
  (error) => { fs.writeFileSync(__dirname + '/error.txt', String(error && error.stack || error)); process.exitCode = 1; });
`);
  const stdout = path.join(dir, 'stdout.txt');
  const stderr = path.join(dir, 'stderr.txt');
  const out = fs.openSync(stdout, 'w');
  const err = fs.openSync(stderr, 'w');
  const child = spawn(host ? host(dir) : process.execPath, [...nodeArgs, main], {
    cwd: dir,
    stdio: ['ignore', out, err],
    env: {
      ...process.env,
      SENSORBRIDGE_SCENARIO: scenarioFile,
      SENSORBRIDGE_LOG: logFile,
      SENSORBRIDGE_LOAD_LOG: loadLogFile,
      RIGTAP_ADDON_PATH: addon,
      RIGTAP_BUILD_DIR: buildDir,
      RIGTAP_PACKAGE_DIR: packageDir,
      RIGTAP_SANDBOX: dir,
      ...env,
    },
  });
  const timer = setTimeout(() => child.kill('SIGKILL'), childTimeoutMs);
  const [code, signal] = await new Promise((resolve) => child.on('exit', (c, s) => resolve([c, s])));
  clearTimeout(timer);
  fs.closeSync(out);
  fs.closeSync(err);
  const resultFile = path.join(dir, 'result.json');
  const outcome = {
    code,
    signal,
    result: fs.existsSync(resultFile) ? JSON.parse(fs.readFileSync(resultFile, 'utf8')) : undefined,
    error: readIfExists(path.join(dir, 'error.txt')),
    stdout: readIfExists(stdout),
    stderr: readIfExists(stderr),
    calls: readIfExists(logFile).split('\n').filter(Boolean),
    loads: readIfExists(loadLogFile).split('\n').filter(Boolean),
  };
  fs.rmSync(dir, { recursive: true, force: true });
  return outcome;
}

/** Like runInSandbox, but fails unless the child exited cleanly. */
async function runClean(script, options) {
  const outcome = await runInSandbox(script, options);
  if (outcome.code !== 0 || outcome.signal) {
    throw new Error(`child failed (code ${outcome.code}, signal ${outcome.signal})\n${outcome.error}\n${outcome.stderr}`);
  }
  return outcome;
}

/** Lines of the call log that name an entry point, without those of LibGetReading. */
function callsWithoutReadings(calls) {
  return calls.filter((line) => !line.startsWith('LibGetReading'));
}

/**
 * Makes a sandbox whose stand-in reports `scenario` the current directory of
 * this very process, for scripts that load the library themselves (the soak
 * and valgrind runs). The sandbox goes away when the process exits.
 */
function enterSandbox(scenario, variant = 'full') {
  const dir = makeSandbox(variant);
  const scenarioFile = path.join(dir, 'scenario.json');
  replaceFile(scenarioFile, JSON.stringify(scenario));
  process.env.SENSORBRIDGE_SCENARIO = scenarioFile;
  delete process.env.SENSORBRIDGE_LOG;
  process.chdir(dir);
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

module.exports = { addonPath, buildDir, childTimeoutMs, libraryFile, loadAddon, makeSandbox, makePackageFolder, placeLibrary, runInSandbox, runClean, enterSandbox, callsWithoutReadings, root };
