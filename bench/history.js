#!/usr/bin/env node
// The history store against its bounds: resident memory and heap over a
// simulated 24 hours of walks at a 1 s interval (the clock driven, not
// waited for), each against the same run without history, at 10 and 64
// devices of 60 readings; the cost of recording a walk against a plain loop
// over the same numbers, interleaved in one process; and a save and a load
// of the 24 hours. Each measurement runs in a child process of its own.
//
//   node bench/history.js [--quick]
//
// --quick simulates a few minutes instead of a day, to keep this script
// working; its figures are not judged.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance, monitorEventLoopDelay } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
const { median } = require('./measure');

const day = 86400;
const readingsPerDevice = 60;

// Walks of `devices` devices: values that wander as sensors' do, in
// thousandths, a tenth of them Yes/No. A few snapshot objects are reused
// with new values, as the sampler parses a new one at each walk.
function makeWalks(devices) {
  const template = {};
  for (let d = 0; d < devices; d++) {
    const readings = {};
    for (let r = 0; r < readingsPerDevice; r++) readings[`Reading ${r} of kind ${r % 7}`] = r % 10 === 9 ? 'No' : 0;
    template[`Device ${d}: model ${d % 5}`] = readings;
  }
  const text = JSON.stringify(template);
  const pool = Array.from({ length: 8 }, () => JSON.parse(text));
  const levels = new Float64Array(devices * readingsPerDevice).map((_, i) => 20 + (i % 50) * 10);
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  return (i) => {
    const snapshot = pool[i % pool.length];
    let n = 0;
    for (const device in snapshot) {
      const readings = snapshot[device];
      for (const reading in readings) {
        if (typeof readings[reading] === 'string') readings[reading] = random() < 0.01 ? 'Yes' : 'No';
        else {
          levels[n] = Math.max(0, levels[n] + (random() - 0.5) * 2);
          readings[reading] = Math.round(levels[n] * 1000) / 1000;
        }
        n++;
      }
    }
    return snapshot;
  };
}

