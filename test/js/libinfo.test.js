'use strict';
// The library-info module beside the addon (js/libinfo.js): the units that the
// library writes into its records, and why a start fails, without ever
// starting the library or walking one the addon did not load.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { board, boardText, kinds } = require('./support/fixtures');
const { runClean } = require('./support/sandbox');

const windows = process.platform === 'win32';
const libraryFile = windows ? 'SensorBridge64.dll' : 'SensorBridge64.so';

// One reading of every unit the bridge and the metrics know, and the units
// that are hard to read.
const unitReadings = [
  ['°C', kinds.temperature], ['V', kinds.voltage], ['RPM', kinds.fan], ['A', kinds.current],
  ['W', kinds.power], ['%', kinds.load], ['MHz', kinds.clock], ['MiB', kinds.other],
  ['mV', kinds.voltage], ['mA', kinds.current], ['mW', kinds.power], ['K', kinds.temperature],
  ['Hz', kinds.clock], ['kHz', kinds.clock], ['GHz', kinds.clock], ['J', kinds.power],
  ['B', kinds.other], ['KiB', kinds.other], ['GiB', kinds.other], ['KB', kinds.other],
  ['MB', kinds.other], ['GB', kinds.other], ['TB', kinds.other], ['KB/s', kinds.other],
  ['MB/s', kinds.other], ['GB/s', kinds.other],
].map(([unit, kind], slot) => ({ kind, slot, label: `Reading ${slot}`, unit, value: slot }));
const firstFree = unitReadings.length;
const unitsScenario = {
  devices: [
    {
      name: 'Board',
      readings: [
        ...unitReadings,
        // 0xB0 0x43: °C in the target's 8-bit code page.
        { kind: kinds.temperature, slot: firstFree, label: 'Latin-1 temperature', unitHex: 'b0 43', value: 40 },
        // Bytes 16 to 327 all set: the unit runs up to the label.
        { kind: kinds.voltage, slot: firstFree + 1, label: 'Long unit', unit: 'u'.repeat(312), value: 1 },
        { kind: kinds.load, slot: firstFree + 2, label: 'No unit', unit: '', value: 2 },
        // One slot, two kinds: the kind-8 member takes the unit of its own record.
        { kind: kinds.voltage, slot: firstFree + 3, label: 'Pump ok', unit: 'V', value: 12 },
        { kind: kinds.other, slot: firstFree + 3, label: 'Pump ok', unit: 'Yes/No', value: 1 },
        // Kind 8 present without writing: it files the kind-2 record again.
        { kind: kinds.voltage, slot: firstFree + 4, label: 'Rail', unit: 'mV', value: 3300 },
        { kind: kinds.other, slot: firstFree + 4, label: 'Rail', write: false },
        // Filed under the fan prefix; a hidden GPU fan is no member at all.
        { kind: kinds.fan, slot: firstFree + 5, label: 'CPU Fan', unit: 'RPM', value: 900 },
        { kind: kinds.other, slot: firstFree + 6, label: 'GPU Fan 1', unit: 'RPM', value: 800 },
      ],
    },
    { name: 'Quiet', readings: [] },
  ],
};
const expectedUnits = {
  Board: {
    ...Object.fromEntries(unitReadings.map(({ label, unit }) => [label, unit])),
    'Latin-1 temperature': '°C',
    'Long unit': 'u'.repeat(312),
    'No unit': '',
    'Pump ok': 'Yes/No',
    Rail: 'mV',
    'Fan CPU Fan': 'RPM',
  },
  Quiet: {},
};

test('readUnits gives the unit each record carries, under the keys of the snapshot', async () => {
  const { result } = await runClean(async (rigtap, { packageModule }) => {
    const { readUnits } = packageModule('js/libinfo');
    const monitor = new rigtap();
    await monitor.init(1);
    const units = await readUnits(monitor);
    const snapshot = JSON.parse(await monitor.status());
    return {
      units: Object.fromEntries([...units].map(([device, readings]) => [device, Object.fromEntries(readings)])),
      keys: Object.fromEntries(Object.entries(snapshot).map(([device, readings]) => [device, Object.keys(readings ?? {}).sort()])),
    };
  }, { scenario: unitsScenario });
  assert.deepEqual(result.units, expectedUnits);
  assert.deepEqual(result.keys, Object.fromEntries(Object.entries(expectedUnits).map(([device, units]) => [device, Object.keys(units).sort()])));
});

