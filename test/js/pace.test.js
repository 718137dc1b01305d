'use strict';
// When a sampler walks (js/pace.js), in-process, the clock and the timers
// driven by the test (node:test's mock timers): each walk takes `walkMs` of
// that clock unless it hangs.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Pace } = require('../../js/pace');

const intervalMs = 1000;
const idleIntervalMs = 15000;
const lingerMs = 60000;
const freshWaitMs = 2000;

// A pace over walks that take walkMs each, or never end while `hanging`;
// its first walk has started and ended (as the sampler's start does).
function pacedWalks(t, { idle = idleIntervalMs, walkMs = 5 } = {}) {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 });
  const rig = { walks: [], hanging: false, holdOffMs: 0, fresh: true };
  rig.pace = new Pace({
    intervalMs, idleIntervalMs: idle, lingerMs, freshWaitMs, now: () => Date.now(),
    startWalk: () => {
      const walk = { at: Date.now(), dueMs: rig.pace.began(), ended: false };
      rig.walks.push(walk);
      walk.end = () => {
        walk.ended = true;
        rig.pace.ended({ fresh: rig.fresh, holdOffMs: rig.holdOffMs });
      };
      if (!rig.hanging) setTimeout(walk.end, walkMs);
    },
  });
  rig.pace.began();
  rig.pace.ended({ fresh: true });
  // A millisecond at a time: a timer then runs at its own time, and those it sets run in the same tick.
  rig.tick = (ms) => {
    for (let i = 0; i < ms; i++) t.mock.timers.tick(1);
    if (ms === 0) t.mock.timers.tick(0);
  };
  rig.starts = () => rig.walks.map((walk) => walk.at);
  return rig;
}

// Whether a promise has settled once what is queued has run.
async function settled(promise) {
  let done = false;
  promise.then(() => { done = true; });
  await new Promise((resolve) => setImmediate(resolve));
  return done;
}

test('the pace is the idle one until a page holds it live, then every interval, and idle again after the linger', (t) => {
  const rig = pacedWalks(t);
  rig.tick(40000);
  assert.deepEqual(rig.starts(), [15000, 30000]);
  // A page opens 10 s after the last walk: the next walk comes at once, then every second.
  const release = rig.pace.holdLive();
  assert.equal(rig.pace.paceMs, intervalMs);
  rig.tick(0);
  rig.tick(3000);
  assert.deepEqual(rig.starts(), [15000, 30000, 40000, 41000, 42000, 43000]);
  // The walk the page asked for was due at the idle pace; the next ones at the interval.
  assert.deepEqual(rig.walks.map((walk) => walk.dueMs), [15000, 15000, 15000, 1000, 1000, 1000]);
  // A second page and the first one's second release change nothing.
  const second = rig.pace.holdLive();
  release();
  release();
  rig.tick(2000);
  assert.equal(rig.walks.length, 8);
  // The last page closes half a second after a walk: live for the linger, then idle.
  rig.tick(500);
  second();
  rig.tick(lingerMs - 1);
  assert.equal(rig.pace.paceMs, intervalMs);
  assert.equal(rig.walks.at(-1).at, 105000);
  const lingered = rig.walks.length;
  rig.tick(1);
  assert.equal(rig.pace.paceMs, idleIntervalMs);
  rig.tick(30000);
  assert.deepEqual(rig.starts().slice(lingered), [120000, 135000]);
  assert.equal(rig.walks.at(-2).dueMs, idleIntervalMs, 'the first walk after the linger was due at the idle pace');
  // A page that opens during the linger keeps it live.
  const third = rig.pace.holdLive();
  third();
  rig.tick(lingerMs / 2);
  const fourth = rig.pace.holdLive();
  rig.tick(lingerMs);
  assert.equal(rig.pace.paceMs, intervalMs);
  fourth();
});

