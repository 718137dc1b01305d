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

// Walks every 20 ms would meet the default hang bound of five intervals on a
// slow host (a sanitizer, Wine): the tests that are not about hangs set it far.
test('a library slower than the interval delays the next walk; walks never overlap', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000 });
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
  // One more: the units walk of the start.
  assert.equal(calls.filter((line) => line === 'LibGetDeviceCount').length, result.walks + 1);
  assert.equal(calls.at(-1), 'LibStop');
});

test('one walk serves every reader: events, iterators and latest see the same snapshot', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 30, hangTimeoutMs: 60000 });
    const fromEvents = [];
    sampler.on('snapshot', (latest) => fromEvents.push(latest));
    await sampler.start();
    // The slow reader comes back only once two more walks have ended, however
    // long walks take on this machine.
    const walkedTo = (sequence) => new Promise((resolve) => {
      const check = (latest) => {
        if (latest.sequence < sequence) return;
        sampler.off('snapshot', check);
        resolve();
      };
      sampler.on('snapshot', check);
    });
    const read = async (count, slow) => {
      const seen = [];
      for await (const latest of sampler) {
        seen.push(latest);
        if (seen.length === count) break;
        if (slow) await walkedTo(latest.sequence + 2);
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
  // One more: the units walk of the start.
  assert.equal(calls.filter((line) => line === 'LibGetDeviceCount').length, result.walks + 1);
  assert.equal(result.first.snapshot.Board['CPU Temperature'], 40);
  assert.match(result.first.text, /"Fan CPU":900\.0,/, 'the text as the library gave it');
  assert.deepEqual(JSON.parse(result.first.text), result.first.snapshot);
  assert.ok(result.first.time > Date.now() - 60000 && result.first.time <= Date.now());
  assert.equal(result.unit, 'MHz', 'the catalogue in the details text');
  assert.deepEqual(result.units, ['°C', 'RPM'], 'the name rules');
});

test('the units that the records carry are read at each start, not at every walk', async () => {
  const withClock = board(40);
  withClock.devices[0].readings.push({ kind: 6, slot: 5, label: 'GPU Clock', unit: 'kHz', value: 1800 });
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { once } = require('node:events');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000 });
    await sampler.start();
    const before = sampler.unitOf('Board', 'GPU Clock');
    sandbox.setScenario(sandbox.input().withClock);
    await sampler.restart();
    for (let i = 0; i < 3; i++) await once(sampler, 'snapshot');
    const units = ['GPU Clock', 'Odd', 'CPU Temperature'].map((reading) => sampler.unitOf('Board', reading));
    await sampler.close();
    return { before, units, walks: sampler.stats.walks };
  }, { scenario: board(40), input: { withClock } });
  assert.equal(result.before, 'MHz', 'the name rules for a reading the library has not shown');
  // The record's unit, the details text's list where the record has none, the name rules.
  assert.deepEqual(result.units, ['kHz', 'MHz', '°C']);
  // The walks, and one units walk for each of the two starts.
  assert.equal(calls.filter((line) => line === 'LibGetDeviceCount').length, result.walks + 2);
});

test('a reading that comes while the library runs gets its record\'s unit, in the sampler and on /metrics, without a restart', async () => {
  const late = board(40);
  // Walk 1 is the units walk of the start, 2 the first snapshot's.
  late.devices[0].readings.push({ kind: 6, slot: 5, label: 'GPU Clock', unit: 'kHz', value: 1800, fromWalk: 4 });
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { MetricsPage } = sandbox.packageModule('js/metrics');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000 });
    const page = new MetricsPage(sampler);
    await sampler.start();
    const before = { shown: 'GPU Clock' in sampler.latest.snapshot.Board, unit: sampler.unitOf('Board', 'GPU Clock') };
    for await (const latest of sampler) if ('GPU Clock' in latest.snapshot.Board) break;
    const unit = sampler.unitOf('Board', 'GPU Clock');
    const metrics = (await page.current()).body.toString().split('\n').filter((line) => line.includes('sensor="GPU Clock"'));
    page.close();
    await sampler.close();
    return { before, unit, metrics, walks: sampler.stats.walks };
  }, { scenario: late });
  assert.deepEqual(result.before, { shown: false, unit: 'MHz' }, 'absent at first, the name rules guessing');
  assert.equal(result.unit, 'kHz');
  assert.deepEqual(result.metrics, ['rigtap_clock_hertz{device="Board",sensor="GPU Clock"} 1800000']);
  assert.deepEqual(calls.filter((line) => line.startsWith('LibStart')), ['LibStart 524352'], 'no restart');
  // The walks, the units walk of the start and the one when the keys changed.
  assert.equal(calls.filter((line) => line === 'LibGetDeviceCount').length, result.walks + 2);
});

