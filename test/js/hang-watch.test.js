'use strict';
// The hang bound of a library call (js/hang-watch.js) while the JavaScript
// thread is busy past it.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { watchHang } = require('../../js/hang-watch');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A connected pair of Unix sockets: what one writes is in the other's
// buffer once the write returns, to be read in the next poll phase.
async function socketPair(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-hang-'));
  const server = net.createServer();
  await new Promise((resolve) => server.listen(path.join(dir, 'socket'), resolve));
  const accepted = new Promise((resolve) => server.once('connection', resolve));
  const writer = net.connect(path.join(dir, 'socket'));
  const reader = await accepted;
  t.after(() => {
    writer.destroy();
    reader.destroy();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { writer, reader };
}

test('a call that returned while the thread was busy past the bound is not told as hung; one that has not returned is', {
  skip: process.platform === 'win32' && 'a write on a named pipe may reach its peer later; on a Unix socket it is there once written',
}, async (t) => {
  const { writer, reader } = await socketPair(t);
  const told = [];
  // The call returns when the reader gets its byte, in a poll phase.
  const returned = watchHang(20, () => told.push('returned late'));
  reader.once('data', () => returned());
  await sleep(0);
  await new Promise((resolve) => setImmediate(() => {
    // In a check phase: the byte is there, then the thread is busy past the
    // bound, so the next turn's timers find the bound first.
    writer.write('x');
    const busyUntil = performance.now() + 100;
    while (performance.now() < busyUntil);
    resolve();
  }));
  const hung = watchHang(20, () => told.push('never returned'));
  t.after(hung);
  await sleep(200);
  assert.deepEqual(told, ['never returned']);
});
