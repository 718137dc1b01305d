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
  const { result } = await runClean(async (rigtap, { startWorker }) => {
    rigtap.prototype.loadedBy = 'main';
    const body = async (rigtap, { parentPort, workerData }) => {
      const seenBefore = rigtap.prototype.loadedBy ?? null;
      rigtap.prototype.loadedBy = workerData;
      const object = new rigtap();
      const started = await object.init(1);
      const texts = await Promise.all([object.status(), object.details()]);
      parentPort.postMessage({ seenBefore, started, texts });
    };
    const run = (name) => new Promise((resolve, reject) => {
      let message = null;
      const worker = startWorker(body, name);
      worker.on('message', (value) => { message = value; });
      worker.on('error', reject);
      worker.on('exit', (code) => resolve({ code, message }));
    });
    const main = new rigtap();
    const [together, mainStatus] = await Promise.all([
      Promise.all(['a', 'b', 'c', 'd'].map(run)),
      main.init(1).then(() => main.status()),
    ]);
    // A fresh environment after the others have been torn down.
    const later = await run('later');
    return { together, later, mainStatus, mainAfter: await main.status(), mainClass: rigtap.prototype.loadedBy };
  }, { scenario: board });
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
  const { result } = await runClean(async (rigtap, { startWorker, untilCalled }) => {
    const worker = startWorker((rigtap) => {
      const object = new rigtap();
      object.status();
      object.details();
      object.init(1);
    });
    await untilCalled('LibStart 1');
    const exitCode = await worker.terminate();
    const object = new rigtap();
    await object.init(2);
    return { exitCode, status: await object.status() };
  }, { scenario: { ...board, delayMs: { start: 300 } } });
  assert.deepEqual(result, { exitCode: 1, status: boardText });
});

test('a worker terminated with items queued behind a busy pool, which then run after a deInit, ends cleanly', async () => {
  // The only pool thread walks slowly for another object, so the worker's
  // items run while it is torn down, find their object stopped and park again.
  const { result } = await runClean(async (rigtap, { startWorker, untilCalled }) => {
    const worker = startWorker(async (rigtap, { parentPort }) => {
      const busy = new rigtap();
      const object = new rigtap();
      await busy.init(1);
      await object.init(1);
      busy.status();
      for (let i = 0; i < 3; i++) {
        object.status();
        object.details();
      }
      object.deInit();
      parentPort.postMessage('queued');
    });
    await new Promise((resolve) => worker.once('message', resolve));
    await untilCalled('LibGetDeviceCount');
    const exitCode = await worker.terminate();
    const object = new rigtap();
    await object.init(1);
    return { exitCode, status: await object.status() };
  }, { scenario: { ...board, delayMs: { walk: 300 } }, env: { UV_THREADPOOL_SIZE: '1' } });
  assert.deepEqual(result, { exitCode: 1, status: boardText });
});

test('process.exit() while an init starts, walks run, items are queued and others are parked', async () => {
  const { result, calls } = await runClean(async (rigtap, { untilCalled }) => {
    const walking = new rigtap();
    await walking.init(1);
    for (let i = 0; i < 3; i++) {
      walking.status();
      walking.details();
    }
    const parked = new rigtap();
    parked.status();
    parked.details();
    new rigtap().init(2);
    await untilCalled('LibGetDeviceCount');
    process.exit(0);
  }, { scenario: { ...board, delayMs: { walk: 200 } }, env: { UV_THREADPOOL_SIZE: '2' } });
  assert.equal(result, undefined);
  assert.ok(calls.includes('LibGetDeviceCount'));
});

test('objects dropped with items pending are kept while an item can still settle them, and collected after', async () => {
  const { result } = await runClean(async (rigtap, { settledWithin, collectGarbage }) => {
    // Each makes an object, leaves items pending on it and drops it.
    const states = {
      walking: async (object) => { await object.init(1); return [object.status(), object.details()]; },
      parkedOnPendingInit: (object) => [object.status(), object.details(), object.init(1)],
      settled: async (object) => { await object.init(1); await object.status(); return []; },
      parkedForever: (object) => { object.status(); object.details(); return []; },
    };
    const outcomes = {};
    const refs = {};
    for (const [name, leavePending] of Object.entries(states)) {
      const copies = [];
      for (let i = 0; i < 5; i++) {
        const object = new rigtap();
        copies.push({ ref: new WeakRef(object), pending: await leavePending(object) });
      }
      refs[name] = copies.map(({ ref }) => ref);
      outcomes[name] = Promise.all(copies.flatMap(({ pending }) => pending));
    }
    const all = Promise.all(Object.values(outcomes));
    let done = 'pending';
    while (done === 'pending') {
      global.gc();
      done = await settledWithin(all, 10);
    }
    await collectGarbage();
    const result = {};
    for (const [name, pending] of Object.entries(outcomes)) {
      result[name] = {
        texts: [...new Set(await pending)].sort(),
        collected: refs[name].filter((ref) => ref.deref() === undefined).length,
      };
    }
    return result;
  }, { nodeArgs: ['--expose-gc'], scenario: { ...board, delayMs: { walk: 50, start: 50 } } });
  const texts = [boardText, 'board'].sort();
  assert.deepEqual(result, {
    walking: { texts, collected: 5 },
    parkedOnPendingInit: { texts: [...texts, true].sort(), collected: 5 },
    settled: { texts: [], collected: 5 },
    parkedForever: { texts: [], collected: 0 },
  });
});

test('deInit and init called over and over on two objects while their walks run: every item settles whole', async () => {
  const { result } = await runClean(async (rigtap, { settledWithin, sleep }) => {
    const objects = [new rigtap(), new rigtap()];
    await Promise.all(objects.map((object) => object.init(1)));
    const items = [];
    for (let round = 0; round < 40; round++) {
      for (const object of objects) items.push(object.status(), object.details());
      const object = objects[round % 2];
      object.deInit();
      const init = object.init(1);
      if (round % 3 === 0) await init;
      await sleep(round % 4);
    }
    await Promise.all(objects.map((object) => object.init(1)));
    const { value } = await settledWithin(Promise.all(items), 30000);
    return { count: value.length, distinct: [...new Set(value)].sort() };
  }, { scenario: { ...board, delayMs: { walk: 2 } } });
  assert.deepEqual(result, { count: 160, distinct: [boardText, 'board'].sort() });
});
