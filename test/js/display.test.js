'use strict';
// How numbers and name order are shown (js/display.js), alike in the table and
// on the dashboard page, in-process.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { compareNames, formatNumber } = require('../../js/display');

test('numbers: whole ones as they are, others to at most two decimals, null as n/a', () => {
  const cases = [[45, '45'], [0, '0'], [-3, '-3'], [1e21, '1e+21'], [12.6, '12.6'], [3.25, '3.25'], [1.005, '1'], [2.999, '3'], [0.1, '0.1'], [-0.25, '-0.25'], [1024.5, '1024.5'], [null, 'n/a']];
  for (const [value, shown] of cases) assert.equal(formatNumber(value), shown, String(value));
});

test('names in order with their numbers by value', () => {
  const names = ['CPU 10 Load', 'CPU 2 Load', 'CPU Total Load', 'Core 0', 'core 1', 'AC connected', 'CPU 1 Load'];
  assert.deepEqual(names.sort(compareNames), ['AC connected', 'Core 0', 'core 1', 'CPU 1 Load', 'CPU 2 Load', 'CPU 10 Load', 'CPU Total Load']);
});
