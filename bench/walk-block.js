#!/usr/bin/env node
// How long one walk of a very large snapshot holds the JavaScript thread of
// `rigtap serve`: the sampler (its parse and extremes) and the metrics page
// (its readings rendered in slices), measured with monitorEventLoopDelay
// over walks after the first few; then the same with a dashboard page's
// stream open (a reader in a process of its own takes every message), and
// that stream over snapshots whose every value moves (the stand-in library's
// do not between two starts), beside the same work done in one piece (the
// parse and renderReadings at once), each device count in a process of its
// own (the library lives as long as the process).
//
//   node bench/walk-block.js [--quick]
//
// Goal: at most 20 ms per walk at 64 devices and 100 ms at 2,000.
'use strict';
const { execFileSync, spawn } = require('node:child_process');
const http = require('node:http');
const { monitorEventLoopDelay, performance } = require('node:perf_hooks');

const goals = new Map([[64, 20], [2000, 100]]);

// Reads a dashboard stream and says "update" once for each update.
const readerScript = `
  require('node:http').get(process.argv[1], (res) => {
    let tail = '';
    res.setEncoding('utf8');
    res.on('data', (chunk) => {
      const text = tail + chunk;
      for (let at = text.indexOf('event: update'); at >= 0; at = text.indexOf('event: update', at + 1)) process.stdout.write('update\\n');
      tail = text.slice(-12);
    });
  });`;

/**
 * The dashboard's routes of `source` on a loopback server, with a reader of
 * its stream: resolves once the reader has the first update, with close().
 */
async function openDashboard(source) {
  const { dashboardRoutes } = require('../js/dashboard');
  const routes = dashboardRoutes(source);
  const server = http.createServer((req, res) => routes.get('/events')(req, res));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const reader = spawn(process.execPath, ['-e', readerScript, `http://127.0.0.1:${server.address().port}/events`], { stdio: ['ignore', 'pipe', 'inherit'] });
  reader.stdout.setEncoding('utf8');
  await new Promise((resolve) => reader.stdout.once('data', resolve));
  return {
    close: () => {
      reader.kill();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// The longest block of the event loop while `count` walks go by, and the last
// slices after them.
async function blockOver(count, nextWalk) {
  const delay = monitorEventLoopDelay({ resolution: 1 });
  delay.enable();
  for (let i = 0; i < count; i++) await nextWalk();
  await new Promise((resolve) => setTimeout(resolve, 300));
  delay.disable();
  return delay.max / 1e6;
}

// A dashboard stream over walks whose every value moves, made ahead so that
// only the dashboard's work is measured.
async function movingBlock(deviceCount, walks) {
  const { typicalScenario } = require('../test/js/support/machines');
  const { MovingSampler } = require('../test/js/support/moving-sampler');
  const source = new MovingSampler(typicalScenario(deviceCount).devices);
  const made = [];
  for (let i = 0; i < walks + 2; i++) {
    source.walk();
    made.push(source.latest);
  }
  source.latest = made.shift();
  const dashboard = await openDashboard(source);
  const emitNext = () => {
    source.latest = made.shift();
    source.emit('snapshot', source.latest);
  };
  // One walk warms the compiler up.
  emitNext();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const block = await blockOver(walks, () => {
    emitNext();
    return new Promise((resolve) => setTimeout(resolve, 1000));
  });
  await dashboard.close();
  return block;
}

async function measure(deviceCount, walks) {
  const { typicalScenario } = require('../test/js/support/machines');
  const { enterSandbox } = require('../test/js/support/sandbox');
  enterSandbox(typicalScenario(deviceCount));
  const { Sampler } = require('..');
  const { MetricsPage, renderReadings } = require('../js/metrics');
  const sampler = new Sampler({ intervalMs: 1000 });
  await sampler.start();
  const page = new MetricsPage(sampler);
  // Each walk scraped once, as Prometheus would at that interval.
  const nextWalk = () => new Promise((resolve) => sampler.once('snapshot', resolve)).then(() => page.current());
  // The first walks warm the compiler up.
  for (let i = 0; i < 2; i++) await nextWalk();
  const served = await blockOver(walks, nextWalk);
  // With a dashboard page open, its board takes each snapshot and the stream sends it.
  const dashboard = await openDashboard(sampler);
  await nextWalk();
  const withBoard = await blockOver(walks, nextWalk);
  await dashboard.close();
  // The same walk's work in one piece, as it was before the slices.
  const { text } = sampler.latest;
  const started = performance.now();
  const snapshot = JSON.parse(text);
  const parsedAt = performance.now();
  renderReadings(snapshot, (d, r) => sampler.unitOf(d, r));
  const whole = performance.now() - started;
  page.close();
  await sampler.close();
  const moving = await movingBlock(deviceCount, Math.min(walks, 5));
  return { deviceCount, textMB: text.length / 1e6, served, withBoard, moving, parse: parsedAt - started, whole };
}

function main() {
  const quick = process.argv.includes('--quick');
  const counts = quick ? [64, 2000] : [64, 2000, 10000];
  const rows = counts.map((count) => JSON.parse(execFileSync(process.execPath,
    [__filename, '--child', String(count), String(quick ? 3 : 10)], { encoding: 'utf8', maxBuffer: 1 << 20 })));
  console.log(`### The JavaScript thread per walk of a large snapshot (longest block over ${quick ? 3 : 10} walks)${quick ? ' (quick: not judged)' : ''}`);
  console.log('');
  console.log('| devices | status text | longest block, serve | with a dashboard open | a dashboard, every value moving | the parse alone | parse + render in one piece | goal |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const { deviceCount, textMB, served, withBoard, moving, parse, whole } of rows) {
    const goal = goals.get(deviceCount);
    const verdict = goal === undefined ? '' : `${goal} ms: ${Math.max(served, withBoard, moving) <= goal ? 'met' : 'NOT met'}`;
    console.log(`| ${deviceCount} | ${textMB.toFixed(1)} MB | ${served.toFixed(1)} ms | ${withBoard.toFixed(1)} ms | ${moving.toFixed(1)} ms | ${parse.toFixed(1)} ms | ${whole.toFixed(1)} ms | ${verdict} |`);
  }
}

if (process.argv[2] === '--child') {
  measure(Number(process.argv[3]), Number(process.argv[4])).then((row) => process.stdout.write(JSON.stringify(row)));
} else {
  main();
}
