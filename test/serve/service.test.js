'use strict';
// contrib/systemd/rigtap.service: a unit systemd accepts, hardened, whose
// command line the rigtap command understands.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const { spawn } = require('../js/support/spawn');
const fs = require('node:fs');
const path = require('node:path');
const { makePackage } = require('../js/support/package');
const { request, stopChild, until, waitForLine } = require('./support');

const unitFile = path.join(__dirname, '..', '..', 'contrib', 'systemd', 'rigtap.service');
const hasSystemdAnalyze = spawnSync('systemd-analyze', ['--version']).status === 0;
const noSystemdAnalyze = hasSystemdAnalyze ? false : 'systemd-analyze is not installed (Debian package systemd)';

test('systemd-analyze verify accepts the unit without a warning', { skip: noSystemdAnalyze }, () => {
  const result = spawnSync('systemd-analyze', ['verify', unitFile], { encoding: 'utf8' });
  assert.strictEqual(result.status, 0, result.stderr);
  assert.strictEqual(result.stderr + result.stdout, '');
});

test('systemd-analyze security rates the unit\'s exposure OK (2.0 or less)', { skip: noSystemdAnalyze }, () => {
  // The threshold is in tenths of the level it prints.
  const result = spawnSync('systemd-analyze', ['security', '--offline=true', '--threshold=20', unitFile],
    { encoding: 'utf8' });
  assert.strictEqual(result.status, 0, result.stdout.split('\n').filter((line) => line.startsWith('✗')).join('\n'));
});

/** The unit's settings of one key, in order. */
function settings(unit, key) {
  return unit.split('\n').filter((line) => line.startsWith(`${key}=`)).map((line) => line.slice(key.length + 1));
}

test('the unit\'s command line starts rigtap serve on loopback with the package\'s bridge', async (t) => {
  const unit = fs.readFileSync(unitFile, 'utf8');
  const environment = Object.fromEntries(settings(unit, 'Environment').flatMap((line) => line.split(' '))
    .map((pair) => pair.split('=')));
  // As a settings file that chose port 0 would, so the test takes no fixed port.
  environment.RIGTAP_PORT = '0';
  const [execStart] = settings(unit, 'ExecStart');
  const words = execStart.split(' ').map((word) => word.replace(/^\$\{(\w+)\}$/, (_, name) => environment[name]));
  assert.deepStrictEqual(words.slice(0, 3), ['/usr/bin/env', 'rigtap', 'serve']);

  // The command on the PATH as npm installs it, run in an empty folder as
  // WorkingDirectory= is.
  const pkg = makePackage({ appLibrary: null, packageLibrary: 'bridge' });
  t.after(() => pkg.remove());
  const bin = path.join(pkg.dir, 'bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(pkg.command, path.join(bin, 'rigtap'));
  fs.chmodSync(pkg.command, 0o755);
  const child = spawn(words[0], words.slice(1), {
    cwd: pkg.app,
    env: { ...pkg.env, PATH: `${bin}${path.delimiter}${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  t.after(() => stopChild(child, 'SIGKILL'));
  const line = await waitForLine(child, child.stdout, /^rigtap: serving /);
  const url = new URL(line.match(/(http:\/\/\S+\/) /)[1]);
  assert.strictEqual(url.hostname, '127.0.0.1');
  // It listens before the library has started and walked.
  const status = await until(async () => {
    const answer = await request(new URL('/status.json', url));
    return answer.status === 200 && answer;
  }, 'the first snapshot');
  assert.ok('CPU' in JSON.parse(status.body), status.body);
  // systemctl stop sends SIGTERM: a clean stop exits 0, which
  // Restart=on-failure leaves stopped.
  assert.deepStrictEqual(await stopChild(child, 'SIGTERM'), { code: 0, signal: null });
});
