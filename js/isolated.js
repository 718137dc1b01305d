'use strict';
// The monitoring library in a process of its own: the walker (rigtap-walker,
// beside the addon) runs it through the same core as the addon and answers
// over its pipes. This object keeps the addon's methods that the sampler
// calls, so that a library that crashes, aborts, ends its process or hangs
// costs a walk: the call rejects with ERR_RIGTAP_LIBRARY_CRASHED, the sampler
// reports the library down and starts it again before its next walk, in a
// new walker (a start that crashes is a failed start, tried again with the
// sampler's growing wait).
const { spawn } = require('node:child_process');
const path = require('node:path');
const { defaultHangTimeoutMs, defaultIntervalMs } = require('./defaults');
const { packageError } = require('./errors');
const { unitsOf } = require('./libinfo');

const packageRoot = path.resolve(__dirname, '..');
const walkerName = process.platform === 'win32' ? 'rigtap-walker.exe' : 'rigtap-walker';

/** The walker beside the addon that the package loads. */
function walkerPath() {
  return path.join(path.dirname(require('node-gyp-build').resolve(packageRoot)), walkerName);
}

// The calls of the walker's framing (src/walker/frames.h).
const calls = {
  start: 'i', walk: 's', details: 'd', units: 'u', stop: 'x', lenientWalk: 'l', diagnosis: 'g',
};

function frame(call, payload) {
  const head = Buffer.alloc(5);
  head.writeUInt32LE(1 + payload.length);
  head.write(call, 4, 'latin1');
  return Buffer.concat([head, payload]);
}

function startArgumentBytes(startArgument) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32LE(startArgument >>> 0);
  return bytes;
}

// A start also tells the walker this program's path: on Windows the library
// is looked for beside the host's executable first, as the addon does.
const startPayload = (startArgument) => Buffer.concat([startArgumentBytes(startArgument), Buffer.from(process.execPath, 'utf8')]);

// Answers split from the walker's output as they arrive.
class Answers {
  #chunks = [];
  #bytes = 0;
  #size = null; // of the answer under way, once its length has come