async function settle() {
  for (let i = 0; i < 4; i++) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

const mib = (bytes) => bytes / 1048576;
const start = Date.UTC(2026, 0, 1);

// One day (or `walks`) of walks, with or without history; memory after.
async function memoryChild({ devices, withHistory, walks }) {
  const { History } = require('../js/history');
  const next = makeWalks(devices);
  let kept = 0;
  const history = withHistory ? new History() : null;
  for (let i = 0; i < walks; i++) {
    const snapshot = next(i);
    if (history) history.record({ time: start + i * 1000, snapshot, durationMs: 1 });
    else kept += Object.keys(snapshot).length;
  }
  await settle();
  const usage = process.memoryUsage();
  const result = {
    rssMiB: mib(usage.rss), heapUsedMiB: mib(usage.heapUsed), arrayBuffersMiB: mib(usage.arrayBuffers),
    peakRssMiB: process.resourceUsage().maxRSS / 1024, historyMiB: history ? mib(history.memoryBytes) : 0, kept,
  };
  if (history) Object.assign(result, await saveAndLoad(history, devices));
  return result;
}

// The longest the event loop is blocked (ms) and how long it is busy while
// `work` runs.
async function blocking(work) {
  const delay = monitorEventLoopDelay({ resolution: 1 });
  const busy = performance.eventLoopUtilization();
  delay.enable();
  const began = performance.now();
  const result = await work();
  const ms = performance.now() - began;
  delay.disable();
  return { result, ms, busyMs: performance.eventLoopUtilization(busy).active, longestBlockMs: delay.max / 1e6 };
}

// The floor of a save: the same number of bytes written in pieces of the
// same size to a file, flushed; nothing summed, nothing laid out.
async function plainWrite(file, bytes) {
  const piece = Buffer.alloc(600 * 1024, 7);
  const handle = await fs.promises.open(file, 'w');
  for (let at = 0; at < bytes; at += piece.length) await handle.write(piece, 0, Math.min(piece.length, bytes - at));
  await handle.sync();
  await handle.close();
}

// Saves of what the day left, in turns with the floor, and a load: how
// long, how much the JavaScript thread worked and the longest it was
// blocked (the median of the turns). serve --state saves once a minute.
async function saveAndLoad(history, devices) {
  const { saveHistory, loadHistory } = require('../js/history-file');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-bench-'));
  const file = path.join(folder, 'state');
  const saves = [];
  const floors = [];
  for (let turn = 0; turn < 5; turn++) {
    saves.push(await blocking(() => saveHistory(file, history, { machine: { id: 'bench' } })));
    floors.push(await blocking(() => plainWrite(path.join(folder, 'floor'), saves[0].result.bytes)));
  }
  const middle = (runs, field) => median(runs.map((run) => run[field]));
  const peakRssAfterSaveMiB = process.resourceUsage().maxRSS / 1024;
  const loadBegan = performance.now();
  const loaded = await loadHistory(file, { machine: { id: 'bench' } });
  const loadMs = performance.now() - loadBegan;
  const same = JSON.stringify(loaded.query({ device: 'Device 0: model 0' })) === JSON.stringify(history.query({ device: 'Device 0: model 0' }));
  fs.rmSync(folder, { recursive: true, force: true });
  return {
    fileMiB: mib(saves[0].result.bytes), saveMs: middle(saves, 'ms'), saveThreadMs: middle(saves, 'busyMs'), saveLongestBlockMs: middle(saves, 'longestBlockMs'),
    floorLongestBlockMs: middle(floors, 'longestBlockMs'), floorThreadMs: middle(floors, 'busyMs'), loadMs, loadedSame: same, peakRssAfterSaveMiB, devices,
  };
}

// Walks recorded against the floor (a plain loop that reads every value of
// the same snapshot into an array by place), in turns, after a warm-up that
// fills both tiers' blocks.
async function costChild({ devices, rounds, walksPerRound, warmup }) {
  const { History } = require('../js/history');
  const next = makeWalks(devices);
  const history = new History();
  const floorRow = new Float64Array(devices * readingsPerDevice);
  const floor = (snapshot) => {
    let n = 0;
    for (const device in snapshot) {
      const readings = snapshot[device];
      for (const reading in readings) {
        const value = readings[reading];
        floorRow[n++] = typeof value === 'number' ? value : value === 'Yes' ? 1 : 0;
      }
    }
  };
  let i = 0;
  for (; i < warmup; i++) history.record({ time: start + i * 1000, snapshot: next(i), durationMs: 1 });
  const recordTimes = [];
  const floorTimes = [];
  for (let round = 0; round < rounds; round++) {
    for (let w = 0; w < walksPerRound; w++, i++) {
      const snapshot = next(i);
      let began = performance.now();
      floor(snapshot);
      floorTimes.push(performance.now() - began);
      began = performance.now();
      history.record({ time: start + i * 1000, snapshot, durationMs: 1 });
      recordTimes.push(performance.now() - began);
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  const sorted = [...recordTimes].sort((a, b) => a - b);
  const percentile = (share) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
  return {
    floorUs: median(floorTimes) * 1000, recordUs: median(recordTimes) * 1000,
    recordP99Us: percentile(0.99) * 1000, recordMaxUs: sorted.at(-1) * 1000, walks: recordTimes.length,
  };
}

function child(kind, input) {
  const output = execFileSync(process.execPath, ['--expose-gc', __filename, '--child', kind, JSON.stringify(input)], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 20,
  });
  return JSON.parse(output);
}

function table(header, rows) {
  return [`| ${header.join(' | ')} |`, `|${header.map(() => '---').join('|')}|`, ...rows.map((row) => `| ${row.join(' | ')} |`)].join('\n');
}

function machine() {
  const cpu = os.cpus()[0]?.model ?? '?';
  return `${cpu}, ${os.availableParallelism()} cores, Node ${process.version}, ${os.type()} ${os.release()}, load average ${os.loadavg()[0].toFixed(1)}`;
}

function main() {
  const { values: options } = parseArgs({ options: { quick: { type: 'boolean', default: false }, child: { type: 'string' } }, allowPositionals: true });
  if (options.child) {
    const input = JSON.parse(process.argv.at(-1));
    const body = options.child === 'memory' ? memoryChild : costChild;
    body(input).then((result) => process.stdout.write(JSON.stringify(result)));
    return;
  }
  const walks = options.quick ? 600 : day;
  const cost = options.quick ? { rounds: 3, walksPerRound: 20, warmup: 100 } : { rounds: 60, walksPerRound: 100, warmup: 4000 };
  const bounds = { 10: 16, 64: 96 };
  console.log(`# History benchmark${options.quick ? ' (quick: figures not judged)' : ''}\n`);
  console.log(`Machine: ${machine()}\n`);
  const targets = [];
  const memoryRows = [];
  const saveRows = [];
  for (const devices of [10, 64]) {
    const without = child('memory', { devices, withHistory: false, walks });
    const withHistory = child('memory', { devices, withHistory: true, walks });
    const rss = withHistory.rssMiB - without.rssMiB;
    const peak = withHistory.peakRssMiB - without.peakRssMiB;
    memoryRows.push([`${devices} × ${readingsPerDevice}`, walks, withHistory.historyMiB.toFixed(1), rss.toFixed(1),
      (withHistory.heapUsedMiB - without.heapUsedMiB).toFixed(1), (withHistory.arrayBuffersMiB - without.arrayBuffersMiB).toFixed(1),
      peak.toFixed(1), (withHistory.peakRssAfterSaveMiB - without.peakRssMiB).toFixed(1), bounds[devices]]);
    saveRows.push([`${devices} × ${readingsPerDevice}`, withHistory.fileMiB.toFixed(1), withHistory.saveMs.toFixed(0),
      withHistory.saveThreadMs.toFixed(0), withHistory.floorThreadMs.toFixed(0), withHistory.saveLongestBlockMs.toFixed(1), withHistory.floorLongestBlockMs.toFixed(1),
      withHistory.loadMs.toFixed(0), withHistory.loadedSame ? 'yes' : 'NO']);
    if (devices === 10) {
      const ratio = withHistory.saveLongestBlockMs / withHistory.floorLongestBlockMs;
      targets.push(['longest block of the event loop in a save at 10 devices ≤ 2 × that of writing the same bytes', ratio <= 2,
        `${ratio.toFixed(1)} ×, ${withHistory.saveLongestBlockMs.toFixed(1)} ms`]);
    }
    targets.push([`resident memory with history − without, ${devices} devices, 24 h ≤ ${bounds[devices]} MiB`, rss <= bounds[devices], `${rss.toFixed(1)} MiB`]);
    const peakWithSave = withHistory.peakRssAfterSaveMiB - without.peakRssMiB;
    targets.push([`peak resident memory with − without, a save included, ${devices} devices ≤ ${bounds[devices]} MiB`, peakWithSave <= bounds[devices], `${peakWithSave.toFixed(1)} MiB`]);
    targets.push([`the loaded history equals the saved one, ${devices} devices`, withHistory.loadedSame, withHistory.loadedSame ? 'equal' : 'different']);
  }
  console.log(`## Memory after ${walks} walks at 1 s (MiB; with history − without, after full collections)\n`);
  console.log(table(['devices × readings', 'walks', 'history arrays', 'resident', 'heap used', 'array buffers', 'peak resident', 'peak resident with a save', 'bound'], memoryRows));
  console.log('\n## A save and a load of what those walks left (median of 5 saves, in turns with the floor: the same bytes written plainly)\n');
  console.log(table(['devices × readings', 'file MiB', 'save ms', 'JS thread busy ms', 'floor busy ms', 'longest block ms', 'floor longest block ms', 'load ms', 'loaded = saved'], saveRows));
  const costRows = [];
  for (const devices of [10, 64]) {
    const result = child('cost', { devices, ...cost });
    costRows.push([`${devices} × ${readingsPerDevice}`, result.walks, result.floorUs.toFixed(1), result.recordUs.toFixed(1),
      (result.recordUs / result.floorUs).toFixed(1), result.recordP99Us.toFixed(1), (result.recordP99Us / result.floorUs).toFixed(1), result.recordMaxUs.toFixed(0)]);
    if (devices === 64) {
      targets.push(['record per walk at 64 devices, median ≤ 10 × the floor', result.recordUs / result.floorUs <= 10, `${(result.recordUs / result.floorUs).toFixed(1)} ×, ${result.recordUs.toFixed(0)} µs`]);
      targets.push(['record per walk at 64 devices, 99th percentile ≤ 20 × the floor', result.recordP99Us / result.floorUs <= 20, `${(result.recordP99Us / result.floorUs).toFixed(1)} ×, ${result.recordP99Us.toFixed(0)} µs`]);
    }
  }
  console.log('\n## Recording a walk (µs; floor: a plain loop over the same values, in turns)\n');
  console.log(table(['devices × readings', 'walks', 'floor median', 'record median', 'record / floor', 'record p99', 'p99 / floor', 'record max'], costRows));
  console.log('\n## Targets\n');
  for (const [name, met, figure] of targets) console.log(`- ${options.quick ? 'not judged' : met ? 'pass' : 'miss'}: ${name} (${figure})`);
}

main();