test('min and max follow a changing scenario; states and missing values stay out', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000 });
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

// A library that refuses its start: the walk after a restart fails. (A name
// that is not UTF-8 no longer fails a walk: the walk repairs it.)
const refusing = { start: 1, devices: [{ name: 'A', readings: [{ kind: 1, slot: 0, label: 'T', value: 1 }] }] };

test('a failing walk is counted and reported, the library is started again, and the next walk succeeds', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { once } = require('node:events');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000 });
    const errors = [];
    sampler.on('walkerror', (error) => errors.push(error.message));
    await sampler.start();
    const [first] = await once(sampler, 'snapshot');
    sandbox.setScenario(sandbox.input().refusing);
    sampler.restart();
    await once(sampler, 'walkerror');
    const down = { stats: sampler.stats, latest: sampler.latest.sequence };
    sandbox.setScenario(sandbox.input().good);
    const [recovered] = await once(sampler, 'snapshot');
    const up = sampler.stats;
    await sampler.close();
    return { first: first.sequence, down, recovered: recovered.sequence, up, errors };
  }, { scenario: board(40), input: { refusing, good: board(60) } });
  assert.equal(result.down.stats.up, false);
  assert.ok(result.down.stats.errors >= 1);
  assert.match(result.down.stats.lastError.message, /^the monitoring library could not be started: /);
  assert.equal(result.down.stats.lastError.code, 'ERR_RIGTAP_START_FAILED');
  assert.equal(result.down.latest, result.first, 'the last good snapshot stays');
  assert.equal(result.recovered, result.first + 1);
  assert.equal(result.up.up, true);
  assert.equal(result.up.errors, result.errors.length);
  assert.equal(result.up.walks, result.up.errors + result.recovered);
  // Each failure starts the library again before the next walk.
  assert.ok(calls.filter((line) => line.startsWith('LibStart')).length >= result.errors.length + 1);
});

test('names that are not UTF-8: every walk succeeds with them repaired; the names are told when they change, not at every walk', async () => {
  const labelled = (hex) => ({ devices: [{ name: 'Board', readings: [
    { kind: 1, slot: 0, label: 'Good', value: 1 }, ...(hex ? [{ kind: 1, slot: 1, labelHex: hex, value: 2 }] : []),
  ] }] });
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { once } = require('node:events');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000 });
    const told = [];
    const errors = [];
    sampler.on('namesrepaired', (repaired) => told.push(repaired.map(({ reading, bytes }) => `${reading} ${bytes}`)));
    sampler.on('walkerror', (error) => errors.push(error.code));
    await sampler.start();
    const walks = async (count) => {
      for (let i = 0; i < count; i++) await once(sampler, 'snapshot');
    };
    await walks(3);
    const first = sampler.latest.snapshot;
    // Other bad bytes, then none, then the first ones again.
    for (const hex of ['58 ff', null, '41 b0']) {
      sandbox.setScenario(sandbox.input()[String(hex)]);
      await sampler.restart();
      await walks(3);
    }
    await sampler.close();
    return { told, errors, first };
  }, { scenario: labelled('41 b0'), input: { '58 ff': labelled('58 ff'), null: labelled(null), '41 b0': labelled('41 b0') } });
  assert.deepEqual(result.first, { Board: { Good: 1, 'A\uFFFD': 2 } });
  assert.deepEqual(result.told, [['A\uFFFD 41 b0'], ['X\uFFFD 58 ff'], ['A\uFFFD 41 b0']]);
  assert.deepEqual(result.errors, []);
});

