'use strict';
// The tests' spawn: a child outlives no test file, however that ends.
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

// Gone, or a zombie waiting for whoever adopted it to reap it.
function ended(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0] === 'Z';
  } catch {
    return true;
  }
}

test('a child spawned by a test file that is killed is killed with it', { skip: process.platform !== 'linux' && 'Linux only' }, async () => {
  const script = `
    const { spawn } = require(${JSON.stringify(path.join(__dirname, 'support', 'spawn.js'))});
    const child = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
    child.on('spawn', () => console.log(child.pid));
  `;
  const testFile = childProcess.spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await new Promise((resolve) => testFile.stdout.once('data', (chunk) => resolve(String(chunk).split('\n'))));
  const pid = Number(line);
  assert.ok(pid > 0 && !ended(pid), `the child runs: ${line}`);
  const exited = new Promise((resolve) => testFile.once('exit', resolve));
  testFile.kill('SIGKILL');
  await exited;
  for (let tries = 0; !ended(pid); tries++) {
    if (tries > 500) {
      process.kill(pid, 'SIGKILL');
      assert.fail(`the child ${pid} outlived its parent`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
});
