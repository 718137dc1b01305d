'use strict';
// The limits file (one line per bad file, naming the place and the field),
// names and globs, and its merge with the library's limits and flags.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { ReadingLimits, limitsFor, parseLibraryLimits, parseLimitsFile, readLimitsFile } = require('../../js/limits');

function badFile(text) {
  try {
    parseLimitsFile(text, 'rig.json');
  } catch (error) {
    assert.equal(error.code, 'ERR_RIGTAP_BAD_LIMITS');
    assert.ok(!error.message.includes('\n'), error.message);
    return error.message;
  }
  assert.fail(`accepted ${JSON.stringify(text)}`);
}

test('a bad limits file is one line that names the place and the field', () => {
  const cases = [
    ['', 'rig.json: the file is empty; it needs a JSON object such as {"device": {"reading": {"max": 80}}}'],
    [' \n\t\n', /^rig\.json: the file is empty/],
    ['{\n  "Board": {\n    "CPU": {"max": 80}\n    "GPU": {}\n  }\n}', 'rig.json:4:5: not valid JSON: Expected \',\' or \'}\' after property value'],
    ['{"Board": {"CPU": {"max": 80,}}}', 'rig.json:1:30: not valid JSON: Expected double-quoted property name'],
    ['{"Board": {"CPU": {"max": 80}}', 'rig.json:1:31: not valid JSON: Expected \',\' or \'}\' after property value'],
    ['{"Board":\n', 'rig.json:1:10: not valid JSON: Unexpected end of JSON input'],
    // Node gives no position for an unexpected token, but shows the text.
    ['{"Board": }', 'rig.json: not valid JSON: Unexpected token \'}\', "{"Board": }" is not valid JSON'],
    ['{"a":\n}', 'rig.json: not valid JSON: Unexpected token \'}\', "{"a":\\n}" is not valid JSON'],
    ['[]', 'rig.json: the file must hold an object of devices, not an array'],
    ['80', 'rig.json: the file must hold an object of devices, not the number 80'],
    ['{"Board": [1]}', 'rig.json: device "Board": expected an object of readings, not an array'],
    ['{"Board": {"CPU": 80}}', 'rig.json: device "Board", reading "CPU": expected an object of limits, not the number 80'],
    ['{"Board": {"CPU": {"maximum": 80}}}',
      'rig.json: device "Board", reading "CPU": unknown field "maximum" (the fields are lcrit, min, max, crit, emergency, hysteresis)'],
    ['{"Board": {"CPU": {"max": "80"}}}', 'rig.json: device "Board", reading "CPU": field "max" must be a number (or null for none), not the string "80"'],
    ['{"Board": {"CPU": {"crit": true}}}', 'rig.json: device "Board", reading "CPU": field "crit" must be a number (or null for none), not the boolean true'],
    ['{"Board": {"CPU": {"hysteresis": -1}}}',
      'rig.json: device "Board", reading "CPU": field "hysteresis" must be a number of 0 or more (or null for the default), not the number -1'],
    // Limits that contradict each other, and numbers JSON reads as Infinity.
    ['{"Board": {"CPU": {"min": 90, "max": 80}}}',
      'rig.json: device "Board", reading "CPU": field "min" (90) is above field "max" (80); the limits run lcrit <= min <= max <= crit <= emergency'],
    ['{"Board": {"CPU": {"max": 95, "crit": 90}}}', /: field "max" \(95\) is above field "crit" \(90\);/],
    ['{"Board": {"CPU": {"lcrit": 5, "emergency": 1}}}', /: field "lcrit" \(5\) is above field "emergency" \(1\);/],
    ['{"Board": {"CPU": {"max": 1e999}}}', 'rig.json: device "Board", reading "CPU": field "max" must be a finite number, not Infinity (a number too large)'],
    ['{"Board": {"CPU": {"lcrit": -1e999}}}', /field "lcrit" must be a finite number, not -Infinity/],
    ['{"Board": {"CPU": {"hysteresis": 1e400}}}', /field "hysteresis" must be a finite number/],
    // A name with a line break stays on the message's one line.
    ['{"Bo\\nard": {"CPU\\u001b": {"min": {}}}}', 'rig.json: device "Bo\\nard", reading "CPU\\u001b": field "min" must be a number (or null for none), not an object'],
  ];
  for (const [text, expected] of cases) {
    const message = badFile(text);
    if (expected instanceof RegExp) assert.match(message, expected, text);
    else assert.equal(message, expected, text);
  }
});

