'use strict';
// The dashboard's side of `rigtap serve`: the page's files from their fixed
// list with their headers, the event stream (the whole snapshot first, then
// what changed; a page that stops reading gets the latest snapshot instead
// of a backlog, over a sampler whose values all move) and the charts' history.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { test } = require('node:test');
const zlib = require('node:zlib');
const { dashboardRoutes } = require('../../js/dashboard');
const { updateKeys: keys } = require('../../js/dashboard/messages');
const { eventStream } = require('../../js/dashboard/stream');
const { encodeHistory } = require('../../js/history');
const { createServer } = require('../../js/server');
const { typicalScenario } = require('../js/support/machines');
const { MovingSampler } = require('../js/support/moving-sampler');
const { PageState, shownBy, valuesOf } = require('../js/support/page-state');
const { root } = require('../js/support/sandbox');
const { request, startServe, sleep } = require('./support');

const voltages = [3.3, 5, 12, 1.8].map((value, i) => ({ kind: 2, slot: 10 + i, label: `Rail ${i} Voltage`, value }));
const board = {
  devices: [
    { name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: 45 },
      { kind: 8, slot: 1, label: 'AC connected', value: 1, unit: 'Yes/No' },
      ...voltages,
    ] },
  ],
};

test('the page and its files come from a fixed list, with security headers; nothing else is served', async (t) => {
  const rig = await startServe(t, board);
  // Every module of the page's folder, by its name.
  const pageModules = fs.readdirSync(path.join(root, 'js/page')).filter((name) => name.endsWith('.js'))
    .map((name) => [`/${name}`, [`js/page/${name}`, 'text/javascript; charset=utf-8']]);
  assert.ok(pageModules.some(([route]) => route === '/main.js'));
  const files = {
    '/': ['js/page/index.html', 'text/html; charset=utf-8'],
    ...Object.fromEntries(pageModules),
    '/style.css': ['js/page/style.css', 'text/css; charset=utf-8'],
    '/display.js': ['js/display.js', 'text/javascript; charset=utf-8'],
    '/messages.js': ['js/dashboard/messages.js', 'text/javascript; charset=utf-8'],
    '/uplot.js': ['node_modules/uplot/dist/uPlot.iife.min.js', 'text/javascript; charset=utf-8'],
    '/uplot.css': ['node_modules/uplot/dist/uPlot.min.css', 'text/css; charset=utf-8'],
  };
  const csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    + "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  for (const [route, [file, type]] of Object.entries(files)) {
    const got = await request(new URL(route, rig.url));
    const head = await request(new URL(route, rig.url), { method: 'HEAD' });
    assert.deepEqual({
      status: got.status,
      type: got.headers['content-type'],
      same: got.body === fs.readFileSync(path.join(root, file), 'utf8'),
      csp: got.headers['content-security-policy'],
      nosniff: got.headers['x-content-type-options'],
      head: [head.status, head.body, head.headers['content-length']],
      cache: got.headers['cache-control'],
    }, { status: 200, type, same: true, csp, nosniff: 'nosniff', head: [200, '', got.headers['content-length']], cache: 'no-cache' }, route);
    // A reload asks again and gets nothing but "unchanged" for the same file.
    const etag = got.headers.etag;
    const again = [etag, `W/${etag}`, `"other", ${etag}`, '"other"'];
    const statuses = await Promise.all(again.map((tag) => request(new URL(route, rig.url), { headers: { 'If-None-Match': tag } })));
    assert.deepEqual(statuses.map((answer) => [answer.status, answer.body.length]), [[304, 0], [304, 0], [304, 0], [200, got.body.length]], route);
  }
  const refused = [
    ['/index.html', 404], ['/js/page/main.js', 404], ['/js/display.js', 404], ['/../package.json', 404], ['/%2e%2e/package.json', 404],
    ['/main.js/', 404], ['/uPlot.iife.min.js', 404], ['//main.js', 404], ['/main.js?v=1', 200],
  ];
  // Paths as sent, not as a URL would tidy them.
  const statusOf = (route) => new Promise((resolve, reject) => {
    http.get({ host: rig.url.hostname, port: rig.url.port, path: route, agent: false }, (res) => {
      res.resume();
      resolve(res.statusCode);
    }).on('error', reject);
  });
  for (const [route, status] of refused) assert.equal(await statusOf(route), status, route);
  assert.equal((await request(new URL('/', rig.url), { method: 'POST' })).status, 405);
});

