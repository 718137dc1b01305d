#!/usr/bin/env node
// What a rig costs beside node_exporter: one real Prometheus scrapes, every
// 15 s, `rigtap serve` at its defaults (its pace following what is asked)
// on this machine's Linux bridge and on the stand-in at 10 devices, the
// bridge at the fixed paces of --interval 15 and --interval 1 (the default
// before), and Debian's prometheus-node-exporter restricted to the sources
// the bridge reads and with its default collectors; beside them a plain
// client, as curl is one (a connection a scrape, gzip asked, any format),
// scrapes another rig on the bridge and another node_exporter on the same
// sources at the same interval. Each process's CPU time (its threads' time
// on a CPU, /proc/<pid>/task/*/schedstat) over the run, its resident memory
// every scrape, and the walks of each rig (rigtap_walks_total).
//
//   node bench/cost.js [--quick] [--minutes N] [--node-options "..."] [--baseline DIR]
//
// --quick scrapes every second for a few seconds, to keep this script
// working; its figures are not judged. --node-options are given to node
// before the command of both rigs. --baseline DIR runs one more rig on the
// bridge with the js/ and bin/ of another checkout (the lever measured
// against it in the same run).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
const { History } = require('../js/history');
const { typicalScenario } = require('../test/js/support/machines');
const { spawn } = require('node:child_process');
const http = require('node:http');
const zlib = require('node:zlib');
const {
  sleep, killAll, track, freePort, waitUntilAnswers, startServe, startNodeExporter, startPrometheus, stopProcess, processUsage, threadsCpuSeconds,
  sameSourcesCollectors,
} = require('./processes');

const { values: options } = parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    minutes: { type: 'string', default: '10' },
    'node-options': { type: 'string', default: '' },
    baseline: { type: 'string' },
  },
});
const plan = options.quick
  ? { scrapeInterval: '1s', warmUpMs: 3000, runMs: 6000, sampleMs: 1000 }
  : { scrapeInterval: '15s', warmUpMs: 30000, runMs: Number(options.minutes) * 60000, sampleMs: 15000 };
const verdict = (met) => (options.quick ? 'not judged' : met ? 'met' : 'NOT met');
// Resident memory of a rig at 10 devices besides its history; the history's
// own bound at 10 devices (bench/RESULTS.md, history) is added where the
// server keeps one.
const rssBoundMiB = 45;
const historyBoundMiB = 16;

// What Node itself takes: a server that answers every request with a line.
async function startBareServer() {
  const port = await freePort();
  const script = `require('node:http').createServer((req, res) => res.end('up 1\\n')).listen(${port}, '127.0.0.1')`;
  const child = track(spawn(process.execPath, ['-e', script], { stdio: 'ignore' }));
  await waitUntilAnswers(`http://127.0.0.1:${port}/`, 'the bare server');
  return { child, port };
}

// What the history's typed arrays take for the rig's readings.
async function historyArraysMiB(url) {
  const history = new History();
  history.record({ time: Date.now(), snapshot: await fetch(`${url}status.json`).then((response) => response.json()) });
  return history.memoryBytes / 1048576;
}

/**
 * A scraper as curl is one, for each of `urls` every `intervalMs`: a new
 * connection each time, gzip asked, any format. walks(url) is how many
 * walks the rig made between two of its scrapes (rigtap_walks_total).
 */
function plainScraper(urls, intervalMs) {
  const walksSeen = new Map(urls.map((url) => [url, []]));
  const scrape = (url) => new Promise((resolve) => {
    const req = http.get(`${url}metrics`, { agent: false, headers: { accept: '*/*', 'accept-encoding': 'gzip' } }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const body = Buffer.concat(chunks);
        const text = res.headers['content-encoding'] === 'gzip' ? zlib.gunzipSync(body).toString() : body.toString();
        const walks = /^rigtap_walks_total (\d+)$/m.exec(text);
        if (walks) walksSeen.get(url).push(Number(walks[1]));
        resolve();
      });
    });
    req.on('error', resolve);
  });
  const timer = setInterval(() => urls.forEach(scrape), intervalMs);
  urls.forEach(scrape);
  return {
    stop: () => clearInterval(timer),
    walks: (url) => {
      const seen = walksSeen.get(url);
      return seen.length < 2 ? NaN : (seen.at(-1) - seen[0]) / (seen.length - 1);
    },
  };
}

