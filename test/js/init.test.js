'use strict';
// init: loading, binding and starting the library, and what deInit undoes.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { runClean, callsWithoutReadings } = require('./support/sandbox');

test('init with the stand-in in lib/ starts it once with the argument', async () => {
  const { result, calls } = await runClean(async (rigtap) => {
    const object = new rigtap();
    const started = await object.init(7);
    return { started, inited: object.isInited() };
  });
  assert.deepEqual(result, { started: true, inited: true });
  assert.deepEqual(calls, ['LibStart 7']);
});

test('init resolves false when the library cannot be started', async () => {
  const cases = [
    { name: 'no library file', variant: null, calls: [] },
    { name: 'a required entry point missing', variant: 'no-reading', calls: [] },
    { name: 'start fails', variant: 'full', scenario: { start: 3 }, calls: ['LibStart 7'] },
  ];
  for (const { name, variant, scenario, calls: expected } of cases) {
    const { result, calls } = await runClean(async (rigtap) => {
      const object = new rigtap();
      const started = await object.init(7);
      return { started, inited: object.isInited(), deInit: object.deInit() };
    }, { variant, scenario });
    assert.deepEqual(result, { started: false, inited: false, deInit: true }, name);
    assert.deepEqual(calls, expected, name);
  }
});

test('on Linux a library in lib/ of the current directory wins over the one the package ships', { skip: process.platform === 'win32' }, async () => {
  const cases = [
    { name: 'only the package has one', variant: null, bundled: 'full', started: true },
    { name: 'both have one', variant: 'full', bundled: 'no-reading', started: true },
    { name: 'the current directory has one that lacks an entry point', variant: 'no-reading', bundled: 'full', started: false },
    { name: 'the current directory has a file that is no library', variant: null, broken: true, bundled: 'full', started: false },
    { name: 'neither has one', variant: null, bundled: null, started: false },
  ];
  for (const { name, variant, bundled, broken, started } of cases) {
    const { result } = await runClean(async (rigtap, { input }) => {
      const fs = require('fs');
      if (input().broken) {
        fs.mkdirSync('lib');
        fs.writeFileSync('lib/SensorBridge64.so', 'not a library');
      }
      return new rigtap().init(1);
    }, { variant, bundled, input: { broken } });
    assert.equal(result, started, name);
  }
});

test('a library without the details entry point still starts', async () => {
  const { result, calls } = await runClean(async (rigtap) => new rigtap().init(0x80040), { variant: 'no-details' });
  assert.equal(result, true);
  assert.deepEqual(calls, ['LibStart 524352']);
});

test('a start argument wraps to 32 bits as the host converts it', async () => {
  const { calls } = await runClean(async (rigtap) => {
    const object = new rigtap();
    for (const value of [-1, 4294967297, 3.9, NaN]) await object.init(value);
  });
  assert.deepEqual(calls, ['LibStart 4294967295', 'LibStart 1', 'LibStart 3', 'LibStart 0']);
});

test('a failed init throws before anything is queued and keeps the earlier argument', async () => {
  const { result, calls } = await runClean(async (rigtap) => {
    const object = new rigtap();
    await object.init(5);
    let error;
    try { object.init('9'); } catch (e) { error = e.name; }
    await new Promise((resolve) => setTimeout(resolve, 50));
    return { error, inited: object.isInited() };
  });
  assert.deepEqual(result, { error: 'TypeError', inited: true });
  assert.deepEqual(calls, ['LibStart 5']);
});

test('init again restarts without a stop, and a failing restart clears the flag', async () => {
  const { result, calls } = await runClean(async (rigtap, { setScenario }) => {
    const object = new rigtap();
    const first = await object.init(1);
    const second = await object.init(2);
    setScenario({ start: 1 });
    const third = await object.init(3);
    return { first, second, third, inited: object.isInited() };
  });
  assert.deepEqual(result, { first: true, second: true, third: false, inited: false });
  assert.deepEqual(calls, ['LibStart 1', 'LibStart 2', 'LibStart 3']);
});

test('inits in quick succession each start the library with their own argument', async () => {
  // One pool thread and a slow start: the later items run only after every
  // init call has been made.
  const { result, calls } = await runClean(async (rigtap) => {
    const object = new rigtap();
    const started = await Promise.all([object.init(1), object.init(2), object.init(3)]);
    return { started, inited: object.isInited() };
  }, { scenario: { delayMs: { start: 200 } }, env: { UV_THREADPOOL_SIZE: '1' } });
  assert.deepEqual(result, { started: [true, true, true], inited: true });
  assert.deepEqual(calls, ['LibStart 1', 'LibStart 2', 'LibStart 3']);
});

