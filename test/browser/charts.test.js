'use strict';
// The dashboard's charts, alarms and narrow screens in a real headless
// Chromium, over a test sampler walked by hand (its history a real store):
// what a reload keeps, the ranges, the cursor, the CSV, limits and alarms,
// dark mode, a phone's width, the empty filter and the viewer cap.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { dashboardRoutes } = require('../../js/dashboard');
const { MovingSampler } = require('../js/support/moving-sampler');
const { sharedBrowser, walkSeen: walk } = require('./support/chromium');
const { serveRoutes } = require('./support/routes');

const browser = sharedBrowser();

const boardDevice = () => ({
  name: 'Board',
  readings: [
    { label: 'CPU Temperature', value: 95 }, { label: 'Core Voltage', value: 1.2 }, { label: 'Fan CPU', value: 0 },
    { label: 'Fan Chassis 1', value: 800 }, { label: 'AC connected', unit: 'Yes/No' },
  ],
});
const gpuDevice = () => ({ name: 'GPU [#0]: NVIDIA GeForce RTX 4080 with a long name', readings: [{ label: 'GPU Temperature', value: 130 }, { label: 'GPU Core Load', value: 40 }] });
// CPU Temperature over its maximum, the GPU over its critical limit, the fan stopped under its minimum; the core voltage within.
const limits = {
  Board: { 'CPU Temperature': { max: 80, crit: 120 }, 'Core Voltage': { min: 1, max: 1.5 }, 'Fan CPU': { min: 300 } },
  [gpuDevice().name]: { 'GPU Temperature': { max: 80, crit: 100 } },
};

/**
 * A sampler walked `walks` times before the page opens, its routes served;
 * open(options) opens a page on them and waits for its first charts.
 */
async function rig(t, { walks = 40, devices = [boardDevice(), gpuDevice()], maxStreams } = {}) {
  const sampler = new MovingSampler(devices, { intervalMs: 1000, limits });
  for (let i = 0; i < walks; i++) sampler.walk();
  const server = await serveRoutes(t, dashboardRoutes(sampler, maxStreams ? { maxStreams } : {}));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const open = async ({ viewport = { width: 1280, height: 900 }, colorScheme = 'light', context: given, wait = true } = {}) => {
    const context = given ?? await browser().newContext({ viewport, colorScheme, acceptDownloads: true });
    if (!given) t.after(() => context.close());
    const page = await context.newPage();
    const errors = [];
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(url);
    if (wait) await historyDrawn(page);
    return { page, errors, context };
  };
  return { sampler, open, url };
}

// The first card's history is in, and drawn.
const historyDrawn = (page) => page.waitForFunction(() => window.rigtapDashboard.historyDrawnAt !== null
  && window.rigtapDashboard.chartOf('Board', 'CPU Temperature') !== null);

const chartOf = (page, device, reading) => page.evaluate(([d, r]) => window.rigtapDashboard.chartOf(d, r), [device, reading]);

// Points [time, value] of a chart that has a value.
const points = ({ data: [xs, ys] }) => xs.map((x, i) => [x, ys[i]]).filter(([, y]) => y !== null);
const close = (a, b) => Math.abs(a - b) <= 1e-4 * Math.max(1, Math.abs(a));

test('a reload keeps the charts: the points after it include those before it, and new ones join them', async (t) => {
  const { sampler, open } = await rig(t);
  const { page, errors } = await open();
  await walk(page, sampler, 5);
  const before = points(await chartOf(page, 'Board', 'CPU Temperature'));
  // Every walk of the server, those before the page opened too.
  assert.equal(before.length, 45);
  await page.reload();
  await historyDrawn(page);
  await walk(page, sampler, 2);
  const afterReload = points(await chartOf(page, 'Board', 'CPU Temperature'));
  for (const [x, y] of before) {
    const found = afterReload.find(([time]) => time === x);
    assert.ok(found && close(found[1], y), `the point at ${x} (${y}) is kept: ${JSON.stringify(found)}`);
  }
  assert.equal(afterReload.length, 47);
  assert.deepEqual(errors, []);
});

