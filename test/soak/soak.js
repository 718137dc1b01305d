'use strict';
// Calls status() over and over against a stand-in that reports a realistic
// machine and samples resident memory, garbage collected first. Fails when it
// grows past the warm-up (a tenth of the calls, at least 5000) by more than
// 2 MiB. Give V8 a fixed young generation, or its growth shows as ours:
//
//   node --expose-gc --min-semi-space-size=16 --max-semi-space-size=16 \
//     test/soak/soak.js [calls]    default 100000
const { enterSandbox, loadAddon } = require('../js/support/sandbox');
const { realisticMachine } = require('../js/support/machines');

const calls = Number(process.argv[2] || 100000);
const warmUpCalls = Math.max(5000, Math.floor(calls / 10));
const inFlight = 4;
const samples = 100;
const allowedGrowth = 2 * 1024 * 1024;

const mebibytes = (bytes) => `${(bytes / 1024 / 1024).toFixed(2)} MiB`;

function residentAfterGc() {
  global.gc();
  return process.memoryUsage.rss();
}

async function main() {
  if (!Number.isInteger(calls) || calls < 2 * warmUpCalls) throw new Error(`give at least ${2 * warmUpCalls} calls`);
  if (typeof global.gc !== 'function') throw new Error('run node with --expose-gc');
  enterSandbox(realisticMachine());
  const object = new (loadAddon().rigtap)();
  if (!(await object.init(1))) throw new Error('the stand-in did not start');
  const expected = await object.status();
  const sampleEvery = Math.floor(calls / samples);
  let started = 0;
  let completed = 0;
  let atWarmUp = 0;
  let peak = 0;
  const began = process.hrtime.bigint();
  const caller = async () => {
    while (started < calls) {
      started++;
      if ((await object.status()) !== expected) throw new Error('a snapshot differs from the first');
      completed++;
      if (completed % sampleEvery !== 0 || completed < warmUpCalls) continue;
      const resident = residentAfterGc();
      if (atWarmUp === 0) atWarmUp = resident;
      peak = Math.max(peak, resident);
    }
  };
  await Promise.all(Array.from({ length: inFlight }, caller));
  const seconds = Number(process.hrtime.bigint() - began) / 1e9;
  const end = residentAfterGc();
  const growth = Math.max(peak, end) - atWarmUp;
  console.log(`soak: ${calls} status() calls of ${expected.length} bytes in ${seconds.toFixed(1)} s; ` +
    `resident after warm-up ${mebibytes(atWarmUp)}, peak ${mebibytes(peak)}, end ${mebibytes(end)}, ` +
    `growth ${mebibytes(growth)} (allowed ${mebibytes(allowedGrowth)})`);
  if (growth > allowedGrowth) throw new Error('resident memory grew past the warm-up');
}

main().catch((error) => {
  console.error(`soak: ${error.message}`);
  process.exitCode = 1;
});
