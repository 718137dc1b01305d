'use strict';
// The dashboard's routes on the serve command's server, over a real sampler
// of the stand-in: the page's files from their fixed list with their headers,
// and the event stream (what it sends, and that a page that stops reading
// gets the latest snapshot instead of a backlog, over a sampler whose values
// all move).
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { test } = require('node:test');
const { dashboardRoutes } = require('../../js/dashboard');
const { typicalScenario } = require('../../bench/scenarios');
const { MovingSampler } = require('./support/moving-sampler');
const { runClean, root } = require('./support/sandbox');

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

// Runs body(context) in a sandbox child with a sampler, a server with the
// dashboard's routes on a free loopback port, and helpers; all closed after.
function withServer(body, { scenario = board, intervalMs = 50 } = {}) {
  return runClean(async (rigtap, sandbox) => {
    const { root: packageRoot, intervalMs: interval, body: source } = sandbox.input();
    const http = require('node:http');
    const net = require('node:net');
    const { Sampler } = require(`${packageRoot}/js/sampler`);
    const { createServer } = require(`${packageRoot}/js/server`);
    const { dashboardRoutes } = require(`${packageRoot}/js/dashboard`);
    const sampler = new Sampler({ intervalMs: interval });
    if (!(await sampler.start())) throw new Error('the stand-in did not start');
    const routes = dashboardRoutes(sampler, { intervalMs: interval });
    // The server's side of each stream, to see what it holds for a page.
    const streams = [];
    const events = routes.get('/events');
    routes.set('/events', (req, res) => {
      streams.push(res);
      events(req, res);
    });
    const server = createServer({ sampler, host: '127.0.0.1', port: 0, routes });
    await server.start();
    const { port } = server.address();
    const request = (method, path) => new Promise((resolve, reject) => {
      http.request({ host: '127.0.0.1', port, method, path }, (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
      }).on('error', reject).end();
    });
    try {
      const run = new Function('require', 'context', `return (${source})(context);`);
      return await run(require, { sampler, server, streams, port, request, http, net, sandbox, packageRoot });
    } finally {
      await server.stop();
      await sampler.close();
    }
  }, { scenario, input: { root, intervalMs, voltages, body: body.toString() }, env: { SENSORBRIDGE_LOG: '' } });
}

test('the page and its files come from a fixed list, with security headers; nothing else is served', async () => {
  const { result } = await withServer(async ({ request, packageRoot }) => {
    const fs = require('node:fs');
    const files = {
      '/': `${packageRoot}/js/dashboard/index.html`,
      '/app.js': `${packageRoot}/js/dashboard/app.js`,
      '/style.css': `${packageRoot}/js/dashboard/style.css`,
      '/uplot.js': require.resolve('uplot/dist/uPlot.iife.min.js', { paths: [packageRoot] }),
      '/uplot.css': require.resolve('uplot/dist/uPlot.min.css', { paths: [packageRoot] }),
    };
    const served = {};
    for (const [path, file] of Object.entries(files)) {
      const got = await request('GET', path);
      const head = await request('HEAD', path);
      served[path] = {
        status: got.status,
        type: got.headers['content-type'],
        same: got.body === fs.readFileSync(file, 'utf8'),
        csp: got.headers['content-security-policy'],
        nosniff: got.headers['x-content-type-options'],
        head: [head.status, head.body, head.headers['content-length'] === got.headers['content-length']],
      };
    }
    const refused = {};
    for (const path of ['/index.html', '/js/dashboard/app.js', '/../package.json', '/%2e%2e/package.json', '/app.js/', '/uPlot.iife.min.js', '//app.js']) {
      refused[path] = (await request('GET', path)).status;
    }
    refused['POST /'] = (await request('POST', '/')).status;
    refused['GET /app.js?v=1'] = (await request('GET', '/app.js?v=1')).status;
    return { served, refused };
  });
  const csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  const page = (type) => ({ status: 200, type, same: true, csp, nosniff: 'nosniff', head: [200, '', true] });
  assert.deepEqual(result.served, {
    '/': page('text/html; charset=utf-8'),
    '/app.js': page('text/javascript; charset=utf-8'),
    '/style.css': page('text/css; charset=utf-8'),
    '/uplot.js': page('text/javascript; charset=utf-8'),
    '/uplot.css': page('text/css; charset=utf-8'),
  });
  assert.deepEqual(result.refused, {
    '/index.html': 404,
    '/js/dashboard/app.js': 404,
    '/../package.json': 404,
    '/%2e%2e/package.json': 404,
    '/app.js/': 404,
    '/uPlot.iife.min.js': 404,
    '//app.js': 404,
    'POST /': 405,
    'GET /app.js?v=1': 200,
  });
});

