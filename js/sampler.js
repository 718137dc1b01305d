'use strict';
// One rigtap object walked once per interval, its snapshot shared by every
// reader: the command's --watch, the metrics page, the dashboard. Never two
// walks at once: the next walk is due one interval after the previous one
// started, and a walk slower than that delays it instead of piling up.
const { EventEmitter } = require('node:events');
const { performance } = require('node:perf_hooks');
const { rigtap } = require('./native');
const { defaultIntervalMs, defaultStartArgument, longestIntervalMs } = require('./defaults');
const { packageError } = require('./errors');
const { History } = require('./history');
const { readUnitCatalogue, unitOf } = require('./units');

/**
 * The sampler that the metrics page, the server and the dashboard read:
 * index.d.ts writes its interface down as SnapshotSource.
 * @implements {import('../index').SnapshotSource}
 */
class Sampler extends EventEmitter {
  #monitor = new rigtap();
  #intervalMs;
  #startArgument;
  #catalogue = null;
  #latest = null;
  #extremes = new Map();
  #history;
  #walks = 0;
  #errors = 0;
  #lastError = null;
  #started = false;
  #inited = false;
  #walkFailed = false;
  #closed = false;
  #restartWanted = false;
  #timer = null;
  #running = null;
  #starting = null;
  #walkWaiters = [];

  constructor({ intervalMs = defaultIntervalMs, startArgument = defaultStartArgument } = {}) {
    super();
    if (typeof intervalMs !== 'number' || !(intervalMs > 0) || !(intervalMs <= longestIntervalMs)) {
      throw packageError('ERR_INVALID_ARG_VALUE', `intervalMs must be a number of milliseconds above 0 and at most ${longestIntervalMs}, not ${intervalMs}`);
    }
    // Checked here, not at the first start: init takes any finite number as
    // an unsigned 32-bit one and throws for anything else.
    if (typeof startArgument !== 'number' || !Number.isFinite(startArgument)) {
      throw packageError('ERR_INVALID_ARG_VALUE', `startArgument must be a finite number, not ${startArgument}`);
    }
    this.#intervalMs = intervalMs;
    this.#startArgument = startArgument;
    this.#history = new History({ intervalMs });
  }

  get intervalMs() {
    return this.#intervalMs;
  }

