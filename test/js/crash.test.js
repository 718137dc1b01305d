'use strict';
// A library that crashes, aborts, ends the process, overflows its stack or
// hangs in a walk (the stand-in's crash scenarios), under `rigtap serve` and
// `rigtap record`: with --isolate it costs a walk (rigtap_up 0 with the
// reason, then 1 again, history and log kept); without, the process says
// which call crashed before it dies.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { exited, request, startServe, stopChild, until } = require('../serve/support');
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
const crashing = (how, once, call = 'walk') => ({ devices, crash: { how, in: call, walk: crashWalk, once } });

// How the isolated walker's end is told, for each way to fail. On Windows
// a crash ends a process with an exit code (the exception's), not a signal.
const windows = process.platform === 'win32';
const ended = /the library ended its process \(exit code \d+\) in walk \d+/;
// A hang is told when the hang bound passes, or as the walker's end that
// the same bound brings, whichever the event loop takes first.
const killed = /the library's walk \d+ did not return within [\d.]+ s; its process was killed/;
const hung = new RegExp(`the library's walk has not returned|${killed.source}`);
// A stack overflow may hold a Windows process (its error report, Wine's
// debugger) until the hang bound ends it.
const endings = windows ? [
  { how: 'segfault', said: ended },
  { how: 'abort', said: ended },
  { how: 'exit', said: /the library ended its process \(exit code 3\) in walk \d+/ },
  {
    how: 'stackOverflow',
    said: new RegExp(`the library ended its process \\(exit code \\d+\\) in walk \\d+|${killed.source}`),
    told: new RegExp(`the library ended its process \\(exit code \\d+\\) in walk \\d+|${hung.source}`),
  },
  { how: 'hang', said: killed, told: hung },
] : [
  { how: 'segfault', said: /the library crashed \(SIGSEGV\) in walk \d+/ },
  { how: 'abort', said: /the library crashed \(SIGABRT\) in walk \d+/ },
  { how: 'exit', said: /the library ended its process \(exit code 3\) in walk \d+/ },
  { how: 'stackOverflow', said: /the library crashed \(SIGSEGV\) in walk \d+/ },
  { how: 'hang', said: killed, told: hung },
];
// The hang bound of each way to fail, in seconds: short where a hang is the
// point (and for a stack overflow that Windows may hold until the bound ends
// it), else long enough that a crash is always told as a crash, however
// long the system takes to end the process (Wine's debugger takes a while).
const hangBound = (how) => (how === 'hang' || (windows && how === 'stackOverflow') ? '1' : '30');
// Under a sanitizer a crash is its report and exit code instead of a signal.
const sanitizedEnding = /the library (crashed \(SIG\w+\)|ended its process \(exit code \d+\)) in walk \d+/;

const metric = (text, name) => text.split('\n').find((line) => line.startsWith(`${name} `))?.split(' ')[1];

// Each counter and line below is checked once it has come: the library fails
// once (its marker file), so what follows the failure stays.
test('serve --isolate: a library that fails in a walk costs that walk: rigtap_up 0 with the reason, then 1 again, the history kept', async (t) => {
  for (const { how, said, told = said } of endings) {
    await t.test(how, async (t) => {
      const once = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-crash-')), 'crashed');
      t.after(() => fs.rmSync(path.dirname(once), { recursive: true, force: true }));
      const served = await startServe(t, crashing(how, once), ['--isolate', '--interval', '0.1', '--hang-timeout', hangBound(how)]);
      const metrics = async () => (await request(new URL('/metrics', served.url))).body;
      await until(async () => Number(metric(await metrics(), 'rigtap_walk_errors_total')) >= 1, 'a failed walk');
      await until(async () => metric(await metrics(), 'rigtap_up') === '1', 'rigtap_up 1 again');
      const lines = served.stderr.split('\n');
      const down = lines.findIndex((line) => / \(rigtap_up is 0 until it answers\)$/.test(line));
      assert.match(lines[down], underSanitizer && told === said ? sanitizedEnding : told, 'the failure is told in one line');
      assert.match(lines[down + 1], /the library answers again \(rigtap_up is 1\)/);
      const history = await request(new URL('/history.json?device=Board%201&reading=CPU%20Temperature&resolution=raw&format=csv', served.url));
      // The stand-in's first walk after a start is the units walk: the
      // failure comes in the seventh snapshot, after six kept, and one more
      // came with rigtap_up 1.
      const values = history.body.split('\n').filter((line) => line.trimEnd().endsWith(',41,°C'));
      assert.ok(values.length >= crashWalk - 1, `the walks before the failure and after it are in the history: ${history.body}`);
      assert.equal(served.child.exitCode, null, 'serve is still running');
    });
  }
});

