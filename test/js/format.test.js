'use strict';
// The command's table (bin/format.js), in-process.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { formatSnapshot } = require('../../bin/format');

test('the table shows units where a reading name tells them', () => {
  const snapshot = {
    'coretemp-isa-0000': { 'Core 0': 41, 'Package id 0': 44.5 },
    CPU: { 'CPU 10 Load': 3.25, 'CPU 2 Clock': 2400, 'CPU 2 Load': 1 },
    Memory: { 'Memory Used': 1024.5 },
    BAT0: { Capacity: 80, Voltage: 12.6, Charging: 'No', Current: null },
    chip: { in0: 1.1, fan1: 1200, curr1: 0.5, power1: 9, temp1: 30, mystery: 7 },
  };
  assert.equal(formatSnapshot(snapshot), [
    'coretemp-isa-0000',
    '  Core 0          41 °C',
    '  Package id 0  44.5 °C',
    'CPU',
    '  CPU 2 Clock  2400 MHz',
    '  CPU 2 Load      1 %',
    '  CPU 10 Load  3.25 %',
    'Memory',
    '  Memory Used  1024.5 MiB',
    'BAT0',
    '  Capacity    80 %',
    '  Charging    No',
    '  Current    n/a',
    '  Voltage   12.6 V',
    'chip',
    '  curr1     0.5 A',
    '  fan1     1200 RPM',
    '  in0       1.1 V',
    '  mystery     7',
    '  power1      9 W',
    '  temp1      30 °C',
  ].join('\n'));
  assert.equal(formatSnapshot(null), 'No devices reported.');
});
