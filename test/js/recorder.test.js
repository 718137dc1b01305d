'use strict';
// The recorder behind `rigtap record`: what each format writes, appending,
// rotation, a full disk, a write cut short, and signals in the middle of a walk.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { promisify } = require('node:util');
const { Recorder } = require('../../js/recorder');
const { childTimeoutMs } = require('./support/sandbox');
const { execFile } = require('./support/spawn');

const child = path.join(__dirname, 'support', 'recording.js');
const header = 'time,device,reading,value,unit';

function folder(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-record-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// RFC 4180 records; throws on a quote left open or a record without its CRLF.
function parseCsv(text) {
  const records = [];
  let fields = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      fields.push(field);
      field = '';
    } else if (c === '\r' && text[i + 1] === '\n') {
      fields.push(field);
      records.push(fields);
      fields = [];
      field = '';
      i++;
    } else field += c;
  }
  if (quoted || field !== '' || fields.length > 0) throw new Error(`the CSV ends inside a record: ${JSON.stringify(text.slice(-80))}`);
  return records;
}

const unitOf = (device, reading) => (reading.includes('Temperature') ? '°C' : '');
const at = (second) => Date.UTC(2026, 0, 2, 3, 4, second, 567);

test('CSV: a line per reading per walk, names quoted, the header the same as readings come and go', async (t) => {
  const file = path.join(folder(t), 'log.csv');
  const walks = [
    { time: at(5), snapshot: { 'Board, "main"': { 'CPU Temperature': 45.5, Intrusion: 'No' }, Idle: null } },
    { time: at(6), snapshot: { 'Board, "main"': { 'CPU Temperature': 46, Intrusion: 'No', 'Line\nbreak': null } } },
    { time: at(7), snapshot: { 'Board, "main"': { Intrusion: 'Yes' } } },
    { time: at(8), snapshot: null },
  ];
  const first = new Recorder({ path: file, alarms: true });
  for (const walk of walks.slice(0, 2)) await first.write(walk, unitOf, (device, reading, value) => (value > 45.9 ? 'high' : ''));
  await first.close();
  // Appending: the header is there already.
  const second = new Recorder({ path: file, alarms: true });
  for (const walk of walks.slice(2)) await second.write(walk, unitOf, () => '');
  await second.close();
  assert.deepEqual(parseCsv(fs.readFileSync(file, 'utf8')), [
    [...header.split(','), 'alarm'],
    ['2026-01-02T03:04:05.567Z', 'Board, "main"', 'CPU Temperature', '45.5', '°C', ''],
    ['2026-01-02T03:04:05.567Z', 'Board, "main"', 'Intrusion', 'No', '', ''],
    ['2026-01-02T03:04:06.567Z', 'Board, "main"', 'CPU Temperature', '46', '°C', 'high'],
    ['2026-01-02T03:04:06.567Z', 'Board, "main"', 'Intrusion', 'No', '', ''],
    ['2026-01-02T03:04:06.567Z', 'Board, "main"', 'Line\nbreak', '', '', ''],
    ['2026-01-02T03:04:07.567Z', 'Board, "main"', 'Intrusion', 'Yes', '', ''],
  ]);
  await assert.rejects(second.write(walks[0]), { code: 'ERR_RECORDER_CLOSED' });
});

