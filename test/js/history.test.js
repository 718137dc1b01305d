'use strict';
// The history store in-process: what goes in at each walk against what the
// queries give back, the clock driven by the test.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { History, encodeHistory, decodeHistory, minuteMs, hourMs } = require('../../js/history');

// A minute boundary, so that walk times read as offsets into minutes.
const start = Date.UTC(2026, 5, 1, 12, 0, 0);
const second = 1000;

// Walks at `start + i s` for i in 0..count-1, snapshot(i) each (undefined: a failed walk).
function fill(history, count, snapshot, { from = start, stepMs = second } = {}) {
  for (let i = 0; i < count; i++) {
    const value = snapshot(i);
    if (value === undefined) history.recordGap(from + i * stepMs);
    else history.record({ time: from + i * stepMs, snapshot: value, durationMs: 5 });
  }
}

const everything = { from: 0, to: 8.64e15 };
const seriesOf = (result, reading) => result.series.find((series) => series.reading === reading);

// A deterministic walk of decimals, as sensors give them.
function wander(seed, low, high, decimals) {
  let state = seed;
  return (i) => {
    state = (state * 1103515245 + 12345 + i) % 2147483648;
    return Number((low + (state / 2147483648) * (high - low)).toFixed(decimals));
  };
}

test('minutes roll up the walks that began in them, the boundary walk opening the next', () => {
  const history = new History();
  const times = [0, 20000, 40000, 59999, 60000, 61000, 150000];
  const values = [40, 41.5, 43, 44.25, 50, 52, 60];
  times.forEach((offset, i) => history.record({ time: start + offset, snapshot: { Board: { T: values[i] } } }));
  const result = history.query({ ...everything, resolution: 'minute' });
  assert.deepEqual(result.times, [start, start + minuteMs, start + 2 * minuteMs]);
  const { min, mean, max } = result.series[0];
  assert.deepEqual({ min, mean, max }, {
    min: [40, 50, 60], mean: [(40 + 41.5 + 43 + 44.25) / 4, 51, 60], max: [44.25, 52, 60],
  });
});

test('an hour of walks reads back exactly where the values are decimals, and within a block\'s step where not', () => {
  const cases = [
    { name: 'temperatures in eighths', low: 30, high: 90, decimals: 3, exact: true },
    { name: 'fans in whole RPM', low: 0, high: 3000, decimals: 0, exact: true },
    { name: 'clocks past 65534 steps of 0.001', low: 400, high: 5700, decimals: 3, exact: false },
    { name: 'voltages of full precision', low: 0.8, high: 1.4, decimals: 15, exact: false },
  ];
  const history = new History();
  const generators = cases.map((entry, i) => wander(i + 1, entry.low, entry.high, entry.decimals));
  const walks = 2 * 3600 + 17;
  const written = cases.map(() => []);
  fill(history, walks, (i) => {
    const readings = {};
    cases.forEach((entry, c) => {
      const value = generators[c](i);
      written[c].push(value);
      readings[entry.name] = value;
    });
    return { Board: readings };
  });
  const raw = history.query({ resolution: 'raw', ...everything });
  assert.equal(raw.times.length, 3648, 'the raw tier keeps 57 blocks of 64 walks');
  assert.equal(raw.times.at(-1), start + (walks - 1) * second);
  const minutes = history.query({ resolution: 'minute', ...everything });
  assert.equal(minutes.times[0], start);
  for (const [c, entry] of cases.entries()) {
    const expected = written[c].slice(-3648);
    const got = seriesOf(raw, entry.name).values;
    // A block spans its own range: the level step is at most the whole span / 65534.
    const tolerance = entry.exact ? 0 : (entry.high - entry.low) / 65534;
    got.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) <= tolerance, `${entry.name} walk ${i}: ${value} for ${expected[i]}`));
    const series = seriesOf(minutes, entry.name);
    series.min.forEach((value, m) => {
      const inMinute = written[c].slice(m * 60, m * 60 + 60);
      const mean = inMinute.reduce((a, b) => a + b, 0) / inMinute.length;
      assert.ok(Math.abs(value - Math.min(...inMinute)) <= tolerance, `${entry.name} minute ${m} min`);
      assert.ok(Math.abs(series.max[m] - Math.max(...inMinute)) <= tolerance, `${entry.name} minute ${m} max`);
      assert.ok(Math.abs(series.mean[m] - mean) <= (entry.high - entry.low) / 65534, `${entry.name} minute ${m} mean`);
    });
  }
});

