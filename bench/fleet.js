#!/usr/bin/env node
// A fleet on one machine: N `rigtap serve` processes on the stand-in, each a
// rig of D devices (test/js/support/machines.js), scraped by one real
// Prometheus every 15 s. Measures what Prometheus holds and costs (head
// series, samples appended per second, resident memory, CPU) and what each
// exporter costs (CPU, resident memory), for docs/fleet.md.
//
//   node bench/fleet.js [--rigs 100] [--devices 10,64] [--minutes 10] [--spare-mib 1024] [--quick]
//
// --devices takes one count or several: the rigs are shared out among them.
// Rigs are added while the machine keeps --spare-mib of memory available
// (1 GiB by default); the report says how many it held. --quick runs three
// rigs of 10 devices scraped every second for a few scrapes, to keep this
// script working.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const { performance } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
const { typicalScenario } = require('../test/js/support/machines');
const {
  sleep, killAll, startServe, startPrometheus, stopProcess, processUsage, median,
} = require('./processes');

const { values: options } = parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    rigs: { type: 'string', default: '100' },
    devices: { type: 'string', default: '10,64' },
    minutes: { type: 'string', default: '10' },
    'spare-mib': { type: 'string', default: '1024' },
  },
});
const plan = options.quick
  ? { rigs: 3, devices: [10], scrapeInterval: '1s', warmUpMs: 3000, runMs: 5000, sampleMs: 1000 }
  : {
    rigs: Number(options.rigs),
    devices: options.devices.split(',').map(Number),
    scrapeInterval: '15s',
    // Two scrapes of every rig before the window opens.
    warmUpMs: 35000,
    runMs: Number(options.minutes) * 60000,
    sampleMs: 15000,
  };
if (!(plan.rigs > 0) || plan.devices.some((count) => !(count > 0)) || !(plan.runMs > 0)) {
  console.error('usage: node bench/fleet.js [--rigs N] [--devices D[,D...]] [--minutes M] [--quick]');
  process.exit(2);
}
// Rigs start this many at a time.
const batch = 10;

const availableMiB = () => Number(fs.readFileSync('/proc/meminfo', 'utf8').match(/MemAvailable:\s+(\d+)/)[1]) / 1024;

// The figures Prometheus gives of itself, from its own /metrics.
async function prometheusFigures(url) {
  const text = await (await fetch(`${url}/metrics`)).text();
  // Summed over its labels (samples appended count floats and histograms
  // apart); a counter is absent until its first sample.
  const value = (name) => [...text.matchAll(new RegExp(`^${name}(?:\\{[^}]*\\})? (\\S+)$`, 'gm'))]
    .reduce((sum, match) => sum + Number(match[1]), 0);
  return {
    headSeries: value('prometheus_tsdb_head_series'),
    samplesAppended: value('prometheus_tsdb_head_samples_appended_total'),
    heapInUseMiB: value('go_memstats_heap_inuse_bytes') / 1048576,
  };
}

const fixed = (value, digits) => (Number.isFinite(value) ? value.toFixed(digits) : 'n/a');

