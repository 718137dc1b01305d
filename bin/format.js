'use strict';
// The snapshot as a table grouped by device, with each reading's unit, and
// the header line of a --watch frame.
const { compareNames, formatNumber } = require('../js/display');
const { printableLine } = require('../js/printable');
const { unitOf } = require('../js/units');

function formatValue(value) {
  return typeof value === 'string' ? value : formatNumber(value);
}

/**
 * Lines of text: each device, then its readings with value and unit; units
 * from the library's catalogue (see js/units.js) where it has one. Names and
 * units come from the library: their control characters are shown escaped.
 */
function formatSnapshot(snapshot, catalogue = null) {
  if (snapshot === null) return 'No devices reported.';
  const lines = [];
  for (const [device, readings] of Object.entries(snapshot)) {
    lines.push(printableLine(device));
    const entries = Object.entries(readings ?? {}).sort(([a], [b]) => compareNames(a, b));
    if (entries.length === 0) lines.push('  (no readings)');
    const labels = entries.map(([label]) => printableLine(label));
    const labelWidth = Math.max(...labels.map((label) => label.length), 0);
    const values = entries.map(([, value]) => printableLine(formatValue(value)));
    const valueWidth = Math.max(...values.map((text) => text.length), 0);
    entries.forEach(([label, value], i) => {
      const unit = typeof value === 'number' ? printableLine(unitOf(device, label, catalogue)) : '';
      lines.push(`  ${labels[i].padEnd(labelWidth)}  ${values[i].padStart(valueWidth)} ${unit}`.trimEnd());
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

module.exports = { formatSnapshot, frameHeader };
