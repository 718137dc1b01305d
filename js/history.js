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
// The dashboard's compact form (encodeHistory, decodeHistory): see there.

const rawBlockRows = 64;
const rawBlocks = 57;
const minuteBlockRows = 60;
const minuteBlocks = 24;
const minuteMs = 60000;
const hourMs = 3600000;
const lanesPerSlab = 64;
const levels = 65534;
const largestDecimals = 6;
const powersOfTen = Array.from({ length: 16 }, (_, i) => 10 ** i);
const fields = ['min', 'mean', 'max'];
// Walks that wait while a save holds the store; past this, the oldest go.
const longestHeldWalks = 3600;
const defaultMaxReadings = 4096;
// The most numbers one query may give: about 12 MB of compact JSON.
const defaultMaxValues = 2 ** 22;
// What is known of each reading, a row of a Float64Array (one cache line):
// the open minute's sum, count, min and max, and the last walk that had it.
const laneFields = 8;
// Minute blocks coded per walk: 64 readings' worth (3840 readings) in 16 walks.
const minuteSealsPerWalk = 4;
const [SUM, COUNT, MIN, MAX, LAST_ROW, LAST_TIME, LAST_MINUTE, YES_NO] = Array.from({ length: laneFields }, (_, i) => i);

// The mean of a lane's open minute. A minute of one value has that value as
// its mean, not the sum's rounding of it.
function meanOf(perLane, at) {
  const min = perLane[at + MIN];
  return min === perLane[at + MAX] ? min : perLane[at + SUM] / perLane[at + COUNT];
}

function historyError(Kind, code, message) {
  return Object.assign(new Kind(message), { code });
}

const invalid = (message) => historyError(RangeError, 'ERR_INVALID_ARG_VALUE', message);

// The fewest decimals (≤ largestDecimals) that give back `value` exactly, or -1.
function decimalsOf(value, atLeast) {
  for (let d = atLeast; d <= largestDecimals; d++) {
    const scale = powersOfTen[d];
    if (Math.round(value * scale) / scale === value) return d;
  }
  return -1;
}

/**
 * Rows of `columns` numbers for up to any number of lanes, coded in blocks of
 * `blockRows` rows, the last `blocks` blocks kept. Row numbers only grow;
 * every row of every lane is written (NaN for none) in row order.
 */
class BlockRing {
  // Blocks to code, when they wait for sealDeferred(): [slab, lane in slab, first row, block].
  #deferred = null;

  /** deferSeals: full blocks wait to be coded a few at a time by sealDeferred(). */
  constructor(blockRows, blocks, columns, { deferSeals = false } = {}) {
    this.blockRows = blockRows;
    this.blocks = blocks;
    this.columns = columns;
    this.capacity = blockRows * blocks;
    this.slabs = [];
    if (deferSeals) this.#deferred = [];
  }

  /** Codes up to `count` waiting blocks (all by default). */
  sealDeferred(count = Infinity) {
    const deferred = this.#deferred;
    for (let n = 0; deferred?.length > 0 && n < count; n++) this.#seal(...deferred.pop());
  }

  get byteLength() {
    return this.slabs.reduce((sum, slab) => sum + slab.codes.byteLength + slab.heads.byteLength + slab.pending.byteLength, 0);
  }