// Reads /events into a list of { event, data } as they come.
function readEvents(url) {
  const messages = [];
  let buffered = '';
  let response = null;
  const req = http.get(new URL('/events', url), { agent: false }, (res) => {
    response = res;
    res.setEncoding('utf8');
    res.on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\n\n')) >= 0) {
        const lines = buffered.slice(0, end).split('\n');
        buffered = buffered.slice(end + 2);
        const field = (name) => lines.find((line) => line.startsWith(`${name}: `))?.slice(name.length + 2);
        messages.push({ event: field('event'), data: field('data') ? JSON.parse(field('data')) : null, retry: field('retry') });
      }
    });
  });
  const until = async (accept, what) => {
    for (let waited = 0; waited < 10000; waited += 20) {
      const found = messages.find(accept);
      if (found) return found;
      await sleep(20);
    }
    throw new Error(`no ${what} in ${JSON.stringify(messages)}`);
  };
  return { messages, until, headers: () => response?.headers, close: () => req.destroy() };
}

test('the stream starts with the whole snapshot, then sends only what changed', async (t) => {
  const rig = await startServe(t, board, ['--interval', '0.1']);
  const stream = readEvents(rig.url);
  t.after(stream.close);
  const updates = () => stream.messages.filter((m) => m.event === 'update');
  await stream.until(() => updates().length >= 2, 'second update');
  assert.equal(stream.headers()['content-type'], 'text/event-stream; charset=utf-8');
  assert.equal(stream.headers()['cache-control'], 'no-cache, no-transform');
  const [hello, layout, full, delta] = stream.messages;
  assert.deepEqual(hello, { event: 'hello', data: { intervalMs: 100, heartbeatMs: 10000, history: true }, retry: '1000' });
  // Devices and readings in the snapshot's order, which sorts names.
  const rails = voltages.map(({ label }, i) => [2 + i, label, 'V', 0]);
  assert.deepEqual(layout.data.devices, [{ name: 'Board', gone: false, readings: [[0, 'AC connected', '', 0], [1, 'CPU Temperature', '°C', 0], ...rails] }]);
  assert.deepEqual([full.data.v, full.data.x], [[true, 45, 3.3, 5, 12, 1.8], [null, null, 45, 45, 3.3, 3.3, 5, 5, 12, 12, 1.8, 1.8]]);
  // An unchanged snapshot costs a few bytes.
  assert.deepEqual([delta.event, delta.data.d, delta.data.e, delta.data.s], ['update', [], [], full.data.s + 1]);

  // The temperature climbs, a fan appears, the Yes/No reading goes away.
  rig.pkg.setScenario({ devices: [{ name: 'Board', readings: [
    { kind: 1, slot: 0, label: 'CPU Temperature', value: 60 },
    { kind: 3, slot: 2, label: 'CPU', value: 0 },
    ...voltages,
  ] }] });
  rig.child.kill('SIGHUP');
  const newLayout = await stream.until((m) => m.event === 'layout' && m.data.id > layout.data.id, 'new layout');
  assert.deepEqual(newLayout.data.devices, [{ name: 'Board', gone: false, readings: [
    [0, 'AC connected', '', 1], [1, 'CPU Temperature', '°C', 0], ...rails, [6, 'Fan CPU', 'RPM', 0],
  ] }]);
  const update = stream.messages[stream.messages.indexOf(newLayout) + 1];
  assert.deepEqual([update.data.d, update.data.e], [[1, 60, 6, 0], [1, 45, 60, 6, 0, 0]]);
});