test('CSV for spreadsheets: one byte order mark per file, however it is appended to or rotated; text that reads as a formula made text, numbers left', async (t) => {
  const dir = folder(t);
  const bom = '\uFEFF';
  const walk = (second) => ({
    time: at(second),
    snapshot: { '=HYPERLINK("x")': { '-12V': -11.9, '+5V': 5.02, '@SUM(A1)': 'Yes', '\tTab': 0, '\rReturn': 1, 'Plain =': -3.5 } },
  });
  const unit = (device, reading) => (reading.endsWith('V') ? 'V' : '-');
  const spreadsheet = [
    ['2026-01-02T03:04:05.567Z', '\'=HYPERLINK("x")', '\'-12V', '-11.9', 'V'],
    ['2026-01-02T03:04:05.567Z', '\'=HYPERLINK("x")', '\'+5V', '5.02', 'V'],
    ['2026-01-02T03:04:05.567Z', '\'=HYPERLINK("x")', '\'@SUM(A1)', 'Yes', ''],
    ['2026-01-02T03:04:05.567Z', '\'=HYPERLINK("x")', '\'\tTab', '0', '\'-'],
    ['2026-01-02T03:04:05.567Z', '\'=HYPERLINK("x")', '\'\rReturn', '1', '\'-'],
    ['2026-01-02T03:04:05.567Z', '\'=HYPERLINK("x")', 'Plain =', '-3.5', '\'-'],
  ];
  const rowsAt = (rows, second) => rows.map((row) => [row[0].replace(':05.', `:0${second}.`), ...row.slice(1)]);
  const written = async (file, options, seconds) => {
    const recorder = new Recorder({ path: file, ...options });
    for (const second of seconds) await recorder.write(walk(second), unit);
    await recorder.close();
    return fs.readFileSync(file, 'utf8');
  };
  // A new file, then a second run appending to it: the mark once, at the start.
  const marked = path.join(dir, 'marked.csv');
  await written(marked, { forSpreadsheets: true }, [5]);
  const twice = await written(marked, { forSpreadsheets: true }, [6]);
  assert.ok(twice.startsWith(`${bom}${header}\r\n`) && twice.lastIndexOf(bom) === 0, JSON.stringify(twice.slice(0, 40)));
  assert.deepEqual(parseCsv(twice.slice(1)), [header.split(','), ...rowsAt(spreadsheet, 5), ...rowsAt(spreadsheet, 6)]);
  // Appending without the mode to a marked file, or with it to a plain one: the file keeps its start.
  assert.equal((await written(marked, {}, [7])).lastIndexOf(bom), 0);
  const plain = path.join(dir, 'plain.csv');
  await written(plain, {}, [5]);
  const mixed = await written(plain, { forSpreadsheets: true }, [6]);
  assert.ok(mixed.startsWith(header) && !mixed.includes(bom));
  // Without the mode the cells are the names as they are.
  assert.deepEqual(parseCsv(mixed).slice(1, 3), [
    ['2026-01-02T03:04:05.567Z', '=HYPERLINK("x")', '-12V', '-11.9', 'V'],
    ['2026-01-02T03:04:05.567Z', '=HYPERLINK("x")', '+5V', '5.02', 'V'],
  ]);
  assert.deepEqual(parseCsv(mixed).slice(7, 9), rowsAt(spreadsheet, 6).slice(0, 2));
  // Each rotated file starts with the mark too.
  const rotated = path.join(dir, 'rotated.csv');
  await written(rotated, { forSpreadsheets: true, maxSize: 700, keep: 1 }, [5, 6, 7]);
  for (const name of [rotated, `${rotated}.1`]) {
    const text = fs.readFileSync(name, 'utf8');
    assert.ok(text.startsWith(`${bom}${header}\r\n`) && text.lastIndexOf(bom) === 0, name);
  }
  assert.throws(() => new Recorder({ path: rotated, format: 'ndjson', forSpreadsheets: true }), { code: 'ERR_INVALID_ARG_VALUE' });
});

test('NDJSON: a line per walk with its time and snapshot, alarms when asked for', async (t) => {
  const file = path.join(folder(t), 'log.ndjson');
  const recorder = new Recorder({ path: file, format: 'ndjson', alarms: true });
  const snapshot = { Board: { 'CPU Temperature': 45.5, 'Odd\nname': 'Yes' } };
  await recorder.write({ time: at(5), snapshot, text: JSON.stringify(snapshot) }, unitOf, (device, reading, value) => (value === 45.5 ? 'high' : ''));
  await recorder.write({ time: at(6), snapshot: null }, unitOf, () => '');
  await recorder.close();
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  assert.equal(lines.pop(), '');
  assert.deepEqual(lines.map((line) => JSON.parse(line)), [
    { time: '2026-01-02T03:04:05.567Z', snapshot, alarms: { Board: { 'CPU Temperature': 'high' } } },
    { time: '2026-01-02T03:04:06.567Z', snapshot: null, alarms: {} },
  ]);
});

