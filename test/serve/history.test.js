'use strict';
// /history.json of the server over a sampler whose history is filled with
// walks at chosen times: ranges, one reading, CSV, gzip, answers too large,
// unknown names and bad parameters, each answer read as a client reads it.
const assert = require('node:assert/strict');
const http = require('node:http');
const zlib = require('node:zlib');
const { EventEmitter } = require('node:events');
const { test } = require('node:test');
const { createServer } = require('../../js/server');
const { History } = require('../../js/history');
const { unitFromName } = require('../../js/units');

const start = Date.UTC(2026, 0, 1, 10, 0, 0);

/** A sampler stand-in whose history holds `walks` ({ time, snapshot }, or { time, gap: true }). */
function samplerWith(walks, intervalMs = 1000) {
  const history = new History({ intervalMs });
  for (const walk of walks) {
    if (walk.gap) history.recordGap(walk.time);
    else history.record(walk);
  }
  return Object.assign(new EventEmitter(), {
    intervalMs, history, latest: null, catalogue: null,
    stats: { walks: walks.length, errors: 0, lastError: null, up: true },
    health: { up: true, reason: null, since: start },
    extremes: () => undefined,
    unitOf: (device, reading) => unitFromName(device, reading),
  });
}

async function serving(t, sampler) {
  const server = createServer({ sampler, port: 0 });
  await server.start();
  t.after(() => server.stop());
  return (path, headers = {}, method = 'GET') => new Promise((resolve, reject) => {
    http.request(new URL(path, server.url), { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        const body = (res.headers['content-encoding'] === 'gzip' ? zlib.gunzipSync(bytes) : bytes).toString();
        resolve({ status: res.statusCode, headers: res.headers, body });
      });
    }).on('error', reject).end();
  });
}

// Ten walks a second apart: a board whose temperature climbs, a Yes/No
// reading, a fan that appears at the fifth walk, a failed walk at the seventh.
const boardWalks = Array.from({ length: 10 }, (_, i) => {
  const time = start + i * 1000;
  if (i === 6) return { time, gap: true };
  const readings = { 'CPU Temperature': 40 + i, 'AC connected': i % 2 === 0 ? 'Yes' : 'No' };
  if (i >= 4) readings['Fan CPU'] = 900 + i;
  return { time, snapshot: { Board: readings, 'GPU "0", spare': { 'GPU Temperature': 50.5 } } };
});

test('ranges, one reading and all of them, as JSON and as CSV', async (t) => {
  const get = await serving(t, samplerWith(boardWalks));
  // Raw rows by default when they reach back to `from` (an hour before `to`
  // unless given), or when they are every walk there is.
  assert.equal(JSON.parse((await get('/history.json')).body).resolution, 'raw');
  const all = await get(`/history.json?from=${start}`);
  assert.equal(all.status, 200);
  assert.equal(all.headers['content-type'], 'application/json; charset=utf-8');
  const parsed = JSON.parse(all.body);
  assert.equal(parsed.resolution, 'raw');
  assert.deepEqual(parsed.times, boardWalks.map((walk) => walk.time));
  assert.deepEqual(parsed.series.map(({ device, reading, unit, yesNo }) => [device, reading, unit, yesNo]), [
    ['Board', 'AC connected', '', true],
    ['Board', 'CPU Temperature', '°C', false],
    ['Board', 'Fan CPU', 'RPM', false],
    ['GPU "0", spare', 'GPU Temperature', '°C', false],
  ]);
  const temperature = parsed.series[1].values;
  assert.deepEqual(temperature, [40, 41, 42, 43, 44, 45, null, 47, 48, 49]);
  // A reading that came late has no values before it came.
  assert.deepEqual(parsed.series[2].values, [null, null, null, null, 904, 905, null, 907, 908, 909]);

  const cases = [
    // [query, times (as walk numbers), values of Board/CPU Temperature]
    [`device=Board&reading=CPU%20Temperature&from=${start + 2000}&to=${start + 4000}`, [2, 3, 4], [42, 43, 44]],
    [`device=Board&reading=CPU+Temperature&from=${new Date(start + 8000).toISOString()}`, [8, 9], [48, 49]],
    [`device=Board&reading=CPU+Temperature&to=2026-01-01T12:00:01%2B02:00&resolution=raw`, [0, 1], [40, 41]],
    [`device=Board&reading=CPU+Temperature&from=${start + 2500}&to=${start + 2600}`, [], []],
  ];
  for (const [query, rows, values] of cases) {
    const answer = await get(`/history.json?${query}`);
    assert.equal(answer.status, 200, query);
    const { times, series } = JSON.parse(answer.body);
    assert.deepEqual(times, rows.map((i) => start + i * 1000), query);
    assert.deepEqual(series.map((entry) => entry.values), [values], query);
  }
  const device = JSON.parse((await get('/history.json?device=GPU%20%220%22,%20spare')).body);
  assert.deepEqual(device.series.map((entry) => entry.reading), ['GPU Temperature']);

  const csv = await get(`/history.json?format=csv&device=Board&from=${start + 3000}&to=${start + 6000}`);
  assert.equal(csv.status, 200);
  assert.equal(csv.headers['content-type'], 'text/csv; charset=utf-8; header=present');
  const iso = (i) => new Date(start + i * 1000).toISOString();
  assert.equal(csv.body, [
    'time,device,reading,value,unit',
    // Rows without a value (the failed walk, the fan before it came) are left out.
    `${iso(3)},Board,AC connected,No,`, `${iso(4)},Board,AC connected,Yes,`, `${iso(5)},Board,AC connected,No,`,
    `${iso(3)},Board,CPU Temperature,43,°C`, `${iso(4)},Board,CPU Temperature,44,°C`, `${iso(5)},Board,CPU Temperature,45,°C`,
    `${iso(4)},Board,Fan CPU,904,RPM`, `${iso(5)},Board,Fan CPU,905,RPM`,
    '',
  ].join('\r\n'));
  const quoted = await get(`/history.json?format=csv&device=GPU%20%220%22,%20spare&from=${start}`);
  assert.equal(quoted.body.split('\r\n')[1], `${iso(0)},"GPU ""0"", spare",GPU Temperature,50.5,°C`);
});

