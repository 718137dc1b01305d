'use strict';
// The dashboard of `rigtap serve` in a real headless Chromium: the command
// runs from a package folder with the stand-in library, the browser looks at
// it as a user would.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { dashboardRoutes } = require('../../js/dashboard');
const { typicalScenario } = require('../js/support/machines');
const { root } = require('../js/support/sandbox');
const { MovingSampler } = require('../js/support/moving-sampler');
const { startServe, stopChild } = require('../serve/support');
const { launchChromium } = require('./support/chromium');
const { serveRoutes } = require('./support/routes');

const screenshotDir = path.join(root, 'build', 'browser');
const intervalSeconds = 0.5;

const reading = (kind, slot, label, value, extra = {}) => ({ kind, slot, label, value, ...extra });
const yesNo = (slot, label, on) => reading(8, slot, label, on ? 1 : 0, { unit: 'Yes/No' });
const gpu = 'GPU [#0]: NVIDIA GeForce RTX 4080';

// A desktop board: the library lists the unit of one reading whose name says
// none; the others take it from their names.
const board = {
  details: 'stand-in board\nunits: {"Board":{"Vcore":"V"}}',
  devices: [
    { name: 'Board', readings: [
      reading(1, 0, 'CPU Temperature', 45),
      reading(2, 1, 'Vcore', 1.25),
      reading(3, 2, 'CPU', 900),
      reading(3, 3, 'Chassis 1', 640),
      yesNo(4, 'AC connected', true),
      yesNo(5, 'Chassis Intrusion', false),
    ] },
    { name: gpu, readings: [
      reading(1, 0, 'GPU Temperature', 61.5), reading(7, 1, 'GPU Core Load', 12), reading(5, 2, 'GPU Power', 87.25),
      reading(1, 3, 'GPU Hot Spot Temperature', 'NaN'),
    ] },
    { name: 'Idle' },
  ],
};

const boardShown = {
  Board: {
    'AC connected': { value: 'Yes', unit: '', mark: 'yes' },
    'CPU Temperature': { value: '45.0', unit: '°C', range: 'min 45.0 · max 45.0' },
    'Chassis Intrusion': { value: 'No', unit: '', mark: 'no' },
    'Fan CPU': { value: '900', unit: 'RPM', range: 'min 900 · max 900' },
    'Fan Chassis 1': { value: '640', unit: 'RPM', range: 'min 640 · max 640' },
    Vcore: { value: '1.250', unit: 'V', range: 'min 1.250 · max 1.250' },
  },
  [gpu]: {
    'GPU Core Load': { value: '12.0', unit: '%', range: 'min 12.0 · max 12.0' },
    'GPU Hot Spot Temperature': { value: 'n/a', unit: '°C' },
    'GPU Power': { value: '87.3', unit: 'W', range: 'min 87.3 · max 87.3' },
    'GPU Temperature': { value: '61.5', unit: '°C', range: 'min 61.5 · max 61.5' },
  },
  Idle: {},
};

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

/**
 * Opens the dashboard of a new `rigtap serve` in a new page and runs
 * body({ rig, page, errors }); the page, the server and its folder go away
 * however it ends.
 */
async function withDashboard(t, scenario, body) {
  const rig = await startServe(t, scenario, ['--interval', String(intervalSeconds)]);
  const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(rig.url.href);
  // Rows are drawn in the frame after they arrive: one update more.
  await page.waitForFunction(() => window.rigtapDashboard.updates > 1);
  await body({ rig, page, errors });
}

// What the page shows: device -> reading -> { value, unit, range, mark, gone }.
function readBoard(page) {
  return page.evaluate(() => {
    const shown = {};
    for (const card of document.querySelectorAll('.card')) {
      const name = card.querySelector('.card-name').textContent;
      const rows = {};
      for (const row of card.querySelectorAll('.row')) {
        const value = row.querySelector('.reading > span:first-child');
        const entry = { value: value.textContent, unit: row.querySelector('.unit').textContent };
        const range = row.querySelector('.range').textContent;
        if (range) entry.range = range;
        if (value.classList.contains('mark')) entry.mark = value.classList.contains('yes') ? 'yes' : 'no';
        if (row.classList.contains('gone')) entry.gone = true;
        if (row.classList.contains('hidden')) entry.hidden = true;
        rows[row.querySelector('.reading-name').firstChild.textContent] = entry;
      }
      shown[name] = rows;
      if (card.classList.contains('gone')) shown[name].gone = true;
    }
    return shown;
  });
}

