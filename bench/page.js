#!/usr/bin/env node
// What the dashboard page costs per update in a real headless Chromium, and
// what one update weighs on the event stream, at the 10- and 64-device
// scenarios. A synthetic sampler moves every number of the scenario on every
// snapshot (a real machine's sensors all move), so each update touches every
// row; it runs faster than the interval it tells the page, so that the charts
// reach their full 10 minutes of points within a minute. Then the first
// paint of a new page over a server with 24 hours of history: from
// navigation until the cards in view show their past, at each range.
//
//   node bench/page.js [--quick] [--devices 10,64]
'use strict';
const http = require('node:http');
const { parseArgs } = require('node:util');
const { dashboardRoutes } = require('../js/dashboard');
const { chartHistory } = require('../js/dashboard/messages');
const { typicalScenario } = require('../test/js/support/machines');
const { launchChromium } = require('../test/browser/support/chromium');
const { MovingSampler } = require('../test/js/support/moving-sampler');

const { values: options } = parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    devices: { type: 'string', default: '10,64' },
  },
});
const pageIntervalMs = 1000;
const counts = options.quick
  ? { paceMs: 100, warmup: 20, measured: 10 }
  : { paceMs: 100, warmup: 620, measured: 200 };
const viewport = { width: 1280, height: 900 };

function serve(routes) {
  const server = http.createServer((req, res) => {
    const route = routes.get(new URL(req.url, 'http://localhost').pathname);
    if (route) route(req, res);
    else res.writeHead(404).end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Bytes of each event on the stream, as a page receives them.
function listen(port) {
  const sizes = { first: 0, updates: [] };
  let buffered = '';
  const request = http.get({ host: '127.0.0.1', port, path: '/events' }, (res) => {
    res.setEncoding('utf8');
    res.on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\n\n')) >= 0) {
        const message = buffered.slice(0, end + 2);
        buffered = buffered.slice(end + 2);
        const size = Buffer.byteLength(message);
        if (message.includes('event: update') && sizes.first > 0) sizes.updates.push(size);
        else sizes.first += size;
      }
    });
  });
  return { sizes, stop: () => request.destroy() };
}

const until = async (check) => {
  while (!(await check())) await new Promise((resolve) => setTimeout(resolve, 200));
};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(browser, deviceCount) {
  const devices = typicalScenario(deviceCount).devices;
  const readings = devices.reduce((sum, device) => sum + device.readings.length, 0);
  const sampler = new MovingSampler(devices, { intervalMs: pageIntervalMs });
  sampler.walk();
  const server = await serve(dashboardRoutes(sampler, { intervalMs: pageIntervalMs }));
  const { port } = server.address();
  const stream = listen(port);
  const timer = setInterval(() => sampler.walk(), counts.paceMs);
  const page = await browser.newPage({ viewport });
  try {
    await page.goto(`http://127.0.0.1:${port}/`);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const updates = () => page.evaluate(() => window.rigtapDashboard.updates);
    await until(async () => (await updates()) >= counts.warmup);
    const metrics = async () => {
      const { metrics: list } = await cdp.send('Performance.getMetrics');
      const stats = await page.evaluate(() => ({ ...window.rigtapDashboard }));
      return { ...Object.fromEntries(list.map(({ name, value }) => [name, value])), ...stats };
    };
    const before = await metrics();
    await until(async () => (await updates()) >= before.updates + counts.measured);
    const after = await metrics();
    const n = after.updates - before.updates;
    const perUpdate = (name) => ((after[name] - before[name]) * 1000) / n;
    const charts = await page.evaluate(() => document.querySelectorAll('.uplot').length);
    return {
      name: `${deviceCount} devices`,
      readings,
      charts,
      scriptMs: perUpdate('ScriptDuration'),
      taskMs: perUpdate('TaskDuration'),
      layoutMs: perUpdate('LayoutDuration') + perUpdate('RecalcStyleDuration'),
      handlerMs: (after.totalMs - before.totalMs) / n,
      firstBytes: stream.sizes.first,
      updateBytes: median(stream.sizes.updates),
      heapMiB: after.JSHeapUsedSize / 2 ** 20,
    };
  } finally {
    clearInterval(timer);
    stream.stop();
    await page.close();
    server.closeAllConnections();
    server.close();
  }
}

