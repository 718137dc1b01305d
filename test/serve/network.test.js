'use strict';
// What a client on the network side can do to `rigtap serve`: pipeline a
// flood of requests it never reads, hold dashboard streams, name a foreign
// Host (DNS rebinding), send CONNECT or an absolute-form request line.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const { test } = require('node:test');
const { dashboardRoutes } = require('../../js/dashboard');
const { createServer } = require('../../js/server');
const { typicalScenario } = require('../js/support/machines');
const { MovingSampler } = require('../js/support/moving-sampler');
const { startServe, sleep } = require('./support');

// A sampler that is up and whose last snapshot has one device with no readings.
function healthySampler() {
  const sampler = new MovingSampler([]);
  sampler.walk();
  sampler.latest = { ...sampler.latest, text: '{"Board":{}}', snapshot: { Board: {} } };
  return sampler;
}

async function listening(t, settings) {
  const server = createServer({ sampler: healthySampler(), port: 0, ...settings });
  await server.start();
  t.after(() => server.stop());
  return server;
}

/** Sends raw request bytes on a new connection; resolves with the status lines and bodies of the answers once `count` came or the server closed. */
function exchange(port, bytes, { count = 1, localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress });
    let text = '';
    const answers = () => text.split(/(?=HTTP\/1\.1 \d{3} )/).filter(Boolean);
    const done = () => {
      socket.destroy();
      resolve(answers().map((answer) => ({ status: answer.split('\r\n')[0], body: answer.split('\r\n\r\n')[1] ?? '' })));
    };
    socket.setEncoding('latin1');
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (chunk) => {
      text += chunk;
      const all = answers();
      const last = all.at(-1);
      const length = Number(/content-length: (\d+)/i.exec(last)?.[1]);
      if (all.length >= count && last.includes('\r\n\r\n') && last.split('\r\n\r\n')[1].length >= length) done();
    });
    socket.on('end', done);
    socket.on('error', reject);
  });
}

const get = (path, host) => `GET ${path} HTTP/1.1\r\n${host === undefined ? '' : `Host: ${host}\r\n`}\r\n`;

function residentBytes(pid) {
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
}

// One scrape on a new connection: resolves with the status line, or null
// past the deadline. A newcomer that finds every one of the capped
// connections with a request in flight is turned away (so that a flood of
// new connections cannot cut answers under way); in the flood's first
// moments that can happen, and the scraper connects once more.
function scrape(port, deadlineMs) {
  const once = () => exchange(port, `GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`)
    .then((answers) => answers[0]?.status ?? null, () => null);
  return Promise.race([
    once().then((status) => status ?? once()),
    sleep(deadlineMs).then(() => null),
  ]);
}

test('a flood of pipelining clients that never read: a scraper on a new connection is answered, memory stays bounded', async (t) => {
  const rig = await startServe(t, typicalScenario(64));
  const port = Number(rig.url.port);
  const flood = Buffer.from(get('/metrics', `127.0.0.1:${port}`).repeat(2000));
  const sockets = new Set();
  let flooding = true;
  // A client that never reads learns its connection closed only by writing.
  const open = () => {
    if (!flooding) return;
    const socket = net.connect(port, '127.0.0.1').pause();
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('connect', () => socket.write(flood));
    socket.on('close', () => {
      sockets.delete(socket);
      setImmediate(open);
    });
  };
  const poke = setInterval(() => {
    for (const socket of sockets) if (!socket.connecting && socket.writableLength === 0) socket.write(get('/metrics', 'localhost'));
  }, 200);
  t.after(() => {
    flooding = false;
    clearInterval(poke);
    for (const socket of sockets) socket.destroy();
  });
  for (let i = 0; i < 300; i++) open();
  let peak = 0;
  const scrapes = [];
  for (let i = 0; i < 12; i++) {
    peak = Math.max(peak, residentBytes(rig.child.pid));
    // Prometheus gives up after 10 s by default; unchecked, scrapes waited
    // about 30 s behind the flood. The margin is for a loaded test machine.
    scrapes.push(scrape(port, 15000));
    await sleep(250);
  }
  const statuses = await Promise.all(scrapes);
  peak = Math.max(peak, residentBytes(rig.child.pid));
  assert.deepEqual(statuses, Array(12).fill('HTTP/1.1 200 OK'));
  // At rest it holds about 70 MB; unchecked the flood took it past 1.5 GB.
  assert.ok(peak < 300 * 1048576, `resident memory reached ${(peak / 1048576).toFixed(0)} MB`);
  assert.equal(rig.child.exitCode, null);
});

