'use strict';
// The helpers of the metrics page (js/metrics.js), in-process: label escapes, the readings' lines, and the page kept per walk.
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { test } = require('node:test');
const { MetricsPage, contentType, escapeLabelValue, renderReadings } = require('../../js/metrics');
const { MovingSampler } = require('./support/moving-sampler');

test('label values escape backslashes, quotes and newlines, nothing else', () => {
  const cases = [
    ['plain', 'plain'], ['a\\b', 'a\\\\b'], ['say "hi"', 'say \\"hi\\"'], ['two\nlines', 'two\\nlines'],
    ['tab\tand\rreturn', 'tab\tand\rreturn'], ['Mémoire 温度 🌡', 'Mémoire 温度 🌡'], ['\\n', '\\\\n'],
  ];
  for (const [text, escaped] of cases) assert.equal(escapeLabelValue(text), escaped, JSON.stringify(text));
});

test('the readings of a snapshot: values in base units, states as 1 and 0, null as NaN, no device no lines', () => {
  const text = renderReadings({ Board: { 'CPU Clock': 4200, AC: 'Yes', Lid: 'No', Broken: null }, Idle: null }, (device, reading) => (reading === 'CPU Clock' ? 'MHz' : '')).toString();
  assert.deepEqual(text.split('\n').filter((line) => !line.startsWith('#')), [
    'rigtap_sensor_value{device="Board",sensor="CPU Clock",unit="hertz"} 4200000000',
    'rigtap_sensor_value{device="Board",sensor="Broken",unit=""} NaN',
    'rigtap_sensor_state{device="Board",sensor="AC"} 1',
    'rigtap_sensor_state{device="Board",sensor="Lid"} 0',
    '',
  ]);
  assert.equal(renderReadings(null, () => '').toString().split('\n').filter((line) => line && !line.startsWith('#')).length, 0);
});

test('infinities that reach the renderer are written +Inf and -Inf', () => {
  const text = renderReadings({ D: { a: Infinity, b: -Infinity, c: -0, d: 1e-7 } }, () => 'V').toString();
  assert.match(text, /sensor="a",unit="volts"} \+Inf\n.*sensor="b",unit="volts"} -Inf\n.*sensor="c",unit="volts"} 0\n.*sensor="d",unit="volts"} 1e-7\n/s);
});

test('readings whose lines pass the longest string are rendered all the same', () => {
  // 420 devices of 4096 readings with short names under the longest device
  // name: a status text of 25 MB, more than 2 ** 29 characters of lines.
  const readings = Object.fromEntries(Array.from({ length: 4096 }, (_, i) => [`r${i}`, i]));
  const snapshot = Object.fromEntries(Array.from({ length: 420 }, (_, d) => [`${'d'.repeat(250)}${String(d).padStart(5, '0')}`, readings]));
  const body = renderReadings(snapshot, () => '');
  const lines = 2 + 420 * 4096 + 2;
  assert.ok(body.length > 2 ** 29, String(body.length));
  assert.equal(body.subarray(-1000).toString().split('\n').at(-4), `rigtap_sensor_value{device="${'d'.repeat(250)}00419",sensor="r4095",unit=""} 4095`);
  let newlines = 0;
  for (let at = body.indexOf(10); at >= 0; at = body.indexOf(10, at + 1)) newlines++;
  assert.equal(newlines, lines);
});