test('rotation: past maxSize the file moves to FILE.1 and on, keeping `keep` of them, each file whole', async (t) => {
  const cases = [{ keep: 2, files: ['log.csv', 'log.csv.1', 'log.csv.2'] }, { keep: 0, files: ['log.csv'] }];
  for (const { keep, files } of cases) {
    const dir = folder(t);
    const file = path.join(dir, 'log.csv');
    // Each walk is 2 lines of 53 bytes; a file takes the header and 2 walks.
    const recorder = new Recorder({ path: file, maxSize: 250, keep });
    for (let i = 0; i < 10; i++) await recorder.write({ time: at(i), snapshot: { Board: { A: 1000 + i, B: 2000 + i } } }, unitOf);
    await recorder.close();
    assert.deepEqual(fs.readdirSync(dir).sort(), files, `keep ${keep}`);
    const walksIn = (name) => parseCsv(fs.readFileSync(path.join(dir, name), 'utf8')).map((fields, i) => {
      if (i === 0) assert.equal(fields.join(), header);
      return fields[3];
    }).slice(1);
    assert.deepEqual(walksIn('log.csv'), ['1008', '2008', '1009', '2009']);
    if (keep > 0) {
      assert.deepEqual(walksIn('log.csv.1'), ['1006', '2006', '1007', '2007']);
      assert.deepEqual(walksIn('log.csv.2'), ['1004', '2004', '1005', '2005']);
    }
  }
});

test('a full disk is one line with ENOSPC, and the recorder goes no further', { skip: !fs.existsSync('/dev/full') && 'no /dev/full here' }, async () => {
  const recorder = new Recorder({ path: '/dev/full' });
  const walk = { time: at(1), snapshot: { Board: { A: 1 } } };
  for (let i = 0; i < 2; i++) {
    await assert.rejects(recorder.write(walk), (error) => {
      assert.equal(error.code, 'ENOSPC');
      assert.equal(error.message, 'cannot write /dev/full: no space left on device');
      return true;
    });
  }
  await recorder.close();
});

const run = (args, shell = null) => promisify(execFile)(shell ? 'bash' : process.execPath,
  shell ? ['-c', `${shell}; exec "$0" "$@"`, process.execPath, child, ...args] : [child, ...args],
  { timeout: childTimeoutMs }).then(({ stdout, stderr }) => ({ code: 0, stdout, stderr }), (error) => ({ code: error.code, signal: error.signal, stdout: error.stdout, stderr: error.stderr }));

// Walks in the child are 2000 lines of the same readings: a file of whole walks
// has a header and a multiple of 2000 records.
function wholeWalks(file, format) {
  const text = fs.readFileSync(file, 'utf8');
  if (format === 'ndjson') {
    assert.ok(text.endsWith('\n'), 'the file ends with a whole line');
    return text.split('\n').slice(0, -1).map((line) => JSON.parse(line)).length;
  }
  const records = parseCsv(text);
  assert.equal(records[0].join(), header);
  assert.equal((records.length - 1) % 2000, 0, `${records.length - 1} records are whole walks`);
  return (records.length - 1) / 2000;
}

test('a write cut short by the file size limit is taken back to the last whole walk', { skip: process.platform === 'win32' && 'no ulimit' }, async (t) => {
  const file = path.join(folder(t), 'log.csv');
  // 400 KiB: the fourth walk of about 123 kB does not fit.
  const { code, stderr } = await run([file, 'csv', '-', 'no', '-1', '10'], 'ulimit -f 400');
  assert.equal(code, 1);
  assert.equal(stderr, `EFBIG: cannot write ${file}: file too large\n`);
  assert.equal(wholeWalks(file, 'csv'), 3);
});

