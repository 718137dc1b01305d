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
const { nowUs, median, batchSize, javaScriptThreadBatch, readyObject, timeAddon, timeJavaScriptThread } = require('./measure');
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

// Floor, addon and peer in rotating order, round after round, so that drift of
// the machine touches all three alike.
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
    addon: (count) => timeAddon(object, count),
    peer: async (count) => timePeer(peer, count),
  };
  const names = Object.keys(methods);
  const samples = Object.fromEntries(names.map((name) => [name, []]));
  const estimates = {};
  for (const name of names) estimates[name] = median(await methods[name](5));
  // The JavaScript thread's share, the addon's and the bare item's in turns.
  const callers = { addon: object, bare: bareItem };
  const javaScriptThread = Object.fromEntries(Object.keys(callers).map((name) => [name, { active: [], cpu: [], sync: [] }]));
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < names.length; i++) {
      const name = names[(round + i) % names.length];
      samples[name].push(...await methods[name](batchSize(estimates[name], roundBudgetMs)));
    }
    for (const name of round % 2 ? ['addon', 'bare'] : ['bare', 'addon']) {
      const { activeUs, cpuUs, syncTimes } = await timeJavaScriptThread(callers[name], javaScriptThreadBatch(estimates.addon, roundBudgetMs));
      javaScriptThread[name].active.push(activeUs);
      javaScriptThread[name].cpu.push(cpuUs);
      javaScriptThread[name].sync.push(...syncTimes);
    }
  }
  const floorPeakKiB = Number(await floor.ask('peak-rss'));
  floor.close();
  return {
    textBytes: Buffer.byteLength(addonText),
    medianUs: Object.fromEntries(names.map((name) => [name, median(samples[name])])),
    samples: Object.fromEntries(names.map((name) => [name, samples[name].length])),
    javaScriptThreadUs: median(javaScriptThread.addon.active),
    javaScriptThreadCpuUs: median(javaScriptThread.addon.cpu),
    syncCallUs: median(javaScriptThread.addon.sync),
    bareItem: {
      javaScriptThreadCpuUs: median(javaScriptThread.bare.cpu),
      syncCallUs: median(javaScriptThread.bare.sync),
    },
    floorPeakKiB,
  };
}

// Snapshots per second with `loops` dashboards polling at once, each with its
// object, each awaiting one status() after another.
async function throughput({ loopCounts, durationMs, warmupMs }) {
  const objects = [];
  for (let i = 0; i < Math.max(...loopCounts); i++) objects.push(await readyObject(rigtap));
  const poll = async (loops, ms) => {
    const end = performance.now() + ms;
    let snapshots = 0;
    const loop = async (object) => {
      while (performance.now() < end) {
        await object.status();
        snapshots++;
      }
    };
    const start = performance.now();
    await Promise.all(objects.slice(0, loops).map(loop));
    return (snapshots * 1000) / (performance.now() - start);
  };
  const perSecond = {};
  for (const loops of loopCounts) {
    await poll(loops, warmupMs);
    perSecond[loops] = await poll(loops, durationMs);
  }
  return { perSecond };
}

// From an init settling to the settling of a status() that waited for it.
async function waiting({ repetitions }) {
  const delays = [];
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
  }
  return { medianUs: median(delays), maxUs: Math.max(...delays) };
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
  const names = Object.keys(objects);
  const samples = Object.fromEntries(names.map((name) => [name, { roundTrip: [], active: [], cpu: [], sync: [] }]));
  const estimateUs = median(await timeAddon(objects.baseline, 5));
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < names.length; i++) {
      const name = names[(round + i) % names.length];
      samples[name].roundTrip.push(...await timeAddon(objects[name], batchSize(estimateUs, roundBudgetMs)));
      const { activeUs, cpuUs, syncTimes } = await timeJavaScriptThread(objects[name], javaScriptThreadBatch(estimateUs, roundBudgetMs));
      samples[name].active.push(activeUs);
      samples[name].cpu.push(cpuUs);
      samples[name].sync.push(...syncTimes);
    }
  }
  return Object.fromEntries(names.map((name) => [name, {
    roundTripUs: median(samples[name].roundTrip),
    javaScriptThreadUs: median(samples[name].active),
    javaScriptThreadCpuUs: median(samples[name].cpu),
    syncCallUs: median(samples[name].sync),
  }]));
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
