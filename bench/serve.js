#!/usr/bin/env node
// Where `rigtap serve` stands: /metrics at the 64-device scenario (the
// benchmark machines of test/js/support/machines.js) under 50 concurrent
// connections beside Debian's prometheus-node-exporter serving its own
// /metrics in the same run (Debian's wrk, rounds interleaved), the cost of
// rendering one snapshot here and with prom-client, and the serve process's
// CPU and resident memory at a 1 s interval on the 10-device scenario.
// Rendering is also timed with limits and alarm states, against the same
// snapshot without them in the same rounds: the goal is at most 1.25× with
// limits on the temperatures and fans (as a chip gives them, or a limits
// file for a vendor's library); limits on every reading of °C, V, RPM, A or W
// are information.
//
//   node bench/serve.js [--quick] [--minutes N] [--part render|load|process]
//
// --quick runs everything briefly, to keep this script working; its figures
// are not judged. The one goal is a ratio, p99 against node_exporter's in the
// same rounds; absolute figures are information. --minutes sets the length of the CPU and memory run
// (default 10); --part runs one of the three.
'use strict';
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
const promClient = require('prom-client');
const { renderReadings, renderSnapshot } = require('../js/metrics');
const { alarmsOfSnapshot } = require('../bin/format');
const { parseLimitsFile } = require('../js/limits');
const { unitOf } = require('../js/units');
const { typicalScenario } = require('../test/js/support/machines');
const {
  sleep, startServe: startRig, startNodeExporter, processUsage, median,
} = require('./processes');

const { values: options } = parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    minutes: { type: 'string', default: '10' },
    part: { type: 'string' },
  },
});
const counts = options.quick
  ? { rounds: 1, seconds: 1, renders: 5, watchMs: 6000, sampleMs: 2000 }
  : { rounds: 3, seconds: 10, renders: 200, watchMs: Number(options.minutes) * 60000, sampleMs: 10000 };
const connections = 50;
// Goals are ratios against what runs beside in the same run; a quick run
// judges nothing.
const verdict = (met) => (options.quick ? 'not judged' : met ? 'met' : 'NOT met');

const startServe = (scenarioFile) => startRig({ scenario: JSON.parse(fs.readFileSync(scenarioFile, 'utf8')), args: ['--interval', '1'] });

// wrk with the request Prometheus sends (or without gzip); its report parsed.
function load(url, encoding) {
  return new Promise((resolve, reject) => {
    const args = ['-t2', `-c${connections}`, `-d${counts.seconds}s`, '--latency',
      '-H', `Accept-Encoding: ${encoding}`, '-H', 'Accept: text/plain;version=0.0.4;q=0.5,*/*;q=0.1', `${url}metrics`];
    execFile('wrk', args, (error, stdout) => {
      if (error) {
        reject(error);
        return;
      }
      const ms = (text) => {
        const [, number, unit] = text.match(/([\d.]+)(us|ms|s)/);
        return Number(number) * { us: 1e-3, ms: 1, s: 1000 }[unit];
      };
      const errors = stdout.match(/Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/);
      const non2xx = stdout.match(/Non-2xx or 3xx responses: (\d+)/);
      resolve({
        rate: Number(stdout.match(/Requests\/sec:\s+([\d.]+)/)[1]),
        p50: ms(stdout.match(/ 50%\s+(\S+)/)[1]),
        p99: ms(stdout.match(/ 99%\s+(\S+)/)[1]),
        errors: (errors ? errors.slice(1).reduce((sum, n) => sum + Number(n), 0) : 0) + (non2xx ? Number(non2xx[1]) : 0),
      });
    });
  });
}

