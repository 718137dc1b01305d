'use strict';
// `rigtap service`: on Windows a service of the Service Control Manager that
// runs rigtap serve (Wine's sc and net stand in for Windows' own), elsewhere
// the steps to install the systemd unit that ships.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { promisify } = require('node:util');
const { makePackage } = require('./support/package');
const { execFile } = require('./support/spawn');
const { freePort, request, until } = require('../serve/support');

const run = promisify(execFile);
const windows = { skip: process.platform !== 'win32' && 'Windows services' };
const scenario = { devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, label: 'CPU Temperature', value: 45 }] }] };

// { code, output }: stdout and stderr together, for commands that print to
// either (Wine's sc and net do).
async function runCommand(file, args, options = {}) {
  try {
    const { stdout, stderr } = await run(file, args, { windowsHide: true, ...options });
    return { code: 0, output: stdout + stderr };
  } catch (error) {
    if (typeof error.code !== 'number') throw error;
    return { code: error.code, output: `${error.stdout}${error.stderr}` };
  }
}

const rigtap = (pkg, args) => runCommand(process.execPath, [pkg.command, ...args], { cwd: pkg.app, env: pkg.env });

const logFile = (name) => path.join(process.env.ProgramData, 'rigtap', `${name}.log`);

test('a service installed from a folder with spaces and é serves, stops with the library stopped and the state saved, and is removed', windows, async (t) => {
  const pkg = makePackage({ scenario, prefix: 'rigtap service é ' });
  const name = `rigtap-test-${process.pid}`;
  const port = await freePort();
  const stateFile = path.join(pkg.dir, 'state.json');
  t.after(async () => {
    await rigtap(pkg, ['service', 'uninstall', '--name', name]);
    pkg.remove();
    fs.rmSync(logFile(name), { force: true });
  });
  const environment = ['SENSORBRIDGE_SCENARIO', 'SENSORBRIDGE_LOG'].flatMap((key) => ['--env', `${key}=${pkg.env[key]}`]);
  const installed = await rigtap(pkg, ['service', 'install', '--name', name, ...environment, '--port', String(port), '--state', stateFile, '--interval', '1']);
  assert.equal(installed.code, 0, installed.output);
  assert.match(installed.output, new RegExp(`installed the service ${name}`));

  const started = await runCommand('net', ['start', name]);
  assert.equal(started.code, 0, started.output);
  // The service listens a moment after the Service Control Manager has it running.
  const metrics = await until(async () => {
    const answer = await request(`http://127.0.0.1:${port}/metrics`).catch(() => null);
    return /^rigtap_up 1$/m.test(answer?.body) ? answer : null;
  }, 'rigtap_up 1 at /metrics', 30000);
  assert.match(metrics.body, /CPU Temperature/);

  const stopped = await runCommand('net', ['stop', name]);
  assert.equal(stopped.code, 0, stopped.output);
  const query = await runCommand('sc', ['query', name]);
  assert.match(query.output, /STATE\s*:\s*1\s+STOPPED/, query.output);
  assert.match(query.output, /WIN32_EXIT_CODE\s*:\s*0\b/, query.output);
  assert.equal(pkg.calls().at(-1), 'LibStop');
  assert.ok(fs.existsSync(stateFile), 'the state file is saved');
  // Read once the service has stopped: nothing writes it any more.
  assert.match(fs.readFileSync(logFile(name), 'utf8'), /rigtap: serving http:\/\/127\.0\.0\.1:\d+\/[^]*the program exited with code 0\r?\n$/);

  const removed = await rigtap(pkg, ['service', 'uninstall', '--name', name]);
  assert.equal(removed.code, 0, removed.output);
  const gone = await runCommand('sc', ['query', name]);
  assert.notEqual(gone.code, 0, gone.output);
  assert.doesNotMatch(gone.output, /STATE/);
});

test('service install and uninstall refuse in one line what the Service Control Manager refuses', windows, async (t) => {
  const pkg = makePackage({ scenario });
  const name = `rigtap-test-twice-${process.pid}`;
  t.after(async () => {
    await rigtap(pkg, ['service', 'uninstall', '--name', name]);
    pkg.remove();
  });
  assert.equal((await rigtap(pkg, ['service', 'install', '--name', name])).code, 0);
  const cases = [
    [['install', '--name', name], `rigtap: a service named ${name} exists already (rigtap service uninstall --name ${name} removes it)`],
    [['uninstall', '--name', `${name}-none`], `rigtap: there is no service named ${name}-none`],
  ];
  for (const [args, line] of cases) {
    const { code, output } = await rigtap(pkg, ['service', ...args]);
    assert.deepEqual({ code, lines: output.trim().split(/\r?\n/).filter((text) => !/warning/.test(text)) }, { code: 1, lines: [line] }, args.join(' '));
  }
});

test('elsewhere rigtap service tells how to install the systemd unit of the package, and install says it is for Windows', { skip: process.platform === 'win32' && 'the Windows service' }, async () => {
  const pkg = makePackage({ scenario });
  try {
    const steps = await rigtap(pkg, ['service']);
    assert.equal(steps.code, 0, steps.output);
    const unit = path.join(pkg.packageDir, 'contrib', 'systemd');
    assert.ok(steps.output.includes(`sudo cp ${unit}/rigtap.service /etc/systemd/system/`), steps.output);
    assert.match(steps.output, /systemctl enable --now rigtap/);
    const install = await rigtap(pkg, ['service', 'install']);
    assert.deepEqual(install, { code: 1, output: 'rigtap: rigtap service install makes a Windows service; here the systemd unit of the package does that (rigtap service tells how)\n' });
  } finally {
    pkg.remove();
  }
});
