#!/usr/bin/env node
// Where status() stands: the addon against the same walk in C++ with no Node
// (the floor) and against the walk in JavaScript over koffi (the peer), plus
// JavaScript-thread time, throughput, the wait after an init and memory.
// Builds what it needs into build-bench/, prints Markdown tables and whether
// each target is met.
//
//   node bench/run.js [--quick] [--no-build] [--baseline ADDON]
//
// --quick runs every measurement with tiny counts, to keep this script working;
// its figures are not judged. --baseline compares this build's status() with
// another build's addon.node (say, a copy from before a change), interleaved
// in one process, and measures nothing else.
'use strict';
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { benchmarkOptions } = require('./options');
const { writeScenarios } = require('../test/js/support/machines');
const { makeSandbox } = require('../test/js/support/sandbox');

const root = path.resolve(__dirname, '..');
const options = benchmarkOptions();
const buildDir = path.join(root, 'build-bench');
const outputDir = path.join(buildDir, 'Release');

const counts = options.quick
  ? { rounds: 2, roundBudgetMs: 5, throughputMs: 100, warmupMs: 20, waits: 5, snapshots: 5 }
  : { rounds: 50, roundBudgetMs: 30, throughputMs: 1500, warmupMs: 300, waits: 60, snapshots: 200 };

function build() {
  execFileSync(process.execPath, [
    path.join(root, 'scripts', 'build.js'), '--build-dir', buildDir,
    '-D', 'RIGTAP_BENCHMARKS=ON', '-D', 'BUILD_TESTING=OFF', '-D', 'RIGTAP_STANDINS=ON',
    '--target', 'addon', '--target', 'standin_full', '--target', 'status_floor', '--target', 'bare_item',
  ], { stdio: ['ignore', 'ignore', 'inherit'] });
}

function probe(sandbox, mode, scenarioFile, input, env = {}) {
  const childEnv = {
    ...process.env,
    RIGTAP_ADDON_PATH: path.join(outputDir, 'addon.node'),
    RIGTAP_BARE_ITEM_PATH: path.join(outputDir, 'bare_item.node'),
    SENSORBRIDGE_SCENARIO: scenarioFile,
    ...env,
  };
  // The stand-in is cheapest without its call log.
  delete childEnv.SENSORBRIDGE_LOG;
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, 'probe.js'), mode, JSON.stringify(input)], {
      cwd: sandbox, env: childEnv, stdio: ['ignore', 'pipe', 'inherit'],
    });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.on('exit', (code) => {
      if (code === 0) resolve(JSON.parse(output));
      else reject(new Error(`probe ${mode} on ${path.basename(scenarioFile)} exited with ${code}`));
    });
  });
}

function machine() {
  const lscpu = execFileSync('lscpu', { encoding: 'utf8' });
  const field = (name) => (lscpu.match(new RegExp(`^${name}:\\s*(.+)$`, 'm')) || [])[1] || '?';
  return `${field('Model name')}, ${os.availableParallelism()} cores, Node ${process.version}, ${os.type()} ${os.release()}`;
}

const us = (value) => value.toFixed(value < 100 ? 1 : 0);
const ratio = (value) => value.toFixed(2);

function table(header, rows) {
  return [
    `| ${header.join(' | ')} |`,
    `|${header.map(() => '---').join('|')}|`,
    ...rows.map((row) => `| ${row.join(' | ')} |`),
  ].join('\n');
}

async function compareWithBaseline(sandbox, scenarios) {
  const rows = [];
  for (const scenario of scenarios) {
    const { candidate: a, baseline: b } = await probe(sandbox, 'compare', scenario.file,
      { baselinePath: options.baseline, rounds: counts.rounds, roundBudgetMs: counts.roundBudgetMs });
    rows.push([scenario.name,
      us(b.roundTripUs), us(a.roundTripUs), us(a.roundTripUs - b.roundTripUs),
      us(b.javaScriptThreadUs), us(a.javaScriptThreadUs), us(b.javaScriptThreadCpuUs), us(a.javaScriptThreadCpuUs),
      us(b.syncCallUs), us(a.syncCallUs)]);
  }
  console.log(`## This build against ${options.baseline} (medians in µs, interleaved)\n`);
  console.log(table(['scenario', 'status() before', 'status() now', 'change',
    'JS thread before', 'JS thread now', 'JS CPU before', 'JS CPU now', 'sync call before', 'sync call now'], rows));
}