// A day of history: 23 hours a minute apart, then an hour a second apart
// (the store keeps minutes for the day and every walk for the last hour).
function dayOfHistory(deviceCount) {
  const sampler = new MovingSampler(typicalScenario(deviceCount).devices, { intervalMs: pageIntervalMs });
  sampler.time -= 86400000;
  const quick = options.quick ? 10 : 1;
  for (let i = 0; i < 23 * 60 / quick; i++) sampler.walk(60000 * quick);
  for (let i = 0; i < 3600 / quick; i++) sampler.walk(pageIntervalMs * quick);
  return sampler;
}

async function firstPaint(browser, deviceCount) {
  const sampler = dayOfHistory(deviceCount);
  const server = await serve(dashboardRoutes(sampler, { intervalMs: pageIntervalMs }));
  const timer = setInterval(() => sampler.walk(), pageIntervalMs);
  const result = { name: `${deviceCount} devices` };
  try {
    for (const range of chartHistory.ranges) {
      const times = [];
      for (let run = 0; run < 3; run++) {
        const context = await browser.newContext({ viewport });
        await context.addInitScript((name) => localStorage.setItem('rigtap.range', name), range.name);
        const page = await context.newPage();
        await page.goto(`http://127.0.0.1:${server.address().port}/`);
        await page.waitForFunction(() => window.rigtapDashboard.historyDrawnAt !== null, null, { timeout: 30000 });
        times.push(await page.evaluate(() => window.rigtapDashboard.historyDrawnAt));
        await context.close();
      }
      result[range.name] = median(times);
    }
  } finally {
    clearInterval(timer);
    server.closeAllConnections();
    server.close();
  }
  return result;
}

async function main() {
  const browser = await launchChromium();
  const rows = [];
  const paints = [];
  try {
    for (const deviceCount of options.devices.split(',').map(Number)) rows.push(await measure(browser, deviceCount));
    for (const deviceCount of options.devices.split(',').map(Number)) paints.push(await firstPaint(browser, deviceCount));
  } finally {
    await browser.close();
  }
  console.log(`Chromium ${browser.version()}, viewport ${viewport.width}x${viewport.height}, `
    + `${counts.measured} updates after ${counts.warmup}${options.quick ? ' (quick: figures not judged)' : ''}\n`);
  console.log('| scenario | readings | charts drawn | script/update (ms) | handler/update (ms) | style+layout/update (ms) | main thread/update (ms) | first message (bytes) | update (bytes) | JS heap (MiB) |');
  console.log('|---|---|---|---|---|---|---|---|---|---|');
  const f = (value) => value.toFixed(2);
  for (const row of rows) {
    console.log(`| ${row.name} | ${row.readings} | ${row.charts} | ${f(row.scriptMs)} | ${f(row.handlerMs)} | ${f(row.layoutMs)} | ${f(row.taskMs)} | ${row.firstBytes} | ${row.updateBytes} | ${f(row.heapMiB)} |`);
  }
  // The page draws only the rows on screen, so an update's script time hardly
  // grows with the readings: 64 devices against 10, in one browser.
  const at = (name) => rows.find((row) => row.name === name);
  if (at('10 devices') && at('64 devices')) {
    const growth = at('64 devices').scriptMs / at('10 devices').scriptMs;
    const verdict = options.quick ? 'not judged' : growth <= 1.5 ? 'met' : 'NOT met';
    console.log(`\n${verdict}: script time per update, 64 devices / 10 devices ≤ 1.5 (${f(growth)}); absolute times are information`);
  }
  // A new page waits for the past of the cards it shows, one device at a
  // time: its first paint hardly grows with the devices either.
  console.log('\nFirst paint with a day of history: navigation until the cards in view show their past (ms, median of 3)\n');
  console.log(`| scenario | ${chartHistory.ranges.map((range) => range.label).join(' | ')} |`);
  console.log(`|---|${chartHistory.ranges.map(() => '---|').join('')}`);
  for (const paint of paints) console.log(`| ${paint.name} | ${chartHistory.ranges.map((range) => paint[range.name].toFixed(0)).join(' | ')} |`);
  const paintAt = (name) => paints.find((paint) => paint.name === name);
  if (paintAt('10 devices') && paintAt('64 devices')) {
    const slowest = (paint) => Math.max(...chartHistory.ranges.map((range) => paint[range.name]));
    const growth = slowest(paintAt('64 devices')) / slowest(paintAt('10 devices'));
    const verdict = options.quick ? 'not judged' : growth <= 3 ? 'met' : 'NOT met';
    console.log(`${verdict}: first paint at the slowest range, 64 devices / 10 devices ≤ 3 (${f(growth)}); absolute times are information`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
