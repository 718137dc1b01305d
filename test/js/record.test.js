'use strict';
// `rigtap record` as a user runs it, from an application folder with the
// stand-in: both formats, readings that come and go, rotation, a full disk,
// standard output, limits, and signals in the middle of a run. Every wait is
// for a condition on the file, never for a time.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { badLabel, badLabelLine } = require('./support/fixtures');
const { makePackage } = require('./support/package');
const { spawn } = require('./support/spawn');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function board({ temperature = 45, fan = true, gpu = false } = {}) {
  return {
    details: 'stand-in',
    devices: [{ name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: temperature },
      ...(fan ? [{ kind: 3, slot: 1, label: 'CPU', value: 900 }] : []),
      { kind: 8, slot: 2, label: 'AC connected', value: 1, unit: 'Yes/No' },
      ...(gpu ? [{ kind: 1, slot: 3, label: 'GPU, "hot" spot', value: 60.5 }] : []),
    ] }],
  };
}

/** Starts `rigtap record ...args` in a package's application folder; stopped by t.after. */
function startRecord(t, args, { scenario = board(), stdio = 'pipe' } = {}) {
  const pkg = makePackage({ scenario, callLog: false });
  const child = spawn(process.execPath, [pkg.command, 'record', ...args], { cwd: pkg.app, env: pkg.env, stdio: ['ignore', stdio, 'pipe'] });
  let stderr = '';
  let stdout = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.stdout?.setEncoding('utf8');
  child.stdout?.on('data', (chunk) => { stdout += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await exited;
    pkg.remove();
  });
  return {
    pkg, child, exited, file: (name) => path.join(pkg.app, name),
    get stderr() { return stderr; },
    get stdout() { return stdout; },
  };
}

const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

async function until(condition, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`no ${what} in ${timeoutMs} ms`);
    await sleep(20);
  }
}

// CSV records, with quoted fields as a spreadsheet reads them.
function csvRows(text) {
  assert.ok(text === '' || text.endsWith('\r\n'), `ends with a whole line: ${JSON.stringify(text.slice(-40))}`);
  const rows = [];
  let row = [];
  let field = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"' && field === '') {
      const end = text.indexOf('"', i + 1);
      let close = end;
      while (text[close + 1] === '"') close = text.indexOf('"', close + 2);
      field = text.slice(i + 1, close).replace(/""/g, '"') || '\0';
      i = close;
    } else if (c === ',') {
      row.push(field.replace('\0', ''));
      field = '';
    } else if (c === '\r' && text[i + 1] === '\n') {
      row.push(field.replace('\0', ''));
      rows.push(row);
      row = [];
      field = '';
      i++;
    } else {
      field += c;
    }
  }
  return rows;
}

const header = ['time', 'device', 'reading', 'value', 'unit'];

// Each run ends by Ctrl-C or SIGTERM, which Windows has no way to send.
const stoppedBySignals = { skip: process.platform === 'win32' && 'no SIGINT or SIGTERM to send on Windows' };

test('CSV: a line per reading per walk under one header, a reading that comes and one that goes; SIGINT leaves whole lines', stoppedBySignals, async (t) => {
  const run = startRecord(t, ['run.csv', '--interval', '0.05']);
  const file = run.file('run.csv');
  await until(() => read(file).includes('Fan CPU') && csvRows(read(file)).length > 7, 'walks');
  run.pkg.setScenario(board({ temperature: 50, fan: false, gpu: true }));
  run.child.kill('SIGHUP');
  await until(() => read(file).includes('hot'), 'the new reading');
  await until(() => (read(file).match(/"GPU, ""hot"" spot"/g) ?? []).length >= 2, 'walks after the change');
  run.child.kill('SIGINT');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  assert.equal(run.stderr, '');
  const [first, ...rows] = csvRows(read(file));
  assert.deepEqual(first, header);
  assert.ok(rows.every((row) => row.length === 5 && !Number.isNaN(Date.parse(row[0])) && row[0].endsWith('Z')), 'five fields, an ISO time');
  const byReading = (name) => rows.filter((row) => row[2] === name);
  const lastFan = Date.parse(byReading('Fan CPU').at(-1)[0]);
  const firstGpu = Date.parse(byReading('GPU, "hot" spot')[0][0]);
  assert.ok(lastFan < firstGpu, 'the fan goes before the GPU comes');
  assert.deepEqual(byReading('Fan CPU')[0].slice(1), ['Board', 'Fan CPU', '900', 'RPM']);
  assert.deepEqual(byReading('GPU, "hot" spot')[0].slice(1), ['Board', 'GPU, "hot" spot', '60.5', '']);
  assert.deepEqual(byReading('AC connected')[0].slice(1), ['Board', 'AC connected', 'Yes', '']);
  // Each walk's lines share its time, and times go forward.
  const times = [...new Set(rows.map((row) => row[0]))];
  assert.deepEqual(times, [...times].sort());
  assert.ok(byReading('CPU Temperature').length === times.length, 'every walk has the temperature');
});