test('readings that appear late, go, come back, and turn from Yes/No: each keeps its own past', () => {
  const history = new History();
  fill(history, 300, (i) => ({
    Board: {
      Always: 1,
      ...(i >= 100 ? { Late: 2 } : {}),
      ...(i < 150 || i >= 250 ? { Flaky: 3 } : {}),
      Throttling: i % 2 ? 'Yes' : 'No',
      Broken: null,
    },
    ...(i < 50 ? { Drive: { Temperature: 40 } } : {}),
  }));
  const raw = history.query({ ...everything, resolution: 'raw' });
  const at = (reading, i) => seriesOf(raw, reading).values[i];
  const cases = [
    ['Always', 0, 1], ['Late', 99, null], ['Late', 100, 2], ['Flaky', 149, 3], ['Flaky', 150, null],
    ['Flaky', 249, null], ['Flaky', 250, 3], ['Throttling', 1, 1], ['Throttling', 2, 0], ['Broken', 10, null],
    ['Temperature', 49, 40], ['Temperature', 50, null], ['Temperature', 299, null],
  ];
  for (const [reading, i, expected] of cases) assert.equal(at(reading, i), expected, `${reading} at walk ${i}`);
  assert.equal(seriesOf(raw, 'Throttling').yesNo, true);
  const minutes = history.query({ ...everything, resolution: 'minute' });
  assert.deepEqual(seriesOf(minutes, 'Late').mean, [null, 2, 2, 2, 2]);
  assert.deepEqual(seriesOf(minutes, 'Throttling').mean, [0.5, 0.5, 0.5, 0.5, 0.5]);
  assert.deepEqual(history.readings().find(({ reading }) => reading === 'Temperature'),
    { device: 'Drive', reading: 'Temperature', yesNo: false, lastTime: start + 49 * second });
});

test('a reading gone for longer than both tiers is forgotten and its place reused with nothing of its past', () => {
  const history = new History();
  fill(history, 120, () => ({ Old: { Gone: 7 }, Board: { Stays: 1 } }));
  // The raw tier's 3648 rows pass, then the minute tier's 24 hours.
  fill(history, 3648, () => ({ Board: { Stays: 1 } }), { from: start + 120 * second });
  assert.equal(history.query({ device: 'Old', reading: 'Gone', ...everything, resolution: 'minute' }).series[0].max[0], 7);
  const walksFrom = start + (120 + 3648) * second;
  fill(history, 25 * 60, () => ({ Board: { Stays: 1 } }), { from: walksFrom, stepMs: minuteMs });
  assert.throws(() => history.query({ device: 'Old', reading: 'Gone' }), { code: 'ERR_HISTORY_NOT_FOUND' });
  assert.throws(() => history.query({ device: 'Old' }), { code: 'ERR_HISTORY_NOT_FOUND' });
  const last = walksFrom + (25 * 60 - 1) * minuteMs;
  history.record({ time: last + second, snapshot: { Board: { Stays: 1, New: 5 } } });
  assert.deepEqual(history.stats.readings, 2);
  const raw = history.query({ device: 'Board', reading: 'New', ...everything, resolution: 'raw' });
  assert.deepEqual(raw.series[0].values.filter((value) => value !== null), [5]);
  const minutes = history.query({ device: 'Board', reading: 'New', ...everything, resolution: 'minute' });
  assert.deepEqual(minutes.series[0].max.filter((value) => value !== null), [5]);
});