  /**
   * Starts the library; resolves with whether it started, after the first
   * walk when it did (its snapshot is then `latest`, or its failure is in
   * `stats`). A sampler that did not start can be started again.
   */
  async start() {
    if (this.#closed) throw packageError('ERR_RIGTAP_CLOSED', 'the sampler is closed');
    if (this.#started) return true;
    // close() waits for this as for a walk.
    this.#starting ??= this.#running = this.#begin();
    try {
      return await this.#starting;
    } finally {
      this.#starting = null;
    }
  }

  /**
   * Asks for the library to be stopped and started again before the next
   * walk (it reads its configuration at start); resolves once that walk has
   * settled, at once when the sampler is not running.
   */
  restart() {
    if (!this.#started || this.#closed) return Promise.resolve();
    this.#restartWanted = true;
    return new Promise((resolve) => this.#walkWaiters.push(resolve));
  }

  /** The last snapshot: { sequence, time, durationMs, text, snapshot }, or null. */
  get latest() {
    return this.#latest;
  }

  /** The session's { min, max } of a numeric reading, or undefined. */
  extremes(device, reading) {
    const found = this.#extremes.get(device)?.get(reading);
    return found === undefined ? undefined : { min: found.min, max: found.max };
  }

  /** Every walk of the last hour and per-minute min, mean and max of 24 hours (js/history.js); a failed walk is a gap. */
  get history() {
    return this.#history;
  }

  /** The library's details text, asked for again (it may change while it runs). */
  details() {
    return this.#monitor.details();
  }

  /** The units the library listed in its details text (see js/units.js), or null. */
  get catalogue() {
    return this.#catalogue;
  }

  /** A reading's unit: the library's catalogue, then the name rules. */
  unitOf(device, reading) {
    return unitOf(device, reading, this.#catalogue);
  }

  get stats() {
    return {
      walks: this.#walks,
      errors: this.#errors,
      lastError: this.#lastError,
      up: this.#started && this.#inited && !this.#walkFailed && this.#latest !== null,
    };
  }

  /** Stops the walks (waiting for one under way) and stops the library. */
  async close() {
    if (this.#closed) return;
    this.#closed = true;
    clearTimeout(this.#timer);
    await this.#running;
    if (this.#inited) this.#monitor.deInit();
    this.#inited = false;
    this.#settleWaiters();
    this.emit('close');
  }

  /**
   * Each new snapshot. A reader slower than the interval gets the latest one
   * when it asks again, never a backlog.
   */
  [Symbol.asyncIterator]() {
    let seen = this.#latest?.sequence ?? 0;
    let wake = null;
    const onChange = () => wake?.();
    this.on('snapshot', onChange);
    this.on('close', onChange);
    const finish = () => {
      this.off('snapshot', onChange);
      this.off('close', onChange);
      wake?.();
      return { done: true, value: undefined };
    };
    let finished = false;
    return {
      next: async () => {
        while (!finished && !this.#closed) {
          if (this.#latest !== null && this.#latest.sequence > seen) {
            seen = this.#latest.sequence;
            return { done: false, value: this.#latest };
          }
          await new Promise((resolve) => { wake = resolve; });
          wake = null;
        }
        finished = true;
        return finish();
      },
      return: async () => {
        finished = true;
        return finish();
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  async #begin() {
    if (!(await this.#init())) return false;
    if (this.#closed) return true;
    this.#started = true;
    await this.#walk();
    return true;
  }

  async #init() {
    if (!(await this.#monitor.init(this.#startArgument))) return false;
    this.#inited = true;
    const catalogue = await readUnitCatalogue(this.#monitor);
    // A reading whose unit changed starts its extremes again: the old ones
    // are on another scale.
    for (const [device, byReading] of this.#extremes) {
      for (const reading of byReading.keys()) {
        if (unitOf(device, reading, catalogue) !== unitOf(device, reading, this.#catalogue)) byReading.delete(reading);
      }
    }
    this.#catalogue = catalogue;
    return true;
  }

  #schedule(delayMs) {
    if (this.#closed) return;
    this.#timer = setTimeout(() => {
      this.#running = this.#walk();
    }, delayMs);
  }

  // A library that failed a walk may have gone away: it is started again
  // before the next one.
  async #walk() {
    const started = performance.now();
    this.#walks++;
    // Who asked for a restart before this walk began; later askers wait for the next.
    const waiters = this.#walkWaiters.splice(0);
    let failure = null;
    try {
      if (this.#restartWanted || this.#walkFailed || !this.#inited) {
        this.#restartWanted = false;
        if (this.#inited) this.#monitor.deInit();
        this.#inited = false;
        if (!(await this.#init())) throw packageError('ERR_RIGTAP_START_FAILED', 'the monitoring library could not be started');
      }
      const walkStarted = performance.now();
      const text = await this.#monitor.status();
      const durationMs = performance.now() - walkStarted;
      const snapshot = JSON.parse(text);
      this.#walkFailed = false;
      this.#record(snapshot);
      this.#latest = { sequence: (this.#latest?.sequence ?? 0) + 1, time: Date.now(), durationMs, text, snapshot };
    } catch (error) {
      failure = error;
      this.#walkFailed = true;
      this.#errors++;
      this.#lastError = { message: error.message, code: error.code ?? null, time: Date.now() };
    }
    if (failure) this.#history.recordGap(this.#lastError.time);
    else this.#history.record(this.#latest);
    this.#schedule(Math.max(0, started + this.#intervalMs - performance.now()));
    for (const resolve of waiters) resolve();
    // Listeners run after the walk's bookkeeping: what they throw is theirs.
    if (failure) this.emit('walkerror', failure);
    else this.emit('snapshot', this.#latest);
  }

  #settleWaiters() {
    for (const resolve of this.#walkWaiters.splice(0)) resolve();
  }

  #record(snapshot) {
    for (const [device, readings] of Object.entries(snapshot ?? {})) {
      let byReading = this.#extremes.get(device);
      for (const [reading, value] of Object.entries(readings ?? {})) {
        if (typeof value !== 'number') continue;
        if (byReading === undefined) this.#extremes.set(device, (byReading = new Map()));
        const known = byReading.get(reading);
        if (known === undefined) byReading.set(reading, { min: value, max: value });
        else if (value < known.min) known.min = value;
        else if (value > known.max) known.max = value;
      }
    }
  }
}

module.exports = { Sampler };