test('reading a limits file: a UTF-8 byte order mark is fine, a missing file is one line', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-limits-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'limits.json');
  fs.writeFileSync(file, '\uFEFF{"Board": {"CPU": {"max": 70}}}');
  assert.deepEqual((await readLimitsFile(file)).fieldsFor('Board', 'CPU'), { max: 70 });
  const missing = path.join(dir, 'none.json');
  await assert.rejects(readLimitsFile(missing), { code: 'ERR_RIGTAP_BAD_LIMITS', message: `${missing}: cannot be read (ENOENT)` });
  fs.writeFileSync(file, '{"Board": 1}');
  await assert.rejects(readLimitsFile(file), { code: 'ERR_RIGTAP_BAD_LIMITS', message: `${file}: device "Board": expected an object of readings, not the number 1` });
});

test('limits in order are fine, equal ones and null ones between too', () => {
  const limits = parseLimitsFile('{"Board": {"CPU": {"lcrit": 0, "min": 0, "max": 80, "crit": null, "emergency": 90}}}');
  assert.deepEqual(limits.fieldsFor('Board', 'CPU'), { lcrit: 0, min: 0, max: 80, crit: null, emergency: 90 });
});

test('only a regular file of at most 1 MiB is read: a named pipe is refused at once, a device and a folder too', { skip: process.platform === 'win32' && 'no named pipes or /dev/zero' }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-limits-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const pipe = path.join(dir, 'pipe.json');
  require('node:child_process').execFileSync('mkfifo', [pipe]);
  const large = path.join(dir, 'large.json');
  fs.writeFileSync(large, `{"Board": {"CPU": {"max": 80}}}${' '.repeat(1024 * 1024)}`);
  const cases = [
    [pipe, `${pipe}: cannot be read: it is a named pipe, not a regular file`],
    ['/dev/zero', '/dev/zero: cannot be read: it is a device, not a regular file'],
    [dir, `${dir}: cannot be read: it is a folder, not a regular file`],
    [large, `${large}: larger than 1 MiB, too large for a limits file`],
  ];
  for (const [file, message] of cases) await assert.rejects(readLimitsFile(file), { code: 'ERR_RIGTAP_BAD_LIMITS', message }, file);
  fs.truncateSync(large, 1024 * 1024);
  assert.deepEqual((await readLimitsFile(large)).fieldsFor('Board', 'CPU'), { max: 80 });
});

test('entries that match nothing: one line per device entry or reading entry, the nearest name only a typo away', () => {
  const snapshot = { 'CPU [#0]: Ryzen': { 'Core 0 Clock': 1, 'Core 1 Clock': 2 }, 'Motherboard': { 'CPU': 900 }, Idle: null, Bare: {} };
  const cases = [
    // Letter case is no edit; a device missing whole is one line, not one per reading.
    [{ motherboard: { CPU: {}, GPU: {} } }, ['device "motherboard" matches no device (did you mean `Motherboard`?)']],
    [{ 'CPU [#0]: Ryzen': { 'Core 0 Clok': {}, 'Core 1 Clock': {}, 'Package Power': {} } }, [
      'device "CPU [#0]: Ryzen", reading "Core 0 Clok" matches no reading (did you mean `Core 0 Clock`?)',
      'device "CPU [#0]: Ryzen", reading "Package Power" matches no reading',
    ]],
    // A glob's readings are those of every device it matches; globs get no suggestion.
    [{ '*': { CPU: {}, 'Core ? Clock': {}, 'Fan*': {} } }, ['device "*", reading "Fan*" matches no reading']],
    [{ 'GPU*': { '*': {} }, Idle: { x: {} }, Bare: { y: {} } }, [
      'device "GPU*" matches no device',
      'device "Idle", reading "x" matches no reading',
      'device "Bare", reading "y" matches no reading',
    ]],
    // Too far from every name to be a typo of one.
    [{ Disk: { Temp: {} } }, ['device "Disk" matches no device']],
    [{}, []],
  ];
  for (const [file, lines] of cases) {
    assert.deepEqual(parseLimitsFile(JSON.stringify(file), 'rig.json').unmatched(snapshot), lines.map((line) => `rig.json: ${line}`), JSON.stringify(file));
  }
});