test('with a history each walk is recorded and each failed one is a gap; a restored history keeps its extremes and gets the last walk', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { History } = sandbox.packageModule('js/history');
    const { once } = require('node:events');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000, history: true });
    await sampler.start();
    await once(sampler, 'snapshot');
    sandbox.setScenario(sandbox.input().refusing);
    sampler.restart();
    await once(sampler, 'walkerror');
    sandbox.setScenario(sandbox.input().good);
    await once(sampler, 'snapshot');
    const kept = sampler.history;
    const [walk] = await once(sampler, 'snapshot');
    // A day-old history of the same board: its extremes join the session's.
    const restored = new History({ intervalMs: 20 });
    const dayAgo = walk.time - 86400000 + 120000;
    for (const [i, value] of [90, 10, 45].entries()) {
      restored.record({ time: dayAgo + i * 20, snapshot: { Board: { 'CPU Temperature': value, 'AC connected': 'No' } } });
    }
    await sampler.restoreHistory(restored);
    const temperature = sampler.extremes('Board', 'CPU Temperature');
    await sampler.close();
    const before = kept.query({ device: 'Board', reading: 'CPU Temperature', resolution: 'raw' });
    const after = restored.query({ device: 'Board', reading: 'CPU Temperature', from: 0, resolution: 'raw' });
    return { values: before.series[0].values, times: before.times, temperature, successes: walk.sequence, errors: sampler.stats.errors,
      afterTimes: after.times, walkTime: walk.time, latestTime: sampler.latest.time, same: sampler.history === restored };
  }, { scenario: board(40), input: { refusing, good: board(60) } });
  const { values } = result;
  // The old board's walks, then the new one's; a slow host may leave more
  // gaps (a silence past two intervals is one), never fewer.
  const lastOld = values.lastIndexOf(40);
  const firstNew = values.indexOf(60);
  assert.ok(lastOld >= 0 && firstNew > lastOld, String(values));
  assert.ok(values.slice(0, lastOld).every((value) => value === 40 || value === null), String(values));
  assert.ok(values.slice(firstNew).every((value) => value === 60 || value === null), String(values));
  const gaps = values.slice(lastOld + 1, firstNew).length;
  assert.ok(gaps >= result.errors && values.slice(lastOld + 1, firstNew).every((value) => value === null), `${result.errors} failed walks, gaps ${gaps}`);
  assert.equal(values.filter((value) => value !== null).length, result.successes, 'every walk up to the restore');
  assert.ok(result.times.every((time, i) => i === 0 || time > result.times[i - 1]));
  assert.deepEqual(result.temperature, { min: 10, max: 90 });
  assert.equal(result.same, true);
  assert.ok(result.afterTimes.includes(result.latestTime) && result.latestTime >= result.walkTime, String(result.afterTimes));
});

test('a library that does not start: start() is false, and a restart that fails counts as a failed walk', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { once } = require('node:events');
    sandbox.setScenario({ start: 1 });
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000 });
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
  assert.deepEqual(result.before, { walks: 0, errors: 0, lastError: null, up: false, alarms: { low: 0, high: 0, critical: 0, fault: 0, inAlarm: 0, watched: 0, events: 0 } });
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
      ...['', 42, {}].map((limitsFile) => ({ limitsFile })),
      ...['yes', {}].map((history) => ({ history })),
      // An idle pace faster than the interval, or not a number of ms.
      ...[500, 0, NaN, '15000', 2 ** 31].map((idleIntervalMs) => ({ intervalMs: 1000, idleIntervalMs })),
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
  assert.deepEqual(result, Array(21).fill('ERR_INVALID_ARG_VALUE'));
});