test('pipelined requests are answered in order, each read once the one before was taken, all of them to a client that reads', async (t) => {
  const server = await listening(t);
  const port = server.address().port;
  const answers = await exchange(port, [get('/healthz', 'localhost'), get('/nowhere', 'localhost'), get('/status.json', 'localhost')].join(''), { count: 3 });
  assert.deepEqual(answers.map((answer) => answer.status), ['HTTP/1.1 200 OK', 'HTTP/1.1 404 Not Found', 'HTTP/1.1 200 OK']);
  assert.equal(answers[2].body, '{"Board":{}}');
  // A client that reads gets every answer of many more than the few it may
  // leave untaken, in order: each time it has taken them the next are read.
  const many = Array.from({ length: 300 }, (_, i) => (i % 3 === 2 ? '/nowhere' : '/healthz'));
  const manyAnswers = await exchange(port, many.map((path) => get(path, 'localhost')).join(''), { count: many.length });
  assert.deepEqual(manyAnswers.map((answer) => answer.status), many.map((path) => (path === '/healthz' ? 'HTTP/1.1 200 OK' : 'HTTP/1.1 404 Not Found')));
  // An empty line split between two reads still ends the request.
  const split = await new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      text += chunk;
      if ((text.match(/HTTP\/1\.1 200/g) ?? []).length === 2) {
        socket.destroy();
        resolve(text);
      }
    });
    socket.write('GET /healthz HTTP/1.1\r\nHost: localhost\r\n');
    setTimeout(() => socket.write(`\r\n${get('/healthz', 'localhost')}`), 50);
  });
  assert.match(split, /^HTTP\/1\.1 200 OK\r\n[\s\S]*\r\n\r\nok\nHTTP\/1\.1 200 OK\r\n/);
});

function streamServer(t, options) {
  const sampler = new MovingSampler(typicalScenario(1).devices);
  sampler.walk();
  const server = createServer({ sampler, port: 0, routes: dashboardRoutes(sampler, options) });
  const accepted = [];
  server.on('connection', (socket) => accepted.push(socket));
  t.after(() => server.stop());
  return { server, sampler, accepted };
}

// The status line of the first answer on a connection.
const firstStatus = (socket) => new Promise((resolve, reject) => {
  socket.setEncoding('latin1');
  socket.once('data', (chunk) => resolve(chunk.split('\r\n')[0]));
  socket.once('error', reject);
});

test('sixteen /events pipelined on one connection hold one stream; a second page is served', async (t) => {
  const { server } = streamServer(t, { maxStreams: 2, maxStreamsPerAddress: 2 });
  await server.start();
  const events = get('/events', 'localhost');
  const greedy = net.connect(server.address().port, '127.0.0.1');
  t.after(() => greedy.destroy());
  greedy.write(events.repeat(16));
  assert.equal(await firstStatus(greedy), 'HTTP/1.1 200 OK');
  const page = net.connect(server.address().port, '127.0.0.1');
  t.after(() => page.destroy());
  page.write(events);
  assert.equal(await firstStatus(page), 'HTTP/1.1 200 OK');
});

// This machine's own address on a network, if it has one.
const networkAddress = () => Object.values(os.networkInterfaces()).flat().find((one) => one.family === 'IPv4' && !one.internal)?.address;

