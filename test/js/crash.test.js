'use strict';
// A library that crashes, aborts, ends the process, overflows its stack or
// hangs in a walk (the stand-in's crash scenarios), under `rigtap serve` and
// `rigtap record`: with --isolate it costs a walk (rigtap_up 0 with the
// reason, then 1 again, history and log kept); without, the process says
// which call crashed before it dies.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { exited, request, startServe, stopChild, until, waitForLine } = require('../serve/support');
const { makePackage } = require('./support/package');
const { spawn } = require('./support/spawn');

// A sanitizer's runtime (test:asan) catches the crash first and reports it
// itself, ending the process with its own exit code.
const underSanitizer = /libasan|libtsan/.test(process.env.LD_PRELOAD ?? '');
const crashWalk = 8;

const devices = [1, 2].map((n) => ({
  name: `Board ${n}`,
  readings: [{ kind: 1, slot: 0, label: 'CPU Temperature', value: 40 + n }, { kind: 3, slot: 1, label: 'Fan 1', value: 900 + n }],
}));
const crashing = (how) => ({ devices, crash: { how, in: 'walk', walk: crashWalk } });

// How the isolated walker's end is told, for each way to fail.
// A hang is told as one when the hang bound passes, before the walker is killed.
const endings = [
  { how: 'segfault', said: /the library crashed \(SIGSEGV\) in walk \d+/ },
  { how: 'abort', said: /the library crashed \(SIGABRT\) in walk \d+/ },
  { how: 'exit', said: /the library ended its process \(exit code 3\) in walk \d+/ },
  { how: 'stackOverflow', said: /the library crashed \(SIGSEGV\) in walk \d+/ },
  { how: 'hang', said: /the library's walk \d+ did not return within [\d.]+ s; its process was killed/, told: /the library's walk has not returned/ },
];
// Under a sanitizer a crash is its report and exit code instead of a signal.
const sanitizedEnding = /the library (crashed \(SIG\w+\)|ended its process \(exit code \d+\)) in walk \d+/;

const metric = (text, name) => text.split('\n').find((line) => line.startsWith(`${name} `))?.split(' ')[1];

test('serve --isolate: a library that fails in a walk is down for that walk with the reason, then up again with its history', async (t) => {
  for (const { how, said, told = said } of endings) {
    await t.test(how, async (t) => {
      const served = await startServe(t, crashing(how), ['--isolate', '--interval', '0.1', '--hang-timeout', '1']);
      const down = await until(async () => {
        const health = await request(new URL('/healthz', served.url));
        return health.status === 503 ? health.body : null;
      }, 'rigtap_up 0');
      assert.match(down, underSanitizer && told === said ? sanitizedEnding : said);
      await until(async () => metric((await request(new URL('/metrics', served.url))).body, 'rigtap_up') === '1', 'rigtap_up 1 again');
      assert.match(served.stderr, underSanitizer && told === said ? sanitizedEnding : told, 'the crash is told on stderr');
      const history = JSON.parse((await request(new URL('/history.json?device=Board%201&reading=CPU%20Temperature', served.url))).body);
      const values = JSON.stringify(history);
      assert.match(values, /41/, 'the walks before the crash are in the history');
      assert.equal(served.child.exitCode, null, 'serve is still running');
    });
  }
});

test('without --isolate, serve and record say which call of the library crashed before they die', async (t) => {
  for (const how of ['segfault', 'abort', 'stackOverflow']) {
    for (const command of ['serve', 'record']) {
      await t.test(`${command}, ${how}`, async (t) => {
        const pkg = makePackage({ scenario: crashing(how) });
        t.after(pkg.remove);
        const args = command === 'serve' ? ['serve', '--port', '0', '--interval', '0.1', '--no-isolate'] : ['record', '-', '--interval', '0.1', '--no-isolate'];
        const child = spawn(process.execPath, [pkg.command, ...args], { cwd: pkg.app, env: pkg.env, stdio: ['ignore', 'pipe', 'pipe'] });
        t.after(() => stopChild(child, 'SIGKILL'));
        let stderr = '';
        child.stderr.setEncoding('utf8');
        child.stderr.on('data', (chunk) => { stderr += chunk; });
        child.stdout.resume();
        const { code, signal } = await exited(child);
        if (underSanitizer) {
          assert.notEqual(code, 0);
          return;
        }
        assert.match(stderr, /rigtap: the library crashed \(SIG\w+\) in its walk/, stderr);
        assert.ok(signal !== null || code !== 0, 'the process still dies of it');
      });
    }
  }
});

test('record --isolate: a library that fails in a walk leaves the log whole and recording goes on', async (t) => {
  for (const { how, said, told = said } of endings) {
    await t.test(how, async (t) => {
      const pkg = makePackage({ scenario: crashing(how), callLog: false });
      t.after(pkg.remove);
      const file = path.join(pkg.dir, 'walks.csv');
      const child = spawn(process.execPath, [pkg.command, 'record', file, '--isolate', '--interval', '0.1'], {
        cwd: pkg.app, env: pkg.env, stdio: ['ignore', 'ignore', 'pipe'],
      });
      t.after(() => stopChild(child, 'SIGKILL'));
      const gap = await waitForLine(child, child.stderr, /nothing is recorded until it answers/, 30000);
      assert.match(gap, underSanitizer && told === said ? sanitizedEnding : told);
      await waitForLine(child, child.stderr, /answers again after \d+ s; recording goes on/, 30000);
      const linesAfter = fs.readFileSync(file, 'utf8').split('\n').length;
      await until(() => fs.readFileSync(file, 'utf8').split('\n').length > linesAfter, 'walks recorded after the crash');
      assert.deepEqual(await stopChild(child, 'SIGINT'), { code: 0, signal: null });
      const lines = fs.readFileSync(file, 'utf8').split('\n');
      assert.equal(lines.pop(), '', 'the log ends with a whole line');
      assert.equal(lines.filter((line) => line.startsWith('time,')).length, 1, 'one header');
      assert.ok(lines.slice(1).every((line) => line.split(',').length === lines[0].split(',').length), 'every line whole');
    });
  }
});
