'use strict';
// The limits of readings: the library's own (the Linux bridge lists them in
// its details text) and a limits file's, merged per reading with the file's
// values first. Every limit is in the reading's own unit, as the table shows
// it (°C, V, RPM, A, W, %). The file format is in docs/limits.md.
const fs = require('node:fs');
const { packageError } = require('./errors');
const { globMatcher, isGlob } = require('./filter');

const limitsPrefix = 'limits: ';
// Far more than any machine's limits need; a larger file is a mistake (a log, /dev/zero).
const longestLimitsFile = 1024 * 1024;
const flagsPrefix = 'flags: ';

// Lower limits first, then upper ones, each from the mildest.
const limitNames = ['lcrit', 'min', 'max', 'crit', 'emergency'];
const lowerLimits = new Set(['lcrit', 'min']);
const fileFields = [...limitNames, 'hysteresis'];

// Without a hysteresis from the file or the chip: degrees Celsius have an
// arbitrary zero, so a share of the limit means nothing there; 2 °C is twice
// the 1 °C step of most chips' limit registers. Fan speeds wander by a few
// per cent at a steady duty; voltages, currents and powers by less (2 %).
const defaultHysteresis = new Map([['°C', () => 2], ['RPM', (limit) => Math.abs(limit) * 0.05]]);
const shareOfLimit = (limit) => Math.abs(limit) * 0.02;
// The library's name for the level a limit's alarm clears at.
const hysteresisNames = Object.fromEntries(limitNames.map((name) => [name, `${name}_hyst`]));

function badLimits(message, cause) {
  const error = packageError('ERR_RIGTAP_BAD_LIMITS', message);
  if (cause) Object.defineProperty(error, 'cause', { value: cause, writable: true, configurable: true });
  return error;
}

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// What a JSON value is, for an error message.
function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') return 'an object';
  const text = JSON.stringify(value);
  return `${typeof value === 'string' ? 'the string' : `the ${typeof value}`} ${text.length > 40 ? `${text.slice(0, 37)}...` : text}`;
}

// One line: a name of a device or a reading quoted as JSON, so that a
// control character in it cannot break the line.
const quoted = (name) => JSON.stringify(name);

// "line:column" of a position in text (code units, as JSON.parse counts).
function lineAndColumn(text, position) {
  const before = text.slice(0, position);
  const line = before.split('\n').length;
  return `${line}:${position - before.lastIndexOf('\n')}`;
}

// Control characters as JSON escapes, so that a message stays one line.
const oneLine = (text) => text.replace(/[\u0000-\u001f\u007f]/g, (c) => JSON.stringify(c).slice(1, -1));

// Where Node tells the position (most errors) or the error is at the end,
// the message names the line and column.
function syntaxError(source, text, error) {
  const position = /in JSON at position (\d+)/.exec(error.message);
  const at = position ? Number(position[1]) : /end of JSON input/.test(error.message) ? text.trimEnd().length : null;
  const reason = error.message.replace(/ in JSON at position \d+.*$/, '');
  const place = at === null ? source : `${source}:${lineAndColumn(text, at)}`;
  return badLimits(`${place}: not valid JSON: ${oneLine(reason)}`, error);
}

// A name, or a glob of one where it holds `*` (any run of characters, none
// too) or `?` (any one character), as --include takes them. Names of devices
// and readings may hold '/', which a path glob would not let `*` cross.
function nameMatcher(pattern) {
  if (!isGlob(pattern)) return { exact: true, pattern, test: (name) => name === pattern };
  return { exact: false, pattern, test: globMatcher(pattern) };
}

function checkField(source, place, field, value) {
  if (!fileFields.includes(field)) {
    throw badLimits(`${source}: ${place}: unknown field ${quoted(field)} (the fields are ${fileFields.join(', ')})`);
  }
  // JSON.parse reads 1e999 as Infinity: a limit nothing can pass.
  if (typeof value === 'number' && !Number.isFinite(value)) {
    throw badLimits(`${source}: ${place}: field ${quoted(field)} must be a finite number, not ${value > 0 ? '' : '-'}Infinity (a number too large)`);
  }
  if (field === 'hysteresis') {
    if (value !== null && !(typeof value === 'number' && value >= 0)) {
      throw badLimits(`${source}: ${place}: field "hysteresis" must be a number of 0 or more (or null for the default), not ${describe(value)}`);
    }
  } else if (value !== null && typeof value !== 'number') {
    throw badLimits(`${source}: ${place}: field ${quoted(field)} must be a number (or null for none), not ${describe(value)}`);
  }
}

