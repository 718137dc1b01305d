'use strict';
// The sampler against the stand-in library, each case in its own child
// process whose lib/ holds the stand-in.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { startRetryDelayMs } = require('../../js/backoff');
const { runClean } = require('./support/sandbox');

function board(temperature, { fan = 900, delayMs = 0 } = {}) {
  return {
    details: 'stand-in\nunits: {"Board":{"Odd":"MHz"}}',
    delayMs: { walk: delayMs },
    devices: [{ name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: temperature },
      { kind: 3, slot: 1, label: 'CPU', value: fan },
      { kind: 8, slot: 2, label: 'Odd', value: 7 },
      { kind: 8, slot: 3, label: 'AC connected', value: 1, unit: 'Yes/No' },
      { kind: 1, slot: 4, label: 'Broken Temperature', value: 'NaN' },
    ] }],
  };
}

test('a library slower than the interval delays the next walk; walks never overlap', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 20 });
    const started = Date.now();
    await sampler.start();
    const durations = [];
    for await (const latest of sampler) {
      durations.push(latest.durationMs);
      if (durations.length === 4) break;
    }
    const elapsed = Date.now() - started;
    await sampler.close();
    return { durations, elapsed, walks: sampler.stats.walks };
  }, { scenario: board(40, { delayMs: 150 }) });
  assert.ok(result.durations.every((ms) => ms >= 140), String(result.durations));
  assert.ok(result.elapsed >= 4 * 140, String(result.elapsed));
  // A walk is the count call (which sleeps) and then the readings: another
  // walk starting early would put two count calls next to each other.
  const walkCalls = calls.filter((line) => /^(LibGetDeviceCount|LibGetDeviceName|LibStop)/.test(line));
  for (let i = 1; i < walkCalls.length; i++) {
    assert.ok(!(walkCalls[i] === 'LibGetDeviceCount' && walkCalls[i - 1] === 'LibGetDeviceCount'), `overlap at ${i}`);
  }
  assert.equal(calls.filter((line) => line === 'LibGetDeviceCount').length, result.walks);
  assert.equal(calls.at(-1), 'LibStop');
});

test('one walk serves every reader: events, iterators and latest see the same snapshot', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 30 });
    const fromEvents = [];
    sampler.on('snapshot', (latest) => fromEvents.push(latest));
    await sampler.start();
    const read = async (count, slow) => {
      const seen = [];
      for await (const latest of sampler) {
        seen.push(latest);
        if (seen.length === count) break;
        if (slow) await sandbox.sleep(100);
      }
      return seen;
    };
    const [first, second, slow] = await Promise.all([read(5), read(5), read(3, true)]);
    await sampler.close();
    const same = first.every((latest, i) => latest === second[i] && fromEvents.includes(latest));
    return {
      same,
      sequences: first.map((latest) => latest.sequence),
      slowSequences: slow.map((latest) => latest.sequence),
      walks: sampler.stats.walks,
      lastEvent: fromEvents.at(-1) === sampler.latest,
      first: first[0],
      unit: sampler.unitOf('Board', 'Odd'),
      units: [sampler.unitOf('Board', 'CPU Temperature'), sampler.unitOf('Board', 'Fan CPU')],
    };
  }, { scenario: board(40) });
  assert.ok(result.same);
  assert.ok(result.lastEvent);
  const consecutive = result.sequences.every((sequence, i) => i === 0 || sequence === result.sequences[i - 1] + 1);
  assert.ok(consecutive, String(result.sequences));
  // The slow reader skips what it missed and gets the latest walk.
  assert.ok(result.slowSequences[2] - result.slowSequences[0] > 2, String(result.slowSequences));
  assert.equal(calls.filter((line) => line === 'LibGetDeviceCount').length, result.walks);
  assert.equal(result.first.snapshot.Board['CPU Temperature'], 40);
  assert.match(result.first.text, /"Fan CPU":900\.0,/, 'the text as the library gave it');
  assert.deepEqual(JSON.parse(result.first.text), result.first.snapshot);
  assert.ok(result.first.time > Date.now() - 60000 && result.first.time <= Date.now());
  assert.equal(result.unit, 'MHz', 'the catalogue in the details text');
  assert.deepEqual(result.units, ['°C', 'RPM'], 'the name rules');
});

