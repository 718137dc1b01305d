'use strict';
// The page as its user reads and keeps it, in a real headless Chromium over a
// test sampler walked by hand: flat lines for readings that do not move,
// scales and units, one clock, pins, hiding and order kept over a reload,
// °F, alarm notices, and values on rows that are not on screen.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { dashboardRoutes } = require('../../js/dashboard');
const { typicalScenario } = require('../js/support/machines');
const { MovingSampler } = require('../js/support/moving-sampler');
const { root } = require('../js/support/sandbox');
const { sharedBrowser, walkSeen: walk } = require('./support/chromium');
const { serveRoutes } = require('./support/routes');

const browser = sharedBrowser();

// Values a float32 cannot hold, and one that a library of floats gives
// widened to a double, each the same at every walk.
const steadyDevice = () => ({
  name: 'Chip',
  readings: [
    { label: 'CPU Temperature', value: 42.3, steady: true },
    { label: 'GPU Temperature', value: Math.fround(61.7), steady: true },
    { label: 'Core Voltage', value: 12.1, steady: true },
    { label: 'CPU Load', value: 0.1, steady: true },
    { label: 'AC connected', unit: 'Yes/No', value: 'Yes', steady: true },
  ],
});
const movingDevice = () => ({ name: 'Board', readings: [{ label: 'CPU Temperature', value: 50 }, { label: 'Core Voltage', value: 1.2 }] });

async function rig(t, { devices, walks = 30, limits = {} }) {
  const sampler = new MovingSampler(devices, { intervalMs: 1000, limits });
  for (let i = 0; i < walks; i++) sampler.walk();
  const server = await serveRoutes(t, dashboardRoutes(sampler));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const open = async ({ viewport = { width: 1280, height: 800 }, locale, colorScheme = 'light', init } = {}) => {
    const context = await browser().newContext({ viewport, locale, colorScheme });
    t.after(() => context.close());
    if (init) await context.addInitScript(init);
    const page = await context.newPage();
    const errors = [];
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(url);
    await historyDrawn(page);
    return { page, errors, context };
  };
  return { sampler, open };
}

// The cards in view have their past, and it is drawn.
const historyDrawn = (page) => page.waitForFunction(() => window.rigtapDashboard.historyDrawnAt !== null && document.querySelector('.row .uplot') !== null);

const rowOf = (page, name) => page.locator('.row', { has: page.locator('.reading-name', { hasText: name }) });

async function openLarge(page, name) {
  await rowOf(page, name).locator('.chart').click();
  await page.waitForFunction(() => window.rigtapDashboard.largeChart() !== null);
  return page.evaluate(() => window.rigtapDashboard.largeChart());
}

// How far apart the heights of a chart's points that have a value lie, in CSS pixels.
function spreadOf(lists) {
  const heights = lists.flat().filter((y) => y !== null);
  return Math.max(...heights) - Math.min(...heights);
}

