'use strict';
// The alarm state of every reading that has limits or flags, worked out once
// per walk from the snapshot: ok, low, high, critical or fault, with
// hysteresis, so that a value at a limit does not flap. The rules are in
// docs/limits.md.

// Internal codes: critical keeps its side, so that hysteresis applies to the
// limit it came from. Higher is worse.
const OK = 0;
const LOW = 1;
const HIGH = 2;
const CRITICAL_LOW = 3;
const CRITICAL_HIGH = 4;
const FAULT = 5;
const stateNames = ['ok', 'low', 'high', 'critical', 'critical', 'fault'];
const severity = [0, 1, 2, 3, 3, 4];

// How far past a limit a state reaches: an upper state of rank r is at or
// past every upper limit of rank r or less (critical past max), and so holds
// their hysteresis; the same for the lower side.
const upperRank = { max: 1, crit: 2, emergency: 3 };
const lowerRank = { min: 1, lcrit: 2 };

// The state a chip's flag gives, and the limit it is about.
const flagStates = {
  fault: [FAULT, null],
  emergency_alarm: [CRITICAL_HIGH, 'emergency'],
  crit_alarm: [CRITICAL_HIGH, 'crit'],
  lcrit_alarm: [CRITICAL_LOW, 'lcrit'],
  max_alarm: [HIGH, 'max'],
  min_alarm: [LOW, 'min'],
};

// An entry for a reading with nothing to judge, shared.
const unwatched = null;

const isSet = (limit) => !Number.isNaN(limit);

class Entry {
  constructor(device, reading, watch, listed) {
    this.device = device;
    this.reading = reading;
    this.listed = listed;  // named by the library: kept while absent
    const { limits, hysteresis } = watch;
    this.limits = limits;
    // NaN where a limit is absent: every comparison with it is false.
    this.lcrit = limits.lcrit ?? NaN;
    this.min = limits.min ?? NaN;
    this.max = limits.max ?? NaN;
    this.crit = limits.crit ?? NaN;
    this.emergency = limits.emergency ?? NaN;
    this.lcritHysteresis = hysteresis.lcrit ?? 0;
    this.minHysteresis = hysteresis.min ?? 0;
    this.maxHysteresis = hysteresis.max ?? 0;
    this.critHysteresis = hysteresis.crit ?? 0;
    this.emergencyHysteresis = hysteresis.emergency ?? 0;
    this.flags = Object.entries(watch.flags);
    // A chip's plain "alarm" flag names no side: a fan's is about its
    // minimum; otherwise the side that has limits, the nearer one if both.
    const upper = isSet(this.max) || isSet(this.crit) || isSet(this.emergency);
    const lower = isSet(this.min) || isSet(this.lcrit);
    this.alarmSide = watch.unit === 'RPM' || (lower && !upper) ? 'low' : upper && lower ? 'nearest' : 'high';
    this.code = OK;
    this.limitName = null;
    this.flag = null;
    this.value = null;
    this.seen = 0;  // the walk that last found it
    this.decided = null;  // the limit that the last judge* call went by
  }

  limitOf(name) {
    return name === null || !isSet(this[name]) ? null : this[name];
  }

  // The state of a numeric value: enter at a limit, leave only past the
  // limit minus (for lower limits plus) its hysteresis.
  judgeValue(value) {
    const up = this.code === CRITICAL_HIGH || this.code === HIGH ? upperRank[this.limitName] ?? 0 : 0;
    const low = this.code === CRITICAL_LOW || this.code === LOW ? lowerRank[this.limitName] ?? 0 : 0;
    if (value >= this.emergency - (up >= 3 ? this.emergencyHysteresis : 0)) return this.#decide('emergency', CRITICAL_HIGH);
    if (value >= this.crit - (up >= 2 ? this.critHysteresis : 0)) return this.#decide('crit', CRITICAL_HIGH);
    if (value <= this.lcrit + (low >= 2 ? this.lcritHysteresis : 0)) return this.#decide('lcrit', CRITICAL_LOW);
    if (value >= this.max - (up >= 1 ? this.maxHysteresis : 0)) return this.#decide('max', HIGH);
    if (value <= this.min + (low >= 1 ? this.minHysteresis : 0)) return this.#decide('min', LOW);
    return this.#decide(null, OK);
  }

