'use strict';
// status(): the snapshot text, checked byte for byte.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { runClean } = require('./support/sandbox');

// One device "D" with the given readings.
const device = (...readings) => ({ devices: [{ name: 'D', readings }] });
const reading = (kind, slot, label, value, extra = {}) => ({ kind, slot, label, value, ...extra });
const yesNo = (slot, label, value) => reading(8, slot, label, value, { unit: 'Yes/No' });

const snapshotCases = [
  ['a fan named CPU gets the prefix and ends its slot',
    device(reading(1, 0, 'CPU', 45), reading(3, 0, 'CPU', 900), reading(4, 0, 'Late', 1)),
    '{"D":{"CPU":45.0,"Fan CPU":900.0}}'],
  ['fan labels that name CPU, Pump, System or Chassis anywhere get the prefix',
    device(reading(3, 0, 'Pump 1', 1), reading(3, 1, 'System Fan 2', 2), reading(3, 2, 'Chassis', 3), reading(3, 3, 'My CPU', 4)),
    '{"D":{"Fan Chassis":3.0,"Fan My CPU":4.0,"Fan Pump 1":1.0,"Fan System Fan 2":2.0}}'],
  ['other fan labels keep their name and the slot goes on',
    device(reading(3, 0, 'cpu', 1), reading(4, 0, 'after cpu', 1), reading(3, 1, 'Cpu Fan', 2), reading(8, 1, 'after Cpu Fan', 2),
      reading(3, 2, 'GPU', 3), reading(5, 2, 'after GPU', 3)),
    '{"D":{"Cpu Fan":2.0,"GPU":3.0,"after Cpu Fan":2.0,"after GPU":3.0,"after cpu":1.0,"cpu":1.0}}'],
  ['Yes/No readings: zero of either sign is No, anything else Yes',
    device(yesNo(0, 'zero', 0), yesNo(1, 'minus zero', '-0'), yesNo(2, 'one', 1), yesNo(3, 'negative', -2.5), yesNo(4, 'nan', 'NaN')),
    '{"D":{"minus zero":"No","nan":"Yes","negative":"Yes","one":"Yes","zero":"No"}}'],
  ['a kind 8 unit that is not exactly Yes/No gives a number',
    device(reading(8, 0, 'lower', 1, { unit: 'yes/no' }), reading(8, 1, 'longer', 0, { unit: 'Yes/No/N.A.' })),
    '{"D":{"longer":0.0,"lower":1.0}}'],
  ['kind 8 numbers whose label starts with the six bytes "GPU Fa" are left out',
    device(reading(8, 0, 'GPU Fan 2', 1), reading(8, 1, 'GPU Fan', 2), reading(8, 2, 'GPU Fabric', 3),
      reading(8, 3, 'GPU F', 4), reading(8, 4, 'GPU Temperature', 5), reading(8, 5, '', 6)),
    '{"D":{"":6.0,"GPU F":4.0,"GPU Temperature":5.0}}'],
  ['a Yes/No reading is written whatever its label',
    device(yesNo(0, 'GPU Fan Control', 1), yesNo(1, 'GPU Fan', 0)),
    '{"D":{"GPU Fan":"No","GPU Fan Control":"Yes"}}'],
  ['kind 8 ends its slot',
    device(reading(8, 0, 'state', 1), reading(2, 1, 'next slot', 2)),
    '{"D":{"next slot":2.0,"state":1.0}}'],
  ['a later reading of the same label wins, its type too',
    { devices: [
      { name: 'NumberThenText', readings: [reading(1, 0, 'S', 1), yesNo(1, 'S', 1)] },
      { name: 'TextThenNumber', readings: [yesNo(0, 'S', 1), reading(1, 1, 'S', 7)] },
      { name: 'KindsInOrder', readings: [reading(1, 0, 'K', 1), reading(2, 0, 'K', 2)] },
    ] },
    '{"KindsInOrder":{"K":2.0},"NumberThenText":{"S":"Yes"},"TextThenNumber":{"S":7.0}}'],
  ['keys are escaped and copied as the library gave them',
    device(reading(1, 0, '', 1), reading(1, 1, 'a\tb', 2), reading(1, 2, 'q"\\', 3), reading(1, 3, 'Temp °C', 4),
      reading(1, 4, '\u0001', 5)),
    '{"D":{"":1.0,"\\u0001":5.0,"Temp °C":4.0,"a\\tb":2.0,"q\\"\\\\":3.0}}'],
  ['numbers take the shortest text that reads back; NaN and infinities are null',
    device(reading(1, 0, 'a', 45), reading(1, 1, 'b', 0.1), reading(1, 2, 'c', 1e21), reading(1, 3, 'd', '-0'),
      reading(1, 4, 'e', 'NaN'), reading(1, 5, 'f', 'Infinity'), reading(1, 6, 'g', '-Infinity'), reading(1, 7, 'h', -1.5e-7)),
    '{"D":{"a":45.0,"b":0.1,"c":1e+21,"d":-0.0,"e":null,"f":null,"g":null,"h":-1.5e-07}}'],
  ['members sort by their bytes at both levels',
    { devices: [
      { name: 'alpha', readings: [reading(1, 0, 'b', 1), reading(1, 1, 'B', 2), reading(1, 2, 'ab', 3), reading(1, 3, 'a', 4), reading(1, 4, 'é', 5)] },
      { name: 'Zeta', readings: [reading(1, 0, 'x', 1)] },
      { name: 'Beta', readings: [reading(1, 0, 'x', 2)] },
    ] },
    '{"Beta":{"x":2.0},"Zeta":{"x":1.0},"alpha":{"B":2.0,"a":4.0,"ab":3.0,"b":1.0,"é":5.0}}'],
  ['of two devices with one name the later stands',
    { devices: [{ name: 'D', readings: [reading(1, 0, 'first', 1)] }, { name: 'D', readings: [reading(1, 0, 'second', 2)] }] },
    '{"D":{"second":2.0}}'],
  ['a device without readings is null',
    { devices: [{ name: 'Empty' }, { name: 'D', readings: [reading(1, 511, 'last slot', 1)] }] },
    '{"D":{"last slot":1.0},"Empty":null}'],
  ['no devices is null', { devices: [] }, 'null'],
  ['a negative count is null', { deviceCount: -3, devices: [{ name: 'D', readings: [reading(1, 0, 'x', 1)] }] }, 'null'],
  ['readings that are not valid, or reported absent, add nothing',
    device(reading(1, 0, 'invalid', 1, { valid: 0 }), reading(1, 1, 'absent', 1, { result: 0 }), reading(1, 2, 'kept', 1)),
    '{"D":{"kept":1.0}}'],
  ['a call that reports a reading without writing one repeats the earlier record under its own kind',
    device(reading(1, 0, 'unwritten', 1, { write: false }), reading(1, 1, 'CPU', 45), reading(3, 1, 'ignored', 900, { write: false })),
    '{"D":{"CPU":45.0,"Fan CPU":45.0}}'],
  ['a name the library does not write keeps the one before it',
    { devices: [{ name: 'First', readings: [reading(1, 0, 'a', 1)] }, { writeName: false, readings: [reading(1, 0, 'b', 2)] }] },
    '{"First":{"b":2.0}}'],
  ['a label without a NUL ends with the record, a name without one at 256 bytes',
    { devices: [{ nameHex: '4e'.repeat(300), readings: [reading(1, 0, undefined, 1, { labelHex: '4c'.repeat(136) })] }] },
    `{"${'N'.repeat(256)}":{"${'L'.repeat(136)}":1.0}}`],
];

