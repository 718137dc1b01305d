'use strict';
// The history of every reading: each walk of the last hour and, per minute,
// the minimum, mean and maximum of the last 24 hours. Fixed-size typed arrays
// hold it, so its memory is set by the number of readings alone, whatever the
// values are and however long it runs.
//
// Representation. Both tiers are rings of 16-bit codes in blocks: the raw
// tier 57 blocks of 64 walks (3648 rows, an hour and a minute at 1 s), the
// minute tier 24 blocks of 60 minutes of min, mean and max (each column on
// its own).
// A block's values wait in a Float64 row until the block is full, then each
// is coded against the block's range: exactly, as an integer count of 10^-d
// (d ≤ 6) when every value of the block is such a decimal and the block spans
// at most 65534 of them (temperatures, fans, Yes/No, most voltages); else as
// one of 65535 levels between the block's minimum and maximum, within 1/131068
// of that range. Code 0 is "no value". Each reading's blocks end at another
// row (its lane number modulo the block's length), so a walk codes about one
// 64th of the readings and never all of them at once.
//
// Per reading: raw 3648 × 2 B + 57 × 16 B of block heads + 64 × 8 B pending,
// minutes 1440 × 3 × 2 B + 24 × 3 × 16 B + 60 × 3 × 8 B pending, and 96 B of
// what is known of it and the rows being written: 20,048 B, allocated 64
// readings at a time. 600 readings (10 devices × 60, 640 places) take 12.2
// MiB, 3840 (64 × 60) 73.4 MiB. At most `maxReadings` readings are kept (4096
// by default, 78 MiB); a reading past that is not kept and is counted in
// `stats.readingsNotKept`. A reading that is gone keeps its past until it has
// aged out of both tiers, then its place is reused.
//
// Gaps are rows without values, never made-up points: a failed walk
// (recordGap), a silence of more than two intervals past a walk's duration
// (one empty row an interval after the last walk), a minute with no walk.
// The interval is the one the walk was due at (its paceMs: a sampler whose
// pace follows its readers walks every second or every 15 s), else the
// history's own. The tiers hold rows, not time: at a slower pace the raw
// tier reaches further back in the same memory, so 1 s is the worst case.
//
// Clock steps. Times go in as the wall clock's ms and are kept on a timeline
// that only goes forward: kept time = wall time + offset. A step back of the
// wall clock raises the offset by the step rounded up to whole minutes, so
// the past is relabelled that much earlier, the minutes stay on the clock's
// minute boundaries and the next walk comes an interval or more after the
// last one. Every time that goes out is a wall time (kept time − offset). A
// step forward is a gap like any other.
//
// The modules: layout.js (the dimensions), blocks.js (the coded rings),
// store.js (what is held and the recording of walks), query.js (its
// queries), state.js (its file form), encoding.js (the dashboard's compact
// form of a query's result); this one is the History around them.

const { HistoryStore } = require('./store');
const { queryHistory } = require('./query');
const { stateOf, arrayLayout, adoptState } = require('./state');
const { encodeHistory, decodeHistory } = require('./encoding');
const { minuteMs, hourMs, YES_NO, LAST_TIME, laneFields, longestHeldWalks, defaultMaxReadings, invalid } = require('./layout');
const { packageError } = require('../errors');

class History {
  #store;
  #held = null;
  #heldDropped = 0;

  constructor({ intervalMs = 1000, maxReadings = defaultMaxReadings } = {}) {
    if (typeof intervalMs !== 'number' || !(intervalMs > 0) || !Number.isFinite(intervalMs)) {
      throw invalid(`intervalMs must be a number of milliseconds above 0, not ${intervalMs}`);
    }
    if (!Number.isInteger(maxReadings) || maxReadings < 1) throw invalid(`maxReadings must be a whole number above 0, not ${maxReadings}`);
    this.#store = new HistoryStore(intervalMs, maxReadings);
  }

  /** Bytes of the typed arrays that hold the history. */
  get memoryBytes() {
    return this.#store.memoryBytes;
  }

