'use strict';
// Which monitoring library file the module loads, and why a start failed:
// the file is missing, it is no loadable library, or it loaded and did not
// start.
const fs = require('node:fs');
const path = require('node:path');
const { cataloguePrefix } = require('./units');

const libraryFile = process.platform === 'win32' ? 'SensorBridge64.dll' : 'SensorBridge64.so';
const packageRoot = path.resolve(__dirname, '..');
// Start-argument bit of the package's own Linux bridge: start for diagnosis
// only, so that its details say why a plain start failed. Other libraries
// give their bits other meanings: it goes to the bundled bridge alone.
const startForDiagnosis = 0x80000000;

/**
 * The files the module tries, in its order: on Windows lib\ beside the
 * executable, then in the current directory; elsewhere lib/ in the current
 * directory, then the bridge in lib/ of this package.
 */
function libraryCandidates() {
  const inCurrentDirectory = currentDirectoryLibrary();
  if (process.platform === 'win32') {
    return [path.join(path.dirname(process.execPath), 'lib', libraryFile), inCurrentDirectory];
  }
  return [inCurrentDirectory, path.join(packageRoot, 'lib', libraryFile)];
}

// A current directory that was removed has no lib/ to find: the name stays
// relative, as the loader has it.
function currentDirectoryLibrary() {
  try {
    return path.resolve('lib', libraryFile);
  } catch {
    return path.join('lib', libraryFile);
  }
}

function sameFile(a, b) {
  try {
    return fs.realpathSync(a) === fs.realpathSync(b);
  } catch {
    return false;
  }
}

/**
 * Whether `file` (by default the library the module loads: the first
 * candidate that exists) is the Linux bridge this package ships.
 */
function isBundledBridge(file = libraryCandidates().find((candidate) => fs.existsSync(candidate))) {
  return process.platform !== 'win32' && file !== undefined && sameFile(file, path.join(packageRoot, 'lib', libraryFile));
}

/** The loader's own message when the file is no loadable library, else null. */
function loadError(file) {
  try {
    process.dlopen({ exports: {} }, file);
  } catch (error) {
    // What a library that loaded, but is no Node module, answers.
    if (/did not self-register/.test(error.message)) return null;
    // Windows' text spans lines (the reason, then the file again).
    return error.message.replace(/\s+/g, ' ').trim();
  }
  return null;
}

function withoutCatalogue(details) {
  return details.split('\n').filter((line) => line.trim() !== '' && !line.startsWith(cataloguePrefix));
}

/** The bridge's own reasons, from a start for diagnosis; null without them. */
async function bridgeReasons(monitor, startArgument) {
  if (!(await monitor.init((startArgument | startForDiagnosis) >>> 0))) return null;
  try {
    return withoutCatalogue(await monitor.details());
  } catch {
    return null;
  } finally {
    monitor.deInit();
  }
}

/**
 * Why `monitor.init(startArgument)` resolved with false, in a few lines of
 * text. For the package's own Linux bridge it starts that bridge once more
 * for diagnosis, reads its details and stops it again.
 */
async function explainFailedStart(monitor, startArgument) {
  const candidates = libraryCandidates();
  const file = candidates.find((candidate) => fs.existsSync(candidate));
  if (file === undefined) {
    return `no monitoring library: tried ${candidates.join(', then ')}; none exists`;
  }
  const error = loadError(file);
  if (error !== null) return `${file} is not a library that loads here: ${error}`;
  const reasons = isBundledBridge(file) ? await bridgeReasons(monitor, startArgument) : null;
  if (reasons !== null) {
    return [`${file} loaded but did not start; it says:`, ...reasons.map((line) => `  ${line}`)].join('\n');
  }
  return `${file} loaded but did not start: it lacks an entry point that the module needs, or its start refused the start argument 0x${(startArgument >>> 0).toString(16)}`;
}

module.exports = { libraryCandidates, isBundledBridge, explainFailedStart };
