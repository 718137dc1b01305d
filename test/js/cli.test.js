'use strict';
// The rigtap command, run from a package folder laid out as installed, with
// the stand-in library in its lib/.
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { promisify } = require('node:util');
const { buildDir, makeSandbox, root } = require('./support/sandbox');
const { formatSnapshot } = require('../../bin/format');

const scenario = {
  details: 'stand-in with a board',
  devices: [
    { name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: 45 },
      { kind: 3, slot: 1, label: 'CPU', value: 900 },
      { kind: 8, slot: 2, label: 'AC connected', value: 1, unit: 'Yes/No' },
    ] },
    { name: 'Idle' },
  ],
};

function makePackage({ withLibrary, scenario }) {
  const dir = makeSandbox(withLibrary ? 'full' : null);
  for (const file of ['package.json', 'index.js', 'bin/rigtap.js', 'bin/format.js', 'js/printable.js', 'js/units.js']) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(dir, file));
  }
  fs.cpSync(path.join(root, 'node_modules', 'node-gyp-build'), path.join(dir, 'node_modules', 'node-gyp-build'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'build', 'Release'), { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'addon.node'), path.join(dir, 'build', 'Release', 'addon.node'));
  const scenarioFile = path.join(dir, 'scenario.json');
  fs.writeFileSync(scenarioFile, JSON.stringify(scenario));
  return { dir, env: { ...process.env, SENSORBRIDGE_SCENARIO: scenarioFile, SENSORBRIDGE_LOG: '' } };
}

async function runCommand(args, { withLibrary = true, scenario: reported = scenario } = {}) {
  const { dir, env } = makePackage({ withLibrary, scenario: reported });
  try {
    // Run from elsewhere: the command finds lib/ in its own package folder.
    const { stdout, stderr } = await promisify(execFile)(process.execPath, [path.join(dir, 'bin', 'rigtap.js'), ...args], { cwd: os.tmpdir(), env });
    return { code: 0, stdout, stderr };
  } catch (error) {
    return { code: error.code, stdout: error.stdout, stderr: error.stderr };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('--json prints the snapshot text', async () => {
  const { code, stdout } = await runCommand(['--json']);
  assert.equal(code, 0);
  assert.deepEqual(JSON.parse(stdout), { Board: { 'AC connected': 'Yes', 'CPU Temperature': 45, 'Fan CPU': 900 }, Idle: null });
});

test('without options it prints a table grouped by device', async () => {
  const { code, stdout } = await runCommand([]);
  assert.equal(code, 0);
  assert.equal(stdout, [
    'Board',
    '  AC connected     Yes',
    '  CPU Temperature   45 °C',
    '  Fan CPU          900 RPM',
    'Idle',
    '  (no readings)',
    '',
  ].join('\n'));
});

test('--details prints the library text', async () => {
  const { code, stdout } = await runCommand(['--details']);
  assert.deepEqual({ code, stdout }, { code: 0, stdout: 'stand-in with a board\n' });
});

test('errors are one line and a non-zero exit', async () => {
  const missing = await runCommand(['--json'], { withLibrary: false });
  assert.equal(missing.code, 1);
  assert.match(missing.stderr, /^rigtap: cannot load or start .*SensorBridge64\.(so|dll)\n$/);
  for (const args of [['--nope'], ['--watch', '0'], ['extra']]) {
    const wrong = await runCommand(args);
    assert.equal(wrong.code, 1, String(args));
    assert.match(wrong.stderr, /^rigtap: .*\n\nUsage: rigtap/, String(args));
  }
});

test('control characters from the library are printed escaped in the table and in --details', async () => {
  // A window title, a screen clear, a C1 control sequence introducer and a
  // cursor move, in a device name, a label and the details text.
  const hostile = {
    details: 'line one\r\n\tindented C:\\path\n\x1b]0;title\x07\x1b[2J\u009b1;1H\rover\x7f\n',
    devices: [{ name: 'Board\x1b[2J', readings: [
      { kind: 1, slot: 0, label: 'CPU\x1b]0;title\x07 Temperature', value: 45 },
      { kind: 1, slot: 1, label: 'tab\there \\ \u009b', value: 1 },
    ] }],
  };
  const table = await runCommand([], { scenario: hostile });
  assert.equal(table.code, 0);
  assert.equal(table.stdout, [
    'Board\\033[2J',
    '  CPU\\033]0;title\\a Temperature  45 °C',
    '  tab\\there \\\\ \\302\\233           1',
    '',
  ].join('\n'));
  const details = await runCommand(['--details'], { scenario: hostile });
  assert.equal(details.code, 0);
  assert.equal(details.stdout,
    'line one\r\n\tindented C:\\path\n\\033]0;title\\a\\033[2J\\302\\2331;1H\\rover\\177\n\n');
  // --json prints the snapshot text as it is, whose JSON escapes leave no C0
  // control in it.
  const json = await runCommand(['--json'], { scenario: hostile });
  assert.ok(!/[\x00-\x1f]/.test(json.stdout.trimEnd()), json.stdout);
});

test('--help says how an application points the module at its library', async () => {
  const { code, stdout } = await runCommand(['--help']);
  assert.equal(code, 0);
  assert.match(stdout, /^Usage: rigtap/);
  assert.match(stdout, /process\.chdir\(\)/);
});

test('the table shows units where a reading name tells them', () => {
  const snapshot = {
    'coretemp-isa-0000': { 'Core 0': 41, 'Package id 0': 44.5 },
    CPU: { 'CPU 10 Load': 3.25, 'CPU 2 Clock': 2400, 'CPU 2 Load': 1 },
    Memory: { 'Memory Used': 1024.5 },
    BAT0: { Capacity: 80, Voltage: 12.6, Charging: 'No', Current: null },
    chip: { in0: 1.1, fan1: 1200, curr1: 0.5, power1: 9, temp1: 30, mystery: 7 },
  };
  assert.equal(formatSnapshot(snapshot), [
    'coretemp-isa-0000',
    '  Core 0          41 °C',
    '  Package id 0  44.5 °C',
    'CPU',
    '  CPU 2 Clock  2400 MHz',
    '  CPU 2 Load      1 %',
    '  CPU 10 Load  3.25 %',
    'Memory',
    '  Memory Used  1024.5 MiB',
    'BAT0',
    '  Capacity    80 %',
    '  Charging    No',
    '  Current    n/a',
    '  Voltage   12.6 V',
    'chip',
    '  curr1     0.5 A',
    '  fan1     1200 RPM',
    '  in0       1.1 V',
    '  mystery     7',
    '  power1      9 W',
    '  temp1      30 °C',
  ].join('\n'));
  assert.equal(formatSnapshot(null), 'No devices reported.');
});