test('close() during a slow start waits for it and stops the library; start() twice at once starts once', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000 });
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
    const sampler = new Sampler({ intervalMs: 10, hangTimeoutMs: 60000 });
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
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000 });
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
  assert.match(result.changes[0].reason, /SensorBridge64\.(so|dll) loads and has every entry point, but its start refused/);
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
    // Far under the 3 s calls and far over a quick one, even under a sanitizer.
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 500 });
    await sampler.start();
    const outcomes = {};
    for (const [what, delayMs] of Object.entries(sandbox.input().slow)) {
      sandbox.setScenario({ ...sandbox.input().good, ...delayMs });
      const asked = Date.now();
      const restarted = sampler.restart();
      const [down] = await once(sampler, 'health');
      const stats = sampler.stats;
      // Back up with the first walk after the slow call.
      const up = await new Promise((resolve) => {
        const changed = (health) => {
          if (!health.up) return;
          sampler.off('health', changed);
          resolve(health);
        };
        sampler.on('health', changed);
      });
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

// A board whose library lists limits and flags in its details text, as the
// Linux bridge does, with the flags as Yes/No readings of their own.
function limitedBoard({ temperature = 60, fan = 900, critAlarm = 0, fanFault = 0 } = {}) {
  const limits = { Board: { 'CPU Temperature': { max: 80, crit: 100 } } };
  const flags = { Board: { 'CPU Temperature': { crit_alarm: 'CPU Temperature Crit Alarm' }, 'Fan CPU': { fault: 'CPU Fault' } } };
  return {
    details: `stand-in\nlimits: ${JSON.stringify(limits)}\nflags: ${JSON.stringify(flags)}`,
    devices: [{ name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: temperature },
      { kind: 3, slot: 1, label: 'CPU', value: fan },
      { kind: 8, slot: 2, label: 'CPU Temperature Crit Alarm', value: critAlarm, unit: 'Yes/No' },
      { kind: 8, slot: 3, label: 'CPU Fault', value: fanFault, unit: 'Yes/No' },
      { kind: 8, slot: 4, label: 'AC connected', value: 1, unit: 'Yes/No' },
    ] }],
  };
}

test('limits from the library and a limits file over them; a state per walk, its events and counts, the flags left to their readings', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const fs = require('node:fs');
    const path = require('node:path');
    const { Sampler } = sandbox.packageModule('js/sampler');
    const limitsFile = path.join(process.env.RIGTAP_SANDBOX, 'limits.json');
    // The file lowers the library's max and gives the fan a minimum.
    fs.writeFileSync(limitsFile, JSON.stringify({ Board: { 'CPU Temperature': { max: 70 } }, '*': { 'Fan *': { min: 300 } } }));
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000, limitsFile });
    const events = [];
    sampler.on('alarm', ({ reading, value, state, previous, limit, flag }) => events.push([reading, value, previous, state, limit, flag]));
    await sampler.start();
    const limits = sampler.limitsOf('Board', 'CPU Temperature');
    const steps = [];
    for (const step of sandbox.input().steps) {
      sandbox.setScenario(sandbox.input().scenarios[step]);
      await sampler.restart();
      steps.push([step, sampler.alarmOf('Board', 'CPU Temperature'), sampler.alarmOf('Board', 'Fan CPU'), sampler.stats.alarms.inAlarm]);
    }
    const result = {
      limits,
      // Another start, the same limits: a new object all the same.
      sameObject: sampler.limitsOf('Board', 'CPU Temperature') === limits,
      fan: sampler.limitsOf('Board', 'Fan CPU'),
      none: [sampler.limitsOf('Board', 'AC connected') ?? null, sampler.limitsOf('Nowhere', 'CPU Temperature') ?? null],
      flags: ['CPU Temperature Crit Alarm', 'CPU Fault', 'AC connected', 'CPU Temperature'].map((reading) => sampler.isFlag('Board', reading)),
      watched: ['CPU Temperature', 'Fan CPU', 'AC connected', 'CPU Fault'].map((reading) => sampler.isWatched('Board', reading)),
      flagState: sampler.alarmOf('Board', 'CPU Fault'),
      steps,
      events,
      stats: sampler.stats.alarms,
    };
    await sampler.close();
    return result;
  }, {
    scenario: limitedBoard(),
    input: {
      steps: ['warm', 'hot', 'flagged', 'stopped', 'faulty', 'fine'],
      scenarios: {
        warm: limitedBoard({ temperature: 75 }),
        hot: limitedBoard({ temperature: 101 }),
        // The chip's flag holds the state past the value's hysteresis.
        flagged: limitedBoard({ temperature: 60, critAlarm: 1 }),
        stopped: limitedBoard({ fan: 0 }),
        faulty: limitedBoard({ fan: 0, fanFault: 1 }),
        fine: limitedBoard(),
      },
    },
  });
  assert.deepEqual(result.limits, { max: 70, crit: 100 });
  assert.equal(result.sameObject, false);
  assert.deepEqual(result.fan, { min: 300 });
  assert.deepEqual(result.none, [null, null]);
  assert.deepEqual(result.flags, [true, true, false, false]);
  assert.deepEqual(result.watched, [true, true, false, false]);
  assert.equal(result.flagState, 'ok');
  assert.deepEqual(result.steps, [
    ['warm', 'high', 'ok', 1], ['hot', 'critical', 'ok', 1], ['flagged', 'critical', 'ok', 1],
    ['stopped', 'ok', 'low', 1], ['faulty', 'ok', 'fault', 1], ['fine', 'ok', 'ok', 0],
  ]);
  assert.deepEqual(result.events, [
    ['CPU Temperature', 75, 'ok', 'high', 70, null],
    ['CPU Temperature', 101, 'high', 'critical', 100, null],
    ['CPU Temperature', 60, 'critical', 'ok', 100, 'crit_alarm'],
    ['Fan CPU', 0, 'ok', 'low', 300, null],
    ['Fan CPU', 0, 'low', 'fault', null, 'fault'],
    ['Fan CPU', 900, 'fault', 'ok', null, 'fault'],
  ]);
  assert.deepEqual(result.stats, { low: 0, high: 0, critical: 0, fault: 0, inAlarm: 0, watched: 2, events: 6 });
});

