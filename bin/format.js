'use strict';
// The snapshot as a table grouped by device, with each reading's unit.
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

module.exports = { formatSnapshot };
