'use strict';
// The server's own request time-outs (js/server.js), in-process with short
// ones: what they cut and what they leave alone.
const assert = require('node:assert/strict');
const net = require('node:net');
const { test } = require('node:test');
const { createServer } = require('../../js/server');
const { MovingSampler } = require('../js/support/moving-sampler');
const { sleep } = require('./support');

const headersTimeoutMs = 200;
const requestTimeoutMs = 400;

async function listening(t) {
  const sampler = new MovingSampler([]);
  sampler.walk();
  // Answered after more than the request time-out: the request was read whole long before.
  const routes = new Map([['/slow', (req, res) => setTimeout(() => res.end('slow\n'), 2 * requestTimeoutMs)]]);
  const server = createServer({ sampler, port: 0, routes, headersTimeoutMs, requestTimeoutMs });
  await server.start();
  t.after(() => server.stop());
  return server.address().port;
}

// Writes `parts` (strings, or pauses in ms) and resolves with what came back once the server closed the connection or `until` matches.
function converse(port, parts, until = null) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    socket.setEncoding('latin1');
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      text += chunk;
      if (until?.test(text)) {
        socket.destroy();
        resolve({ text, closedByServer: false });
      }
    });
    socket.on('close', () => resolve({ text, closedByServer: true }));
    socket.on('connect', async () => {
      for (const part of parts) {
        if (typeof part === 'number') await sleep(part);
        else if (!socket.destroyed) socket.write(part);
      }
    });
  });
}

test('a head or a body not read in time is answered 408 and closed; a slow answer, and a connection idle between requests, are not', async (t) => {
  const port = await listening(t);
  const trickle = (text) => [...text].flatMap((character) => [character, 60]);
  const cases = [
    {
      name: 'a head that never ends',
      parts: ['GET /healthz HTTP/1.1\r\nHost: localhost\r\n', ...trickle('X-Slow: aaaaaaaaaa')],
      expect: ({ text, closedByServer }) => closedByServer && /^HTTP\/1\.1 408 /.test(text),
    },
    {
      name: 'a body that never ends',
      parts: ['POST /healthz HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n', ...trickle('abcdefghijklmnopqrstuvwxyz')],
      // Its 405 went first; the connection is closed all the same.
      expect: ({ text, closedByServer }) => closedByServer && /^HTTP\/1\.1 405 /.test(text),
    },
    {
      name: 'an answer slower than the request time-out',
      parts: ['GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n'],
      until: /\r\n\r\nslow\n$/,
      expect: ({ text, closedByServer }) => !closedByServer && /^HTTP\/1\.1 200 /.test(text),
    },
    {
      name: 'a second request after a pause longer than both time-outs',
      parts: ['GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n', 2 * requestTimeoutMs, 'GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n'],
      until: /ok\n[^]*ok\n$/,
      expect: ({ text, closedByServer }) => !closedByServer && (text.match(/HTTP\/1\.1 200 /g) ?? []).length === 2,
    },
  ];
  for (const { name, parts, until, expect } of cases) {
    const outcome = await converse(port, parts, until);
    assert.ok(expect(outcome), `${name}: ${JSON.stringify(outcome)}`);
  }
});