test('a bad limits file: start() rejects before the library starts; at a later start the old limits stay, told once until asked again', async () => {
  const { result, calls } = await runClean(async (rigtap, sandbox) => {
    const fs = require('node:fs');
    const path = require('node:path');
    const { Sampler } = sandbox.packageModule('js/sampler');
    const limitsFile = path.join(process.env.RIGTAP_SANDBOX, 'limits.json');
    const write = (text) => fs.writeFileSync(limitsFile, text);
    const errors = [];
    write('{"Board": {"CPU Temperature": {"max": "70"}}}');
    const first = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000, limitsFile });
    const rejected = await first.start().then(() => null, (error) => [error.code, error.message]);
    await first.close();
    const startsBefore = sandbox.calls().filter((line) => line.startsWith('LibStart')).length;

    write('{"Board": {"CPU Temperature": {"max": 70}}}');
    const sampler = new Sampler({ intervalMs: 20, hangTimeoutMs: 60000, limitsFile });
    sampler.on('limitserror', (error) => errors.push([error.code, error.message]));
    await sampler.start();
    write('{"Board": {"CPU Temperature": {"max": 70,}}}');
    await sampler.restart();
    const kept = sampler.limitsOf('Board', 'CPU Temperature');
    // Asked for, a restart tells it again; the restarts after failed walks
    // read it again and say nothing new.
    sandbox.setScenario({ start: 1 });
    await sampler.restart();
    sandbox.setScenario(sandbox.input().scenario);
    for (let i = 0; i < 3; i++) await new Promise((resolve) => sampler.once('snapshot', resolve));
    const toldBeforeAsking = errors.length;
    await sampler.restart();
    fs.rmSync(limitsFile);
    await sampler.restart();
    write('{"Board": {"CPU Temperature": {"max": 65}}}');
    await sampler.restart();
    const reloaded = sampler.limitsOf('Board', 'CPU Temperature');
    await sampler.close();
    return { rejected, startsBefore, kept, toldBeforeAsking, errors, reloaded, limitsFile };
  }, { scenario: board(40), input: { scenario: board(40) } });
  const file = result.limitsFile;
  assert.deepEqual(result.rejected, ['ERR_RIGTAP_BAD_LIMITS', `${file}: device "Board", reading "CPU Temperature": field "max" must be a number (or null for none), not the string "70"`]);
  assert.equal(result.startsBefore, 0, 'a bad file fails before the library starts');
  assert.deepEqual(result.kept, { max: 70 });
  assert.equal(result.toldBeforeAsking, 2);
  assert.equal(result.errors.length, 4);
  assert.ok(result.errors.every(([code]) => code === 'ERR_RIGTAP_BAD_LIMITS'));
  assert.match(result.errors[0][1], new RegExp(`^${file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}:1:\\d+: not valid JSON: `));
  assert.deepEqual(result.errors.slice(1, 3).map(([, message]) => message), [result.errors[0][1], result.errors[0][1]]);
  assert.equal(result.errors[3][1], `${file}: cannot be read (ENOENT)`);
  assert.deepEqual(result.reloaded, { max: 65 });
  assert.equal(calls.at(-1), 'LibStop');
});