test('dashboard streams: a cap per client address, every loopback address one client, and a second stream on a connection is refused', async (t) => {
  const sampler = new MovingSampler(typicalScenario(1).devices);
  sampler.walk();
  const routes = dashboardRoutes(sampler, { maxStreams: 8, maxStreamsPerAddress: 2 });
  // A plain Node server parses pipelined requests at once: the stream's own
  // check refuses the second one on a connection. On :: it sees IPv4
  // clients as ::ffff:a.b.c.d.
  const server = require('node:http').createServer((req, res) => routes.get('/events')(req, res));
  const dualStack = await new Promise((resolve) => {
    server.once('error', () => server.listen(0, '0.0.0.0', () => resolve(false)));
    server.listen(0, '::', () => resolve(true));
  });
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  const port = server.address().port;
  const sockets = [];
  t.after(() => sockets.forEach((socket) => socket.destroy()));
  const open = (host, localAddress, streams = 1) => {
    const socket = net.connect({ port, host, localAddress });
    sockets.push(socket);
    socket.write(get('/events', 'localhost').repeat(streams));
    return socket;
  };
  // The status line and, for a refusal, what it says (a chunked body of one line).
  const answer = (socket) => new Promise((resolve, reject) => {
    let text = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      text += chunk;
      const status = text.split('\r\n')[0];
      const said = /\r\n\r\n[0-9a-f]+\r\n([^\n]*\n)/.exec(text)?.[1];
      if (status.includes(' 200 ')) resolve(status);
      else if (said !== undefined) resolve(`${status}: ${said}`);
    });
    socket.once('error', reject);
  });
  const ok = 'HTTP/1.1 200 OK';
  const full = 'HTTP/1.1 503 Service Unavailable: Too many open dashboards from this address: at most 2 at once.\n';
  assert.equal(await answer(open('127.0.0.1', '127.0.0.1', 2)), ok);
  // The pipelined second stream took no place: one more from loopback fits,
  // from whichever of its addresses; then none.
  const cases = [['127.0.0.1', '127.0.0.2', ok], ['127.0.0.1', '127.0.0.17', full], ['127.0.0.1', '127.255.255.254', full]];
  if (dualStack) cases.push(['::1', undefined, full]);
  const external = networkAddress();
  // Another client has its own places.
  if (external !== undefined) cases.push([external, external, ok], [external, external, ok], [external, external, full]);
  for (const [host, localAddress, expected] of cases) assert.equal(await answer(open(host, localAddress)), expected, `${localAddress ?? host}`);
});

test('sixteen streams whose clients never read are cut off after the time-out; a page that reads is kept', async (t) => {
  const { server, sampler, accepted } = streamServer(t, { heartbeatMs: 100, maxStreamsPerAddress: 16 });
  await server.start();
  const port = server.address().port;
  const silent = [];
  t.after(() => silent.forEach((socket) => socket.destroy()));
  for (let i = 0; i < 16; i++) {
    const socket = net.connect(port, '127.0.0.1').pause();
    socket.write(get('/events', 'localhost'));
    silent.push(socket);
  }
  while (accepted.length < 16) await sleep(10);
  const streams = [...accepted];
  // What they were sent fits in the kernel's buffers many times over: Node
  // itself holds nothing for them.
  const walks = setInterval(() => sampler.walk(), 50);
  t.after(() => clearInterval(walks));
  const closed = Promise.all(streams.map((socket) => new Promise((resolve) => socket.once('close', resolve))));
  const held = await Promise.race([closed.then(() => 0), sleep(20000).then(() => streams.filter((socket) => !socket.destroyed).length)]);
  assert.equal(held, 0, `${held} streams that never read still open after 20 s`);
  assert.ok(streams.every((socket) => socket.bytesWritten < 1 << 20), 'streams cut off only once Node held bytes');

  const reader = net.connect(port, '127.0.0.1');
  t.after(() => reader.destroy());
  reader.write(get('/events', 'localhost'));
  assert.equal(await firstStatus(reader), 'HTTP/1.1 200 OK');
  let received = 0;
  reader.on('data', (chunk) => { received += chunk.length; });
  const readerClosed = new Promise((resolve) => reader.once('close', () => resolve(true)));
  const outcome = await Promise.race([readerClosed, sleep(1500).then(() => false)]);
  assert.equal(outcome, false, 'a page that reads was cut off');
  assert.ok(received > 0);
});