test('the range switch: 10 minutes, 1 hour and 24 hours of the past, the choice kept over a reload', async (t) => {
  // Three hours a minute apart, then 20 minutes a second apart.
  const sampler = new MovingSampler([boardDevice()], { intervalMs: 1000, limits });
  for (let i = 0; i < 180; i++) sampler.walk(60000);
  for (let i = 0; i < 1200; i++) sampler.walk();
  const server = await serveRoutes(t, dashboardRoutes(sampler));
  const context = await browser().newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await historyDrawn(page);
  const latest = sampler.latest.time / 1000;
  const span = async (range) => {
    if (range) {
      await page.click(`header .ranges button[data-range="${range}"]`);
      await page.waitForFunction(([reading, from]) => {
        const chart = window.rigtapDashboard.chartOf('Board', reading);
        return chart && chart.data[0][0] <= from;
      }, ['CPU Temperature', range === '1h' ? latest - 1190 : latest - 3 * 3600 + 60]);
    }
    const chart = await chartOf(page, 'Board', 'CPU Temperature');
    return { from: latest - chart.from, to: chart.to - latest, first: latest - chart.data[0][0], pressed: await page.getAttribute('header .ranges [aria-pressed="true"]', 'data-range') };
  };
  const tenMinutes = await span();
  assert.deepEqual([tenMinutes.from, tenMinutes.to, tenMinutes.pressed], [600, 0, '10m']);
  assert.ok(tenMinutes.first <= 600, `${tenMinutes.first} s back`);
  const hour = await span('1h');
  assert.deepEqual([hour.from, hour.to, hour.pressed], [3600, 0, '1h']);
  const day = await span('24h');
  // A day's chart spans the day, though the server has three hours and twenty minutes.
  assert.deepEqual([day.from, day.to, day.pressed], [86400, 0, '24h']);
  assert.ok(day.first > 3 * 3600 && day.first < 3.5 * 3600, `${day.first} s`);
  await page.reload();
  await historyDrawn(page);
  assert.equal(await page.getAttribute('header .ranges [aria-pressed="true"]', 'data-range'), '24h');
});

test('the cursor reads value and time, on a row and on its chart opened large', async (t) => {
  const { open } = await rig(t);
  const { page, errors } = await open();
  const row = page.locator('.row', { has: page.locator('.reading-name', { hasText: 'Core Voltage' }) });
  const box = await row.locator('.chart').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const readout = await row.locator('.range').textContent();
  const chart = await chartOf(page, 'Board', 'Core Voltage');
  const matched = await page.evaluate(([text, [xs, ys]]) => xs.some((x, i) => ys[i] !== null
    && text === `${window.rigtapDisplay.formatNumber(ys[i], 'V')} V at ${window.rigtapDashboard.clock.time(x)}`), [readout, chart.data]);
  assert.ok(matched, readout);
  await page.mouse.move(0, 0);
  assert.match(await row.locator('.range').textContent(), /^min [\d.]+ · max [\d.]+$/);

  await row.locator('.chart').click();
  await page.waitForFunction(() => window.rigtapDashboard.largeChart() !== null);
  const over = await page.locator('#large-chart .u-over').boundingBox();
  await page.mouse.move(over.x + over.width * 0.6, over.y + over.height / 2);
  await page.waitForFunction(() => window.rigtapDashboard.largeChart().cursor !== null);
  const large = await page.evaluate(() => window.rigtapDashboard.largeChart());
  const [xs, ys] = large.data;
  const expected = await page.evaluate(([x, y]) => `${window.rigtapDashboard.clock.dated(x)}: ${window.rigtapDisplay.formatNumber(y, 'V')} V`, [xs[large.cursor], ys[large.cursor]]);
  assert.equal(large.readout, expected);
  assert.deepEqual(errors, []);
});

