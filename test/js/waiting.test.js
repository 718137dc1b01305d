'use strict';
// status() and details() on an object that is not ready wait for its init,
// without holding a worker-pool thread while they wait.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { runClean } = require('./support/sandbox');
const { board, boardText } = require('./support/fixtures');


test('items made before init wait for an init of their own object that succeeds', async () => {
  const { result } = await runClean(async (rigtap, { setScenario, settledWithin, input }) => {
    const board = input();
    const object = new rigtap();
    const other = new rigtap();
    const status = object.status();
    const details = object.details();
    const both = Promise.all([status, details]);
    const steps = {};
    steps.before = await settledWithin(both, 150);
    await other.init(1);
    steps.afterOtherObject = await settledWithin(both, 150);
    setScenario({ ...board, start: 1 });
    steps.initFailed = await object.init(1);
    steps.afterFailedInit = await settledWithin(both, 150);
    setScenario(board);
    steps.initSucceeded = await object.init(1);
    steps.after = await settledWithin(both, 5000);
    return steps;
  }, { scenario: board, input: board });
  assert.deepEqual(result, {
    before: 'pending',
    afterOtherObject: 'pending',
    initFailed: false,
    afterFailedInit: 'pending',
    initSucceeded: true,
    after: { value: [boardText, 'board'] },
  });
});

test('after deInit items wait again for the next init', async () => {
  const { result } = await runClean(async (rigtap, { settledWithin }) => {
    const object = new rigtap();
    await object.init(1);
    const first = await object.status();
    object.deInit();
    const waiting = Promise.all([object.status(), object.details()]);
    const afterDeInit = await settledWithin(waiting, 150);
    await object.init(1);
    return { first, afterDeInit, after: await settledWithin(waiting, 5000) };
  }, { scenario: board });
  assert.deepEqual(result, { first: boardText, afterDeInit: 'pending', after: { value: [boardText, 'board'] } });
});

test('an item queued while ready that runs after a deInit waits for the next init', async () => {
  // One pool thread, kept busy by a slow walk of another object, so the item
  // runs only after its own object's deInit.
  const { result } = await runClean(async (rigtap, { settledWithin, untilCalled }) => {
    const busy = new rigtap();
    const object = new rigtap();
    await busy.init(1);
    await object.init(1);
    const slow = busy.status();
    await untilCalled('LibGetDeviceCount');
    const queued = object.status();
    object.deInit();
    await slow;
    const afterDeInit = await settledWithin(queued, 300);
    await object.init(1);
    return { afterDeInit, after: await settledWithin(queued, 5000) };
  }, { scenario: { ...board, delayMs: { walk: 200 } }, env: { UV_THREADPOOL_SIZE: '1' } });
  assert.deepEqual(result, { afterDeInit: 'pending', after: { value: boardText } });
});

test('a deInit after a walk has started does not stop it', async () => {
  const { result, calls } = await runClean(async (rigtap, { untilCalled }) => {
    const object = new rigtap();
    await object.init(1);
    const walking = object.status();
    await untilCalled('LibGetDeviceCount');
    object.deInit();
    return walking;
  }, { scenario: { ...board, delayMs: { walk: 200 } } });
  assert.equal(result, boardText);
  assert.ok(calls.indexOf('LibStop') < calls.indexOf('LibPrepareDevice 0'));
});

test('a hundred items made before init with two pool threads all settle after one init', async () => {
  const { result } = await runClean(async (rigtap, { settledWithin }) => {
    const object = new rigtap();
    const items = [];
    for (let i = 0; i < 100; i++) items.push(i % 2 ? object.status() : object.details());
    const all = Promise.all(items);
    const before = await settledWithin(all, 100);
    const started = await object.init(1);
    const texts = await settledWithin(all, 20000);
    return { before, started, distinct: [...new Set(texts.value)].sort() };
  }, { scenario: board, env: { UV_THREADPOOL_SIZE: '2' } });
  assert.deepEqual(result, { before: 'pending', started: true, distinct: [boardText, 'board'].sort() });
});

test('the process exits with items still waiting', async () => {
  const { result } = await runClean(async (rigtap) => {
    const object = new rigtap();
    object.status();
    object.details();
    return 'returned';
  });
  assert.equal(result, 'returned');
});

test('a worker thread terminated with items waiting and walking ends cleanly', async () => {
  const { result } = await runClean(async (_rigtap, { startWorker, sleep }) => {
    const worker = startWorker((rigtap, { parentPort }) => {
      const waiting = new rigtap();
      for (let i = 0; i < 10; i++) { waiting.status(); waiting.details(); }
      const walking = new rigtap();
      walking.init(1).then(() => {
        for (let i = 0; i < 3; i++) walking.status();
        parentPort.postMessage('busy');
      });
    });
    await new Promise((resolve) => worker.once('message', resolve));
    await sleep(50);
    const exitCode = await worker.terminate();
    return { exitCode };
  }, { scenario: { ...board, delayMs: { walk: 300 } } });
  assert.deepEqual(result, { exitCode: 1 });
});

test('an object dropped while its walk is pending still settles it', async () => {
  const { result } = await runClean(async (rigtap, { collectGarbage }) => {
    let object = new rigtap();
    await object.init(1);
    const walking = object.status();
    object = null;
    await collectGarbage();
    return walking;
  }, { nodeArgs: ['--expose-gc'], scenario: { ...board, delayMs: { walk: 100 } } });
  assert.equal(result, boardText);
});
