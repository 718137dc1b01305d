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

test('limits beside the values as sensors shows them, a mark for each alarm in words, the flag readings left out', () => {
  const { alarmsOfSnapshot } = require('../../bin/format');
  const { parseLimitsFile } = require('../../js/limits');
  const details = [
    'limits: {"nct6798":{"CPU":{"max":80,"crit":100,"crit_hyst":95},"+12V":{"lcrit":10.8,"min":11.4,"max":12.6},"Fan CPU Fan":{"min":300}}}',
    'flags: {"nct6798":{"CPU":{"crit_alarm":"CPU Crit Alarm"},"Fan Rear":{"fault":"Rear Fault"}}}',
  ].join('\n');
  const limitsFile = parseLimitsFile('{"nct6798": {"CPU": {"max": 70}}, "*": {"Package*": {"max": 90, "emergency": 110}}}');
  const cases = [
    ['ok, with limits of two units and one without any', { CPU: 45, '+12V': 12.1, 'Fan CPU Fan': 900, in1: 1.5, 'CPU Crit Alarm': 'No' }, [
      'nct6798',
      '  CPU            45.0 °C   (high = 70.0 °C, crit = 100.0 °C)',
      '  +12V         12.100 V    (crit min = 10.800 V, min = 11.400 V, max = 12.600 V)',
      '  in1           1.500 V',
      '  Fan CPU Fan     900 RPM  (min = 300 RPM)',
    ]],
    ['over the file\'s max, under the library\'s min, a stopped fan, a fault without a value', {
      CPU: 75, '+12V': 11, 'Fan CPU Fan': 0, 'Fan Rear': null, 'CPU Crit Alarm': 'No', 'Rear Fault': 'Yes',
    }, [
      'nct6798',
      '  CPU            75.0 °C   (high = 70.0 °C, crit = 100.0 °C)  ALARM (HIGH)',
      '  +12V         11.000 V    (crit min = 10.800 V, min = 11.400 V, max = 12.600 V)  ALARM (LOW)',
      '  Fan CPU Fan       0 RPM  (min = 300 RPM)  ALARM (LOW)',
      '  Fan Rear        n/a      FAULT',
    ]],
    ['critical by the chip\'s flag, under its limit', { CPU: 60, 'CPU Crit Alarm': 'Yes' }, [
      'nct6798',
      '  CPU  60.0 °C  (high = 70.0 °C, crit = 100.0 °C)  ALARM (CRIT)',
    ]],
  ];
  for (const [what, readings, lines] of cases) {
    const snapshot = { nct6798: readings, 'Other Board': { 'Package Temp': 111, State: 'Yes' } };
    const catalogue = new Map([['nct6798', new Map([['CPU', '°C'], ['+12V', 'V'], ['in1', 'V']])], ['Other Board', new Map([['Package Temp', '°C']])]]);
    const shown = formatSnapshot(snapshot, catalogue, alarmsOfSnapshot(snapshot, { details, catalogue, limitsFile }));
    assert.equal(shown, [...lines, 'Other Board', '  Package Temp  111.0 °C  (high = 90.0 °C, emerg = 110.0 °C)  ALARM (CRIT)', '  State           Yes'].join('\n'), what);
  }
  // Without limits the table is as it was, flag readings and all.
  assert.equal(formatSnapshot({ D: { T: 1, 'T Alarm': 'No' } }, null, alarmsOfSnapshot({ D: { T: 1, 'T Alarm': 'No' } })), 'D\n  T         1\n  T Alarm  No');
});