// The limits an entry sets run from the lowest (lcrit) to the highest
// (emergency): a lower limit above a higher one can never be right.
function checkOrder(source, place, fields) {
  const set = limitNames.filter((name) => typeof fields[name] === 'number');
  for (let i = 0; i < set.length; i++) {
    for (let j = i + 1; j < set.length; j++) {
      const [lower, higher] = [set[i], set[j]];
      if (fields[lower] > fields[higher]) {
        throw badLimits(`${source}: ${place}: field ${quoted(lower)} (${fields[lower]}) is above field ${quoted(higher)} (${fields[higher]}); `
          + `the limits run ${limitNames.join(' <= ')}`);
      }
    }
  }
}

// Edits (a character added, dropped or changed) from one text to another,
// letter case aside.
function editDistance(a, b) {
  const [from, to] = [Array.from(a.toLowerCase()), Array.from(b.toLowerCase())];
  let previous = Array.from({ length: to.length + 1 }, (_, i) => i);
  for (let i = 1; i <= from.length; i++) {
    const row = [i];
    for (let j = 1; j <= to.length; j++) {
      row[j] = Math.min(previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (from[i - 1] === to[j - 1] ? 0 : 1));
    }
    previous = row;
  }
  return previous[to.length];
}

// The name nearest to a name that matched nothing: a typo's worth of edits
// away (a quarter of its characters, and at least two), or none. Globs get
// no suggestion: what a user meant by one cannot be told.
function nearestName(pattern, names) {
  if (pattern.exact === false) return null;
  const most = Math.max(2, Math.floor(pattern.pattern.length / 4));
  let nearest = null;
  let distance = Infinity;
  for (const name of names) {
    const edits = editDistance(pattern.pattern, name);
    if (edits <= most && edits < distance) [nearest, distance] = [name, edits];
  }
  return nearest;
}

const didYouMean = (name) => (name === null ? '' : ` (did you mean \`${oneLine(name)}\`?)`);

/**
 * A parsed limits file. Where several entries match one reading, each field
 * comes from the most exact of those that set it: an exact device name beats
 * a glob of one, then an exact reading beats a glob of one; among equals the
 * later entry in the file wins.
 */
class LimitsFile {
  #rules;
  #source;

  constructor(rules, source = 'limits file') {
    this.#rules = rules;
    this.#source = source;
  }