test('devices and readings by exact name or glob; the most exact entry wins, field by field', () => {
  const file = parseLimitsFile(JSON.stringify({
    '*': { '*': { hysteresis: 1 }, 'Core ?': { max: 90, crit: 100 } },
    'nct*': { 'Fan *': { min: 300 } },
    'nct6798-isa-0290': { 'Fan CPU Fan': { min: 500 }, 'CPU (Tctl/Tdie)': { max: 85 }, '+12V': { lcrit: 10.8 } },
    // The later of two equally exact entries wins.
    'coretemp-*': { 'Core ?': { max: 95 } },
    'Board/2': { '*': { max: 1 } },
  }));
  const cases = [
    ['coretemp-isa-0000', 'Core 0', { hysteresis: 1, max: 95, crit: 100 }],
    ['coretemp-isa-0000', 'Core 10', { hysteresis: 1 }],
    ['nct6798-isa-0290', 'Fan CPU Fan', { hysteresis: 1, min: 500 }],
    ['nct6798-isa-0290', 'Fan Rear', { hysteresis: 1, min: 300 }],
    // Names are names: brackets, dots and plus signs are no patterns, and
    // '*' crosses '/'.
    ['nct6798-isa-0290', 'CPU (Tctl/Tdie)', { hysteresis: 1, max: 85 }],
    ['nct6798-isa-0290', '+12V', { hysteresis: 1, lcrit: 10.8 }],
    ['nct6798-isa-0290', '12V', { hysteresis: 1 }],
    ['Board/2', 'a/b', { hysteresis: 1, max: 1 }],
    ['Board', 'x', { hysteresis: 1 }],
  ];
  for (const [device, reading, fields] of cases) assert.deepEqual(file.fieldsFor(device, reading), fields, `${device} / ${reading}`);
  assert.equal(parseLimitsFile('{"a": {"b": {}}}').fieldsFor('a', 'c'), null);
});

const details = [
  'Linux bridge library reading /: 1 device, 5 readings',
  'limits: {"nct":{"SYSTIN":{"max":80,"crit":100,"max_hyst":75,"crit_hyst":95},"Fan CPU Fan":{"min":300},'
    + '"+12V":{"min":11.4,"max":12.6,"min_hyst":11.2},"odd":"not an object"},"bad":7}',
  'flags: {"nct":{"SYSTIN":{"alarm":"SYSTIN Alarm"},"Fan CPU Fan":{"alarm":"CPU Fan Alarm","fault":"CPU Fan Fault"}}}',
  'units: {"nct":{"SYSTIN":"°C","Fan CPU Fan":"RPM","+12V":"V"}}',
].join('\n');

test('the library\'s limits and flags from its details text; a text without them, or a malformed line, gives none', () => {
  const library = parseLibraryLimits(details);
  assert.deepEqual([...library.limits.get('nct').keys()], ['SYSTIN', 'Fan CPU Fan', '+12V']);
  assert.deepEqual(library.flags.get('nct').get('Fan CPU Fan'), { alarm: 'CPU Fan Alarm', fault: 'CPU Fan Fault' });
  assert.equal(library.limits.has('bad'), false);
  for (const text of [null, '', 'stand-in\nunits: {}', 'limits: {"nct":', 'limits: []']) {
    const none = parseLibraryLimits(text);
    assert.deepEqual([none.limits.size, none.flags.size], [0, 0], String(text));
  }
});