  #newSlab() {
    return {
      codes: new Uint16Array(lanesPerSlab * this.capacity * this.columns),
      heads: new Float64Array(lanesPerSlab * this.blocks * this.columns * 2),
      pending: new Float64Array(lanesPerSlab * this.blockRows * this.columns).fill(NaN),
    };
  }

  /** Makes room for `lanes` lanes. */
  reserve(lanes) {
    while (this.slabs.length * lanesPerSlab < lanes) this.slabs.push(this.#newSlab());
  }

  /** Empties a lane: no value in any row. */
  clearLane(lane) {
    this.sealDeferred();
    const slab = this.slabs[Math.floor(lane / lanesPerSlab)];
    const inSlab = lane % lanesPerSlab;
    slab.codes.fill(0, inSlab * this.capacity * this.columns, (inSlab + 1) * this.capacity * this.columns);
    slab.heads.fill(0, inSlab * this.blocks * this.columns * 2, (inSlab + 1) * this.blocks * this.columns * 2);
    for (let slot = 0; slot < this.blockRows; slot++) {
      const at = (slot * lanesPerSlab + inSlab) * this.columns;
      slab.pending.fill(NaN, at, at + this.columns);
    }
  }

  clear() {
    for (let lane = 0; lane < this.slabs.length * lanesPerSlab; lane++) this.clearLane(lane);
  }

  /** Writes row `row` of lanes 0..lanes-1 from values[lane * columns + column] (NaN: none; null: none for all). */
  writeRow(row, values, lanes) {
    // The pending row about to be overwritten may belong to a waiting block.
    this.sealDeferred();
    const { blockRows, columns } = this;
    // Pending rows are kept by row, the last blockRows of them: a lane's
    // block is those rows when it is sealed.
    const rowAt = (row % blockRows) * lanesPerSlab * columns;
    for (let first = 0, s = 0; first < lanes; first += lanesPerSlab, s++) {
      const slab = this.slabs[s];
      const count = Math.min(lanesPerSlab, lanes - first) * columns;
      if (values === null) slab.pending.fill(NaN, rowAt, rowAt + count);
      else slab.pending.set(values.subarray(first * columns, first * columns + count), rowAt);
      // A lane's blocks end where (row + lane) % blockRows is the last slot.
      for (let inSlab = (2 * blockRows - 1 - ((row + first) % blockRows)) % blockRows; inSlab * columns < count; inSlab += blockRows) {
        const block = [slab, inSlab, row - blockRows + 1, Math.floor((row + first + inSlab) / blockRows)];
        if (this.#deferred === null) this.#seal(...block);
        else this.#deferred.push(block);
      }
    }
  }

  // Codes the full block of a lane that began at row `first` into the ring,
  // each column against its own range.
  #seal(slab, inSlab, first, block) {
    const { blockRows, columns, capacity } = this;
    const { pending, codes, heads } = slab;
    const stride = lanesPerSlab * columns;
    const pendingAt = inSlab * columns;
    const codesAt = inSlab * capacity * columns;
    const ringFirst = first % capacity;
    const slotFirst = first % blockRows;
    for (let column = 0; column < columns; column++) {
      let min = Infinity;
      let max = -Infinity;
      let decimals = 0;
      let scale = 1;
      for (let at = pendingAt + column, end = pendingAt + blockRows * stride; at < end; at += stride) {
        const value = pending[at];
        if (value !== value) continue; // NaN
        if (value < min) min = value;
        if (value > max) max = value;
        if (decimals >= 0 && Math.round(value * scale) / scale !== value) {
          decimals = decimalsOf(value, decimals + 1);
          scale = powersOfTen[decimals];
        }
      }
      let base = 0;
      let param = 0;
      if (min < Infinity && decimals >= 0 && Math.round(max * scale) - Math.round(min * scale) <= levels) {
        base = Math.round(min * scale);
        param = -scale;
      } else if (min < Infinity) {
        base = min;
        param = (max - min) / levels;
      }
      const head = ((inSlab * this.blocks + (block % this.blocks)) * columns + column) * 2;
      heads[head] = base;
      heads[head + 1] = param;
      // Levels count from the block's minimum, taken off first: a block whose
      // span is tiny against its values (a mean's last bits) stays exact.
      const toCode = param === 0 ? 0 : param < 0 ? scale : 1 / param;
      const from = param < 0 ? 0 : base;
      const offset = param < 0 ? 1 - base : 1;
      let position = ringFirst;
      let slot = slotFirst;
      for (let i = 0; i < blockRows; i++) {
        const value = pending[slot * stride + pendingAt + column];
        codes[codesAt + position * columns + column] = value !== value ? 0 : param === 0 ? 1 : Math.round((value - from) * toCode) + offset;
        if (++position === capacity) position = 0;
        if (++slot === blockRows) slot = 0;
      }
    }
  }

  /**
   * Values of one lane and column for rows first..last (all within the
   * ring's last `capacity` rows up to `lastRow`), into out[at...]; NaN for none.
   */
  read(lane, column, first, last, lastRow, out, at) {
    this.sealDeferred();
    const { blockRows, columns, capacity } = this;
    const slab = this.slabs[Math.floor(lane / lanesPerSlab)];
    const inSlab = lane % lanesPerSlab;
    const openBlock = Math.floor((lastRow + 1 + lane) / blockRows);
    let block = -1;
    let base = 0;
    let param = 0;
    let rounding = 1;
    for (let row = first; row <= last; row++) {
      const rowBlock = Math.floor((row + lane) / blockRows);
      if (rowBlock === openBlock) {
        out[at++] = slab.pending[((row % blockRows) * lanesPerSlab + inSlab) * columns + column];
        continue;
      }
      if (rowBlock !== block) {
        block = rowBlock;
        const head = ((inSlab * this.blocks + (block % this.blocks)) * columns + column) * 2;
        base = slab.heads[head];
        param = slab.heads[head + 1];
        // A level is shown with a digit more than its step needs.
        rounding = param > 0 ? powersOfTen[Math.min(15, Math.max(0, Math.ceil(-Math.log10(param)) + 1))] : 1;
      }
      const code = slab.codes[(inSlab * capacity + (row % capacity)) * columns + column];
      if (code === 0) out[at++] = NaN;
      else if (param < 0) out[at++] = (base + code - 1) / -param;
      else if (param === 0) out[at++] = base; // a block of one value, kept as it is
      else out[at++] = Math.round((base + (code - 1) * param) * rounding) / rounding;
    }
  }

  /** The arrays that hold the ring, in a fixed order (for the state file). */
  arrays() {
    this.sealDeferred();
    return this.slabs.flatMap((slab) => [slab.codes, slab.heads, slab.pending]);
  }

  /** Takes arrays made as arrays() made them, for `slabs` slabs. */
  adopt(arrays, slabs) {
    this.slabs = [];
    for (let i = 0; i < slabs; i++) {
      const slab = this.#newSlab();
      for (const [j, name] of ['codes', 'heads', 'pending'].entries()) {
        const source = arrays[i * 3 + j];
        if (!(source instanceof slab[name].constructor) || source.length !== slab[name].length) {
          throw new Error(`block ring array ${i * 3 + j} has the wrong size`);
        }
        slab[name] = source;
      }
      this.slabs.push(slab);
    }
  }
}