// A pace that follows the readers, the idle walks far off so that only
// what the test asks for walks.
test('with an idle interval: a held pace walks every interval, a stale scrape walks once for all at once, a hung walk is not waited for', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { createServer } = sandbox.packageModule('js/server');
    const { once } = require('node:events');
    const http = require('node:http');
    const intervalMs = 50;
    const sampler = new Sampler({ intervalMs, idleIntervalMs: 600000, hangTimeoutMs: 500 });
    await sampler.start();
    const idle = { pace: sampler.paceMs, walks: sampler.stats.walks };
    // Two scrapes at once, an interval after the walk: one walk for both, and they wait for it.
    await sandbox.sleep(intervalMs + 10);
    const scrapes = await Promise.all([sampler.whenFresh(), sampler.whenFresh()].map((fresh) => fresh.then(() => sampler.latest.sequence)));
    const scraped = { sequences: scrapes, walks: sampler.stats.walks };
    // A page holds the pace live: walks come every interval.
    const release = sampler.holdLive();
    const live = sampler.paceMs;
    const [a] = await once(sampler, 'snapshot');
    const [b] = await once(sampler, 'snapshot');
    release();
    const lingering = sampler.paceMs;
    // A walk that hangs (the library started again, its walks slow): a
    // scrape is answered when the hang bound passes, rigtap_up 0, the walk
    // still under way.
    const server = createServer({ sampler, port: 0 });
    await server.start();
    sandbox.setScenario(sandbox.input().slow);
    sampler.restart();
    await sandbox.untilCalled('LibStop');
    const sequence = sampler.latest.sequence;
    const body = await new Promise((resolve, reject) => {
      http.get(`${server.url}metrics`, (res) => {
        let text = '';
        res.on('data', (chunk) => { text += chunk; });
        res.on('end', () => resolve(text));
      }).on('error', reject);
    });
    const hung = { up: /^rigtap_up (\d)$/m.exec(body)[1], readings: /rigtap_temperature_celsius/.test(body), sameSnapshot: sampler.latest.sequence === sequence, health: sampler.health };
    await server.stop();
    await sampler.close();
    return { idle, scraped, live, lingering, consecutive: b.sequence === a.sequence + 1, paces: [a.paceMs, b.paceMs], hung };
  }, { scenario: board(40), input: { slow: board(40, { delayMs: 3000 }) } });
  assert.deepEqual(result.idle, { pace: 600000, walks: 1 });
  assert.deepEqual(result.scraped, { sequences: [2, 2], walks: 2 });
  assert.deepEqual([result.live, result.lingering, result.consecutive], [50, 50, true]);
  assert.deepEqual(result.paces, [600000, 50], 'the first walk held live was due at the idle pace');
  assert.deepEqual([result.hung.up, result.hung.readings, result.hung.sameSnapshot], ['0', false, true]);
  assert.equal(result.hung.health.reason, "the library's walk has not returned");
});
