'use strict';
// The alarm states as tables of walks: each transition with its event,
// hysteresis at every limit, flags, a limits file over the library's, and
// readings that go away or lose their limits while in alarm.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Alarms } = require('../../js/alarms');
const { ReadingLimits, parseLimitsFile } = require('../../js/limits');

// Limits from a details text and a file, as a sampler would give them.
function alarmsFor({ details = null, file = null, units = {} } = {}) {
  const limits = new ReadingLimits({ details, file: file && parseLimitsFile(JSON.stringify(file)), unitOf: (d, r) => units[r] ?? '' });
  return new Alarms(limits);
}

// Runs one walk per row: [snapshot of the device, expected state, expected
// event of the reading as [previous, state, limitName] or null].
function walk(alarms, device, reading, rows) {
  for (const [readings, state, event] of rows) {
    const events = alarms.update({ [device]: readings, Other: { Load: 5 } }).filter((e) => e.device === device && e.reading === reading);
    const what = `${JSON.stringify(readings)}`;
    assert.equal(alarms.stateOf(device, reading), state, what);
    if (event === null) {
      assert.deepEqual(events, [], what);
    } else {
      assert.equal(events.length, 1, `${what}: ${JSON.stringify(events)}`);
      const [{ previous, state: to, limitName, device: on, reading: of }] = events;
      assert.deepEqual([previous, to, limitName, on, of], [...event, device, reading], what);
    }
  }
}

test('upper limits: enter at the limit, leave only past it minus its hysteresis, critical above high', () => {
  const alarms = alarmsFor({ file: { Board: { CPU: { max: 80, crit: 100, emergency: 110, hysteresis: 5 } } }, units: { CPU: '°C' } });
  const at = (CPU) => ({ CPU });
  walk(alarms, 'Board', 'CPU', [
    [at(70), 'ok', null],
    [at(79.9), 'ok', null],
    [at(80), 'high', ['ok', 'high', 'max']],
    [at(78), 'high', null],
    [at(75), 'high', null],
    [at(74.9), 'ok', ['high', 'ok', 'max']],
    [at(79), 'ok', null],
    [at(100), 'critical', ['ok', 'critical', 'crit']],
    [at(96), 'critical', null],
    [at(110), 'critical', null],
    // Back under the emergency level but still at or over crit.
    [at(104), 'critical', null],
    [at(94.9), 'high', ['critical', 'high', 'max']],
    [at(76), 'high', null],
    [at(60), 'ok', ['high', 'ok', 'max']],
  ]);
  // Straight from ok over the emergency level, and down past every limit at once.
  walk(alarms, 'Board', 'CPU', [[at(120), 'critical', ['ok', 'critical', 'emergency']], [at(20), 'ok', ['critical', 'ok', 'emergency']]]);
});

test('lower limits mirror the upper ones; a stopped fan with a minimum is low, one without has no state', () => {
  const alarms = alarmsFor({
    file: { Board: { '+12V': { lcrit: 10.8, min: 11.4, max: 12.6, hysteresis: 0.1 }, 'Fan CPU': { min: 300 } } },
    units: { '+12V': 'V', 'Fan CPU': 'RPM', 'Fan Rear': 'RPM' },
  });
  const at = (value) => ({ '+12V': value });
  walk(alarms, 'Board', '+12V', [
    [at(12), 'ok', null],
    [at(11.4), 'low', ['ok', 'low', 'min']],
    [at(11.5), 'low', null],
    [at(11.51), 'ok', ['low', 'ok', 'min']],
    [at(10.8), 'critical', ['ok', 'critical', 'lcrit']],
    [at(10.9), 'critical', null],
    [at(11), 'low', ['critical', 'low', 'min']],
    [at(12.6), 'high', ['low', 'high', 'max']],
  ]);
  // The default hysteresis of a fan is 5 % of its limit: 15 RPM at 300.
  walk(alarms, 'Board', 'Fan CPU', [
    [{ 'Fan CPU': 1200, 'Fan Rear': 0 }, 'ok', null],
    [{ 'Fan CPU': 0, 'Fan Rear': 0 }, 'low', ['ok', 'low', 'min']],
    [{ 'Fan CPU': 310, 'Fan Rear': 0 }, 'low', null],
    [{ 'Fan CPU': 316, 'Fan Rear': 0 }, 'ok', ['low', 'ok', 'min']],
  ]);
  assert.equal(alarms.stateOf('Board', 'Fan Rear'), 'ok');
});

