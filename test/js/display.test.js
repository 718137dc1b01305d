'use strict';
// How numbers and name order are shown (js/display.js), alike in the table and
// on the dashboard page, in-process.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { compareNames, compareReadings, formatNumber, kindOf } = require('../../js/display');

test('numbers: to the decimals of their unit, without a known unit whole ones as they are and others to at most two, null as n/a', () => {
  const cases = [
    [45, '', '45'], [0, '', '0'], [-3, '', '-3'], [1e21, '', '1e+21'], [12.6, '', '12.6'], [3.25, '', '3.25'], [1.005, '', '1'],
    [2.999, '', '3'], [0.1, '', '0.1'], [-0.25, '', '-0.25'], [1024.5, 'B', '1024.5'], [null, '°C', 'n/a'],
    [45, '°C', '45.0'], [61.55, '°C', '61.5'], [-0.04, '°C', '-0.0'], [12, '%', '12.0'], [1.25, 'V', '1.250'], [12.6, 'V', '12.600'],
    [0.5, 'A', '0.50'], [87.25, 'W', '87.3'], [899.6, 'RPM', '900'], [2400, 'MHz', '2400'], [1024.5, 'MiB', '1025'], [1e21, 'V', '1e+21'], [43307748.28, 'B/s', '43307748'],
  ];
  for (const [value, unit, shown] of cases) assert.equal(formatNumber(value, unit), shown, `${value} ${unit}`);
});

test('names in order with their numbers by value, whatever their case', () => {
  const names = ['CPU 10 Load', 'CPU 2 Load', 'CPU Total Load', 'Core 0', 'core 1', 'AC connected', 'CPU 1 Load', 'Memory', 'coretemp', 'core 0'];
  assert.deepEqual(names.sort(compareNames), ['AC connected', 'Core 0', 'core 0', 'core 1', 'coretemp', 'CPU 1 Load', 'CPU 2 Load', 'CPU 10 Load', 'CPU Total Load', 'Memory']);
});

test('readings grouped by kind in a fixed order, other units by name, then none; a total before its parts', () => {
  const readings = [
    ['Fan CPU', 'RPM'], ['CPU 10 Load', '%'], ['Chassis Intrusion', ''], ['CPU Total Load', '%'], ['CPU 2 Load', '%'], ['Core 10', '°C'],
    ['Core 2', '°C'], ['CPU Package', '°C'], ['Vcore', 'V'], ['Flow', 'L/h'], ['Data Read', 'GB'], ['GPU Power', 'W'], ['AC connected', ''],
  ].map(([name, unit]) => ({ name, unit }));
  assert.deepEqual(readings.sort(compareReadings).map(({ name }) => name), [
    'CPU Package', 'Core 2', 'Core 10', 'CPU Total Load', 'CPU 2 Load', 'CPU 10 Load', 'GPU Power', 'Vcore', 'Fan CPU', 'Data Read', 'Flow',
    'AC connected', 'Chassis Intrusion',
  ]);
  assert.deepEqual(['°C', 'RPM', 'L/h', ''].map(kindOf), ['Temperatures', 'Fans', 'L/h', 'Other']);
});