// The past from the server, the page's own values, a reload that mixes both:
// every line stays flat, on the small charts and on the large one. Past an
// hour of walks the day comes in minutes (means, lows and highs).
for (const { walks, range } of [{ walks: 30, range: '10m' }, { walks: 30, range: '24h' }, { walks: 3700, range: '24h' }]) {
  test(`readings that do not move draw flat after a reload: ${walks} walks, ${range}`, async (t) => {
    const device = steadyDevice();
    const { sampler, open } = await rig(t, { devices: [device], walks });
    const { page, errors } = await open();
    await page.click(`header .ranges button[data-range="${range}"]`);
    await walk(page, sampler, 4);
    await page.reload();
    await historyDrawn(page);
    await walk(page, sampler, 3);
    // The same number whether it came from the past or live, and so the same height.
    const distinct = (lists) => [...new Set(lists.flat().filter((y) => y !== null))];
    for (const { label, value } of device.readings) {
      const same = [value === 'Yes' ? 1 : value];
      const chart = await page.evaluate(([d, r]) => window.rigtapDashboard.chartOf(d, r), [device.name, label]);
      const drawn = chart.data[1].filter((y) => y !== null).length;
      assert.ok(drawn >= Math.min(walks, 30), `${label}: ${drawn} points`);
      assert.deepEqual(distinct([chart.data[1]]), same, `${label} on its row`);
      assert.ok(spreadOf([chart.heights]) < 0.5, `${label} on its row: ${JSON.stringify(chart.heights)}`);
      assert.equal(chart.scale[0], chart.scale[1], `${label}: its scale is one value`);
      const large = await openLarge(page, label);
      assert.equal(large.minute, walks > 3648, label);
      await walk(page, sampler);
      const grown = await page.evaluate(() => window.rigtapDashboard.largeChart());
      assert.deepEqual(distinct(grown.data.slice(1)), same, `${label} opened large`);
      assert.ok(spreadOf(grown.heights) < 0.5, `${label} opened large: ${JSON.stringify(grown.heights)}`);
      await page.click('#large-close');
    }
    assert.deepEqual(errors, []);
  });
}

test('each sparkline has its scale, the large chart its unit; Yes/No reads Yes and No', async (t) => {
  const device = { name: 'Board', readings: [...movingDevice().readings, { label: 'AC connected', unit: 'Yes/No' }] };
  const { open } = await rig(t, { devices: [device] });
  const { page, errors } = await open();
  const cases = [
    { reading: 'CPU Temperature', unit: '°C', format: /^\d+\.\d$/ },
    { reading: 'Core Voltage', unit: 'V', format: /^\d\.\d{3}$/ },
    { reading: 'AC connected', unit: '', format: /^(Yes|No)$/ },
  ];
  for (const { reading, unit, format } of cases) {
    const chart = await page.evaluate((r) => window.rigtapDashboard.chartOf('Board', r), reading);
    const values = chart.data[1].filter((y) => y !== null);
    const [top, bottom] = chart.scale;
    assert.match(top, format, reading);
    assert.match(bottom, format, reading);
    if (unit !== '') {
      const shown = (value) => page.evaluate(([v, u]) => window.rigtapDisplay.formatNumber(v, u), [value, unit]);
      assert.deepEqual([top, bottom], [await shown(Math.max(...values)), await shown(Math.min(...values))], reading);
    } else assert.deepEqual([top, bottom], ['Yes', 'No'], 'a random Yes/No has both in 30 walks');
    const large = await openLarge(page, reading);
    const yAxis = large.axes[1];
    assert.equal(yAxis.label, unit, reading);
    if (unit === '') assert.deepEqual(yAxis.values, ['No', 'Yes']);
    else assert.ok(yAxis.values.length > 1 && yAxis.values.every((text) => format.test(text)), `${reading}: ${yAxis.values}`);
    await page.click('#large-close');
  }
  assert.equal(await rowOf(page, 'AC connected').locator('.mark').textContent().then((text) => ['Yes', 'No'].includes(text)), true);
  assert.deepEqual(errors, []);
});

// Header, card axis, a sparkline's cursor, the large chart's axis and its
// cursor: one format, the locale's hour cycle.
for (const { locale, time } of [{ locale: 'en-GB', time: /^\d\d:\d\d(:\d\d)?$/ }, { locale: 'en-US', time: /^\d\d:\d\d(:\d\d)? [AP]M$/ }]) {
  test(`one clock across the page, as the locale counts hours: ${locale}`, async (t) => {
    const { open } = await rig(t, { devices: [movingDevice()] });
    const { page } = await open({ locale });
    const box = await rowOf(page, 'Core Voltage').locator('.chart').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const cursor = (await rowOf(page, 'Core Voltage').locator('.range').textContent()).replace(/^.* at /, '');
    const large = await openLarge(page, 'Core Voltage');
    const over = await page.locator('#large-chart .u-over').boundingBox();
    await page.mouse.move(over.x + over.width * 0.99, over.y + over.height / 2);
    await page.waitForFunction(() => window.rigtapDashboard.largeChart().cursor !== null);
    // The time after the day ("4 Jan, " or "Jan 4, "), before the value.
    const readout = (await page.evaluate(() => window.rigtapDashboard.largeChart().readout)).replace(/^[^,]*, /, '').replace(/: .*$/, '');
    const shown = {
      header: await page.textContent('#updated'),
      axis: await page.textContent('.card .time-axis span:last-child'),
      cursor,
      readout,
      largeAxis: large.axes[0].values.filter((text) => text !== '')[0],
    };
    for (const [where, text] of Object.entries(shown)) assert.match(text, time, `${where}: ${JSON.stringify(shown)}`);
  });
}

