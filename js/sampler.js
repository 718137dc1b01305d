'use strict';
// One rigtap object walked once per interval, its snapshot shared by every
// reader: the command's --watch, the metrics page, the dashboard. Never two
// walks at once: the next walk is due one interval after the previous one
// started, and a walk slower than that delays it instead of piling up. Given
// an idle interval, the pace follows the readers instead (js/pace.js):
// `rigtap serve` walks every second only while a dashboard is open, else at
// the idle pace and when a scrape asks.
// Whether the library answers is one state, `health`, that every reader
// takes: a failed start or walk, or a call that has not returned within the
// hang bound, makes it down, and the next walk that succeeds makes it up.
// With the history option it also keeps every reading's history
// (js/history/): `rigtap serve` asks for it, the command's one-shot and
// --watch do not.
const { EventEmitter } = require('node:events');
const { performance } = require('node:perf_hooks');
const { rigtap } = require('./native');
const { Alarms } = require('./alarms');
const { StartBackoff } = require('./backoff');
const { latestWalks } = require('./latest-walks');
const {
  defaultIntervalMs, defaultStartArgument, defaultHangTimeoutMs, freshWaitMs, liveLingerMs, longestIntervalMs, waitingNoticeMs,
} = require('./defaults');
const { packageError } = require('./errors');
const { watchHang } = require('./hang-watch');
const { History } = require('./history');
const { statusOf } = require('./libinfo');
const { explainFailedStart } = require('./library');
const { Extremes } = require('./extremes');
const { ReadingLimits } = require('./limits');
const { LimitsRereader } = require('./limits-reread');
const { Pace } = require('./pace');
const { readDetails, unitOf, withRecordUnits, withUnitsOfGone } = require('./units');

/** Whether two snapshots have the same devices and, in each, the same reading keys. */
function sameKeys(a, b) {
  const devices = Object.keys(a ?? {});
  if (devices.length !== Object.keys(b ?? {}).length) return false;
  for (const device of devices) {
    if (!Object.hasOwn(b, device)) return false;
    const readings = Object.keys(a[device] ?? {});
    const others = b[device] ?? {};
    if (readings.length !== Object.keys(others).length) return false;
    for (const reading of readings) if (!Object.hasOwn(others, reading)) return false;
  }
  return true;
}

/**
 * The sampler that the metrics page, the server and the dashboard read:
 * sampler.d.ts writes its interface down as SnapshotSource.
 * @implements {import('./sampler').SnapshotSource}
 */
class Sampler extends EventEmitter {
  #monitor;
  #intervalMs;
  #hangTimeoutMs;
  #startArgument;
  #health = Object.freeze({ up: false, reason: 'the library is starting', since: Date.now() });
  // Starts that failed in a row: the next one waits longer.
  #backoff;
  #catalogue = null;
  // The units listed in the details text at the last start, under the records' own.
  #listedUnits = null;
  // The snapshot whose keys the catalogue's units were read for; null right after a start.
  #unitsSnapshot = null;
  #latest = null;
  #extremes = new Extremes();
  #walks = 0;
  #errors = 0;
  #lastError = null;
  #started = false;
  #inited = false;
  #walkFailed = false;
  #closed = false;
  #restartWanted = false;
  #pace;
  #running = null;
  #starting = null;
  #walkWaiters = [];
  // The call under way when it has run past the hang bound, else null.
  #hung = null;
  // The call under way ({ call, since }), else null.
  #calling = null;
  #limitsFile;
  // The names last repaired (JSON), and those to tell after the walk.
  #repairedTold = '[]';
  #repaired = null;
  #alarms = new Alarms(new ReadingLimits());
  #history = null;

