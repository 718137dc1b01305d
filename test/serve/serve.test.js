'use strict';
// `rigtap serve` as a user runs it: its metrics checked by promtool, its
// routes, and what it does with clients that misbehave.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawn } = require('../js/support/spawn');
const { test } = require('node:test');
const { createServer } = require('../../js/server');
const { makePackage } = require('../js/support/package');
const { runClean } = require('../js/support/sandbox');
const { MovingSampler } = require('../js/support/moving-sampler');
const { badLabel, badLabelLine } = require('../js/support/fixtures');
const { execFileAsync, exited, startServe, request, promtool, sleep, stopChild, until, waitForLine } = require('./support');

const tricky = {
  details: 'stand-in\nunits: {"GPU \\"0\\"":{"Odd Clock":"GHz"}}',
  devices: [
    { name: 'GPU "0"', readings: [
      { kind: 1, slot: 0, label: 'GPU Temperature', value: 61.5 },
      { kind: 6, slot: 1, label: 'GPU Clock', value: 1800 },
      { kind: 8, slot: 2, label: 'Odd Clock', value: 1.5 },
      { kind: 1, slot: 3, label: 'Hot Spot Temperature', value: 'NaN' },
      { kind: 2, slot: 4, label: 'Rail Voltage', value: 'Infinity' },
      { kind: 4, slot: 5, label: 'Rail Current', value: '-Infinity' },
      { kind: 8, slot: 6, label: 'Throttling', value: 1, unit: 'Yes/No' },
      { kind: 8, slot: 7, label: 'Fan Failure', value: 0, unit: 'Yes/No' },
    ] },
    { name: 'C:\\Drives\\Disk 1', readings: [
      { kind: 1, slot: 0, label: 'Drive "hot"\nspot', value: 40 },
      { kind: 3, slot: 1, label: 'Fan 1', value: 0 },
    ] },
    { name: 'Mémoire 温度 🌡', readings: [
      { kind: 8, slot: 0, label: 'Memory Used', value: 2048 },
      { kind: 7, slot: 1, label: 'Total Load', value: 12.5 },
      { kind: 8, slot: 2, label: 'Zustand', value: 3 },
    ] },
    { name: 'Empty' },
  ],
};

