'use strict';
// Which readings `rigtap serve` shows (/metrics and the dashboard alike):
// glob patterns on "device/reading", the device's name, a slash and the
// reading's name as the snapshot has them. `*` matches any run of characters
// (a slash too), `?` any one; every other character matches itself, case
// included. A reading is kept when it matches an include pattern (or none
// is given) and no exclude pattern. Nothing here does I/O.
const { packageError } = require('./errors');

function globToRegExp(pattern) {
  const body = [...pattern].map((character) => {
    if (character === '*') return '.*';
    if (character === '?') return '.';
    return character.replace(/[\\^$.|+()[\]{}]/g, '\\$&');
  }).join('');
  // 's': names may hold line breaks.
  return new RegExp(`^${body}$`, 's');
}

function checkPatterns(name, patterns) {
  if (!Array.isArray(patterns) || patterns.some((pattern) => typeof pattern !== 'string' || pattern === '')) {
    throw packageError('ERR_INVALID_ARG_VALUE', `${name} must list glob patterns on "device/reading", such as "*/CPU * Load": ${JSON.stringify(patterns)}`);
  }
  return patterns.map(globToRegExp);
}

/**
 * The test for { include, exclude } (arrays of patterns): (device, reading)
 * -> whether it is kept; null when no pattern is given, so that callers skip
 * the work. Throws ERR_INVALID_ARG_VALUE for a list that holds anything but
 * non-empty strings.
 */
function readingFilter({ include = [], exclude = [] } = {}) {
  const included = checkPatterns('include', include);
  const excluded = checkPatterns('exclude', exclude);
  if (included.length === 0 && excluded.length === 0) return null;
  return (device, reading) => {
    const name = `${device}/${reading}`;
    return (included.length === 0 || included.some((pattern) => pattern.test(name))) && !excluded.some((pattern) => pattern.test(name));
  };
}

/**
 * The readings of one device that `keep` keeps, or undefined when it keeps
 * none of them: a device that had none (or no readings object) to begin
 * with stays as it was.
 */
function keptReadings(device, readings, keep) {
  if (keep === null || readings === null || typeof readings !== 'object') return readings;
  let kept;
  let count = 0;
  for (const reading of Object.keys(readings)) {
    count++;
    if (!keep(device, reading)) continue;
    kept ??= {};
    kept[reading] = readings[reading];
  }
  return count === 0 ? readings : kept;
}

/**
 * The readings of a snapshot that `keep` keeps. A device the filter leaves
 * with none is left out; one that had none to begin with stays as it was.
 */
function filterSnapshot(snapshot, keep) {
  if (keep === null || snapshot === null || typeof snapshot !== 'object') return snapshot;
  const kept = {};
  for (const [device, readings] of Object.entries(snapshot)) {
    const readingsKept = keptReadings(device, readings, keep);
    if (readingsKept !== undefined) kept[device] = readingsKept;
  }
  return kept;
}

module.exports = { readingFilter, filterSnapshot, keptReadings };