test('a reading that came and went: gone while away, its chart with a gap and values on both sides, before and after a reload', async (t) => {
  const { sampler, open } = await rig(t, { walks: 10 });
  const { page } = await open();
  const [board] = sampler.devices;
  const vcore = board.readings.splice(1, 1)[0];
  await walk(page, sampler, 10);
  await page.waitForFunction(() => document.querySelector('#reading-1').classList.contains('gone'));
  board.readings.splice(1, 0, vcore);
  await walk(page, sampler, 10);
  await page.waitForFunction(() => !document.querySelector('#reading-1').classList.contains('gone'));
  const shape = ({ data: [, ys] }) => ys.map((y) => (y === null ? '_' : 'v')).join('').replace(/v+/g, 'v').replace(/_+/g, '_');
  assert.equal(shape(await chartOf(page, 'Board', 'Core Voltage')), 'v_v');
  await page.reload();
  await historyDrawn(page);
  assert.equal(shape(await chartOf(page, 'Board', 'Core Voltage')), 'v_v');
  const kept = points(await chartOf(page, 'Board', 'Core Voltage'));
  assert.equal(kept.length, 20);
});

test('the CSV of a chart is what the history gives for it, and what the chart shows', async (t) => {
  const { sampler, open } = await rig(t);
  const { page } = await open();
  await page.locator('.row', { has: page.locator('.reading-name', { hasText: 'Fan Chassis 1' }) }).locator('.chart').click();
  await page.waitForFunction(() => window.rigtapDashboard.largeChart() !== null);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#large-csv')]);
  assert.equal(download.suggestedFilename(), 'Board Fan Chassis 1 10m.csv');
  const lines = fs.readFileSync(await download.path(), 'utf8').split('\r\n');
  assert.equal(lines.pop(), '');
  assert.equal(lines.shift(), 'time,device,reading,value,unit');
  const rows = lines.map((line) => line.split(','));
  const times = rows.map(([time]) => Date.parse(time));
  const history = sampler.history.query({ device: 'Board', reading: 'Fan Chassis 1', from: times[0], to: times[times.length - 1], resolution: 'raw' });
  assert.deepEqual(rows, history.times.map((time, i) => [new Date(time).toISOString(), 'Board', 'Fan Chassis 1', String(history.series[0].values[i]), 'RPM']));
  assert.equal(rows.length, 40);
  const shown = await page.evaluate(() => window.rigtapDashboard.largeChart().data);
  assert.deepEqual(shown, [times.map((time) => time / 1000), rows.map((row) => Number(row[3]))]);
});

