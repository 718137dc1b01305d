'use strict';
// On Windows, Ctrl-C, Ctrl-Break and closing the console stop --watch, serve
// and record with the library's stop and exit 0. A kill from Node would terminate
// the process instead, so the events come from a console of their own:
// scripts/windows/console_event.cc, which scripts/test-windows.sh builds
// (docs/TESTING.md says how each event gets there under Wine).
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { makePackage } = require('./support/package');
const { buildDir, childTimeoutMs } = require('./support/sandbox');
const { spawn } = require('./support/spawn');

const consoleEvent = path.join(buildDir, 'test-tools', 'console_event.exe');
const scenario = { devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, label: 'CPU Temperature', value: 45 }] }] };

// Each shows that it is running, with its library started, by a line.
const commands = [
  { name: '--watch', args: ['--json', '--watch', '30'], ready: /^\{/ },
  // With --exit-on-failed-start it listens only once the library has started.
  { name: 'serve', args: ['serve', '--port', '0', '--exit-on-failed-start'], ready: /^rigtap: serving / },
  // Records into standard output, which ends with the walk it was writing whole.
  { name: 'record', args: ['record', '-', '--interval', '0.05'], ready: /^\S+Z,Board,CPU Temperature,45,°C\r?$/, whole: /^time,device,reading,value,unit\r?\n(\S+Z,Board,CPU Temperature,45,°C\r?\n)+$/ },
];
const events = [
  { event: 'ctrl-c', signal: 'SIGINT' },
  { event: 'ctrl-break', signal: 'SIGBREAK' },
  { event: 'close', signal: 'SIGHUP' },
];

// Runs the command under console_event until its ready line, then sends the
// event; resolves with { ready, code, stdout, stderr, calls }.
async function stopByEvent({ args, ready: readyLine }, event) {
  const pkg = makePackage({ scenario });
  const child = spawn(consoleEvent, [event, process.execPath, pkg.command, ...args], { cwd: pkg.app, env: pkg.env });
  const timer = setTimeout(() => child.kill('SIGKILL'), childTimeoutMs);
  let stdout = '';
  let stderr = '';
  let ready = false;
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    if (ready || !stdout.split(/\r?\n/).some((line) => readyLine.test(line))) return;
    ready = true;
    child.stdin.end('\n');
  });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  try {
    const code = await new Promise((resolve) => child.on('close', resolve));
    return { ready, code, stdout, stderr, calls: pkg.calls() };
  } finally {
    clearTimeout(timer);
    pkg.remove();
  }
}

test('Ctrl-C, Ctrl-Break and closing the console stop --watch, serve and record with the library stopped, exit 0', { skip: process.platform !== 'win32' && 'Windows console events' }, async () => {
  assert.ok(fs.existsSync(consoleEvent), `${consoleEvent} is missing: npm run test:windows builds it`);
  for (const command of commands) {
    for (const { event, signal } of events) {
      const what = `${command.name} on ${event} (${signal})`;
      const { ready, code, stdout, stderr, calls } = await stopByEvent(command, event);
      assert.deepEqual({ ready, code, stderr, last: calls.at(-1) }, { ready: true, code: 0, stderr: '', last: 'LibStop' }, `${what}\n${stdout}`);
      if (command.whole) assert.match(stdout, command.whole, what);
    }
  }
});