  /**
   * What in the file matches nothing in `snapshot`, a line each, in the
   * file's order: a device entry that matches no device, or a reading entry
   * that matches no reading of the devices its device entry matches, with
   * the nearest name where one is a typo away. Not an error: a device may
   * come later.
   */
  unmatched(snapshot) {
    const devices = Object.keys(snapshot ?? {});
    const lines = [];
    const toldDevices = new Set();
    for (const rule of [...this.#rules].sort((a, b) => a.order - b.order)) {
      const matched = devices.filter((device) => rule.device.test(device));
      const device = quoted(rule.device.pattern);
      if (matched.length === 0) {
        if (!toldDevices.has(rule.device.pattern)) lines.push(`${this.#source}: device ${device} matches no device${didYouMean(nearestName(rule.device, devices))}`);
        toldDevices.add(rule.device.pattern);
        continue;
      }
      const readings = new Set(matched.flatMap((name) => Object.keys(snapshot[name] ?? {})));
      if ([...readings].some((reading) => rule.reading.test(reading))) continue;
      lines.push(`${this.#source}: device ${device}, reading ${quoted(rule.reading.pattern)} matches no reading${didYouMean(nearestName(rule.reading, readings))}`);
    }
    return lines;
  }

  /** The fields the file sets for a reading ({ max: 80, crit: null, ... }), or null. */
  fieldsFor(device, reading) {
    let fields = null;
    for (const rule of this.#rules) {
      if (!rule.device.test(device) || !rule.reading.test(reading)) continue;
      fields = { ...fields, ...rule.fields };
    }
    return fields;
  }
}

/**
 * The limits file's text as a LimitsFile; `source` names it in errors. A bad
 * file throws an Error with code ERR_RIGTAP_BAD_LIMITS and a one-line message
 * that names the place: line:column for a syntax error, the device, reading
 * and field for the rest.
 */
function parseLimitsFile(text, source = 'limits file') {
  const json = text.startsWith('\uFEFF') ? text.slice(1) : text;
  if (json.trim() === '') throw badLimits(`${source}: the file is empty; it needs a JSON object such as {"device": {"reading": {"max": 80}}}`);
  let parsed;
  try {
    parsed = JSON.parse(json);
  } catch (error) {
    throw syntaxError(source, json, error);
  }
  if (!isPlainObject(parsed)) throw badLimits(`${source}: the file must hold an object of devices, not ${describe(parsed)}`);
  const rules = [];
  for (const [device, readings] of Object.entries(parsed)) {
    if (!isPlainObject(readings)) {
      throw badLimits(`${source}: device ${quoted(device)}: expected an object of readings, not ${describe(readings)}`);
    }
    for (const [reading, fields] of Object.entries(readings)) {
      const place = `device ${quoted(device)}, reading ${quoted(reading)}`;
      if (!isPlainObject(fields)) throw badLimits(`${source}: ${place}: expected an object of limits, not ${describe(fields)}`);
      for (const [field, value] of Object.entries(fields)) checkField(source, place, field, value);
      checkOrder(source, place, fields);
      const deviceMatcher = nameMatcher(device);
      const readingMatcher = nameMatcher(reading);
      const exactness = (deviceMatcher.exact ? 2 : 0) + (readingMatcher.exact ? 1 : 0);
      rules.push({ device: deviceMatcher, reading: readingMatcher, exactness, order: rules.length, fields });
    }
  }
  // Applied from the least exact, so that the most exact is applied last.
  rules.sort((a, b) => a.exactness - b.exactness || a.order - b.order);
  return new LimitsFile(rules, source);
}

// What a file that is not a regular one is, for its error.
function kindOf(stats) {
  if (stats.isFIFO()) return 'a named pipe';
  if (stats.isCharacterDevice() || stats.isBlockDevice()) return 'a device';
  if (stats.isSocket()) return 'a socket';
  if (stats.isDirectory()) return 'a folder';
  return 'not a regular file';
}

// A regular file's text, of at most longestLimitsFile bytes. Opened without
// blocking, so that a named pipe is refused at once instead of waiting for a
// writer; the size is checked on what is read too, for a file that grows.
async function readRegularFile(file) {
  const handle = await fs.promises.open(file, fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0));
  try {
    const stats = await handle.stat();
    if (!stats.isFile()) throw badLimits(`${file}: cannot be read: it is ${kindOf(stats)}, not a regular file`);
    const tooLarge = () => badLimits(`${file}: larger than ${longestLimitsFile / 1024 / 1024} MiB, too large for a limits file`);
    if (stats.size > longestLimitsFile) throw tooLarge();
    const bytes = Buffer.allocUnsafe(longestLimitsFile + 1);
    let length = 0;
    while (length < bytes.length) {
      const { bytesRead } = await handle.read(bytes, length, bytes.length - length, length);
      if (bytesRead === 0) break;
      length += bytesRead;
    }
    if (length > longestLimitsFile) throw tooLarge();
    return bytes.toString('utf8', 0, length);
  } finally {
    await handle.close();
  }
}

/**
 * A limits file read from disk; errors as parseLimitsFile, or one for a file
 * that cannot be read, is not a regular file or is larger than 1 MiB.
 */
async function readLimitsFile(file) {
  let text;
  try {
    text = await readRegularFile(file);
  } catch (error) {
    if (error.code === 'ERR_RIGTAP_BAD_LIMITS') throw error;
    throw badLimits(`${file}: cannot be read (${error.code ?? error.message})`, error);
  }
  return parseLimitsFile(text, file);
}

// The JSON object on the last line of `details` that starts with `prefix`,
// as a Map of device to a Map of reading key to its plain-object entry; an
// empty Map when there is no such line or it is not what it should be.
function catalogueLine(details, prefix) {
  const catalogue = new Map();
  if (typeof details !== 'string') return catalogue;
  const line = details.split('\n').findLast((text) => text.startsWith(prefix));
  let parsed = null;
  try {
    parsed = line === undefined ? null : JSON.parse(line.slice(prefix.length));
  } catch {
    return catalogue;
  }
  if (!isPlainObject(parsed)) return catalogue;
  for (const [device, readings] of Object.entries(parsed)) {
    if (!isPlainObject(readings)) continue;
    const entries = new Map(Object.entries(readings).filter(([, entry]) => isPlainObject(entry)));
    if (entries.size > 0) catalogue.set(device, entries);
  }
  return catalogue;
}

