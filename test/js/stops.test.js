'use strict';
// Every command while the library keeps it waiting: a start or a walk held
// by the stand-in (holdWhile) for as long as the test needs. The command
// says what it waits for; a stop signal waits for the call, stops the
// library and exits; past the bound it exits saying so; a second signal
// ends it at once; SIGHUP before serve's or record's library started is no
// stop. Each step waits for a line of the command, never for a time.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { stopWaitMs } = require('../../js/defaults');
const { makePackage } = require('./support/package');
const { childTimeoutMs } = require('./support/sandbox');
const { spawn } = require('./support/spawn');

const board = { devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, label: 'CPU Temperature', value: 45 }] }] };
const unix = process.platform !== 'win32';
const noSignals = !unix && 'a Unix signal is not a console event under Wine (Ctrl-C on Windows: console_stops.test.js)';

// stopped: the exit after a clean stop, by the signal's name.
const oneShot = { SIGINT: { code: 130, signal: null }, SIGTERM: { code: 143, signal: null }, SIGHUP: { code: 129, signal: null } };
const running = { SIGINT: { code: 0, signal: null }, SIGTERM: { code: 0, signal: null }, SIGHUP: { code: 0, signal: null } };
const commands = [
  { name: 'the table', args: [], stopped: oneShot },
  { name: '--json', args: ['--json'], stopped: oneShot },
  { name: '--watch', args: ['--json', '--watch', '30'], stopped: running },
  { name: 'record', args: ['record', 'run.csv', '--interval', '30'], stopped: running, reloads: true },
  { name: 'serve', args: ['serve', '--port', '0', '--interval', '30'], stopped: running, reloads: true },
  { name: 'serve --exit-on-failed-start', args: ['serve', '--port', '0', '--interval', '30', '--exit-on-failed-start'], stopped: running, reloads: true },
];

/**
 * Runs a command whose library's `phase` ('start' or 'walk') is held until
 * release(). Answers { line(pattern), kill(signal), release(), exited,
 * stdout, stderr, calls() }.
 */