const sequence = (page) => page.evaluate(() => window.rigtapDashboard.sequence);

// New values must show within two snapshots of a change. The page's last
// snapshot at the change may be one behind the server's, so up to three of
// the page's count. Rows that just appeared are drawn at the next frame:
// `check` waits for all of what it names.
async function waitForBoard(page, check, since) {
  for (;;) {
    const shown = await readBoard(page);
    const now = await sequence(page);
    if (check(shown)) return shown;
    assert.ok(now <= since + 3, `not shown ${now - since} snapshots after the change:\n${JSON.stringify(shown, null, 1)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('the page shows every device and reading with value, unit and extremes, Yes/No as Yes and No', async (t) => {
  await withDashboard(t, board, async ({ page, errors }) => {
    assert.deepEqual(await readBoard(page), boardShown);
    assert.equal(await page.locator('.card:has-text("Idle") .no-readings').isVisible(), true);
    assert.equal(await page.locator('#connection').getAttribute('data-state'), 'live');
    assert.equal(await page.locator('.row .uplot').count(), 10, 'a chart for every reading');
    // A few points on each chart before the picture.
    const seen = await sequence(page);
    await page.waitForFunction((first) => window.rigtapDashboard.sequence >= first + 4, seen);
    fs.mkdirSync(screenshotDir, { recursive: true });
    const height = await page.evaluate(() => Math.ceil(document.getElementById('board').getBoundingClientRect().bottom));
    await page.screenshot({ path: path.join(screenshotDir, 'dashboard-board.png'), clip: { x: 0, y: 0, width: 1280, height } });
    assert.deepEqual(errors, []);
  });
});

test('names from the library are shown as text, never run as markup', async (t) => {
  const hostile = '<img src=x onerror="window.pwned=1"> & "GPU"';
  const scenario = { devices: [{ name: hostile, readings: [reading(1, 0, '<b>Core</b> Temperature', 50)] }] };
  await withDashboard(t, scenario, async ({ page, errors }) => {
    assert.deepEqual(await readBoard(page), {
      [hostile]: { '<b>Core</b> Temperature': { value: '50.0', unit: '°C', range: 'min 50.0 · max 50.0' } },
    });
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.locator('.card img, .card b').count(), 0);
    assert.deepEqual(errors, []);
  });
});

test('a changed scenario shows within two snapshots: values, moving extremes, gone and new readings and devices', async (t) => {
  await withDashboard(t, board, async ({ rig, page, errors }) => {
    const hotter = structuredClone(board);
    hotter.devices[0].readings = [
      reading(1, 0, 'CPU Temperature', 70),
      reading(2, 1, 'Vcore', 1.1),
      reading(3, 3, 'Chassis 1', 640),
      yesNo(4, 'AC connected', false),
      yesNo(5, 'Chassis Intrusion', false),
      reading(5, 6, 'CPU Package Power', 65),
    ];
    hotter.devices.push({ name: 'NVMe', readings: [reading(1, 0, 'Drive Temperature', 38)] });
    let since = await sequence(page);
    rig.pkg.setScenario(hotter);
    rig.child.kill('SIGHUP');
    let shown = await waitForBoard(page, (now) => now.Board['CPU Temperature'].value === '70.0'
      && now.Board['CPU Package Power']?.value === '65.0' && now.NVMe?.['Drive Temperature']?.value === '38.0', since);
    assert.deepEqual(shown.Board, {
      'AC connected': { value: 'No', unit: '', mark: 'no' },
      'CPU Package Power': { value: '65.0', unit: 'W', range: 'min 65.0 · max 65.0' },
      'CPU Temperature': { value: '70.0', unit: '°C', range: 'min 45.0 · max 70.0' },
      'Chassis Intrusion': { value: 'No', unit: '', mark: 'no' },
      'Fan CPU': { value: '900', unit: 'RPM', range: 'min 900 · max 900', gone: true },
      'Fan Chassis 1': { value: '640', unit: 'RPM', range: 'min 640 · max 640' },
      Vcore: { value: '1.100', unit: 'V', range: 'min 1.100 · max 1.250' },
    });
    assert.deepEqual(shown.NVMe, { 'Drive Temperature': { value: '38.0', unit: '°C', range: 'min 38.0 · max 38.0' } });

    // Colder, the fan back, the GPU gone.
    const colder = structuredClone(board);
    colder.devices[0].readings[0].value = 30;
    colder.devices.splice(1, 1);
    since = await sequence(page);
    rig.pkg.setScenario(colder);
    rig.child.kill('SIGHUP');
    shown = await waitForBoard(page, (now) => now.Board['CPU Temperature'].value === '30.0', since);
    assert.deepEqual(shown.Board['CPU Temperature'], { value: '30.0', unit: '°C', range: 'min 30.0 · max 70.0' });
    assert.deepEqual(shown.Board['Fan CPU'], { value: '900', unit: 'RPM', range: 'min 900 · max 900' });
    assert.equal(shown.Board['CPU Package Power'].gone, true);
    assert.equal(shown[gpu].gone, true);
    assert.equal(shown[gpu]['GPU Temperature'].gone, true);
    assert.equal(shown.NVMe.gone, true);
    assert.deepEqual(errors, []);
  });
});

test('a server that stops shows as disconnected; the page reconnects to the new one and updates', async (t) => {
  await withDashboard(t, board, async ({ rig, page }) => {
    await stopChild(rig.child);
    await page.waitForFunction(() => document.getElementById('connection').dataset.state === 'disconnected');
    assert.match(await page.locator('#connection').textContent(), /disconnected/);
    assert.equal(await page.evaluate(() => document.body.classList.contains('offline')), true);

    const restarted = structuredClone(board);
    restarted.devices[0].readings[0].value = 52;
    // The same address, from a new process.
    await startServe(t, restarted, ['--interval', String(intervalSeconds), '--port', rig.url.port]);
    await page.waitForFunction(() => document.getElementById('connection').dataset.state === 'live', null, { timeout: 10000 });
    await page.waitForFunction(() => [...document.querySelectorAll('.row')]
      .some((row) => row.querySelector('.reading-name').firstChild.textContent === 'CPU Temperature'
        && row.querySelector('.value').textContent === '52.0'));
    const shown = await readBoard(page);
    // A new server starts a new session: its extremes start afresh.
    assert.deepEqual(shown.Board['CPU Temperature'], { value: '52.0', unit: '°C', range: 'min 52.0 · max 52.0' });
    assert.equal(shown.Board.gone, undefined);
  });
});

test('a library that stops answering shows on the page, and so does its return', async (t) => {
  await withDashboard(t, board, async ({ rig, page }) => {
    const state = () => page.evaluate(() => [document.getElementById('connection').dataset.state, document.getElementById('connection').textContent]);
    rig.pkg.setScenario({ ...board, start: -1 });
    rig.child.kill('SIGHUP');
    await page.waitForFunction(() => document.getElementById('connection').dataset.state === 'stale');
    // Why the start failed, as /healthz says it.
    const [connection, text] = await state();
    assert.equal(connection, 'stale');
    assert.match(text, /^library not answering: \S+SensorBridge64\.(so|dll) loads and has every entry point, but its start refused /);
    // The last values stay in view.
    assert.deepEqual((await readBoard(page)).Board['CPU Temperature'], boardShown.Board['CPU Temperature']);
    rig.pkg.setScenario(board);
    await page.waitForFunction(() => document.getElementById('connection').dataset.state === 'live');
    assert.deepEqual(await state(), ['live', 'live']);
  });
});

test('the filter narrows the cards by device or reading name', async (t) => {
  await withDashboard(t, board, async ({ page }) => {
    const visible = () => page.evaluate(() => [...document.querySelectorAll('.card:not(.hidden)')].map((card) => [
      card.querySelector('.card-name').textContent,
      [...card.querySelectorAll('.row:not(.hidden) .reading-name')].map((name) => name.firstChild.textContent),
    ]));
    const all = [
      ['Board', ['CPU Temperature', 'Vcore', 'Fan Chassis 1', 'Fan CPU', 'AC connected', 'Chassis Intrusion']],
      [gpu, ['GPU Hot Spot Temperature', 'GPU Temperature', 'GPU Core Load', 'GPU Power']],
      ['Idle', []],
    ];
    const cases = [
      ['nvidia', [all[1]]],
      ['TEMPERATURE', [['Board', ['CPU Temperature']], [gpu, ['GPU Hot Spot Temperature', 'GPU Temperature']]]],
      ['fan', [['Board', ['Fan Chassis 1', 'Fan CPU']]]],
      ['idle', [all[2]]],
      ['no such thing', []],
      ['', all],
    ];
    for (const [query, expected] of cases) {
      await page.fill('#filter', query);
      assert.deepEqual(await visible(), expected, `filter "${query}"`);
    }
  });
});

// Rows are drawn only on screen: whatever scrolls into view has its value
// and its chart.
test('on a board of 64 devices, the rows that scroll into view show their values and charts', async (t) => {
  const sampler = new MovingSampler(typicalScenario(64).devices, { intervalMs: 200 });
  sampler.walk();
  const walking = setInterval(() => sampler.walk(), 200);
  t.after(() => clearInterval(walking));
  const server = await serveRoutes(t, dashboardRoutes(sampler, { intervalMs: 200 }));
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => window.rigtapDashboard.updates > 1);
  const onScreen = () => page.evaluate(() => [...document.querySelectorAll('.row')]
    .filter((row) => {
      const box = row.getBoundingClientRect();
      return box.bottom > 0 && box.top < innerHeight;
    })
    .map((row) => ({
      value: row.querySelector('.reading > span').textContent,
      chart: row.querySelector('.uplot') !== null,
    })));
  assert.equal(await page.locator('.card').count(), 64);
  // As a mouse wheel scrolls: far down, and back up some.
  await page.mouse.move(640, 450);
  for (const by of [0, 40000, 40000, -15000, 1e7]) {
    await page.mouse.wheel(0, by);
    const seen = await page.evaluate(() => window.rigtapDashboard.updates);
    await page.waitForFunction((n) => window.rigtapDashboard.updates > n + 2, seen);
    const rows = await onScreen();
    const at = await page.evaluate(() => window.scrollY);
    assert.ok(rows.length > 10, `${rows.length} rows on screen at ${at}`);
    assert.deepEqual(rows.filter((row) => row.value === '–' || !row.chart), [], `scrolled to ${at}`);
  }
  // Charts exist for what is on screen or near it, not for the whole board.
  assert.ok(await page.locator('.uplot').count() < 200);
  assert.deepEqual(errors, []);
});

// A link that goes silent without closing (a proxy or a network that drops
// everything): the stream's heartbeats stop arriving, and the page notices.
// Its first new stream may go silent as well (a request sent on a kept-alive
// link that went silent with the stream): the page tries again.
for (const silentRetry of [false, true]) {
  test(`a page whose link goes silent shows disconnected and opens a new one${silentRetry ? ', also after an attempt that stays silent' : ''}`, async (t) => {
    const sampler = new MovingSampler(typicalScenario(1).devices, { intervalMs: 100 });
    sampler.walk();
    const walking = setInterval(() => sampler.walk(), 100);
    t.after(() => clearInterval(walking));
    const server = await serveRoutes(t, dashboardRoutes(sampler, { intervalMs: 100, heartbeatMs: 200 }));
    // Between page and server: a relay whose links can be frozen.
    const links = [];
    let freezeNewLinks = false;
    const relay = net.createServer((client) => {
      const upstream = net.connect(server.address().port, '127.0.0.1');
      const link = { frozen: freezeNewLinks, client, upstream };
      links.push(link);
      client.on('data', (chunk) => { if (!link.frozen) upstream.write(chunk); });
      upstream.on('data', (chunk) => { if (!link.frozen) client.write(chunk); });
      client.on('error', () => upstream.destroy());
      upstream.on('error', () => client.destroy());
      client.on('close', () => upstream.destroy());
      upstream.on('close', () => client.destroy());
    });
    await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
    t.after(() => new Promise((resolve) => {
      for (const { client } of links) client.destroy();
      relay.close(resolve);
    }));

    const context = await browser.newContext();
    t.after(() => context.close());
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${relay.address().port}/`);
    await page.waitForFunction(() => window.rigtapDashboard.updates > 0);
    const streams = links.length;
    for (const link of links) link.frozen = true;
    freezeNewLinks = silentRetry;
    await page.waitForFunction(() => document.getElementById('connection').dataset.state === 'disconnected');
    if (silentRetry) {
      while (links.length === streams) await new Promise((resolve) => setTimeout(resolve, 50));
      freezeNewLinks = false;
    }
    const before = await page.evaluate(() => window.rigtapDashboard.updates);
    await page.waitForFunction((n) => document.getElementById('connection').dataset.state === 'live' && window.rigtapDashboard.updates > n, before);
    assert.ok(links.length > streams, 'the page opened a new stream');
  });
}