async function main() {
  const scenarios = new Map(plan.devices.map((count) => [count, typicalScenario(count)]));
  const rigs = [];
  let stoppedBy = null;
  for (let next = 0; next < plan.rigs && stoppedBy === null; next += batch) {
    if (availableMiB() < Number(options['spare-mib'])) {
      stoppedBy = `memory: ${availableMiB().toFixed(0)} MiB available`;
      break;
    }
    const wanted = Array.from({ length: Math.min(batch, plan.rigs - next) }, (_, i) => plan.devices[(next + i) % plan.devices.length]);
    const started = await Promise.all(wanted.map(async (devices) => ({ devices, ...(await startServe({ scenario: scenarios.get(devices) })) })));
    rigs.push(...started);
  }
  const prometheus = await startPrometheus({ rigtap: rigs.map((rig) => `127.0.0.1:${rig.port}`) }, { scrapeInterval: plan.scrapeInterval });
  try {
    await sleep(plan.warmUpMs);
    const first = rigs.map((rig) => processUsage(rig.child.pid));
    const firstPrometheus = processUsage(prometheus.child.pid);
    const firstFigures = await prometheusFigures(prometheus.url);
    const rss = rigs.map(() => []);
    const prometheusRss = [];
    const headSeries = [];
    const started = performance.now();
    while (performance.now() - started < plan.runMs) {
      await sleep(Math.min(plan.sampleMs, plan.runMs - (performance.now() - started)));
      rigs.forEach((rig, index) => rss[index].push(processUsage(rig.child.pid).rssMiB));
      prometheusRss.push(processUsage(prometheus.child.pid).rssMiB);
      headSeries.push((await prometheusFigures(prometheus.url)).headSeries);
    }
    const seconds = (performance.now() - started) / 1000;
    const lastPrometheus = processUsage(prometheus.child.pid);
    const lastFigures = await prometheusFigures(prometheus.url);
    const up = await prometheus.query('sum(up)');
    const scrapeSeconds = await prometheus.query('avg(avg_over_time(scrape_duration_seconds[5m]))');
    const cpu = rigs.map((rig, index) => ((processUsage(rig.child.pid).cpuSeconds - first[index].cpuSeconds) / seconds) * 100);
    const samplesPerSecond = (lastFigures.samplesAppended - firstFigures.samplesAppended) / seconds;
    const series = Math.max(...headSeries);
    const prometheusRssMax = Math.max(...prometheusRss);
    const rows = plan.devices.map((devices) => {
      const of = rigs.map((rig, index) => index).filter((index) => rigs[index].devices === devices);
      if (of.length === 0) return `| ${devices} | 0 | | | | |`;
      const rssOf = of.map((index) => Math.max(...rss[index]));
      const cpuOf = of.map((index) => cpu[index]);
      return `| ${devices} | ${of.length} | ${fixed(median(cpuOf), 3)} | ${fixed(Math.max(...cpuOf), 3)} | ${fixed(median(rssOf), 1)} | ${fixed(Math.max(...rssOf), 1)} |`;
    });
    console.log([
      `${os.cpus()[0].model}, ${os.cpus().length} CPUs, ${(os.totalmem() / 2 ** 30).toFixed(0)} GiB, load average `
        + `${os.loadavg().map((n) => n.toFixed(1)).join(' ')}, Node ${process.version}${options.quick ? ' (quick: a check of the script)' : ''}`,
      '',
      `### ${rigs.length} rigs (devices ${plan.devices.join(', ')}) scraped every ${plan.scrapeInterval} by one Prometheus, ${(seconds / 60).toFixed(1)} min`
        + `${stoppedBy ? ` (stopped adding rigs at ${rigs.length}: ${stoppedBy})` : ''}`,
      '',
      '| Prometheus | |',
      '|---|---|',
      `| targets up | ${up[0]?.value[1] ?? 0} of ${rigs.length} |`,
      `| head series (prometheus_tsdb_head_series, highest) | ${series} |`,
      `| samples appended per second | ${fixed(samplesPerSecond, 0)} |`,
      `| resident memory, highest | ${fixed(prometheusRssMax, 0)} MiB |`,
      `| Go heap in use at the end | ${fixed(lastFigures.heapInUseMiB, 0)} MiB |`,
      `| resident memory per head series | ${fixed((prometheusRssMax * 1048576) / series, 0)} B |`,
      `| CPU | ${fixed(((lastPrometheus.cpuSeconds - firstPrometheus.cpuSeconds) / seconds) * 100, 2)} % of a core |`,
      `| scrape duration, mean | ${fixed(Number(scrapeSeconds[0]?.value[1]) * 1000, 1)} ms |`,
      '',
      '| devices a rig | rigs | exporter CPU, % of a core, median | max | resident MiB, median | max |',
      '|---|---|---|---|---|---|',
      ...rows,
    ].join('\n'));
  } finally {
    await prometheus.stop();
    await Promise.all(rigs.map(async (rig) => {
      await stopProcess(rig.child);
      rig.remove();
    }));
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
  killAll();
});