test('a stale scrape walks once and is answered when the walk ends; scrapes at once share it; a fresh one walks nothing', async (t) => {
  const rig = pacedWalks(t, { walkMs: 30 });
  // Within an interval of the last walk: answered at once.
  rig.tick(999);
  assert.ok(await settled(rig.pace.whenFresh()));
  assert.equal(rig.walks.length, 0);
  rig.tick(4001);
  const scrapes = [rig.pace.whenFresh(), rig.pace.whenFresh()];
  assert.deepEqual(rig.starts(), [5000]);
  rig.tick(29);
  assert.deepEqual(await Promise.all(scrapes.map(settled)), [false, false]);
  rig.tick(1);
  assert.deepEqual(await Promise.all(scrapes.map(settled)), [true, true]);
  // One more, right after: the snapshot is fresh.
  assert.ok(await settled(rig.pace.whenFresh()));
  assert.equal(rig.walks.length, 1);
  // The scrape's walk moved the idle one: 15 s after it.
  rig.tick(15000);
  assert.deepEqual(rig.starts(), [5000, 20000]);
});

test('at most one walk starts per interval, whatever the scrapes do; a library held off is not walked for them', async (t) => {
  const rig = pacedWalks(t);
  // A scrape every 100 ms for 5 s, every walk failing: one walk a second.
  rig.fresh = false;
  const scrapes = [];
  for (let at = 0; at < 5000; at += 100) {
    scrapes.push(rig.pace.whenFresh());
    rig.tick(100);
  }
  assert.deepEqual(rig.starts(), [1000, 2000, 3000, 4000]);
  assert.deepEqual(await Promise.all(scrapes.map(settled)), Array(scrapes.length).fill(true));
  // A library whose starts keep failing holds the next walk off: scrapes then wait for nothing and walk nothing.
  rig.holdOffMs = 8000;
  const heldOff = rig.pace.whenFresh();
  rig.tick(1000);
  await heldOff;
  for (let at = 6000; at < 13000; at += 500) {
    assert.ok(await settled(rig.pace.whenFresh()), String(at));
    rig.tick(500);
  }
  rig.pace.whenFresh();
  assert.deepEqual(rig.starts().slice(4), [5000, 13000]);
});

test('a scrape during a walk that hangs is answered when a call is told hung, or after the longest wait; later ones at once', async (t) => {
  const rig = pacedWalks(t);
  rig.hanging = true;
  rig.tick(5000);
  const first = rig.pace.whenFresh();
  assert.equal(rig.walks.length, 1);
  rig.tick(freshWaitMs - 1);
  assert.equal(await settled(first), false);
  rig.tick(1);
  assert.equal(await settled(first), true, 'after the longest wait');
  const second = rig.pace.whenFresh();
  rig.tick(500);
  rig.pace.hung();
  assert.equal(await settled(second), true, 'at the hang');
  assert.ok(await settled(rig.pace.whenFresh()), 'a walk known hung is not waited for');
  assert.equal(rig.walks.length, 1, 'never two walks at once');
  // It returns: the next walk follows the pace again.
  rig.walks[0].end();
  rig.tick(idleIntervalMs);
  assert.equal(rig.walks.length, 2);
});

test('at a fixed pace holds and scrapes change nothing', async (t) => {
  const rig = pacedWalks(t, { idle: null });
  assert.equal(rig.pace.followsReaders, false);
  rig.tick(1500);
  const release = rig.pace.holdLive();
  assert.ok(await settled(rig.pace.whenFresh()));
  release();
  rig.tick(2500);
  assert.deepEqual(rig.starts(), [1000, 2000, 3000, 4000]);
  assert.ok(rig.walks.every((walk) => walk.dueMs === intervalMs));
});

test('stop() ends the walks and answers a scrape waiting', async (t) => {
  const following = pacedWalks(t);
  following.hanging = true;
  following.tick(5000);
  const waiting = following.pace.whenFresh();
  following.pace.stop();
  assert.ok(await settled(waiting));
  following.walks[0].end();
  const release2 = following.pace.holdLive();
  following.tick(60000);
  release2();
  assert.equal(following.walks.length, 1, 'no walk after stop()');
});
