'use strict';
// Libraries that are hostile but plausible: more devices than a snapshot can
// hold, a walk that runs out of memory, walks that run while their
// environment is torn down. Each runs in a child process of its own.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { board, boardText } = require('./support/fixtures');
const { runClean } = require('./support/sandbox');
// As many devices as a count can say, each with every plain reading and the
// longest labels: about 440 kB of text per device.
const endless = { deviceCount: 2147483647, generated: { readings: 3072, labelBytes: 135 } };
// The longest string of a 64-bit host.
const longestString = 2 ** 29 - 24;
const underAsan = /asan/.test(process.env.LD_PRELOAD || '');

test('a walk whose text would pass the longest string stops there, rejects with a code, and the object goes on', {
  // Half a gigabyte of text takes seconds here and minutes under ASan, whose
  // run of the walk's own tests checks the same stop with a short limit.
  skip: underAsan && 'too slow under ASan',
}, async () => {
  const { result } = await runClean(async (rigtap, { setScenario, input }) => {
    const object = new rigtap();
    await object.init(1);
    const rejection = await object.status().then(() => null, (error) => ({ message: error.message, code: error.code }));
    setScenario(input());
    await object.init(1);
    return { rejection, after: await object.status() };
  }, { scenario: endless, input: board, env: { SENSORBRIDGE_LOG: '' } });
  const { message, code } = result.rejection;
  assert.equal(code, 'ERR_RIGTAP_TEXT_TOO_LONG');
  const [, bytes] = /^a text of (\d+) bytes is too long for a JavaScript string$/.exec(message);
  // The text of the devices walked so far: past the limit by less than the
  // last device's share.
  assert.ok(Number(bytes) > longestString && Number(bytes) < longestString + 500000, message);
  assert.equal(result.after, boardText);
});

// A shell that runs node with its address space limited, as `ulimit -v`
// does; the limit leaves node its start-up and a few hundred megabytes more.
const limitedNode = (kilobytes) => (dir) => {
  const script = path.join(dir, 'limited-node.sh');
  fs.writeFileSync(script, `#!/bin/sh\nulimit -v ${kilobytes} || exit 90\nexec "${process.execPath}" "$@"\n`, { mode: 0o755 });
  return script;
};

test('a walk that runs out of memory rejects with a code, frees what it took, and the object goes on', {
  skip: (process.platform === 'win32' && 'no address-space limit on Windows') || (underAsan && 'ASan reserves more address space than any limit leaves'),
}, async () => {
  const { result } = await runClean(async (rigtap, { setScenario, input }) => {
    const object = new rigtap();
    await object.init(1);
    const rejections = [];
    // Again and again: memory that one walk kept would make a later one fail
    // sooner, and the board's walk after them fail too.
    for (let i = 0; i < 3; i++) {
      rejections.push(await object.status().then(() => null, (error) => `${error.code}: ${error.message}`));
    }
    setScenario(input());
    await object.init(1);
    return { rejections, after: await object.status() };
  }, { scenario: endless, input: board, env: { SENSORBRIDGE_LOG: '' }, host: limitedNode(1000000) });
  const outOfMemory = 'ERR_RIGTAP_OUT_OF_MEMORY: std::bad_alloc';
  assert.deepEqual(result, { rejections: [outOfMemory, outOfMemory, outOfMemory], after: boardText });
});

// A walk of 20 ms per device over a million devices would run for hours.
const slow = { deviceCount: 1000000, generated: { readings: 4 }, delayMs: { device: 20 } };
const prepared = (calls) => calls.filter((line) => line.startsWith('LibPrepareDevice')).length;

test('a worker terminated during long walks ends at once, and its walks stop at the next device', async () => {
  const { result } = await runClean(async (rigtap, { startWorker, calls, sleep }) => {
    const prepared = () => calls().filter((line) => line.startsWith('LibPrepareDevice')).length;
    const worker = startWorker(async (rigtap) => {
      const object = new rigtap();
      await object.init(1);
      for (let i = 0; i < 3; i++) object.status();
      object.details();
    });
    while (prepared() < 20) await sleep(10);
    const started = Date.now();
    const exitCode = await worker.terminate();
    const terminateMs = Date.now() - started;
    const atEnd = prepared();
    await sleep(300);
    return { exitCode, terminateMs, stoppedWalking: prepared() === atEnd };
  }, { scenario: slow, env: { UV_THREADPOOL_SIZE: '2' } });
  assert.equal(result.exitCode, 1);
  assert.equal(result.stoppedWalking, true);
  // Without the stop it would wait for the walks: hours.
  assert.ok(result.terminateMs < 5000, `${result.terminateMs} ms`);
});

test('process.exit() during long walks, with more queued behind them, exits at once', async () => {
  const started = Date.now();
  const { calls } = await runClean(async (rigtap, { untilCalled }) => {
    const object = new rigtap();
    await object.init(1);
    for (let i = 0; i < 4; i++) {
      object.status();
      object.details();
    }
    await untilCalled('LibPrepareDevice 5');
    process.exit(0);
  }, { scenario: slow, env: { UV_THREADPOOL_SIZE: '1' } });
  // Without the stop the first walk alone would take hours.
  assert.ok(Date.now() - started < 20000, `${Date.now() - started} ms`);
  assert.ok(prepared(calls) < 200, String(prepared(calls)));
});