test('a label that is not UTF-8 costs no reading: every walk has every reading, the bad one repaired, named once on stderr', stoppedBySignals, async (t) => {
  const run = startRecord(t, ['run.csv', '--interval', '0.05'], { scenario: badLabel });
  const file = run.file('run.csv');
  // Lines counted, not parsed, while the file grows: the header and four walks.
  await until(() => (read(file).match(/\r\n/g) ?? []).length >= 1 + 4 * 4, 'four walks');
  run.child.kill('SIGINT');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  assert.equal(run.stderr, `${badLabelLine}\n`);
  const rows = csvRows(read(file)).slice(1);
  const walks = new Set(rows.map((row) => row[0]));
  for (const reading of ['CPU Temperature', 'Temp\uFFFD', 'Fan CPU', 'GPU Temperature']) {
    assert.equal(rows.filter((row) => row[2] === reading).length, walks.size, reading);
  }
});

test('NDJSON: a line per walk with its time and the snapshot text; SIGTERM during a slow walk leaves whole lines, and a second run appends', stoppedBySignals, async (t) => {
  const slow = { ...board(), delayMs: { walk: 200 } };
  const first = startRecord(t, ['run.ndjson', '--format', 'ndjson', '--interval', '0.05'], { scenario: slow });
  const file = first.file('run.ndjson');
  await until(() => read(file).split('\n').length > 3, 'walks');
  first.child.kill('SIGTERM');
  assert.deepEqual(await first.exited, { code: 0, signal: null });
  const text = read(file);
  assert.ok(text.endsWith('\n'));
  const walks = text.trimEnd().split('\n').map((line) => JSON.parse(line));
  for (const walk of walks) {
    assert.deepEqual(Object.keys(walk), ['time', 'snapshot']);
    assert.match(walk.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(walk.snapshot, { Board: { 'AC connected': 'Yes', 'CPU Temperature': 45, 'Fan CPU': 900 } });
  }
  // The snapshot as the library's text gives it, not parsed and written again.
  assert.match(text, /"snapshot":\{"Board":\{"AC connected":"Yes","CPU Temperature":45\.0,"Fan CPU":900\.0\}\}\}\n/);
  const second = startRecord(t, [path.join(first.pkg.app, 'run.ndjson'), '--format', 'ndjson', '--interval', '0.05']);
  await until(() => read(file).split('\n').length > walks.length + 2, 'appended walks');
  second.child.kill('SIGINT');
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  assert.ok(read(file).startsWith(text), 'what was there is kept');
});

test('rotation at --max-size keeps --keep files, each whole and under its header', stoppedBySignals, async (t) => {
  const run = startRecord(t, ['run.csv', '--interval', '0.02', '--max-size', '400', '--keep', '2']);
  const file = run.file('run.csv');
  // A third rotation has happened once run.csv.2 holds what run.csv.1 held.
  let firstRotated = null;
  await until(() => {
    firstRotated ??= fs.existsSync(`${file}.1`) ? read(`${file}.1`) : null;
    return fs.existsSync(`${file}.2`) && read(`${file}.2`) !== firstRotated && firstRotated !== null;
  }, 'rotations');
  run.child.kill('SIGINT');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  assert.ok(!fs.existsSync(`${file}.3`));
  for (const name of [file, `${file}.1`, `${file}.2`]) {
    const text = read(name);
    assert.ok(Buffer.byteLength(text) <= 400, `${name}: ${Buffer.byteLength(text)} bytes`);
    const [first, ...rows] = csvRows(text);
    assert.deepEqual(first, header, name);
    assert.equal(rows.length % 3, 0, `${name} holds whole walks`);
  }
});