function grown(array, length) {
  if (array.length >= length) return array;
  const bigger = new array.constructor(Math.max(length, array.length * 2));
  bigger.set(array);
  return bigger;
}

// The first index below count for which `past` holds (count if none);
// `past` is false and then true along the indices.
function firstWhere(count, past) {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (past(middle)) high = middle;
    else low = middle + 1;
  }
  return low;
}

class History {
  #intervalMs;
  #maxReadings;
  #offset = 0;
  #lastTime = -Infinity; // kept time of the last row
  #raw = new BlockRing(rawBlockRows, rawBlocks, 1);
  #rawTimes = new Float64Array(rawBlockRows * rawBlocks);
  #rawLast = -1;
  // Closing a minute fills a 60th of the readings' minute blocks: they are
  // coded over the walks after it, a few at each.
  #minutes = new BlockRing(minuteBlockRows, minuteBlocks, 3, { deferSeals: true });
  #minuteLast = -1; // the last minute written to the ring (a minute number)
  #openMinute = -1; // the minute being summed, -1 before the first row
  #firstMinute = -1; // the oldest minute that rows were written for
  #perLane = new Float64Array(0);
  #row = new Float64Array(0);
  #minuteRow = new Float64Array(0);
  #devices = new Map(); // device -> Map(reading -> lane)
  #keyCache = new Map(); // device -> { names, lanes } of the last walk
  #lanes = []; // { device, reading } or null
  #freeLanes = [];
  #notKept = new Set();
  #held = null;
  #heldDropped = 0;

  constructor({ intervalMs = 1000, maxReadings = defaultMaxReadings } = {}) {
    if (typeof intervalMs !== 'number' || !(intervalMs > 0) || !Number.isFinite(intervalMs)) {
      throw invalid(`intervalMs must be a number of milliseconds above 0, not ${intervalMs}`);
    }
    if (!Number.isInteger(maxReadings) || maxReadings < 1) throw invalid(`maxReadings must be a whole number above 0, not ${maxReadings}`);
    this.#intervalMs = intervalMs;
    this.#maxReadings = maxReadings;
  }

