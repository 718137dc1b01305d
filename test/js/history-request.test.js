'use strict';
// The parameters of the history's routes, read by one parser for both.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Refusal, oneOf, parseHistoryParameters } = require('../../js/history-request');

const json = { route: '/history.json', names: ['device', 'reading', 'from', 'to', 'resolution', 'fields', 'format'] };
const charts = { route: '/charts', names: ['range', 'device', 'reading'], extra: { range: oneOf(['10m', '1h', '24h']) } };

test('each parameter by its rule, only those given', () => {
  const cases = [
    [json, '', {}],
    [json, 'device=CPU&reading=CPU%20Load', { device: 'CPU', reading: 'CPU Load' }],
    [json, 'from=1767268800000&to=2026-01-01T13:00%2B01:00', { from: 1767268800000, to: Date.parse('2026-01-01T12:00:00Z') }],
    [json, 'from=2026-01-01', { from: Date.parse('2026-01-01T00:00:00Z') }],
    [json, 'fields=max,min&format=csv&resolution=minute', { fields: ['max', 'min'], format: 'csv', resolution: 'minute' }],
    [charts, 'range=1h&device=GPU', { range: '1h', device: 'GPU' }],
  ];
  for (const [route, search, expected] of cases) assert.deepEqual(parseHistoryParameters(search, route), expected, search);
});

test('what a route cannot take is one line, a 400', () => {
  const cases = [
    [json, 'range=1h', 'range is not a parameter of /history.json (device, reading, from, to, resolution, fields, format)'],
    [charts, 'from=0', 'from is not a parameter of /charts (range, device, reading)'],
    [json, 'device=a&device=b', 'device is given twice'],
    [json, 'reading=Load', 'reading needs its device'],
    [json, 'from=2026-02-30', 'from needs milliseconds since the epoch or an ISO 8601 time with Z or an offset (2026-01-01T12:00:00Z), not "2026-02-30"'],
    [json, 'to=yesterday', 'to needs milliseconds since the epoch or an ISO 8601 time with Z or an offset (2026-01-01T12:00:00Z), not "yesterday"'],
    [json, 'from=2000&to=1000', 'from (2000) is after to (1000)'],
    [json, 'fields=min,min', 'fields are some of min,mean,max, not "min,min"'],
    [json, 'fields=', 'fields are some of min,mean,max, not ""'],
    [json, 'format=xml', 'format is json or csv, not "xml"'],
    [json, 'resolution=hour', 'resolution is raw or minute, not "hour"'],
    [charts, 'range=2h&device=GPU', 'range is 10m or 1h or 24h, not "2h"'],
  ];
  for (const [route, search, message] of cases) {
    assert.throws(() => parseHistoryParameters(search, route), (error) => error instanceof Refusal && error.status === 400 && error.message === message, search);
  }
});