test('a signal while a walk is written leaves whole lines; one that kills outright, whole lines at the next open', { skip: process.platform === 'win32' && 'signals are not sent so on Windows' }, async (t) => {
  const cases = [
    { signal: 'SIGINT', handled: 'yes', format: 'csv' },
    { signal: 'SIGTERM', handled: 'yes', format: 'csv' },
    { signal: 'SIGTERM', handled: 'yes', format: 'ndjson' },
    { signal: 'SIGTERM', handled: 'no', format: 'csv' },
    { signal: 'SIGINT', handled: 'no', format: 'ndjson' },
  ];
  for (const { signal, handled, format } of cases) {
    const name = `${signal} ${handled === 'yes' ? 'handled' : 'not handled'}, ${format}`;
    const file = path.join(folder(t), `log.${format}`);
    const result = await run([file, format, signal, handled, '2']);
    if (handled === 'yes') {
      assert.equal(result.code, 0, `${name}: ${result.stderr}`);
      // The walk under way when the signal came, and those before it, at least.
      assert.ok(wholeWalks(file, format) >= 3, name);
    } else {
      assert.equal(result.signal, signal, name);
      // The next recorder on the file starts from the last whole line.
      const recorder = new Recorder({ path: file, format });
      await recorder.write({ time: at(1), snapshot: Object.fromEntries(Array.from({ length: 40 }, (_, d) => [`Device ${d}`,
        Object.fromEntries(Array.from({ length: 50 }, (__, r) => [`Sensor, "${r}"`, r]))])) });
      await recorder.close();
      assert.ok(wholeWalks(file, format) >= 1, name);
    }
  }
});

test('a half line left at the end of a file is cut back when it is opened; a file of other lines, or of no whole line, is refused and left as it was', async (t) => {
  const dir = folder(t);
  const cases = [
    { format: 'csv', before: `${header}\r\nT,Board,A,1,\r\nT,"Board\nhalf`, kept: `${header}\r\nT,Board,A,1,\r\n` },
    { format: 'csv', before: `${header}\r\nT,"Bo`, kept: `${header}\r\n` },
    { format: 'ndjson', before: '{"time":"T","snapshot":{}}\n{"time":"T","snap', kept: '{"time":"T","snapshot":{}}\n' },
  ];
  for (const [i, { format, before, kept }] of cases.entries()) {
    const file = path.join(dir, `${i}.${format}`);
    fs.writeFileSync(file, before);
    const recorder = new Recorder({ path: file, format });
    await recorder.write({ time: at(1), snapshot: { Board: { B: 2 } } });
    await recorder.close();
    const added = format === 'csv' ? `2026-01-02T03:04:01.567Z,Board,B,2,\r\n` : '{"time":"2026-01-02T03:04:01.567Z","snapshot":{"Board":{"B":2}}}\n';
    const headerLine = format === 'csv' && kept === '' ? `${header}\r\n` : '';
    assert.equal(fs.readFileSync(file, 'utf8'), kept + headerLine + added, JSON.stringify(before));
  }
  const others = [
    ['csv', `${header},alarm\r\n`, {}],
    ['csv', `${header}\r\n`, { alarms: true }],
    ['ndjson', `${header}\r\n`, {}],
    // No whole line: not a log cut short, which would be emptied.
    ['ndjson', '{"time":"T","sn', {}],
    ['csv', header.slice(0, 8), {}],
  ];
  for (const [i, [format, contents, options]] of others.entries()) {
    const file = path.join(dir, `other-${i}`);
    fs.writeFileSync(file, contents);
    const recorder = new Recorder({ path: file, format, ...options });
    await assert.rejects(recorder.open(), { code: 'ERR_RECORDER_OTHER_FILE' }, contents);
    await assert.rejects(recorder.write({ time: at(1), snapshot: {} }), { code: 'ERR_RECORDER_OTHER_FILE' });
    await recorder.close();
    assert.equal(fs.readFileSync(file, 'utf8'), contents);
  }
});

test('- writes to standard output', async () => {
  const source = `const { Recorder } = require(${JSON.stringify(require.resolve('../../js/recorder'))});
    const recorder = new Recorder({ path: '-' });
    recorder.write({ time: 0, snapshot: { Board: { A: 1 } } }).then(() => recorder.close());`;
  const { stdout } = await promisify(execFile)(process.execPath, ['-e', source], { timeout: childTimeoutMs });
  assert.equal(stdout, `${header}\r\n1970-01-01T00:00:00.000Z,Board,A,1,\r\n`);
});

test('bad options are refused with a code', () => {
  const cases = [
    {}, { path: '' }, { path: 'f', format: 'xml' }, { path: 'f', maxSize: 0 }, { path: 'f', maxSize: 1.5 },
    { path: 'f', keep: -1 }, { path: '-', maxSize: 1000 },
  ];
  for (const options of cases) assert.throws(() => new Recorder(options), { code: 'ERR_INVALID_ARG_VALUE' }, JSON.stringify(options));
});
