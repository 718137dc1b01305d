'use strict';
// One measurement in a process of its own, started by bench/run.js in a folder
// whose lib/ holds the stand-in library and with SENSORBRIDGE_SCENARIO set:
//
//   node bench/probe.js MODE INPUT_JSON
//
// Prints one JSON line with the figures. Modes: latency, throughput, waiting,
// memory, compare (see each function).
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const readline = require('node:readline');
const { nowUs, median, batchSize, javaScriptThreadBatch, readyObject, timeAddon, threadTurns } = require('./measure');
const { openPeer } = require('./peer');

const { rigtap } = require(process.env.RIGTAP_ADDON_PATH);
// The same walk in the least Node-API promise item (bench/bare_item.cc).
const bareItem = require(process.env.RIGTAP_BARE_ITEM_PATH);
const libraryPath = path.resolve('lib', 'SensorBridge64.so');

// The C++ floor as a child that answers one line per command.
function startFloor(floorPath) {
  const child = spawn(floorPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const ask = async (command) => {
    child.stdin.write(`${command}\n`);
    const { value, done } = await lines.next();
    if (done) throw new Error(`status_floor ended on "${command}"`);
    return value;
  };
  return {
    ask,
    async walkTimesUs(count) {
      return (await ask(`time ${count}`)).split(' ').map((ns) => Number(ns) / 1000);
    },
    // The floor thread's CPU time per walk, over count walks.
    async walksCpuUs(count) {
      return Number(await ask(`cpu ${count}`)) / 1000 / count;
    },
    close() { child.stdin.end(); },
  };
}

function timePeer(peer, count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = nowUs();
    peer.status();
    times.push(nowUs() - start);
  }
  return times;
}

// Floor, bare item, addon and peer in rotating order, round after round, so
// that drift of the machine touches them alike.
async function latency({ floorPath, rounds, roundBudgetMs }) {
  const object = await readyObject(rigtap);
  const peer = openPeer(libraryPath);
  const floor = startFloor(floorPath);
  assert.equal(await floor.ask('start 1'), 'true');
  assert.equal(bareItem.start(1), true);

  const addonText = await object.status();
  assert.equal(await floor.ask('text'), addonText, 'the floor and the addon disagree');
  assert.equal(await bareItem.status(), addonText, 'the bare item and the addon disagree');
  assert.deepEqual(JSON.parse(peer.status()), JSON.parse(addonText), 'the peer and the addon disagree');

  const methods = {
    floor: (count) => floor.walkTimesUs(count),
    bare: (count) => timeAddon(bareItem, count),
    addon: (count) => timeAddon(object, count),
    peer: async (count) => timePeer(peer, count),
  };
  const names = Object.keys(methods);
  const samples = Object.fromEntries(names.map((name) => [name, []]));
  const estimates = {};
  for (const name of names) estimates[name] = median(await methods[name](5));
  // The threads' share, call by call in turns: the addon's and the bare
  // item's on the JavaScript thread and the pool's; and the floor's walks on
  // its thread.
  const threads = threadTurns({ addon: object, bare: bareItem }, bareItem.threadCpuUs);
  const floorCpu = [];
  const threadBatch = javaScriptThreadBatch(estimates.addon, roundBudgetMs);
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < names.length; i++) {
      const name = names[(round + i) % names.length];
      samples[name].push(...await methods[name](batchSize(estimates[name], roundBudgetMs)));
    }
    await threads.take(threadBatch);
    floorCpu.push(await floor.walksCpuUs(threadBatch));
  }
  const floorPeakKiB = Number(await floor.ask('peak-rss'));
  floor.close();
  return {
    textBytes: Buffer.byteLength(addonText),
    medianUs: Object.fromEntries(names.map((name) => [name, median(samples[name])])),
    samples: Object.fromEntries(names.map((name) => [name, samples[name].length])),
    addon: threads.medians('addon'),
    bareItem: threads.medians('bare'),
    floorCpuUs: median(floorCpu),
    floorPeakKiB,
  };
}

