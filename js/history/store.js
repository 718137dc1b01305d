'use strict';
// What the history holds, and the recording of walks into it: the two tiers'
// rings, the times of the raw rows, what is known of each reading (its lane)
// and the open minute. Its queries and its file form read it from modules of
// their own (query.js, state.js); index.js is the History around it.
const { BlockRing, grown } = require('./blocks');
const {
  rawBlockRows, rawBlocks, minuteBlockRows, minuteBlocks, minuteMs, laneFields, minuteSealsPerWalk,
  SUM, COUNT, MIN, MAX, LAST_ROW, LAST_TIME, LAST_MINUTE, YES_NO, invalid, meanOf,
} = require('./layout');

class HistoryStore {
  intervalMs;
  maxReadings;
  offset = 0;
  lastTime = -Infinity; // kept time of the last row
  raw = new BlockRing(rawBlockRows, rawBlocks, 1);
  rawTimes = new Float64Array(rawBlockRows * rawBlocks);
  rawLast = -1;
  // Closing a minute fills a 60th of the readings' minute blocks: they are
  // coded over the walks after it, a few at each.
  minutes = new BlockRing(minuteBlockRows, minuteBlocks, 3, { deferSeals: true });
  minuteLast = -1; // the last minute written to the ring (a minute number)
  openMinute = -1; // the minute being summed, -1 before the first row
  firstMinute = -1; // the oldest minute that rows were written for
  perLane = new Float64Array(0);
  row = new Float64Array(0);
  minuteRow = new Float64Array(0);
  devices = new Map(); // device -> Map(reading -> lane)
  keyCache = new Map(); // device -> { names, lanes } of the last walk
  lanes = []; // { device, reading } or null
  freeLanes = [];
  notKept = new Set();

  constructor(intervalMs, maxReadings) {
    this.intervalMs = intervalMs;
    this.maxReadings = maxReadings;
  }

  get memoryBytes() {
    return this.raw.byteLength + this.minutes.byteLength + this.rawTimes.byteLength
      + this.perLane.byteLength + this.row.byteLength + this.minuteRow.byteLength;
  }

  /** The raw rows kept: { rows, first } (row numbers). */
  rawSpan() {
    const rows = Math.min(this.rawLast + 1, this.raw.capacity);
    return { rows, first: this.rawLast - rows + 1 };
  }

  /** Records a walk: { time, snapshot, durationMs?, paceMs? }. */
  record(walk) {
    const time = this.keptTime(walk.time, walk.durationMs, walk.paceMs);
    this.row = grown(this.row, this.lanes.length).fill(NaN);
    const snapshot = walk.snapshot;
    if (snapshot !== null && typeof snapshot === 'object') {
      for (const device in snapshot) {
        const readings = snapshot[device];
        if (readings !== null && typeof readings === 'object') this.take(device, readings, time);
      }
    }
    this.append(time, this.row);
  }

  /** A walk that failed at `time`: a row with no values. */
  recordGap(time, paceMs) {
    this.append(this.keptTime(time, 0, paceMs), null);
  }

  keptTime(wallTime, durationMs = 0, paceMs = this.intervalMs) {
    if (typeof wallTime !== 'number' || !Number.isFinite(wallTime)) throw invalid(`a walk's time must be a number of ms, not ${wallTime}`);
    if (typeof paceMs !== 'number' || !(paceMs > 0) || !Number.isFinite(paceMs)) throw invalid(`a walk's paceMs must be a number of ms above 0, not ${paceMs}`);
    let time = wallTime + this.offset;
    if (time < this.lastTime) {
      this.offset += Math.ceil((this.lastTime + this.intervalMs - time) / minuteMs) * minuteMs;
      time = wallTime + this.offset;
    }
    // A silence: an empty row where the next walk was due.
    if (time - this.lastTime > 2 * paceMs + (Number.isFinite(durationMs) ? durationMs : 0) && this.lastTime > -Infinity) {
      this.append(this.lastTime + paceMs, null);
    }
    return time;
  }

  take(device, readings, time) {
    const cached = this.keyCache.get(device);
    let i = 0;
    let matches = cached !== undefined;
    let perLane = this.perLane;
    let values = this.row;
    const row = this.rawLast + 1;
    for (const reading in readings) {
      let lane;
      if (matches && cached.names[i] === reading) lane = cached.lanes[i];
      else {
        if (matches) this.keyCache.delete(device);
        matches = false;
        lane = this.laneOf(device, reading);
        // A new lane may have grown them.
        perLane = this.perLane;
        values = this.row;
      }
      i++;
      if (lane < 0) continue;
      const value = readings[reading];
      const at = lane * laneFields;
      perLane[at + LAST_ROW] = row;
      perLane[at + LAST_TIME] = time;
      if (typeof value === 'number') {
        if (Number.isFinite(value)) values[lane] = value;
        perLane[at + YES_NO] = 0;
      } else if (value === 'Yes' || value === 'No') {
        values[lane] = value === 'Yes' ? 1 : 0;
        perLane[at + YES_NO] = 1;
      }
    }
    if (matches && cached.names.length !== i) matches = false;
    if (!matches) {
      const names = Object.keys(readings);
      const byReading = this.devices.get(device);
      this.keyCache.set(device, { names, lanes: names.map((name) => byReading?.get(name) ?? -1) });
    }
  }

