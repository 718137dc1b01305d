'use strict';
// The snapshot as a table grouped by device. The snapshot carries no units,
// so they come from how readings are named; a reading whose name says
// nothing is shown without one.

const unitsByName = [
  [/ Load$|^Capacity$| Capacity$/, '%'],
  [/ Clock$/, 'MHz'],
  [/^Memory (Used|Available|Total)$/, 'MiB'],
  [/Temperature$|^temp\d+\b/, '°C'],
  [/Voltage$|^in\d+\b/, 'V'],
  [/Current$|^curr\d+\b/, 'A'],
  [/Power$|^power\d+\b/, 'W'],
  [/^Fan |^fan\d+\b/, 'RPM'],
];
// Chips that report only temperatures, whatever their channels are called.
const temperatureDevices = /^(coretemp|k10temp|zenpower|acpitz|nvme|drivetemp|cpu_thermal|Thermal Zones)\b/;

// "CPU 2 Load" before "CPU 10 Load".
const byNumbersInName = new Intl.Collator('en', { numeric: true });

function unitOf(device, reading) {
  for (const [pattern, unit] of unitsByName) {
    if (pattern.test(reading)) return unit;
  }
  return temperatureDevices.test(device) ? '°C' : '';
}

function formatValue(value) {
  if (typeof value === 'string') return value;
  if (value === null) return 'n/a';
  return Number.isInteger(value) ? String(value) : value.toFixed(2).replace(/\.?0+$/, '');
}

/** Lines of text: each device, then its readings with value and unit. */
function formatSnapshot(snapshot) {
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
      const unit = typeof entries[i][1] === 'number' ? unitOf(device, label) : '';
      lines.push(`  ${label.padEnd(labelWidth)}  ${values[i].padStart(valueWidth)} ${unit}`.trimEnd());
    });
  }
  return lines.join('\n');
}

module.exports = { formatSnapshot, unitOf };