test('gaps stay gaps: failed walks, silences and empty minutes give rows without values, a slow library none', () => {
  const cases = [
    {
      name: 'walks that failed while the library was down',
      walks: (history) => fill(history, 180, (i) => (i >= 50 && i < 130 ? undefined : { Board: { T: 40 } })),
      raw: (values) => values.slice(45, 55).join(), rawExpected: '40,40,40,40,40,,,,,',
      minute: [40, null, 40],
    },
    {
      name: 'a silence of 90 s: one empty row where the next walk was due',
      walks: (history) => {
        fill(history, 10, () => ({ Board: { T: 40 } }));
        fill(history, 10, () => ({ Board: { T: 41 } }), { from: start + 100 * second });
      },
      raw: (values, times) => `${values.slice(8, 12).join()} ${times.slice(9, 12).map((time) => (time - start) / second).join()}`,
      rawExpected: '40,40,,41 9,10,100',
      minute: [40, 41],
    },
    {
      name: 'a library that takes 3 s a walk at a 1 s interval',
      walks: (history) => {
        for (let i = 0; i < 10; i++) history.record({ time: start + i * 3000, snapshot: { Board: { T: 40 } }, durationMs: 2990 });
      },
      raw: (values) => values.join(), rawExpected: Array(10).fill(40).join(),
      minute: [40],
    },
    // A sampler whose pace follows its readers: each walk says the pace it was due at.
    {
      name: 'an idle pace of 15 s, then a page open (1 s), then idle again: no gaps',
      walks: (history) => {
        const walk = (at, paceMs) => history.record({ time: start + at, snapshot: { Board: { T: 40 } }, durationMs: 5, paceMs });
        for (let i = 0; i < 4; i++) walk(i * 15000, 15000);
        // The page opened 10 s after the last idle walk: the first live walk was due at the idle pace.
        walk(55000, 15000);
        for (let i = 1; i < 5; i++) walk(55000 + i * second, 1000);
        // The linger ended: the next walk is due 15 s after the last live one.
        walk(74000, 15000);
      },
      raw: (values, times) => `${values.join()} ${times.map((time) => (time - start) / second).join()}`,
      rawExpected: `${Array(10).fill(40).join()} 0,15,30,45,55,56,57,58,59,74`,
      minute: [40, 40],
    },
    {
      name: 'an outage at the idle pace: one empty row where the next walk was due, and failed walks as gaps',
      walks: (history) => {
        const walk = (at) => history.record({ time: start + at, snapshot: { Board: { T: 40 } }, paceMs: 15000 });
        walk(0);
        walk(15000);
        // Silent for 60 s, then two walks that failed at the idle pace.
        history.recordGap(start + 75000, 15000);
        history.recordGap(start + 90000, 15000);
        walk(105000);
      },
      raw: (values, times) => `${values.join()} ${times.map((time) => (time - start) / second).join()}`,
      rawExpected: '40,40,,,,40 0,15,30,75,90,105',
      minute: [40, 40],
    },
    {
      name: 'walks at 1 s judged at the idle pace of 15 s would hide this silence; at their own pace it is a gap',
      walks: (history) => {
        for (let i = 0; i < 5; i++) history.record({ time: start + i * second, snapshot: { Board: { T: 40 } }, paceMs: 1000 });
        history.record({ time: start + 10 * second, snapshot: { Board: { T: 40 } }, paceMs: 1000 });
      },
      raw: (values, times) => `${values.join()} ${times.map((time) => (time - start) / second).join()}`,
      rawExpected: '40,40,40,40,40,,40 0,1,2,3,4,5,10',
      minute: [40],
    },
  ];
  for (const entry of cases) {
    const history = new History({ intervalMs: second });
    entry.walks(history);
    const raw = history.query({ ...everything, resolution: 'raw' });
    assert.equal(entry.raw(raw.series[0].values, raw.times), entry.rawExpected, entry.name);
    assert.deepEqual(history.query({ ...everything, resolution: 'minute' }).series[0].mean, entry.minute, entry.name);
  }
});