test('readUnits finds the library the package ships when the addon loaded that one', { skip: windows && 'the Linux search' }, async () => {
  const { result, loads } = await runClean(async (rigtap, { packageModule }) => {
    const { readUnits } = packageModule('js/libinfo');
    const monitor = new rigtap();
    await monitor.init(1);
    return [...(await readUnits(monitor))].map(([device, units]) => [device, [...units]]);
  }, { variant: null, bundled: 'full', scenario: { devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, label: 'T', unit: '°C' }] }] } });
  assert.deepEqual(result, [['Board', [['T', '°C']]]]);
  assert.deepEqual(loads, ['load', 'unload']);
});

test('readUnits before a start, after a failed one and after deInit rejects and loads nothing', async () => {
  const { result, loads } = await runClean(async (rigtap, { packageModule, loads, setScenario }) => {
    const { readUnits } = packageModule('js/libinfo');
    const outcome = (promise) => promise.then(() => 'resolved', (error) => ({ code: error.code, message: error.message }));
    const monitor = new rigtap();
    const beforeInit = await outcome(readUnits(monitor));
    const loadedBefore = loads();
    setScenario({ start: 1 });
    const started = await monitor.init(1);
    const afterFailedInit = await outcome(readUnits(monitor));
    setScenario({});
    await monitor.init(1);
    monitor.deInit();
    const afterDeInit = await outcome(readUnits(monitor));
    const notAMonitor = await outcome(readUnits({}));
    return { beforeInit, loadedBefore, started, afterFailedInit, afterDeInit, notAMonitor };
  });
  const notStarted = { code: 'ERR_RIGTAP_NOT_STARTED', message: 'the rigtap object is not started (no init of it succeeded, or deInit stopped it): no library to walk' };
  assert.deepEqual(result, {
    beforeInit: notStarted,
    loadedBefore: [],
    started: false,
    afterFailedInit: notStarted,
    afterDeInit: notStarted,
    notAMonitor: { code: 'ERR_INVALID_ARG_TYPE', message: 'units() takes a rigtap object' },
  });
  // Only the addon's own load.
  assert.deepEqual(loads, ['load', 'unload']);
});

test('readUnits walks only the library the addon loaded', async () => {
  // The current directory changes to one without lib/: the search now finds
  // the library the package ships (on Linux), which the process never
  // loaded, or nothing; either way nothing more is loaded.
  const { result, loads } = await runClean(async (rigtap, { packageModule }) => {
    const fs = require('fs');
    const path = require('path');
    const { readUnits } = packageModule('js/libinfo');
    const monitor = new rigtap();
    await monitor.init(1);
    const home = process.cwd();
    process.chdir(fs.mkdtempSync(path.join(home, 'elsewhere-')));
    const error = await readUnits(monitor).then(() => null, (failure) => failure.code);
    process.chdir(home);
    return { error, units: [...(await readUnits(monitor)).keys()] };
  }, { scenario: unitsScenario, bundled: 'full' });
  assert.deepEqual(result, { error: 'ERR_RIGTAP_NOT_LOADED', units: ['Board', 'Quiet'] });
  assert.deepEqual(loads, ['load', 'unload']);
});

