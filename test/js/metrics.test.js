'use strict';
// The helpers of the metrics page (js/metrics.js, js/families.js),
// in-process: families and base units, the format asked for, label escapes,
// the readings' lines, and the page kept per walk in both formats.
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { test } = require('node:test');
const { familyOf, inBaseUnit } = require('../../js/families');
const { MetricsPage, contentType, escapeLabelValue, formatFor, renderReadings, renderSnapshot } = require('../../js/metrics');
const { MovingSampler } = require('./support/moving-sampler');

test('each unit to its family, in the base unit the name ends with; other units to the fallback family with the unit in a label', () => {
  const cases = [
    ['°C', 45.5, 'rigtap_temperature_celsius', 45.5], ['K', 300, 'rigtap_temperature_celsius', 26.85],
    ['V', 12.1, 'rigtap_voltage_volts', 12.1], ['mV', 1200, 'rigtap_voltage_volts', 1.2], ['µV', 5, 'rigtap_voltage_volts', 0.000005],
    ['mA', 250, 'rigtap_current_amperes', 0.25], ['µA', 1, 'rigtap_current_amperes', 0.000001], ['\u03bcA', 1, 'rigtap_current_amperes', 0.000001], ['uA', 1, 'rigtap_current_amperes', 0.000001],
    ['W', 65.2, 'rigtap_power_watts', 65.2], ['mW', 1500, 'rigtap_power_watts', 1.5], ['µW', 1500, 'rigtap_power_watts', 0.0015],
    ['mWh', 1000, 'rigtap_energy_joules', 3600], ['Wh', 1, 'rigtap_energy_joules', 3600], ['J', 7, 'rigtap_energy_joules', 7],
    ['MHz', 4200.5, 'rigtap_clock_hertz', 4200500000], ['GHz', 1.5, 'rigtap_clock_hertz', 1500000000], ['kHz', 800, 'rigtap_clock_hertz', 800000],
    ['RPM', 900, 'rigtap_fan_speed_rpm', 900],
    // Percent as a ratio: 57 / 100 is 0.57, where 57 * 0.01 is 0.5700000000000001.
    ['%', 57, 'rigtap_load_ratio', 0.57], ['%', 100, 'rigtap_load_ratio', 1],
    ['MiB', 1.5, 'rigtap_memory_bytes', 1572864], ['GB', 2, 'rigtap_memory_bytes', 2e9], ['B', 10, 'rigtap_memory_bytes', 10],
    ['B/s', 512, 'rigtap_throughput_bytes_per_second', 512], ['MB/s', 1.25, 'rigtap_throughput_bytes_per_second', 1250000],
    ['KiB/s', 2, 'rigtap_throughput_bytes_per_second', 2048],
  ];
  for (const [unit, value, name, base] of cases) {
    const step = familyOf(unit);
    assert.deepEqual([step.family.value.name, inBaseUnit(value, step), step.unitLabel], [name, base, null], `${value} ${unit}`);
    assert.equal(step.family.limit.name, name.replace(/_([a-z]+(?:_per_second)?)$/, '_limit_$1'), unit);
  }
  // Units with a base unit but no family of their own go to the fallback
  // family in that base unit; unknown units, and a unit of another case,
  // stay as the library wrote them.
  const others = [['mAh', 2, 'coulombs', 7.2], ['ms', 5, 'seconds', 0.005], ['L/h', 3.3, 'L/h', 3.3], ['mhz', 3.3, 'mhz', 3.3], ['°F', 212, '°F', 212], ['', 3.3, '', 3.3]];
  for (const [unit, value, label, base] of others) {
    const step = familyOf(unit);
    assert.deepEqual([step.family.value.name, step.family.limit.name, inBaseUnit(value, step), step.unitLabel], ['rigtap_sensor_value', 'rigtap_sensor_limit', base, label], unit);
  }
});

test('the Accept header chooses the format: OpenMetrics 1.0.0 where it is asked for at least as highly as the text', () => {
  const cases = [
    [undefined, 'text'], ['', 'text'], ['*/*', 'text'], ['text/plain', 'text'],
    // What Prometheus 2.42 sends.
    ['application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1', 'openMetrics'],
    ['application/openmetrics-text', 'openMetrics'], ['Application/OpenMetrics-Text; Version=1.0.0', 'openMetrics'],
    ['application/openmetrics-text; version=1.0.0; q=0.5, text/plain; version=0.0.4', 'text'],
    ['application/openmetrics-text; version=1.0.0; q=0, */*', 'text'],
    // Only the version served here.
    ['application/openmetrics-text; version=0.0.1', 'text'],
  ];
  for (const [accept, format] of cases) assert.equal(formatFor(accept), format, String(accept));
});

