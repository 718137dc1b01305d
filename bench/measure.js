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

// CPU time of the JavaScript thread in µs, where Linux tells it.
const schedstat = `/proc/self/task/${process.pid}/schedstat`;
const hasSchedstat = fs.existsSync(schedstat);
const threadCpuUs = () => (hasSchedstat ? Number(fs.readFileSync(schedstat, 'utf8').split(' ')[0]) / 1000 : NaN);

// JavaScript-thread time per awaited call: the loop's active time (it is idle
// only while it waits in the poll), its CPU time, and the synchronous call.
async function timeJavaScriptThread(object, count) {
  const syncTimes = [];
  const cpuBefore = threadCpuUs();
  const before = performance.eventLoopUtilization();
  for (let i = 0; i < count; i++) {
    const start = nowUs();
    const pending = object.status();
    syncTimes.push(nowUs() - start);
    await pending;
  }
  const { active } = performance.eventLoopUtilization(before);
  return { activeUs: (active * 1000) / count, cpuUs: (threadCpuUs() - cpuBefore) / count, syncTimes };
}

module.exports = { nowUs, median, batchSize, readyObject, timeAddon, timeJavaScriptThread };
