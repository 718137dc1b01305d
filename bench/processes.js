'use strict';
// The processes the serve benchmarks run side by side: `rigtap serve` in a
// package of its own (the stand-in at a scenario, or the Linux bridge),
// Debian's prometheus-node-exporter and a real Prometheus, each killed by
// its id when the benchmark ends; and what /proc says a process costs.
const { spawn } = require('../test/js/support/spawn');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { makePackage } = require('../test/js/support/package');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const children = new Set();
/** Kills every process started here (also at exit). */
function killAll() {
  for (const child of children) child.kill('SIGKILL');
}
process.on('exit', killAll);

function track(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

function waitForLine(stream, pattern) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.setEncoding('utf8');
    const onData = (chunk) => {
      text += chunk;
      const match = text.match(pattern);
      if (!match) return;
      stream.off('data', onData);
      // Whatever it prints later must not fill the pipe.
      stream.resume();
      resolve(match);
    };
    stream.on('data', onData);
    stream.on('end', () => reject(new Error(`no ${pattern} in ${text}`)));
  });
}

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/**
 * `rigtap serve --port 0` with `args`, on the stand-in at `scenario` (an
 * object) or, with `bridge: true`, on the package's Linux bridge reading
 * this machine. `nodeOptions` go before the command; `prepare(pkg)` may
 * change the package (test/js/support/package.js) before it starts. Resolves
 * with { child, url, port, remove }.
 */
async function startServe({ scenario = null, bridge = false, args = [], nodeOptions = [], prepare = () => {} }) {
  const pkg = bridge
    ? makePackage({ appLibrary: null, packageLibrary: 'bridge', callLog: false })
    : makePackage({ scenario, callLog: false });
  prepare(pkg);
  const child = track(spawn(process.execPath, [...nodeOptions, pkg.command, 'serve', '--port', '0', ...args], {
    cwd: pkg.app, env: pkg.env, stdio: ['ignore', 'pipe', 'inherit'],
  }));
  const [, url] = await waitForLine(child.stdout, /serving (http:\S+\/) /);
  // It listens before the library has started: wait for the first walk.
  await waitUntilAnswers(`${url}healthz`, 'rigtap serve');
  return { child, url, port: Number(new URL(url).port), remove: pkg.remove };
}

async function waitUntilAnswers(url, what) {
  for (let tries = 0; tries < 150; tries++) {
    const ok = await fetch(url).then((response) => response.ok, () => false);
    if (ok) return;
    await sleep(200);
  }
  throw new Error(`${what} did not answer at ${url}`);
}

// node_exporter's collectors for what rigtap's Linux bridge reads.
const sameSourcesCollectors = ['--collector.disable-defaults', '--collector.cpu', '--collector.meminfo',
  '--collector.hwmon', '--collector.thermal_zone', '--collector.powersupplyclass'];

/** Debian's prometheus-node-exporter with `args`; resolves with { child, url, port }. */
async function startNodeExporter(args = []) {
  const port = await freePort();
  const child = track(spawn('prometheus-node-exporter', [`--web.listen-address=127.0.0.1:${port}`, ...args], { stdio: 'ignore' }));
  const url = `http://127.0.0.1:${port}/`;
  await waitUntilAnswers(`${url}metrics`, 'prometheus-node-exporter');
  return { child, url, port };
}

/**
 * A real Prometheus with its own data folder, scraping every `jobs`
 * ({ job: ['127.0.0.1:port', ...] }) each `scrapeInterval`. Resolves with
 * { child, url, query(expr) -> result, stop() }.
 */
async function startPrometheus(jobs, { scrapeInterval = '15s' } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-bench-prometheus-'));
  const config = {
    // A scrape may take no longer than its interval.
    global: { scrape_interval: scrapeInterval, scrape_timeout: parseFloat(scrapeInterval) < 10 ? scrapeInterval : '10s' },
    scrape_configs: Object.entries(jobs).map(([job, targets]) => ({ job_name: job, static_configs: [{ targets }] })),
  };
  // JSON is YAML.
  fs.writeFileSync(path.join(dir, 'prometheus.yml'), JSON.stringify(config));
  const port = await freePort();
  const child = track(spawn('prometheus', [`--config.file=${path.join(dir, 'prometheus.yml')}`,
    `--storage.tsdb.path=${path.join(dir, 'data')}`, `--web.listen-address=127.0.0.1:${port}`], { stdio: 'ignore' }));
  const url = `http://127.0.0.1:${port}`;
  await waitUntilAnswers(`${url}/-/ready`, 'prometheus');
  const query = async (expr) => {
    const body = await (await fetch(`${url}/api/v1/query?query=${encodeURIComponent(expr)}`)).json();
    if (body.status !== 'success') throw new Error(`query ${expr}: ${JSON.stringify(body)}`);
    return body.data.result;
  };
  const stop = async () => {
    await stopProcess(child);
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return { child, url, port, query, stop };
}

/** SIGTERM, then SIGKILL after a while; resolves once it has exited. */
function stopProcess(child, graceMs = 10000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

const ticksPerSecond = 100;

/** A process's CPU time so far (every thread, seconds) and resident memory now (MiB), from /proc. */
function processUsage(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpuSeconds = (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
  const rssMiB = Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;
  return { cpuSeconds, rssMiB };
}

/**
 * A process's CPU time so far in seconds, to the nanosecond: the sum of its
 * live threads' time on a CPU (/proc/<pid>/task/<tid>/schedstat), where
 * /proc/<pid>/stat counts in ticks of 10 ms, too coarse for a process that
 * uses a few ms a scrape.
 */
function threadsCpuSeconds(pid) {
  let ns = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // A thread that ended between the listing and the read.
    }
  }
  return ns / 1e9;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

module.exports = {
  sleep, killAll, track, waitUntilAnswers, waitForLine, freePort, startServe, startNodeExporter, startPrometheus, stopProcess, processUsage,
  threadsCpuSeconds, sameSourcesCollectors, median,
};