test('without --isolate, serve and record say which call of the library crashed before they die', async (t) => {
  const cases = [
    { how: 'segfault', call: 'walk' },
    { how: 'abort', call: 'walk' },
    // Under Wine a stack overflow that the program does not handle leaves
    // it in Wine's debugger.
    ...(process.env.RIGTAP_UNDER_WINE ? [] : [{ how: 'stackOverflow', call: 'walk' }]),
    { how: 'segfault', call: 'start' },
    { how: 'segfault', call: 'details' },
  ];
  for (const { how, call } of cases) {
    for (const command of ['serve', 'record']) {
      await t.test(`${command}, ${how} in its ${call}`, async (t) => {
        const pkg = makePackage({ scenario: crashing(how, undefined, call) });
        const args = command === 'serve' ? ['serve', '--port', '0', '--interval', '0.1', '--no-isolate'] : ['record', '-', '--interval', '0.1', '--no-isolate'];
        // Into a file, read once the process has ended: Wine may lose what
        // goes into a pipe just before a process ends by an exception.
        const errors = path.join(pkg.dir, 'stderr.txt');
        const errorFile = fs.openSync(errors, 'w');
        const child = spawn(process.execPath, [pkg.command, ...args], { cwd: pkg.app, env: pkg.env, stdio: ['ignore', 'ignore', errorFile] });
        fs.closeSync(errorFile);
        t.after(async () => {
          await stopChild(child, 'SIGKILL');
          pkg.remove();
        });
        const { code, signal } = await exited(child);
        const stderr = fs.readFileSync(errors, 'utf8');
        if (underSanitizer) {
          assert.notEqual(code, 0);
          return;
        }
        const what = '(SIG\\w+|an access violation|a stack overflow|abort\\(\\))';
        const where = call === 'walk' ? 'its walk \\(walk \\d+\\)' : `its ${call}`;
        assert.match(stderr, new RegExp(`rigtap: the library crashed \\(${what}\\) in ${where}; the process ends`), stderr);
        assert.ok(signal !== null || code !== 0, 'the process still dies of it');
      });
    }
  }
});

// A start that crashes is a failed start, tried again; one in the details
// call of a start takes the walk after it.
test('serve --isolate: a library that crashes in its start or its details call is started again', async (t) => {
  const cases = [
    { call: 'start', said: /the library crashed \(SIGSEGV\) in its start|the library ended its process \(exit code \d+\) in its start/ },
    { call: 'details', said: /the walk failed: the library (crashed \(SIGSEGV\)|ended its process \(exit code \d+\)) in its details/ },
  ];
  for (const { call, said } of cases) {
    await t.test(call, async (t) => {
      const once = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-crash-')), 'crashed');
      t.after(() => fs.rmSync(path.dirname(once), { recursive: true, force: true }));
      const served = await startServe(t, crashing('segfault', once, call), ['--isolate', '--interval', '0.1', '--hang-timeout', hangBound('segfault')]);
      await until(async () => metric((await request(new URL('/metrics', served.url))).body, 'rigtap_up') === '1', 'rigtap_up 1');
      assert.match(served.stderr, underSanitizer ? /the library (crashed|ended its process)/ : said);
    });
  }
});

// record's hang bound is five intervals: under Wine a crashed walker may
// sit in Wine's debugger past it, and is then told as killed at the bound.
const toldByRecord = (how, told) => (windows && how !== 'hang' ? new RegExp(`${told.source}|${killed.source}`) : told);

test('record --isolate: a library that fails in a walk costs that walk alone, the log whole, and recording goes on', async (t) => {
  for (const { how, said, told = said } of endings) {
    await t.test(how, async (t) => {
      const pkg = makePackage();
      pkg.setScenario(crashing(how, path.join(pkg.dir, 'crashed')));
      const file = path.join(pkg.dir, 'walks.csv');
      const child = spawn(process.execPath, [pkg.command, 'record', file, '--isolate', '--interval', '0.1'], {
        cwd: pkg.app, env: pkg.env, stdio: ['ignore', 'ignore', 'pipe'],
      });
      // Its folder goes once it has ended: Windows keeps a process's folder.
      t.after(async () => {
        await stopChild(child, 'SIGKILL');
        pkg.remove();
      });
      let stderr = '';
      child.stderr.setEncoding('utf8');
      child.stderr.on('data', (chunk) => { stderr += chunk; });
      await until(() => /answers again after \d+ s; recording goes on/.test(stderr), 'recording after the failure', 30000);
      // The walker's own stderr (a sanitizer's report) comes first.
      const gap = stderr.split('\n').find((line) => line.endsWith('(nothing is recorded until it answers)'));
      assert.match(gap, underSanitizer && told === said ? sanitizedEnding : toldByRecord(how, told), 'the failure is told in one line');
      // Whole walks only: a walk is written at once, so wait for more of them.
      const linesAtRecovery = fs.readFileSync(file, 'utf8').split('\n').length;
      await until(() => fs.readFileSync(file, 'utf8').split('\n').length > linesAtRecovery + devices.length * 2, 'walks recorded after the failure');
      // Windows has no SIGINT to send: the log's end is checked where there is one.
      if (windows) return;
      assert.deepEqual(await stopChild(child, 'SIGINT'), { code: 0, signal: null });
      const lines = fs.readFileSync(file, 'utf8').split('\n');
      assert.equal(lines.pop(), '', 'the log ends with a whole line');
      assert.equal(lines.filter((line) => line.startsWith('time,')).length, 1, 'one header');
      assert.ok(lines.slice(1).every((line) => line.split(',').length === lines[0].split(',').length), 'every line whole');
      // Every walk the library answered is in the log, but the one under way
      // at the stop: each start's first walk is the units walk, and one walk failed.
      const calls = pkg.calls();
      const answered = calls.filter((line) => line === 'LibGetDeviceCount').length - calls.filter((line) => line.startsWith('LibStart')).length - 1;
      const recorded = new Set(lines.slice(1).map((line) => line.split(',')[0])).size;
      assert.ok(recorded === answered || recorded === answered - 1, `${recorded} walks recorded of ${answered} answered`);
    });
  }
});

test('serve --isolate stops on SIGTERM during a walk that hangs: the walker is ended at the hang bound, and serve exits 0', {
  skip: windows && 'no SIGTERM to send on Windows',
}, async (t) => {
  const served = await startServe(t, { devices, crash: { how: 'hang', in: 'walk', walk: 2 } }, ['--isolate', '--interval', '0.1', '--hang-timeout', '1'], { ready: false });
  await until(() => hung.test(served.stderr), 'the hang told');
  assert.deepEqual(await stopChild(served.child, 'SIGTERM', 60000), { code: 0, signal: null });
});