  get stats() {
    const store = this.#store;
    const { rows, first } = store.rawSpan();
    return {
      readings: store.lanes.length - store.freeLanes.length,
      readingsNotKept: store.notKept.size,
      walksDroppedWhileHeld: this.#heldDropped,
      memoryBytes: store.memoryBytes,
      rawRows: rows,
      rawFrom: rows > 0 ? store.rawTime(first) - store.offset : null,
      to: store.lastTime > -Infinity ? store.lastTime - store.offset : null,
    };
  }

  /** Every reading kept: { device, reading, yesNo, lastTime } (lastTime in wall ms). */
  readings() {
    const { lanes, perLane, offset } = this.#store;
    return lanes.flatMap((entry, lane) => (entry === null ? [] : [{
      device: entry.device, reading: entry.reading, yesNo: perLane[lane * laneFields + YES_NO] === 1, lastTime: perLane[lane * laneFields + LAST_TIME] - offset,
    }]));
  }

  /**
   * Records a walk: { time (ms since 1970), snapshot, durationMs?, paceMs? },
   * paceMs the interval it was due at after the walk before (the history's own by default).
   */
  record(walk) {
    if (this.#held !== null) this.#hold(walk);
    else this.#store.record(walk);
  }

  /** Records a walk that failed at `time`, due `paceMs` after the one before: a row with no values. */
  recordGap(time, paceMs) {
    if (this.#held !== null) this.#hold({ time, paceMs, gap: true });
    else this.#store.recordGap(time, paceMs);
  }

  /**
   * Stops recording until the returned function is called (walks wait and
   * are recorded then): the arrays stay as they are, for a save to read.
   */
  hold() {
    if (this.#held !== null) throw packageError('ERR_HISTORY_HELD', 'the history is already held');
    const waiting = [];
    this.#held = waiting;
    return () => {
      if (this.#held !== waiting) return;
      this.#held = null;
      for (const walk of waiting) {
        if (walk.gap) this.recordGap(walk.time, walk.paceMs);
        else this.record(walk);
      }
    };
  }

  #hold(walk) {
    if (this.#held.length === longestHeldWalks) {
      this.#held.shift();
      this.#heldDropped++;
    }
    this.#held.push(walk);
  }

  /**
   * What the history holds between `from` and `to` (wall ms, both included):
   *
   *   { resolution: 'raw' | 'minute', from, to, times: [ms],
   *     series: [{ device, reading, yesNo, values: [number|null] }]         (raw)
   *     series: [{ device, reading, yesNo, min, mean, max: [number|null] }] (minute) }
   *
   * Raw rows are walks (times are when each walk ended); minute rows are
   * the minutes that overlap the range (times are each minute's start; the
   * minute under way is the last row, so far). `device` alone gives its readings, neither gives
   * all. `resolution` 'raw' or 'minute'; by default raw when to − from is an
   * hour or less and the raw tier reaches back to `from`, minutes otherwise.
   * `fields` picks some of min, mean and max. `to` defaults to the last
   * walk, `from` to an hour before `to`. A result of more than `maxValues`
   * numbers (4194304 by default; rows × series × fields) is refused with
   * ERR_HISTORY_TOO_LARGE; an unknown device or reading with
   * ERR_HISTORY_NOT_FOUND; bad arguments with ERR_INVALID_ARG_VALUE.
   */
  query(options) {
    return queryHistory(this.#store, options);
  }

  /**
   * The state for a file: `meta` (plain JSON) and `arrays` (typed arrays,
   * not copies: hold() the history while they are read).
   */
  state() {
    return stateOf(this.#store);
  }

  /** The layout of the arrays a state's meta calls for: [constructor, length] each. */
  static arrayLayout(meta) {
    return arrayLayout(meta);
  }

  /** A history made from state(); throws on a state that does not hold together. */
  static fromState(state, options) {
    const history = new History(options);
    adoptState(history.#store, state);
    return history;
  }

  /** The names of the devices with history. */
  devices() {
    return [...this.#store.devices.keys()];
  }
}

module.exports = { History, encodeHistory, decodeHistory, minuteMs, hourMs };