test('a clock step back moves the past back by whole minutes; a step forward is a gap', () => {
  const cases = [
    { name: 'back 10 s', stepMs: -10 * second, shiftMs: minuteMs },
    { name: 'back an hour and a half', stepMs: -90 * minuteMs, shiftMs: 90 * minuteMs },
    { name: 'back 90 min and 1 s', stepMs: -90 * minuteMs - second, shiftMs: 91 * minuteMs },
    { name: 'forward two hours', stepMs: 2 * hourMs, shiftMs: 0 },
  ];
  for (const { name, stepMs, shiftMs } of cases) {
    const history = new History();
    fill(history, 30, (i) => ({ Board: { T: i } }));
    const after = start + 30 * second + stepMs;
    fill(history, 30, (i) => ({ Board: { T: 100 + i } }), { from: after });
    const raw = history.query({ ...everything, resolution: 'raw' });
    const { values } = raw.series[0];
    assert.ok(raw.times.every((time, i) => i === 0 || time > raw.times[i - 1]), `${name}: times only go forward`);
    assert.equal(raw.times.at(-1), after + 29 * second, `${name}: the last walk at its wall time`);
    const before = raw.times[values.indexOf(29)];
    assert.equal(before, start + 29 * second - shiftMs, `${name}: the past moved by ${shiftMs}`);
    // No made-up values: the 60 walks and at most one empty row.
    assert.deepEqual(values.filter((value) => value !== null), [...Array(30).keys(), ...Array.from({ length: 30 }, (_, i) => 100 + i)]);
    const minutes = history.query({ ...everything, resolution: 'minute' });
    assert.ok(minutes.times.every((time) => time % minuteMs === 0), `${name}: minutes on the clock's boundaries`);
    assert.equal(minutes.times.at(-1), Math.floor((after + 29 * second) / minuteMs) * minuteMs);
    assert.equal(minutes.series[0].max.filter((value) => value !== null).at(-1), 129);
  }
});

test('queries: the range picks the resolution, bounds hold, bad arguments are refused with a code', () => {
  const history = new History();
  fill(history, 2 * 3600, (i) => ({ Board: { A: i % 10, B: 1 }, Drive: { C: 2 } }));
  const last = start + (2 * 3600 - 1) * second;
  const cases = [
    { ask: {}, resolution: 'raw', rows: 3601, series: 3, first: last - hourMs },
    { ask: { from: last - 10 * minuteMs, to: last }, resolution: 'raw', rows: 601, series: 3 },
    { ask: { from: last - 10 * second, to: last - 5 * second, device: 'Board' }, resolution: 'raw', rows: 6, series: 2, first: last - 10 * second },
    { ask: { from: last - hourMs - 1, to: last }, resolution: 'minute', rows: 61, series: 3 },
    { ask: { from: start - hourMs, to: start + 10 * minuteMs }, resolution: 'minute', rows: 11, series: 3, first: start },
    { ask: { from: last - 24 * hourMs, to: last, device: 'Drive', reading: 'C', fields: ['max'] }, resolution: 'minute', rows: 120, series: 1 },
    { ask: { from: last + 1, to: last + 2 }, resolution: 'raw', rows: 0, series: 3 },
    { ask: { from: start, to: start + 5 * minuteMs }, resolution: 'minute', rows: 6, series: 3, note: 'the raw tier no longer reaches back' },
    { ask: { from: start, to: start + 5 * minuteMs, resolution: 'raw' }, resolution: 'raw', rows: 0, series: 3 },
  ];
  for (const { ask, resolution, rows, series, first } of cases) {
    const result = history.query(ask);
    const what = JSON.stringify(ask);
    assert.equal(result.resolution, resolution, what);
    assert.equal(result.times.length, rows, what);
    assert.equal(result.series.length, series, what);
    if (first !== undefined) assert.equal(result.times[0], first, what);
    for (const entry of result.series) {
      for (const field of ['values', 'min', 'mean', 'max']) if (entry[field]) assert.equal(entry[field].length, rows, what);
    }
  }
  const refusals = [
    [{ from: 5, to: 4 }, 'ERR_INVALID_ARG_VALUE'],
    [{ from: 'yesterday' }, 'ERR_INVALID_ARG_VALUE'],
    [{ resolution: 'second' }, 'ERR_INVALID_ARG_VALUE'],
    [{ fields: ['median'] }, 'ERR_INVALID_ARG_VALUE'],
    [{ reading: 'A' }, 'ERR_INVALID_ARG_VALUE'],
    [{ device: 'Nowhere' }, 'ERR_HISTORY_NOT_FOUND'],
    [{ device: 'Board', reading: 'Z' }, 'ERR_HISTORY_NOT_FOUND'],
    [{ maxValues: 3 * 3601 - 1 }, 'ERR_HISTORY_TOO_LARGE'],
    [{ from: last - 24 * hourMs, to: last, maxValues: 3 * 3 * 120 - 1 }, 'ERR_HISTORY_TOO_LARGE'],
  ];
  for (const [ask, code] of refusals) assert.throws(() => history.query(ask), { code }, JSON.stringify(ask));
  assert.equal(history.query({ maxValues: 3 * 3601 }).times.length, 3601);
});