test('label values escape backslashes, quotes and newlines, nothing else', () => {
  const cases = [
    ['plain', 'plain'], ['a\\b', 'a\\\\b'], ['say "hi"', 'say \\"hi\\"'], ['two\nlines', 'two\\nlines'],
    ['tab\tand\rreturn', 'tab\tand\rreturn'], ['Mémoire 温度 🌡', 'Mémoire 温度 🌡'], ['\\n', '\\\\n'],
  ];
  for (const [text, escaped] of cases) assert.equal(escapeLabelValue(text), escaped, JSON.stringify(text));
});

test('the readings of a snapshot: one family per quantity, the lines of each family together, states as 1 and 0, null as NaN, no device no lines', () => {
  const units = { 'CPU Clock': 'MHz', 'CPU Temperature': '°C', Flow: 'L/h', 'GPU Clock': 'MHz' };
  const snapshot = {
    Board: { 'CPU Clock': 4200, 'CPU Temperature': 42.3, AC: 'Yes', Lid: 'No', Broken: null, Flow: 3 },
    GPU: { 'GPU Clock': 1800 },
    Idle: null,
  };
  const text = renderReadings(snapshot, (device, reading) => units[reading] ?? '').toString();
  assert.deepEqual(text.split('\n').filter((line) => !line.startsWith('# HELP')), [
    '# TYPE rigtap_temperature_celsius gauge',
    'rigtap_temperature_celsius{device="Board",sensor="CPU Temperature"} 42.3',
    '# TYPE rigtap_clock_hertz gauge',
    'rigtap_clock_hertz{device="Board",sensor="CPU Clock"} 4200000000',
    'rigtap_clock_hertz{device="GPU",sensor="GPU Clock"} 1800000000',
    '# TYPE rigtap_sensor_value gauge',
    'rigtap_sensor_value{device="Board",sensor="Broken",unit=""} NaN',
    'rigtap_sensor_value{device="Board",sensor="Flow",unit="L/h"} 3',
    '# TYPE rigtap_sensor_state gauge',
    'rigtap_sensor_state{device="Board",sensor="AC"} 1',
    'rigtap_sensor_state{device="Board",sensor="Lid"} 0',
    '',
  ]);
  assert.equal(renderReadings(null, () => '').length, 0);
});

test('infinities that reach the renderer are written +Inf and -Inf', () => {
  const text = renderReadings({ D: { a: Infinity, b: -Infinity, c: -0, d: 1e-7 } }, () => 'V').toString();
  assert.match(text, /sensor="a"} \+Inf\nrigtap_voltage_volts\{device="D",sensor="b"} -Inf\n.*sensor="c"} 0\n.*sensor="d"} 1e-7\n/s);
});

test('readings whose lines pass the longest string are rendered all the same', () => {
  // 420 devices of 4096 readings with short names under the longest device
  // name: a status text of 25 MB, more than 2 ** 29 characters of lines.
  const readings = Object.fromEntries(Array.from({ length: 4096 }, (_, i) => [`r${i}`, i]));
  const snapshot = Object.fromEntries(Array.from({ length: 420 }, (_, d) => [`${'d'.repeat(250)}${String(d).padStart(5, '0')}`, readings]));
  const body = renderReadings(snapshot, () => '');
  const lines = 2 + 420 * 4096;
  assert.ok(body.length > 2 ** 29, String(body.length));
  assert.equal(body.subarray(-1000).toString().split('\n').at(-2), `rigtap_sensor_value{device="${'d'.repeat(250)}00419",sensor="r4095",unit=""} 4095`);
  let newlines = 0;
  for (let at = body.indexOf(10); at >= 0; at = body.indexOf(10, at + 1)) newlines++;
  assert.equal(newlines, lines);
});

// `sampler`, counting in unitsAsked the units asked of it: a render asks
// each reading's once.
function countingUnits(sampler) {
  const unitOf = sampler.unitOf.bind(sampler);
  sampler.unitsAsked = 0;
  sampler.unitOf = (device, reading) => {
    sampler.unitsAsked++;
    return unitOf(device, reading);
  };
  return sampler;
}

