'use strict';
// `rigtap serve` run as a user runs it, from a package folder of its own with
// the stand-in library, for a browser to look at.
const { spawn } = require('node:child_process');
const os = require('node:os');

const startTimeoutMs = 20000;

/**
 * Starts the command in `pkg` (see test/js/support/package.js) and resolves
 * with { url, port, child, stop } once it prints where it serves. `stop`
 * sends SIGTERM and resolves when the process has gone; it is safe to call
 * more than once.
 */
function startServe(pkg, { port = 0, intervalSeconds = 1 } = {}) {
  const child = spawn(process.execPath, [pkg.command, 'serve', '--port', String(port), '--interval', String(intervalSeconds)], {
    cwd: os.tmpdir(),
    env: pkg.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let output = '';
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    const result = await exited;
    clearTimeout(timer);
    return result;
  };
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`rigtap serve printed no address within ${startTimeoutMs} ms:\n${output}`));
    }, startTimeoutMs);
    const onData = (chunk) => {
      output += chunk;
      const found = /serving (http:\/\/\S+?\/)/.exec(output);
      if (!found) return;
      clearTimeout(timer);
      const url = found[1];
      resolve({ url, port: Number(new URL(url).port), child, stop, output: () => output });
    };
    child.stdout.setEncoding('utf8').on('data', onData);
    child.stderr.setEncoding('utf8').on('data', (chunk) => { output += chunk; });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`rigtap serve exited (code ${code}, signal ${signal}):\n${output}`));
    });
  });
}

module.exports = { startServe };
