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

// CPU time of the JavaScript thread in µs, where Linux tells it. The file
// stays open: opening it for every reading cost tens of µs, which short
// batches of slow calls then counted per call.
const schedstat = `/proc/self/task/${process.pid}/schedstat`;
const schedstatFd = fs.existsSync(schedstat) ? fs.openSync(schedstat, 'r') : null;
const schedstatBytes = Buffer.alloc(128);
const threadCpuUs = () => {
  if (schedstatFd === null) return NaN;
  const length = fs.readSync(schedstatFd, schedstatBytes, 0, schedstatBytes.length, 0);
  return Number(schedstatBytes.toString('latin1', 0, length).split(' ')[0]) / 1000;
};

// Calls per JavaScript-thread batch: enough that the readings around a batch
// are small beside it.
const javaScriptThreadBatch = (estimateUs, budgetMs) => Math.max(20, batchSize(estimateUs, budgetMs));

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

module.exports = { nowUs, median, batchSize, javaScriptThreadBatch, readyObject, timeAddon, timeJavaScriptThread };