/**
 * The library's limits and flags from its details text: `limits` maps device
 * to reading key to { max: 80, crit_hyst: 95, ... } (hysteresis as levels,
 * as hwmon gives them), `flags` device to reading key to { fault: key of the
 * Yes/No reading that carries the flag, ... }. Both are empty Maps for a
 * library that lists none.
 */
function parseLibraryLimits(details) {
  return { limits: catalogueLine(details, limitsPrefix), flags: catalogueLine(details, flagsPrefix) };
}

// Each limit's hysteresis, as a distance: the file's for all of them, else
// the level the library gives beside it, else one of another limit on the
// same side (chips often have one hysteresis register for all), else the
// default for the unit.
function hysteresisOf(limits, fromFile, fromLibrary, unit) {
  const distances = {};
  let lower;
  let upper;
  for (const name in limits) {
    const level = fromLibrary?.[hysteresisNames[name]];
    const limit = fromLibrary?.[name];
    if (typeof level !== 'number' || typeof limit !== 'number') continue;
    const distance = lowerLimits.has(name) ? level - limit : limit - level;
    if (distance < 0) continue;
    distances[name] = distance;
    if (lowerLimits.has(name)) lower ??= distance;
    else upper ??= distance;
  }
  const byUnit = defaultHysteresis.get(unit) ?? shareOfLimit;
  for (const name in limits) {
    if (typeof fromFile === 'number') distances[name] = fromFile;
    else distances[name] ??= (lowerLimits.has(name) ? lower : upper) ?? byUnit(limits[name]);
  }
  return distances;
}

/**
 * One reading's merged limits, or null when it has neither limits nor flags:
 * { limits: { min, max, ... } (only those set), hysteresis: { same names:
 * distance }, flags: { fault: key, ... }, unit }. A file field of null
 * removes the library's limit.
 */
function limitsFor(device, reading, { library = null, file = null, unit = '' } = {}) {
  const fromLibrary = library?.limits.get(device)?.get(reading);
  const fromFile = file?.fieldsFor(device, reading) ?? null;
  const flags = library?.flags.get(device)?.get(reading);
  if (fromLibrary === undefined && fromFile === null && flags === undefined) return null;
  const limits = {};
  for (const name of limitNames) {
    const value = fromFile !== null && Object.hasOwn(fromFile, name) ? fromFile[name] : fromLibrary?.[name];
    if (typeof value === 'number' && Number.isFinite(value)) limits[name] = value;
  }
  const flagKeys = {};
  for (const [name, key] of Object.entries(flags ?? {})) if (typeof key === 'string') flagKeys[name] = key;
  if (Object.keys(limits).length === 0 && Object.keys(flagKeys).length === 0) return null;
  return { limits, hysteresis: hysteresisOf(limits, fromFile?.hysteresis, fromLibrary, unit), flags: flagKeys, unit };
}

/**
 * The limits of every reading for one start of a library: its details text
 * (asked once per start), a LimitsFile or null, and a reading's unit
 * (unitOf(device, reading), which chooses the default hysteresis).
 */
class ReadingLimits {
  #library;
  #file;
  #unitOf;
  #flagKeys = new Map();

  constructor({ details = null, file = null, unitOf = () => '' } = {}) {
    this.#library = parseLibraryLimits(details);
    this.#file = file;
    this.#unitOf = unitOf;
    for (const [device, readings] of this.#library.flags) {
      this.#flagKeys.set(device, new Set([...readings.values()].flatMap((flags) => Object.values(flags))));
    }
  }

  /** Whether a reading is a flag of another one (a table shows it beside that one). */
  isFlag(device, reading) {
    return this.#flagKeys.get(device)?.has(reading) ?? false;
  }

  /** A reading's merged limits (see limitsFor), or null; flag readings have none. */
  watchOf(device, reading) {
    if (this.isFlag(device, reading)) return null;
    return limitsFor(device, reading, { library: this.#library, file: this.#file, unit: this.#unitOf(device, reading) });
  }

  /** [device, reading] of every reading the library gives limits or flags for. */
  * listed() {
    for (const catalogue of [this.#library.limits, this.#library.flags]) {
      for (const [device, readings] of catalogue) {
        for (const reading of readings.keys()) yield [device, reading];
      }
    }
  }
}

module.exports = {
  limitNames, LimitsFile, ReadingLimits, limitsFor, parseLibraryLimits, parseLimitsFile, readLimitsFile,
};