test('the ranges say their span before the first snapshot and after it', async (t) => {
  const { open } = await rig(t, { devices: [movingDevice()], walks: 1 });
  const { page } = await open();
  for (const [range, label] of [['10m', '10 min ago'], ['1h', '1 hour ago'], ['24h', '24 hours ago']]) {
    await page.click(`header .ranges button[data-range="${range}"]`);
    assert.equal(await page.textContent('.card .time-axis span:first-child'), label);
    const chart = await page.evaluate(() => window.rigtapDashboard.chartOf('Board', 'Core Voltage'));
    assert.equal(chart.to - chart.from, { '10m': 600, '1h': 3600, '24h': 86400 }[range], range);
  }
});

// The cards' names in the order shown, those hidden left out.
const shownCards = (page) => page.evaluate(() => [...document.querySelectorAll('.card:not(.hidden) .card-name')].map((node) => node.textContent));
const hiddenListed = (page) => page.evaluate(() => [...document.querySelectorAll('#hidden-list li')].map((item) => item.firstChild.textContent));
const shownRows = (page, card) => page.evaluate((name) => [...document.querySelectorAll('.card')]
  .find((node) => node.querySelector('.card-name').textContent === name)
  .querySelectorAll('.row:not(.hidden)').length, card);

// A drag of one card's handle dropped on another card, as the browser sends its events.
const dragCard = (page, from, to) => page.evaluate(([dragged, target]) => {
  const cardOf = (name) => [...document.querySelectorAll('.card')].find((node) => node.querySelector('.card-name').textContent === name);
  const dataTransfer = new DataTransfer();
  const send = (node, type) => node.dispatchEvent(new DragEvent(type, { dataTransfer, bubbles: true, cancelable: true }));
  const handle = cardOf(dragged).querySelector('.move');
  send(handle, 'dragstart');
  send(cardOf(target), 'dragover');
  send(cardOf(target), 'drop');
  send(handle, 'dragend');
}, [from, to]);

