'use strict';
// The snapshot as a table grouped by device, with each reading's unit
// (readings grouped by kind), and as `sensors` shows them its limits and a
// mark for an alarm; and the header
// line of a --watch frame.
const { Alarms } = require('../js/alarms');
const { compareReadings, formatNumber } = require('../js/display');
const { ReadingLimits } = require('../js/limits');
const { printableLine } = require('../js/printable');
const { unitOf } = require('../js/units');

function formatValue(value, unit) {
  return typeof value === 'string' ? value : formatNumber(value, unit);
}

// A limit's name as `sensors` writes it: a temperature's max is "high".
const temperatureLimitNames = { lcrit: 'crit low', min: 'low', max: 'high', crit: 'crit', emergency: 'emerg' };
const limitNames = { lcrit: 'crit min', min: 'min', max: 'max', crit: 'crit', emergency: 'emerg' };
// Words, so that the mark reads without colour.
const alarmMarks = { low: 'ALARM (LOW)', high: 'ALARM (HIGH)', critical: 'ALARM (CRIT)', fault: 'FAULT' };

/**
 * The limits and alarm states of one snapshot, answering as a Sampler does:
 * the library's limits from its details text, a LimitsFile's over them.
 */
function alarmsOfSnapshot(snapshot, { details = null, catalogue = null, limitsFile = null } = {}) {
  const alarms = new Alarms(new ReadingLimits({ details, file: limitsFile, unitOf: (device, reading) => unitOf(device, reading, catalogue) }));
  alarms.update(snapshot);
  return {
    limitsOf: (device, reading) => alarms.limitsOf(device, reading),
    alarmOf: (device, reading) => alarms.stateOf(device, reading),
    isFlag: (device, reading) => alarms.isFlag(device, reading),
    isWatched: (device, reading) => alarms.isWatched(device, reading),
  };
}

/**
 * What the table shows after a reading's value and unit: its limits in
 * brackets and its alarm's mark, or '' for neither. `alarms` answers
 * limitsOf, alarmOf and isFlag as a Sampler does.
 */
function limitsNote(alarms, device, reading, unit) {
  const limits = alarms.limitsOf(device, reading);
  const names = unit === '°C' ? temperatureLimitNames : limitNames;
  const shownUnit = unit === '' ? '' : ` ${unit}`;
  const parts = [];
  if (limits !== undefined) {
    const list = Object.entries(limits).map(([name, limit]) => `${names[name]} = ${formatNumber(limit, unit)}${shownUnit}`);
    parts.push(printableLine(`(${list.join(', ')})`));
  }
  const mark = alarmMarks[alarms.alarmOf(device, reading)];
  if (mark !== undefined) parts.push(mark);
  return parts.join('  ');
}

/**
 * Lines of text: each device, then its readings with value and unit, grouped
 * by kind (js/display.js); units from the library's catalogue (see
 * js/units.js) where it has one. Names and
 * units come from the library: their control characters are shown escaped.
 * With `alarms` (a Sampler, or what answers as one does), each reading's
 * limits and alarm follow it, and the flag readings, whose meaning is in
 * those, are left out.
 */
function formatSnapshot(snapshot, catalogue = null, alarms = null) {
  if (snapshot === null) return 'No devices reported.';
  const lines = [];
  for (const [device, readings] of Object.entries(snapshot)) {
    lines.push(printableLine(device));
    // Yes/No readings have no unit; a reading without a value shows none.
    const entries = Object.entries(readings ?? {})
      .filter(([name]) => !alarms?.isFlag(device, name))
      .map(([name, value]) => ({ name, value, unit: typeof value === 'string' ? '' : unitOf(device, name, catalogue) }))
      .sort(compareReadings);
    if (entries.length === 0) lines.push('  (no readings)');
    const labels = entries.map(({ name }) => printableLine(name));
    const labelWidth = Math.max(...labels.map((label) => label.length), 0);
    const values = entries.map(({ value, unit }) => printableLine(formatValue(value, unit)));
    const valueWidth = Math.max(...values.map((text) => text.length), 0);
    const shownUnits = entries.map(({ value, unit }) => (typeof value === 'number' ? printableLine(unit) : ''));
    const notes = entries.map(({ name, unit }) => (alarms ? limitsNote(alarms, device, name, unit) : ''));
    const unitWidth = notes.some(Boolean) ? Math.max(...shownUnits.map((unit) => unit.length)) : 0;
    labels.forEach((label, i) => {
      lines.push(`  ${label.padEnd(labelWidth)}  ${values[i].padStart(valueWidth)} ${shownUnits[i].padEnd(unitWidth)}${notes[i] ? `  ${notes[i]}` : ''}`.trimEnd());
    });
  }
  return lines.join('\n');
}

const twoDigits = (number) => String(number).padStart(2, '0');

/** The first line of a --watch frame: the time of its walk, local time. */
function frameHeader(time) {
  const date = new Date(time);
  const day = `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
  return `rigtap — ${day} ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

module.exports = { alarmsOfSnapshot, formatSnapshot, frameHeader };