test('minute rows, fields, gzip and HEAD', async (t) => {
  // A walk every 20 s for five minutes.
  const walks = Array.from({ length: 15 }, (_, i) => ({ time: start + i * 20000, snapshot: { Board: { 'CPU Temperature': 40 + i } } }));
  const get = await serving(t, samplerWith(walks, 20000));
  const minutes = JSON.parse((await get(`/history.json?resolution=minute&fields=min,max&from=${start}`)).body);
  assert.equal(minutes.resolution, 'minute');
  assert.deepEqual(minutes.times, [0, 1, 2, 3, 4].map((i) => start + i * 60000));
  assert.deepEqual(minutes.series[0].min, [40, 43, 46, 49, 52]);
  assert.deepEqual(minutes.series[0].max, [42, 45, 48, 51, 54]);
  assert.equal(minutes.series[0].mean, undefined);
  const csv = await get(`/history.json?resolution=minute&fields=mean&format=csv&from=${start}&to=${start + 60000}`);
  assert.equal(csv.body, `time,device,reading,mean,unit\r\n${new Date(start).toISOString()},Board,CPU Temperature,41,°C\r\n`
    + `${new Date(start + 60000).toISOString()},Board,CPU Temperature,44,°C\r\n`);
  const plain = await get('/history.json?from=0');
  for (const format of ['json', 'csv']) {
    const zipped = await get(`/history.json?from=0&format=${format}`, { 'Accept-Encoding': 'gzip' });
    assert.equal(zipped.headers['content-encoding'], 'gzip', format);
    if (format === 'json') assert.equal(zipped.body, plain.body);
  }
  const head = await get('/history.json?from=0', {}, 'HEAD');
  assert.deepEqual([head.status, head.headers['content-type'], head.body], [200, 'application/json; charset=utf-8', '']);
});

test('too large, unknown and bad requests are one line each', async (t) => {
  // 3,000 readings over a day of minutes: more values than an answer may hold.
  const readings = Object.fromEntries(Array.from({ length: 3000 }, (_, i) => [`Reading ${i}`, i]));
  const walks = Array.from({ length: 1441 }, (_, i) => ({ time: start + i * 60000, snapshot: { Big: readings, Board: { 'CPU Temperature': 40 } } }));
  const get = await serving(t, samplerWith(walks, 60000));
  const cases = [
    ['from=0&fields=mean', 413, /^1441 rows of 3001 readings are 4324441 values, more than 4194304: ask for one device or reading, a shorter range or fewer fields$/],
    // A CSV line carries the names and the time: fewer of them fit.
    [`from=0&to=${start + 360 * 60000}&fields=mean&format=csv`, 413, /^361 rows of 3001 readings are 1083361 lines, more than 1048576: ask for/],
    ['device=Nope', 404, /^no history of a device "Nope"$/],
    ['device=Board&reading=Nope', 404, /^no history of "Nope" of "Board"$/],
    ['reading=CPU%20Temperature', 400, /^reading needs its device$/],
    ['from=yesterday', 400, /^from needs milliseconds since the epoch or an ISO 8601 time with Z or an offset/],
    ['to=2026-01-01T10:00:00', 400, /^to needs milliseconds since the epoch or an ISO 8601 time/],
    ['from=2026-02-30', 400, /^from needs milliseconds/],
    ['from=5&to=4', 400, /^from \(5\) is after to \(4\)$/],
    ['resolution=hour', 400, /^resolution is raw or minute, not "hour"$/],
    ['fields=min,median', 400, /^fields are some of min,mean,max, not "min,median"$/],
    ['format=xml', 400, /^format is json or csv, not "xml"$/],
    ['device=Board&device=Big', 400, /^device is given twice$/],
    ['devcie=Board', 400, /^devcie is not a parameter of \/history\.json \(device, reading, from, to, resolution, fields, format\)$/],
  ];
  for (const [query, status, message] of cases) {
    const answer = await get(`/history.json?${query}`);
    assert.equal(answer.status, status, query);
    assert.equal(answer.headers['content-type'], 'text/plain; charset=utf-8', query);
    assert.ok(answer.body.endsWith('\n') && !answer.body.slice(0, -1).includes('\n'), query);
    assert.match(answer.body.trimEnd(), message, query);
  }
  // The same day of one device is small enough.
  const board = await get('/history.json?device=Board&from=0&fields=max');
  assert.equal(board.status, 200);
  assert.equal(JSON.parse(board.body).series[0].max.length, 1441);
  const none = createServer({ sampler: Object.assign(samplerWith([]), { history: null }), port: 0 });
  await none.start();
  t.after(() => none.stop());
  const answer = await new Promise((resolve) => http.get(new URL('/history.json', none.url), { agent: false }, resolve));
  answer.resume();
  assert.equal(answer.statusCode, 404);
});