test('pins, hidden cards and readings and the order of cards survive a reload, and one click resets them', async (t) => {
  const devices = typicalScenario(5).devices;
  const { open } = await rig(t, { devices });
  const { page, errors } = await open();
  const names = devices.map((device) => device.name).sort();
  const byDefault = await shownCards(page);
  assert.deepEqual([...byDefault].sort(), names);
  const card = (name) => page.locator('.card', { has: page.locator('.card-name', { hasText: name, exact: true }) });
  const [first, second, third, fourth, fifth] = byDefault;
  // Pin the last; move the first down by the keyboard; drag the third onto the second; hide the fourth and a reading.
  await card(fifth).locator('.pin').click();
  await card(first).locator('.move').focus();
  await page.keyboard.press('ArrowDown');
  await dragCard(page, third, first);
  await card(fourth).locator('.hide').click();
  const reading = devices.find((device) => device.name === second).readings[0].label;
  const rows = await shownRows(page, second);
  const hidden = card(second).locator('.row', { has: page.locator('.reading-name', { hasText: reading }) }).first();
  await hidden.hover();
  await hidden.locator('.row-hide').click();
  const expected = [fifth, second, third, first];
  const check = async (when) => {
    assert.deepEqual(await shownCards(page), expected, when);
    assert.equal(await shownRows(page, second), rows - 1, when);
    assert.deepEqual(await hiddenListed(page), [fourth, `${second} · ${reading}`], when);
    assert.equal(await card(fifth).locator('.pin').getAttribute('aria-pressed'), 'true', when);
  };
  await check('as arranged');
  await page.reload();
  await historyDrawn(page);
  await check('after a reload');
  // One brought back from the list, then all reset.
  await page.click('#settings-button');
  await page.click(`#hidden-list li:has-text("${fourth}") button`);
  assert.deepEqual(await hiddenListed(page), [`${second} · ${reading}`]);
  await page.click('#reset');
  assert.equal(await page.isVisible('#settings'), true, 'open while used');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#settings'), false, 'closed by Escape');
  assert.deepEqual(await shownCards(page), byDefault);
  assert.deepEqual(await hiddenListed(page), ['Nothing hidden.']);
  assert.equal(await shownRows(page, second), rows);
  await page.reload();
  await historyDrawn(page);
  assert.deepEqual(await shownCards(page), byDefault);
  assert.deepEqual(errors, []);
});

test('°F is shown on values, extremes, scales and the large chart; the data and the CSV stay °C', async (t) => {
  const { sampler, open } = await rig(t, { devices: [movingDevice()] });
  const { page, errors } = await open();
  const before = await page.evaluate(() => window.rigtapDashboard.chartOf('Board', 'CPU Temperature'));
  await page.click('#settings-button');
  await page.click('[data-units="°F"]');
  const row = rowOf(page, 'CPU Temperature');
  const fahrenheit = (celsius) => ((celsius * 9) / 5 + 32).toFixed(1);
  const value = sampler.latest.snapshot.Board['CPU Temperature'];
  const { min, max } = sampler.extremes('Board', 'CPU Temperature');
  assert.deepEqual([await row.locator('.value').textContent(), await row.locator('.unit').textContent(), await row.locator('.range').textContent()],
    [fahrenheit(value), '°F', `min ${fahrenheit(min)} · max ${fahrenheit(max)}`]);
  const chart = await page.evaluate(() => window.rigtapDashboard.chartOf('Board', 'CPU Temperature'));
  assert.deepEqual(chart.data, before.data, 'the chart keeps °C');
  const values = chart.data[1].filter((y) => y !== null);
  assert.deepEqual(chart.scale, [fahrenheit(Math.max(...values)), fahrenheit(Math.min(...values))]);
  assert.equal((await rowOf(page, 'Core Voltage').locator('.unit').textContent()), 'V', 'other units as they are');
  const large = await openLarge(page, 'CPU Temperature');
  assert.equal(large.axes[1].label, '°F');
  await page.reload();
  await historyDrawn(page);
  assert.equal(await rowOf(page, 'CPU Temperature').locator('.unit').textContent(), '°F', 'kept over a reload');
  assert.deepEqual(errors, []);
});

// The Notification API as a page sees it, permission granted; each notice kept for the test.
function stubNotifications() {
  window.notices = [];
  window.Notification = class {
    static permission = 'default';

    static async requestPermission() {
      window.Notification.permission = 'granted';
      return 'granted';
    }

    constructor(title, options) {
      window.notices.push({ title, tag: options.tag, body: options.body });
    }
  };
}

