'use strict';
// `rigtap serve` and Prometheus as child processes of a test, each stopped
// by its id when the test ends, however it ends.
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { makePackage } = require('../js/support/package');
const { spawn } = require('../js/support/spawn');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resolves with the first line of `stream` that matches, or rejects when the process ends first. */
function waitForLine(child, stream, pattern, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => finish(new Error(`no line like ${pattern} in ${timeoutMs} ms: ${text}`)), timeoutMs);
    const onData = (chunk) => {
      text += chunk;
      const found = text.split('\n').find((line) => pattern.test(line));
      if (found !== undefined) finish(null, found);
    };
    const onExit = (code) => finish(new Error(`exited with ${code} before a line like ${pattern}: ${text}`));
    function finish(error, line) {
      clearTimeout(timer);
      stream.off('data', onData);
      child.off('exit', onExit);
      if (error) reject(error);
      else resolve(line);
    }
    stream.setEncoding('utf8');
    stream.on('data', onData);
    child.on('exit', onExit);
  });
}

/** Resolves with { code, signal } once the child has exited. */
function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

/** Sends a signal and waits for the exit; SIGKILL after timeoutMs. */
async function stopChild(child, signal = 'SIGTERM', timeoutMs = 10000) {
  if (child.exitCode !== null || child.signalCode !== null) return exited(child);
  const done = exited(child);
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const outcome = await done;
  clearTimeout(timer);
  return outcome;
}

/** Polls `check()` until it answers something truthy; resolves with that, or rejects after timeoutMs. */
async function until(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const answer = await check();
    if (answer) return answer;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await sleep(20);
  }
}

/**
 * Starts `rigtap serve` of a package folder in an application folder whose
 * lib/ has the stand-in reporting `scenario`; resolves once it printed its
 * URL and, unless `ready` is false, its library answers (/healthz 200: it
 * listens before the library has started). `t.after` stops it and removes
 * the folder. `libraries` and `env` choose other libraries (as makePackage
 * does) and add to the environment.
 */
async function startServe(t, scenario, args = [], { ready = true, libraries = {}, env = {} } = {}) {
  const pkg = makePackage({ scenario, ...libraries });
  pkg.env = { ...pkg.env, ...env };
  const child = spawn(process.execPath, [pkg.command, 'serve', '--port', '0', ...args], {
    cwd: pkg.app,
    env: pkg.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  t.after(async () => {
    await stopChild(child, 'SIGKILL');
    pkg.remove();
  });
  const line = await waitForLine(child, child.stdout, /^rigtap: serving /);
  const url = new URL(line.match(/(http:\/\/\S+\/) /)[1]);
  if (ready) await until(async () => (await request(new URL('/healthz', url))).status === 200, `${url} up`);
  return {
    child,
    url,
    pkg,
    line,
    get stderr() {
      return stderr;
    },
    calls: pkg.calls,
  };
}

/** One HTTP request; resolves with { status, headers, body }. */
function request(url, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end();
  });
}

/** A free loopback port (free when asked; good enough for a test's own servers). */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A temporary folder removed by t.after. */
function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** Runs promtool with `args` and `input` on stdin; resolves with { code, stdout, stderr }. */
function promtool(args, input = '') {
  return new Promise((resolve) => {
    const child = execFile('promtool', args, (error, stdout, stderr) => {
      resolve({ code: error ? error.code ?? 1 : 0, stdout, stderr });
    });
    child.stdin.end(input);
  });
}

/**
 * Starts `command` with the arguments `argsFor(port)` for a free loopback
 * port, stopped by t.after; resolves with { url, logOf() } (the end of its
 * stderr) once its /-/ready answers 200, as Prometheus' and Alertmanager's do.
 */
async function startReady(t, command, argsFor) {
  const port = await freePort();
  const child = spawn(command, argsFor(port), { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { log = (log + chunk).slice(-20000); });
  t.after(() => stopChild(child));
  const url = `http://127.0.0.1:${port}`;
  for (let tries = 0; ; tries++) {
    if (child.exitCode !== null) throw new Error(`${command} exited with ${child.exitCode}: ${log}`);
    const ready = await request(`${url}/-/ready`).catch(() => null);
    if (ready?.status === 200) break;
    if (tries > 150) throw new Error(`${command} not ready: ${log}`);
    await sleep(200);
  }
  return { url, logOf: () => log };
}

/**
 * Starts Prometheus on a free loopback port with its own data folder,
 * scraping `targets` ({ job: [host:port, ...] }) every second with the given
 * rule files, sending alerts to `alertmanagers` (host:port, ...); resolves
 * with { url, query(expr) } once it is ready.
 */
async function startPrometheus(t, targets, { ruleFiles = [], labels = {}, alertmanagers = [] } = {}) {
  const dir = tempDir(t, 'rigtap-prometheus-');
  const config = {
    global: { scrape_interval: '1s', evaluation_interval: '1s' },
    rule_files: ruleFiles,
    alerting: { alertmanagers: alertmanagers.length === 0 ? [] : [{ static_configs: [{ targets: alertmanagers }] }] },
    scrape_configs: Object.entries(targets).map(([job, addresses]) => ({
      job_name: job,
      static_configs: addresses.map((address) => ({ targets: [address], labels: labels[address] ?? {} })),
    })),
  };
  // JSON is YAML.
  fs.writeFileSync(path.join(dir, 'prometheus.yml'), JSON.stringify(config));
  const { url, logOf } = await startReady(t, 'prometheus', (port) => [
    `--config.file=${path.join(dir, 'prometheus.yml')}`,
    `--storage.tsdb.path=${path.join(dir, 'data')}`,
    `--web.listen-address=127.0.0.1:${port}`,
  ]);
  const query = async (expr) => {
    const { status, body } = await request(`${url}/api/v1/query?query=${encodeURIComponent(expr)}`);
    const parsed = JSON.parse(body);
    if (status !== 200 || parsed.status !== 'success') throw new Error(`query ${expr}: ${body}`);
    return parsed.data.result;
  };
  /** Polls `expr` until `accept(result)` holds; resolves with that result. */
  const until = async (expr, accept, timeoutMs = 30000) => {
    const deadline = Date.now() + timeoutMs;
    let result;
    while (Date.now() < deadline) {
      result = await query(expr);
      if (accept(result)) return result;
      await sleep(250);
    }
    throw new Error(`${expr}: still ${JSON.stringify(result)} after ${timeoutMs} ms`);
  };
  return { url, query, until, get log() { return logOf(); } };
}

/**
 * Starts Alertmanager on a free loopback port (no cluster port) with the
 * configuration `config` (YAML text) and its own data folder; resolves with
 * { host, url } once it is ready.
 */
async function startAlertmanager(t, config) {
  const dir = tempDir(t, 'rigtap-alertmanager-');
  fs.writeFileSync(path.join(dir, 'alertmanager.yml'), config);
  const { url, logOf } = await startReady(t, 'prometheus-alertmanager', (port) => [
    `--config.file=${path.join(dir, 'alertmanager.yml')}`,
    `--storage.path=${path.join(dir, 'data')}`,
    `--web.listen-address=127.0.0.1:${port}`,
    '--cluster.listen-address=',
  ]);
  return { host: new URL(url).host, url, get log() { return logOf(); } };
}

module.exports = { startAlertmanager, startServe, until, startPrometheus, request, promtool, freePort, tempDir, stopChild, exited, waitForLine, sleep, execFileAsync: promisify(execFile) };