const rejectionCases = [
  ['a label byte that is not UTF-8', device(reading(1, 0, undefined, 1, { labelHex: 'b0' })),
    '[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xB0'],
  ['a device name byte that is not UTF-8', { devices: [{ nameHex: '41 42 b0', readings: [reading(1, 0, 'x', 1)] }] },
    '[json.exception.type_error.316] invalid UTF-8 byte at index 2: 0xB0'],
  ['a label that ends inside a multi-byte sequence', device(reading(1, 0, undefined, 1, { labelHex: '61 62 c3' })),
    '[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0xC3'],
  ['a device without readings whose name is not UTF-8', { devices: [{ nameHex: 'ff' }] },
    '[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF'],
];

test('snapshot texts', async (t) => {
  const cases = [...snapshotCases, ...rejectionCases];
  const { result } = await runClean(async (rigtap, { setScenario, input }) => {
    const object = new rigtap();
    const outcomes = [];
    for (const scenario of input()) {
      setScenario(scenario);
      await object.init(1);
      try {
        outcomes.push({ text: await object.status() });
      } catch (error) {
        outcomes.push({ error: error.message, code: error.code, isError: error instanceof Error, name: error.name });
      }
    }
    return outcomes;
  }, { input: cases.map(([, scenario]) => scenario), env: { SENSORBRIDGE_LOG: '' } });

  for (const [i, [name, , expected]] of snapshotCases.entries()) {
    await t.test(name, () => assert.deepEqual(result[i], { text: expected }));
  }
  for (const [i, [name, , message]] of rejectionCases.entries()) {
    await t.test(`${name} rejects with type error 316`, () => {
      assert.deepEqual(result[snapshotCases.length + i], { error: message, code: 'ERR_RIGTAP_NOT_UTF8', isError: true, name: 'Error' });
    });
  }
});