test('the event of a transition carries the value and the limit of the state it enters, or for ok the one it left', () => {
  const alarms = alarmsFor({ file: { Board: { CPU: { max: 80, crit: 100 } } }, units: { CPU: '°C' } });
  alarms.update({ Board: { CPU: 50 } });
  assert.deepEqual(alarms.update({ Board: { CPU: 101.5 } }), [
    { device: 'Board', reading: 'CPU', value: 101.5, state: 'critical', previous: 'ok', limit: 100, limitName: 'crit', flag: null },
  ]);
  assert.deepEqual(alarms.inAlarm(), [{ device: 'Board', reading: 'CPU', state: 'critical', value: 101.5, limit: 100, limitName: 'crit', flag: null }]);
  assert.deepEqual(alarms.update({ Board: { CPU: 40 } }), [
    { device: 'Board', reading: 'CPU', value: 40, state: 'ok', previous: 'critical', limit: 100, limitName: 'crit', flag: null },
  ]);
  assert.deepEqual(alarms.inAlarm(), []);
  assert.deepEqual(alarms.readings(), [
    { device: 'Board', reading: 'CPU', state: 'ok', value: 40, limit: null, limitName: null, flag: null, limits: { max: 80, crit: 100 } },
  ]);
});

// A chip as the Linux bridge gives it: limits and flags in its details.
const chipDetails = [
  'limits: {"nct":{"SYSTIN":{"max":80,"crit":100,"crit_hyst":95},"Fan CPU Fan":{"min":300},"+12V":{"min":11.4,"max":12.6}}}',
  'flags: {"nct":{"SYSTIN":{"max_alarm":"SYSTIN Max Alarm","crit_alarm":"SYSTIN Crit Alarm"},'
    + '"Fan CPU Fan":{"alarm":"CPU Fan Alarm","fault":"CPU Fan Fault"},"+12V":{"alarm":"+12V Alarm"}}}',
].join('\n');
const chipUnits = { SYSTIN: '°C', 'Fan CPU Fan': 'RPM', '+12V': 'V' };

test('flags: the chip\'s word counts where it is worse than the value\'s, and a fault needs no value', () => {
  const alarms = alarmsFor({ details: chipDetails, units: chipUnits });
  const chip = (SYSTIN, max, crit) => ({ SYSTIN, 'SYSTIN Max Alarm': max, 'SYSTIN Crit Alarm': crit });
  walk(alarms, 'nct', 'SYSTIN', [
    [chip(60, 'No', 'No'), 'ok', null],
    // The chip's own hysteresis keeps its flag up below the limit.
    [chip(78, 'Yes', 'No'), 'high', ['ok', 'high', 'max']],
    [chip(90, 'Yes', 'Yes'), 'critical', ['high', 'critical', 'crit']],
    // The crit_hyst level 95 is 5 below crit: still critical at 96 by value.
    [chip(101, 'Yes', 'No'), 'critical', null],
    [chip(96, 'Yes', 'No'), 'critical', null],
    [chip(94, 'No', 'No'), 'high', ['critical', 'high', 'max']],
    [chip(50, 'No', 'No'), 'ok', ['high', 'ok', 'max']],
  ]);
  const fan = (value, alarm, fault) => ({ ...(value === null ? {} : { 'Fan CPU Fan': value }), 'CPU Fan Alarm': alarm, 'CPU Fan Fault': fault });
  walk(alarms, 'nct', 'Fan CPU Fan', [
    [fan(900, 'No', 'No'), 'ok', null],
    // A fan's plain alarm is about its minimum.
    [fan(900, 'Yes', 'No'), 'low', ['ok', 'low', 'min']],
    // A faulty channel has no value in the snapshot, only its fault.
    [fan(null, 'No', 'Yes'), 'fault', ['low', 'fault', null]],
    [fan(null, 'No', 'Yes'), 'fault', null],
    [fan(1000, 'No', 'No'), 'ok', ['fault', 'ok', null]],
  ]);
  // With limits on both sides, a plain alarm is about the nearer one.
  walk(alarms, 'nct', '+12V', [
    [{ '+12V': 11.5, '+12V Alarm': 'Yes' }, 'low', ['ok', 'low', 'min']],
    [{ '+12V': 12.5, '+12V Alarm': 'Yes' }, 'high', ['low', 'high', 'max']],
    [{ '+12V': 12.0, '+12V Alarm': 'No' }, 'ok', ['high', 'ok', 'max']],
  ]);
  assert.equal(alarms.update({ nct: { 'CPU Fan Fault': 'Yes' } }).find((e) => e.reading === 'Fan CPU Fan').flag, 'fault');
});