function withBaseline(pkg, dir) {
  for (const folder of ['js', 'bin']) {
    fs.rmSync(path.join(pkg.packageDir, folder), { recursive: true, force: true });
    fs.cpSync(path.join(dir, folder), path.join(pkg.packageDir, folder), { recursive: true });
  }
}

async function main() {
  const nodeOptions = options['node-options'].split(' ').filter(Boolean);
  const rigs = [
    ['rigtap serve, Linux bridge (this machine)', { bridge: true, nodeOptions }],
    ['rigtap serve, stand-in, 10 devices', { scenario: typicalScenario(10), nodeOptions }],
    ['rigtap serve --interval 15, Linux bridge', { bridge: true, nodeOptions, args: ['--interval', '15'] }],
    ['rigtap serve --interval 1 (the fixed default before), Linux bridge', { bridge: true, nodeOptions, args: ['--interval', '1'] }],
  ];
  if (options.baseline) rigs.push([`rigtap serve, Linux bridge, ${options.baseline}`, { bridge: true, prepare: (pkg) => withBaseline(pkg, options.baseline) }]);
  const processes = [];
  for (const [name, how] of rigs) processes.push({ name, rigtap: true, ...(await startServe(how)) });
  processes.push({ name: 'node_exporter, same sources', ...(await startNodeExporter(sameSourcesCollectors)) });
  processes.push({ name: 'bare Node HTTP server (the floor of any Node exporter)', ...(await startBareServer()) });
  processes.push({ name: 'node_exporter, default collectors', ...(await startNodeExporter()) });
  const jobs = Object.fromEntries(processes.map((p, index) => [`target${index}`, [`127.0.0.1:${p.port}`]]));
  const plain = [
    { name: 'rigtap serve, Linux bridge, plain client', rigtap: true, ...(await startServe({ bridge: true, nodeOptions })) },
    { name: 'node_exporter, same sources, plain client', ...(await startNodeExporter(sameSourcesCollectors)) },
  ];
  const prometheus = await startPrometheus(jobs, { scrapeInterval: plan.scrapeInterval });
  const scraper = plainScraper(plain.map((p) => p.url), parseFloat(plan.scrapeInterval) * 1000);
  processes.push(...plain);
  const prometheusStarted = performance.now();
  try {
    await sleep(plan.warmUpMs);
    const first = processes.map((p) => threadsCpuSeconds(p.child.pid));
    const rss = processes.map(() => []);
    const started = performance.now();
    while (performance.now() - started < plan.runMs) {
      await sleep(Math.min(plan.sampleMs, plan.runMs - (performance.now() - started)));
      processes.forEach((p, index) => rss[index].push(processUsage(p.child.pid).rssMiB));
    }
    const seconds = (performance.now() - started) / 1000;
    const last = processes.map((p) => threadsCpuSeconds(p.child.pid));
    const prometheusCpu = processUsage(prometheus.child.pid);
    const scrapes = await prometheus.query('avg_over_time(scrape_duration_seconds[1h])');
    const samples = await prometheus.query('scrape_samples_scraped');
    // Walks between two scrapes, from what Prometheus scraped over the run (asking the rigs would walk them).
    const range = `${Math.floor(seconds)}s`;
    const walksPerScrape = await prometheus.query(`(max_over_time(rigtap_walks_total[${range}]) - min_over_time(rigtap_walks_total[${range}]))`
      + ` / (count_over_time(rigtap_walks_total[${range}]) - 1)`);
    const ofJob = (result, index) => Number(result.find((r) => r.metric.job === `target${index}`)?.value[1] ?? NaN);
    const history = await fetch(`${processes[1].url}history.json`).then((response) => response.ok, () => false);
    const historyMiB = history ? await historyArraysMiB(processes[1].url) : 0;
    const rows = processes.map((p, index) => {
      const cpu = ((last[index] - first[index]) / seconds) * 100;
      const byPlain = plain.includes(p);
      const walks = p.rigtap ? (byPlain ? scraper.walks(p.url) : ofJob(walksPerScrape, index)) : null;
      return {
        name: p.name, cpu, rssMax: Math.max(...rss[index]), rssLast: rss[index].at(-1),
        scrapeMs: byPlain ? NaN : ofJob(scrapes, index) * 1000, series: byPlain ? NaN : ofJob(samples, index), walks,
      };
    });
    const [bridgeRig, standinRig, paced, everySecond] = rows;
    const floor = rows.find((row) => row.name.startsWith('bare Node'));
    const exporter = rows.find((row) => row.name === 'node_exporter, same sources');
    const [plainRig, plainExporter] = rows.slice(-2);
    const bound = rssBoundMiB + (history ? historyBoundMiB : 0);
    console.log([
      `${os.cpus()[0].model}, ${os.cpus().length} CPUs, load average ${os.loadavg().map((n) => n.toFixed(1)).join(' ')}, Node ${process.version}`
        + `${options.quick ? ' (quick: figures not judged)' : ''}`,
      '',
      `### One Prometheus scraping every ${plan.scrapeInterval}, ${(seconds / 60).toFixed(1)} min`
        + `${nodeOptions.length ? ` (rigs with node ${nodeOptions.join(' ')})` : ''}`,
      '',
      '| process | CPU, % of a core | resident MiB, max | last | scrape ms (mean) | samples a scrape | walks a scrape |',
      '|---|---|---|---|---|---|---|',
      ...rows.map((row) => `| ${row.name} | ${row.cpu.toFixed(3)} | ${row.rssMax.toFixed(1)} | ${row.rssLast.toFixed(1)} `
        + `| ${Number.isNaN(row.scrapeMs) ? '' : row.scrapeMs.toFixed(2)} | ${Number.isNaN(row.series) ? '' : row.series} | ${row.walks === null ? '' : row.walks.toFixed(2)} |`),
      '',
      `Prometheus itself: ${((prometheusCpu.cpuSeconds / ((performance.now() - prometheusStarted) / 1000)) * 100).toFixed(2)} % of a core since its start (information).`,
      `${verdict(bridgeRig.cpu <= exporter.cpu)}: rigtap serve's CPU on the bridge / node_exporter's on the same sources ≤ 1, scraped by Prometheus `
        + `(${(bridgeRig.cpu / exporter.cpu).toFixed(2)})`,
      `${verdict(plainRig.cpu <= plainExporter.cpu)}: the same, scraped by a plain client (${(plainRig.cpu / plainExporter.cpu).toFixed(2)})`,
      `${verdict(standinRig.rssMax <= bound)}: rigtap serve's resident memory at 10 devices ≤ ${bound} MiB `
        + `(${standinRig.rssMax.toFixed(1)} MiB; ${history ? `with its history, ${rssBoundMiB} + ${historyBoundMiB}` : 'the server keeps no history'}; `
        + `a bare Node HTTP server: ${floor.rssMax.toFixed(1)} MiB)`,
      `information: beyond a bare Node HTTP server it holds ${(standinRig.rssMax - floor.rssMax).toFixed(1)} MiB at 10 devices, `
        + `of which the history's arrays are ${historyMiB.toFixed(1)} MiB`,
      `information: CPU / node_exporter's at --interval 15: ${(paced.cpu / exporter.cpu).toFixed(2)}; `
        + `at --interval 1: ${(everySecond.cpu / exporter.cpu).toFixed(2)}`,
    ].join('\n'));
  } finally {
    scraper.stop();
    await prometheus.stop();
    for (const p of processes) {
      await stopProcess(p.child);
      p.remove?.();
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
  killAll();
});