test('the stream starts with the whole snapshot, then sends only what changed', async () => {
  const { result } = await withServer(async ({ http, port, sampler, sandbox }) => {
    const messages = [];
    let buffered = '';
    let res;
    await new Promise((resolve) => {
      http.get({ host: '127.0.0.1', port, path: '/events' }, (response) => {
        res = response;
        response.setEncoding('utf8');
        response.on('data', (chunk) => {
          buffered += chunk;
          let end;
          while ((end = buffered.indexOf('\n\n')) >= 0) {
            messages.push(buffered.slice(0, end));
            buffered = buffered.slice(end + 2);
          }
          if (messages.filter((m) => m.includes('event: update')).length >= 3) resolve();
        });
      });
    });
    // The fan stops and the temperature climbs; the Yes/No reading goes away.
    const before = messages.length;
    sandbox.setScenario({ devices: [{ name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: 60 },
      { kind: 3, slot: 2, label: 'CPU', value: 0 },
      ...sandbox.input().voltages,
    ] }] });
    await sampler.restart();
    await new Promise((resolve, reject) => {
      const deadline = setTimeout(() => {
        clearInterval(check);
        reject(new Error(`no new values:\n${messages.slice(before).join('\n')}`));
      }, 5000);
      const check = setInterval(() => {
        if (messages.slice(before).some((m) => m.includes('"d":[1,60'))) {
          clearInterval(check);
          clearTimeout(deadline);
          resolve();
        }
      }, 10);
    });
    res.destroy();
    const parse = (message) => {
      const lines = message.split('\n');
      const event = lines.find((line) => line.startsWith('event: '))?.slice(7);
      const data = lines.find((line) => line.startsWith('data: '))?.slice(6);
      return { event, data: data ? JSON.parse(data) : null, retry: lines.find((line) => line.startsWith('retry: ')) };
    };
    const first = messages.slice(0, 4).map(parse);
    const changed = messages.slice(before).map(parse).filter((m) => m.event === 'layout' || (m.event === 'update' && m.data.d?.length));
    return { headers: res.headers, first, changed: changed.slice(0, 2) };
  });
  assert.equal(result.headers['content-type'], 'text/event-stream; charset=utf-8');
  assert.equal(result.headers['cache-control'], 'no-cache, no-transform');
  const [hello, layout, full, delta] = result.first;
  assert.deepEqual(hello, { event: 'hello', data: { intervalMs: 50, heartbeatMs: 10000 }, retry: 'retry: 1000' });
  // Devices and readings come in the snapshot's order, names sorted.
  const rails = voltages.map(({ label }, i) => [2 + i, label, 'V', 0]);
  assert.deepEqual(layout.data.devices, [{ name: 'Board', gone: false, readings: [[0, 'AC connected', '', 0], [1, 'CPU Temperature', '°C', 0], ...rails] }]);
  assert.deepEqual([full.data.v, full.data.x], [[true, 45, 3.3, 5, 12, 1.8], [null, null, 45, 45, 3.3, 3.3, 5, 5, 12, 12, 1.8, 1.8]]);
  // An unchanged snapshot costs a few bytes.
  assert.deepEqual([delta.data.d, delta.data.e, delta.data.s], [[], [], full.data.s + 1]);
  const [newLayout, update] = result.changed;
  assert.deepEqual(newLayout.data.devices, [{ name: 'Board', gone: false, readings: [
    [0, 'AC connected', '', 1], [1, 'CPU Temperature', '°C', 0], ...rails, [6, 'Fan CPU', 'RPM', 0],
  ] }]);
  assert.deepEqual([update.data.d, update.data.e], [[1, 60, 6, 0], [1, 45, 60, 6, 0, 0]]);
});

// Every value of 64 devices moves on every snapshot, so each update is a
// whole one of about 80 kB, far more than the socket buffers take.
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
    const walks = 200;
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
    assert.ok(updates.length < walks / 2, `${updates.length} updates for ${walks} snapshots`);
    assert.ok(sequences.slice(1).some((s, i) => s - sequences[i] > 1), 'snapshots were skipped');
  } finally {
    socket.destroy();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