  // The state a set flag gives.
  judgeFlag(name, value) {
    if (name !== 'alarm') {
      const [code, limitName] = flagStates[name] ?? [OK, null];
      return this.#decide(limitName, code);
    }
    const low = this.alarmSide === 'low'
      || (this.alarmSide === 'nearest' && typeof value === 'number' && Math.abs(value - this.min) < Math.abs(this.max - value));
    return low ? this.#decide('min', LOW) : this.#decide('max', HIGH);
  }

  #decide(limitName, code) {
    this.decided = limitName;
    return code;
  }
}

/**
 * Alarm states of the readings of one library. `limits` answers
 * watchOf(device, reading) (a reading's merged limits, see js/limits.js, or
 * null) and listed() (the readings the library itself names); it is asked
 * once per reading, and again after setLimits.
 */
class Alarms {
  #limits;
  #entries = new Map();  // device -> Map of reading -> Entry or unwatched
  #watched = new Set();
  #listedPending = true;
  #carried = null;  // states kept across setLimits, by device and reading
  #walk = 0;
  #counts = { low: 0, high: 0, critical: 0, fault: 0 };
  #events = 0;

  constructor(limits) {
    this.#limits = limits;
  }

  /**
   * New limits (a restart of the library, a reloaded file). States are kept:
   * the next update judges each reading by its new limits, and a reading
   * that has none any more leaves its alarm for ok.
   */
  setLimits(limits) {
    // Two calls before an update carry the first one's states too.
    this.#carried ??= new Map();
    for (const entry of this.#watched) {
      if (entry.code === OK) continue;
      if (!this.#carried.has(entry.device)) this.#carried.set(entry.device, new Map());
      this.#carried.get(entry.device).set(entry.reading, entry);
    }
    this.#limits = limits;
    this.#entries.clear();
    this.#watched.clear();
    this.#listedPending = true;
  }

  /**
   * Judges one walk's snapshot; returns the transitions, each
   * { device, reading, value, state, previous, limit, limitName, flag }.
   */
  update(snapshot) {
    const walk = ++this.#walk;
    const events = [];
    if (this.#listedPending) this.#addListed();
    const devices = snapshot !== null && typeof snapshot === 'object' ? snapshot : {};
    for (const device in devices) {
      const readings = devices[device];
      if (readings === null || typeof readings !== 'object') continue;
      let byReading = this.#entries.get(device);
      if (byReading === undefined) this.#entries.set(device, (byReading = new Map()));
      let count = 0;
      for (const reading in readings) {
        count++;
        let entry = byReading.get(reading);
        if (entry === undefined) entry = this.#add(byReading, device, reading, false);
        if (entry !== unwatched) this.#judge(entry, readings[reading], readings, walk, events);
      }
      // Keys seen once and gone since would pile up over a long run.
      if (byReading.size > 2 * count + 64) this.#prune(byReading, readings);
    }
    if (this.#entries.size > 2 * Object.keys(devices).length + 64) this.#pruneDevices(devices);
    for (const entry of this.#watched) {
      if (entry.seen !== walk) this.#judgeAbsent(entry, devices[entry.device], walk, events);
    }
    if (this.#carried !== null) this.#dropCarried(devices, events);
    this.#events += events.length;
    return events;
  }

  /** A reading's state: 'ok', 'low', 'high', 'critical' or 'fault'. */
  stateOf(device, reading) {
    const entry = this.#entries.get(device)?.get(reading);
    return entry ? stateNames[entry.code] : 'ok';
  }

  /**
   * Readings in each state but ok, all of them (inAlarm), the readings with
   * limits or flags followed (watched), and the transitions so far (events).
   */
  get stats() {
    const { low, high, critical, fault } = this.#counts;
    return { low, high, critical, fault, inAlarm: low + high + critical + fault, watched: this.#watched.size, events: this.#events };
  }

  /** Every reading in alarm: { device, reading, state, value, limit, limitName, flag }. */
  inAlarm() {
    const found = [];
    for (const entry of this.#watched) {
      if (entry.code !== OK) found.push({ ...summary(entry), value: entry.value });
    }
    return found;
  }

  /**
   * Every reading followed, in alarm or not, as inAlarm gives them and with
   * its merged limits ({ min, max, ... }, in the reading's unit).
   */
  readings() {
    return Array.from(this.#watched, (entry) => ({ ...summary(entry), value: entry.value, limits: entry.limits }));
  }

  #addListed() {
    this.#listedPending = false;
    for (const [device, reading] of this.#limits.listed?.() ?? []) {
      let byReading = this.#entries.get(device);
      if (byReading === undefined) this.#entries.set(device, (byReading = new Map()));
      if (!byReading.has(reading)) this.#add(byReading, device, reading, true);
    }
  }

  #add(byReading, device, reading, listed) {
    const watch = this.#limits.watchOf(device, reading);
    const entry = watch ? new Entry(device, reading, watch, listed) : unwatched;
    byReading.set(reading, entry);
    if (entry === unwatched) return entry;
    this.#watched.add(entry);
    const carried = this.#carried?.get(device)?.get(reading);
    if (carried) {
      this.#carried.get(device).delete(reading);
      entry.code = carried.code;
      entry.limitName = carried.limitName;
      entry.flag = carried.flag;
      entry.value = carried.value;
    }
    return entry;
  }

  #judge(entry, value, readings, walk, events) {
    entry.seen = walk;
    const number = typeof value === 'number' ? value : null;
    let code = number === null ? OK : entry.judgeValue(number);
    let limitName = entry.decided;
    let flag = null;
    for (const [name, key] of entry.flags) {
      if (readings[key] !== 'Yes') continue;
      const flagCode = entry.judgeFlag(name, number);
      if (severity[flagCode] > severity[code]) {
        code = flagCode;
        limitName = entry.decided;
        flag = name;
      }
    }
    // No number and no flag set (a value the library gave as NaN, a Yes/No
    // reading): nothing to judge by, the state stays.
    if (number === null && code === OK) return;
    this.#move(entry, code, limitName, flag, number, events);
  }

  // A watched reading missing from this walk. A flag set can still tell (a
  // faulty channel has no value); without one, the reading is gone and
  // leaves its alarm.
  #judgeAbsent(entry, readings, walk, events) {
    if (readings !== null && typeof readings === 'object' && entry.flags.some(([, key]) => readings[key] === 'Yes')) {
      this.#judge(entry, undefined, readings, walk, events);
      return;
    }
    if (entry.code !== OK) {
      events.push({ ...summary(entry), value: null, state: 'gone', previous: stateNames[entry.code] });
      this.#count(entry.code, -1);
    }
    entry.code = OK;
    entry.limitName = null;
    entry.flag = null;
    entry.value = null;
    if (!entry.listed) {
      this.#watched.delete(entry);
      this.#entries.get(entry.device)?.delete(entry.reading);
    }
  }

  #move(entry, code, limitName, flag, value, events) {
    entry.value = value;
    const previous = entry.code;
    if (stateNames[code] === stateNames[previous]) {
      entry.code = code;
      entry.limitName = limitName;
      entry.flag = flag;
      return;
    }
    // Leaving for ok tells the limit it left.
    const left = code === OK ? { limitName: entry.limitName, flag: entry.flag } : { limitName, flag };
    entry.code = code;
    entry.limitName = limitName;
    entry.flag = flag;
    this.#count(previous, -1);
    this.#count(code, 1);
    events.push({
      device: entry.device, reading: entry.reading, value, state: stateNames[code], previous: stateNames[previous],
      limit: entry.limitOf(left.limitName), limitName: left.limitName, flag: left.flag,
    });
  }

  #count(code, by) {
    if (code !== OK) this.#counts[stateNames[code]] += by;
  }

