'use strict';
// Which readings `rigtap serve` and the command show (/metrics, the
// dashboard, the table, --json, --watch and record alike): glob patterns on
// "device/reading", the device's name, a slash and the reading's name as the
// snapshot has them. `*` matches any run of characters (a slash too), `?` any
// one; every other character matches itself, case included. A reading is
// kept when it matches an include pattern (or none is given) and no exclude
// pattern. Limits files name devices and readings by the same globs. Nothing
// here does I/O.
const { packageError } = require('./errors');

// A name as its characters (code points): a string where it holds no
// surrogate, so that the common case copies nothing.
const charactersOf = (text) => (/[\uD800-\uDFFF]/.test(text) ? Array.from(text) : text);

// Whether `part` (characters, null for `?`) matches `name` at `at`.
function partAt(part, name, at) {
  for (let i = 0; i < part.length; i++) {
    if (part[i] !== null && part[i] !== name[at + i]) return false;
  }
  return true;
}

// The first place from `from` where `part` matches and ends by `end`, or -1.
function findPart(part, name, from, end) {
  for (let at = from; at + part.length <= end; at++) if (partAt(part, name, at)) return at;
  return -1;
}

/**
 * A glob as a test of names: (name) -> whether the whole name matches. The
 * pattern is cut at its stars; the first part must start the name, the last
 * end it, and each one between is taken at its first place after the one
 * before (a later place never leaves more room for the rest). So a name is
 * read at most once per character of the pattern, whatever the stars: no
 * regular expression, no backtracking.
 */
function globMatcher(pattern) {
  const parts = pattern.split('*').map((text) => Array.from(text, (character) => (character === '?' ? null : character)));
  const first = parts[0];
  if (parts.length === 1) return (text) => {
    const name = charactersOf(text);
    return name.length === first.length && partAt(first, name, 0);
  };
  const last = parts.at(-1);
  const middle = parts.slice(1, -1).filter((part) => part.length > 0);
  return (text) => {
    const name = charactersOf(text);
    const end = name.length - last.length;
    if (end < first.length || !partAt(first, name, 0) || !partAt(last, name, end)) return false;
    let at = first.length;
    for (const part of middle) {
      const found = findPart(part, name, at, end);
      if (found < 0) return false;
      at = found + part.length;
    }
    return true;
  };
}

/** Whether a pattern holds a wildcard (else it names one name exactly). */
const isGlob = (pattern) => /[*?]/.test(pattern);

function checkPatterns(name, patterns) {
  if (!Array.isArray(patterns) || patterns.some((pattern) => typeof pattern !== 'string' || pattern === '')) {
    throw packageError('ERR_INVALID_ARG_VALUE', `${name} must list glob patterns on "device/reading", such as "*/CPU * Load": ${JSON.stringify(patterns)}`);
  }
  return patterns.map(globMatcher);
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
    return (included.length === 0 || included.some((matches) => matches(name))) && !excluded.some((matches) => matches(name));
  };
}

/**
 * The readings of one device that `shows` shows, or undefined when it shows
 * none of them: a device that had none (or no readings object) to begin
 * with stays as it was.
 */
function keptReadings(device, readings, shows) {
  if (shows === null || readings === null || typeof readings !== 'object') return readings;
  let kept;
  let count = 0;
  for (const reading of Object.keys(readings)) {
    count++;
    if (!shows(device, reading)) continue;
    kept ??= {};
    kept[reading] = readings[reading];
  }
  return count === 0 ? readings : kept;
}

/**
 * The readings of a snapshot that `shows` shows. A device the filter leaves
 * with none is left out; one that had none to begin with stays as it was.
 */
function filterSnapshot(snapshot, shows) {
  if (shows === null || snapshot === null || typeof snapshot !== 'object') return snapshot;
  const kept = {};
  for (const [device, readings] of Object.entries(snapshot)) {
    const readingsKept = keptReadings(device, readings, shows);
    if (readingsKept !== undefined) kept[device] = readingsKept;
  }
  return kept;
}

module.exports = { readingFilter, filterSnapshot, keptReadings, globMatcher, isGlob };
