'use strict';
// `rigtap serve --state FILE`: the history saved at a clean stop and read
// back at the next start, so /history.json after a restart holds the points
// from before it; a file that is corrupt, truncated, another machine's or
// of other devices is one line and a fresh start; a file that is not one of
// ours is refused and left as it was; saves cut short by kills leave
// nothing behind for long.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { History } = require('../../js/history');
const { loadHistory, saveHistory } = require('../../js/history-file');
const { makePackage } = require('../js/support/package');
const { promisify } = require('node:util');
const { execFile } = require('../js/support/spawn');
const { exited, startServe, request, sleep, stopChild, tempDir, until } = require('./support');

function board(temperature) {
  return { devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, label: 'CPU Temperature', value: temperature }] }] };
}

const temperatureRows = '/history.json?device=Board&reading=CPU%20Temperature&from=0&resolution=raw';

/** Polls the temperature's raw rows until `accept` holds; resolves with them as [time, value]. */
async function rowsWhen(rig, accept, what) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const { status, body } = await request(new URL(temperatureRows, rig.url));
    const rows = status === 200 ? (({ times, series }) => times.map((time, i) => [time, series[0].values[i]]))(JSON.parse(body)) : [];
    if (accept(rows)) return rows;
    if (Date.now() > deadline) throw new Error(`no ${what}: ${status} ${body.slice(0, 200)}`);
    await sleep(50);
  }
}

async function untilStderr(rig, pattern) {
  const deadline = Date.now() + 20000;
  while (!pattern.test(rig.stderr)) {
    if (Date.now() > deadline) throw new Error(`no line like ${pattern} on stderr: ${rig.stderr}`);
    await sleep(20);
  }
}

test('the history is saved at a clean stop and read back at the next start', async (t) => {
  const file = path.join(tempDir(t, 'rigtap-state-'), 'history.bin');
  const args = ['--interval', '0.05', '--state', file];
  const first = await startServe(t, board(40), args);
  const before = await rowsWhen(first, (rows) => rows.filter(([, value]) => value === 40).length >= 5, 'walks before the stop');
  assert.deepEqual(await stopChild(first.child, 'SIGINT'), { code: 0, signal: null });
  assert.ok(fs.statSync(file).size > 0);
  assert.deepEqual(fs.readdirSync(path.dirname(file)), ['history.bin'], 'nothing left beside it');

  const second = await startServe(t, board(70), args);
  // Read back after the first walk, whose devices it is checked against.
  const after = await rowsWhen(second, (rows) => rows.some(([, value]) => value === 70) && rows.some(([, value]) => value === 40), 'walks after the start');
  const kept = new Map(after);
  for (const [time, value] of before) assert.equal(kept.get(time), value, `the row of ${time}`);
  // The stop is a gap, not a line drawn across it.
  const firstNew = after.findIndex(([, value]) => value === 70);
  assert.equal(after[firstNew - 1][1], null);
  assert.deepEqual(await stopChild(second.child, 'SIGTERM'), { code: 0, signal: null });
  assert.equal(first.stderr + second.stderr, '');

  // And once more: both runs' rows.
  const third = await startServe(t, board(55), args);
  await rowsWhen(third, (rows) => [40, 70, 55].every((temperature) => rows.some(([, value]) => value === temperature)), 'walks of all three runs');
});

test('a truncated, damaged, foreign or other devices\' file is one line on stderr and a fresh start', async (t) => {
  const dir = tempDir(t, 'rigtap-state-');
  const history = (device) => {
    const made = new History();
    made.record({ time: Date.now() - 60000, snapshot: { [device]: { 'CPU Temperature': 99 } } });
    return made;
  };
  const valid = path.join(dir, 'valid.bin');
  await saveHistory(valid, history('Board'));
  const whole = fs.readFileSync(valid);
  const files = {
    truncated: [whole.subarray(0, Math.floor(whole.length / 2)), /is not a whole rigtap history file \(it holds \d+ bytes of history where its header calls for \d+\)/],
    damaged: [Buffer.concat([whole.subarray(0, -8), Buffer.alloc(8, 0x55)]), /is not a whole rigtap history file \(its checksum does not match\)/],
  };
  await saveHistory(path.join(dir, 'foreign.bin'), history('Board'), { machine: { id: 'another-machine' } });
  await saveHistory(path.join(dir, 'devices.bin'), history('Elsewhere'));
  for (const [name, [bytes]] of Object.entries(files)) fs.writeFileSync(path.join(dir, `${name}.bin`), bytes);
  const expected = {
    ...Object.fromEntries(Object.entries(files).map(([name, [, message]]) => [name, message])),
    foreign: /holds the history of another machine \(id another-machine, this one is [^)]+\)/,
    devices: /holds the history of other devices \(1 of them, none reported now\)/,
  };
  for (const [name, message] of Object.entries(expected)) {
    const file = path.join(dir, `${name}.bin`);
    const rig = await startServe(t, board(40), ['--interval', '0.05', '--state', file]);
    await untilStderr(rig, /\n/);
    assert.match(rig.stderr, new RegExp(`^rigtap: ${file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} ${message.source}; starting a new history there\n$`), name);
    const rows = await rowsWhen(rig, (found) => found.some(([, value]) => value === 40), `walks of ${name}`);
    assert.ok(rows.every(([, value]) => value !== 99), `${name}: nothing of the refused file`);
    assert.deepEqual(await stopChild(rig.child, 'SIGTERM'), { code: 0, signal: null }, name);
    // The fresh history took the refused file's place.
    const next = await startServe(t, board(41), ['--interval', '0.05', '--state', file]);
    await rowsWhen(next, (found) => found.some(([, value]) => value === 40) && found.some(([, value]) => value === 41), `${name} read back`);
    await stopChild(next.child, 'SIGKILL');
    assert.equal(next.stderr, '', name);
  }
});