test('a load that fails after an earlier success keeps the earlier entry points', async () => {
  const { result, calls } = await runClean(async (rigtap) => {
    const fs = require('fs');
    const object = new rigtap();
    const first = await object.init(1);
    fs.renameSync('lib', 'gone');
    const second = await object.init(2);
    return { first, second };
  });
  assert.deepEqual(result, { first: true, second: true });
  assert.deepEqual(calls, ['LibStart 1', 'LibStart 2']);
});

test('deInit stops the library once, only while the object is ready', async () => {
  const { result, calls } = await runClean(async (rigtap, { calls: callsSoFar }) => {
    const object = new rigtap();
    const before = object.deInit();
    await object.init(1);
    const first = object.deInit();
    const afterFirst = callsSoFar().length;
    const second = object.deInit();
    return { before, first, second, afterFirst, total: callsSoFar().length, inited: object.isInited() };
  });
  assert.deepEqual(result, { before: true, first: true, second: true, afterFirst: 2, total: 2, inited: false });
  assert.deepEqual(calls, ['LibStart 1', 'LibStop']);
});

test('deInit while init is pending calls nothing, and the init still makes the object ready', async () => {
  const { result, calls } = await runClean(async (rigtap) => {
    const object = new rigtap();
    const pending = object.init(1);
    const stopped = object.deInit();
    return { stopped, started: await pending, inited: object.isInited() };
  }, { scenario: { delayMs: { start: 100 } } });
  assert.deepEqual(result, { stopped: true, started: true, inited: true });
  assert.deepEqual(calls, ['LibStart 1']);
});

test('two objects share the library but not the flag', async () => {
  const { result, calls } = await runClean(async (rigtap) => {
    const first = new rigtap();
    const second = new rigtap();
    await first.init(1);
    const secondBefore = second.isInited();
    await second.init(2);
    first.deInit();
    return { secondBefore, first: first.isInited(), second: second.isInited() };
  });
  assert.deepEqual(result, { secondBefore: false, first: false, second: true });
  assert.deepEqual(callsWithoutReadings(calls), ['LibStart 1', 'LibStart 2', 'LibStop']);
});

test('the init result is the flag at completion, not at the end of the work', async () => {
  // Both items run while the JavaScript thread is busy, so both completions
  // come after the second one has cleared the flag.
  const { result } = await runClean(async (rigtap, { setScenario, calls }) => {
    const spinUntil = (done) => { while (!done()); };
    const object = new rigtap();
    const first = object.init(1);
    spinUntil(() => calls().includes('LibStart 1'));
    setScenario({ start: 1 });
    const second = object.init(2);
    spinUntil(() => calls().includes('LibStart 2'));
    const end = Date.now() + 100;
    spinUntil(() => Date.now() > end);
    return Promise.all([first, second]);
  });
  assert.deepEqual(result, [false, false]);
});

test('an object dropped while its init is pending still settles it', async () => {
  const { result, calls } = await runClean(async (rigtap, { collectGarbage }) => {
    let object = new rigtap();
    const pending = object.init(4);
    object = null;
    await collectGarbage();
    const started = await pending;
    global.gc();
    return { started, fresh: new rigtap().isInited() };
  }, { nodeArgs: ['--expose-gc'], scenario: { delayMs: { start: 100 } } });
  assert.deepEqual(result, { started: true, fresh: false });
  assert.deepEqual(calls, ['LibStart 4']);
});

test('an object collected while ready leaves the library started', async () => {
  const { result, calls } = await runClean(async (rigtap, { collectGarbage }) => {
    await new rigtap().init(1);
    await collectGarbage(3);
    return new rigtap().isInited();
  }, { nodeArgs: ['--expose-gc'] });
  assert.equal(result, false);
  assert.deepEqual(calls, ['LibStart 1']);
});

test('a load of another library file after a change of directory crashes nothing', async () => {
  // Windows loads the second file and rebinds the slots to one without a
  // reading entry point; Linux finds the loaded library again by its path.
  const { result } = await runClean(async (rigtap) => {
    const fs = require('fs');
    const path = require('path');
    const first = new rigtap();
    await first.init(1);
    const other = fs.mkdtempSync(path.join(require('os').tmpdir(), 'rigtap-other-'));
    fs.mkdirSync(path.join(other, 'lib'));
    const file = fs.readdirSync('lib')[0];
    fs.copyFileSync(path.join(process.env.RIGTAP_BUILD_DIR, 'standin', 'no-reading', file), path.join(other, 'lib', file));
    process.chdir(other);
    const second = new rigtap();
    await second.init(2);
    const status = await first.status().then(
      () => 'resolved',
      (error) => ({ message: error.message, code: error.code }),
    );
    return { status, deInit: first.deInit() };
  });
  assert.equal(result.deInit, true);
  if (result.status !== 'resolved') {
    assert.deepEqual(result.status, {
      message: 'the monitoring library lacks an entry point of the status walk',
      code: 'ERR_RIGTAP_NO_ENTRY_POINT',
    });
  }
});