test('min and max follow a changing scenario; states and missing values stay out', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 20 });
    await sampler.start();
    const seen = [];
    for (const temperature of sandbox.input().steps) {
      sandbox.setScenario(sandbox.input().scenarios[temperature]);
      await sampler.restart();
      seen.push([sampler.latest.snapshot.Board['CPU Temperature'], sampler.latest.snapshot.Board['Fan CPU']]);
    }
    const result = {
      seen,
      temperature: sampler.extremes('Board', 'CPU Temperature'),
      fan: sampler.extremes('Board', 'Fan CPU'),
      state: sampler.extremes('Board', 'AC connected') ?? null,
      broken: sampler.extremes('Board', 'Broken Temperature') ?? null,
      unknown: sampler.extremes('Nowhere', 'CPU Temperature') ?? null,
    };
    await sampler.close();
    return result;
  }, {
    scenario: board(50),
    input: {
      steps: [40, 70, 55],
      scenarios: { 40: board(40, { fan: 900 }), 70: board(70, { fan: 0 }), 55: board(55, { fan: 1500 }) },
    },
  });
  assert.deepEqual(result.seen, [[40, 900], [70, 0], [55, 1500]]);
  assert.deepEqual(result.temperature, { min: 40, max: 70 });
  assert.deepEqual(result.fan, { min: 0, max: 1500 });
  assert.deepEqual([result.state, result.broken, result.unknown], [null, null, null]);
});

test('a failing walk is counted and reported, the library is started again, and the next walk succeeds', async () => {
  const badName = { devices: [{ nameHex: '41 ff', readings: [{ kind: 1, slot: 0, label: 'T', value: 1 }] }] };
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { once } = require('node:events');
    const sampler = new Sampler({ intervalMs: 20 });
    const errors = [];
    sampler.on('walkerror', (error) => errors.push(error.message));
    await sampler.start();
    const [first] = await once(sampler, 'snapshot');
    sandbox.setScenario(sandbox.input().badName);
    sampler.restart();
    await once(sampler, 'walkerror');
    const down = { stats: sampler.stats, latest: sampler.latest.sequence };
    sandbox.setScenario(sandbox.input().good);
    const [recovered] = await once(sampler, 'snapshot');
    const up = sampler.stats;
    await sampler.close();
    return { first: first.sequence, down, recovered: recovered.sequence, up, errors };
  }, { scenario: board(40), input: { badName, good: board(60) } });
  assert.equal(result.down.stats.up, false);
  assert.ok(result.down.stats.errors >= 1);
  assert.match(result.down.stats.lastError.message, /invalid UTF-8 byte/);
  assert.equal(result.down.stats.lastError.code, 'ERR_RIGTAP_NOT_UTF8');
  assert.equal(result.down.latest, result.first, 'the last good snapshot stays');
  assert.equal(result.recovered, result.first + 1);
  assert.equal(result.up.up, true);
  assert.equal(result.up.errors, result.errors.length);
  assert.equal(result.up.walks, result.up.errors + result.recovered);
  // Each failure starts the library again before the next walk.
  assert.ok(calls.filter((line) => line.startsWith('LibStart')).length >= result.errors.length + 1);
});

test('a library that does not start: start() is false, and a restart that fails counts as a failed walk', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { once } = require('node:events');
    sandbox.setScenario({ start: 1 });
    const sampler = new Sampler({ intervalMs: 20 });
    const refused = await sampler.start();
    const before = sampler.stats;
    sandbox.setScenario(sandbox.input().good);
    const started = await sampler.start();
    await once(sampler, 'snapshot');
    sandbox.setScenario({ start: 1 });
    sampler.restart();
    const [error] = await once(sampler, 'walkerror');
    const down = sampler.stats;
    await sampler.close();
    let closedStart;
    try {
      await sampler.start();
    } catch (thrown) {
      closedStart = thrown.code;
    }
    return { refused, before, started, code: error.code, down, closedStart };
  }, { input: { good: board(40) } });
  assert.equal(result.refused, false);
  assert.deepEqual(result.before, { walks: 0, errors: 0, lastError: null, up: false });
  assert.equal(result.started, true);
  assert.equal(result.code, 'ERR_RIGTAP_START_FAILED');
  assert.equal(result.down.up, false);
  assert.equal(result.closedStart, 'ERR_RIGTAP_CLOSED');
});

test('bad options are refused with a code', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const options = [
      // Past setTimeout's longest delay the timer would fire at once, every time.
      ...[0, -1, NaN, Infinity, '1000', 2 ** 31].map((intervalMs) => ({ intervalMs })),
      // Nothing init could start with.
      ...['1', null, NaN, Infinity, 1n].map((startArgument) => ({ startArgument })),
    ];
    return options.map((option) => {
      try {
        new Sampler(option);
        return 'accepted';
      } catch (error) {
        return error.code;
      }
    });
  });
  assert.deepEqual(result, Array(11).fill('ERR_INVALID_ARG_VALUE'));
});