test('standard output, limits, and what cannot be written', stoppedBySignals, async (t) => {
  const limits = { Board: { 'CPU Temperature': { max: 40 } } };
  const pkg = makePackage({ scenario: board(), callLog: false });
  t.after(pkg.remove);
  fs.writeFileSync(path.join(pkg.app, 'limits.json'), JSON.stringify(limits));
  fs.writeFileSync(path.join(pkg.app, 'bad.json'), '{"Board": {"CPU Temperature": {"max": "80"}}}');
  // One line of something else that starts as a walk's does, with no line feed.
  const oneLine = '{"time":"not a walk of ours"';
  fs.writeFileSync(path.join(pkg.app, 'one-line.ndjson'), oneLine);
  const run = (args) => new Promise((resolve) => {
    const child = spawn(process.execPath, [pkg.command, 'record', ...args], { cwd: pkg.app, env: pkg.env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      // Two walks are enough.
      if ((stdout.match(/\r\n/g) ?? []).length >= 7) child.kill('SIGINT');
    });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
  const alarms = await run(['-', '--interval', '0.05', '--limits', 'limits.json']);
  assert.equal(alarms.code, 0, alarms.stderr);
  const [first, ...rows] = csvRows(alarms.stdout);
  assert.deepEqual(first, [...header, 'alarm']);
  assert.deepEqual(rows.slice(0, 3).map((row) => row.slice(2)), [['AC connected', 'Yes', '', ''], ['CPU Temperature', '45', '°C', 'high'], ['Fan CPU', '900', 'RPM', '']]);
  // Narrowed by patterns, and for spreadsheets: the mark first, once.
  const narrowed = await run(['-', '--interval', '0.05', '--exclude', '*/CPU*', '--bom']);
  assert.equal(narrowed.code, 0, narrowed.stderr);
  assert.ok(narrowed.stdout.startsWith(`\uFEFF${header.join(',')}\r\n`) && narrowed.stdout.lastIndexOf('\uFEFF') === 0);
  assert.deepEqual(new Set(csvRows(narrowed.stdout.slice(1)).slice(1).map((row) => row[2])), new Set(['AC connected', 'Fan CPU']));
  const cases = [
    [['/dev/full'], /^rigtap: cannot write \/dev\/full: no space left on device\n$/],
    [['no/such/folder/run.csv'], /^rigtap: cannot write no\/such\/folder\/run\.csv: no such file or directory\n$/],
    [['limits.json'], /^rigtap: limits\.json holds something other than the header time,device,reading,value,unit: record into another file\n$/],
    [['one-line.ndjson', '--format', 'ndjson'], /^rigtap: one-line\.ndjson holds something other than NDJSON lines of walks: record into another file\n$/],
    [['run.csv', '--limits', 'bad.json'], /^rigtap: bad\.json: device "Board", reading "CPU Temperature": field "max" must be a number \(or null for none\), not the string "80"\n$/],
    [['run.csv', '--limits', 'none.json'], /^rigtap: none\.json: cannot be read \(ENOENT\)\n$/],
  ];
  for (const [args, message] of cases) {
    const failed = await run(args);
    assert.equal(failed.code, 1, args.join(' '));
    assert.match(failed.stderr, message, args.join(' '));
  }
  assert.equal(read(path.join(pkg.app, 'limits.json')), JSON.stringify(limits), 'a file of something else is left as it was');
  assert.equal(read(path.join(pkg.app, 'one-line.ndjson')), oneLine, 'a file of no whole line is left as it was');
});