function runHeld(t, args, phase) {
  const pkg = makePackage({ scenario: {} });
  const hold = path.join(pkg.dir, `hold-${phase}`);
  fs.writeFileSync(hold, '');
  pkg.setScenario({ ...board, holdWhile: { [phase]: hold } });
  const child = spawn(process.execPath, [pkg.command, ...args], { cwd: pkg.app, env: pkg.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const timer = setTimeout(() => child.kill('SIGKILL'), childTimeoutMs + stopWaitMs);
  const output = { stdout: '', stderr: '' };
  const waiters = [];
  for (const stream of ['stdout', 'stderr']) {
    child[stream].setEncoding('utf8');
    child[stream].on('data', (chunk) => {
      output[stream] += chunk;
      for (const waiter of waiters.splice(0)) waiter();
    });
  }
  const exited = new Promise((resolve) => child.on('close', (code, signal) => {
    clearTimeout(timer);
    for (const waiter of waiters.splice(0)) waiter();
    resolve({ code, signal });
  }));
  const release = () => fs.rmSync(hold, { force: true });
  t.after(async () => {
    release();
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await exited;
    pkg.remove();
  });
  const line = async (pattern) => {
    while (!pattern.test(output.stderr)) {
      if (child.exitCode !== null || child.signalCode !== null) throw new Error(`exited (${child.exitCode} ${child.signalCode}) before a line like ${pattern}: ${output.stderr}${output.stdout}`);
      await new Promise((resolve) => waiters.push(resolve));
    }
  };
  return {
    line, release, exited, calls: pkg.calls, kill: (signal) => child.kill(signal),
    get stdout() { return output.stdout; },
    get stderr() { return output.stderr; },
  };
}

// Runs `run` over `items`, so many at a time: side by side, each waiting on
// its own lines, but not so many processes at once that a sanitizer build
// runs the machine out of memory.
async function inTurns(items, run, atOnce = 8) {
  const queue = [...items];
  await Promise.all(Array.from({ length: atOnce }, async () => {
    while (queue.length > 0) await run(queue.shift());
  }));
}

const waitingFor = (call) => new RegExp(`^rigtap: waiting for the library's ${call}, called at \\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z and not returned yet$`, 'm');
const stopping = (call) => new RegExp(`^rigtap: stopping once the library's ${call} \\(called at [^)]+\\) returns, at most ${stopWaitMs / 1000} s`, 'm');

test('a held start or walk is told once; each stop signal then waits for it, stops the library and exits', { skip: noSignals }, async (t) => {
  const cases = [];
  for (const command of commands) {
    for (const phase of ['start', 'walk']) {
      for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
        if (signal === 'SIGHUP' && command.reloads) continue;
        cases.push({ command, phase, signal });
      }
    }
  }
  await inTurns(cases, async ({ command, phase, signal }) => {
    const what = `${command.name}, ${signal} during a held ${phase}`;
    const run = runHeld(t, command.args, phase);
    await run.line(waitingFor(phase));
    run.kill(signal);
    await run.line(stopping(phase));
    run.release();
    const outcome = await run.exited;
    const calls = run.calls();
    assert.deepEqual(outcome, command.stopped[signal], `${what}: ${run.stderr}`);
    assert.equal(calls.at(-1), 'LibStop', what);
    assert.equal(run.stderr.match(/waiting for/g).length, 1, `${what}: told once\n${run.stderr}`);
  });
});

test('SIGHUP while serve\'s or record\'s library starts is no stop: the start goes on, and a stop after it is clean', { skip: noSignals }, async (t) => {
  await inTurns(commands.filter(({ reloads }) => reloads), async (command) => {
    const run = runHeld(t, command.args, 'start');
    await run.line(waitingFor('start'));
    run.kill('SIGHUP');
    run.kill('SIGTERM');
    await run.line(stopping('start'));
    run.release();
    assert.deepEqual(await run.exited, { code: 0, signal: null }, `${command.name}: ${run.stderr}`);
    assert.deepEqual(run.calls().filter((call) => /^Lib(Start|Stop)/.test(call)).map((call) => call.split(' ')[0]), ['LibStart', 'LibStop'], command.name);
  });
});

test('a second signal ends the command at once, by that signal; a call that never returns ends it after the bound, saying so', { skip: noSignals }, async (t) => {
  const picked = [commands[0], commands[3], commands[4]];
  await Promise.all(picked.flatMap((command) => [
    (async () => {
      const run = runHeld(t, command.args, 'start');
      await run.line(waitingFor('start'));
      run.kill('SIGINT');
      await run.line(stopping('start'));
      run.kill('SIGTERM');
      assert.deepEqual(await run.exited, { code: null, signal: 'SIGTERM' }, `${command.name}: ${run.stderr}`);
      assert.ok(!run.calls().includes('LibStop'), command.name);
    })(),
    (async () => {
      const run = runHeld(t, command.args, 'walk');
      await run.line(waitingFor('walk'));
      run.kill('SIGINT');
      assert.deepEqual(await run.exited, { code: null, signal: 'SIGINT' }, `${command.name}: ${run.stderr}`);
      assert.match(run.stderr, new RegExp(`^rigtap: the library's walk \\(called at [^)]+\\) did not return within ${stopWaitMs / 1000} s of the stop; exiting without stopping the library$`, 'm'));
      assert.ok(!run.calls().includes('LibStop'), command.name);
    })(),
  ]));
});

test('a start held past a second is told once, then the command goes on as usual', async (t) => {
  for (const command of [commands[0], commands[1]]) {
    const run = runHeld(t, command.args, 'start');
    await run.line(waitingFor('start'));
    run.release();
    assert.deepEqual(await run.exited, { code: 0, signal: null }, `${command.name}: ${run.stderr}`);
    assert.match(run.stdout, /CPU Temperature/);
    assert.equal(run.stderr.split('\n').filter(Boolean).length, 1, run.stderr);
  }
});

// Ctrl-C at a terminal is a SIGINT to every process of the foreground
// group: the walker of serve and record gets it too, and leaves the stop to
// the command, which stops the library through it.
test('a SIGINT to the whole process group, as Ctrl-C at a terminal sends, stops the library through the walker', { skip: noSignals }, async (t) => {
  const cases = [['serve', '--port', '0', '--interval', '30'], ['record', 'run.csv', '--interval', '30']];
  await Promise.all(cases.map(async (args) => {
    const pkg = makePackage({ scenario: board });
    t.after(() => pkg.remove());
    const child = spawn(process.execPath, [pkg.command, ...args], { cwd: pkg.app, env: pkg.env, stdio: 'ignore', detached: true });
    const timer = setTimeout(() => child.kill('SIGKILL'), childTimeoutMs);
    let ended = false;
    const exited = new Promise((resolve) => child.on('close', (code, signal) => {
      ended = true;
      resolve({ code, signal });
    }));
    // Walked once: the library is started and the walker between.
    while (!ended && !pkg.calls().some((line) => line.startsWith('LibGetReading'))) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    if (!ended) process.kill(-child.pid, 'SIGINT');
    const outcome = await exited;
    clearTimeout(timer);
    assert.deepEqual({ ...outcome, last: pkg.calls().at(-1) }, { code: 0, signal: null, last: 'LibStop' }, args[0]);
  }));
});