test('the page is made on the first read after a walk, once, with its gzip; readings only while the library is up', async () => {
  const sampler = countingUnits(new MovingSampler([{ name: 'Board', readings: [{ label: 'CPU Temperature', value: 40 }] }]));
  const page = new MetricsPage(sampler);
  try {
    assert.equal(page.contentType, contentType);
    const body = async () => (await page.current()).body.toString();
    const gzipped = async () => (await page.current()).gzipped;
    const before = await body();
    assert.match(before, /^rigtap_up 0$/m);
    assert.doesNotMatch(before, /rigtap_temperature_celsius/);
    for (let i = 0; i < 5; i++) sampler.walk();
    assert.equal(sampler.unitsAsked, 0, 'walks that nobody read rendered');
    const after = await body();
    assert.match(after, /^rigtap_up 1$/m);
    assert.match(after, /^rigtap_temperature_celsius\{device="Board",sensor="CPU Temperature"\} [\d.]+$/m);
    assert.match(after, /^rigtap_walk_duration_seconds 0$/m);
    assert.match(after, /^rigtap_walks_total 5$/m);
    const compressed = await gzipped();
    assert.equal(zlib.gunzipSync(compressed).toString(), after);
    assert.equal(await body(), after);
    assert.equal(await gzipped(), compressed);
    assert.equal(sampler.unitsAsked, 1);
    sampler.walk();
    assert.match(await body(), /^rigtap_walks_total 6$/m);
    assert.equal(zlib.gunzipSync(await gzipped()).toString(), await body());
    assert.equal(sampler.unitsAsked, 2);
  } finally {
    page.close();
  }
  // Closed, it renders no more.
  const closed = await page.current();
  sampler.walk();
  assert.equal(await page.current(), closed);
});

test('limits in base units and four alarm series per reading with limits or flags; flag readings leave the states', () => {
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
  assert.deepEqual(lines.filter((line) => /^rigtap_(sensor_state|\w+_limit_\w+|sensor_alarm)\{/.test(line)), [
    'rigtap_sensor_state{device="Board",sensor="AC"} 1',
    'rigtap_temperature_limit_celsius{device="Board",sensor="CPU",limit="max"} 80',
    'rigtap_temperature_limit_celsius{device="Board",sensor="CPU",limit="crit"} 100',
    // Scaled as the value is, so that a value at its limit compares equal.
    'rigtap_voltage_limit_volts{device="Board",sensor="VCore",limit="min"} 0.9',
    'rigtap_voltage_limit_volts{device="Board",sensor="VCore",limit="max"} 1.4',
    ...['low', 'high', 'critical', 'fault'].map((state) => `rigtap_sensor_alarm{device="Board",sensor="CPU",state="${state}"} ${state === 'high' ? 1 : 0}`),
    ...['low', 'high', 'critical', 'fault'].map((state) => `rigtap_sensor_alarm{device="Board",sensor="VCore",state="${state}"} 0`),
    ...['low', 'high', 'critical', 'fault'].map((state) => `rigtap_sensor_alarm{device="Board",sensor="Fan \\"1\\"",state="${state}"} ${state === 'fault' ? 1 : 0}`),
  ]);
  assert.ok(lines.includes('rigtap_voltage_volts{device="Board",sensor="VCore"} 1.2'));
  for (const name of ['rigtap_temperature_limit_celsius', 'rigtap_voltage_limit_volts', 'rigtap_sensor_alarm']) {
    assert.ok(lines.includes(`# TYPE ${name} gauge`) && lines.some((line) => line.startsWith(`# HELP ${name} `)), name);
  }
  // A source that knows no limits renders the readings only, as before.
  const plain = renderSnapshot(snapshot, { unitOf: () => '' }).toString();
  assert.doesNotMatch(plain, /_limit_|rigtap_sensor_alarm/);
  assert.match(plain, /sensor="CPU Max Alarm"\} 0/);
});