test('names that are not UTF-8: status() rejects them; lenientStatus() repairs and names each, and readUnits files units under its keys', async () => {
  const { result } = await runClean(async (rigtap, { packageModule }) => {
    const { lenientStatus, readUnits, statusOf } = packageModule('js/libinfo');
    const monitor = new rigtap();
    await monitor.init(1);
    const codeOf = (promise) => promise.then(() => null, (error) => error.code);
    const notStarted = await codeOf(lenientStatus(new rigtap()));
    const notAMonitor = await codeOf(lenientStatus({}));
    const lenient = await lenientStatus(monitor);
    const fallback = await statusOf(monitor);
    const units = Object.fromEntries([...(await readUnits(monitor))].map(([device, byKey]) => [device, Object.fromEntries(byKey)]));
    return { status: await codeOf(monitor.status()), notStarted, notAMonitor, lenient, fallback, units };
  }, { scenario: { devices: [
    { name: 'Board', readings: [{ kind: 1, slot: 0, labelHex: '54 b0', unit: 'V', value: 1.5 }, { kind: 1, slot: 1, label: 'Good', unit: 'A', value: 2 }] },
    { nameHex: '41 ff', readings: [{ kind: 2, slot: 0, label: 'X', unit: 'W', value: 3 }] },
  ] } });
  // In the text's order of devices.
  const repaired = [{ device: 'A\uFFFD', reading: null, bytes: '41 ff' }, { device: 'Board', reading: 'T\uFFFD', bytes: '54 b0' }];
  assert.deepEqual({ ...result, lenient: { ...result.lenient, text: JSON.parse(result.lenient.text) } }, {
    status: 'ERR_RIGTAP_NOT_UTF8',
    notStarted: 'ERR_RIGTAP_NOT_STARTED',
    notAMonitor: 'ERR_INVALID_ARG_TYPE',
    lenient: { text: { Board: { 'T\uFFFD': 1.5, Good: 2 }, 'A\uFFFD': { X: 3 } }, repaired },
    fallback: { text: result.lenient.text, repaired },
    units: { Board: { 'T\uFFFD': 'V', Good: 'A' }, 'A\uFFFD': { X: 'W' } },
  });
});

test('statusOf with lenientFirst walks once: the lenient walk, which gives status()\'s own text where every name is UTF-8', async () => {
  const { result, calls } = await runClean(async (rigtap, { packageModule }) => {
    const { statusOf } = packageModule('js/libinfo');
    const monitor = new rigtap();
    await monitor.init(1);
    const strict = await monitor.status();
    return { strict, lenient: await statusOf(monitor, { lenientFirst: true }) };
  }, { scenario: board });
  assert.deepEqual(result, { strict: boardText, lenient: { text: boardText, repaired: [] } });
  // status() and the one lenient walk.
  assert.equal(calls.filter((line) => line === 'LibGetDeviceCount').length, 2, calls.join('\n'));
});

// What the child reports of one diagnosis, with the places it expects.
async function diagnoseAfterInit(rigtap, { packageModule, input, loads }) {
  const fs = require('fs');
  const path = require('path');
  const { textAsLibrary, machine, startArgument, askAgain } = input();
  if (textAsLibrary) {
    fs.mkdirSync('lib', { recursive: true });
    fs.writeFileSync(path.join('lib', process.platform === 'win32' ? 'SensorBridge64.dll' : 'SensorBridge64.so'), 'not a library\n');
  }
  if (machine !== undefined) {
    // The stand-in, said to be for another machine in its file header.
    const file = path.join('lib', 'SensorBridge64.dll');
    const bytes = fs.readFileSync(file);
    bytes.writeUInt16LE(machine, bytes.readUInt32LE(0x3c) + 4);
    fs.writeFileSync(file, bytes);
  }
  const { diagnose } = packageModule('js/libinfo');
  const started = await new rigtap().init(startArgument);
  const loadedBefore = loads();
  const diagnosis = await diagnose({ started, startArgument, askAgain });
  return { started, diagnosis, loadedBefore, loadedAfter: loads(), cwd: process.cwd(), execDir: path.dirname(process.execPath) };
}

function expectedPlaces({ cwd, execDir }) {
  const path = require('node:path');
  const inCwd = path.join(cwd, 'lib', libraryFile);
  if (windows) return [path.join(execDir, 'lib', libraryFile), inCwd];
  return [inCwd, path.join(cwd, 'package', 'lib', libraryFile)];
}

function timesIn(text, part) {
  return text.split(part).length - 1;
}