test('units follow the library: listed anew at a restart, or a Yes/No reading that turns into a number; extremes start again', async (t) => {
  const rig = await startServe(t, {
    details: 'stand-in\nunits: {"Board":{"CPU Temperature":"°C"}}',
    devices: [{ name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: 40 },
      { kind: 8, slot: 1, label: 'Flow', value: 1, unit: 'Yes/No' },
    ] }],
  }, ['--interval', '0.1']);
  const stream = readEvents(rig.url);
  t.after(stream.close);
  const layout = await stream.until((m) => m.event === 'layout', 'layout');
  assert.deepEqual(layout.data.devices[0].readings, [[0, 'CPU Temperature', '°C', 0], [1, 'Flow', '', 0]]);
  await stream.until((m) => m.event === 'update', 'update');

  // The library set to Fahrenheit, and the flow given as a number.
  rig.pkg.setScenario({
    details: 'stand-in\nunits: {"Board":{"CPU Temperature":"°F","Flow":"L/h"}}',
    devices: [{ name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: 104 },
      { kind: 8, slot: 1, label: 'Flow', value: 120 },
    ] }],
  });
  rig.child.kill('SIGHUP');
  const update = await stream.until((m) => m.event === 'update' && (m.data.v ?? m.data.d).includes(104), 'update in °F');
  const layouts = stream.messages.slice(0, stream.messages.indexOf(update)).filter((m) => m.event === 'layout');
  assert.deepEqual(layouts.at(-1).data.devices[0].readings, [[0, 'CPU Temperature', '°F', 0], [1, 'Flow', 'L/h', 0]]);
  assert.deepEqual(update.data.e, [0, 104, 104, 1, 120, 120]);
});