test('the page is made on the first read after a walk, once, with its gzip; readings only while the library is up', async () => {
  const sampler = new MovingSampler([{ name: 'Board', readings: [{ label: 'CPU Temperature', value: 40 }] }]);
  // Each render asks every reading's unit once.
  let renders = 0;
  const unitOf = sampler.unitOf.bind(sampler);
  sampler.unitOf = (device, reading) => {
    renders++;
    return unitOf(device, reading);
  };
  const page = new MetricsPage(sampler);
  try {
    assert.equal(page.contentType, contentType);
    const body = async () => (await page.current()).body.toString();
    const gzipped = async () => (await page.current()).gzipped;
    const before = await body();
    assert.match(before, /^rigtap_up 0$/m);
    assert.doesNotMatch(before, /rigtap_sensor_value/);
    for (let i = 0; i < 5; i++) sampler.walk();
    assert.equal(renders, 0, 'walks that nobody read rendered');
    const after = await body();
    assert.match(after, /^rigtap_up 1$/m);
    assert.match(after, /^rigtap_sensor_value\{device="Board",sensor="CPU Temperature",unit="celsius"\} [\d.]+$/m);
    assert.match(after, /^rigtap_walk_duration_seconds 0$/m);
    assert.match(after, /^rigtap_walks_total 5$/m);
    const compressed = await gzipped();
    assert.equal(zlib.gunzipSync(compressed).toString(), after);
    assert.equal(await body(), after);
    assert.equal(await gzipped(), compressed);
    assert.equal(renders, 1);
    sampler.walk();
    assert.match(await body(), /^rigtap_walks_total 6$/m);
    assert.equal(zlib.gunzipSync(await gzipped()).toString(), await body());
    assert.equal(renders, 2);
  } finally {
    page.close();
  }
  // Closed, it renders no more.
  const closed = await page.current();
  sampler.walk();
  assert.equal(await page.current(), closed);
});

test('limits in base units and four alarm series per reading with limits or flags; flag readings leave the states', () => {
  const { renderSnapshot } = require('../../js/metrics');
  const { alarmsOfSnapshot } = require('../../bin/format');
  const details = 'limits: {"Board":{"CPU":{"max":80,"crit":100}}}\nflags: {"Board":{"CPU":{"max_alarm":"CPU Max Alarm"},"Fan \\"1\\"":{"fault":"Fan 1 Fault"}}}';
  const { parseLimitsFile } = require('../../js/limits');
  const limitsFile = parseLimitsFile('{"Board": {"VCore": {"min": 900, "max": 1400}}}');
  const catalogue = new Map([['Board', new Map([['CPU', '°C'], ['VCore', 'mV']])]]);
  const snapshot = { Board: { CPU: 85, VCore: 1200, 'Fan "1"': null, 'CPU Max Alarm': 'No', 'Fan 1 Fault': 'Yes', AC: 'Yes', Clock: 4000 } };
  const { unitOf } = require('../../js/units');
  const view = alarmsOfSnapshot(snapshot, { details, catalogue, limitsFile });
  const source = { ...view, unitOf: (device, reading) => unitOf(device, reading, catalogue) };
  const lines = renderSnapshot(snapshot, source).toString().split('\n');
  assert.deepEqual(lines.filter((line) => /^rigtap_sensor_(state|limit|alarm)/.test(line)), [
    'rigtap_sensor_state{device="Board",sensor="AC"} 1',
    'rigtap_sensor_limit{device="Board",sensor="CPU",unit="celsius",limit="max"} 80',
    'rigtap_sensor_limit{device="Board",sensor="CPU",unit="celsius",limit="crit"} 100',
    'rigtap_sensor_limit{device="Board",sensor="VCore",unit="volts",limit="min"} 0.9',
    // Scaled as the value is, so that a value at its limit compares equal.
    `rigtap_sensor_limit{device="Board",sensor="VCore",unit="volts",limit="max"} ${1400 * 1e-3}`,
    ...['low', 'high', 'critical', 'fault'].map((state) => `rigtap_sensor_alarm{device="Board",sensor="CPU",state="${state}"} ${state === 'high' ? 1 : 0}`),
    ...['low', 'high', 'critical', 'fault'].map((state) => `rigtap_sensor_alarm{device="Board",sensor="VCore",state="${state}"} 0`),
    ...['low', 'high', 'critical', 'fault'].map((state) => `rigtap_sensor_alarm{device="Board",sensor="Fan \\"1\\"",state="${state}"} ${state === 'fault' ? 1 : 0}`),
  ]);
  for (const name of ['rigtap_sensor_limit', 'rigtap_sensor_alarm']) {
    assert.ok(lines.includes(`# TYPE ${name} gauge`) && lines.some((line) => line.startsWith(`# HELP ${name} `)), name);
  }
  // A source that knows no limits renders the readings only, as before.
  const plain = renderSnapshot(snapshot, { unitOf: () => '' }).toString();
  assert.doesNotMatch(plain, /rigtap_sensor_(limit|alarm)/);
  assert.match(plain, /sensor="CPU Max Alarm"\} 0/);
});