  /** The whole answers that `chunk` completes: { ok, text }. */
  *take(chunk) {
    this.#chunks.push(chunk);
    this.#bytes += chunk.length;
    while (this.#bytes >= 4) {
      // Joined once the length is in, and then once the whole answer is:
      // a large answer's chunks are not copied again at every one.
      if (this.#size === null) {
        if (this.#chunks.length > 1) this.#chunks = [Buffer.concat(this.#chunks)];
        this.#size = this.#chunks[0].readUInt32LE(0);
      }
      const size = this.#size;
      if (this.#bytes < 4 + size) return;
      if (this.#chunks.length > 1) this.#chunks = [Buffer.concat(this.#chunks)];
      const [buffer] = this.#chunks;
      this.#size = null;
      const ok = buffer[4] === 0x6f;
      const text = buffer.toString('utf8', 5, 4 + size);
      const rest = buffer.subarray(4 + size);
      this.#chunks = rest.length > 0 ? [rest] : [];
      this.#bytes = rest.length;
      yield { ok, text };
    }
  }
}

function failed(text) {
  const newline = text.indexOf('\n');
  const error = new Error(text.slice(newline + 1));
  const code = text.slice(0, newline);
  if (code !== '') error.code = code;
  return error;
}

/**
 * The addon's methods that the sampler uses (init, isInited, status,
 * details, deInit), and readUnits, over a walker process. A call that has not
 * returned within hangTimeoutMs ends the walker (SIGKILL) and rejects.
 */
class IsolatedLibrary {
  #file;
  #hangTimeoutMs;
  #child = null;
  #ended = Promise.resolve();
  #waiting = [];
  #started = false;
  #walks = 0;
  #startFailure = null;
  // How the last walker ended when it ended on its own, for the calls after.
  #gone = null;

  constructor({ intervalMs = defaultIntervalMs, hangTimeoutMs = defaultHangTimeoutMs(intervalMs), file = walkerPath() } = {}) {
    this.#file = file;
    this.#hangTimeoutMs = hangTimeoutMs;
  }

  /** Why the last init resolved with false when the walker, not the library's answer, made it so; else null. */
  get startFailure() {
    return this.#startFailure;
  }

  /** Starts the library in a walker (a new one when none runs); resolves with whether it started. */
  async init(startArgument) {
    if (typeof startArgument !== 'number') throw new TypeError('A number was expected');
    this.#startFailure = null;
    if (this.#child === null) await this.#spawn();
    this.#gone = null;
    try {
      this.#started = (await this.#ask('start', startPayload(startArgument))) === '1';
    } catch (error) {
      this.#startFailure = error.message;
      this.#started = false;
    }
    return this.#started;
  }

  isInited() {
    return this.#started;
  }

  status() {
    this.#walks++;
    return this.#ask('walk');
  }

  details() {
    return this.#ask('details');
  }

  /** The units of every reading (as libinfo's readUnits gives them). */
  async readUnits() {
    return unitsOf(await this.#ask('units'));
  }

  /** As libinfo's lenientStatus(): { text, repaired }, bad bytes of names as U+FFFD. */
  async lenientStatus() {
    const { text, repaired } = JSON.parse(await this.#ask('lenientWalk'));
    return {
      text,
      repaired: repaired.map(({ device, reading, bytes }) => ({
        device, reading: reading === '' ? null : reading, bytes: bytes.map((byte) => byte.toString(16).padStart(2, '0')).join(' '),
      })),
    };
  }

  /**
   * Why the last start refused, as libinfo's diagnose({ started: false,
   * startArgument, askAgain }) tells it, found in the walker: with askAgain
   * the library's start is asked again there, not in this process.
   */
  async diagnose({ startArgument, askAgain = false }) {
    return JSON.parse(await this.#ask('diagnosis', Buffer.concat([startArgumentBytes(startArgument), Buffer.from([askAgain ? 1 : 0])])));
  }

  /** Stops the library and lets its walker end; close() waits for that. */
  deInit() {
    if (this.#child !== null) {
      this.#ask('stop').catch(() => {});
      this.#child.stdin.end();
      this.#child = null;
    }
    this.#started = false;
    return true;
  }

  /** Stops the library and resolves once its walker has ended (killed after the hang bound at the latest). */
  async close() {
    this.deInit();
    await this.#ended;
  }

  // A walker after the last one has ended: two never hold the library at once.
  async #spawn() {
    await this.#ended;
    // Told this process's id, it ends when this process does.
    const child = spawn(this.#file, [String(process.pid)], { stdio: ['pipe', 'pipe', 'inherit'], windowsHide: true });
    this.#child = child;
    const answers = new Answers();
    let killedFor = null;
    let exit;
    this.#ended = new Promise((resolve) => { exit = resolve; });
    child.stdout.on('data', (chunk) => {
      for (const answer of answers.take(chunk)) this.#settle(answer);
    });
    child.stdin.on('error', () => {});
    child.on('error', (error) => this.#end(child, `the walker could not run: ${error.message}`, exit));
    child.on('exit', (code, signal) => this.#end(child, killedFor ?? this.#ending(code, signal), exit));
    child.killFor = (reason) => {
      killedFor = reason;
      child.kill('SIGKILL');
    };
  }

  // What a walker that ended with a call under way tells.
  #ending(code, signal) {
    const what = this.#waiting[0]?.what;
    const during = what === undefined ? 'between calls' : what === 'walk' ? `in walk ${this.#waiting[0].walk}` : `in its ${what}`;
    return signal !== null ? `the library crashed (${signal}) ${during}` : `the library ended its process (exit code ${code}) ${during}`;
  }

  #end(child, reason, exit) {
    if (this.#child === child) {
      this.#child = null;
      this.#started = false;
      this.#gone = reason;
    }
    for (const waiter of this.#waiting.splice(0)) {
      clearTimeout(waiter.timer);
      waiter.reject(packageError('ERR_RIGTAP_LIBRARY_CRASHED', reason));
    }
    exit();
  }

  #settle({ ok, text }) {
    const waiter = this.#waiting.shift();
    if (waiter === undefined) return;
    clearTimeout(waiter.timer);
    if (ok) waiter.resolve(text);
    else waiter.reject(failed(text));
  }

  #ask(what, payload = Buffer.alloc(0)) {
    const child = this.#child;
    if (child === null) {
      const error = this.#gone === null ? failed('ERR_RIGTAP_NOT_STARTED\nthe library is not started') : packageError('ERR_RIGTAP_LIBRARY_CRASHED', this.#gone);
      return Promise.reject(error);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        const seconds = this.#hangTimeoutMs / 1000;
        child.killFor(`the library's ${what === 'walk' ? `walk ${this.#walks}` : what} did not return within ${seconds} s; its process was killed`);
      }, this.#hangTimeoutMs);
      this.#waiting.push({ what, walk: this.#walks, resolve, reject, timer });
      child.stdin.write(frame(calls[what], payload));
    });
  }
}

module.exports = { IsolatedLibrary };
