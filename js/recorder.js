'use strict';
// A log of walks in a file, for `rigtap record`: CSV, one line per reading per
// walk (time, device, reading, value, unit and, when alarms are asked for,
// alarm), or NDJSON, one line per walk ({"time", "snapshot"[, "alarms"]}).
//
// Each walk's lines go to the system in one write, so a process that stops
// between writes (Ctrl-C, SIGTERM, a kill) leaves whole lines; a write that
// fails part way (a full disk) is cut back to the lines before it, and the
// recorder then refuses to go on. A file that a crash left with a half line
// at its end is cut back to its last whole line when opened. Appends to what
// is there, after checking that a CSV file has this header. With maxSize, a
// walk that would take the file past it first moves FILE to FILE.1 (FILE.1 to
// FILE.2 ..., keeping `keep` of them) and starts a new FILE. "-" is standard
// output, which is neither cut back nor rotated.
const fs = require('node:fs');
const { csvRecord, lastRecordEnd } = require('./csv');
const { packageError, systemError } = require('./errors');

const formats = ['csv', 'ndjson'];
const repairChunkBytes = 64 * 1024;

const invalid = (message) => packageError('ERR_INVALID_ARG_VALUE', message);

// "ENOSPC: no space left on device, write" -> "no space left on device".
function reasonOf(error) {
  return error.message.replace(/^[A-Z]+: /, '').replace(/, \w+( '.*')?$/, '');
}

const csvValue = (value) => (typeof value === 'number' ? (Number.isFinite(value) ? String(value) : '') : value ?? '');

class Recorder {
  #path;
  #format;
  #maxSize;
  #keep;
  #alarms;
  #header;
  #handle = null;
  #regular = false;
  #size = 0;
  #queue = Promise.resolve();
  #failure = null;
  #closed = false;

  /**
   * path: a file, or '-' for standard output. format: 'csv' (default) or
   * 'ndjson'. maxSize: bytes a file may reach before it is rotated (default
   * none). keep: rotated files kept (default 5; 0 keeps none). alarms: true
   * adds an alarm column (CSV) or member (NDJSON).
   */
  constructor({ path, format = 'csv', maxSize = Infinity, keep = 5, alarms = false } = {}) {
    if (typeof path !== 'string' || path === '') throw invalid('path must name a file, or - for standard output');
    if (!formats.includes(format)) throw invalid(`format is ${formats.join(' or ')}, not ${format}`);
    if (!(maxSize === Infinity || (Number.isInteger(maxSize) && maxSize > 0))) throw invalid(`maxSize must be a number of bytes above 0, not ${maxSize}`);
    if (!(Number.isInteger(keep) && keep >= 0)) throw invalid(`keep must be a whole number of files, not ${keep}`);
    if (path === '-' && maxSize !== Infinity) throw invalid('standard output cannot be rotated: maxSize needs a file');
    this.#path = path;
    this.#format = format;
    this.#maxSize = maxSize;
    this.#keep = keep;
    this.#alarms = alarms === true;
    this.#header = format === 'csv' ? csvRecord(['time', 'device', 'reading', 'value', 'unit', ...(this.#alarms ? ['alarm'] : [])]) : '';
  }

  get path() {
    return this.#path;
  }

  /** The bytes of the file written now (after a rotation, of the new one). */
  get size() {
    return this.#size;
  }

