'use strict';
// details(): the library's text through its two-call size protocol.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { runClean } = require('./support/sandbox');

const detailsCases = [
  ['a text with its NUL', { details: 'SensorBridge 1.0\r\nok' }, 'SensorBridge 1.0\r\nok', ['null', 'buffer 21']],
  ['UTF-8 passes through', { details: 'Temp °C ✓' }, 'Temp °C ✓', ['null', 'buffer 13']],
  ['size 0 asks once', { details: 'unused', detailsSize: 0 }, '', ['null']],
  ['no text at all asks once', {}, '', ['null']],
  ['a negative size asks once', { details: 'unused', detailsSize: -5 }, '', ['null']],
  ['the text ends at its first NUL', { detailsHex: '41 00 42 43 00' }, 'A', ['null', 'buffer 5']],
  ['a text without a NUL is taken up to its size', { detailsHex: '41 42 43' }, 'ABC', ['null', 'buffer 3']],
  ['a size shorter than the text cuts it', { details: 'abcdef', detailsSize: 3 }, 'abc', ['null', 'buffer 3']],
];

test('details texts', async (t) => {
  const { result } = await runClean(async (rigtap, { setScenario, input, calls }) => {
    const object = new rigtap();
    const outcomes = [];
    for (const scenario of input()) {
      setScenario(scenario);
      await object.init(1);
      const before = calls().length;
      const text = await object.details('ignored', 2);
      outcomes.push({ text, calls: calls().slice(before).map((line) => line.replace('LibGetDetails ', '')) });
    }
    return outcomes;
  }, { input: detailsCases.map(([, scenario]) => scenario) });
  for (const [i, [name, , text, calls]] of detailsCases.entries()) {
    await t.test(name, () => assert.deepEqual(result[i], { text, calls }));
  }
});

test('a ready library without the details entry point gives the empty text', async () => {
  const { result, calls } = await runClean(async (rigtap) => {
    const object = new rigtap();
    return { started: await object.init(1), text: await object.details() };
  }, { variant: 'no-details', scenario: { details: 'never asked' } });
  assert.deepEqual(result, { started: true, text: '' });
  assert.deepEqual(calls, ['LibStart 1']);
});

test('a text too long for a JavaScript string rejects its promise', async () => {
  // Longer than V8's longest string (2^29 - 24 characters on 64-bit hosts).
  const size = 2 ** 29;
  const { result } = await runClean(async (rigtap, { input }) => {
    const object = new rigtap();
    await object.init(1);
    const outcome = await object.details().then(
      (text) => ({ length: text.length }),
      (error) => ({ error: error.message, code: error.code, isError: error instanceof Error }),
    );
    // The object goes on working.
    return { outcome, status: await object.status(), size: input() };
  }, { scenario: { detailsFill: { size, byte: 97 } }, input: size });
  assert.deepEqual(result, {
    outcome: { error: `a text of ${size} bytes is too long for a JavaScript string`, code: 'ERR_RIGTAP_TEXT_TOO_LONG', isError: true },
    status: 'null',
    size,
  });
});
