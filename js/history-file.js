'use strict';
// The history kept across restarts in a state file.
//
// The file is gzip (which checks itself: a CRC-32 and the length of what it
// holds) of:
//   8 bytes  "RIGTAPH\n"
//   4 bytes  the format's version, little-endian (1)
//   4 bytes  the length of the header, little-endian
//   header   JSON: { machine: { id }, devices: [names], savedAt: ms,
//                   endianness: 'LE' | 'BE', history: the store's meta }
//   arrays   the store's typed arrays one after the other, in the order and
//            sizes that History.arrayLayout(header.history) gives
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
// A save holds the store (walks wait and are recorded after) while gzip reads
// its arrays on the thread pool, without copying them: the JavaScript thread
// only hands over views and writes the compressed chunks. The file is written
// beside the target, flushed to disk, then renamed over it.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Readable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { promisify } = require('node:util');
const zlib = require('node:zlib');
const { History } = require('./history');

const magic = Buffer.from('RIGTAPH\n', 'latin1');
const formatVersion = 1;
const prefixBytes = magic.length + 8;
// Far above what maxReadings allows; a bound on what a bad file can make us allocate.
const largestStateBytes = 1024 * 1024 * 1024;
const largestHeaderBytes = 64 * 1024 * 1024;
const gunzip = promisify(zlib.gunzip);

function stateError(code, message) {
  return Object.assign(new Error(message), { code });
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

const viewOf = (array) => Buffer.from(array.buffer, array.byteOffset, array.byteLength);

/**
 * Writes the history to `file` (beside it first, then renamed over it).
 * Resolves with { bytes } written; rejects with the file system's error.
 */
async function saveHistory(file, history, { machine = machineIdentity(), level = zlib.constants.Z_BEST_SPEED } = {}) {
  const temporary = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  const release = history.hold();
  let handle = null;
  try {
    const { meta, arrays } = history.state();
    const header = Buffer.from(JSON.stringify({
      machine, devices: history.devices(), savedAt: Date.now(), endianness: os.endianness(), history: meta,
    }));
    const prefix = Buffer.alloc(prefixBytes);
    magic.copy(prefix);
    prefix.writeUInt32LE(formatVersion, magic.length);
    prefix.writeUInt32LE(header.length, magic.length + 4);
    handle = await fs.promises.open(temporary, 'w');
    let bytes = 0;
    await pipeline(Readable.from([prefix, header, ...arrays.map(viewOf)]), zlib.createGzip({ level }), async (chunks) => {
      for await (const chunk of chunks) {
        await handle.write(chunk);
        bytes += chunk.length;
      }
    });
    await handle.sync();
    await handle.close();
    handle = null;
    await fs.promises.rename(temporary, file);
    await syncFolder(path.dirname(file));
    return { bytes };
  } catch (error) {
    await handle?.close().catch(() => {});
    await fs.promises.rm(temporary, { force: true }).catch(() => {});
    throw error;
  } finally {
    release();
  }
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

function readHeader(bytes, file) {
  const corrupt = (why) => stateError('ERR_HISTORY_STATE_CORRUPT', `${file} is not a whole rigtap history file (${why})`);
  if (bytes.length < prefixBytes || !bytes.subarray(0, magic.length).equals(magic)) throw corrupt('it does not begin as one');
  const version = bytes.readUInt32LE(magic.length);
  if (version !== formatVersion) {
    throw stateError('ERR_HISTORY_STATE_VERSION', `${file} is a history file of version ${version}; this rigtap reads version ${formatVersion}`);
  }
  const headerBytes = bytes.readUInt32LE(magic.length + 4);
  if (headerBytes > largestHeaderBytes || prefixBytes + headerBytes > bytes.length) throw corrupt('its header is cut short');
  let header;
  try {
    header = JSON.parse(bytes.toString('utf8', prefixBytes, prefixBytes + headerBytes));
  } catch {
    throw corrupt('its header is not JSON');
  }
  if (typeof header !== 'object' || header === null || typeof header.machine?.id !== 'string'
    || !Array.isArray(header.devices) || typeof header.history !== 'object' || header.history === null) {
    throw corrupt('its header lacks a part');
  }
  if (header.endianness !== os.endianness()) {
    throw stateError('ERR_HISTORY_STATE_VERSION', `${file} was written on a machine of another byte order (${header.endianness})`);
  }
  return { header, body: bytes.subarray(prefixBytes + headerBytes), corrupt };
}

function checkMachine(header, file, machine, devices) {
  if (header.machine.id !== machine.id) {
    throw stateError('ERR_HISTORY_STATE_FOREIGN', `${file} holds the history of another machine (id ${header.machine.id}, this one is ${machine.id})`);
  }
  if (devices === null || devices.length === 0 || header.devices.length === 0) return;
  const now = new Set(devices);
  if (!header.devices.some((name) => now.has(name))) {
    throw stateError('ERR_HISTORY_STATE_FOREIGN', `${file} holds the history of other devices (${header.devices.length} of them, none reported now)`);
  }
}

// The arrays the header calls for, copied out of the body (typed arrays need
// aligned memory).
function readArrays(meta, body, corrupt) {
  const counts = ['rawSlabs', 'minuteSlabs', 'laneCapacity'];
  if (counts.some((name) => !Number.isInteger(meta[name]) || meta[name] < 0 || meta[name] > 2 ** 24)) throw corrupt('its header gives impossible sizes');
  const layout = History.arrayLayout(meta);
  const expected = layout.reduce((sum, [Kind, length]) => sum + Kind.BYTES_PER_ELEMENT * length, 0);
  if (expected !== body.length) throw corrupt(`it holds ${body.length} bytes of history where its header calls for ${expected}`);
  let at = 0;
  return layout.map(([Kind, length]) => {
    const array = new Kind(length);
    new Uint8Array(array.buffer).set(body.subarray(at, at + array.byteLength));
    at += array.byteLength;
    return array;
  });
}

/**
 * The history saved in `file`, or null when there is no such file. Rejects
 * with ERR_HISTORY_STATE_UNREADABLE (the file cannot be read), _CORRUPT,
 * _VERSION or _FOREIGN (see above). `devices`: the names this machine reports
 * now; `intervalMs` and `maxReadings` as for new History().
 */
async function loadHistory(file, { machine = machineIdentity(), devices = null, intervalMs, maxReadings } = {}) {
  let compressed;
  try {
    const { size } = await fs.promises.stat(file);
    if (size > largestStateBytes) throw new Error(`it is larger than ${largestStateBytes} bytes`);
    compressed = await fs.promises.readFile(file);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw stateError('ERR_HISTORY_STATE_UNREADABLE', `cannot read ${file}: ${error.message}`);
  }
  let bytes;
  try {
    bytes = await gunzip(compressed, { maxOutputLength: largestStateBytes });
  } catch (error) {
    throw stateError('ERR_HISTORY_STATE_CORRUPT', `${file} is not a whole rigtap history file (${error.message})`);
  }
  const { header, body, corrupt } = readHeader(bytes, file);
  checkMachine(header, file, machine, devices);
  const arrays = readArrays(header.history, body, corrupt);
  try {
    return History.fromState({ meta: header.history, arrays }, { intervalMs, maxReadings });
  } catch (error) {
    if (error.code === 'ERR_INVALID_ARG_VALUE') throw error;
    throw corrupt(error.message);
  }
}

module.exports = { saveHistory, loadHistory, machineIdentity };
