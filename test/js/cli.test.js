'use strict';
// The rigtap command, run from a package folder laid out as installed, with
// the stand-in library in its lib/.
const assert = require('node:assert/strict');
const { execFile, execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { promisify } = require('node:util');
const { makePackage } = require('./support/package');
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

async function runCommand(args, { withLibrary = true } = {}) {
  const { command, env, remove } = makePackage(scenario, { withLibrary });
  try {
    // Run from elsewhere: the command finds lib/ in its own package folder.
    const { stdout, stderr } = await promisify(execFile)(process.execPath, [command, ...args], { cwd: os.tmpdir(), env });
    return { code: 0, stdout, stderr };
  } catch (error) {
    return { code: error.code, stdout: error.stdout, stderr: error.stderr };
  } finally {
    remove();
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
  const cases = [
    [['--nope'], /Unknown option '--nope'/],
    [['--watch', '0'], /--watch needs a number of seconds above 0, not "0"/],
    [['--watch=-1'], /--watch needs a number of seconds above 0/],
    [['--watch=1x'], /--watch needs a number of seconds above 0, not "1x"/],
    [['extra'], /Unexpected argument 'extra'/],
    [['--json', '--details'], /--json and --details cannot be combined/],
    [['serve', '--json'], /Unknown option '--json'/],
    [['serve', '--port', '70000'], /--port needs a port number from 0 to 65535/],
    [['serve', '--interval', '0'], /--interval needs a number of seconds above 0/],
    [['--port', '1'], /Unknown option '--port'/],
  ];
  for (const [args, message] of cases) {
    const wrong = await runCommand(args);
    assert.equal(wrong.code, 1, String(args));
    assert.match(wrong.stderr, /^rigtap: [^\n]* \(see rigtap --help\)\n$/, String(args));
    assert.match(wrong.stderr, message, String(args));
  }
});

// Runs the command until `enough(stdout)`, then Ctrl-C (a SIGINT; on a
// terminal the key itself); resolves with { code, signal, stdout, stderr }.
function runUntil(args, enough, { terminal = false } = {}) {
  const { command, env, remove } = makePackage(scenario);
  const argv = [command, ...args];
  const child = terminal
    // Through sh, as npx runs a command: a shell that gets the SIGINT of a
    // Ctrl-C ends with 130 whatever the command does.
    ? spawn('script', ['-qfec', `sh -c "${[process.execPath, ...argv].map((arg) => `'${arg}'`).join(' ')}"`, '/dev/null'], { env })
    : spawn(process.execPath, argv, { cwd: os.tmpdir(), env });
  let stdout = '';
  let stderr = '';
  let interrupted = false;
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    if (!interrupted && enough(stdout)) {
      interrupted = true;
      if (terminal) child.stdin.write('\x03');
      else child.kill('SIGINT');
    }
  });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
  return new Promise((resolve) => child.on('close', (code, signal) => {
    clearTimeout(timer);
    remove();
    resolve({ code, signal, stdout, stderr });
  }));
}

const expectedSnapshot = { Board: { 'AC connected': 'Yes', 'CPU Temperature': 45, 'Fan CPU': 900 }, Idle: null };

test('--watch into a pipe: one JSON text a line with --json, tables parted by a blank line, no escapes; Ctrl-C exits 0', async () => {
  const json = await runUntil(['--json', '--watch', '.2'], (out) => out.split('\n').length > 3);
  // Windows has no SIGINT to send: the kill ends the process there.
  const interruptible = process.platform !== 'win32';
  if (interruptible) assert.deepEqual([json.code, json.signal, json.stderr], [0, null, '']);
  const lines = json.stdout.split('\n');
  assert.equal(lines.pop(), '', 'ends with a whole line');
  assert.ok(lines.length >= 3);
  for (const line of lines) assert.deepEqual(JSON.parse(line), expectedSnapshot);
  const table = await runUntil(['--watch=0.2'], (out) => out.split('\n\n').length > 2);
  if (interruptible) assert.equal(table.code, 0);
  assert.doesNotMatch(table.stdout, /\x1b/);
  const frames = table.stdout.split('\n\n').filter(Boolean);
  assert.ok(frames.length >= 2);
  for (const frame of frames) assert.equal(frame, formatSnapshot(expectedSnapshot).replace(/\n$/, ''));
});

const hasScript = process.platform !== 'win32' && (() => {
  try {
    execFileSync('script', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

test('--watch on a terminal draws on the alternate screen and restores it after Ctrl-C, exit 0 through a shell too', { skip: !hasScript && 'needs script(1) for a terminal' }, async () => {
  const { code, stdout } = await runUntil(['--watch', '0.2'], (out) => out.split('\x1b[H\x1b[2J').length > 3, { terminal: true });
  assert.equal(code, 0);
  assert.ok(stdout.startsWith('\x1b[?1049h'), JSON.stringify(stdout.slice(0, 20)));
  assert.ok(stdout.endsWith('\x1b[?25h\x1b[?1049l'), JSON.stringify(stdout.slice(-20)));
  assert.match(stdout, /\x1b\[H\x1b\[2JBoard\r\n  AC connected     Yes\r\n/);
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
