#!/usr/bin/env node
// What floods of pipelining clients that never read do to `rigtap serve`:
// for each flood, N connections each send P pipelined requests of one route
// and never read, and are opened again as they are closed (or replaced
// after a while, as a flood that gives up on a stuck connection does);
// meanwhile a scraper opens a new connection every 250 ms, times its answer
// against a 5 s time-out and reads rigtap_up from it. Each flood gets a
// server of its own; the floor is the same scraper with no flood, in the
// same run. Also sampled: the server's resident memory and the bytes of
// answers the kernel holds, in all and for one connection.
//
//   node bench/flood.js [--quick] [--devices 10] [--seconds 20] [--only NAME]
//
// The flood runs in a child process of its own, so that its work does not
// delay the scraper's clock. --quick runs briefly, to keep this script working.
'use strict';
const { fork, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const { performance } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
const { readSendQueues } = require('../js/sendqueues');
const { makePackage } = require('../test/js/support/package');
const { typicalScenario } = require('../test/js/support/machines');

const { values: options } = parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    devices: { type: 'string', default: '10' },
    seconds: { type: 'string' },
    only: { type: 'string' },
    // The flooding child's own arguments.
    flood: { type: 'string' },
  },
});
const seconds = Number(options.seconds ?? (options.quick ? 3 : 20));
const scrapeEveryMs = 250;
const scrapeTimeoutMs = 5000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const floods = [
  { name: 'healthz-20', route: '/healthz', connections: 20, pipeline: 2000, replaceAfterMs: 3000 },
  { name: 'healthz-100', route: '/healthz', connections: 100, pipeline: 2000, replaceAfterMs: 3000 },
  { name: 'history-500', route: '/history.json', connections: 500, pipeline: 200, replaceAfterMs: 0 },
  { name: 'metrics-1000', route: '/metrics', connections: 1000, pipeline: 2000, replaceAfterMs: 0 },
];

