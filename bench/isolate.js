#!/usr/bin/env node
// What running the library in a process of its own costs: `rigtap serve
// --isolate` beside `rigtap serve --no-isolate`, side by side in one run on
// the stand-in at 10 devices, each walking every second (--interval 1) and
// scraped every second. CPU time of each rig over the run with its walker
// (every thread of both processes), and resident memory every second:
// resident (RSS) and proportional (PSS, shared pages split between the
// processes that map them) summed over the rig's processes.
//
//   node bench/isolate.js [--quick] [--minutes N]
//
// The bar for making --isolate the default: at most 3 MiB more resident
// memory and at most 5 % more CPU than the in-process rig of the same run.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const { performance } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
const { typicalScenario } = require('../test/js/support/machines');
const {
  sleep, killAll, startServe, stopProcess, processUsage, median,
} = require('./processes');

const { values: options } = parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    minutes: { type: 'string', default: '3' },
  },
});
const plan = options.quick ? { warmUpMs: 2000, runMs: 5000 } : { warmUpMs: 15000, runMs: Number(options.minutes) * 60000 };
const verdict = (met) => (options.quick ? 'not judged' : met ? 'met' : 'NOT met');
const extraMiBBound = 3;
const cpuRatioBound = 1.05;

// The rig's process and its children (the walker).
function rigPids(pid) {
  const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  return [pid, ...children];
}

function pssMiB(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(rollup.match(/^Pss:\s+(\d+)/m)[1]) / 1024;
}

function rigUsage(pid) {
  const pids = rigPids(pid);
  const usages = pids.map(processUsage);
  return {
    processes: pids.length,
    cpuSeconds: usages.reduce((sum, usage) => sum + usage.cpuSeconds, 0),
    rssMiB: usages.reduce((sum, usage) => sum + usage.rssMiB, 0),
    pssMiB: pids.reduce((sum, each) => sum + pssMiB(each), 0),
  };
}

async function main() {
  const rigs = [
    { name: 'rigtap serve --no-isolate', args: ['--no-isolate'] },
    { name: 'rigtap serve --isolate', args: ['--isolate'] },
  ];
  for (const rig of rigs) Object.assign(rig, await startServe({ scenario: typicalScenario(10), args: ['--interval', '1', ...rig.args] }));
  try {
    await sleep(plan.warmUpMs);
    const first = rigs.map((rig) => rigUsage(rig.child.pid));
    const samples = rigs.map(() => []);
    const started = performance.now();
    while (performance.now() - started < plan.runMs) {
      // A scrape of each, as Prometheus would, then the memory of each.
      await Promise.all(rigs.map((rig) => fetch(`${rig.url}metrics`).then((response) => response.text())));
      rigs.forEach((rig, index) => samples[index].push(rigUsage(rig.child.pid)));
      await sleep(1000);
    }
    const seconds = (performance.now() - started) / 1000;
    const rows = rigs.map((rig, index) => {
      const last = rigUsage(rig.child.pid);
      return {
        name: rig.name,
        processes: last.processes,
        cpu: ((last.cpuSeconds - first[index].cpuSeconds) / seconds) * 100,
        rss: median(samples[index].map((sample) => sample.rssMiB)),
        pss: median(samples[index].map((sample) => sample.pssMiB)),
      };
    });
    const [inProcess, isolated] = rows;
    console.log([
      `${os.cpus()[0].model}, ${os.cpus().length} CPUs, load average ${os.loadavg().map((n) => n.toFixed(1)).join(' ')}, Node ${process.version}`
        + `${options.quick ? ' (quick: figures not judged)' : ''}`,
      '',
      `### The library in a process of its own, stand-in at 10 devices, a walk and a scrape every second, ${(seconds / 60).toFixed(1)} min`,
      '',
      '| rig | processes | CPU, % of a core | resident MiB (median, summed) | proportional MiB (median, summed) |',
      '|---|---|---|---|---|',
      ...rows.map((row) => `| ${row.name} | ${row.processes} | ${row.cpu.toFixed(3)} | ${row.rss.toFixed(1)} | ${row.pss.toFixed(1)} |`),
      '',
      `${verdict(isolated.rss - inProcess.rss <= extraMiBBound)}: --isolate's resident memory beyond the in-process rig's ≤ ${extraMiBBound} MiB `
        + `(${(isolated.rss - inProcess.rss).toFixed(1)} MiB, the walker's shared pages counted again; proportional: ${(isolated.pss - inProcess.pss).toFixed(1)} MiB)`,
      `${verdict(isolated.cpu / inProcess.cpu <= cpuRatioBound)}: --isolate's CPU / the in-process rig's ≤ ${cpuRatioBound} `
        + `(${(isolated.cpu / inProcess.cpu).toFixed(3)})`,
    ].join('\n'));
  } finally {
    for (const rig of rigs) {
      await stopProcess(rig.child);
      rig.remove?.();
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
  killAll();
});
