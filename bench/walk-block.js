#!/usr/bin/env node
// How long one walk of a very large snapshot holds the JavaScript thread of
// `rigtap serve`: the sampler (its parse and extremes) and the metrics page
// (its readings rendered in slices), measured with monitorEventLoopDelay
// over walks after the first few, beside the same work done in one piece
// (the parse and renderReadings at once), each device count in a process of
// its own (the library lives as long as the process).
//
//   node bench/walk-block.js [--quick]
//
// Goal: at most 20 ms per walk at 64 devices and 100 ms at 2,000.
'use strict';
const { execFileSync } = require('node:child_process');
const { monitorEventLoopDelay, performance } = require('node:perf_hooks');

const goals = new Map([[64, 20], [2000, 100]]);

async function measure(deviceCount, walks) {
  const { typicalScenario } = require('../test/js/support/machines');
  const { enterSandbox } = require('../test/js/support/sandbox');
  enterSandbox(typicalScenario(deviceCount));
  const { Sampler } = require('..');
  const { MetricsPage, renderReadings } = require('../js/metrics');
  const { Board } = require('../js/dashboard/board');
  const sampler = new Sampler({ intervalMs: 1000 });
  await sampler.start();
  const page = new MetricsPage(sampler);
  // Each walk scraped once, as Prometheus would at that interval.
  const nextWalk = () => new Promise((resolve) => sampler.once('snapshot', resolve)).then(() => page.current());
  // The first walks warm the compiler up.
  for (let i = 0; i < 2; i++) await nextWalk();
  const blockOver = async (count) => {
    const delay = monitorEventLoopDelay({ resolution: 1 });
    delay.enable();
    for (let i = 0; i < count; i++) await nextWalk();
    // The last slices of the last render.
    await new Promise((resolve) => setTimeout(resolve, 300));
    delay.disable();
    return delay.max / 1e6;
  };
  const served = await blockOver(walks);
  // With a dashboard page open, its board takes each snapshot too.
  const board = new Board(sampler);
  const take = (latest) => board.take(latest);
  sampler.on('snapshot', take);
  const withBoard = await blockOver(walks);
  sampler.off('snapshot', take);
  // The same walk's work in one piece, as it was before the slices.
  const { text } = sampler.latest;
  const started = performance.now();
  const snapshot = JSON.parse(text);
  const parsedAt = performance.now();
  renderReadings(snapshot, (d, r) => sampler.unitOf(d, r));
  const whole = performance.now() - started;
  page.close();
  await sampler.close();
  return { deviceCount, textMB: text.length / 1e6, served, withBoard, parse: parsedAt - started, whole };
}

function main() {
  const quick = process.argv.includes('--quick');
  const counts = quick ? [64, 2000] : [64, 2000, 10000];
  const rows = counts.map((count) => JSON.parse(execFileSync(process.execPath,
    [__filename, '--child', String(count), String(quick ? 3 : 10)], { encoding: 'utf8', maxBuffer: 1 << 20 })));
  console.log(`### The JavaScript thread per walk of a large snapshot (longest block over ${quick ? 3 : 10} walks)${quick ? ' (quick: not judged)' : ''}`);
  console.log('');
  console.log('| devices | status text | longest block, serve | with a dashboard open | the parse alone | parse + render in one piece | goal |');
  console.log('|---|---|---|---|---|---|---|');
  for (const { deviceCount, textMB, served, withBoard, parse, whole } of rows) {
    const goal = goals.get(deviceCount);
    const verdict = goal === undefined ? '' : `${goal} ms: ${served <= goal ? 'met' : 'NOT met'}`;
    console.log(`| ${deviceCount} | ${textMB.toFixed(1)} MB | ${served.toFixed(1)} ms | ${withBoard.toFixed(1)} ms | ${parse.toFixed(1)} ms | ${whole.toFixed(1)} ms | ${verdict} |`);
  }
}

if (process.argv[2] === '--child') {
  measure(Number(process.argv[3]), Number(process.argv[4])).then((row) => process.stdout.write(JSON.stringify(row)));
} else {
  main();
}