// The flooding child: --flood JSON. A client that never reads learns that
// the server closed its connection only by writing: each one sends one more
// request every half second once the kernel took what it sent before.
function flood(port, { route, connections, pipeline, replaceAfterMs }) {
  const one = `GET ${route} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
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
    if (replaceAfterMs > 0) setTimeout(() => socket.destroy(), replaceAfterMs);
  };
  for (let i = 0; i < connections; i++) open();
  setInterval(() => {
    for (const socket of sockets) if (!socket.connecting && socket.writableLength === 0) socket.write(one);
  }, 500);
  setInterval(() => process.send?.({ opened }), 1000);
}

function residentBytes(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}

// Bytes of answers the kernel holds for the port's connections (the
// server's send queues and, on this machine, its clients' receive queues):
// in all, and the most for one connection the server holds open.
async function heldAnswers(port) {
  const queues = await readSendQueues(port);
  const ownPort = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const perConnection = new Map();
  for (const [key, { sending, receiving }] of queues ?? []) {
    const [local, remote] = key.split(' ');
    const serverSide = local.endsWith(ownPort);
    const connection = serverSide ? `${local} ${remote}` : `${remote} ${local}`;
    perConnection.set(connection, (perConnection.get(connection) ?? 0) + (serverSide ? sending : receiving));
  }
  const held = [...perConnection.values()];
  // Connections the server has closed, whose clients have not yet noticed, count in all only.
  const open = [...perConnection].filter(([connection]) => queues.has(connection)).map(([, bytes]) => bytes);
  return { total: held.reduce((sum, bytes) => sum + bytes, 0), most: Math.max(0, ...open) };
}

// One scrape on a new connection: { ms, up } with rigtap_up's value, or { failed } saying how it failed.
function scrape(port) {
  return new Promise((resolve) => {
    const started = performance.now();
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    const finish = (outcome) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(outcome);
    };
    const timer = setTimeout(() => finish({ failed: 'timed out' }), scrapeTimeoutMs);
    socket.on('error', () => finish({ failed: 'reset' }));
    socket.on('connect', () => socket.write(`GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`));
    socket.on('data', (chunk) => {
      chunks.push(chunk);
      const text = Buffer.concat(chunks).toString('latin1');
      const end = text.indexOf('\r\n\r\n');
      const length = Number(/content-length: (\d+)/i.exec(text)?.[1]);
      if (end < 0 || text.length - end - 4 < length) return;
      const up = /^rigtap_up (\d)/m.exec(text)?.[1];
      finish(up === undefined ? { failed: 'no rigtap_up' } : { ms: performance.now() - started, up: Number(up) });
    });
    socket.on('end', () => finish({ failed: 'closed unanswered' }));
  });
}

const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN);

async function startServer(pkg) {
  const server = spawn(process.execPath, [pkg.command, 'serve', '--port', '0'], {
    cwd: pkg.app, env: pkg.env, stdio: ['ignore', 'pipe', 'inherit'],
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
  // Some history, so that /history.json has rows to send.
  await sleep(1500);
  return { server, port };
}

// Scrapes for the run's length under `plan` (no flood when null).
async function measure(pkg, plan, children) {
  const { server, port } = await startServer(pkg);
  children.add(server);
  let child = null;
  let opened = 0;
  if (plan !== null) {
    child = fork(__filename, ['--flood', JSON.stringify({ port, ...plan })], { stdio: 'inherit' });
    children.add(child);
    child.on('message', (message) => { opened = message.opened; });
  }
  const restingBytes = residentBytes(server.pid);
  let peakBytes = restingBytes;
  let peakKernel = 0;
  let peakOneConnection = 0;
  const memory = setInterval(() => { peakBytes = Math.max(peakBytes, residentBytes(server.pid)); }, 100);
  const queues = setInterval(() => heldAnswers(port).then(({ total, most }) => {
    peakKernel = Math.max(peakKernel, total);
    peakOneConnection = Math.max(peakOneConnection, most);
  }), 500);
  const scrapes = [];
  const started = performance.now();
  while (performance.now() - started < seconds * 1000) {
    scrapes.push(scrape(port));
    await sleep(scrapeEveryMs);
  }
  const outcomes = await Promise.all(scrapes);
  clearInterval(memory);
  clearInterval(queues);
  for (const one of [child, server]) {
    if (one === null) continue;
    one.kill('SIGKILL');
    children.delete(one);
  }
  const answered = outcomes.filter((outcome) => outcome.failed === undefined);
  const failures = new Map();
  for (const { failed } of outcomes) if (failed !== undefined) failures.set(failed, (failures.get(failed) ?? 0) + 1);
  const times = answered.map((outcome) => outcome.ms).sort((a, b) => a - b);
  return {
    scrapes: outcomes.length,
    answered: answered.length,
    failures: [...failures].map(([how, count]) => `${count} ${how}`).join(', '),
    down: answered.filter((outcome) => outcome.up !== 1).length,
    p50: percentile(times, 0.5),
    p99: percentile(times, 0.99),
    max: times.at(-1) ?? NaN,
    restingBytes,
    peakBytes,
    peakKernel,
    peakOneConnection,
    opened,
  };
}

async function main() {
  const pkg = makePackage({ scenario: typicalScenario(Number(options.devices)), callLog: false });
  const children = new Set();
  process.on('exit', () => {
    for (const child of children) child.kill('SIGKILL');
    pkg.remove();
  });
  const chosen = floods.filter((plan) => options.only === undefined || plan.name === options.only);
  const mb = (bytes) => `${(bytes / 1048576).toFixed(0)} MB`;
  const ms = (value) => `${value.toFixed(1)} ms`;
  const ratio = (value, floor) => `${(value / floor).toFixed(1)}x`;
  const floor = await measure(pkg, null, children);
  console.log(`${options.devices} devices x 60 readings, ${seconds} s each, a scrape every ${scrapeEveryMs} ms on a new connection`);
  console.log(`floor (no flood): ${floor.answered} of ${floor.scrapes} answered, median ${ms(floor.p50)}, p99 ${ms(floor.p99)}`);
  for (const plan of chosen) {
    const result = await measure(pkg, plan, children);
    console.log(`${plan.name}: ${plan.connections} connections x ${plan.pipeline} pipelined GET ${plan.route}, never read`
      + `${plan.replaceAfterMs ? `, each replaced after ${plan.replaceAfterMs / 1000} s` : ''}; ${result.opened} connections opened`);
    console.log(`  scrapes: ${result.answered} of ${result.scrapes} answered within ${scrapeTimeoutMs / 1000} s${result.failures ? ` (${result.failures})` : ''}, ${result.down} with rigtap_up not 1; `
      + `median ${ms(result.p50)} (${ratio(result.p50, floor.p50)} the floor), p99 ${ms(result.p99)} (${ratio(result.p99, floor.p99)}), max ${ms(result.max)}`);
    console.log(`  server resident memory ${mb(result.restingBytes)} -> peak ${mb(result.peakBytes)}; answers held by the kernel, peak ${mb(result.peakKernel)}, `
      + `${(result.peakOneConnection / 1024).toFixed(0)} kB at most for one connection`);
  }
  process.exit(0);
}

if (options.flood) {
  const { port, ...plan } = JSON.parse(options.flood);
  flood(port, plan);
} else {
  main();
}