test('diagnose tells each reason a start fails with its own code, naming the file once', async () => {
  const missingOne = (variant, ordinal, name) => ({
    name: `${variant}: ${ordinal} missing`,
    variant,
    code: 'ERR_RIGTAP_ENTRY_POINT_MISSING',
    missingOrdinals: [ordinal],
    says: `loads but lacks the entry point ${ordinal} (${name})`,
  });
  const cases = [
    { name: 'no file anywhere', variant: null, code: 'ERR_RIGTAP_NO_LIBRARY', file: null },
    { name: 'a text file as the library', variant: null, textAsLibrary: true, code: 'ERR_RIGTAP_LOAD_FAILED', says: 'does not load: ' },
    {
      name: 'a library whose dependency is missing',
      variant: 'missing-dependency',
      code: 'ERR_RIGTAP_DEPENDENCY_MISSING',
      missingDependency: windows ? 'rigtap_standin_dependency.dll' : 'librigtap_standin_dependency.so',
      dependencyChain: windows ? ['SensorBridge64.dll', 'rigtap_standin_dependency.dll'] : [],
      says: `does not load: a library it needs, ${windows ? 'rigtap_standin_dependency.dll' : 'librigtap_standin_dependency.so'}, is missing (`,
    },
    {
      name: 'a library whose dependency\'s dependency is missing',
      variant: 'deep-missing-dependency',
      code: 'ERR_RIGTAP_DEPENDENCY_MISSING',
      missingDependency: windows ? 'rigtap_standin_dependency.dll' : 'librigtap_standin_dependency.so',
      // Windows' loader names no DLL: the import tables are walked for it.
      dependencyChain: windows ? ['SensorBridge64.dll', 'rigtap_standin_helper.dll', 'rigtap_standin_dependency.dll'] : [],
      says: windows
        ? 'does not load: a library it needs, rigtap_standin_dependency.dll, is missing (SensorBridge64.dll \u2192 rigtap_standin_helper.dll \u2192 rigtap_standin_dependency.dll; error 126'
        : 'does not load: a library it needs, librigtap_standin_dependency.so, is missing (',
    },
    ...(windows ? [
      {
        name: 'a 32-bit library',
        variant: 'x86-32',
        code: 'ERR_RIGTAP_LOAD_FAILED',
        says: 'does not load: it is built for 32-bit x86, not for 64-bit x86 (x64) like this process (error 193',
      },
      {
        name: 'an ARM64 library',
        variant: 'full',
        machine: 0xAA64,
        code: 'ERR_RIGTAP_LOAD_FAILED',
        says: 'does not load: it is built for ARM64, not for 64-bit x86 (x64) like this process (error 193',
      },
    ] : []),
    missingOne('no-start', 564, 'LibStart'),
    missingOne('no-stop', 712, 'LibStop'),
    missingOne('no-device-count', 397, 'LibGetDeviceCount'),
    missingOne('no-prepare', 268, 'LibPrepareDevice'),
    missingOne('no-device-name', 538, 'LibGetDeviceName'),
    missingOne('no-reading', 871, 'LibGetReading'),
    {
      name: 'a start that returns 1',
      variant: 'full',
      scenario: { start: 1 },
      code: 'ERR_RIGTAP_START_REFUSED',
      startResult: 1,
      calls: ['LibStart 524352', 'LibStart 524352'],
      says: 'loads and has every entry point, but its start returned 1 for the start argument 0x80040',
    },
    {
      name: 'a start that returns 1, not to be asked again',
      variant: 'full',
      scenario: { start: 1 },
      askAgain: false,
      code: 'ERR_RIGTAP_START_REFUSED',
      calls: ['LibStart 524352'],
      says: 'loads and has every entry point, but its start refused the start argument 0x80040',
    },
    {
      name: 'a start that returns a negative code, without the optional details entry point',
      variant: 'no-details',
      scenario: { start: -5 },
      code: 'ERR_RIGTAP_START_REFUSED',
      missingOrdinals: [945],
      startResult: -5,
      says: 'loads and has every entry point a start needs, but its start returned -5 for the start argument 0x80040',
    },
    {
      name: 'a start refused once, that starts when asked again, is stopped again',
      variant: 'full',
      scenario: { failedStarts: 1 },
      code: 'ERR_RIGTAP_START_REFUSED',
      startResult: 0,
      calls: ['LibStart 524352', 'LibStart 524352', 'LibStop'],
      says: 'loads and has every entry point, but its start refused the start argument 0x80040 (asked again, it started, and was stopped)',
    },
    { name: 'a start that succeeds', variant: 'full', started: true, code: null, says: 'loads and has every entry point, and it started' },
  ];
  for (const testCase of cases) {
    const { name, variant, scenario = {}, textAsLibrary = false, machine, askAgain = true, code } = testCase;
    const { result, calls } = await runClean(diagnoseAfterInit, { variant, scenario, input: { textAsLibrary, machine, askAgain, startArgument: 0x80040 } });
    const { diagnosis, started } = result;
    // Only a refused start is asked again, with the same argument, when the caller allows it.
    assert.equal(diagnosis.startResult, testCase.startResult ?? null, name);
    if (testCase.calls) assert.deepEqual(calls, testCase.calls, name);
    const places = expectedPlaces(result);
    assert.equal(started, testCase.started ?? false, name);
    assert.equal(diagnosis.code, code, `${name}: ${diagnosis.message}`);
    assert.deepEqual(diagnosis.places.map((place) => place.path), places, name);
    const file = testCase.file === null ? null : places.find((_, index) => diagnosis.places[index].exists);
    assert.equal(diagnosis.file, file, name);
    assert.deepEqual(diagnosis.missingOrdinals, testCase.missingOrdinals ?? [], name);
    assert.equal(diagnosis.missingDependency, testCase.missingDependency ?? null, name);
    assert.deepEqual(diagnosis.dependencyChain, testCase.dependencyChain ?? [], name);
    assert.ok(!diagnosis.message.includes('\n'), `${name}: ${diagnosis.message}`);
    if (file === null) {
      assert.equal(diagnosis.message, `no monitoring library: tried ${places.join(', then ')}; none exists`, name);
    } else {
      assert.equal(timesIn(diagnosis.message, file), 1, `${name}: ${diagnosis.message}`);
      assert.ok(diagnosis.message.startsWith(`${file} ${testCase.says}`), `${name}: ${diagnosis.message}`);
    }
    if (code === 'ERR_RIGTAP_LOAD_FAILED' || code === 'ERR_RIGTAP_DEPENDENCY_MISSING') {
      assert.ok(diagnosis.loadError.length > 0 && !diagnosis.loadError.includes(file), `${name}: ${diagnosis.loadError}`);
    } else {
      assert.equal(diagnosis.loadError, null, name);
    }
    // The diagnosis took a reference of its own to the file the addon had
    // loaded already, and loaded nothing else.
    assert.deepEqual(result.loadedAfter, result.loadedBefore, name);
  }
});