// Every value of 64 devices moves on every snapshot, so each update is some
// 30 kB: 400 of them are far more than the socket buffers take.
test('a page that stops reading gets the latest snapshot when it reads again, never a backlog', async () => {
  const sampler = new MovingSampler(typicalScenario(64).devices);
  sampler.walk();
  const routes = dashboardRoutes(sampler);
  let stream = null;
  const server = http.createServer((req, res) => {
    stream = res;
    routes.get('/events')(req, res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const socket = net.connect(server.address().port, '127.0.0.1');
  try {
    socket.write('GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n');
    socket.pause();
    while (!stream) await new Promise((resolve) => setImmediate(resolve));
    const walks = 400;
    let mostHeld = 0;
    for (let i = 0; i < walks; i++) {
      sampler.walk();
      mostHeld = Math.max(mostHeld, stream.writableLength);
      await new Promise((resolve) => setImmediate(resolve));
    }

    // Reading again: updates until the one with the latest snapshot.
    const wanted = `"s":${sampler.latest.sequence},`;
    const text = await new Promise((resolve) => {
      let received = '';
      socket.setEncoding('latin1');
      socket.on('data', (chunk) => {
        received += chunk;
        if (received.includes(wanted)) resolve(received);
      });
      socket.resume();
    });
    const updates = text.split('event: update').slice(1);
    const sequences = updates.map((update) => Number(/"s":(\d+)/.exec(update)[1]));
    const fullSize = Math.max(...updates.map((update) => update.length));
    // The server holds at most one update beyond what the socket took.
    assert.ok(mostHeld <= 1.5 * fullSize, `held ${mostHeld} bytes, an update is ${fullSize}`);
    assert.ok(sequences.slice(1).some((s, i) => s - sequences[i] > 1), `no snapshot skipped in ${updates.length} updates`);
  } finally {
    socket.destroy();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});

// With the board's work one step per turn of the event loop (200 devices
// take some twenty), walks and a page come while it is under way, at fixed
// points: a page joins in the middle of it, a walk waits for it and a newer
// walk takes the waiting one's place.
test('walks and a page that come while the board works in slices: whole messages in order, the newest walk in place of one waiting', async (t) => {
  const sampler = new MovingSampler(typicalScenario(200).devices);
  sampler.walk();
  const route = eventStream(sampler, { intervalMs: 1000, heartbeatMs: 10000, maxStreams: 4, maxStreamsPerAddress: 4, sliceMs: 0 });
  // The second stream's request is held until the test lets it in.
  let requests = 0;
  let joinLate = null;
  const server = http.createServer((req, res) => {
    if (++requests === 2) joinLate = () => route(req, res);
    else route(req, res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  const url = `http://127.0.0.1:${server.address().port}/`;
  const turn = () => new Promise((resolve) => setImmediate(resolve));
  const updateOf = (stream, sequence) => stream.until((m) => m.event === 'update' && m.data[keys.sequence] === sequence, `update ${sequence}`);

  const first = readEvents(url);
  t.after(first.close);
  const [s0, s1, , s3] = [0, 1, 2, 3].map((i) => sampler.latest.sequence + i);
  await updateOf(first, s0);
  const late = readEvents(url);
  t.after(late.close);
  while (joinLate === null) await sleep(5);
  sampler.walk();
  const snapshotOne = sampler.latest.snapshot;
  await turn();
  joinLate();
  sampler.walk();
  await turn();
  sampler.walk();
  await Promise.all([updateOf(first, s3), updateOf(late, s3)]);

  const updates = (stream) => stream.messages.filter((m) => m.event === 'update');
  assert.deepEqual(updates(first).map((m) => m.data[keys.sequence]), [s0, s1, s3]);
  assert.deepEqual(late.messages.map((m) => m.event), ['hello', 'layout', 'update', 'update']);
  // The late page gets the whole snapshot of the walk under way, then what changed.
  const [whole, changed] = updates(late).map((m) => m.data);
  assert.deepEqual([whole[keys.sequence], keys.extremes in whole, changed[keys.sequence], keys.changedExtremes in changed], [s1, true, s3, true]);
  for (const stream of [first, late]) {
    const page = new PageState();
    for (const message of stream.messages.filter((m) => m.event === 'layout' || m.event === 'update')) {
      page.apply(message);
      if (page.sequence === s1) assert.deepEqual(page.valuesByReading(), valuesOf(snapshotOne));
    }
    assert.deepEqual(page.shown(), shownBy(sampler));
  }
});

test('a stream with no new snapshot says it is alive', async (t) => {
  const sampler = new MovingSampler(typicalScenario(1).devices);
  sampler.walk();
  const routes = dashboardRoutes(sampler, { heartbeatMs: 100 });
  const server = http.createServer((req, res) => routes.get('/events')(req, res));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  const stream = readEvents(`http://127.0.0.1:${server.address().port}/`);
  t.after(stream.close);
  const pings = () => stream.messages.filter((m) => m.event === 'ping').length;
  await stream.until(() => pings() >= 3, 'three heartbeats');
  assert.deepEqual(stream.messages.map((m) => m.event).slice(0, 5), ['hello', 'layout', 'update', 'ping', 'ping']);
});

test('open pages cannot lock out scrapes, and a page that stops reading is cut off', async (t) => {
  const sampler = new MovingSampler(typicalScenario(64).devices);
  sampler.walk();
  const routes = dashboardRoutes(sampler, { maxStreams: 3, heartbeatMs: 100 });
  const server = createServer({ sampler, port: 0, maxConnections: 6, routes });
  await server.start();
  t.after(() => server.stop());
  const open = (reading) => {
    const socket = net.connect(server.address().port, '127.0.0.1');
    t.after(() => socket.destroy());
    socket.write('GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n');
    if (!reading) socket.pause();
    return socket;
  };

  const pages = Array.from({ length: 6 }, () => open(true));
  const statusLines = await Promise.all(pages.map((socket) => new Promise((resolve, reject) => {
    socket.setEncoding('latin1');
    socket.once('data', (chunk) => resolve(chunk.split('\r\n')[0]));
    socket.once('error', reject);
  })));
  assert.deepEqual(statusLines.sort(), [...Array(3).fill('HTTP/1.1 200 OK'), ...Array(3).fill('HTTP/1.1 503 Service Unavailable')]);
  assert.equal((await request(`${server.url}metrics`)).status, 200);

  for (const socket of pages) socket.destroy();
  await sleep(100);
  const stalled = open(false);
  for (let i = 0; i < 400 && !stalled.destroyed; i++) {
    sampler.walk();
    await new Promise((resolve) => setImmediate(resolve));
  }
  // Past three heartbeats without taking anything; the page then reads
  // what the socket holds and finds the stream ended.
  await sleep(1000);
  stalled.resume();
  const cutOff = await Promise.race([
    new Promise((resolve) => stalled.once('close', () => resolve(true))),
    sleep(5000).then(() => false),
  ]);
  assert.ok(cutOff, 'a page that never reads keeps its stream');
});

test('a connection that goes gives its stream\'s place back, even with a stream pipelined behind it', async (t) => {
  const sampler = new MovingSampler(typicalScenario(1).devices);
  sampler.walk();
  const server = createServer({ sampler, port: 0, routes: dashboardRoutes(sampler, { maxStreams: 2 }) });
  const accepted = [];
  server.on('connection', (socket) => accepted.push(socket));
  await server.start();
  t.after(() => server.stop());
  const open = (streams) => new Promise((resolve, reject) => {
    const socket = net.connect(server.address().port, '127.0.0.1');
    t.after(() => socket.destroy());
    socket.write('GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n'.repeat(streams));
    socket.setEncoding('latin1');
    socket.once('data', (chunk) => resolve({ socket, status: chunk.split('\r\n')[0] }));
    socket.once('error', reject);
  });
  const pipelined = await open(2);
  assert.equal(pipelined.status, 'HTTP/1.1 200 OK');
  const [ownEnd] = accepted;
  pipelined.socket.destroy();
  // The server sees the connection gone at the stream's next write.
  while (!ownEnd.destroyed) {
    sampler.walk();
    await sleep(20);
  }
  const pages = [await open(1), await open(1)];
  assert.deepEqual(pages.map((page) => page.status), ['HTTP/1.1 200 OK', 'HTTP/1.1 200 OK']);
});

// The whole answer's bytes, gunzipped where it says gzip.
function fetchBytes(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const raw = Buffer.concat(chunks);
        const body = res.headers['content-encoding'] === 'gzip' ? zlib.gunzipSync(raw) : raw;
        resolve({ status: res.statusCode, headers: res.headers, raw, text: body.toString('utf8') });
      });
    }).on('error', reject);
  });
}

test('the charts get the history of a device or a reading for each range, gzipped where asked; bad questions are refused', async (t) => {
  const sampler = new MovingSampler(typicalScenario(2).devices);
  for (let i = 0; i < 200; i++) sampler.walk();
  const server = createServer({ sampler, port: 0, routes: dashboardRoutes(sampler) });
  await server.start();
  t.after(() => server.stop());
  const [device, other] = sampler.devices;
  const reading = device.readings[3].label;
  const to = sampler.latest.time;
  const cases = [
    [{ range: '10m', device: device.name }, { from: to - 600000, resolution: 'raw' }],
    [{ range: '1h', device: device.name, reading }, { from: to - 3600000, reading, resolution: 'raw' }],
    // A young server holds every walk: its day is every walk, not minutes.
    [{ range: '24h', device: other.name }, { from: to - 86400000, resolution: 'raw' }],
  ];
  for (const [params, query] of cases) {
    const url = `${server.url}charts?${new URLSearchParams(params)}`;
    const expected = { range: params.range, ...encodeHistory(sampler.history.query({ device: params.device, to, ...query })) };
    const plain = await fetchBytes(url);
    const gzipped = await fetchBytes(url, { 'Accept-Encoding': 'gzip, br' });
    assert.deepEqual(JSON.parse(plain.text), expected, url);
    assert.equal(gzipped.text, plain.text);
    assert.deepEqual([plain.headers['content-encoding'], gzipped.headers['content-encoding'], plain.headers.vary], [undefined, 'gzip', 'Accept-Encoding']);
    assert.ok(gzipped.raw.length < plain.raw.length / 2, `${gzipped.raw.length} of ${plain.raw.length} bytes`);
  }
  const refused = [
    [{ range: '2h', device: device.name }, 400], [{ range: '10m' }, 400], [{ range: '10m', device: 'No such device' }, 404],
    [{ range: '10m', device: device.name, reading: 'No such reading' }, 404],
  ];
  for (const [params, status] of refused) {
    const answer = await fetchBytes(`${server.url}charts?${new URLSearchParams(params)}`);
    assert.equal(answer.status, status, JSON.stringify(params));
    assert.match(answer.text, /^[^\n]+\n$/);
  }
});

test('a stream past the cap is refused with the cap, for GET and HEAD alike', async (t) => {
  const sampler = new MovingSampler(typicalScenario(1).devices);
  sampler.walk();
  const server = createServer({ sampler, port: 0, routes: dashboardRoutes(sampler, { maxStreams: 1 }) });
  await server.start();
  t.after(() => server.stop());
  const stream = readEvents(server.url);
  t.after(stream.close);
  await stream.until(() => stream.messages.length > 0, 'the first stream');
  const hello = stream.messages[0];
  assert.deepEqual([hello.event, hello.data.history], ['hello', true]);
  for (const method of ['GET', 'HEAD']) {
    const refused = await request(`${server.url}events`, { method });
    assert.deepEqual([refused.status, refused.headers['x-max-streams'], refused.headers['retry-after']], [503, '1', '10'], method);
    assert.equal(refused.body, method === 'GET' ? 'Too many open dashboards: at most 1 at once.\n' : '');
  }
});

test('--include and --exclude choose the readings of /metrics and the dashboard alike; /status.json stays the library\'s text', async (t) => {
  const machine = { devices: [
    { name: 'CPU', readings: [
      { kind: 6, slot: 0, label: 'CPU 0 Load', value: 10 }, { kind: 6, slot: 1, label: 'CPU 1 Load', value: 20 },
      { kind: 6, slot: 2, label: 'CPU Total Load', value: 15 }, { kind: 1, slot: 3, label: 'CPU Temperature', value: 50 },
    ] },
    { name: 'Board', readings: [{ kind: 1, slot: 0, label: 'Board Temperature', value: 30 }, ...voltages] },
    { name: 'Memory', readings: [{ kind: 8, slot: 0, label: 'Memory Used', value: 2048 }] },
    { name: 'Empty' },
  ] };
  const rig = await startServe(t, machine, [
    '--include', 'CPU/*', '--include', 'Board/*Temperature', '--include', 'Memory/*', '--exclude', '*/CPU ? Load', '--exclude', 'Memory/*',
  ]);
  const metrics = (await request(new URL('/metrics', rig.url))).body;
  assert.deepEqual(metrics.split('\n').filter((line) => /^rigtap_[a-z_]+\{device=/.test(line)).map((line) => line.replace(/\} .*/, '')), [
    'rigtap_temperature_celsius{device="Board",sensor="Board Temperature"', 'rigtap_temperature_celsius{device="CPU",sensor="CPU Temperature"',
    'rigtap_load_ratio{device="CPU",sensor="CPU Total Load"',
  ]);
  const status = JSON.parse((await request(new URL('/status.json', rig.url))).body);
  assert.deepEqual(Object.keys(status), ['Board', 'CPU', 'Empty', 'Memory']);
  assert.equal(Object.keys(status.Board).length, 5);

  const stream = readEvents(rig.url);
  t.after(stream.close);
  const layout = await stream.until((m) => m.event === 'layout', 'layout');
  // A device the patterns leave with nothing goes; one that has nothing stays.
  assert.deepEqual(layout.data.devices.map(({ name, readings }) => [name, readings.map(([, reading]) => reading)]), [
    ['Board', ['Board Temperature']], ['CPU', ['CPU Temperature', 'CPU Total Load']], ['Empty', []],
  ]);
  const update = await stream.until((m) => m.event === 'update', 'update');
  assert.deepEqual(update.data.v, [30, 50, 15]);
});
