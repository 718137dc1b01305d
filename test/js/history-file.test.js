'use strict';
// The history's state file: saved and read back whole, and every kind of
// file that must not be taken refused with its code.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const zlib = require('node:zlib');
const { History } = require('../../js/history');
const { saveHistory, loadHistory, removeStaleTemporaries } = require('../../js/history-file');

const start = Date.UTC(2026, 5, 1, 12, 0, 0);
const machine = { id: 'test-machine' };
const everything = { from: 0, to: 8.64e15 };

function folder(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-history-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function walk(i) {
  return { time: start + i * 1000, snapshot: { Board: { T: 40 + (i % 16) * 0.125, Fan: 900 + (i % 50), Alarm: i % 7 ? 'No' : 'Yes' }, Drive: { T: 35 } } };
}

// Two hours and a bit: both tiers hold sealed blocks and open ones.
function filled() {
  const history = new History();
  for (let i = 0; i < 7300; i++) history.record(walk(i));
  history.recordGap(start + 7300 * 1000);
  return history;
}

// Windows gives links to administrators only.
const linksAllowed = process.platform !== 'win32';

const bothTiers = (history) => [history.query({ ...everything, resolution: 'raw' }), history.query({ ...everything, resolution: 'minute' })];

test('a saved history reads back whole and goes on as the one saved', async (t) => {
  const file = path.join(folder(t), 'state');
  const history = filled();
  await saveHistory(file, new History(), { machine });
  const { bytes } = await saveHistory(file, history, { machine });
  assert.equal(fs.statSync(file).size, bytes);
  assert.deepEqual(fs.readdirSync(path.dirname(file)), ['state'], 'nothing left beside it');
  const loaded = await loadHistory(file, { machine, devices: ['Board', 'Drive'] });
  assert.deepEqual(bothTiers(loaded), bothTiers(history));
  assert.deepEqual(loaded.readings(), history.readings());
  for (let i = 7301; i < 7500; i++) {
    history.record(walk(i));
    loaded.record(walk(i));
  }
  assert.deepEqual(bothTiers(loaded), bothTiers(history));
});

test('walks that come during a save are recorded after it', async (t) => {
  const file = path.join(folder(t), 'state');
  const history = filled();
  const saving = saveHistory(file, history, { machine });
  history.record(walk(7301));
  await saving;
  const raw = history.query({ ...everything, resolution: 'raw' });
  assert.equal(raw.times.at(-1), walk(7301).time);
  const loaded = await loadHistory(file, { machine });
  assert.equal(loaded.query({ ...everything, resolution: 'raw' }).times.at(-1), start + 7300 * 1000, 'the file holds the history as it was when the save began');
});

test('a file that is missing is a fresh start; one that cannot be taken is refused with a code', async (t) => {
  const dir = folder(t);
  const file = path.join(dir, 'state');
  await saveHistory(file, filled(), { machine });
  const good = fs.readFileSync(file);
  // The file but its CRC, and the CRC put back after a change.
  const contents = good.subarray(0, good.length - 4);
  const sealed = (bytes) => {
    const crc = Buffer.alloc(4);
    crc.writeUInt32LE(zlib.crc32(bytes));
    return Buffer.concat([bytes, crc]);
  };
  const withVersion = (version) => {
    const copy = Buffer.from(contents);
    copy.writeUInt32LE(version, 8);
    return sealed(copy);
  };
  const withHeader = (change) => {
    const length = contents.readUInt32LE(12);
    const header = JSON.parse(contents.subarray(16, 16 + length));
    change(header);
    let text = JSON.stringify(header);
    text += ' '.repeat((8 - ((16 + text.length) % 8)) % 8);
    const prefix = Buffer.from(contents.subarray(0, 16));
    prefix.writeUInt32LE(text.length, 12);
    return sealed(Buffer.concat([prefix, Buffer.from(text), contents.subarray(16 + length)]));
  };
  const flipped = Buffer.from(good);
  flipped[Math.floor(good.length / 2)] ^= 0x40;
  const cases = [
    { name: 'truncated to half', bytes: good.subarray(0, good.length >> 1), code: 'ERR_HISTORY_STATE_CORRUPT' },
    { name: 'its CRC gone', bytes: contents, code: 'ERR_HISTORY_STATE_CORRUPT' },
    { name: 'a flipped bit', bytes: flipped, code: 'ERR_HISTORY_STATE_CORRUPT' },
    { name: 'empty', bytes: Buffer.alloc(0), code: 'ERR_HISTORY_STATE_CORRUPT' },
    { name: 'some other file', bytes: Buffer.from('{"not":"a history"}\n'), code: 'ERR_HISTORY_STATE_CORRUPT' },
    { name: 'its beginning and nothing more', bytes: contents.subarray(0, 20), code: 'ERR_HISTORY_STATE_CORRUPT' },
    { name: 'arrays cut short, the CRC made again', bytes: sealed(contents.subarray(0, contents.length - 2)), code: 'ERR_HISTORY_STATE_CORRUPT' },
    { name: 'a header calling for more arrays', bytes: withHeader((header) => { header.history.rawSlabs += 1; }), code: 'ERR_HISTORY_STATE_CORRUPT' },
    { name: 'a header with a reading listed twice', bytes: withHeader((header) => { header.history.lanes[1] = header.history.lanes[0]; }), code: 'ERR_HISTORY_STATE_CORRUPT' },
    { name: 'version 2', bytes: withVersion(2), code: 'ERR_HISTORY_STATE_VERSION' },
    { name: 'another byte order', bytes: withHeader((header) => { header.endianness = header.endianness === 'LE' ? 'BE' : 'LE'; }), code: 'ERR_HISTORY_STATE_VERSION' },
    { name: 'another machine', bytes: good, options: { machine: { id: 'elsewhere' } }, code: 'ERR_HISTORY_STATE_FOREIGN' },
    { name: 'this machine id, none of its devices', bytes: good, options: { devices: ['GPU'] }, code: 'ERR_HISTORY_STATE_FOREIGN' },
    { name: 'a folder in its place', folder: true, code: 'ERR_HISTORY_STATE_UNREADABLE' },
  ];
  for (const entry of cases) {
    const target = path.join(dir, entry.name.replace(/\W+/g, '-'));
    if (entry.folder) fs.mkdirSync(target);
    else fs.writeFileSync(target, entry.bytes);
    await assert.rejects(loadHistory(target, { machine, ...entry.options }), (error) => {
      assert.equal(error.code, entry.code, `${entry.name}: ${error.message}`);
      assert.doesNotMatch(error.message, /\n/, entry.name);
      return true;
    }, entry.name);
  }
  const kept = [
    ['no such file', path.join(dir, 'none'), {}, null],
    ['one device gone, one new', file, { devices: ['Board', 'GPU'] }, 'History'],
    ['no devices reported yet', file, { devices: [] }, 'History'],
  ];
  for (const [name, target, options, expected] of kept) {
    const loaded = await loadHistory(target, { machine, ...options });
    assert.equal(loaded?.constructor.name ?? null, expected, name);
  }
});

test('a save never writes through a link nor over another program\'s file: it rejects and leaves everything as it was', async (t) => {
  const dir = folder(t);
  const victim = path.join(dir, 'victim');
  fs.writeFileSync(victim, 'precious');
  const history = filled();
  // The random part of the temporary file's name, made known so a link can be planted there.
  const random = crypto.randomBytes;
  t.after(() => { crypto.randomBytes = random; });
  crypto.randomBytes = () => Buffer.from('0123456789abcdef', 'hex');
  const planted = (name) => path.join(dir, `.${name}.0123456789abcdef.tmp`);
  const cases = [
    { name: 'text', make: (file) => fs.writeFileSync(file, 'old'), code: 'ERR_HISTORY_STATE_OTHER_FILE' },
    { name: 'link', make: (file) => fs.symlinkSync(victim, file), code: 'ERR_HISTORY_STATE_OTHER_FILE', link: true },
    { name: 'planted-link', make: (file) => fs.symlinkSync(victim, planted(path.basename(file))), code: 'EEXIST', link: true },
    // Windows may call a folder in the way a denied access.
    { name: 'planted-folder', make: (file) => fs.mkdirSync(planted(path.basename(file))), code: /^(EEXIST|EPERM|EACCES)$/ },
  ].filter(({ link }) => !link || linksAllowed);
  for (const { name, make, code } of cases) {
    const file = path.join(dir, name);
    make(file);
    const before = fs.readdirSync(dir).sort();
    await assert.rejects(saveHistory(file, history, { machine }), { code }, name);
    assert.deepEqual(fs.readdirSync(dir).sort(), before, `${name}: nothing added or removed`);
    assert.equal(fs.readFileSync(victim, 'utf8'), 'precious', name);
  }
  assert.equal(fs.readFileSync(path.join(dir, 'text'), 'utf8'), 'old');
  if (linksAllowed) assert.equal(fs.readlinkSync(path.join(dir, 'link')), victim);
  history.record(walk(7301));
  assert.equal(history.query({ ...everything, resolution: 'raw' }).times.at(-1), walk(7301).time, 'the history is not left held');
  await assert.rejects(saveHistory(path.join(dir, 'no', 'such', 'folder'), history, { machine }), { code: 'ENOENT' });
});

test('stale temporary files of saves to a file are removed, links themselves, and nothing else', async (t) => {
  const dir = folder(t);
  const victim = path.join(dir, 'victim');
  fs.writeFileSync(victim, 'precious');
  const stale = ['.state.0123456789abcdef.tmp', '.state.4242.tmp'];
  const others = ['.state.backup', '.state.notours.tmp', '.other.4242.tmp', 'state.4242.tmp', 'victim'];
  fs.writeFileSync(path.join(dir, stale[0]), 'x'.repeat(1000));
  if (linksAllowed) fs.symlinkSync(victim, path.join(dir, stale[1]));
  else fs.writeFileSync(path.join(dir, stale[1]), 'x');
  for (const name of others.slice(0, -1)) fs.writeFileSync(path.join(dir, name), name);
  assert.deepEqual((await removeStaleTemporaries(path.join(dir, 'state'))).sort(), [...stale].sort());
  assert.deepEqual(fs.readdirSync(dir).sort(), [...others].sort());
  assert.equal(fs.readFileSync(victim, 'utf8'), 'precious');
});
