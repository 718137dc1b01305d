'use strict';
// The command's table (bin/format.js), in-process.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { formatSnapshot } = require('../../bin/format');

test('the table shows units where a reading name tells them, readings grouped by kind with a total first, decimals by unit', () => {
  const snapshot = {
    'coretemp-isa-0000': { 'Core 0': 41, 'Package id 0': 44.5 },
    CPU: { 'CPU 10 Load': 3.25, 'CPU 2 Clock': 2400, 'CPU 2 Load': 1, 'CPU Total Load': 5 },
    Memory: { 'Memory Used': 1024.5 },
    BAT0: { Capacity: 80, Voltage: 12.6, Charging: 'No', Current: null },
    chip: { in0: 1.1, fan1: 1200, curr1: 0.5, power1: 9, temp1: 30, mystery: 7 },
  };
  assert.equal(formatSnapshot(snapshot), [
    'coretemp-isa-0000',
    '  Package id 0  44.5 °C',
    '  Core 0        41.0 °C',
    'CPU',
    '  CPU Total Load   5.0 %',
    '  CPU 2 Load       1.0 %',
    '  CPU 10 Load      3.3 %',
    '  CPU 2 Clock     2400 MHz',
    'Memory',
    '  Memory Used  1025 MiB',
    'BAT0',
    '  Capacity    80.0 %',
    '  Voltage   12.600 V',
    '  Current      n/a',
    '  Charging      No',
    'chip',
    '  temp1     30.0 °C',
    '  power1     9.0 W',
    '  in0      1.100 V',
    '  curr1     0.50 A',
    '  fan1      1200 RPM',
    '  mystery      7',
  ].join('\n'));
  assert.equal(formatSnapshot(null), 'No devices reported.');
});
