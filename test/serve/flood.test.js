'use strict';
// Floods of pipelined requests whose answers are never read, one route at a
// time, against `rigtap serve`: a scraper on a connection of its own is
// answered all along, with the library up, and the kernel holds at most a
// few answers of each flooding connection, where it took thousands before.
// How long the scrapes take under each flood is bench/flood.js's to say.
const assert = require('node:assert/strict');
const net = require('node:net');
const { test } = require('node:test');
const { chartHistory } = require('../../js/dashboard/messages');
const { readSendQueues } = require('../../js/sendqueues');
const { typicalScenario } = require('../js/support/machines');
const { request, startServe } = require('./support');

const floodConnections = 20;
const pipelined = 2000;

// What the kernel holds of a flooding connection's answers: the server's
// send queue and the client's receive queue, found by the client's port.
async function heldFor(port, sockets) {
  const queues = await readSendQueues(port);
  const hex = (number) => number.toString(16).toUpperCase().padStart(4, '0');
  return sockets.map((socket) => {
    let held = 0;
    for (const [key, { sending, receiving }] of queues) {
      const [local, remote] = key.split(' ');
      if (local.endsWith(`:${hex(socket.localPort)}`) && remote.endsWith(`:${hex(port)}`)) held += receiving;
      if (local.endsWith(`:${hex(port)}`) && remote.endsWith(`:${hex(socket.localPort)}`)) held += sending;
    }
    return held;
  });
}

// One scrape on a new connection: its status and the value of rigtap_up.
async function scrape(url) {
  const { status, body } = await request(new URL('/metrics', url));
  return { status, up: /^rigtap_up (\d)$/m.exec(body)?.[1] };
}

test('a flood of each route, pipelined and never read: scrapes are answered with the library up, the kernel holds a few answers a connection', {
  skip: process.platform !== 'linux' && 'the kernel\'s queues are read from /proc/net',
}, async (t) => {
  const rig = await startServe(t, typicalScenario(10));
  const port = Number(rig.url.port);
  const device = Object.keys(JSON.parse((await request(new URL('/status.json', rig.url))).body))[0];
  const routes = ['/healthz', '/metrics', '/status.json', '/history.json', '/', `/${chartHistory.path}?range=10m&device=${encodeURIComponent(device)}`, '/nowhere'];
  const report = [];
  for (const route of routes) {
    // One answer as a client that reads gets it, for scale.
    const answerBytes = Buffer.byteLength((await request(new URL(route, rig.url))).body) + 300;
    const batch = Buffer.from(`GET ${route} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`.repeat(pipelined));
    const sockets = [];
    for (let i = 0; i < floodConnections; i++) {
      const socket = net.connect(port, '127.0.0.1').pause();
      socket.on('error', () => {});
      socket.write(batch);
      sockets.push(socket);
    }
    await Promise.all(sockets.map((socket) => new Promise((resolve) => (socket.connecting ? socket.once('connect', resolve) : resolve()))));
    const scrapes = [];
    for (let i = 0; i < 5; i++) scrapes.push(await scrape(rig.url));
    const held = await heldFor(port, sockets);
    for (const socket of sockets) socket.destroy();
    // A connection may have a few dozen answers taken by the kernel before
    // it waits, and no more than about 2 MB; unchecked it held every small
    // answer (2,000) and about 4 MB of large ones.
    const bound = Math.min(64 * answerBytes, 2 * 1048576);
    report.push({ route, scrapes: scrapes.every(({ status, up }) => status === 200 && up === '1'), heldAtMost: Math.max(...held) <= bound });
    if (report.at(-1).heldAtMost === false || !report.at(-1).scrapes) t.diagnostic(`${route}: scrapes ${JSON.stringify(scrapes)}, held ${held.join(' ')}, bound ${bound}`);
  }
  assert.deepEqual(report, routes.map((route) => ({ route, scrapes: true, heldAtMost: true })));
  assert.equal(rig.child.exitCode, null);
});
