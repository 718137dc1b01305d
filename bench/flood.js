#!/usr/bin/env node
// What a flood of pipelining clients that never read does to `rigtap serve`
// at the 64-device scenario: N connections each send P pipelined
// `GET /metrics` and never read, and are opened again as they are closed;
// meanwhile a scraper opens a new connection every 250 ms and times its
// answer against a 5 s time-out, and the server's resident memory is sampled.
//
//   node bench/flood.js [--quick] [--connections 1000] [--pipeline 2000] [--seconds 30]
//
// The flood runs in a child process of its own, so that its work does not
// delay the scraper's clock. --quick runs briefly, to keep this script working.
'use strict';
const { fork, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const { performance } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
const { makePackage } = require('../test/js/support/package');
const { typicalScenario } = require('../test/js/support/machines');

const { values: options } = parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    connections: { type: 'string' },
    pipeline: { type: 'string', default: '2000' },
    seconds: { type: 'string' },
    flood: { type: 'string' },
  },
});
const connections = Number(options.connections ?? (options.quick ? 100 : 1000));
const pipeline = Number(options.pipeline);
const seconds = Number(options.seconds ?? (options.quick ? 3 : 30));
const scrapeEveryMs = 250;
const scrapeTimeoutMs = 5000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The flooding child: --flood PORT. A client that never reads learns that
// the server closed its connection only by writing: each one sends one more
// request every half second once the kernel took what it sent before.
function flood(port) {
  const one = `GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
  const batch = Buffer.from(one.repeat(pipeline));
  const sockets = new Set();
  let opened = 0;
  const open = () => {
    const socket = net.connect(port, '127.0.0.1');
    opened++;
    sockets.add(socket);
    socket.pause();
    socket.on('error', () => {});
    socket.on('connect', () => socket.write(batch));
    socket.on('close', () => {
      sockets.delete(socket);
      setImmediate(open);
    });
  };
  for (let i = 0; i < connections; i++) open();
  setInterval(() => {
    for (const socket of sockets) if (!socket.connecting && socket.writableLength === 0) socket.write(one);
  }, 500);
  setInterval(() => process.send({ opened }), 1000);
}

function residentBytes(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}

// One scrape on a new connection: its time in ms, or null past the time-out.
function scrape(port) {
  return new Promise((resolve) => {
    const started = performance.now();
    const socket = net.connect(port, '127.0.0.1');
    let received = 0;
    let length = null;
    let head = '';
    const finish = (ms) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(ms);
    };
    const timer = setTimeout(() => finish(null), scrapeTimeoutMs);
    socket.on('error', () => finish(null));
    socket.on('connect', () => socket.write(`GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`));
    socket.on('data', (chunk) => {
      if (length === null) {
        head += chunk.toString('latin1');
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        length = Number(/content-length: (\d+)/i.exec(head)[1]);
        received = head.length - end - 4;
      } else {
        received += chunk.length;
      }
      if (received >= length) finish(performance.now() - started);
    });
  });
}

const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN);

async function main() {
  const pkg = makePackage({ scenario: typicalScenario(64), callLog: false });
  const server = spawn(process.execPath, [pkg.command, 'serve', '--port', '0', '--interval', '1'], {
    cwd: pkg.app, env: pkg.env, stdio: ['ignore', 'pipe', 'inherit'],
  });
  const flooders = [];
  process.on('exit', () => {
    for (const child of [server, ...flooders]) child.kill('SIGKILL');
    pkg.remove();
  });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.setEncoding('utf8');
    server.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /serving http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (match) resolve(Number(match[1]));
    });
    server.on('exit', (code) => reject(new Error(`rigtap serve exited with ${code}: ${text}`)));
  });
  await sleep(1500);
  const quiet = [];
  for (let i = 0; i < 8; i++) quiet.push(await scrape(port));
  const restingBytes = residentBytes(server.pid);

  const child = fork(__filename, ['--flood', String(port), '--connections', String(connections), '--pipeline', String(pipeline)], { stdio: 'inherit' });
  flooders.push(child);
  let opened = 0;
  child.on('message', (message) => { opened = message.opened; });
  let peakBytes = restingBytes;
  const sampler = setInterval(() => { peakBytes = Math.max(peakBytes, residentBytes(server.pid)); }, 100);
  const scrapes = [];
  const started = performance.now();
  while (performance.now() - started < seconds * 1000) {
    scrapes.push(scrape(port));
    await sleep(scrapeEveryMs);
  }
  const times = await Promise.all(scrapes);
  clearInterval(sampler);
  child.kill('SIGKILL');
  const answered = times.filter((ms) => ms !== null).sort((a, b) => a - b);
  const mb = (bytes) => `${(bytes / 1048576).toFixed(0)} MB`;
  const ms = (value) => `${value.toFixed(0)} ms`;
  console.log(`flood: ${connections} connections x ${pipeline} pipelined GET /metrics, never read, ${seconds} s; ${opened} connections opened`);
  console.log(`quiet scrapes: median ${ms(percentile(quiet.sort((a, b) => a - b), 0.5))}`);
  console.log(`scrapes under the flood: ${answered.length} of ${times.length} answered within ${scrapeTimeoutMs / 1000} s; `
    + `median ${ms(percentile(answered, 0.5))}, p99 ${ms(percentile(answered, 0.99))}, max ${ms(answered.at(-1) ?? NaN)}`);
  console.log(`server resident memory: ${mb(restingBytes)} at rest, peak ${mb(peakBytes)}`);
  process.exit(0);
}

if (options.flood) flood(Number(options.flood));
else main();
