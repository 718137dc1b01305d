'use strict';
// The snapshot as a table grouped by device, with each reading's unit.
const { unitOf } = require('../js/units');

// "CPU 2 Load" before "CPU 10 Load".
const byNumbersInName = new Intl.Collator('en', { numeric: true });

function formatValue(value) {
  if (typeof value === 'string') return value;
  if (value === null) return 'n/a';
  return Number.isInteger(value) ? String(value) : value.toFixed(2).replace(/\.?0+$/, '');
}

/**
 * Lines of text: each device, then its readings with value and unit; units
 * from the library's catalogue (see js/units.js) where it has one.
 */
function formatSnapshot(snapshot, catalogue = null) {
  if (snapshot === null) return 'No devices reported.';
  const lines = [];
  for (const [device, readings] of Object.entries(snapshot)) {
    lines.push(device);
    const entries = Object.entries(readings ?? {}).sort(([a], [b]) => byNumbersInName.compare(a, b));
    if (entries.length === 0) lines.push('  (no readings)');
    const labelWidth = Math.max(...entries.map(([label]) => label.length), 0);
    const values = entries.map(([, value]) => formatValue(value));
    const valueWidth = Math.max(...values.map((text) => text.length), 0);
    entries.forEach(([label], i) => {
      const unit = typeof entries[i][1] === 'number' ? unitOf(device, label, catalogue) : '';
      lines.push(`  ${label.padEnd(labelWidth)}  ${values[i].padStart(valueWidth)} ${unit}`.trimEnd());
    });
  }
  return lines.join('\n');
}

module.exports = { formatSnapshot };