test('the walk asks every kind of all 512 slots of each device, but none after a prefixed fan or kind 8', async () => {
  const { result, calls } = await runClean(async (rigtap) => {
    const object = new rigtap();
    await object.init(1);
    return object.status('ignored', 1);
  }, { scenario: { devices: [
    { name: 'A', readings: [reading(1, 0, 'CPU', 45), reading(3, 0, 'CPU', 900), reading(8, 1, 'x', 1)] },
    { name: 'B' },
  ] } });
  assert.equal(result, '{"A":{"CPU":45.0,"Fan CPU":900.0,"x":1.0},"B":null}');
  const readings = calls.filter((line) => line.startsWith('LibGetReading'));
  // Kinds 4 to 8 of slot 0 of A are skipped after its prefixed fan.
  assert.equal(readings.length, 2 * 512 * 8 - 5);
  for (const skipped of ['4 0 0', '8 0 0', '1 0 512', '0 0 0', '9 0 0']) {
    assert.ok(!readings.includes(`LibGetReading ${skipped}`), skipped);
  }
  for (const asked of ['3 0 0', '8 0 1', '1 0 2', '8 1 511']) {
    assert.ok(readings.includes(`LibGetReading ${asked}`), asked);
  }
  const perDevice = calls.filter((line) => !line.startsWith('LibGetReading'));
  assert.deepEqual(perDevice, ['LibStart 1', 'LibGetDeviceCount', 'LibPrepareDevice 0', 'LibGetDeviceName 0 256',
    'LibPrepareDevice 1', 'LibGetDeviceName 1 256']);
});

test('the board scenario', async () => {
  const { result } = await runClean(async (rigtap) => {
    const object = new rigtap();
    await object.init(1);
    return object.status();
  }, { scenario: { devices: [{ name: 'Board', readings: [reading(1, 0, 'CPU', 45), reading(3, 0, 'CPU', 900)] }] } });
  assert.ok(result.includes('"Board":{"CPU":45.0,"Fan CPU":900.0}'), result);
});

// Items reuse the buffers of earlier texts, and an ASCII text is made from
// one-byte characters: every text must still arrive whole and alone, whatever
// came before it on the same object.
test('texts of every length and alphabet in a row on one object arrive whole', async () => {
  const many = Array.from({ length: 300 }, (_, slot) => reading(1, slot, `Reading ${slot}`, slot));
  // Member texts sort as their keys do: the closing quote comes before any
  // byte of a longer key.
  const manyText = many.map(({ label, value }) => `"${label}":${value}.0`)
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))).join(',');
  const cases = [
    [{ devices: [{ name: 'Long', readings: many }] }, `{"Long":{${manyText}}}`],
    [device(reading(1, 0, 'a', 1)), '{"D":{"a":1.0}}'],
    [device(reading(1, 0, 'Temp °C', 1), reading(1, 1, 'zz µs 🌡', 2)), '{"D":{"Temp °C":1.0,"zz µs 🌡":2.0}}'],
    [device(reading(1, 0, 'b', 2)), '{"D":{"b":2.0}}'],
    [{ devices: [{ name: 'Long', readings: many }, { name: 'Last é', readings: [reading(1, 0, '\u0001', 3)] }] },
      `{"Last é":{"\\u0001":3.0},"Long":{${manyText}}}`],
  ];
  // Details texts alternate between ASCII and long non-ASCII ones.
  const details = (i) => (i % 2 ? `Bridge ${'é'.repeat(i * 100)}` : `Bridge ${i}`);
  const { result } = await runClean(async (rigtap, { setScenario, input }) => {
    const object = new rigtap();
    const texts = [];
    for (const scenario of input()) {
      setScenario(scenario);
      await object.init(1);
      texts.push(await object.status(), await object.details());
    }
    return texts;
  }, { input: cases.map(([scenario], i) => ({ ...scenario, details: details(i) })), env: { SENSORBRIDGE_LOG: '' } });
  assert.deepEqual(result, cases.flatMap(([, text], i) => [text, details(i)]));
});