test('past maxReadings a new reading is not kept and is counted', () => {
  const history = new History({ maxReadings: 3 });
  fill(history, 5, () => ({ Board: { A: 1, B: 2, C: 3, D: 4 }, Other: { E: 5 } }));
  assert.deepEqual(history.readings().map(({ reading }) => reading), ['A', 'B', 'C']);
  assert.equal(history.stats.readingsNotKept, 2);
  assert.throws(() => new History({ maxReadings: 0 }), { code: 'ERR_INVALID_ARG_VALUE' });
  assert.throws(() => new History({ intervalMs: -1 }), { code: 'ERR_INVALID_ARG_VALUE' });
  assert.throws(() => history.record({ time: 'now', snapshot: {} }), { code: 'ERR_INVALID_ARG_VALUE' });
});

test('a slower pace keeps the same memory for more time; a pace that is not a number of ms is refused', () => {
  const board = (i) => ({ Board: { T: 40 + (i % 7), Fan: 900 + i } });
  const rows = 3648;
  const live = new History();
  const idle = new History();
  for (let i = 0; i < rows + 100; i++) {
    live.record({ time: start + i * second, snapshot: board(i), paceMs: 1000 });
    idle.record({ time: start + i * 15000, snapshot: board(i), paceMs: 15000 });
  }
  assert.equal(idle.memoryBytes, live.memoryBytes);
  assert.equal(idle.stats.rawRows, live.stats.rawRows);
  assert.equal(idle.stats.rawFrom, start + 100 * 15000, 'the raw tier reaches back 15 hours');
  const values = idle.query({ device: 'Board', reading: 'T', resolution: 'raw', ...everything }).series[0].values;
  assert.equal(values.length, rows);
  assert.ok(values.every((value) => value !== null), 'no gaps at the pace the walks were due at');
  for (const paceMs of [0, -1, NaN, Infinity, '15000', null]) {
    assert.throws(() => live.record({ time: start + 10e9, snapshot: board(0), paceMs }), { code: 'ERR_INVALID_ARG_VALUE' }, String(paceMs));
    assert.throws(() => live.recordGap(start + 10e9, paceMs), { code: 'ERR_INVALID_ARG_VALUE' }, String(paceMs));
  }
});