async function scrapeLoad(scenarioFile) {
  const rigtap = await startServe(scenarioFile);
  const exporter = await startNodeExporter();
  const servers = [['rigtap serve', rigtap.url], ['prometheus-node-exporter', exporter.url]];
  const targets = ['gzip', 'identity'].flatMap((encoding) => servers.map(([name, url]) => [name, url, encoding]));
  const results = new Map(targets.map(([name, , encoding]) => [`${name}|${encoding}`, []]));
  const bytes = new Map();
  for (const [name, url] of servers) {
    const plain = (await (await fetch(`${url}metrics`, { headers: { 'Accept-Encoding': 'identity' } })).arrayBuffer()).byteLength;
    const gzipped = await new Promise((resolve) => require('node:http').get(`${url}metrics`, { headers: { 'Accept-Encoding': 'gzip' } }, (res) => {
      let size = 0;
      res.on('data', (chunk) => { size += chunk.length; });
      res.on('end', () => resolve(size));
    }));
    bytes.set(name, `${(plain / 1024).toFixed(0)} KiB (gzip ${(gzipped / 1024).toFixed(0)} KiB)`);
  }
  for (let round = 0; round < counts.rounds; round++) {
    for (const [name, url, encoding] of round % 2 === 0 ? targets : [...targets].reverse()) {
      results.get(`${name}|${encoding}`).push(await load(url, encoding));
    }
  }
  rigtap.child.kill('SIGTERM');
  exporter.child.kill('SIGTERM');
  const rows = [];
  for (const [key, runs] of results) {
    const [name, encoding] = key.split('|');
    rows.push(`| ${name} | ${encoding} | ${bytes.get(name)} | ${median(runs.map((r) => r.rate)).toFixed(0)} `
      + `| ${median(runs.map((r) => r.p50)).toFixed(2)} ms | ${median(runs.map((r) => r.p99)).toFixed(2)} ms `
      + `| ${runs.reduce((sum, r) => sum + r.errors, 0)} |`);
  }
  const rigtapP99 = median(results.get('rigtap serve|gzip').map((r) => r.p99));
  const exporterP99 = median(results.get('prometheus-node-exporter|gzip').map((r) => r.p99));
  const rigtapRate = median(results.get('rigtap serve|gzip').map((r) => r.rate));
  rigtap.remove();
  return [
    `### /metrics, 64 devices, ${connections} connections, ${counts.rounds} rounds of ${counts.seconds} s each (medians)`,
    '',
    '| server | Accept-Encoding | body | requests/s | p50 | p99 | errors |',
    '|---|---|---|---|---|---|---|',
    ...rows,
    '',
    'gzip is what Prometheus asks for. node_exporter answers 503 past 40 requests at once (its --web.max-requests); those count as errors.',
    '',
    `${verdict(rigtapP99 <= exporterP99)}: with gzip, p99 / node_exporter's p99 ≤ 1 (${(rigtapP99 / exporterP99).toFixed(3)}); `
      + `${rigtapRate.toFixed(0)} scrapes/s (information: it moves with the machine's load)`,
  ].join('\n');
}

// A source for renderSnapshot with limits (max and crit, min for fans) on
// the readings whose unit is in `units`, as the scenario gives the units.
function limitedSource(snapshot, scenario, units) {
  const catalogue = new Map(scenario.devices.map(({ name, readings }) => [name, new Map(readings.map(({ label, unit }) => [label, unit]))]));
  const limits = {};
  for (const { name, readings } of scenario.devices) {
    for (const { label, unit, value } of readings) {
      if (!units.has(unit) || !(label in (snapshot[name] ?? {}))) continue;
      (limits[name] ??= {})[label] = unit === 'RPM' ? { min: 300 } : { max: value * 1.2 + 1, crit: value * 1.5 + 2 };
    }
  }
  const unitOf = (device, reading) => catalogue.get(device)?.get(reading) ?? '';
  return { ...alarmsOfSnapshot(snapshot, { catalogue, limitsFile: parseLimitsFile(JSON.stringify(limits)) }), unitOf };
}

// Median times of `renders`, taken in turn so that the machine's drift
// falls on each alike.
function interleaved(renders) {
  const times = renders.map(() => []);
  for (let i = 0; i < counts.renders; i++) {
    renders.forEach((render, which) => {
      const started = performance.now();
      render();
      times[which].push(performance.now() - started);
    });
  }
  return times.map(median);
}

// The ratio of rendering with limits to rendering without, each kept
// across renders as the metrics page keeps them.
function limitsCost(snapshot, scenarioFile) {
  const scenario = JSON.parse(fs.readFileSync(scenarioFile, 'utf8'));
  const typical = limitedSource(snapshot, scenario, new Set(['°C', 'RPM']));
  const every = limitedSource(snapshot, scenario, new Set(['°C', 'V', 'RPM', 'A', 'W']));
  const watched = (source) => Object.entries(snapshot).reduce((n, [device, readings]) => n + Object.keys(readings ?? {}).filter((reading) => source.isWatched(device, reading)).length, 0);
  const plain = { unitOf: typical.unitOf };
  const made = [new Map(), new Map()];
  const [without, withTypical, withEvery] = interleaved([
    () => renderSnapshot(snapshot, plain),
    () => renderSnapshot(snapshot, typical, made[0]),
    () => renderSnapshot(snapshot, every, made[1]),
  ]);
  const ratio = withTypical / without;
  return [
    `### Rendering it with limits and alarm states, median of ${counts.renders} taken in turn`,
    '',
    '| limits on | readings with limits | ms per snapshot | × without |',
    '|---|---|---|---|',
    `| none | 0 | ${without.toFixed(2)} | 1 |`,
    `| temperatures and fans | ${watched(typical)} | ${withTypical.toFixed(2)} | ${ratio.toFixed(3)} |`,
    `| every reading of °C, V, RPM, A, W | ${watched(every)} | ${withEvery.toFixed(2)} | ${(withEvery / without).toFixed(3)} |`,
    '',
    `${verdict(ratio <= 1.25)}: with limits on the temperatures and fans, ≤ 1.25× the time without (${ratio.toFixed(3)}); `
      + 'the other row is information: each reading with limits adds six lines to its one',
  ].join('\n');
}

