'use strict';
// The snapshot as a table grouped by device, with each reading's unit.
const { compareReadings, formatNumber } = require('../js/display');
const { printableLine } = require('../js/printable');
const { unitOf } = require('../js/units');

function formatValue(value, unit) {
  return typeof value === 'string' ? value : formatNumber(value, unit);
}

/**
 * Lines of text: each device, then its readings with value and unit, grouped
 * by kind (js/display.js); units from the library's catalogue (see
 * js/units.js) where it has one. Names and
 * units come from the library: their control characters are shown escaped.
 */
function formatSnapshot(snapshot, catalogue = null) {
  if (snapshot === null) return 'No devices reported.';
  const lines = [];
  for (const [device, readings] of Object.entries(snapshot)) {
    lines.push(printableLine(device));
    // Yes/No readings have no unit; n/a shows none.
    const entries = Object.entries(readings ?? {})
      .map(([name, value]) => ({ name, value, unit: typeof value === 'string' ? '' : unitOf(device, name, catalogue) }))
      .sort(compareReadings);
    if (entries.length === 0) lines.push('  (no readings)');
    const labels = entries.map(({ name }) => printableLine(name));
    const labelWidth = Math.max(...labels.map((label) => label.length), 0);
    const values = entries.map(({ value, unit }) => printableLine(formatValue(value, unit)));
    const valueWidth = Math.max(...values.map((text) => text.length), 0);
    entries.forEach(({ value, unit }, i) => {
      const shownUnit = typeof value === 'number' ? printableLine(unit) : '';
      lines.push(`  ${labels[i].padEnd(labelWidth)}  ${values[i].padStart(valueWidth)} ${shownUnit}`.trimEnd());
    });
  }
  return lines.join('\n');
}

module.exports = { formatSnapshot };