test('readings over their maximum and their critical limit are marked, counted, linked and drawn with their limits; a stopped fan is an alarm', async (t) => {
  const { open } = await rig(t);
  const { page, errors } = await open();
  const gpu = gpuDevice().name;
  const marks = await page.evaluate(() => [...document.querySelectorAll('.row')].flatMap((row) => {
    const level = ['warning', 'error'].find((name) => row.classList.contains(name));
    return level ? [[row.querySelector('.reading-name').firstChild.textContent, level, row.querySelector('.alarm-badge').textContent]] : [];
  }));
  assert.deepEqual(marks.sort(), [['CPU Temperature', 'warning', 'high'], ['Fan CPU', 'warning', 'low'], ['GPU Temperature', 'error', 'critical']]);
  const notes = await page.evaluate(() => [...document.querySelectorAll('.card')].map((card) => {
    const note = card.querySelector('.alarm-note');
    return [card.querySelector('.card-name').textContent, note.textContent, note.className];
  }));
  assert.deepEqual(notes, [['Board', '2 alarms', 'alarm-note warning'], [gpu, '1 alarm', 'alarm-note error']]);
  assert.equal(await page.textContent('#alarm-count'), '3 in alarm');
  assert.equal(await page.getAttribute('#alarm-count', 'class'), 'error');
  await page.click('#alarm-count');
  const links = await page.evaluate(() => [...document.querySelectorAll('#alarm-list a')].map((link) => [link.textContent, document.querySelector(link.getAttribute('href'))?.querySelector('.reading-name').firstChild.textContent]));
  assert.deepEqual(links, [
    ['Board · CPU Temperature: high', 'CPU Temperature'], ['Board · Fan CPU: low', 'Fan CPU'], [`${gpu} · GPU Temperature: critical`, 'GPU Temperature'],
  ]);
  await page.click(`#alarm-list a >> text=${gpu} · GPU Temperature: critical`);
  assert.equal(await page.isVisible('#alarm-list'), false);
  assert.match(page.url(), /#reading-\d+$/);

  // The small charts draw the limits their values passed; the large one all of a reading's.
  const drawn = async (device, reading) => (await chartOf(page, device, reading)).limits;
  assert.deepEqual(await Promise.all([drawn('Board', 'CPU Temperature'), drawn('Board', 'Fan CPU'), drawn(gpu, 'GPU Temperature'), drawn('Board', 'Core Voltage')]),
    ['max', 'min', 'max crit', '']);
  await page.locator('.row', { has: page.locator('.reading-name', { hasText: 'CPU Temperature' }) }).locator('.chart').click();
  await page.waitForFunction(() => window.rigtapDashboard.largeChart()?.limits === 'max crit');
  assert.deepEqual(errors, []);
});

test('dark mode follows the system, also when it changes', async (t) => {
  const { open } = await rig(t);
  const { page } = await open({ colorScheme: 'dark' });
  const look = () => page.evaluate(() => {
    const channels = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
    return { brightness: Math.max(...channels.slice(0, 3)), stroke: window.rigtapDashboard.chartOf('Board', 'Core Voltage').stroke };
  });
  const dark = await look();
  assert.ok(dark.brightness < 60, `background ${dark.brightness}`);
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction((stroke) => window.rigtapDashboard.chartOf('Board', 'Core Voltage')?.stroke !== stroke, dark.stroke);
  const light = await look();
  assert.ok(light.brightness > 200, `background ${light.brightness}`);
});

test('at a phone\'s 390 px nothing is wider than the screen: header, cards, the alarm list and a chart opened large', async (t) => {
  const { open } = await rig(t);
  const { page, errors } = await open({ viewport: { width: 390, height: 844 } });
  const widths = () => page.evaluate(() => {
    const clock = document.getElementById('updated').getBoundingClientRect();
    const filter = document.getElementById('filter');
    return { page: document.documentElement.scrollWidth, clockRight: Math.ceil(clock.right), clockLines: Math.round(clock.height / 17), filterWidth: filter.clientWidth };
  });
  const narrow = await widths();
  assert.ok(narrow.page <= 390 && narrow.clockRight <= 390 && narrow.clockLines === 1, JSON.stringify(narrow));
  // Its placeholder, whole: the filter has a line of its own.
  assert.ok(narrow.filterWidth > 300, JSON.stringify(narrow));
  await page.click('#alarm-count');
  assert.ok((await widths()).page <= 390, 'with the alarm list open');
  await page.click('#alarm-count');
  await page.locator('.chart').first().click();
  await page.waitForFunction(() => window.rigtapDashboard.largeChart() !== null);
  assert.ok((await widths()).page <= 390, 'with a chart opened large');
  const dialog = await page.locator('#large').boundingBox();
  assert.ok(dialog.x >= 0 && dialog.x + dialog.width <= 390, JSON.stringify(dialog));
  assert.deepEqual(errors, []);
});

test('a filter that matches nothing says so; a page past the viewer cap says so with the cap, and connects once there is room', async (t) => {
  const { open } = await rig(t, { maxStreams: 1 });
  const first = await open();
  await first.page.fill('#filter', 'no such reading');
  assert.equal(await first.page.textContent('#empty'), 'No device or reading matches “no such reading”.');
  assert.equal(await first.page.isVisible('#empty'), true);
  await first.page.fill('#filter', 'fan');
  assert.equal(await first.page.isVisible('#empty'), false);

  const second = await open({ wait: false });
  await second.page.waitForFunction(() => document.getElementById('connection').dataset.state === 'full');
  assert.equal(await second.page.textContent('#connection'), 'too many viewers: at most 1');
  assert.equal(await second.page.textContent('#empty'),
    'This server shows its dashboard to at most 1 pages at once, and that many are open. This page tries again every 10 s.');
  await first.page.close();
  await second.page.waitForFunction(() => document.getElementById('connection').dataset.state === 'live', null, { timeout: 20000 });
  await historyDrawn(second.page);
});