test('entering an alarm notifies once where turned on, and the tab\'s title and icon count the readings in alarm', async (t) => {
  const device = movingDevice();
  const { sampler, open } = await rig(t, { devices: [device], limits: { Board: { 'CPU Temperature': { max: 80, crit: 200 } } } });
  const { page, errors } = await open({ init: stubNotifications });
  const tab = () => page.evaluate(() => [document.title, document.querySelector('link[rel="icon"]').href.slice(0, 22)]);
  assert.deepEqual(await tab(), ['rigtap', 'data:,']);
  assert.equal(await page.evaluate(() => window.Notification.permission), 'default', 'not asked before the click');
  await page.click('#settings-button');
  await page.check('#notify');
  await page.waitForFunction(() => window.Notification.permission === 'granted');
  const noticesOf = () => page.evaluate(() => window.notices.map((notice) => notice.title));
  const steps = [
    { value: 100, notices: ['Board · CPU Temperature: high'], title: '(1) rigtap', why: 'entering high', told: true },
    { value: 100, notices: ['Board · CPU Temperature: high'], title: '(1) rigtap', why: 'the next walk, still high' },
    { value: 50, notices: ['Board · CPU Temperature: high'], title: 'rigtap', why: 'back to ok' },
    { value: 100, notices: ['Board · CPU Temperature: high', 'Board · CPU Temperature: high'], title: '(1) rigtap', why: 'a new entry', told: true },
  ];
  for (const { value, notices, title, why, told = false } of steps) {
    // Steady within the limits: 100 moves to 90..110, 50 to 45..55.
    device.readings[0].value = value;
    await walk(page, sampler);
    assert.deepEqual(await noticesOf(), notices, why);
    // The notice tells the value of the walk that entered the alarm.
    const [body, shown] = await page.evaluate(() => [window.notices.at(-1).body, document.querySelector('.row .value').textContent]);
    if (told) assert.equal(body, `${shown} °C`, why);
    const [shownTitle, icon] = await tab();
    assert.deepEqual([shownTitle, icon], [title, title === 'rigtap' ? 'data:,' : 'data:image/png;base64,'], why);
  }
  // Turned off: no more notices.
  await page.uncheck('#notify');
  device.readings[0].value = 50;
  await walk(page, sampler);
  device.readings[0].value = 100;
  await walk(page, sampler);
  assert.equal((await noticesOf()).length, 2);
  assert.deepEqual(errors, []);
});

test('rows below the fold show their values; only rows near the screen have charts', async (t) => {
  const devices = typicalScenario(20).devices;
  const { sampler, open } = await rig(t, { devices, walks: 5 });
  const { page } = await open();
  await walk(page, sampler, 2);
  const rows = await page.evaluate(() => [...document.querySelectorAll('.row')].map((row) => ({
    below: row.getBoundingClientRect().top > innerHeight + 400,
    value: row.querySelector('.reading > span').textContent,
    chart: row.querySelector('.uplot') !== null,
  })));
  const below = rows.filter((row) => row.below);
  assert.ok(below.length > rows.length / 2, `${below.length} of ${rows.length} rows below the fold`);
  assert.deepEqual(below.filter((row) => row.value === '–'), []);
  assert.equal(below.filter((row) => row.chart).length, 0);
});

// Pictures to look at: the board at a desktop's and a phone's size, light and dark.
test('screenshots at 1280×800 and 390×844, light and dark', async (t) => {
  const { open } = await rig(t, { devices: [steadyDevice(), movingDevice()], limits: { Board: { 'CPU Temperature': { max: 52 } } } });
  const dir = path.join(root, 'build', 'browser');
  fs.mkdirSync(dir, { recursive: true });
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    for (const colorScheme of ['light', 'dark']) {
      const { page, errors } = await open({ viewport, colorScheme });
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= viewport.width, `${viewport.width} ${colorScheme}`);
      await page.screenshot({ path: path.join(dir, `page-${viewport.width}-${colorScheme}.png`) });
      // With a card and a reading hidden, the settings open.
      await page.locator('.card .hide').first().click();
      await page.locator('.card:not(.hidden) .row-hide').first().click({ force: true });
      await page.click('#settings-button');
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= viewport.width, `${viewport.width} ${colorScheme}, settings open`);
      await page.screenshot({ path: path.join(dir, `page-${viewport.width}-${colorScheme}-settings.png`) });
      assert.deepEqual(errors, []);
    }
  }
});
