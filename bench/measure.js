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

// CPU time of a thread in µs, from its schedstat, where Linux tells it. The
// files stay open: opening one for every reading cost tens of µs, which short
// batches of slow calls then counted per call.
const tasks = '/proc/self/task';
const schedstatBytes = Buffer.alloc(128);
const openThreadCpu = (id) => {
  const file = `${tasks}/${id}/schedstat`;
  return fs.existsSync(file) ? fs.openSync(file, 'r') : null;
};
const threadCpuUsOf = (fd) => {
  if (fd === null) return NaN;
  const length = fs.readSync(fd, schedstatBytes, 0, schedstatBytes.length, 0);
  return Number(schedstatBytes.toString('latin1', 0, length).split(' ')[0]) / 1000;
};
const javaScriptThreadFd = openThreadCpu(process.pid);
const threadCpuUs = () => threadCpuUsOf(javaScriptThreadFd);

// libuv makes its pool's threads all at once, for the first work item; every
// thread that was not there when this module loaded is one of them. Their CPU
// time is the items' walks, plus what a pool thread spends on taking and
// handing back an item.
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

// Calls per JavaScript-thread batch: enough that the readings around a batch
// are small beside it.
const javaScriptThreadBatch = (estimateUs, budgetMs) => Math.max(20, batchSize(estimateUs, budgetMs));

// JavaScript-thread time per awaited call: the loop's active time (it is idle
// only while it waits in the poll), its CPU time, and the synchronous call;
// and the pool threads' CPU time per call, where the walk runs.
async function timeJavaScriptThread(object, count) {
  const syncTimes = [];
  const poolBefore = poolThreadsCpuUs();
  const cpuBefore = threadCpuUs();
  const before = performance.eventLoopUtilization();
  for (let i = 0; i < count; i++) {
    const start = nowUs();
    const pending = object.status();
    syncTimes.push(nowUs() - start);
    await pending;
  }
  const { active } = performance.eventLoopUtilization(before);
  const cpuUs = (threadCpuUs() - cpuBefore) / count;
  const poolCpuUs = (poolThreadsCpuUs() - poolBefore) / count;
  return { activeUs: (active * 1000) / count, cpuUs, poolCpuUs, syncTimes };
}

// Batches of timeJavaScriptThread of one caller, gathered into medians.
function threadShares() {
  const active = [];
  const cpu = [];
  const pool = [];
  const sync = [];
  return {
    async take(object, count) {
      const batch = await timeJavaScriptThread(object, count);
      active.push(batch.activeUs);
      cpu.push(batch.cpuUs);
      pool.push(batch.poolCpuUs);
      sync.push(...batch.syncTimes);
    },
    medians: () => ({
      javaScriptThreadUs: median(active),
      javaScriptThreadCpuUs: median(cpu),
      poolThreadCpuUs: median(pool),
      syncCallUs: median(sync),
    }),
  };
}

module.exports = { nowUs, median, batchSize, javaScriptThreadBatch, readyObject, timeAddon, threadShares };