test('a limits file overrides the library\'s limits, and null removes one', () => {
  const alarms = alarmsFor({
    details: chipDetails,
    file: { nct: { SYSTIN: { max: 70, crit: 90 }, 'Fan CPU Fan': { min: null } } },
    units: chipUnits,
  });
  walk(alarms, 'nct', 'SYSTIN', [
    [{ SYSTIN: 72 }, 'high', ['ok', 'high', 'max']],
    [{ SYSTIN: 90 }, 'critical', ['high', 'critical', 'crit']],
    // The chip's distance of 5 below crit applies to the file's crit.
    [{ SYSTIN: 85.5 }, 'critical', null],
    [{ SYSTIN: 84 }, 'high', ['critical', 'high', 'max']],
  ]);
  walk(alarms, 'nct', 'Fan CPU Fan', [[{ 'Fan CPU Fan': 0 }, 'ok', null]]);
});

test('a reading that disappears while in alarm leaves it as gone; one with no number keeps its state', () => {
  const alarms = alarmsFor({ file: { Board: { CPU: { max: 80 } }, '*': { 'Fan *': { min: 300 } } }, units: { CPU: '°C', 'Fan Rear': 'RPM' } });
  alarms.update({ Board: { CPU: 85 }, Case: { 'Fan Rear': 0 } });
  assert.deepEqual(alarms.stats, { low: 1, high: 1, critical: 0, fault: 0, inAlarm: 2, watched: 2, events: 2 });
  // A value the library gave as NaN or an infinity is null in the snapshot.
  assert.deepEqual(alarms.update({ Board: { CPU: null }, Case: { 'Fan Rear': 0 } }), []);
  assert.equal(alarms.stateOf('Board', 'CPU'), 'high');
  assert.deepEqual(alarms.update({ Board: {} }), [
    { device: 'Board', reading: 'CPU', state: 'gone', previous: 'high', value: null, limit: 80, limitName: 'max', flag: null },
    { device: 'Case', reading: 'Fan Rear', state: 'gone', previous: 'low', value: null, limit: 300, limitName: 'min', flag: null },
  ]);
  assert.deepEqual(alarms.stats, { low: 0, high: 0, critical: 0, fault: 0, inAlarm: 0, watched: 0, events: 4 });
  assert.equal(alarms.stateOf('Board', 'CPU'), 'ok');
  // Back, it is judged afresh.
  assert.deepEqual(alarms.update({ Board: { CPU: 81 } }).map(({ previous, state }) => [previous, state]), [['ok', 'high']]);
  // Gone while ok: nothing to tell.
  alarms.update({ Board: { CPU: 20 } });
  assert.deepEqual(alarms.update({}), []);
});

test('new limits keep the states: a reading judged by its new limits, one that lost them leaves its alarm', () => {
  const alarms = alarmsFor({ file: { Board: { CPU: { max: 80 }, GPU: { max: 70 }, Gone: { max: 1 } } } });
  alarms.update({ Board: { CPU: 85, GPU: 75, Gone: 5 } });
  alarms.setLimits(new ReadingLimits({ file: parseLimitsFile('{"Board": {"CPU": {"max": 90}, "Gone": {"max": 1}}}') }));
  // Twice before a walk, as a restart and a reload may come together.
  alarms.setLimits(new ReadingLimits({ file: parseLimitsFile('{"Board": {"CPU": {"max": 82}}}') }));
  const events = alarms.update({ Board: { CPU: 85, GPU: 76 } });
  assert.deepEqual(events.map(({ reading, previous, state, value }) => [reading, previous, state, value]),
    [['GPU', 'high', 'ok', 76], ['Gone', 'high', 'gone', null]]);
  assert.equal(alarms.stateOf('Board', 'CPU'), 'high');
  assert.deepEqual(alarms.stats, { low: 0, high: 1, critical: 0, fault: 0, inAlarm: 1, watched: 1, events: 5 });
});

test('readings that come and go over a long run leave nothing behind', () => {
  const alarms = alarmsFor({ file: { '*': { 'T*': { max: 50 } } } });
  for (let walkNumber = 0; walkNumber < 2000; walkNumber++) {
    alarms.update({ [`Device ${walkNumber}`]: { [`T${walkNumber}`]: 60, [`Load ${walkNumber}`]: 1 }, Steady: { T: 60 } });
  }
  // Each walk: the new device's reading enters high, the last one's is gone.
  assert.deepEqual(alarms.stats, { low: 0, high: 2, critical: 0, fault: 0, inAlarm: 2, watched: 2, events: 1 + 2000 + 1999 });
});