  // Readings whose limits went away with setLimits leave their alarms: for
  // ok where they are still there, as gone where they are not.
  #dropCarried(devices, events) {
    for (const byReading of this.#carried.values()) {
      for (const entry of byReading.values()) {
        this.#count(entry.code, -1);
        const readings = devices[entry.device];
        const present = readings !== null && typeof readings === 'object' && entry.reading in readings;
        const value = present && typeof readings[entry.reading] === 'number' ? readings[entry.reading] : null;
        events.push({ ...summary(entry), value, state: present ? 'ok' : 'gone', previous: stateNames[entry.code] });
      }
    }
    this.#carried = null;
  }

  // Watched readings that went away are dropped as they go (#judgeAbsent);
  // the others only here.
  #prune(byReading, readings) {
    for (const [reading, entry] of byReading) {
      if (entry === unwatched && !(reading in readings)) byReading.delete(reading);
    }
  }

  #pruneDevices(devices) {
    for (const [device, byReading] of this.#entries) {
      if (device in devices) continue;
      if ([...byReading.values()].every((entry) => entry === unwatched)) this.#entries.delete(device);
    }
  }
}

function summary(entry) {
  return {
    device: entry.device, reading: entry.reading, state: stateNames[entry.code],
    limit: entry.limitOf(entry.limitName), limitName: entry.limitName, flag: entry.flag,
  };
}

module.exports = { Alarms, alarmStates: ['ok', 'low', 'high', 'critical', 'fault'] };