test('on loopback only the loopback names and allowHosts are served, with or without a port; others get 421', async (t) => {
  const server = await listening(t, { allowHosts: ['rig.example', '[fd00::2]'] });
  const port = server.address().port;
  const cases = [
    ['localhost', 200], [`localhost:${port}`, 200], ['LocalHost', 200], ['127.0.0.1', 200], [`127.0.0.1:${port}`, 200],
    ['[::1]', 200], [`[::1]:${port}`, 200], ['rig.example', 200], ['rig.example:80', 200], ['[fd00::2]:9101', 200],
    ['evil.example', 421], [`evil.example:${port}`, 421], ['localhost.evil.example', 421], ['127.0.0.1.evil.example', 421],
    ['127.0.0.2', 421], ['[::2]', 421], ['user@localhost', 421], ['', 421],
  ];
  for (const [host, status] of cases) {
    const [answer] = await exchange(port, get('/status.json', host));
    assert.equal(answer.status.split(' ')[1], String(status), host);
    if (status === 421) assert.match(answer.body, /^[^\n]+\n$/, host);
  }
  // HTTP/1.1 needs a Host; a browser always sends one.
  assert.equal((await exchange(port, get('/healthz')))[0].status, 'HTTP/1.1 400 Bad Request');
  assert.equal((await exchange(port, 'GET /healthz HTTP/1.0\r\n\r\n'))[0].status, 'HTTP/1.1 200 OK');
  // Two Host headers are refused whichever comes first, the same or not, in
  // any case, in either form of request line; Node would keep the first.
  for (const [target, hosts] of [
    ['/healthz', ['localhost', 'evil.example']], ['/healthz', ['evil.example', 'localhost']], ['/healthz', ['localhost', 'localhost']],
    ['/healthz', ['localhost', '127.0.0.1', '[::1]']], [`http://localhost:${port}/healthz`, ['localhost', 'evil.example']],
  ]) {
    const request = `GET ${target} HTTP/1.1\r\n${hosts.map((host, i) => `${i % 2 ? 'host' : 'Host'}: ${host}\r\n`).join('')}\r\n`;
    const [answer] = await exchange(port, request);
    assert.equal(answer.status, 'HTTP/1.1 400 Bad Request', request);
    assert.match(answer.body, /^A request names one Host/, request);
  }
  assert.throws(() => createServer({ sampler: healthySampler(), allowHosts: ['rig.example:9101'] }), { code: 'ERR_INVALID_ARG_VALUE' });
  assert.throws(() => createServer({ sampler: healthySampler(), allowHosts: 'rig.example' }), { code: 'ERR_INVALID_ARG_VALUE' });
});

test('on a network address any Host is served, unless allowHosts names which', async (t) => {
  const open = await listening(t, { host: '0.0.0.0' });
  const narrowed = await listening(t, { host: '0.0.0.0', allowHosts: ['rig.example'] });
  const statusFor = async (server, host) => (await exchange(server.address().port, get('/healthz', host)))[0].status.split(' ')[1];
  for (const host of ['evil.example', '192.0.2.7:9101', 'localhost']) assert.equal(await statusFor(open, host), '200', host);
  for (const [host, status] of [['rig.example', '200'], ['RIG.example:9101', '200'], ['localhost', '200'], ['evil.example', '421']]) {
    assert.equal(await statusFor(narrowed, host), status, host);
  }
});

test('CONNECT gets 405; an absolute-form request line is served as its path, its authority checked as the Host', async (t) => {
  const server = await listening(t);
  const port = server.address().port;
  const [refused] = await exchange(port, `CONNECT 127.0.0.1:${port} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
  assert.equal(refused.status, 'HTTP/1.1 405 Method Not Allowed');
  const cases = [
    [`GET http://127.0.0.1:${port}/status.json HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`, 'HTTP/1.1 200 OK', '{"Board":{}}'],
    [`GET http://localhost:${port}/healthz?x=1 HTTP/1.1\r\nHost: evil.example\r\n\r\n`, 'HTTP/1.1 200 OK', 'ok\n'],
    [`GET http://evil.example/status.json HTTP/1.1\r\nHost: localhost\r\n\r\n`, 'HTTP/1.1 421 Misdirected Request'],
    [`GET HTTP://LOCALHOST HTTP/1.1\r\nHost: localhost\r\n\r\n`, 'HTTP/1.1 404 Not Found'],
    [`GET ftp://localhost/healthz HTTP/1.1\r\nHost: localhost\r\n\r\n`, 'HTTP/1.1 400 Bad Request'],
  ];
  for (const [request, status, body] of cases) {
    const [answer] = await exchange(port, request);
    assert.equal(answer.status, status, request);
    if (body !== undefined) assert.equal(answer.body, body, request);
  }
});
