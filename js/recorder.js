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
// is there, after checking that it is a log of its format: a CSV file under
// this header, an NDJSON file of whole lines of walks; anything else is
// refused and left as it is (never emptied). With maxSize, a
// walk that would take the file past it first moves FILE to FILE.1 (FILE.1 to
// FILE.2 ..., keeping `keep` of them) and starts a new FILE. "-" is standard
// output, which is neither cut back nor rotated. CSV for spreadsheets starts
// each new file with a UTF-8 byte order mark (a file appended to keeps what
// it starts with) and keeps text cells from being read as formulas.
const fs = require('node:fs');
const { csvRecord, lastRecordEnd, spreadsheetText, utf8Bom } = require('./csv');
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
  #forSpreadsheets;
  #header;
  // What a new file starts with: the byte order mark, if any, and the header.
  #preamble;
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
   * adds an alarm column (CSV) or member (NDJSON). forSpreadsheets (CSV
   * only): a byte order mark at the start of each new file, and text cells
   * that start with = + - @ (or a tab or carriage return) prefixed with '.
   */
  constructor({ path, format = 'csv', maxSize = Infinity, keep = 5, alarms = false, forSpreadsheets = false } = {}) {
    if (typeof path !== 'string' || path === '') throw invalid('path must name a file, or - for standard output');
    if (!formats.includes(format)) throw invalid(`format is ${formats.join(' or ')}, not ${format}`);
    if (!(maxSize === Infinity || (Number.isInteger(maxSize) && maxSize > 0))) throw invalid(`maxSize must be a number of bytes above 0, not ${maxSize}`);
    if (!(Number.isInteger(keep) && keep >= 0)) throw invalid(`keep must be a whole number of files, not ${keep}`);
    if (path === '-' && maxSize !== Infinity) throw invalid('standard output cannot be rotated: maxSize needs a file');
    this.#path = path;
    this.#format = format;
    this.#maxSize = maxSize;
    this.#keep = keep;
    if (forSpreadsheets === true && format !== 'csv') throw invalid('forSpreadsheets is for CSV');
    this.#alarms = alarms === true;
    this.#forSpreadsheets = forSpreadsheets === true;
    this.#header = format === 'csv' ? csvRecord(['time', 'device', 'reading', 'value', 'unit', ...(this.#alarms ? ['alarm'] : [])]) : '';
    this.#preamble = Buffer.concat([this.#forSpreadsheets ? utf8Bom : Buffer.alloc(0), Buffer.from(this.#header)]);
  }

  get path() {
    return this.#path;
  }

  /** The bytes of the file written now (after a rotation, of the new one). */
  get size() {
    return this.#size;
  }

  /**
   * Opens the file and checks what it holds, as the first write would:
   * rejects with ERR_RECORDER_OTHER_FILE when it is not a log of this
   * format, or with the system's code. For a command that checks its file
   * before it starts anything.
   */
  open() {
    return this.#queued(() => this.#openOnce());
  }

  /**
   * Appends one walk ({ time, snapshot, text? } as the sampler gives it).
   * unitOf(device, reading) gives a reading's unit; alarmOf(device,
   * reading, value), when alarms were asked for, its alarm or ''. Rejects
   * with the system's code (ENOSPC, EACCES ...) and a one-line message.
   */
  write(walk, unitOf = () => '', alarmOf = () => '') {
    return this.#queued(() => this.#writeWalk(walk, unitOf, alarmOf));
  }

  // One file operation after the ones before it, whatever became of them.
  #queued(run) {
    if (this.#closed) return Promise.reject(packageError('ERR_RECORDER_CLOSED', 'the recorder is closed'));
    const result = this.#queue.then(run);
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
    const lines = this.#lines(walk, unitOf, alarmOf);
    await this.#openOnce();
    try {
      if (lines === '') return;
      const bytes = Buffer.from(lines);
      if (this.#regular && this.#size > this.#preamble.length && this.#size + bytes.length > this.#maxSize) await this.#rotate();
      await this.#append(bytes);
    } catch (error) {
      throw this.#failWith(error);
    }
  }

  // What fails once fails every write after it.
  #failWith(error) {
    this.#failure = error.code?.startsWith('ERR_RECORDER') ? error : systemError(error, `cannot write ${this.#path}: ${reasonOf(error)}`);
    return this.#failure;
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
    const text = this.#forSpreadsheets ? spreadsheetText : (cell) => cell;
    let lines = '';
    for (const [device, readings] of Object.entries(snapshot ?? {})) {
      for (const [reading, value] of Object.entries(readings ?? {})) {
        const unit = typeof value === 'string' ? '' : unitOf(device, reading) ?? '';
        const fields = [time, text(device), text(reading), typeof value === 'string' ? text(value) : csvValue(value), text(unit)];
        if (this.#alarms) fields.push(alarmOf(device, reading, value) ?? '');
        lines += csvRecord(fields);
      }
    }
    return lines;
  }

  async #openOnce() {
    if (this.#failure !== null) throw this.#failure;
    try {
      if (this.#handle === null) await this.#open();
    } catch (error) {
      throw this.#failWith(error);
    }
  }

  async #open() {
    if (this.#path === '-') {
      this.#handle = { write: (bytes) => new Promise((resolve, reject) => process.stdout.write(bytes, (error) => (error ? reject(error) : resolve()))) };
      if (this.#preamble.length > 0) await this.#handle.write(this.#preamble);
      return;
    }
    this.#handle = await fs.promises.open(this.#path, 'a+');
    const stats = await this.#handle.stat();
    this.#regular = stats.isFile();
    this.#size = this.#regular ? stats.size : 0;
    // Checked first: a file of something else is left as it is.
    if (this.#size > 0) {
      try {
        await this.#checkHeader();
        await this.#cutToWholeLines();
      } catch (error) {
        await this.#handle.close().catch(() => {});
        this.#handle = null;
        throw error;
      }
    }
    if (this.#size === 0 && this.#preamble.length > 0) await this.#append(this.#preamble);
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
    // A file with no whole line of ours is not a log cut short but something else.
    if (end === 0) throw this.#otherFile();
    await this.#handle.truncate(end);
    this.#size = end;
  }

  // The header written whole (it goes in one write), or a first walk's start.
  async #checkHeader() {
    const expected = this.#format === 'csv' ? Buffer.from(this.#header) : Buffer.from('{"time":');
    // A CSV file with a byte order mark, or without, whatever this run writes: it gets no second one.
    const start = Buffer.alloc(Math.min(expected.length + utf8Bom.length, this.#size));
    await this.#handle.read(start, 0, start.length, 0);
    const bom = this.#format === 'csv' && start.subarray(0, utf8Bom.length).equals(utf8Bom) ? utf8Bom.length : 0;
    if (!start.subarray(bom, bom + expected.length).equals(expected)) throw this.#otherFile();
  }

  #otherFile() {
    const what = this.#format === 'csv' ? `the header ${this.#header.trim()}` : 'NDJSON lines of walks';
    return packageError('ERR_RECORDER_OTHER_FILE', `${this.#path} holds something other than ${what}: record into another file`);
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
