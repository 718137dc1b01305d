'use strict';
// `rigtap serve --state FILE`: the history saved at a clean stop and read
// back at the next start, so /history.json after a restart holds the points
// from before it; a file that is corrupt, truncated, another machine's or
// of other devices is one line and a fresh start.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { History } = require('../../js/history');
const { saveHistory } = require('../../js/history-file');
const { startServe, request, sleep, stopChild, tempDir } = require('./support');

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

test('a corrupt, truncated, foreign or other devices\' file is one line on stderr and a fresh start', async (t) => {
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
    corrupt: [Buffer.from('not a history at all\n'), /is not a whole rigtap history file \(it does not begin as one\)/],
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
