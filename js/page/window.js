// The charts' time window and the page's own values. The times of the last
// snapshots sit in a ring shared by every row; each row's values in a ring of
// its own at the same places. Values stay float64 from the stream to the
// pixel, as the server's history gives them, so that a reading that does not
// change draws at one height whether a point came from the past or live.

export class LiveRing {
  constructor() {
    this.capacity = 0;
    this.times = new Float64Array(0);
    this.head = 0;
    this.count = 0;
    this.latestTime = 0;
    this.rows = new Set();
  }

  /** Gives the row a lane of values (row.live), kept across resizes. */
  track(row) {
    this.rows.add(row);
    row.live = new Float64Array(this.capacity).fill(NaN);
  }

  resize(capacity) {
    this.capacity = capacity;
    this.times = new Float64Array(capacity);
    this.head = 0;
    this.count = 0;
    for (const row of this.rows) row.live = new Float64Array(capacity).fill(NaN);
  }

  /** One snapshot's time (seconds) and every row's value (row.sample()). */
  push(time) {
    this.latestTime = time;
    this.times[this.head] = time;
    for (const row of this.rows) row.live[this.head] = row.sample();
    this.head = (this.head + 1) % this.capacity;
    this.count = Math.min(this.count + 1, this.capacity);
  }

  /** The place of the oldest value. */
  start() {
    return (this.head - this.count + this.capacity) % this.capacity;
  }

  oldest() {
    return this.count > 0 ? this.times[this.start()] : Infinity;
  }

  /** How many of the oldest values lie before `from`. */
  countBefore(from) {
    const start = this.start();
    return firstAtOrAfter((i) => this.times[(start + i) % this.capacity], from, this.count);
  }
}

/**
 * What a chart shows: the whole range up to the last snapshot (up to now
 * before the first), so that each range spans what it says from the start.
 */
export function timeWindow(ring, range) {
  const to = ring.latestTime > 0 ? ring.latestTime : Date.now() / 1000;
  return { from: to - range.ms / 1000, to };
}

// The first index below `end` of a sorted list (timeAt(i) its ith time) at or after `from`.
function firstAtOrAfter(timeAt, from, end) {
  let low = 0;
  for (let high = end; low < high;) {
    const mid = (low + high) >> 1;
    if (timeAt(mid) < from) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * A row's points in the window: the server's past up to where the page's
 * own values begin, then those. Points are indices 0..n-1 of time(i),
 * low(i), high(i) (a minute has both, a walk one value).
 */
export function pointsOf(row, ring, range) {
  const { from } = timeWindow(ring, range);
  const { past, live } = row;
  const liveFrom = ring.oldest();
  let pastFirst = 0;
  let pastEnd = 0;
  if (past && past.range === range.name) {
    const pastTime = (i) => past.times[i];
    pastEnd = firstAtOrAfter(pastTime, liveFrom, past.times.length);
    pastFirst = firstAtOrAfter(pastTime, from, pastEnd);
  }
  const start = ring.start();
  const liveFirst = ring.countBefore(from);
  const pastCount = pastEnd - pastFirst;
  const pastLow = past?.min ?? past?.values;
  const pastHigh = past?.max ?? past?.values;
  const at = (i) => (start + liveFirst + i - pastCount) % ring.capacity;
  return {
    length: pastCount + ring.count - liveFirst,
    time: (i) => (i < pastCount ? past.times[pastFirst + i] : ring.times[at(i)]),
    low: (i) => (i < pastCount ? pastLow[pastFirst + i] : live[at(i)]),
    high: (i) => (i < pastCount ? pastHigh[pastFirst + i] : live[at(i)]),
  };
}