// Snapshots per second with `loops` dashboards polling at once, each with its
// object, each awaiting one status() after another; in turns, as many loops
// awaiting the bare item's calls, which no item can outrun on this machine as
// its free cores stand.
async function throughput({ loopCounts, durationMs, warmupMs }) {
  const objects = [];
  for (let i = 0; i < Math.max(...loopCounts); i++) objects.push(await readyObject(rigtap));
  assert.equal(bareItem.start(1), true);
  const poll = async (callers, ms) => {
    const end = performance.now() + ms;
    let snapshots = 0;
    const loop = async (caller) => {
      while (performance.now() < end) {
        await caller.status();
        snapshots++;
      }
    };
    const start = performance.now();
    await Promise.all(callers.map(loop));
    return (snapshots * 1000) / (performance.now() - start);
  };
  // Short turns of each, one right after the other: a burst of other work on
  // the machine then lands in a pair or two. The share is the median of the
  // pairs' ratios: on a machine with more runnable threads than cores, the
  // cores left free change from one tenth of a second to the next, more than
  // between the two turns of a pair.
  const turns = 30;
  const perSecond = {};
  const bareItemPerSecond = {};
  const share = {};
  for (const loops of loopCounts) {
    const sides = { addon: objects.slice(0, loops), bare: Array(loops).fill(bareItem) };
    const rates = { addon: [], bare: [] };
    for (const callers of Object.values(sides)) await poll(callers, warmupMs);
    for (let turn = 0; turn < turns; turn++) {
      for (const side of turn % 2 ? ['bare', 'addon'] : ['addon', 'bare']) {
        rates[side].push(await poll(sides[side], durationMs / turns));
      }
    }
    perSecond[loops] = median(rates.addon);
    bareItemPerSecond[loops] = median(rates.bare);
    share[loops] = median(rates.addon.map((rate, turn) => rate / rates.bare[turn]));
  }
  return { perSecond, bareItemPerSecond, share };
}

// From an init settling to the settling of a status() that waited for it,
// and in turns the round trip of the bare item's call, which the wait
// cannot beat: one pool trip with the walk.
async function waiting({ repetitions }) {
  assert.equal(bareItem.start(1), true);
  const delays = [];
  const bareTrips = [];
  for (let i = 0; i < repetitions; i++) {
    const object = new rigtap();
    let initSettled = 0;
    let statusSettled = 0;
    const status = object.status().then(() => { statusSettled = nowUs(); });
    const init = object.init(1).then((started) => {
      initSettled = nowUs();
      assert.equal(started, true);
    });
    await Promise.all([status, init]);
    delays.push(statusSettled - initSettled);
    bareTrips.push(...await timeAddon(bareItem, 1));
  }
  return { medianUs: median(delays), maxUs: Math.max(...delays), bareItemUs: median(bareTrips) };
}

// Resident memory of a process that takes snapshots one after another.
async function memory({ snapshots }) {
  const object = await readyObject(rigtap);
  const idleKiB = process.memoryUsage().rss / 1024;
  let textBytes = 0;
  for (let i = 0; i < snapshots; i++) textBytes = (await object.status()).length;
  return { idleKiB, peakKiB: process.resourceUsage().maxRSS, textBytes };
}

// This build's status() against another build's (an addon.node from before a
// change), interleaved in one process; both must give the same text.
async function compare({ baselinePath, rounds, roundBudgetMs }) {
  const objects = {
    candidate: await readyObject(rigtap),
    baseline: await readyObject(require(path.resolve(baselinePath)).rigtap),
  };
  assert.equal(await objects.candidate.status(), await objects.baseline.status(), 'the two builds disagree');
  const threads = threadTurns(objects, bareItem.threadCpuUs);
  const batch = javaScriptThreadBatch(median(await timeAddon(objects.baseline, 5)), roundBudgetMs);
  for (let round = 0; round < rounds; round++) await threads.take(batch);
  return Object.fromEntries(Object.keys(objects).map((name) => [name, threads.medians(name)]));
}

const modes = { latency, throughput, waiting, memory, compare };

(async () => {
  const [mode, input] = process.argv.slice(2);
  const result = await modes[mode](JSON.parse(input));
  process.stdout.write(`${JSON.stringify(result)}\n`);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