test('promtool accepts /metrics with quotes, backslashes, newlines, UTF-8, NaN and infinities, and the values are in base units', async (t) => {
  const rig = await startServe(t, tricky);
  const { status, headers, body } = await request(new URL('/metrics', rig.url));
  assert.equal(status, 200);
  assert.equal(headers['content-type'], 'text/plain; version=0.0.4; charset=utf-8');
  const check = await promtool(['check', 'metrics'], body);
  assert.deepEqual({ code: check.code, stdout: check.stdout, stderr: check.stderr }, { code: 0, stdout: '', stderr: '' });
  const samples = body.split('\n').filter((line) => /^rigtap_[a-z_]+\{device=/.test(line));
  assert.deepEqual(samples, [
    'rigtap_temperature_celsius{device="GPU \\"0\\"",sensor="GPU Temperature"} 61.5',
    // The status text carries NaN and infinities as null.
    'rigtap_temperature_celsius{device="GPU \\"0\\"",sensor="Hot Spot Temperature"} NaN',
    'rigtap_voltage_volts{device="GPU \\"0\\"",sensor="Rail Voltage"} NaN',
    'rigtap_current_amperes{device="GPU \\"0\\"",sensor="Rail Current"} NaN',
    'rigtap_clock_hertz{device="GPU \\"0\\"",sensor="GPU Clock"} 1800000000',
    'rigtap_clock_hertz{device="GPU \\"0\\"",sensor="Odd Clock"} 1500000000',
    'rigtap_fan_speed_rpm{device="C:\\\\Drives\\\\Disk 1",sensor="Fan 1"} 0',
    'rigtap_load_ratio{device="Mémoire 温度 🌡",sensor="Total Load"} 0.125',
    'rigtap_memory_bytes{device="Mémoire 温度 🌡",sensor="Memory Used"} 2147483648',
    'rigtap_sensor_value{device="C:\\\\Drives\\\\Disk 1",sensor="Drive \\"hot\\"\\nspot",unit=""} 40',
    'rigtap_sensor_value{device="Mémoire 温度 🌡",sensor="Zustand",unit=""} 3',
    'rigtap_sensor_state{device="GPU \\"0\\"",sensor="Fan Failure"} 0',
    'rigtap_sensor_state{device="GPU \\"0\\"",sensor="Throttling"} 1',
  ]);
  for (const name of ['rigtap_up', 'rigtap_walk_duration_seconds', 'rigtap_last_walk_timestamp_seconds', 'rigtap_walks_total', 'rigtap_walk_errors_total']) {
    assert.match(body, new RegExp(`^# HELP ${name} .+\\n# TYPE ${name} (gauge|counter)\\n${name} [0-9.e+-]+$`, 'm'), name);
  }
  assert.match(body, /^rigtap_up 1$/m);
  assert.match(body, /^rigtap_walk_errors_total 0$/m);
});

// Units that the names would guess wrong, carried by the records: the
// table and /metrics take the record's, then the details text's list, then
// the name rules.
const ownUnits = {
  details: 'stand-in\nunits: {"Board":{"Pump":"RPM","GPU Clock":"MHz"}}',
  devices: [{ name: 'Board', readings: [
    { kind: 6, slot: 0, label: 'GPU Clock', unit: 'kHz', value: 1800 },
    // 0xB0 0x43: °C in the target's 8-bit code page.
    { kind: 1, slot: 1, label: 'Water', unitHex: 'b0 43', value: 30 },
    { kind: 2, slot: 2, label: 'Core Voltage', unit: 'mV', value: 1200 },
    { kind: 8, slot: 3, label: 'Pump', unit: '', value: 2400 },
    { kind: 1, slot: 4, label: 'CPU Temperature', unit: '', value: 50 },
  ] }],
};

test('the units that the records carry go before the list and the names, in the table and in /metrics', async (t) => {
  const rig = await startServe(t, ownUnits);
  const { body } = await request(new URL('/metrics', rig.url));
  const samples = body.split('\n').filter((line) => /^rigtap_[a-z_]+\{device=/.test(line));
  assert.deepEqual(samples.sort(), [
    'rigtap_clock_hertz{device="Board",sensor="GPU Clock"} 1800000',
    'rigtap_fan_speed_rpm{device="Board",sensor="Pump"} 2400',
    'rigtap_temperature_celsius{device="Board",sensor="CPU Temperature"} 50',
    'rigtap_temperature_celsius{device="Board",sensor="Water"} 30',
    'rigtap_voltage_volts{device="Board",sensor="Core Voltage"} 1.2',
  ]);
  const { stdout } = await execFileAsync(process.execPath, [rig.pkg.command], { cwd: rig.pkg.app, env: rig.pkg.env });
  assert.equal(stdout, [
    'Board',
    '  CPU Temperature  50.0 °C',
    '  Water            30.0 °C',
    '  Pump             2400 RPM',
    '  GPU Clock        1800 kHz',
    '  Core Voltage     1200 mV',
    '',
  ].join('\n'));
});

function requestBytes(url, headers) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

test('routes: /status.json is the text as the library gave it; gzip when asked; unknown paths 404, other methods 405, HEAD has no body', async (t) => {
  const rig = await startServe(t, tricky, ['--interval', '0.2']);
  const status = await request(new URL('/status.json?x=1', rig.url));
  assert.equal(status.status, 200);
  assert.equal(status.headers['content-type'], 'application/json; charset=utf-8');
  assert.match(status.body, /^\{"C:\\\\Drives\\\\Disk 1":\{"Drive \\"hot\\"\\nspot":40\.0,"Fan 1":0\.0\},"Empty":null,/);
  assert.deepEqual(Object.keys(JSON.parse(status.body)), ['C:\\Drives\\Disk 1', 'Empty', 'GPU "0"', 'Mémoire 温度 🌡']);
  const health = await request(new URL('/healthz', rig.url));
  assert.deepEqual([health.status, health.body], [200, 'ok\n']);
  const cases = [
    ['GET', '/index.html', 404], ['GET', '/metrics/', 404], ['GET', '/../etc/passwd', 404], ['GET', '/METRICS', 404],
    ['POST', '/metrics', 405], ['PUT', '/healthz', 405], ['DELETE', '/status.json', 405], ['OPTIONS', '/metrics', 405],
  ];
  for (const [method, route, expected] of cases) {
    const response = await request(new URL(route, rig.url), { method });
    assert.equal(response.status, expected, `${method} ${route}`);
    if (expected === 405) assert.equal(response.headers.allow, 'GET, HEAD');
  }
  const plain = await request(new URL('/metrics', rig.url));
  for (const [accept, compressed] of [['gzip', true], ['deflate, gzip;q=1.0', true], ['gzip;q=0', false], ['br', false]]) {
    const response = await requestBytes(new URL('/metrics', rig.url), { 'Accept-Encoding': accept });
    assert.equal(response.headers['content-encoding'], compressed ? 'gzip' : undefined, accept);
    const text = (compressed ? zlib.gunzipSync(response.body) : response.body).toString();
    // Both from one walk, unless a walk came between the two requests.
    assert.equal(text.replace(/^rigtap_(walk|last).*\n/gm, ''), plain.body.replace(/^rigtap_(walk|last).*\n/gm, ''), accept);
  }
  const head = await request(new URL('/metrics', rig.url), { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.body, '');
  assert.ok(Number(head.headers['content-length']) > 1000);
  // Nothing a request does walks the library: walks follow the interval of
  // 200 ms, however long the 50 scrapes take on a loaded machine.
  const walksBefore = rig.calls().filter((line) => line === 'LibGetDeviceCount').length;
  const scrapesStarted = Date.now();
  await Promise.all(Array.from({ length: 50 }, () => request(new URL('/metrics', rig.url))));
  const scrapesMs = Date.now() - scrapesStarted;
  const walksAfter = rig.calls().filter((line) => line === 'LibGetDeviceCount').length;
  const byInterval = Math.ceil(scrapesMs / 200) + 1;
  assert.ok(walksAfter - walksBefore <= byInterval, `${walksAfter - walksBefore} walks for 50 scrapes in ${scrapesMs} ms`);
});

test('a library that fails: /healthz is 503, rigtap_up 0 and the readings are left out; it comes back when it recovers', async (t) => {
  const rig = await startServe(t, tricky, ['--interval', '0.1']);
  // Started again by SIGHUP, the library refuses its start.
  rig.pkg.setScenario({ start: 1 });
  rig.child.kill('SIGHUP');
  let metrics;
  for (let tries = 0; tries < 100; tries++) {
    metrics = (await request(new URL('/metrics', rig.url))).body;
    if (/^rigtap_up 0$/m.test(metrics)) break;
    await sleep(50);
  }
  assert.match(metrics, /^rigtap_up 0$/m);
  assert.doesNotMatch(metrics, /^rigtap_[a-z_]+\{device=/m);
  assert.match(metrics, /^rigtap_walk_errors_total [1-9]\d*$/m);
  assert.equal((await promtool(['check', 'metrics'], metrics)).code, 0);
  const health = await request(new URL('/healthz', rig.url));
  assert.equal(health.status, 503);
  assert.match(health.body, /^down for \d+ s: \S+ loads and has every entry point, but its start /);
  rig.pkg.setScenario(tricky);
  for (let tries = 0; tries < 100 && (await request(new URL('/healthz', rig.url))).status !== 200; tries++) await sleep(50);
  assert.match((await request(new URL('/metrics', rig.url))).body, /^rigtap_up 1$/m);
  // Told once when it fails and once when it recovers, not at every interval.
  assert.match(rig.stderr, /^rigtap: [^\n]* but its start [^\n]* \(rigtap_up is 0 until it answers\)\nrigtap: the library answers again \(rigtap_up is 1\)\n$/);
});

test('a label that is not UTF-8 costs no reading: rigtap_up 1, every reading in /metrics, and one line in the log however many walks', async (t) => {
  const rig = await startServe(t, badLabel, ['--interval', '0.05']);
  const walks = async () => Number(/^rigtap_walks_total (\d+)$/m.exec((await request(new URL('/metrics', rig.url))).body)[1]);
  await until(async () => (await walks()) >= 5, 'five walks');
  const { body } = await request(new URL('/metrics', rig.url));
  assert.match(body, /^rigtap_up 1$/m);
  for (const [device, sensor] of [['Board', 'CPU Temperature'], ['Board', 'Temp\uFFFD'], ['GPU', 'GPU Temperature']]) {
    assert.match(body, new RegExp(`^rigtap_[a-z_]+\\{device="${device}",sensor="${sensor}"[^}]*\\} `, 'm'), `${device} / ${sensor}`);
  }
  assert.equal((await promtool(['check', 'metrics'], body)).code, 0);
  assert.equal((await request(new URL('/healthz', rig.url))).status, 200);
  assert.equal(rig.stderr, `${badLabelLine}\n`);
});

// What /metrics and /healthz say at one moment, as [rigtap_up, /healthz
// status, sensor lines, /healthz body]: /metrics between two /healthz that
// agree, so that no change of the health falls between the two answers.
async function scrape(url) {
  for (;;) {
    const before = await request(new URL('/healthz', url));
    const metrics = (await request(new URL('/metrics', url))).body;
    const health = await request(new URL('/healthz', url));
    if (before.status === health.status) {
      return [Number(metrics.match(/^rigtap_up (\d)$/m)[1]), health.status, (metrics.match(/^rigtap_[a-z_]+\{device=/gm) ?? []).length, health.body];
    }
  }
}

test('serve started before its library: rigtap_up 0 and /healthz 503 with the reason while the start fails, then 1 and 200; one line each way', async (t) => {
  // Its starts at 0.5, 1 and 2 s fail, then the fourth succeeds.
  const rig = await startServe(t, { ...tricky, failedStarts: 3 }, ['--interval', '0.5'], { ready: false });
  const seen = [];
  await until(async () => {
    seen.push(await scrape(rig.url));
    return seen.at(-1)[0] === 1;
  }, 'up');
  const [first, last] = [seen[0], seen.at(-1)];
  assert.deepEqual(first.slice(0, 3), [0, 503, 0]);
  assert.match(first[3], /^down for \d+ s: (the library is starting|\S+SensorBridge64\.so loads and has every entry point, but its start refused .*)\n$/);
  assert.ok(seen.some(([, , , body]) => / loads and has every entry point, but its start refused/.test(body)), 'the reason of the failed start');
  assert.deepEqual(last.slice(0, 2), [1, 200]);
  assert.ok(last[2] > 0);
  // Each answer agrees with itself, and once up it stays up.
  for (const [up, status] of seen) assert.equal(status, up ? 200 : 503);
  assert.equal(seen.findIndex(([up]) => up === 1), seen.length - 1);
  assert.equal(rig.calls().filter((line) => line.startsWith('LibStart')).length, 4);
  await until(() => /answers again/.test(rig.stderr), 'the recovery line');
  assert.match(rig.stderr, /^rigtap: \S+SensorBridge64\.so loads and has every entry point, but its start refused [^\n]* \(rigtap_up is 0 until it answers\)\nrigtap: the library answers again \(rigtap_up is 1\)\n$/);
});

test('a walk or a start that never returns: rigtap_up 0, /healthz 503 saying for how long, readings left out; a second SIGTERM ends the process', async (t) => {
  const hanging = { walk: { delayMs: { walk: 3600000 } }, start: { delayMs: { start: 3600000 } } };
  // The library in this process: a walker that hangs is ended at the bound
  // (test/js/crash.test.js), and nothing would keep the process.
  const args = ['--interval', '0.1', '--hang-timeout', '0.5', '--no-isolate'];
  for (const [what, delayMs] of Object.entries(hanging)) {
    const rig = what === 'walk'
      ? await startServe(t, tricky, args)
      : await startServe(t, { ...tricky, ...delayMs }, args, { ready: false });
    if (what === 'walk') {
      rig.pkg.setScenario({ ...tricky, ...delayMs });
      rig.child.kill('SIGHUP');
    }
    const [up, status, sensors, body] = await until(async () => {
      const now = await scrape(rig.url);
      return now[1] === 503 && /has not returned/.test(now[3]) && now;
    }, `a hanging ${what}`);
    assert.deepEqual([up, status, sensors], [0, 503, 0], what);
    assert.match(body, new RegExp(`^down for \\d+ s: the library's ${what} has not returned\n$`), what);
    // It says for how long.
    await until(async () => /^down for [1-9]\d* s/.test((await request(new URL('/healthz', rig.url))).body), `${what}: a second counted`);
    assert.match(rig.stderr, new RegExp(`^rigtap: the library's ${what} has not returned \\(rigtap_up is 0 until it answers\\)\n`), what);
    // The first stops listening and waits for the call; the second ends it by the signal.
    const outcome = exited(rig.child);
    rig.child.kill('SIGTERM');
    await until(() => request(new URL('/healthz', rig.url)).then(() => false, () => true), `${what}: no longer listening`);
    rig.child.kill('SIGTERM');
    assert.deepEqual(await outcome, { code: null, signal: 'SIGTERM' }, what);
  }
});

test('during a slow restart /healthz and /metrics agree: both up with the last readings until the start has run past the bound', async (t) => {
  const slowStart = { ...tricky, delayMs: { start: 1500 } };
  const rig = await startServe(t, tricky, ['--interval', '0.1', '--hang-timeout', '30']);
  rig.pkg.setScenario(slowStart);
  const starts = () => rig.calls().filter((line) => line.startsWith('LibStart')).length;
  rig.child.kill('SIGHUP');
  const seen = [];
  // Until the walk after the restart: a count call after the second start.
  await until(async () => {
    seen.push(await scrape(rig.url));
    return starts() === 2 && rig.calls().slice(rig.calls().lastIndexOf('LibStart 524352')).includes('LibGetDeviceCount');
  }, 'the walk after the restart');
  assert.ok(seen.length > 3, `${seen.length} scrapes during the restart`);
  for (const [up, status, sensors] of seen) assert.deepEqual([up, status, sensors > 0], [1, 200, true]);
});

test('SIGINT and SIGTERM stop the library and exit 0', async (t) => {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    const rig = await startServe(t, tricky);
    const idle = net.connect(rig.url.port, '127.0.0.1');
    await new Promise((resolve) => idle.on('connect', resolve));
    const outcome = await stopChild(rig.child, signal);
    idle.destroy();
    assert.deepEqual(outcome, { code: 0, signal: null }, signal);
    assert.equal(rig.calls().at(-1), 'LibStop', signal);
  }
});

test('a port in use is one line and exit 1; with --exit-on-failed-start, a library that does not start too', async (t) => {
  const first = await startServe(t, tricky);
  const pkg = makePackage({ scenario: tricky });
  t.after(pkg.remove);
  const run = (args) => new Promise((resolve) => {
    const child = spawn(process.execPath, [pkg.command, 'serve', ...args], { cwd: pkg.app, env: pkg.env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
  assert.deepEqual(await run(['--port', first.url.port]), {
    code: 1, stdout: '', stderr: `rigtap: port ${first.url.port} is already in use on 127.0.0.1\n`,
  });
  pkg.setScenario({ start: 1 });
  const loadLog = path.join(pkg.dir, 'loads.log');
  pkg.env.SENSORBRIDGE_LOAD_LOG = loadLog;
  const refused = await run(['--port', '0', '--exit-on-failed-start']);
  assert.equal(refused.code, 1);
  // Tried no more: the library's own code is asked for, in the walker,
  // which alone loads the library.
  assert.match(refused.stderr, /^rigtap: \S+SensorBridge64\.so loads and has every entry point, but its start returned 1 for the start argument 0x80040\n$/);
  assert.equal(fs.readFileSync(loadLog, 'utf8').split('\n').filter((line) => line === 'load').length, 1);
});

test('the start line names the URL; a host other than loopback is warned about', async (t) => {
  // Loopback however it is spelled: 127.1 is 127.0.0.1.
  for (const args of [[], ['--host', '127.1']]) {
    const local = await startServe(t, tricky, args);
    assert.match(local.line, /^rigtap: serving http:\/\/127\.0\.0\.1:\d+\/ /, String(args));
    await sleep(200);
    assert.equal(local.stderr, '', String(args));
  }
  const open = await startServe(t, tricky, ['--host', '0.0.0.0']);
  assert.match(open.line, /^rigtap: serving http:\/\/0\.0\.0\.0:\d+\/ /);
  await waitForLine(open.child, open.child.stderr, /warning/, 5000).catch(() => null);
  assert.match(open.stderr, /^rigtap: warning: listening on 0\.0\.0\.0, so every reading of this machine can be read from the network/);
});

test('a request that never finishes its headers, or never starts one, is dropped after the time-out', async (t) => {
  const rig = await startServe(t, tricky);
  const started = Date.now();
  // Resolves with { ms, error } once the server has dropped the connection:
  // a byte of the trickle that meets the server's close is answered with a
  // reset, which is a drop too.
  const dropped = (socket) => new Promise((resolve) => {
    let error = null;
    socket.on('error', (failure) => { error = failure; });
    socket.on('close', () => resolve({ ms: Date.now() - started, error }));
  });
  const silent = net.connect(rig.url.port, '127.0.0.1').resume();
  const silentDropped = dropped(silent);
  const slow = net.connect(rig.url.port, '127.0.0.1');
  const slowDropped = dropped(slow);
  slow.on('connect', () => slow.write('GET /metrics HTTP/1.1\r\nHost: localhost\r\nX-Slow: '));
  const trickle = setInterval(() => slow.write('a'), 500);
  let answer = '';
  slow.on('data', (chunk) => { answer += chunk; });
  const slowEnd = await slowDropped;
  clearInterval(trickle);
  assert.ok(slowEnd.ms >= 4500 && slowEnd.ms < 9000, `dropped after ${slowEnd.ms} ms`);
  assert.match(answer, /^(HTTP\/1\.1 408 |$)/);
  const silentEnd = await silentDropped;
  assert.ok(silentEnd.ms < 9000, `a connection that sends nothing dropped after ${silentEnd.ms} ms`);
  for (const { error } of [slowEnd, silentEnd]) assert.ok(error === null || error.code === 'ECONNRESET', String(error));
  assert.equal((await request(new URL('/healthz', rig.url))).status, 200);
});

test('many idle connections: the cap holds, the idlest make room, and real clients are still served', async (t) => {
  const rig = await startServe(t, tricky);
  const idle = [];
  t.after(() => idle.forEach((socket) => socket.destroy()));
  let closed = 0;
  for (let i = 0; i < 300; i++) {
    const socket = net.connect(rig.url.port, '127.0.0.1').resume();
    socket.on('error', () => {});
    socket.on('close', () => closed++);
    idle.push(socket);
  }
  await Promise.all(idle.map((socket) => new Promise((resolve) => socket.once('connect', resolve).once('close', resolve))));
  await sleep(200);
  const served = await Promise.all(Array.from({ length: 10 }, () => request(new URL('/metrics', rig.url))));
  assert.deepEqual(served.map((response) => response.status), Array(10).fill(200));
  await sleep(200);
  const open = idle.length - closed;
  assert.ok(open <= 100, `${open} idle connections still open`);
  assert.ok(open >= 80, `${open} idle connections still open: the cap should not drop more than it must`);
  assert.equal(rig.child.exitCode, null);
});

// A status text far larger than what the socket buffers of both ends hold,
// asked for by clients that never read: each response waits on its client.
function stalledResponses(t, settings) {
  const sampler = {
    stats: { walks: 1, errors: 0, lastError: null, up: true }, health: { up: true, reason: null, since: 0 }, latest: { text: 'x'.repeat(32 << 20) }, on() {}, off() {},
  };
  const server = createServer({ sampler, port: 0, ...settings });
  const accepted = [];
  server.on('connection', (socket) => accepted.push(socket));
  t.after(() => server.stop());
  const stall = async () => {
    const client = net.connect(server.address().port, '127.0.0.1').pause();
    client.on('error', () => {});
    t.after(() => client.destroy());
    client.write('GET /status.json HTTP/1.1\r\nHost: localhost\r\n\r\n');
    const count = accepted.length;
    while (accepted.length === count || accepted.at(-1).writableLength === 0) await sleep(10);
    return accepted.at(-1);
  };
  return { server, stall };
}

test('a client that takes nothing of its response is cut off after the inactivity time-out', async (t) => {
  const { server, stall } = stalledResponses(t, { inactivityTimeoutMs: 300 });
  await server.start();
  const socket = await stall();
  const started = Date.now();
  const cutOff = await Promise.race([new Promise((resolve) => socket.once('close', () => resolve(true))), sleep(5000).then(() => false)]);
  assert.ok(cutOff, 'a connection whose response is never read is held');
  assert.ok(Date.now() - started >= 250, `cut off after ${Date.now() - started} ms`);
});

test('at the cap, a connection whose client leaves its response untaken makes room for a new one', async (t) => {
  const { server, stall } = stalledResponses(t, { maxConnections: 2 });
  await server.start();
  const stalled = [await stall(), await stall()];
  const health = await request(new URL('/healthz', server.url));
  assert.deepEqual([health.status, health.body], [200, 'ok\n']);
  assert.equal(stalled.filter((socket) => socket.destroyed).length, 1);
});

test('createServer: added routes are served after the method check; stop() ends endless responses', async () => {
  const { result } = await runClean(async (rigtap, sandbox) => {
    const { Sampler } = sandbox.packageModule('js/sampler');
    const { createServer } = sandbox.packageModule('js/server');
    const sampler = new Sampler({ intervalMs: 50, hangTimeoutMs: 60000 });
    await sampler.start();
    const streams = new Set();
    const routes = new Map([
      ['/hello', (req, res) => res.end(`hello ${sampler.latest.sequence > 0}`)],
      ['/stream', (req, res) => {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.write('data: first\n\n');
        streams.add(res);
      }],
    ]);
    const server = createServer({ sampler, port: 0, routes });
    server.on('stopping', () => streams.forEach((res) => res.end()));
    await server.start();
    const get = (route, method = 'GET') => fetch(new URL(route, server.url), { method }).then(async (r) => [r.status, await r.text()]);
    const hello = await get('/hello?x');
    const posted = await get('/hello', 'POST');
    const stream = await fetch(new URL('/stream', server.url));
    const reader = stream.body.getReader();
    const first = new TextDecoder().decode((await reader.read()).value);
    const started = Date.now();
    await server.stop();
    const stopMs = Date.now() - started;
    const rest = await reader.read();
    await sampler.close();
    return { hello, posted, first, stopMs, ended: rest.done };
  }, { scenario: { devices: [{ name: 'Board' }] } });
  assert.deepEqual(result.hello, [200, 'hello true']);
  assert.equal(result.posted[0], 405);
  assert.equal(result.first, 'data: first\n\n');
  assert.ok(result.ended);
  assert.ok(result.stopMs < 1000, `${result.stopMs} ms`);
});

test('stop() called again while it runs waits for the same end', async () => {
  // No walk yet: a server that has nothing to show.
  const sampler = new MovingSampler([]);
  // A response that ignores 'stopping': only the grace's end cuts it off.
  const routes = new Map([['/endless', (req, res) => res.writeHead(200).write('x')]]);
  const server = createServer({ sampler, port: 0, routes, stopGraceMs: 300 });
  await server.start();
  const response = await new Promise((resolve) => http.get(new URL('/endless', server.url), resolve));
  const started = Date.now();
  const first = server.stop();
  await server.stop();
  const secondMs = Date.now() - started;
  await first;
  response.destroy();
  assert.ok(secondMs >= 250, `the second stop() returned after ${secondMs} ms, while a response was still open`);
});
