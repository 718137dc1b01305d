'use strict';
// The history kept across restarts in a state file, binary:
//   8 bytes  "RIGTAPH\n"
//   4 bytes  the format's version, little-endian (1)
//   4 bytes  the length of the header, little-endian
//   header   JSON: { machine: { id }, devices: [names], savedAt: ms,
//                   endianness: 'LE' | 'BE', history: the store's meta },
//            padded with spaces to a multiple of 8 bytes
//   arrays   the store's typed arrays one after the other, in the order and
//            sizes that History.arrayLayout(header.history) gives
//   4 bytes  CRC-32 of all the bytes before it, little-endian
//
// Not compressed: the 16-bit codes of wandering values hardly shrink (gzip at
// its fastest made 45 MiB of 73), and gzip's output chunks are garbage that
// lifted resident memory by a third during a save. This way the arrays go to
// the file and come back from it without a copy.
//
// A file is refused (an Error with a code, and the caller starts afresh) when
// it cannot be read whole (ERR_HISTORY_STATE_CORRUPT: truncated, damaged, not
// such a file, or its parts do not hold together), when it is of another
// version or byte order (ERR_HISTORY_STATE_VERSION), or when it comes from
// another machine (ERR_HISTORY_STATE_FOREIGN): another machine id, or devices
// none of which this machine reports now. The machine id is the system's
// (/etc/machine-id, /var/lib/dbus/machine-id), else the host name; devices
// count only when both lists have some, so a drive plugged in or out does not
// lose the day, and a clone with the same machine id but other hardware does.
//
// A save holds the store (walks wait and are recorded after) while its arrays
// are written from the thread pool; the JavaScript thread sums the CRC, an
// array (at most 0.6 MB) at a time between writes. The file is written beside
// the target under a random name (created, never opened through a link that
// someone planted there), flushed to disk, then renamed over it, and the
// folder flushed. Only a history file of ours is ever replaced: anything
// else at that name (another program's file, a link, a folder) is refused
// and left as it is. A save that a kill cut short leaves its temporary file,
// which removeStaleTemporaries() takes away.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { History } = require('./history');
const { packageError } = require('./errors');

const magic = Buffer.from('RIGTAPH\n', 'latin1');
const formatVersion = 1;
const prefixBytes = magic.length + 8;
const crcBytes = 4;
// Far above what maxReadings allows; a bound on what a bad file can make us allocate.
const largestStateBytes = 1024 * 1024 * 1024;
const largestHeaderBytes = 64 * 1024 * 1024;