// The same snapshot rendered by js/metrics.js and by prom-client's registry.
async function renderCost(scenarioFile) {
  const rigtap = await startServe(scenarioFile);
  const text = await (await fetch(`${rigtap.url}status.json`)).text();
  rigtap.child.kill('SIGTERM');
  rigtap.remove();
  const snapshot = JSON.parse(text);
  const timeOf = async (render) => {
    const times = [];
    let output;
    for (let i = 0; i < counts.renders; i++) {
      const started = performance.now();
      output = await render();
      times.push(performance.now() - started);
    }
    return { ms: median(times), output };
  };
  const ours = await timeOf(() => renderReadings(snapshot, unitOf));
  const registry = new promClient.Registry();
  const gauge = new promClient.Gauge({ name: 'rigtap_sensor_value', help: 'h', labelNames: ['device', 'sensor', 'unit'], registers: [registry] });
  const theirs = await timeOf(() => {
    gauge.reset();
    for (const [device, readings] of Object.entries(snapshot ?? {})) {
      for (const [sensor, value] of Object.entries(readings ?? {})) {
        if (typeof value === 'number' || value === null) gauge.set({ device, sensor, unit: unitOf(device, sensor) }, value ?? NaN);
      }
    }
    return registry.metrics();
  });
  const nan = new promClient.Registry();
  new promClient.Gauge({ name: 'x', help: 'h', registers: [nan] }).set(NaN);
  const merged = new promClient.Registry();
  const collide = new promClient.Gauge({ name: 'x', help: 'h', labelNames: ['device', 'sensor'], registers: [merged] });
  collide.set({ device: 'a,sensor:b', sensor: 'c' }, 1);
  collide.set({ device: 'a', sensor: 'b,sensor:c' }, 2);
  const series = (await merged.metrics()).split('\n').filter((line) => line.startsWith('x{')).length;
  return [
    `### Rendering one 64-device snapshot (${Object.values(snapshot).reduce((n, r) => n + Object.keys(r ?? {}).length, 0)} readings), median of ${counts.renders}`,
    '',
    '| renderer | ms per snapshot |',
    '|---|---|',
    `| js/metrics.js | ${ours.ms.toFixed(2)} |`,
    `| prom-client ${require('prom-client/package.json').version} (Gauge.set per reading, registry.metrics()) | ${theirs.ms.toFixed(2)} |`,
    '',
    `prom-client writes NaN as \`${(await nan.metrics()).split('\n').find((line) => line.startsWith('x '))}\`; `
      + `two label sets {device="a,sensor:b",sensor="c"} and {device="a",sensor="b,sensor:c"} give ${series} series.`,
    '',
    limitsCost(snapshot, scenarioFile),
  ].join('\n');
}

async function watchProcess(scenarioFile) {
  const rigtap = await startServe(scenarioFile);
  await sleep(2000);
  const first = processUsage(rigtap.child.pid);
  const started = performance.now();
  const samples = [first];
  // One scrape every 15 s, as a Prometheus would.
  while (performance.now() - started < counts.watchMs) {
    await fetch(`${rigtap.url}metrics`).then((response) => response.arrayBuffer());
    await sleep(Math.min(counts.sampleMs, counts.watchMs - (performance.now() - started)));
    samples.push(processUsage(rigtap.child.pid));
  }
  const seconds = (performance.now() - started) / 1000;
  const last = samples.at(-1);
  rigtap.child.kill('SIGTERM');
  rigtap.remove();
  const rss = samples.map((sample) => sample.rssMiB);
  // Resident memory in tenths of the run: flat means no trend across them.
  const tenths = Array.from({ length: 10 }, (_, i) => rss.slice(Math.floor(i * rss.length / 10), Math.floor((i + 1) * rss.length / 10)))
    .filter((part) => part.length > 0)
    .map((part) => Math.max(...part).toFixed(1));
  return [
    `### rigtap serve, 10 devices, 1 s interval, ${(seconds / 60).toFixed(1)} min`,
    '',
    `CPU: ${((last.cpuSeconds - first.cpuSeconds) / seconds * 100).toFixed(2)} % of one core (information); `
      + `resident memory: first ${rss[0].toFixed(1)} MiB, min ${Math.min(...rss).toFixed(1)}, max ${Math.max(...rss).toFixed(1)}, last ${rss.at(-1).toFixed(1)} MiB`
      + ` (${samples.length} samples); the highest of each tenth of the run: ${tenths.join(', ')} MiB`,
  ].join('\n');
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-bench-serve-'));
  try {
    const files = {};
    for (const devices of [10, 64]) {
      files[`${devices} devices`] = path.join(dir, `${devices}-devices.json`);
      fs.writeFileSync(files[`${devices} devices`], JSON.stringify(typicalScenario(devices)));
    }
    console.log(`${os.cpus()[0].model}, ${os.cpus().length} CPUs, Node ${process.version}${options.quick ? ' (quick: figures not judged)' : ''}\n`);
    const parts = { render: () => renderCost(files['64 devices']), load: () => scrapeLoad(files['64 devices']), process: () => watchProcess(files['10 devices']) };
    for (const [name, run] of Object.entries(parts)) {
      if (options.part === undefined || options.part === name) console.log(`${await run()}\n`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