test('both formats from one render of the readings: the same samples, OpenMetrics with units, counters by their base name, info and # EOF', async () => {
  const sampler = countingUnits(new MovingSampler([{ name: 'Board', readings: [{ label: 'CPU Temperature', value: 40 }, { label: 'Fan CPU', value: 900 }] }]));
  const page = new MetricsPage(sampler, { library: async () => 'SensorBridge64.so' });
  try {
    sampler.walk();
    const [text, openMetrics] = await Promise.all([page.current('text'), page.current('openMetrics')]);
    assert.equal(sampler.unitsAsked, 2, 'each reading\'s unit asked once for both formats');
    assert.equal(await page.current('openMetrics'), openMetrics);
    const samples = (body) => body.toString().split('\n').filter((line) => line && !line.startsWith('#'))
      // What the process reads at each page may differ between the two.
      .filter((line) => !/^(process_|nodejs_)/.test(line));
    assert.deepEqual(samples(openMetrics.body), samples(text.body));
    assert.equal(page.contentTypeOf('openMetrics'), 'application/openmetrics-text; version=1.0.0; charset=utf-8');
    assert.equal(page.contentTypeOf('text'), contentType);

    const om = openMetrics.body.toString();
    assert.ok(om.endsWith('\n# EOF\n') && !text.body.toString().includes('# EOF'));
    const headers = (body, name) => body.split('\n').filter((line) => line.startsWith('# ') && line.split(' ')[2] === name).map((line) => line.split(' ').slice(0, 4).join(' '));
    const cases = [
      ['rigtap_temperature_celsius', ['# TYPE rigtap_temperature_celsius gauge', '# UNIT rigtap_temperature_celsius celsius', '# HELP rigtap_temperature_celsius A']],
      ['rigtap_fan_speed_rpm', ['# TYPE rigtap_fan_speed_rpm gauge', '# UNIT rigtap_fan_speed_rpm rpm', '# HELP rigtap_fan_speed_rpm A']],
      ['rigtap_walks', ['# TYPE rigtap_walks counter', '# HELP rigtap_walks Walks']],
      ['process_cpu_seconds', ['# TYPE process_cpu_seconds counter', '# UNIT process_cpu_seconds seconds', '# HELP process_cpu_seconds User']],
      ['rigtap_build', ['# TYPE rigtap_build info', '# HELP rigtap_build Always']],
      ['rigtap_up', ['# TYPE rigtap_up gauge', '# HELP rigtap_up 1']],
    ];
    for (const [name, expected] of cases) assert.deepEqual(headers(om, name), expected, name);
    assert.match(om, /^rigtap_walks_total 1$/m);
    assert.match(text.body.toString(), /^# TYPE rigtap_build_info gauge$/m);
    assert.equal(zlib.gunzipSync(await openMetrics.gzipped).toString(), om);
  } finally {
    page.close();
  }
});

test('a walk rendered over several turns is rendered once for both formats, after a walk rendered at once too', async () => {
  const sampler = countingUnits(new MovingSampler([{ name: 'Board', readings: [{ label: 'CPU Temperature', value: 40 }] }]));
  const page = new MetricsPage(sampler);
  try {
    sampler.walk();
    await Promise.all([page.current('text'), page.current('openMetrics')]);
    // Large enough to take more than one slice of the thread.
    sampler.devices = Array.from({ length: 200 }, (_, device) => ({
      name: `Device ${device}`, readings: Array.from({ length: 100 }, (__, reading) => ({ label: `Reading ${reading}`, value: reading })),
    }));
    sampler.unitsAsked = 0;
    sampler.walk();
    await Promise.all([page.current('text'), page.current('openMetrics')]);
    assert.equal(sampler.unitsAsked, 200 * 100, 'each reading\'s unit asked once');
  } finally {
    page.close();
  }
});

test('the exporter\'s own families: build info with the library\'s file, CPU, memory, start time, loop lag, and descriptors on Linux', async () => {
  const sampler = new MovingSampler([{ name: 'Board', readings: [{ label: 'CPU Temperature', value: 40 }] }]);
  const page = new MetricsPage(sampler, { library: async () => 'Sensor"Bridge".dll' });
  try {
    const body = (await page.current()).body.toString();
    const value = (name) => Number(new RegExp(`^${name} (\\S+)$`, 'm').exec(body)?.[1]);
    const { version } = require('../../package.json');
    assert.ok(body.includes(`rigtap_build_info{version="${version}",node="${process.version}",library="Sensor\\"Bridge\\".dll"} 1\n`), body);
    assert.ok(value('process_cpu_seconds_total') > 0);
    assert.ok(value('process_resident_memory_bytes') > 1 << 20);
    const start = value('process_start_time_seconds');
    assert.ok(start <= Date.now() / 1000 && start > Date.now() / 1000 - process.uptime() - 60, String(start));
    assert.ok(value('nodejs_eventloop_lag_seconds') >= 0);
    if (process.platform === 'linux') {
      assert.ok(value('process_virtual_memory_bytes') >= value('process_resident_memory_bytes'));
      assert.ok(value('process_open_fds') > 2 && value('process_open_fds') < value('process_max_fds'));
    } else {
      assert.doesNotMatch(body, /^process_(virtual_memory_bytes|open_fds|max_fds) /m);
    }
  } finally {
    page.close();
  }
  // A library whose name cannot be told leaves the label empty.
  for (const library of [async () => { throw new Error('no'); }, () => { throw new Error('no'); }, async () => undefined]) {
    const unnamed = new MetricsPage(sampler, { library });
    assert.match((await unnamed.current()).body.toString(), /,library=""\} 1$/m, String(library));
    unnamed.close();
  }
});