// zlib.crc32 arrived in Node 20.15 and 22.2; before, a table.
const crcTable = zlib.crc32 ? null : Int32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(bytes, value = 0) {
  if (crcTable === null) return zlib.crc32(bytes, value);
  let c = ~value;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

/** This machine as state files name it: { id }. */
function machineIdentity() {
  for (const file of ['/etc/machine-id', '/var/lib/dbus/machine-id']) {
    try {
      const id = fs.readFileSync(file, 'utf8').trim();
      if (id !== '') return { id };
    } catch {
      // The next place, then the host name.
    }
  }
  return { id: `host:${os.hostname()}` };
}

// Opened to write, only if it does not exist, and never through a link.
const createFlags = fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | (fs.constants.O_NOFOLLOW ?? 0);
const readFlags = fs.constants.O_RDONLY | (fs.constants.O_NOFOLLOW ?? 0);

const temporaryName = (file) => `.${path.basename(file)}.${crypto.randomBytes(8).toString('hex')}.tmp`;
// Ours: the random names above, and the process ids that earlier versions used.
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const temporaryPattern = (file) => new RegExp(`^\\.${escaped(path.basename(file))}\\.([0-9a-f]{16}|\\d+)\\.tmp$`);
const unreadable = (file, error) => packageError('ERR_HISTORY_STATE_UNREADABLE', `cannot read ${file}: ${error.message}`);

/**
 * Resolves when `file` may be written with a history: it does not exist, is
 * empty, or begins as a history file (of any version or machine). Rejects
 * with ERR_HISTORY_STATE_OTHER_FILE otherwise (a link, a folder, another
 * program's file), or with ERR_HISTORY_STATE_UNREADABLE.
 */
async function checkStateFile(file) {
  const other = (why) => packageError('ERR_HISTORY_STATE_OTHER_FILE', `${file} ${why}; the history is kept only in a file of its own (it is left as it is)`);
  let stats;
  try {
    stats = await fs.promises.lstat(file);
  } catch (error) {
    if (error.code === 'ENOENT') return;
    throw unreadable(file, error);
  }
  if (stats.isSymbolicLink()) throw other('is a symbolic link');
  if (!stats.isFile()) throw other('is not a file');
  if (stats.size === 0) return;
  let handle;
  const start = Buffer.alloc(magic.length);
  let whole;
  try {
    handle = await fs.promises.open(file, readFlags);
    whole = await readWhole(handle, start, 0);
  } catch (error) {
    throw unreadable(file, error);
  } finally {
    await handle?.close().catch(() => {});
  }
  if (!whole || !start.equals(magic)) throw other('is not a rigtap history file');
}

/**
 * Removes the temporary files that saves to `file` cut short by a kill left
 * beside it; resolves with their names.
 */
async function removeStaleTemporaries(file) {
  const folder = path.dirname(file);
  const pattern = temporaryPattern(file);
  const removed = [];
  for (const name of await fs.promises.readdir(folder).catch(() => [])) {
    if (!pattern.test(name)) continue;
    // A link is removed itself, never what it points at.
    await fs.promises.unlink(path.join(folder, name)).then(() => removed.push(name), () => {});
  }
  return removed;
}

const bytesOf = (array) => new Uint8Array(array.buffer, array.byteOffset, array.byteLength);

/**
 * Writes the history to `file` (beside it first, then renamed over it).
 * Resolves with { bytes } written; rejects with the file system's error.
 */
async function saveHistory(file, history, { machine = machineIdentity() } = {}) {
  const temporary = path.join(path.dirname(file), temporaryName(file));
  const release = history.hold();
  let handle = null;
  let created = false;
  try {
    const { meta, arrays } = history.state();
    let header = JSON.stringify({ machine, devices: history.devices(), savedAt: Date.now(), endianness: os.endianness(), history: meta });
    header += ' '.repeat((8 - ((prefixBytes + Buffer.byteLength(header)) % 8)) % 8);
    const prefix = Buffer.alloc(prefixBytes);
    magic.copy(prefix);
    prefix.writeUInt32LE(formatVersion, magic.length);
    prefix.writeUInt32LE(Buffer.byteLength(header), magic.length + 4);
    handle = await fs.promises.open(temporary, createFlags, 0o644);
    created = true;
    let crc = 0;
    let bytes = 0;
    for (const part of [prefix, Buffer.from(header), ...arrays.map(bytesOf)]) {
      crc = crc32(part, crc);
      await writeWhole(handle, part);
      bytes += part.length;
    }
    const trailer = Buffer.alloc(crcBytes);
    trailer.writeUInt32LE(crc);
    await writeWhole(handle, trailer);
    await handle.sync();
    await handle.close();
    handle = null;
    // What took the file's place since the start is not replaced either.
    await checkStateFile(file);
    await fs.promises.rename(temporary, file);
    await syncFolder(path.dirname(file));
    return { bytes: bytes + crcBytes };
  } catch (error) {
    await handle?.close().catch(() => {});
    // Only a file of this save's own: what was there before is not ours to remove.
    if (created) await fs.promises.rm(temporary, { force: true }).catch(() => {});
    throw error;
  } finally {
    release();
  }
}

async function writeWhole(handle, bytes) {
  for (let at = 0; at < bytes.length;) at += (await handle.write(bytes, at, bytes.length - at)).bytesWritten;
}

// Fills `bytes` from `position`; false when the file ends first.
async function readWhole(handle, bytes, position) {
  for (let at = 0; at < bytes.length;) {
    const { bytesRead } = await handle.read(bytes, at, bytes.length - at, position + at);
    if (bytesRead === 0) return false;
    at += bytesRead;
  }
  return true;
}

// The rename lasts a crash once the folder is on disk too; a system that
// cannot open a folder for that (Windows) has written it through already.
async function syncFolder(folder) {
  let handle;
  try {
    handle = await fs.promises.open(folder, 'r');
    await handle.sync();
  } catch {
    // Not needed there.
  } finally {
    await handle?.close().catch(() => {});
  }
}

const corruptError = (file, why) => packageError('ERR_HISTORY_STATE_CORRUPT', `${file} is not a whole rigtap history file (${why})`);

async function readHeader(handle, file, size) {
  const corrupt = (why) => corruptError(file, why);
  const prefix = Buffer.alloc(prefixBytes);
  if (size < prefixBytes + crcBytes || !(await readWhole(handle, prefix, 0)) || !prefix.subarray(0, magic.length).equals(magic)) {
    throw corrupt('it does not begin as one');
  }
  const version = prefix.readUInt32LE(magic.length);
  if (version !== formatVersion) {
    throw packageError('ERR_HISTORY_STATE_VERSION', `${file} is a history file of version ${version}; this rigtap reads version ${formatVersion}`);
  }
  const headerBytes = prefix.readUInt32LE(magic.length + 4);
  if (headerBytes > largestHeaderBytes || prefixBytes + headerBytes + crcBytes > size) throw corrupt('its header is cut short');
  const text = Buffer.alloc(headerBytes);
  await readWhole(handle, text, prefixBytes);
  let header;
  try {
    header = JSON.parse(text.toString('utf8'));
  } catch {
    throw corrupt('its header is not JSON');
  }
  if (typeof header !== 'object' || header === null || typeof header.machine?.id !== 'string'
    || !Array.isArray(header.devices) || typeof header.history !== 'object' || header.history === null) {
    throw corrupt('its header lacks a part');
  }
  if (header.endianness !== os.endianness()) {
    throw packageError('ERR_HISTORY_STATE_VERSION', `${file} was written on a machine of another byte order (${header.endianness})`);
  }
  return { header, crc: crc32(text, crc32(prefix)), at: prefixBytes + headerBytes, corrupt };
}

function checkMachine(header, file, machine, devices) {
  if (header.machine.id !== machine.id) {
    throw packageError('ERR_HISTORY_STATE_FOREIGN', `${file} holds the history of another machine (id ${header.machine.id}, this one is ${machine.id})`);
  }
  if (devices === null || devices.length === 0 || header.devices.length === 0) return;
  const now = new Set(devices);
  if (!header.devices.some((name) => now.has(name))) {
    throw packageError('ERR_HISTORY_STATE_FOREIGN', `${file} holds the history of other devices (${header.devices.length} of them, none reported now)`);
  }
}

// The arrays the header calls for, read straight into new typed arrays,
// and the CRC checked at the end.
async function readArrays(handle, meta, { crc, at, corrupt }, size) {
  const counts = ['rawSlabs', 'minuteSlabs', 'laneCapacity'];
  if (counts.some((name) => !Number.isInteger(meta[name]) || meta[name] < 0 || meta[name] > 2 ** 24)) throw corrupt('its header gives impossible sizes');
  const layout = History.arrayLayout(meta);
  const expected = layout.reduce((sum, [Kind, length]) => sum + Kind.BYTES_PER_ELEMENT * length, 0);
  if (at + expected + crcBytes !== size) throw corrupt(`it holds ${size - at - crcBytes} bytes of history where its header calls for ${expected}`);
  const arrays = [];
  for (const [Kind, length] of layout) {
    const array = new Kind(length);
    if (!(await readWhole(handle, bytesOf(array), at))) throw corrupt('it is cut short');
    crc = crc32(bytesOf(array), crc);
    at += array.byteLength;
    arrays.push(array);
  }
  const trailer = Buffer.alloc(crcBytes);
  if (!(await readWhole(handle, trailer, at))) throw corrupt('it is cut short');
  if (trailer.readUInt32LE() !== crc) throw corrupt('its checksum does not match');
  return arrays;
}

/**
 * The history saved in `file`, or null when there is no such file. Rejects
 * with ERR_HISTORY_STATE_UNREADABLE (the file cannot be read), _CORRUPT,
 * _VERSION or _FOREIGN (see above). `devices`: the names this machine reports
 * now; `intervalMs` and `maxReadings` as for new History().
 */
async function loadHistory(file, { machine = machineIdentity(), devices = null, intervalMs, maxReadings } = {}) {
  let handle;
  let size;
  try {
    handle = await fs.promises.open(file, 'r');
    const stats = await handle.stat();
    // Linux fails the first read of a folder; Windows opens and reads it as empty.
    if (!stats.isFile()) throw new Error('it is not a file');
    ({ size } = stats);
    if (size > largestStateBytes) throw new Error(`it is larger than ${largestStateBytes} bytes`);
  } catch (error) {
    await handle?.close();
    if (error.code === 'ENOENT') return null;
    throw unreadable(file, error);
  }
  try {
    const read = await readHeader(handle, file, size);
    checkMachine(read.header, file, machine, devices);
    const arrays = await readArrays(handle, read.header.history, read, size);
    try {
      return History.fromState({ meta: read.header.history, arrays }, { intervalMs, maxReadings });
    } catch (error) {
      if (error.code === 'ERR_INVALID_ARG_VALUE') throw error;
      throw read.corrupt(error.message);
    }
  } catch (error) {
    if (error.code?.startsWith('ERR_')) throw error;
    throw unreadable(file, error);
  } finally {
    await handle.close();
  }
}

module.exports = { saveHistory, loadHistory, checkStateFile, removeStaleTemporaries };
