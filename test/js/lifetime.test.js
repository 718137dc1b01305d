'use strict';
// Lifetimes: the module in several environments at once, environments torn
// down while items run or wait, objects collected around pending items, and
// the library stopped and restarted under running walks. Each case runs in a
// child process; under the sanitizer build (npm run test:asan) these are also
// checked for crashes, bad memory accesses and leaks.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { runClean } = require('./support/sandbox');
const { board, boardText } = require('./support/fixtures');

test('the module loaded in several worker threads at once gives each its own class, and each walks', async () => {
  const { result } = await runClean('lifetime/severalWorkerThreads', { scenario: board });
  const clean = { code: 0, message: { seenBefore: null, started: true, texts: [boardText, 'board'] } };
  assert.deepEqual(result, {
    together: [clean, clean, clean, clean],
    later: clean,
    mainStatus: boardText,
    mainAfter: boardText,
    mainClass: 'main',
  });
});

test('a worker terminated while its init is starting the library, with items parked on that object, ends cleanly', async () => {
  const { result } = await runClean('lifetime/workerTerminatedDuringInit', { scenario: { ...board, delayMs: { start: 300 } } });
  assert.deepEqual(result, { exitCode: 1, status: boardText });
});

test('a worker terminated with items queued behind a busy pool, which then run after a deInit, ends cleanly', async () => {
  // The only pool thread walks slowly for another object, so the worker's
  // items run while it is torn down, find their object stopped and park again.
  const { result } = await runClean('lifetime/workerTerminatedWithQueuedItems', { scenario: { ...board, delayMs: { walk: 300 } }, env: { UV_THREADPOOL_SIZE: '1' } });
  assert.deepEqual(result, { exitCode: 1, status: boardText });
});

test('process.exit() while an init starts, walks run, items are queued and others are parked', async () => {
  const { result, calls } = await runClean('lifetime/exitWithItemsInEveryState', { scenario: { ...board, delayMs: { walk: 200 } }, env: { UV_THREADPOOL_SIZE: '2' } });
  assert.equal(result, undefined);
  assert.ok(calls.includes('LibGetDeviceCount'));
});

test('objects dropped with items pending are kept while an item can still settle them, and collected after', async () => {
  const { result } = await runClean('lifetime/droppedObjectsWithPendingItems', { nodeArgs: ['--expose-gc'], scenario: { ...board, delayMs: { walk: 50, start: 50 } } });
  const texts = [boardText, 'board'].sort();
  assert.deepEqual(result, {
    walking: { texts, collected: 5 },
    parkedOnPendingInit: { texts: [...texts, true].sort(), collected: 5 },
    settled: { texts: [], collected: 5 },
    parkedForever: { texts: [], collected: 0 },
  });
});

test('deInit and init called over and over on two objects while their walks run: every item settles whole', async () => {
  const { result } = await runClean('lifetime/deInitInitChurn', { scenario: { ...board, delayMs: { walk: 2 } } });
  assert.deepEqual(result, { count: 160, distinct: [boardText, 'board'].sort() });
});