test('a file that is not a history file of ours is refused in one line before the library starts, and left as it was', async (t) => {
  const pkg = makePackage({ scenario: board(40) });
  t.after(pkg.remove);
  const dir = tempDir(t, 'rigtap-state-');
  const ours = path.join(dir, 'ours.bin');
  await saveHistory(ours, new History());
  const links = process.platform !== 'win32';
  const cases = [
    { name: 'notes.txt', make: (file) => fs.writeFileSync(file, 'my notes\n'), why: 'is not a rigtap history file' },
    { name: 'package.json', make: (file) => fs.copyFileSync(path.join(pkg.packageDir, 'package.json'), file), why: 'is not a rigtap history file' },
    { name: 'short.bin', make: (file) => fs.writeFileSync(file, 'RIGTA'), why: 'is not a rigtap history file' },
    { name: 'folder', make: (file) => fs.mkdirSync(file), why: 'is not a file' },
    ...(links ? [
      { name: 'link.bin', make: (file) => fs.symlinkSync(ours, file), why: 'is a symbolic link' },
      { name: 'dangling.bin', make: (file) => fs.symlinkSync(path.join(dir, 'nowhere'), file), why: 'is a symbolic link' },
    ] : []),
  ];
  const snapshot = () => fs.readdirSync(dir).sort().map((name) => {
    const file = path.join(dir, name);
    const stats = fs.lstatSync(file);
    return [name, stats.isSymbolicLink() ? `-> ${fs.readlinkSync(file)}` : stats.isFile() ? fs.readFileSync(file).toString('base64') : 'folder'];
  });
  for (const { name, make } of cases) make(path.join(dir, name));
  const before = snapshot();
  for (const { name, why } of cases) {
    const file = path.join(dir, name);
    const run = await promisify(execFile)(process.execPath, [pkg.command, 'serve', '--port', '0', '--state', file], { cwd: pkg.app, env: pkg.env })
      .then(() => ({ code: 0 }), (error) => error);
    assert.equal(run.code, 1, name);
    assert.equal(run.stderr, `rigtap: ${file} ${why}; the history is kept only in a file of its own (it is left as it is)\n`, name);
  }
  assert.deepEqual(snapshot(), before);
  assert.deepEqual(pkg.calls(), [], 'the library was not started');
});

test('stale temporary files are removed at the start, and saves cut short by kills leave a file that loads', async (t) => {
  const dir = tempDir(t, 'rigtap-state-');
  const file = path.join(dir, 'history.bin');
  const victim = path.join(dir, 'victim');
  fs.writeFileSync(victim, 'precious');
  const stale = path.join(dir, '.history.bin.0123456789abcdef.tmp');
  fs.writeFileSync(stale, 'x'.repeat(100000));
  const scenario = { deviceCount: 10, generated: { readings: 60 } };
  const args = ['--interval', '0.05', '--state', file];
  const temporaries = () => fs.readdirSync(dir).filter((name) => name.endsWith('.tmp'));
  const ended = (child) => child.exitCode !== null || child.signalCode !== null;
  // SIGTERM saves at once; a SIGKILL as soon as that save's file shows cuts it short.
  for (let round = 0; round < 8; round++) {
    const rig = await startServe(t, scenario, args);
    if (round === 0) assert.deepEqual(temporaries(), [], 'a stale temporary file is gone once serving');
    rig.child.kill('SIGTERM');
    await until(() => ended(rig.child) || temporaries().length > 0, 'a save or the exit');
    rig.child.kill('SIGKILL');
    await until(() => ended(rig.child), 'the kill');
    if (fs.existsSync(file)) await loadHistory(file, { intervalMs: 50 });
  }
  const last = await startServe(t, scenario, args);
  assert.deepEqual(temporaries(), []);
  assert.deepEqual(await stopChild(last.child, 'SIGTERM'), { code: 0, signal: null }, last.stderr);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['history.bin', 'victim']);
  assert.equal(fs.readFileSync(victim, 'utf8'), 'precious');
  await loadHistory(file, { intervalMs: 50 });
  assert.equal(last.stderr, '');
});

test('a stop while a walk hangs saves the history at once, then waits for the walk and stops the library', { skip: process.platform === 'win32' && 'a Unix signal is not a console event under Wine' }, async (t) => {
  const dir = tempDir(t, 'rigtap-state-');
  const file = path.join(dir, 'history.bin');
  const hold = path.join(dir, 'hold');
  t.after(() => fs.rmSync(hold, { force: true }));
  // Held, not past the hang bound: a library in a walker would be ended there.
  const rig = await startServe(t, { ...board(40), holdWhile: { walk: hold } }, ['--interval', '0.05', '--hang-timeout', '30', '--state', file]);
  await rowsWhen(rig, (rows) => rows.filter(([, value]) => value === 40).length >= 3, 'walks before the hold');
  fs.writeFileSync(hold, '');
  await untilStderr(rig, /^rigtap: waiting for the library's walk/m);
  rig.child.kill('SIGTERM');
  await until(() => fs.existsSync(file), 'the history saved while the walk hangs');
  const saved = await loadHistory(file, { intervalMs: 50 });
  assert.ok(saved.query({ device: 'Board', resolution: 'raw', from: 0 }).times.length >= 3);
  assert.ok(!rig.calls().includes('LibStop'), 'the library is not stopped under its walk');
  fs.rmSync(hold);
  assert.deepEqual(await exited(rig.child), { code: 0, signal: null }, rig.stderr);
  assert.equal(rig.calls().at(-1), 'LibStop');
});