  /**
   * Appends one walk ({ time, snapshot, text? } as the sampler gives it).
   * unitOf(device, reading) gives a reading's unit; alarmOf(device,
   * reading, value), when alarms were asked for, its alarm or ''. Rejects
   * with the system's code (ENOSPC, EACCES ...) and a one-line message.
   */
  write(walk, unitOf = () => '', alarmOf = () => '') {
    if (this.#closed) return Promise.reject(packageError('ERR_RECORDER_CLOSED', 'the recorder is closed'));
    const result = this.#queue.then(() => this.#writeWalk(walk, unitOf, alarmOf));
    this.#queue = result.catch(() => {});
    return result;
  }

  /** Waits for the writes under way, then closes the file. */
  async close() {
    this.#closed = true;
    await this.#queue;
    if (this.#handle !== null && this.#path !== '-') await this.#handle.close();
    this.#handle = null;
  }

  async #writeWalk(walk, unitOf, alarmOf) {
    if (this.#failure !== null) throw this.#failure;
    const lines = this.#lines(walk, unitOf, alarmOf);
    try {
      if (this.#handle === null) await this.#open();
      if (lines === '') return;
      const bytes = Buffer.from(lines);
      if (this.#regular && this.#size > this.#header.length && this.#size + bytes.length > this.#maxSize) await this.#rotate();
      await this.#append(bytes);
    } catch (error) {
      this.#failure = error.code?.startsWith('ERR_RECORDER') ? error : systemError(error, `cannot write ${this.#path}: ${reasonOf(error)}`);
      throw this.#failure;
    }
  }

  #lines(walk, unitOf, alarmOf) {
    const time = new Date(walk.time).toISOString();
    const { snapshot } = walk;
    if (this.#format === 'ndjson') {
      const text = typeof walk.text === 'string' && !walk.text.includes('\n') ? walk.text : JSON.stringify(snapshot ?? null);
      let alarms = '';
      if (this.#alarms) {
        const found = {};
        for (const [device, readings] of Object.entries(snapshot ?? {})) {
          for (const [reading, value] of Object.entries(readings ?? {})) {
            const alarm = alarmOf(device, reading, value);
            if (alarm) (found[device] ??= {})[reading] = alarm;
          }
        }
        alarms = `,"alarms":${JSON.stringify(found)}`;
      }
      return `{"time":"${time}","snapshot":${text}${alarms}}\n`;
    }
    let lines = '';
    for (const [device, readings] of Object.entries(snapshot ?? {})) {
      for (const [reading, value] of Object.entries(readings ?? {})) {
        const unit = typeof value === 'string' ? '' : unitOf(device, reading) ?? '';
        const fields = [time, device, reading, csvValue(value), unit];
        if (this.#alarms) fields.push(alarmOf(device, reading, value) ?? '');
        lines += csvRecord(fields);
      }
    }
    return lines;
  }

  async #open() {
    if (this.#path === '-') {
      this.#handle = { write: (bytes) => new Promise((resolve, reject) => process.stdout.write(bytes, (error) => (error ? reject(error) : resolve()))) };
      if (this.#header !== '') await this.#handle.write(Buffer.from(this.#header));
      return;
    }
    this.#handle = await fs.promises.open(this.#path, 'a+');
    const stats = await this.#handle.stat();
    this.#regular = stats.isFile();
    this.#size = this.#regular ? stats.size : 0;
    // Checked first: a file of something else is left as it is.
    if (this.#size > 0) {
      await this.#checkHeader();
      await this.#cutToWholeLines();
    }
    if (this.#size === 0 && this.#header !== '') await this.#append(Buffer.from(this.#header));
  }

  // A crash during a write can leave part of a walk at the end.
  async #cutToWholeLines() {
    const last = Buffer.alloc(1);
    await this.#handle.read(last, 0, 1, this.#size - 1);
    if (last[0] === 0x0a) return;
    let end = 0;
    if (this.#format === 'csv') {
      // Line feeds inside quoted names do not end a record: read from the start.
      let quoted = false;
      const chunk = Buffer.alloc(repairChunkBytes);
      for (let at = 0; at < this.#size; at += repairChunkBytes) {
        const { bytesRead } = await this.#handle.read(chunk, 0, Math.min(repairChunkBytes, this.#size - at), at);
        const found = lastRecordEnd(chunk.subarray(0, bytesRead), quoted);
        if (found.end >= 0) end = at + found.end;
        quoted = found.quoted;
      }
    } else {
      const chunk = Buffer.alloc(repairChunkBytes);
      for (let at = Math.max(0, this.#size - repairChunkBytes); ; at = Math.max(0, at - repairChunkBytes)) {
        const { bytesRead } = await this.#handle.read(chunk, 0, Math.min(repairChunkBytes, this.#size - at), at);
        const index = chunk.subarray(0, bytesRead).lastIndexOf(0x0a);
        if (index >= 0) {
          end = at + index + 1;
          break;
        }
        if (at === 0) break;
      }
    }
    await this.#handle.truncate(end);
    this.#size = end;
  }

  async #checkHeader() {
    if (this.#size === 0) return;
    const expected = this.#format === 'csv' ? Buffer.from(this.#header) : Buffer.from('{"time":');
    const start = Buffer.alloc(Math.min(expected.length, this.#size));
    await this.#handle.read(start, 0, start.length, 0);
    if (!start.equals(expected)) {
      const what = this.#format === 'csv' ? `the header ${this.#header.trim()}` : 'NDJSON lines of walks';
      throw packageError('ERR_RECORDER_OTHER_FILE', `${this.#path} holds something other than ${what}: record into another file`);
    }
  }

  async #append(bytes) {
    let written = 0;
    try {
      while (written < bytes.length) {
        const result = await this.#handle.write(bytes, written, bytes.length - written);
        written += result?.bytesWritten ?? bytes.length;
      }
    } catch (error) {
      if (written > 0 && this.#regular) await this.#handle.truncate(this.#size).catch(() => {});
      throw error;
    }
    this.#size += written;
  }

  async #rotate() {
    await this.#handle.close();
    this.#handle = null;
    const rotated = (n) => `${this.#path}.${n}`;
    const moved = (from, to) => fs.promises.rename(from, to).catch((error) => {
      if (error.code !== 'ENOENT') throw error;
    });
    for (let n = this.#keep - 1; n >= 1; n--) await moved(rotated(n), rotated(n + 1));
    if (this.#keep > 0) await moved(this.#path, rotated(1));
    else await fs.promises.rm(this.#path, { force: true });
    await this.#open();
  }
}

module.exports = { Recorder };
