'use strict';
// The library in a walker process (js/isolated.js) against the addon in this
// one, over the same stand-in: the same texts byte for byte (a snapshot
// larger than a pipe's chunk too), the same coded failures, the same units;
// and the calls that a failing walker, or one that is not started, rejects.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { runClean } = require('./support/sandbox');

const board = {
  name: 'Board',
  readings: [
    { kind: 1, slot: 0, label: 'CPU Temperature', unit: '°C', value: 41.5 },
    { kind: 8, slot: 1, label: 'Chassis open', unit: 'Yes/No', value: 1 },
    { kind: 2, slot: 2, label: 'Vcore', value: 'NaN' },
  ],
};

test('a walker answers as the addon does: snapshot, details, units, and a name that is not UTF-8', async (t) => {
  const cases = [
    { name: 'a few readings', scenario: { details: 'stand-in\nunits: {}', devices: [board] } },
    { name: 'a snapshot of half a megabyte, many chunks of a pipe', scenario: { deviceCount: 60, generated: { readings: 60, labelBytes: 120 } } },
    { name: 'no devices', scenario: { devices: [] } },
    { name: 'a name that is not UTF-8', scenario: { devices: [{ nameHex: '41 42 b0', readings: board.readings }] } },
  ];
  for (const { name, scenario } of cases) {
    await t.test(name, async () => {
      const { result } = await runClean(async (rigtap, sandbox) => {
        const { IsolatedLibrary } = sandbox.packageModule('js/isolated');
        const { readUnits } = sandbox.packageModule('js/libinfo');
        const settled = (promise) => promise.then((value) => ({ value }), (error) => ({ message: error.message, code: error.code }));
        const units = (promise) => settled(promise.then((map) => JSON.stringify([...map].map(([device, each]) => [device, [...each]]))));
        const answers = async (library, unitsOf) => ({
          started: await library.init(0),
          status: await settled(library.status()),
          details: await settled(library.details()),
          units: await units(unitsOf()),
        });
        const addon = new rigtap();
        const inProcess = await answers(addon, () => readUnits(addon));
        addon.deInit();
        // Far past any slow host's walk (a sanitizer's): this test is not about hangs.
        const isolated = new IsolatedLibrary({ hangTimeoutMs: 600000 });
        const walker = await answers(isolated, () => isolated.readUnits());
        await isolated.close();
        return { inProcess, walker };
      }, { scenario });
      assert.deepEqual(result.walker, result.inProcess);
      assert.equal(result.walker.started, true);
    });
  }
});

test('a walker\'s calls before a start, after its stop, and when it cannot run reject with a code', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { IsolatedLibrary } = sandbox.packageModule('js/isolated');
    const settled = (promise) => promise.then((value) => ({ value }), (error) => ({ code: error.code, message: error.message }));
    const library = new IsolatedLibrary({ hangTimeoutMs: 600000 });
    const before = await settled(library.status());
    const started = await library.init(0);
    library.deInit();
    const afterStop = await settled(library.status());
    await library.close();
    const missing = new IsolatedLibrary({ file: `${process.env.RIGTAP_SANDBOX}/no-such-walker` });
    const notRun = { started: await missing.init(0), why: missing.startFailure };
    let typeError = null;
    await library.init('0').catch((error) => { typeError = error.name; });
    return { before, started, afterStop, notRun, typeError };
  }, { scenario: { devices: [board] } });
  assert.equal(result.before.code, 'ERR_RIGTAP_NOT_STARTED');
  assert.equal(result.started, true);
  assert.equal(result.afterStop.code, 'ERR_RIGTAP_NOT_STARTED');
  assert.equal(result.notRun.started, false);
  assert.match(result.notRun.why, /^the walker could not run: .*ENOENT/);
  assert.equal(result.typeError, 'TypeError');
});