test('merged limits: the file over the library, null removing one; hysteresis from the file, the chip, or the unit', () => {
  const library = parseLibraryLimits(details);
  const file = parseLimitsFile(JSON.stringify({
    nct: { SYSTIN: { max: 70 }, '+12V': { max: null, hysteresis: 0.05 } },
    Board: { 'CPU Temperature': { max: 80, lcrit: 0 }, Vcore: { max: 1.5 }, 'Fan CPU': { min: 400 }, Odd: { crit: 10 } },
  }));
  const cases = [
    // The file's max keeps the chip's distance of 5 below it.
    ['nct', 'SYSTIN', '°C', { limits: { max: 70, crit: 100 }, hysteresis: { max: 5, crit: 5 }, flags: { alarm: 'SYSTIN Alarm' }, unit: '°C' }],
    ['nct', '+12V', 'V', { limits: { min: 11.4 }, hysteresis: { min: 0.05 }, flags: {}, unit: 'V' }],
    ['nct', 'Fan CPU Fan', 'RPM', {
      limits: { min: 300 }, hysteresis: { min: 15 }, flags: { alarm: 'CPU Fan Alarm', fault: 'CPU Fan Fault' }, unit: 'RPM',
    }],
    // No library limits: the unit's default.
    ['Board', 'CPU Temperature', '°C', { limits: { lcrit: 0, max: 80 }, hysteresis: { lcrit: 2, max: 2 }, flags: {}, unit: '°C' }],
    ['Board', 'Vcore', 'V', { limits: { max: 1.5 }, hysteresis: { max: 0.03 }, flags: {}, unit: 'V' }],
    ['Board', 'Fan CPU', 'RPM', { limits: { min: 400 }, hysteresis: { min: 20 }, flags: {}, unit: 'RPM' }],
    ['Board', 'Odd', '', { limits: { crit: 10 }, hysteresis: { crit: 0.2 }, flags: {}, unit: '' }],
    ['Board', 'Other', '°C', null],
  ];
  for (const [device, reading, unit, expected] of cases) {
    assert.deepEqual(limitsFor(device, reading, { library, file, unit }), expected, `${device} / ${reading}`);
  }
  // A hysteresis level on the wrong side of its limit is none: the default.
  const wrongSide = parseLibraryLimits('limits: {"d":{"t":{"max":80,"max_hyst":85,"min":10,"min_hyst":12}}}');
  assert.deepEqual(limitsFor('d', 't', { library: wrongSide, unit: '°C' }).hysteresis, { min: 2, max: 2 });
  // One of another limit on the same side stands in for a missing one.
  const shared = parseLibraryLimits('limits: {"d":{"t":{"max":80,"crit":100,"crit_hyst":90}}}');
  assert.deepEqual(limitsFor('d', 't', { library: shared, unit: '°C' }).hysteresis, { max: 10, crit: 10 });
});

test('the limits of one start: flag readings have none, and the library names what it has limits or flags for', () => {
  const file = parseLimitsFile('{"*": {"*": {"max": 1000}}}');
  const limits = new ReadingLimits({ details, file, unitOf: (device, reading) => (reading.startsWith('Fan') ? 'RPM' : '°C') });
  assert.equal(limits.watchOf('nct', 'CPU Fan Fault'), null);
  assert.deepEqual([limits.isFlag('nct', 'CPU Fan Fault'), limits.isFlag('nct', 'Fan CPU Fan'), limits.isFlag('x', 'y')], [true, false, false]);
  assert.equal(limits.watchOf('nct', 'SYSTIN').limits.max, 1000);
  assert.equal(limits.watchOf('nct', 'Fan CPU Fan').hysteresis.min, 15);
  assert.deepEqual(new Set([...limits.listed()].map(([device, reading]) => `${device}/${reading}`)),
    new Set(['nct/SYSTIN', 'nct/Fan CPU Fan', 'nct/+12V']));
  assert.equal(new ReadingLimits().watchOf('nct', 'SYSTIN'), null);
});
