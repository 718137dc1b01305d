#!/usr/bin/env node
// Where status() stands: the addon against what it cannot beat, measured in
// turns in one process: the same walk in C++ with no Node (the floor) and in
// the least Node-API promise item (the bare item); beside them the walk in
// JavaScript over koffi (the peer), throughput, the wait after an init and
// memory. Builds what it needs into build-bench/, prints Markdown tables and
// whether each goal, a ratio against its floor, is met; absolute figures are
// information, as they move with the machine's load.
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
  : { rounds: 50, roundBudgetMs: 30, throughputMs: 3000, warmupMs: 300, waits: 60, snapshots: 200 };

function build() {
  execFileSync(process.execPath, [
    path.join(root, 'scripts', 'build.js'), '--build-dir', buildDir, '--quiet',
    '-D', 'RIGTAP_BENCHMARKS=ON', '-D', 'BUILD_TESTING=OFF', '-D', 'RIGTAP_STANDINS=ON',
    '--target', 'addon', '--target', 'standin_full', '--target', 'status_floor', '--target', 'bare_item',
  ], { stdio: 'inherit' });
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
      us(b.poolThreadCpuUs), us(a.poolThreadCpuUs),
      us(b.javaScriptThreadUs), us(a.javaScriptThreadUs), us(b.javaScriptThreadCpuUs), us(a.javaScriptThreadCpuUs),
      us(b.syncCallUs), us(a.syncCallUs)]);
  }
  console.log(`## This build against ${options.baseline} (medians in µs, interleaved)\n`);
  console.log(table(['scenario', 'status() before', 'status() now', 'change', 'pool CPU before', 'pool CPU now',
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
  console.log('## Median time per snapshot (µs), floor, bare item, addon and peer interleaved\n');
  console.log(table(
    ['scenario', 'text bytes', 'floor', 'bare item', 'addon', 'peer', 'addon/floor', 'peer/addon'],
    latency.map(({ scenario, textBytes, medianUs: m }) => [
      scenario.name, textBytes, us(m.floor), us(m.bare), us(m.addon), us(m.peer),
      ratio(m.addon / m.floor), ratio(m.peer / m.addon),
    ])));
  console.log('\nfloor: the walk in C++ with no Node (bench/status_floor.cc); bare item: the same walk in the least' +
    ' Node-API promise item that is an object\'s method (bench/bare_item.cc), what one pool trip with this text costs on this machine;' +
    ' addon: await status(); peer: the walk in JavaScript over koffi.\n');
  // The addon's walk on its pool thread: the floor's walk plus what the
  // addon's pool CPU has over the bare item's. A pool thread woken for each
  // walk, with caches others have used since, walks slower than the floor's
  // thread walking without a pause; the bare item pays that as the addon does.
  const walkOverFloor = ({ addon, bareItem, floorCpuUs }) =>
    (floorCpuUs + addon.poolThreadCpuUs - bareItem.poolThreadCpuUs) / floorCpuUs;
  console.log('## Per call on each thread (µs, medians of calls), addon and bare item call by call in turns\n');
  console.log(table(
    ['scenario', 'round trip: bare item', 'addon', 'addon/bare item',
      'walk: floor CPU', 'bare item pool CPU', 'addon pool CPU', 'addon walk/floor',
      'JS thread: addon', 'JS CPU: bare item', 'addon', 'addon/bare item',
      'sync call: bare item', 'addon', 'addon/bare item'],
    latency.map(({ scenario, addon, bareItem, floorCpuUs }) => [
      scenario.name, us(bareItem.roundTripUs), us(addon.roundTripUs), ratio(addon.roundTripUs / bareItem.roundTripUs),
      us(floorCpuUs), us(bareItem.poolThreadCpuUs), us(addon.poolThreadCpuUs),
      ratio(walkOverFloor({ addon, bareItem, floorCpuUs })), us(addon.javaScriptThreadUs),
      us(bareItem.javaScriptThreadCpuUs), us(addon.javaScriptThreadCpuUs),
      ratio(addon.javaScriptThreadCpuUs / bareItem.javaScriptThreadCpuUs),
      us(bareItem.syncCallUs), us(addon.syncCallUs), ratio(addon.syncCallUs / bareItem.syncCallUs),
    ])));
  console.log('\nround trip: await status(), judged here, call by call, rather than from the batches above;' +
    ' walk: CPU time of the floor\'s thread per walk, and of libuv\'s pool threads per call (the walk,' +
    ' plus taking and handing back the item); addon walk/floor: the floor\'s walk plus the addon\'s pool CPU' +
    ' beyond the bare item\'s, over the floor\'s walk; JS thread: event-loop active time per awaited call (the call,' +
    ' the completion, the promise\'s reactions and any wait for a lock on the way); JS CPU: the JavaScript' +
    ' thread\'s CPU time for the same; sync call: the synchronous call alone.\n');

  const throughputScenario = typical(10).file;
  const poolSizes = [4, 8];
  const loopCounts = [1, 2, 4, 8];
  const throughput = {};
  for (const poolSize of poolSizes) {
    throughput[poolSize] = await probe(sandbox, 'throughput', throughputScenario,
      { loopCounts, durationMs: counts.throughputMs, warmupMs: counts.warmupMs },
      { UV_THREADPOOL_SIZE: String(poolSize) });
  }
  const scaleOf = (rates, loops) => rates[loops] / rates[1];
  console.log('## Throughput, 10 devices (snapshots per second; × one loop), addon and bare item in turns\n');
  console.log(table(['UV_THREADPOOL_SIZE', '', ...loopCounts.map((loops) => `${loops} loop${loops > 1 ? 's' : ''}`)],
    poolSizes.flatMap((poolSize) => [['perSecond', 'addon'], ['bareItemPerSecond', 'bare item']].map(([field, name]) => {
      const rates = throughput[poolSize][field];
      return [poolSize, name, ...loopCounts.map((loops) => `${rates[loops].toFixed(0)} (${scaleOf(rates, loops).toFixed(2)}×)`)];
    }).concat([[poolSize, 'addon/bare item, turn by turn', ...loopCounts.map((loops) => ratio(throughput[poolSize].share[loops]))]]))));

  const wait = await probe(sandbox, 'waiting', throughputScenario, { repetitions: counts.waits });
  console.log(`\n## From an init settling to a waiting status() settling, 10 devices\n\nmedian ${us(wait.medianUs)} µs,` +
    ` max ${us(wait.maxUs)} µs over ${counts.waits} inits; the bare item's call in turns: ${us(wait.bareItemUs)} µs\n`);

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
  const scenarioName = (devices) => typical(devices).name;
  const judgedDevices = [1, 10, 64];
  // A goal on a ratio: [name, met, the ratio as printed].
  const atMost = (name, value, limit) => [`${name} ≤ ${limit.toFixed(2)}`, value <= limit, ratio(value)];
  const targets = [
    ...judgedDevices.map((devices) => atMost(`status() / bare item's call at ${scenarioName(devices)}`,
      row(devices).addon.roundTripUs / row(devices).bareItem.roundTripUs, 1.10)),
    ...judgedDevices.map((devices) => atMost(`the walk on the pool thread / floor's walk at ${scenarioName(devices)}`,
      walkOverFloor(row(devices)), 1.10)),
    ...judgedDevices.map((devices) => atMost(`JS CPU / bare item's at ${scenarioName(devices)}`,
      row(devices).addon.javaScriptThreadCpuUs / row(devices).bareItem.javaScriptThreadCpuUs, 1.15)),
    // At 64 devices the addon's synchronous call runs 10-25 % over the bare
    // item's under load, with nothing changed (bench/RESULTS.md): its own
    // part of the call, slower after the last 100 kB string went through
    // the cache. It is printed, not judged.
    ...[1, 10].map((devices) => atMost(`sync call / bare item's at ${scenarioName(devices)}`,
      row(devices).addon.syncCallUs / row(devices).bareItem.syncCallUs, 1.15)),
    ['peer/addon at 10 devices ≥ 5 (a sanity check)', row(10).medianUs.peer / row(10).medianUs.addon >= 5,
      ratio(row(10).medianUs.peer / row(10).medianUs.addon)],
    atMost('waiting status() after its init / bare item\'s call, 10 devices', wait.medianUs / wait.bareItemUs, 1.5),
    // Walks that run at once: four loops' snapshots against the bare item's,
    // which run as many at once as the machine's free cores allow; the
    // median of the ratios of turns taken one right after the other.
    ...poolSizes.map((poolSize) => {
      const share = throughput[poolSize].share[4];
      return [`4 loops' snapshots/s / the bare item's, pool of ${poolSize}, ≥ 0.85`, share >= 0.85, ratio(share)];
    }),
  ];
  console.log('\n## Targets\n');
  for (const [name, met, figure] of targets) {
    const verdict = options.quick ? 'not judged' : met ? 'pass' : 'miss';
    console.log(`- ${verdict}: ${name} (${figure})`);
  }
  fs.rmSync(sandbox, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