test('close() during a slow start waits for it and stops the library; start() twice at once starts once', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 20 });
    const starts = [sampler.start(), sampler.start()];
    await sandbox.sleep(50);
    await sampler.close();
    const started = await Promise.all(starts);
    await sandbox.sleep(100);
    return { started, stats: sampler.stats, restarted: await sampler.restart() ?? null };
  }, { scenario: { ...board(40), delayMs: { start: 300 } } });
  assert.deepEqual(result.started, [true, true]);
  assert.equal(result.stats.walks, 0);
  assert.equal(result.stats.up, false);
  assert.equal(result.restarted, null);
  assert.deepEqual(calls.filter((line) => !line.startsWith('LibGetDetails')), ['LibStart 524352', 'LibStop']);
});

test('restart() asked during a walk waits for the walk after the restart', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 10 });
    await sampler.start();
    // The next walk is under way (its count call sleeps 150 ms).
    await sandbox.sleep(60);
    sandbox.setScenario(sandbox.input().next);
    await sampler.restart();
    const temperature = sampler.latest.snapshot.Board['CPU Temperature'];
    await sampler.close();
    return { temperature };
  }, { scenario: board(40, { delayMs: 150 }), input: { next: board(65, { delayMs: 150 }) } });
  assert.equal(result.temperature, 65);
  assert.equal(calls.filter((line) => line.startsWith('LibStart')).length, 2);
});

test('a start that fails is tried again after one interval, then twice as long each time, never more than 30 s', () => {
  const schedule = (intervalMs, count) => Array.from({ length: count }, (_, i) => startRetryDelayMs(i + 1, intervalMs));
  assert.deepEqual(schedule(1000, 8), [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  assert.deepEqual(schedule(100, 3), [100, 200, 400]);
  // An interval past the cap waits the cap, and no count of failures overflows it.
  assert.deepEqual(schedule(60000, 2), [30000, 30000]);
  assert.equal(startRetryDelayMs(5000, 1000), 30000);
});

test('start({ retry }) waits for a library that fails its first starts: one health change each way, the reason from the failed start', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 20 });
    const changes = [];
    sampler.on('health', (health) => changes.push({ ...health, walks: sampler.stats.walks }));
    const initial = sampler.health;
    const started = await sampler.start({ retry: true });
    const stats = sampler.stats;
    await sampler.close();
    return { initial, started, changes, stats, latest: sampler.latest !== null };
  }, { scenario: { ...board(40), failedStarts: 3 } });
  assert.equal(result.initial.up, false);
  assert.equal(result.started, true);
  assert.ok(result.latest);
  assert.deepEqual(result.changes.map(({ up }) => up), [false, true]);
  assert.match(result.changes[0].reason, /SensorBridge64\.(so|dll) loaded but did not start/);
  assert.equal(result.changes[0].since, result.initial.since, 'down since the sampler was made');
  assert.equal(result.changes[1].reason, null);
  assert.equal(result.changes[1].walks, 1, 'up with the first walk');
  // Failed starts are no walks.
  assert.deepEqual([result.stats.walks, result.stats.errors, result.stats.up], [1, 0, true]);
  assert.equal(calls.filter((line) => line.startsWith('LibStart')).length, 4);
});

test('a walk or a start that runs past the hang bound makes the health down until it returns, since the call began', async () => {
  const slow = { walk: { delayMs: { walk: 3000 } }, start: { delayMs: { start: 3000 } } };
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { once } = require('node:events');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 100 });
    await sampler.start();
    const outcomes = {};
    for (const [what, delayMs] of Object.entries(sandbox.input().slow)) {
      sandbox.setScenario({ ...sandbox.input().good, ...delayMs });
      const asked = Date.now();
      const restarted = sampler.restart();
      const [down] = await once(sampler, 'health');
      const stats = sampler.stats;
      const [up] = await once(sampler, 'health');
      await restarted;
      // Back to a quick library for the next case.
      sandbox.setScenario(sandbox.input().good);
      await sampler.restart();
      outcomes[what] = { down, sinceAfterAsked: down.since >= asked - 50, downFor: Date.now() - down.since, statsUp: stats.up, up };
    }
    await sampler.close();
    return outcomes;
  }, { scenario: board(40), input: { slow, good: board(40) } });
  for (const what of ['walk', 'start']) {
    const { down, up, statsUp, sinceAfterAsked, downFor } = result[what];
    assert.deepEqual([down.up, down.reason, statsUp], [false, `the library's ${what} has not returned`, false], what);
    assert.ok(sinceAfterAsked && downFor >= 2900, `${what}: since is when the call began (${downFor} ms ago)`);
    assert.deepEqual([up.up, up.reason], [true, null], what);
  }
});