  laneOf(device, reading) {
    let byReading = this.devices.get(device);
    const known = byReading?.get(reading);
    if (known !== undefined) return known;
    if (this.lanes.length - this.freeLanes.length >= this.maxReadings) {
      if (this.notKept.size < this.maxReadings) this.notKept.add(`${device}\n${reading}`);
      return -1;
    }
    this.notKept.delete(`${device}\n${reading}`);
    if (byReading === undefined) this.devices.set(device, (byReading = new Map()));
    let lane = this.freeLanes.pop();
    if (lane === undefined) {
      lane = this.lanes.length;
      this.lanes.push(null);
      this.raw.reserve(lane + 1);
      this.minutes.reserve(lane + 1);
      this.row = grown(this.row, lane + 1);
      this.row[lane] = NaN;
      this.minuteRow = grown(this.minuteRow, 3 * (lane + 1));
      this.perLane = grown(this.perLane, laneFields * (lane + 1));
    } else {
      this.raw.clearLane(lane);
      this.minutes.clearLane(lane);
    }
    const at = lane * laneFields;
    this.perLane.set([0, 0, Infinity, -Infinity, this.rawLast + 1, this.lastTime, this.openMinute, 0], at);
    this.lanes[lane] = { device, reading };
    byReading.set(reading, lane);
    return lane;
  }

  rawTime(row) {
    return this.rawTimes[row % this.rawTimes.length];
  }

  // One row at kept time `time`: values by lane, or null for none.
  append(time, values) {
    const lanes = this.lanes.length;
    this.rawLast++;
    this.rawTimes[this.rawLast % this.rawTimes.length] = time;
    this.raw.writeRow(this.rawLast, values, lanes);
    this.minutes.sealDeferred(minuteSealsPerWalk);
    this.lastTime = time;
    const minute = Math.floor(time / minuteMs);
    if (this.openMinute < 0) {
      this.openMinute = minute;
      this.firstMinute = minute;
      this.minuteLast = minute - 1;
    }
    if (minute > this.openMinute) this.closeMinutes(minute);
    if (values === null) return;
    const perLane = this.perLane;
    for (let lane = 0, at = 0; lane < lanes; lane++, at += laneFields) {
      const value = values[lane];
      if (value !== value) continue;
      perLane[at + SUM] += value;
      perLane[at + COUNT]++;
      if (value < perLane[at + MIN]) perLane[at + MIN] = value;
      if (value > perLane[at + MAX]) perLane[at + MAX] = value;
    }
  }

  // Writes the open minute, empty ones up to `minute`, and opens `minute`.
  closeMinutes(minute) {
    const lanes = this.lanes.length;
    const row = this.minuteRow;
    const perLane = this.perLane;
    const open = this.openMinute;
    for (let lane = 0, at = 0; lane < lanes; lane++, at += laneFields) {
      const count = perLane[at + COUNT];
      const none = count === 0;
      row[3 * lane] = none ? NaN : perLane[at + MIN];
      row[3 * lane + 1] = none ? NaN : meanOf(perLane, at);
      row[3 * lane + 2] = none ? NaN : perLane[at + MAX];
      if (!none) perLane[at + LAST_MINUTE] = open;
      perLane[at + SUM] = 0;
      perLane[at + COUNT] = 0;
      perLane[at + MIN] = Infinity;
      perLane[at + MAX] = -Infinity;
    }
    this.minutes.writeRow(this.openMinute, row, lanes);
    this.minuteLast = this.openMinute;
    if (minute - this.minuteLast > this.minutes.capacity) {
      this.minutes.clear();
      this.minuteLast = minute - 1;
      this.firstMinute = minute;
    }
    for (let empty = this.minuteLast + 1; empty < minute; empty++) this.minutes.writeRow(empty, null, lanes);
    this.minuteLast = minute - 1;
    this.openMinute = minute;
    this.forgetAgedOut();
  }

  // A reading with nothing left in either tier gives its lane back.
  forgetAgedOut() {
    const oldestRawRow = this.rawLast - this.raw.capacity;
    const oldestMinute = this.minuteLast - this.minutes.capacity;
    for (let lane = 0; lane < this.lanes.length; lane++) {
      const entry = this.lanes[lane];
      const at = lane * laneFields;
      if (entry === null || this.perLane[at + LAST_ROW] > oldestRawRow || this.perLane[at + LAST_MINUTE] > oldestMinute) continue;
      this.devices.get(entry.device).delete(entry.reading);
      if (this.devices.get(entry.device).size === 0) this.devices.delete(entry.device);
      this.keyCache.clear();
      this.lanes[lane] = null;
      this.freeLanes.push(lane);
    }
  }
}

module.exports = { HistoryStore };
