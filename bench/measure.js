'use strict';
// Timing helpers shared by the probes.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { performance } = require('node:perf_hooks');

const nowUs = () => performance.now() * 1000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// How many calls fill a share of a round, from an estimate of one call.
const batchSize = (estimateUs, budgetMs) => Math.max(3, Math.min(200, Math.round((budgetMs * 1000) / estimateUs)));

async function readyObject(rigtap) {
  const object = new rigtap();
  assert.equal(await object.init(1), true, 'the stand-in library did not start');
  return object;
}

async function timeAddon(object, count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = nowUs();
    await object.status();
    times.push(nowUs() - start);
  }
  return times;
}

// CPU time of a thread in µs, from its schedstat, where Linux tells it: up to
// the thread's last sleep, so it suits a thread that sleeps between the
// readings. The files stay open: opening one for every reading cost tens of
// µs.
const tasks = '/proc/self/task';
const schedstatBytes = Buffer.alloc(128);
const openThreadCpu = (id) => fs.openSync(`${tasks}/${id}/schedstat`, 'r');
const threadCpuUsOf = (fd) => {
  const length = fs.readSync(fd, schedstatBytes, 0, schedstatBytes.length, 0);
  return Number(schedstatBytes.toString('latin1', 0, length).split(' ')[0]) / 1000;
};

// libuv makes its pool's threads all at once, for the first work item; every
// thread that was not there when this module loaded is one of them. Their CPU
// time is the items' walks, plus what a pool thread spends on taking and
// handing back an item. They sleep once an item is handed back.
const threadsBeforeThePool = new Set(fs.existsSync(tasks) ? fs.readdirSync(tasks) : []);
let poolThreadFds;
function poolThreadsCpuUs() {
  if (!fs.existsSync(tasks)) return NaN;
  if (poolThreadFds === undefined) {
    const ids = fs.readdirSync(tasks).filter((id) => !threadsBeforeThePool.has(id));
    const poolSize = Number(process.env.UV_THREADPOOL_SIZE) || 4;
    assert.equal(ids.length, poolSize, `expected the ${poolSize} pool threads to be the only new threads`);
    poolThreadFds = ids.map(openThreadCpu);
  }
  return poolThreadFds.reduce((sum, fd) => sum + threadCpuUsOf(fd), 0);
}

// A shuffler whose draws are the same in every run (mulberry32).
function seededShuffle(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t ^= t + Math.imul(t ^ (t >>> 7), 61 | t);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
  return (items) => {
    const order = [...items];
    for (let i = order.length - 1; i > 0; i--) {
      const j = Math.floor(next() * (i + 1));
      [order[i], order[j]] = [order[j], order[i]];
    }
    return order;
  };
}

// Calls of each caller per round of threadTurns: enough for a stable median.
const javaScriptThreadBatch = (estimateUs, budgetMs) => Math.max(20, batchSize(estimateUs, budgetMs));

// The callers' awaited calls one after another in turns, each timed on its
// own: the round trip to the end of its await, the JavaScript thread's CPU
// from just before the call to just after the await (threadCpuUs reads the
// calling thread's clock, which counts up to the moment it is read), the
// loop's active time (it is idle only while it waits in the poll), the
// synchronous call, and the pool threads' CPU, where the walk runs. Calls in
// turns meet the same state of the machine. Their order in each turn is drawn
// at random: libuv wakes its idle pool threads in turn, so a fixed
// alternation would hand each caller's calls to the same threads every time,
// and waking one pool thread here costs up to 15 % more than waking another
// (the vCPU it sleeps on).
function threadTurns(callers, threadCpuUs) {
  const names = Object.keys(callers);
  const shuffled = seededShuffle(0x5eed);
  const samples = Object.fromEntries(names.map((name) => [name, { roundTrip: [], active: [], cpu: [], pool: [], sync: [] }]));
  async function timeOne(name) {
    const sample = samples[name];
    const poolBefore = poolThreadsCpuUs();
    const loopBefore = performance.eventLoopUtilization();
    const cpuBefore = threadCpuUs();
    const start = nowUs();
    const pending = callers[name].status();
    sample.sync.push(nowUs() - start);
    await pending;
    sample.roundTrip.push(nowUs() - start);
    sample.cpu.push(threadCpuUs() - cpuBefore);
    sample.active.push(performance.eventLoopUtilization(loopBefore).active * 1000);
    sample.pool.push(poolThreadsCpuUs() - poolBefore);
  }
  return {
    async take(count) {
      for (let i = 0; i < count; i++) {
        for (const name of shuffled(names)) await timeOne(name);
      }
    },
    medians: (name) => ({
      roundTripUs: median(samples[name].roundTrip),
      javaScriptThreadUs: median(samples[name].active),
      javaScriptThreadCpuUs: median(samples[name].cpu),
      poolThreadCpuUs: median(samples[name].pool),
      syncCallUs: median(samples[name].sync),
    }),
  };
}

module.exports = { nowUs, median, batchSize, javaScriptThreadBatch, readyObject, timeAddon, threadTurns };