test('walks that come while the history is held are recorded, in order, when it is let go', () => {
  const history = new History();
  fill(history, 3, (i) => ({ Board: { T: i } }));
  const release = history.hold();
  assert.throws(() => history.hold(), { code: 'ERR_HISTORY_HELD' });
  history.record({ time: start + 3 * second, snapshot: { Board: { T: 3 } } });
  history.recordGap(start + 4 * second);
  history.record({ time: start + 5 * second, snapshot: { Board: { T: 5 } } });
  // Walks at an idle pace keep it while they wait: no silence is made of them.
  history.recordGap(start + 20 * second, 15000);
  history.record({ time: start + 35 * second, snapshot: { Board: { T: 35 } }, paceMs: 15000 });
  assert.deepEqual(history.query({ ...everything, resolution: 'raw' }).series[0].values, [0, 1, 2]);
  release();
  release();
  assert.deepEqual(history.query({ ...everything, resolution: 'raw' }).series[0].values, [0, 1, 2, 3, null, 5, null, 35]);
});

test('the compact form decodes to the query it was made from', () => {
  const history = new History();
  fill(history, 150, (i) => (i === 70 ? undefined : {
    Board: { T: 40 + (i % 8) * 0.125, Fan: 1200 + i, Throttling: i % 3 ? 'No' : 'Yes', Odd: i === 10 ? null : 1 / 3 + i, Big: 1e15 + i },
  }));
  for (const ask of [{ resolution: 'raw' }, { resolution: 'minute' }, { resolution: 'minute', fields: ['mean'] }, { from: start - 10, to: start - 5 }]) {
    const result = history.query({ ...everything, ...ask });
    const encoded = encodeHistory(result);
    assert.deepEqual(decodeHistory(JSON.parse(JSON.stringify(encoded))), result, JSON.stringify(ask));
    if (ask.resolution === 'raw') {
      const t = encoded.series.find((series) => series.reading === 'T');
      assert.equal(t.p, 3);
      assert.ok(t.values.slice(1).every((delta) => delta === null || Math.abs(delta) <= 875), 'values go as small steps');
      assert.equal(encoded.series.find((series) => series.reading === 'Odd').p, undefined, 'a third needs more than 9 decimals');
      assert.deepEqual(new Set(encoded.dt), new Set([1000]));
    }
  }
});

test('by default a young store answers every walk for any range; once the raw tier wraps, minutes past an hour', () => {
  const cases = [
    { walks: 600, ask: (last) => ({ from: last - 24 * hourMs, to: last }), resolution: 'raw', rows: 600 },
    { walks: 600, ask: (last) => ({ from: last - 24 * hourMs, to: last, resolution: 'minute' }), resolution: 'minute', rows: 10 },
    { walks: 4000, ask: (last) => ({ from: last - 24 * hourMs, to: last }), resolution: 'minute', rows: 67 },
  ];
  for (const { walks, ask, resolution, rows } of cases) {
    const history = new History();
    fill(history, walks, (i) => ({ Board: { A: i } }));
    const result = history.query(ask(start + (walks - 1) * second));
    assert.deepEqual([result.resolution, result.times.length], [resolution, rows], `${walks} walks, ${JSON.stringify(ask(0))}`);
  }
});

test('a reading that does not move comes back as it went in, in both tiers, whatever its digits', () => {
  // Decimals, a float32's widening (what a library of floats gives), a third, a value a hair above another.
  const values = { Decimal: 42.3, Float32: Math.fround(42.3), Third: 1 / 3, Tiny: 0.1 };
  const history = new History();
  fill(history, 3700, () => ({ Chip: values }));
  const raw = history.query({ ...everything, resolution: 'raw' });
  const minutes = history.query({ ...everything, resolution: 'minute' });
  for (const [reading, value] of Object.entries(values)) {
    const distinct = (list) => [...new Set(list)];
    assert.deepEqual(distinct(seriesOf(raw, reading).values), [value], `${reading}, raw`);
    for (const field of ['min', 'mean', 'max']) assert.deepEqual(distinct(seriesOf(minutes, reading)[field]), [value], `${reading}, ${field}`);
  }
});