  /** Bytes of the typed arrays that hold the history. */
  get memoryBytes() {
    return this.#raw.byteLength + this.#minutes.byteLength + this.#rawTimes.byteLength
      + this.#perLane.byteLength + this.#row.byteLength + this.#minuteRow.byteLength;
  }

  get stats() {
    const rows = Math.min(this.#rawLast + 1, this.#raw.capacity);
    return {
      readings: this.#lanes.length - this.#freeLanes.length,
      readingsNotKept: this.#notKept.size,
      walksDroppedWhileHeld: this.#heldDropped,
      memoryBytes: this.memoryBytes,
      rawRows: rows,
      rawFrom: rows > 0 ? this.#rawTime(this.#rawLast - rows + 1) - this.#offset : null,
      to: this.#lastTime > -Infinity ? this.#lastTime - this.#offset : null,
    };
  }

  /** Every reading kept: { device, reading, yesNo, lastTime } (lastTime in wall ms). */
  readings() {
    return this.#lanes.flatMap((entry, lane) => (entry === null ? [] : [{
      device: entry.device, reading: entry.reading, yesNo: this.#perLane[lane * laneFields + YES_NO] === 1, lastTime: this.#perLane[lane * laneFields + LAST_TIME] - this.#offset,
    }]));
  }

  /**
   * Records a walk: { time (ms since 1970), snapshot, durationMs?, paceMs? },
   * paceMs the interval it was due at after the walk before (the history's own by default).
   */
  record(walk) {
    if (this.#held !== null) return this.#hold(walk);
    const time = this.#keptTime(walk.time, walk.durationMs, walk.paceMs);
    this.#row = grown(this.#row, this.#lanes.length).fill(NaN);
    const snapshot = walk.snapshot;
    if (snapshot !== null && typeof snapshot === 'object') {
      for (const device in snapshot) {
        const readings = snapshot[device];
        if (readings !== null && typeof readings === 'object') this.#take(device, readings, time);
      }
    }
    this.#append(time, this.#row);
  }

  /** Records a walk that failed at `time`, due `paceMs` after the one before: a row with no values. */
  recordGap(time, paceMs) {
    if (this.#held !== null) return this.#hold({ time, paceMs, gap: true });
    this.#append(this.#keptTime(time, 0, paceMs), null);
  }

  /**
   * Stops recording until the returned function is called (walks wait and
   * are recorded then): the arrays stay as they are, for a save to read.
   */
  hold() {
    if (this.#held !== null) throw historyError(Error, 'ERR_HISTORY_HELD', 'the history is already held');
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

  #keptTime(wallTime, durationMs = 0, paceMs = this.#intervalMs) {
    if (typeof wallTime !== 'number' || !Number.isFinite(wallTime)) throw invalid(`a walk's time must be a number of ms, not ${wallTime}`);
    if (typeof paceMs !== 'number' || !(paceMs > 0) || !Number.isFinite(paceMs)) throw invalid(`a walk's paceMs must be a number of ms above 0, not ${paceMs}`);
    let time = wallTime + this.#offset;
    if (time < this.#lastTime) {
      this.#offset += Math.ceil((this.#lastTime + this.#intervalMs - time) / minuteMs) * minuteMs;
      time = wallTime + this.#offset;
    }
    // A silence: an empty row where the next walk was due.
    if (time - this.#lastTime > 2 * paceMs + (Number.isFinite(durationMs) ? durationMs : 0) && this.#lastTime > -Infinity) {
      this.#append(this.#lastTime + paceMs, null);
    }
    return time;
  }

  #take(device, readings, time) {
    const cached = this.#keyCache.get(device);
    let i = 0;
    let matches = cached !== undefined;
    let perLane = this.#perLane;
    let values = this.#row;
    const row = this.#rawLast + 1;
    for (const reading in readings) {
      let lane;
      if (matches && cached.names[i] === reading) lane = cached.lanes[i];
      else {
        if (matches) this.#keyCache.delete(device);
        matches = false;
        lane = this.#laneOf(device, reading);
        // A new lane may have grown them.
        perLane = this.#perLane;
        values = this.#row;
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
      const byReading = this.#devices.get(device);
      this.#keyCache.set(device, { names, lanes: names.map((name) => byReading?.get(name) ?? -1) });
    }
  }

  #laneOf(device, reading) {
    let byReading = this.#devices.get(device);
    const known = byReading?.get(reading);
    if (known !== undefined) return known;
    if (this.#lanes.length - this.#freeLanes.length >= this.#maxReadings) {
      if (this.#notKept.size < this.#maxReadings) this.#notKept.add(`${device}\n${reading}`);
      return -1;
    }
    this.#notKept.delete(`${device}\n${reading}`);
    if (byReading === undefined) this.#devices.set(device, (byReading = new Map()));
    let lane = this.#freeLanes.pop();
    if (lane === undefined) {
      lane = this.#lanes.length;
      this.#lanes.push(null);
      this.#raw.reserve(lane + 1);
      this.#minutes.reserve(lane + 1);
      this.#row = grown(this.#row, lane + 1);
      this.#row[lane] = NaN;
      this.#minuteRow = grown(this.#minuteRow, 3 * (lane + 1));
      this.#perLane = grown(this.#perLane, laneFields * (lane + 1));
    } else {
      this.#raw.clearLane(lane);
      this.#minutes.clearLane(lane);
    }
    const at = lane * laneFields;
    this.#perLane.set([0, 0, Infinity, -Infinity, this.#rawLast + 1, this.#lastTime, this.#openMinute, 0], at);
    this.#lanes[lane] = { device, reading };
    byReading.set(reading, lane);
    return lane;
  }

  #rawTime(row) {
    return this.#rawTimes[row % this.#rawTimes.length];
  }

  // One row at kept time `time`: values by lane, or null for none.
  #append(time, values) {
    const lanes = this.#lanes.length;
    this.#rawLast++;
    this.#rawTimes[this.#rawLast % this.#rawTimes.length] = time;
    this.#raw.writeRow(this.#rawLast, values, lanes);
    this.#minutes.sealDeferred(minuteSealsPerWalk);
    this.#lastTime = time;
    const minute = Math.floor(time / minuteMs);
    if (this.#openMinute < 0) {
      this.#openMinute = minute;
      this.#firstMinute = minute;
      this.#minuteLast = minute - 1;
    }
    if (minute > this.#openMinute) this.#closeMinutes(minute);
    if (values === null) return;
    const perLane = this.#perLane;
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
  #closeMinutes(minute) {
    const lanes = this.#lanes.length;
    const row = this.#minuteRow;
    const perLane = this.#perLane;
    const open = this.#openMinute;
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
    this.#minutes.writeRow(this.#openMinute, row, lanes);
    this.#minuteLast = this.#openMinute;
    if (minute - this.#minuteLast > this.#minutes.capacity) {
      this.#minutes.clear();
      this.#minuteLast = minute - 1;
      this.#firstMinute = minute;
    }
    for (let empty = this.#minuteLast + 1; empty < minute; empty++) this.#minutes.writeRow(empty, null, lanes);
    this.#minuteLast = minute - 1;
    this.#openMinute = minute;
    this.#forgetAgedOut();
  }

  // A reading with nothing left in either tier gives its lane back.
  #forgetAgedOut() {
    const oldestRawRow = this.#rawLast - this.#raw.capacity;
    const oldestMinute = this.#minuteLast - this.#minutes.capacity;
    for (let lane = 0; lane < this.#lanes.length; lane++) {
      const entry = this.#lanes[lane];
      const at = lane * laneFields;
      if (entry === null || this.#perLane[at + LAST_ROW] > oldestRawRow || this.#perLane[at + LAST_MINUTE] > oldestMinute) continue;
      this.#devices.get(entry.device).delete(entry.reading);
      if (this.#devices.get(entry.device).size === 0) this.#devices.delete(entry.device);
      this.#keyCache.clear();
      this.#lanes[lane] = null;
      this.#freeLanes.push(lane);
    }
  }

  #selectLanes(device, reading) {
    if (device === undefined && reading === undefined) {
      return this.#lanes.flatMap((entry, lane) => (entry === null ? [] : [lane]));
    }
    if (typeof device !== 'string') throw invalid('a reading is asked for with its device');
    const byReading = this.#devices.get(device);
    if (reading === undefined) {
      if (byReading === undefined) throw historyError(Error, 'ERR_HISTORY_NOT_FOUND', `no history of a device "${device}"`);
      return [...byReading.values()];
    }
    const lane = byReading?.get(reading);
    if (lane === undefined) throw historyError(Error, 'ERR_HISTORY_NOT_FOUND', `no history of "${reading}" of "${device}"`);
    return [lane];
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
  query({ device, reading, from, to, resolution, fields: asked = fields, maxValues = defaultMaxValues } = {}) {
    const last = this.#lastTime > -Infinity ? this.#lastTime - this.#offset : 0;
    to ??= last;
    from ??= to - hourMs;
    for (const [name, value] of [['from', from], ['to', to], ['maxValues', maxValues]]) {
      if (typeof value !== 'number' || Number.isNaN(value)) throw invalid(`${name} must be a number, not ${value}`);
    }
    if (from > to) throw invalid(`from (${from}) is after to (${to})`);
    if (resolution !== undefined && resolution !== 'raw' && resolution !== 'minute') {
      throw invalid(`resolution is raw or minute, not ${resolution}`);
    }
    if (!Array.isArray(asked) || asked.length === 0 || asked.some((field) => !fields.includes(field))) {
      throw invalid(`fields are some of ${fields.join(', ')}`);
    }
    const lanes = this.#selectLanes(device, reading);
    const rawRows = Math.min(this.#rawLast + 1, this.#raw.capacity);
    const rawFirst = this.#rawLast - rawRows + 1;
    const rawReaches = rawRows > 0 && this.#rawTime(rawFirst) - this.#offset <= from;
    // A raw tier that never wrapped holds every walk there is: it covers any range.
    const rawHoldsAll = rawRows > 0 && rawFirst === 0;
    resolution ??= rawHoldsAll || (to - from <= hourMs && rawReaches) ? 'raw' : 'minute';
    const result = { resolution, from, to, times: [], series: [] };
    let rowFirst;
    let rowLast;
    if (resolution === 'raw') {
      const timeOf = (i) => this.#rawTime(rawFirst + i) - this.#offset;
      rowFirst = rawFirst + firstWhere(rawRows, (i) => timeOf(i) >= from);
      rowLast = rawFirst + firstWhere(rawRows, (i) => timeOf(i) > to) - 1;
      for (let row = rowFirst; row <= rowLast; row++) result.times.push(this.#rawTime(row) - this.#offset);
    } else {
      // The minute under way counts as the last row.
      const newest = this.#openMinute;
      const oldest = Math.max(this.#minuteLast - this.#minutes.capacity + 1, this.#firstMinute);
      rowFirst = Math.max(oldest, Math.floor((from + this.#offset) / minuteMs));
      rowLast = Math.min(newest, Math.floor((to + this.#offset) / minuteMs));
      if (newest < 0) rowLast = rowFirst - 1;
      for (let row = rowFirst; row <= rowLast; row++) result.times.push(row * minuteMs - this.#offset);
    }
    const rows = Math.max(0, rowLast - rowFirst + 1);
    const perSeries = resolution === 'raw' ? 1 : asked.length;
    if (rows * lanes.length * perSeries > maxValues) {
      throw historyError(RangeError, 'ERR_HISTORY_TOO_LARGE', `${rows} rows of ${lanes.length} readings are more than ${maxValues} values: `
        + 'ask for one device or reading, or a shorter range');
    }
    const buffer = new Float64Array(rows);
    const toList = () => {
      const list = Array.from(buffer, (value) => (value === value ? value : null));
      buffer.fill(NaN);
      return list;
    };
    buffer.fill(NaN);
    for (const lane of lanes) {
      const { device: deviceName, reading: name } = this.#lanes[lane];
      const series = { device: deviceName, reading: name, yesNo: this.#perLane[lane * laneFields + YES_NO] === 1 };
      if (resolution === 'raw') {
        if (rows > 0) this.#raw.read(lane, 0, rowFirst, rowLast, this.#rawLast, buffer, 0);
        series.values = toList();
      } else {
        for (const field of asked) {
          const column = fields.indexOf(field);
          if (rows > 0) this.#readMinutes(lane, column, rowFirst, rowLast, buffer);
          series[field] = toList();
        }
      }
      result.series.push(series);
    }
    return result;
  }

  #readMinutes(lane, column, first, last, out) {
    const sealedLast = Math.min(last, this.#minuteLast);
    if (first <= sealedLast) this.#minutes.read(lane, column, first, sealedLast, this.#minuteLast, out, 0);
    if (last === this.#openMinute) {
      const at = lane * laneFields;
      const count = this.#perLane[at + COUNT];
      const open = [this.#perLane[at + MIN], meanOf(this.#perLane, at), this.#perLane[at + MAX]][column];
      out[last - first] = count === 0 ? NaN : open;
    }
  }

  /**
   * The state for a file: `meta` (plain JSON) and `arrays` (typed arrays,
   * not copies: hold() the history while they are read).
   */
  state() {
    return {
      meta: {
        offset: this.#offset,
        lastTime: this.#lastTime > -Infinity ? this.#lastTime : null,
        rawLast: this.#rawLast,
        minuteLast: this.#minuteLast,
        openMinute: this.#openMinute,
        firstMinute: this.#firstMinute,
        lanes: this.#lanes,
        rawSlabs: this.#raw.slabs.length,
        minuteSlabs: this.#minutes.slabs.length,
        laneCapacity: this.#perLane.length / laneFields,
      },
      arrays: [this.#rawTimes, this.#perLane, ...this.#raw.arrays(), ...this.#minutes.arrays()],
    };
  }

  /** The layout of the arrays a state's meta calls for: [constructor, length] each. */
  static arrayLayout(meta) {
    const rawRing = new BlockRing(rawBlockRows, rawBlocks, 1);
    const minuteRing = new BlockRing(minuteBlockRows, minuteBlocks, 3);
    const ring = (blocks, slabs) => Array.from({ length: slabs }, () => [
      [Uint16Array, lanesPerSlab * blocks.capacity * blocks.columns],
      [Float64Array, lanesPerSlab * blocks.blocks * blocks.columns * 2],
      [Float64Array, lanesPerSlab * blocks.blockRows * blocks.columns],
    ]).flat();
    return [
      [Float64Array, rawRing.capacity],
      [Float64Array, meta.laneCapacity * laneFields],
      ...ring(rawRing, meta.rawSlabs),
      ...ring(minuteRing, meta.minuteSlabs),
    ];
  }

  /** A history made from state(); throws on a state that does not hold together. */
  static fromState({ meta, arrays }, options) {
    const history = new History(options);
    history.#adopt(meta, arrays);
    return history;
  }

  #adopt(meta, arrays) {
    const whole = (value) => Number.isInteger(value) && value >= -1;
    if (!whole(meta.rawLast) || !whole(meta.minuteLast) || !whole(meta.openMinute) || !whole(meta.firstMinute) || !Number.isFinite(meta.offset)
      || !Array.isArray(meta.lanes) || !whole(meta.rawSlabs) || !whole(meta.minuteSlabs) || !whole(meta.laneCapacity)
      || meta.rawSlabs * lanesPerSlab < meta.lanes.length || meta.minuteSlabs * lanesPerSlab < meta.lanes.length
      || meta.laneCapacity < meta.lanes.length || (meta.lastTime !== null && !Number.isFinite(meta.lastTime))) {
      throw new Error('the state does not hold together');
    }
    const layout = History.arrayLayout(meta);
    if (arrays.length !== layout.length) throw new Error('the state has the wrong number of arrays');
    const [times, perLane] = arrays;
    if (times.length !== this.#rawTimes.length || perLane.length !== meta.laneCapacity * laneFields) {
      throw new Error('the state has arrays of the wrong size');
    }
    const rawArrays = 2 + meta.rawSlabs * 3;
    this.#raw.adopt(arrays.slice(2, rawArrays), meta.rawSlabs);
    this.#minutes.adopt(arrays.slice(rawArrays), meta.minuteSlabs);
    this.#rawTimes = times;
    this.#perLane = perLane;
    this.#offset = meta.offset;
    this.#lastTime = meta.lastTime ?? -Infinity;
    this.#rawLast = meta.rawLast;
    this.#minuteLast = meta.minuteLast;
    this.#openMinute = meta.openMinute;
    this.#firstMinute = meta.firstMinute;
    this.#row = new Float64Array(meta.laneCapacity).fill(NaN);
    this.#minuteRow = new Float64Array(3 * meta.laneCapacity);
    for (const [lane, entry] of meta.lanes.entries()) {
      if (entry === null) {
        this.#lanes.push(null);
        this.#freeLanes.push(lane);
        continue;
      }
      const { device, reading } = entry;
      if (typeof device !== 'string' || typeof reading !== 'string') {
        throw new Error(`the state's reading ${lane} is malformed`);
      }
      if (!this.#devices.has(device)) this.#devices.set(device, new Map());
      if (this.#devices.get(device).has(reading)) throw new Error(`the state lists "${reading}" of "${device}" twice`);
      this.#devices.get(device).set(reading, lane);
      this.#lanes.push({ device, reading });
    }
  }

  /** The names of the devices with history. */
  devices() {
    return [...this.#devices.keys()];
  }
}

// Decimals that give every value of a list back exactly (≤ 9), or -1.
function listDecimals(lists) {
  let decimals = 0;
  for (const list of lists) {
    for (const value of list) {
      if (value === null) continue;
      while (decimals <= 9 && Math.round(value * powersOfTen[decimals]) / powersOfTen[decimals] !== value) decimals++;
      if (decimals > 9 || Math.abs(value) * powersOfTen[decimals] > 2 ** 52) return -1;
    }
  }
  return decimals;
}

/**
 * The compact form of a query's result, for the dashboard's first message:
 *
 *   { resolution, from, to, rows,
 *     t0: the first row's time (ms), absent when there are no rows,
 *     dt: [ms from each row to the next]  (raw: rows - 1 whole numbers)
 *     step: 60000                          (minute: rows are t0 + i × step)
 *     series: [{ device, reading, yesNo, p, values | min, mean, max }] }
 *
 * With p ≥ 0 a list holds whole numbers: the first value × 10^p, then each
 * value's difference from the last value before it (nulls, gaps, skipped),
 * so a value is the running sum / 10^p. p is absent when the values need
 * more than 9 decimals or would pass 2^52: the list then holds the values.
 */
function encodeHistory(result) {
  const { resolution, from, to, times } = result;
  const encoded = { resolution, from, to, rows: times.length };
  if (times.length > 0) {
    encoded.t0 = Math.round(times[0]);
    if (resolution === 'raw') encoded.dt = times.slice(1).map((time, i) => Math.round(time) - Math.round(times[i]));
    else encoded.step = minuteMs;
  }
  encoded.series = result.series.map((series) => {
    const lists = resolution === 'raw' ? ['values'] : fields.filter((field) => field in series);
    const out = { device: series.device, reading: series.reading, yesNo: series.yesNo };
    const p = listDecimals(lists.map((name) => series[name]));
    if (p >= 0) out.p = p;
    for (const name of lists) {
      if (p < 0) {
        out[name] = series[name];
        continue;
      }
      let previous = 0;
      out[name] = series[name].map((value) => {
        if (value === null) return null;
        const units = Math.round(value * powersOfTen[p]);
        const delta = units - previous;
        previous = units;
        return delta;
      });
    }
    return out;
  });
  return encoded;
}

/** The query result that encodeHistory() was given. */
function decodeHistory(encoded) {
  const { resolution, from, to } = encoded;
  const times = [];
  if (encoded.t0 !== undefined) {
    times.push(encoded.t0);
    if (resolution === 'raw') for (const dt of encoded.dt) times.push(times[times.length - 1] + dt);
    else for (let i = 1; i < encoded.rows; i++) times.push(encoded.t0 + i * encoded.step);
  }
  const series = encoded.series.map((entry) => {
    const out = { device: entry.device, reading: entry.reading, yesNo: entry.yesNo };
    for (const name of ['values', ...fields]) {
      if (!(name in entry)) continue;
      if (entry.p === undefined) {
        out[name] = entry[name];
        continue;
      }
      let units = 0;
      out[name] = entry[name].map((delta) => {
        if (delta === null) return null;
        units += delta;
        return units / powersOfTen[entry.p];
      });
    }
    return out;
  });
  return { resolution, from, to, times, series };
}

module.exports = { History, encodeHistory, decodeHistory, minuteMs, hourMs };
