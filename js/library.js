'use strict';
// Why a start failed, told by the library-info module (js/libinfo.js), and for
// the package's own Linux bridge the bridge's own reasons.
const fs = require('node:fs');
const path = require('node:path');
const { diagnose, findLibrary } = require('./libinfo');
const { cataloguePrefix } = require('./units');

const libraryFile = process.platform === 'win32' ? 'SensorBridge64.dll' : 'SensorBridge64.so';
const packageRoot = path.resolve(__dirname, '..');
// Start-argument bit of the package's own Linux bridge: start for diagnosis
// only, so that its details say why a plain start failed. Other libraries
// give their bits other meanings: it goes to the bundled bridge alone.
const startForDiagnosis = 0x80000000;

function sameFile(a, b) {
  try {
    return fs.realpathSync(a) === fs.realpathSync(b);
  } catch {
    return false;
  }
}

/** Whether `file` is the Linux bridge this package ships. */
function isBundledBridge(file) {
  return process.platform !== 'win32' && typeof file === 'string' && sameFile(file, path.join(packageRoot, 'lib', libraryFile));
}

/** The files the module tries, in its order, as the library-info module tells them. */
async function libraryPlaces() {
  return (await findLibrary()).places.map((place) => place.path);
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
 * Why `monitor.init(startArgument)` resolved with false, in a line of text
 * (diagnose()'s message); with `askAgain`, for a start that nobody will try
 * again, with the library's own return code. For the package's own Linux
 * bridge, whose start refused, it starts that bridge once more for
 * diagnosis, reads its details and stops it again, and tells the bridge's
 * reasons in the lines after.
 */
async function explainFailedStart(monitor, startArgument, { askAgain = false } = {}) {
  // A library in a process of its own that crashed or hung in its start.
  if (typeof monitor.startFailure === 'string') return monitor.startFailure;
  // A library in a process of its own is looked at there, as it runs there.
  const diagnosis = typeof monitor.diagnose === 'function'
    ? await monitor.diagnose({ startArgument, askAgain })
    : await diagnose({ started: false, startArgument, askAgain });
  const reasons = diagnosis.code === 'ERR_RIGTAP_START_REFUSED' && isBundledBridge(diagnosis.file) ? await bridgeReasons(monitor, startArgument) : null;
  if (reasons !== null) {
    return [`${diagnosis.file} loaded but did not start; it says:`, ...reasons.map((line) => `  ${line}`)].join('\n');
  }
  return diagnosis.message;
}

module.exports = { libraryPlaces, isBundledBridge, explainFailedStart };