test('a diagnosis unloads the library it loaded itself', async () => {
  const { result } = await runClean(async (rigtap, { packageModule, loads }) => {
    const { diagnose } = packageModule('js/libinfo');
    const diagnosis = await diagnose();
    return { code: diagnosis.code, loads: loads(), message: diagnosis.message };
  }, { variant: 'full' });
  assert.equal(result.code, null, result.message);
  assert.deepEqual(result.loads, ['load', 'unload']);
});

test('findLibrary tells the file and places that a diagnosis tells, loading nothing', async () => {
  const { result } = await runClean(async (rigtap, { packageModule, loads }) => {
    const { diagnose, findLibrary } = packageModule('js/libinfo');
    const found = await findLibrary();
    const loadsAfterFind = loads();
    const { file, places } = await diagnose();
    return { found, loadsAfterFind, diagnosed: { file, places } };
  }, { variant: 'full' });
  assert.deepEqual(result.loadsAfterFind, []);
  assert.deepEqual(result.found, result.diagnosed);
  assert.ok(result.found.file.endsWith(windows ? 'SensorBridge64.dll' : 'SensorBridge64.so'), result.found.file);
});

test('diagnose refuses options it cannot use', async () => {
  const { result } = await runClean(async (rigtap, { packageModule }) => {
    const { diagnose } = packageModule('js/libinfo');
    const outcome = (options) => diagnose(options).then(() => 'resolved', (error) => `${error.name} ${error.code}`);
    return [
      await outcome(null), await outcome({ started: 'no' }), await outcome({ started: false, askAgain: 1 }),
      await outcome({ startArgument: NaN }), await outcome({ startArgument: '7' }),
    ];
  });
  assert.deepEqual(result, [
    'TypeError ERR_INVALID_ARG_TYPE',
    'TypeError ERR_INVALID_ARG_TYPE',
    'TypeError ERR_INVALID_ARG_TYPE',
    'RangeError ERR_INVALID_ARG_VALUE',
    'RangeError ERR_INVALID_ARG_VALUE',
  ]);
});

test('the package exports diagnose', { skip: windows && 'the package root holds the Linux build' }, () => {
  assert.equal(typeof require('../..').diagnose, 'function');
});