async function main() {
  if (!options['no-build']) build();
  const sandbox = makeSandbox('full', outputDir);
  const scenarios = writeScenarios(path.join(sandbox, 'scenarios'));
  if (options.baseline) {
    await compareWithBaseline(sandbox, scenarios);
    fs.rmSync(sandbox, { recursive: true, force: true });
    return;
  }
  const typical = (devices) => scenarios.find((scenario) => scenario.devices === devices && !scenario.dense);
  const floorPath = path.join(outputDir, 'status_floor');

  console.log(`# status() benchmark${options.quick ? ' (quick: figures not judged)' : ''}\n`);
  console.log(`Machine: ${machine()}\n`);

  const latency = [];
  for (const scenario of scenarios) {
    const result = await probe(sandbox, 'latency', scenario.file,
      { floorPath, rounds: counts.rounds, roundBudgetMs: counts.roundBudgetMs });
    latency.push({ scenario, ...result });
  }
  console.log('## Median time per snapshot (µs), floor, addon and peer interleaved\n');
  console.log(table(
    ['scenario', 'text bytes', 'floor', 'addon', 'peer', 'addon/floor', 'addon−floor', 'peer/addon',
      'JS thread/call', 'JS CPU/call', 'sync call', 'bare item JS CPU/call', 'bare item sync call'],
    latency.map(({ scenario, textBytes, medianUs: m, javaScriptThreadUs, javaScriptThreadCpuUs, syncCallUs, bareItem }) => [
      scenario.name, textBytes, us(m.floor), us(m.addon), us(m.peer), ratio(m.addon / m.floor),
      us(m.addon - m.floor), ratio(m.peer / m.addon), us(javaScriptThreadUs), us(javaScriptThreadCpuUs), us(syncCallUs),
      us(bareItem.javaScriptThreadCpuUs), us(bareItem.syncCallUs),
    ])));
  console.log('\nJS thread/call: event-loop active time per awaited status() (the call, the completion, the' +
    ' promise\'s reactions and any wait for a lock on the way); JS CPU/call: the JavaScript thread\'s CPU time' +
    ' for the same; sync call: the synchronous status() call alone. Bare item: the same walk in the least' +
    ' Node-API promise item (bench/bare_item.cc), timed in turns with the addon: what one pool trip with this' +
    ' text costs the JavaScript thread on this machine.\n');

  const throughputScenario = typical(10).file;
  const poolSizes = [4, 8];
  const loopCounts = [1, 2, 4, 8];
  const throughput = {};
  for (const poolSize of poolSizes) {
    throughput[poolSize] = (await probe(sandbox, 'throughput', throughputScenario,
      { loopCounts, durationMs: counts.throughputMs, warmupMs: counts.warmupMs },
      { UV_THREADPOOL_SIZE: String(poolSize) })).perSecond;
  }
  console.log('## Throughput, 10 devices (snapshots per second; × one loop)\n');
  console.log(table(['UV_THREADPOOL_SIZE', ...loopCounts.map((loops) => `${loops} loop${loops > 1 ? 's' : ''}`)],
    poolSizes.map((poolSize) => [poolSize, ...loopCounts.map((loops) => {
      const rate = throughput[poolSize][loops];
      return `${rate.toFixed(0)} (${(rate / throughput[poolSize][1]).toFixed(2)}×)`;
    })])));

  const wait = await probe(sandbox, 'waiting', throughputScenario, { repetitions: counts.waits });
  console.log(`\n## From an init settling to a waiting status() settling, 10 devices\n\nmedian ${us(wait.medianUs)} µs,` +
    ` max ${us(wait.maxUs)} µs over ${counts.waits} inits\n`);

  const memory = [];
  for (const scenario of scenarios) {
    memory.push({ scenario, ...await probe(sandbox, 'memory', scenario.file, { snapshots: counts.snapshots }) });
  }
  console.log(`## Peak resident memory (MiB) over ${counts.snapshots} snapshots in a row\n`);
  const mib = (kib) => (kib / 1024).toFixed(1);
  console.log(table(['scenario', 'text bytes', 'addon process idle', 'addon process peak', 'peak − idle', 'floor process peak'],
    memory.map(({ scenario, textBytes, idleKiB, peakKiB }, i) => [
      scenario.name, textBytes, mib(idleKiB), mib(peakKiB), mib(peakKiB - idleKiB), mib(latency[i].floorPeakKiB),
    ])));

  const row = (devices) => latency.find(({ scenario }) => scenario === typical(devices));
  const at = (devices) => row(devices).medianUs;
  const ten = row(10);
  // A JavaScript-thread goal shown beside the bare item's figure for it.
  const besideBare = (figure, bareFigure) => `${us(figure)} µs; bare item ${us(bareFigure)} µs`;
  const enoughCores = os.availableParallelism() >= 4;
  const targets = [
    ['addon/floor at 10 devices ≤ 1.15', at(10).addon / at(10).floor <= 1.15, ratio(at(10).addon / at(10).floor)],
    ['addon/floor at 64 devices ≤ 1.05', at(64).addon / at(64).floor <= 1.05, ratio(at(64).addon / at(64).floor)],
    ['addon − floor at 1 device ≤ 50 µs', at(1).addon - at(1).floor <= 50, `${us(at(1).addon - at(1).floor)} µs`],
    ['JS thread per call at 10 devices ≤ 30 µs', ten.javaScriptThreadUs <= 30, `${us(ten.javaScriptThreadUs)} µs`],
    ['JS CPU per call at 10 devices ≤ 15 µs', ten.javaScriptThreadCpuUs <= 15,
      besideBare(ten.javaScriptThreadCpuUs, ten.bareItem.javaScriptThreadCpuUs)],
    ['JS CPU per call at 64 devices ≤ 30 µs', row(64).javaScriptThreadCpuUs <= 30,
      besideBare(row(64).javaScriptThreadCpuUs, row(64).bareItem.javaScriptThreadCpuUs)],
    ...[10, 64].map((devices) => [`sync call at ${devices} devices ≤ 5 µs`, row(devices).syncCallUs <= 5,
      besideBare(row(devices).syncCallUs, row(devices).bareItem.syncCallUs)]),
    ['peer/addon at 10 devices ≥ 12', at(10).peer / at(10).addon >= 12, ratio(at(10).peer / at(10).addon)],
    ['waiting status() settles ≤ 5 ms after its init', wait.medianUs <= 5000, `${us(wait.medianUs)} µs`],
    ...poolSizes.map((poolSize) => {
      const scale = throughput[poolSize][4] / throughput[poolSize][1];
      return [`4 loops ≥ 3× one loop, pool of ${poolSize}`, enoughCores ? scale >= 3 : null, `${scale.toFixed(2)}×`];
    }),
  ];
  console.log('\n## Targets\n');
  for (const [name, met, figure] of targets) {
    let verdict = met ? 'pass' : 'miss';
    if (options.quick) verdict = 'not judged';
    else if (met === null) verdict = 'not judged (fewer than 4 cores)';
    console.log(`- ${verdict}: ${name} (${figure})`);
  }
  fs.rmSync(sandbox, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
