'use strict';
// How often `rigtap serve` walks: at its defaults as its readers ask (a
// scrape, an open dashboard), with --interval at that fixed pace.
const assert = require('node:assert/strict');
const http = require('node:http');
const { test } = require('node:test');
const { createServer } = require('../../js/server');
const { MovingSampler } = require('../js/support/moving-sampler');
const { request, sleep, startServe } = require('./support');

const board = { devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, label: 'CPU Temperature', value: 45 }] }] };

// The walk a scrape was answered from: { walks, lastWalk (ms since the epoch) }.
async function scrape(url) {
  const { body } = await request(new URL('/metrics', url));
  const number = (name) => Number(new RegExp(`^${name} (\\S+)$`, 'm').exec(body)[1]);
  return { walks: number('rigtap_walks_total'), lastWalk: number('rigtap_last_walk_timestamp_seconds') * 1000 };
}

// Resolves with the stream's hello and the walk times of the first `count` updates.
function streamUpdates(url, count) {
  return new Promise((resolve, reject) => {
    let text = '';
    const req = http.get(new URL('/events', url), { agent: false }, (res) => {
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        text += chunk;
        const updates = [...text.matchAll(/event: update\ndata: (.*)\n/g)].map((match) => JSON.parse(match[1]).t);
        if (updates.length < count) return;
        req.destroy();
        resolve({ hello: JSON.parse(/event: hello\ndata: (.*)\n/.exec(text)[1]), times: updates.slice(0, count) });
      });
    });
    req.on('error', reject);
  });
}

test('at its defaults a scrape a second after the last walk gets a walk of its own, shared by the scrapes at once; an open page gets one every second', async (t) => {
  const rig = await startServe(t, board);
  const first = await scrape(rig.url);
  await sleep(1100);
  const sent = Date.now();
  const [a, b] = await Promise.all([scrape(rig.url), scrape(rig.url)]);
  assert.ok(a.lastWalk >= sent, `the walk ended ${sent - a.lastWalk} ms before the scrape was sent`);
  assert.deepEqual(b, a, 'one walk for both');
  assert.ok(a.walks > first.walks);
  // Walks at the idle pace start 15 s apart: an open page gets them a second apart.
  const { hello, times } = await streamUpdates(rig.url, 4);
  assert.equal(hello.intervalMs, 1000);
  const apart = times.slice(1).map((time, i) => time - times[i]);
  assert.ok(apart.every((ms) => ms > 0 && ms < 14000), String(apart));
});

test('with --interval the pace is fixed: a scrape takes the last walk', async (t) => {
  const rig = await startServe(t, board, ['--interval', '60']);
  const first = await scrape(rig.url);
  await sleep(1100);
  assert.deepEqual(await scrape(rig.url), first);
});

test('only so many requests wait for a walk at once; the others are answered from the last walk', async (t) => {
  const sampler = new MovingSampler([{ name: 'Board', readings: [{ label: 'CPU Temperature', value: 45 }] }]);
  sampler.walk();
  // A walk asked for that ends when the test says.
  let walked;
  const walk = new Promise((resolve) => { walked = resolve; });
  let waiting = 0;
  sampler.whenFresh = () => {
    waiting++;
    return walk;
  };
  const server = createServer({ sampler, port: 0, maxWaitingForWalk: 2 });
  await server.start();
  t.after(() => server.stop());
  const ask = (route) => request(new URL(route, server.url)).then((response) => response.status);
  const waited = [ask('/metrics'), ask('/status.json')];
  while (waiting < 2) await sleep(5);
  assert.deepEqual(await Promise.all([ask('/metrics'), ask('/history.json')]), [200, 200], 'answered while the walk is due');
  assert.equal(waiting, 2);
  walked();
  assert.deepEqual(await Promise.all(waited), [200, 200]);
});