  constructor({
    intervalMs = defaultIntervalMs, idleIntervalMs = null, hangTimeoutMs = defaultHangTimeoutMs(intervalMs),
    startArgument = defaultStartArgument, limitsFile = null, history = false, library = null,
  } = {}) {
    super();
    // The addon's object, or one with the same methods (js/isolated.js).
    this.#monitor = library ?? new rigtap();
    for (const [name, value] of [['intervalMs', intervalMs], ['hangTimeoutMs', hangTimeoutMs]]) {
      if (typeof value !== 'number' || !(value > 0) || !(value <= longestIntervalMs)) {
        throw packageError('ERR_INVALID_ARG_VALUE', `${name} must be a number of milliseconds above 0 and at most ${longestIntervalMs}, not ${value}`);
      }
    }
    if (idleIntervalMs !== null && (typeof idleIntervalMs !== 'number' || !(idleIntervalMs >= intervalMs) || !(idleIntervalMs <= longestIntervalMs))) {
      throw packageError('ERR_INVALID_ARG_VALUE',
        `idleIntervalMs must be null or a number of milliseconds from intervalMs (${intervalMs}) to ${longestIntervalMs}, not ${idleIntervalMs}`);
    }
    // Checked here, not at the first start: init takes any finite number as
    // an unsigned 32-bit one and throws for anything else.
    if (typeof startArgument !== 'number' || !Number.isFinite(startArgument)) {
      throw packageError('ERR_INVALID_ARG_VALUE', `startArgument must be a finite number, not ${startArgument}`);
    }
    if (limitsFile !== null && (typeof limitsFile !== 'string' || limitsFile === '')) {
      throw packageError('ERR_INVALID_ARG_VALUE', `limitsFile must be the path of a file, not ${JSON.stringify(limitsFile)}`);
    }
    if (history !== true && history !== false && !(history instanceof History)) {
      throw packageError('ERR_INVALID_ARG_VALUE', 'history must be true, false or a History');
    }
    this.#intervalMs = intervalMs;
    this.#backoff = new StartBackoff(intervalMs);
    this.#hangTimeoutMs = hangTimeoutMs;
    this.#startArgument = startArgument;
    this.#limitsFile = new LimitsRereader(limitsFile);
    this.#history = history === true ? new History({ intervalMs }) : history || null;
    this.#pace = new Pace({
      intervalMs, idleIntervalMs, lingerMs: liveLingerMs, freshWaitMs, startWalk: () => { this.#running = this.#walk(); },
    });
  }

  /** The history of every reading (js/history/), or null when not asked for. */
  get history() {
    return this.#history;
  }

  /**
   * Keeps `history` (read back from a state file) in place of the one kept
   * so far, the last walk recorded in it when it is newer than what it
   * holds. Its readings' minima and maxima join the session's extremes, a
   * device at a time between walks of the event loop: resolves when all have.
   */
  async restoreHistory(history) {
    if (!(history instanceof History)) throw packageError('ERR_INVALID_ARG_VALUE', 'restoreHistory takes a History');
    this.#history = history;
    const latest = this.#latest;
    if (latest !== null && !(history.stats.to >= latest.time)) history.record(latest);
    for (const device of history.devices()) {
      await new Promise((resolve) => setImmediate(resolve));
      if (this.#history !== history) return;
      this.#extremes.take(device, history.query({ device, resolution: 'minute', from: -Infinity, fields: ['min', 'max'] }).series);
    }
  }

  /** The shortest time between two walks: the pace while live, and the only one unless idleIntervalMs was given. */
  get intervalMs() {
    return this.#intervalMs;
  }

  /** The time from one walk's start to the next now: intervalMs, or the idle interval while nobody asks for more. */
  get paceMs() {
    return this.#pace.paceMs;
  }

  /**
   * Walks every intervalMs until the returned function is called (an open
   * dashboard), and for a linger after the last one is: the next walk comes
   * at once when the last one is an interval old. Without an idle interval
   * the pace is fixed and this changes nothing.
   */
  holdLive() {
    return this.#pace.holdLive();
  }

  /**
   * Resolves once `latest` is from a walk that started less than an
   * interval ago (a scrape asks so): at once when it is; else a walk starts
   * now if none is under way and the last started an interval ago or more,
   * and it resolves when that walk ends, when a call of it runs past the
   * hang bound (health is then down), or after 2 s, whichever comes first.
   * At once without an idle interval (a fixed pace), before the first
   * walk, and while a library that fails to start is held off.
   */
  whenFresh() {
    return this.#pace.whenFresh();
  }

  /**
   * Whether the library answers: { up, reason, since }, where reason says
   * why not (null while up) and since is when that began (for a call that
   * has not returned, when the call began), in ms since the epoch. Emitted
   * as 'health' when it changes.
   */
  get health() {
    return this.#health;
  }

  /**
   * The library's call under way, { call: 'start' | 'walk', since } (ms
   * since the epoch), or null. One that has run a second is also emitted
   * as 'waiting'.
   */
  get calling() {
    return this.#calling;
  }

  /**
   * Starts the library; resolves with whether it started, after the first
   * walk when it did (its snapshot is then `latest`, or its failure is in
   * `stats`). A sampler that did not start can be started again. With
   * `retry`, a start that fails is tried again with a growing wait (see
   * js/backoff.js) until one succeeds or close() ends the tries. Rejects
   * with ERR_RIGTAP_BAD_LIMITS, before starting the library, when the limits
   * file cannot be read or is not right.
   */
  async start({ retry = false } = {}) {
    if (this.#closed) throw packageError('ERR_RIGTAP_CLOSED', 'the sampler is closed');
    if (this.#started) return true;
    if (this.#starting === null) {
      this.#starting = this.#begin(retry);
      // close() waits for this as for a walk; a bad limits file is start()'s to tell.
      this.#running = this.#starting.catch(() => {});
    }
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
    this.#limitsFile.tellAgain();
    const restarted = new Promise((resolve) => this.#walkWaiters.push(resolve));
    this.#pace.soon();
    return restarted;
  }

  /** The last snapshot: { sequence, time, durationMs, text, snapshot }, or null. */
  get latest() {
    return this.#latest;
  }

  /** The session's { min, max } of a numeric reading, or undefined. */
  extremes(device, reading) {
    return this.#extremes.of(device, reading);
  }

  /** The library's details text, asked for again (it may change while it runs). */
  details() {
    return this.#monitor.details();
  }

  /** The units of the library: its records' units over those its details text lists (see js/units.js), or null. */
  get catalogue() {
    return this.#catalogue;
  }

  /** A reading's unit: the library's (its record's, then its details text's), then the name rules. */
  unitOf(device, reading) {
    return unitOf(device, reading, this.#catalogue);
  }

  /** A reading's limits ({ min, max, crit, lcrit, emergency }, those set, in its unit), or undefined. */
  limitsOf(device, reading) {
    return this.#alarms.limitsOf(device, reading);
  }

  /** A reading's alarm state at the last walk: 'ok', 'low', 'high', 'critical' or 'fault'. */
  alarmOf(device, reading) {
    return this.#alarms.stateOf(device, reading);
  }

  /** Whether a reading has limits or flags (and so an alarm state of its own). */
  isWatched(device, reading) {
    return this.#alarms.isWatched(device, reading);
  }

  /** Whether a reading is an alarm or fault flag of another one, whose state tells its meaning. */
  isFlag(device, reading) {
    return this.#alarms.isFlag(device, reading);
  }

  get stats() {
    return {
      walks: this.#walks,
      errors: this.#errors,
      lastError: this.#lastError,
      up: this.#health.up,
      alarms: this.#alarms.stats,
    };
  }

  /** Stops the walks (waiting for one under way) and stops the library. */
  async close() {
    if (this.#closed) return;
    this.#closed = true;
    this.#pace.stop();
    this.#backoff.cancel();
    await this.#running;
    if (this.#inited) this.#monitor.deInit();
    this.#inited = false;
    // A library in a process of its own (js/isolated.js) has stopped once that process has ended.
    await this.#monitor.close?.();
    this.#settleWaiters();
    // Told by 'close', not 'health': readers are leaving, not the library.
    this.#health = Object.freeze({ up: false, reason: 'the sampler is closed', since: Date.now() });
    this.emit('close');
  }

  /**
   * Each new snapshot. A reader slower than the interval gets the latest one
   * when it asks again, never a backlog.
   */
  [Symbol.asyncIterator]() {
    return latestWalks(this, () => this.#closed);
  }

  async #begin(retry) {
    // A start that is not tried again asks the library for its return code.
    while (!(await this.#init({ final: !retry }))) {
      if (!retry || this.#closed) return false;
      await this.#backoff.wait();
      if (this.#closed) return false;
    }
    if (this.#closed) return true;
    this.#started = true;
    await this.#walk();
    return true;
  }

  #setHealth(up, reason, since = Date.now()) {
    const health = this.#health;
    if (health.up === up && health.reason === reason) return;
    // A reason that changes while the library stays down keeps when it went down.
    const sinceDown = !up && !health.up && reason !== null && this.#hung === null ? health.since : since;
    this.#health = Object.freeze({ up, reason, since: sinceDown });
    this.emit('health', this.#health);
  }

  /**
   * A library call (`what`: 'start' or 'walk'): past the hang bound the
   * library is reported down until the call returns; what it brings then
   * sets the health again.
   */
  async #call(what, run) {
    const since = Date.now();
    this.#calling = Object.freeze({ call: what, since });
    const notice = setTimeout(() => this.emit('waiting', this.#calling), waitingNoticeMs);
    notice.unref();
    const returned = watchHang(this.#hangTimeoutMs, () => {
      this.#hung = what;
      this.#setHealth(false, `the library's ${what} has not returned`, since);
      this.#pace.hung();
    });
    try {
      return await run();
    } finally {
      returned();
      clearTimeout(notice);
      this.#hung = null;
      this.#calling = null;
    }
  }

  /**
   * Starts the library; answers whether it started, the health saying why
   * not (with the library's return code when the start is `final`).
   */
  async #init({ final = false } = {}) {
    const limitsFile = await this.#limitsFile.read();
    const started = await this.#call('start', async () => {
      if (!(await this.#monitor.init(this.#startArgument))) {
        return { reason: await explainFailedStart(this.#monitor, this.#startArgument, { askAgain: final }) };
      }
      return readDetails(this.#monitor);
    });
    if (started.reason !== undefined) {
      this.#backoff.failed();
      this.#setHealth(false, started.reason);
      return false;
    }
    this.#backoff.started();
    this.#inited = true;
    const { details, catalogue: listed } = started;
    this.#listedUnits = listed;
    this.#unitsSnapshot = null;
    // A sampler closed while it started walks nothing.
    if (!this.#closed) await this.#readRecordUnits();
    this.#startAlarms(details, limitsFile);
    return true;
  }

  #setCatalogue(catalogue) {
    this.#extremes.forgetChangedUnits(this.#catalogue, catalogue);
    this.#catalogue = catalogue;
  }

  // The records' units are read again when the snapshot's set of keys
  // changes (a device or a reading came or went), not at every walk; the
  // readings that went keep theirs until the next start.
  async #followUnits(snapshot) {
    const previous = this.#unitsSnapshot;
    this.#unitsSnapshot = snapshot;
    if (previous === null || sameKeys(previous, snapshot)) return;
    await this.#readRecordUnits(this.#catalogue, snapshot);
  }

  // The units walk walks the library as a snapshot does.
  async #readRecordUnits(previous = null, snapshot = null) {
    const catalogue = await this.#call('walk', () => withRecordUnits(this.#monitor, this.#listedUnits));
    this.#setCatalogue(withUnitsOfGone(catalogue, previous, snapshot));
  }

  // The limits of one start: the library's own from its details text, then the file's.
  #startAlarms(details, limitsFile) {
    const catalogue = this.#catalogue;
    this.#alarms.setLimits(new ReadingLimits({ details, file: limitsFile, unitOf: (device, reading) => unitOf(device, reading, catalogue) }));
  }

  #tellAlarms(events, unmatched) {
    const limitsError = this.#limitsFile.takeError();
    if (limitsError) this.emit('limitserror', limitsError);
    if (unmatched.length > 0) this.emit('limitsunmatched', unmatched);
    const repaired = this.#repaired;
    this.#repaired = null;
    if (repaired !== null) this.emit('namesrepaired', repaired);
    for (const event of events) this.emit('alarm', event);
  }

  // A library that failed a walk may have gone away: it is started again
  // before the next one.
  async #walk() {
    const paceMs = this.#pace.began();
    this.#walks++;
    // Who asked for a restart before this walk began; later askers wait for the next.
    const waiters = this.#walkWaiters.splice(0);
    let failure = null;
    let alarms = [];
    let unmatched = [];
    try {
      if (this.#restartWanted || this.#walkFailed || !this.#inited) {
        this.#restartWanted = false;
        if (this.#inited) this.#monitor.deInit();
        this.#inited = false;
        if (!(await this.#init())) {
          throw packageError('ERR_RIGTAP_START_FAILED', `the monitoring library could not be started: ${this.#health.reason}`);
        }
      }
      const walkStarted = performance.now();
      const lenientFirst = this.#repairedTold !== '[]';
      const { text, repaired } = await this.#call('walk', () => statusOf(this.#monitor, { lenientFirst }));
      this.#noteRepaired(repaired);
      const durationMs = performance.now() - walkStarted;
      const snapshot = JSON.parse(text);
      this.#walkFailed = false;
      await this.#followUnits(snapshot);
      this.#extremes.record(snapshot);
      alarms = this.#alarms.update(snapshot);
      unmatched = this.#limitsFile.unmatchedIn(snapshot);
      this.#latest = { sequence: (this.#latest?.sequence ?? 0) + 1, time: Date.now(), durationMs, paceMs, text, snapshot };
      this.#setHealth(true, null);
    } catch (error) {
      failure = error;
      this.#walkFailed = true;
      this.#errors++;
      this.#lastError = { message: error.message, code: error.code ?? null, time: Date.now() };
      if (error.code !== 'ERR_RIGTAP_START_FAILED') this.#setHealth(false, `the walk failed: ${error.message}`);
    }
    if (failure) this.#history?.recordGap(Date.now(), paceMs);
    else this.#history?.record(this.#latest);
    // A library that keeps failing to start is tried less and less often.
    this.#pace.ended({ fresh: failure === null, holdOffMs: this.#backoff.delayMs });
    for (const resolve of waiters) resolve();
    // Listeners run after the walk's bookkeeping: what they throw is theirs.
    this.#tellAlarms(alarms, unmatched);
    if (failure) this.emit('walkerror', failure);
    else this.emit('snapshot', this.#latest);
  }

  // Names that were not UTF-8 are told when they change, not at every walk.
  #noteRepaired(repaired) {
    const told = JSON.stringify(repaired);
    if (told === this.#repairedTold) return;
    this.#repairedTold = told;
    if (repaired.length > 0) this.#repaired = repaired;
  }

  #settleWaiters() {
    for (const resolve of this.#walkWaiters.splice(0)) resolve();
  }
}

module.exports = { Sampler };
