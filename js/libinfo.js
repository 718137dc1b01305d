'use strict';
// The library-info module beside the addon (libinfo.node, in the addon's own
// folder): the unit that the library writes into each reading's record, the
// snapshot of a library whose names are not all UTF-8, and why the library
// does not start. It never starts or stops the library, and walks only a
// library that a started rigtap object loaded.
const path = require('node:path');
const { defaultStartArgument } = require('./defaults');
const { packageError } = require('./errors');

const packageRoot = path.resolve(__dirname, '..');

/**
 * Units by device and reading key (as the snapshot files them) from the
 * units text of the native module.
 */
function unitsOf(text) {
  const units = new Map();
  for (const [device, readings] of Object.entries(JSON.parse(text))) {
    units.set(device, new Map(Object.entries(readings)));
  }
  return units;
}

/**
 * The functions of a library-info module that is already loaded: the
 * package's own (below), or one a test loaded from elsewhere.
 */
function libraryInfoOf(native) {
  return {
    /**
     * The unit of every reading that `monitor.status()` gives now, as the
     * library wrote it into the reading's record: a Map of device name to a
     * Map of reading key to unit ('' where the library wrote none). Rejects
     * with ERR_RIGTAP_NOT_STARTED when `monitor` is not started (loading
     * nothing), ERR_RIGTAP_NOT_LOADED when the search now finds another file
     * than the one loaded, and with the codes of `status()`.
     */
    async readUnits(monitor) {
      return unitsOf(await native.units(monitor));
    },

    /**
     * The snapshot as `monitor.status()` would give it, but with each byte
     * of a name or label that is not UTF-8 replaced by U+FFFD, where
     * status() rejects it with ERR_RIGTAP_NOT_UTF8: { text, repaired }, the
     * text and each name that had such bytes ({ device, reading, bytes },
     * reading null for a device's own name, bytes as the library wrote them
     * in hexadecimal pairs). Rejects as readUnits does.
     */
    async lenientStatus(monitor) {
      return native.lenientStatus(monitor);
    },

    /**
     * Why the library does not start: the places searched, whether the file
     * found loads (with the system loader's own message), which entry points
     * it lacks and, when told that an init returned false, that its start
     * refused the start argument; with askAgain, what its start returns for
     * it (asked once more, and stopped again should it start). Resolves with a Diagnosis whose `code`
     * names the reason (null when none is found).
     */
    async diagnose(options = {}) {
      if (typeof options !== 'object' || options === null) {
        throw packageError('ERR_INVALID_ARG_TYPE', 'diagnose(): the options must be an object');
      }
      const { started, startArgument = defaultStartArgument, askAgain = false } = options;
      if (started !== undefined && typeof started !== 'boolean') {
        throw packageError('ERR_INVALID_ARG_TYPE', 'diagnose(): started must be a boolean or undefined');
      }
      if (typeof askAgain !== 'boolean') throw packageError('ERR_INVALID_ARG_TYPE', 'diagnose(): askAgain must be a boolean');
      if (!Number.isFinite(startArgument)) {
        throw packageError('ERR_INVALID_ARG_VALUE', 'diagnose(): startArgument must be a finite number');
      }
      return native.diagnose(started, startArgument, askAgain);
    },

    /**
     * Where the library is, loading nothing (no code of the library runs):
     * { file, places }, as diagnose() tells them.
     */
    async findLibrary() {
      return native.findLibrary();
    },
  };
}

let own = null;
let ownNative = null;
// Loaded on first use, from the folder of the addon that the package loads,
// so that both search for the library from the same place.
function ownLibraryInfo() {
  if (own === null) {
    const addon = require('node-gyp-build').resolve(packageRoot);
    ownNative = require(path.join(path.dirname(addon), 'libinfo.node'));
    own = libraryInfoOf(ownNative);
  }
  return own;
}

/** The command's crash handlers (js/crash-report.js), reading `record`; resolves once the pool's threads are ready for them. */
async function installCrashReport(record) {
  ownLibraryInfo();
  return ownNative.installCrashReport(record);
}

// A library in a process of its own (js/isolated.js) walks there.
const lenientOf = (monitor) => (typeof monitor.lenientStatus === 'function' ? monitor.lenientStatus() : ownLibraryInfo().lenientStatus(monitor));

/**
 * The snapshot of a started `monitor` and the names it had to repair:
 * status()'s text with none, or where status() rejects a name or label that
 * is not UTF-8, lenientStatus()'s. Every other failure is status()'s own.
 * `lenientFirst` (the last walk had names to repair) takes the lenient walk
 * at once, which gives status()'s text where every name is UTF-8, so that a
 * library whose names stay bad is walked once a time, not twice.
 */
async function statusOf(monitor, { lenientFirst = false } = {}) {
  if (lenientFirst) return lenientOf(monitor);
  try {
    return { text: await monitor.status(), repaired: [] };
  } catch (error) {
    if (error?.code !== 'ERR_RIGTAP_NOT_UTF8') throw error;
    return lenientOf(monitor);
  }
}

/** The names that were not UTF-8 (statusOf's repaired), in one line. */
function repairedLine(repaired) {
  const names = repaired.map(({ device, reading, bytes }) => (reading === null
    ? `device ${JSON.stringify(device)} (bytes ${bytes})`
    : `device ${JSON.stringify(device)}, reading ${JSON.stringify(reading)} (bytes ${bytes})`));
  return `names that are not UTF-8, each bad byte shown as U+FFFD: ${names.join('; ')}`;
}

// Async, so that a module that does not load rejects like any other failure.
const readUnits = async (monitor) => ownLibraryInfo().readUnits(monitor);
const lenientStatus = async (monitor) => ownLibraryInfo().lenientStatus(monitor);
const diagnose = async (options) => ownLibraryInfo().diagnose(options);
const findLibrary = async () => ownLibraryInfo().findLibrary();

// Names only, so that `import { diagnose } from 'rigtap/libinfo'` finds each.
module.exports = {
  readUnits, lenientStatus, diagnose, findLibrary, statusOf, repairedLine, libraryInfoOf, installCrashReport, unitsOf,
};
