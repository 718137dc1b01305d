'use strict';
// The dashboard's board: every reading the session has seen keeps its place
// in a layout (device, name, unit, limits, whether it is still reported), and
// each snapshot is laid onto it, so that updates carry values, session
// extremes and alarm states by place only. Its messages (js/dashboard/messages.js) are built at most
// once per snapshot, whatever the number of pages. Taking a snapshot and
// making its messages are also steps of generators, for runInSlices
// (js/slices.js): a very large snapshot is laid on over several turns of the
// event loop. Nothing here does I/O.
const { keptReadings } = require('../filter');
const { runAtOnce } = require('../slices');
const { eventOfJson, events, updateKeys: keys } = require('./messages');

// Past this share of changed values a whole array is shorter than pairs.
const deltaShare = 0.4;

// The work between two pauses of the steps: readings laid on or compared,
// items of an array written, devices of the layout written.
const readingsPerStep = 1024;
const itemsPerStep = 8192;
const devicesPerStep = 16;

const sameNumber = (a, b) => a === b || (Number.isNaN(a) && Number.isNaN(b));

const limitNames = ['lcrit', 'min', 'max', 'crit', 'emergency'];

// A reading's limits as the layout carries them: those set, or null.
function wireLimits(limits) {
  if (!limits) return null;
  let found = null;
  for (const name of limitNames) {
    if (typeof limits[name] === 'number' && Number.isFinite(limits[name])) (found ??= {})[name] = limits[name];
  }
  return found;
}

const sameLimits = (a, b) => a === b || (a !== null && b !== null && limitNames.every((name) => a[name] === b[name]));

// JSON has no NaN or infinities: the page shows null as "n/a".
const wire = (value) => (typeof value === 'number' && !Number.isFinite(value) ? null : value);

/**
 * The JSON text of `data` (an object of plain members, none undefined) as
 * JSON.stringify writes it, its arrays `perStep` items at a time.
 */
function* jsonSteps(data, perStep) {
  const members = [];
  for (const [key, value] of Object.entries(data)) {
    let text;
    if (Array.isArray(value) && value.length > perStep) {
      const parts = [];
      for (let start = 0; start < value.length; start += perStep) {
        parts.push(JSON.stringify(value.slice(start, start + perStep)).slice(1, -1));
        yield;
      }
      text = `[${parts.join(',')}]`;
    } else {
      text = JSON.stringify(value);
    }
    members.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${members.join(',')}}`;
}

class Board {
  /** @type {import('../sampler').SnapshotSource} */
  #sampler;
  #catalogue;
  #shows;
  #layoutId = 0;
  #takes = 0; // what a take saw is marked with its number
  #devices = new Map(); // name -> { gone, seen, readings: Map(name -> place) }
  #entries = []; // { device, name, unit, state, gone, seen, limits, source }, by place
  #values = [];
  #extremes = []; // min, max per place
  #alarms = []; // alarm state per place
  #changedValues = [];
  #changedExtremes = [];
  #changedAlarms = [];
  #sequence = -1;
  #previousSequence = -1;
  #time = 0;
  #messages = {}; // layout, delta, full: each made once per snapshot

  /**
   * @param {import('../sampler').SnapshotSource} sampler whose units and extremes the board shows
   * @param {object} [options] shows: (device, reading) -> whether the board shows it (js/filter.js), or null for all
   */
  constructor(sampler, { shows = null } = {}) {
    this.#sampler = sampler;
    this.#catalogue = sampler.catalogue;
    this.#shows = shows;
  }

  /** Changes whenever a reading or device appears, goes, or changes its unit. */
  get layoutId() {
    return this.#layoutId;
  }

  /** The sequence of the snapshot laid on last; -1 before the first. */
  get sequence() {
    return this.#sequence;
  }

  /** Lays a sampler walk's snapshot onto the layout at once; answers whether the layout changed. */
  take(walk) {
    return runAtOnce(this.takeSteps(walk));
  }

  /**
   * take() in steps; what the generator returns is what take() answers.
   * The layout changes as the steps run and the rest at the last one, so
   * messagesFor must not be asked in between. What the sampler says of a
   * reading (unit, limits, extremes, alarm) is read as the steps run: a walk
   * that ends meanwhile shows through there until the board takes it.
   */
  *takeSteps({ sequence, time, snapshot }) {
    const take = ++this.#takes;
    const values = new Array(this.#entries.length).fill(null);
    // The library lists its units again at every start.
    const unitsChanged = yield* this.#retakeUnits();
    const placed = yield* this.#placeReadings(snapshot ?? {}, take, values);
    const devicesGone = this.#markGoneDevices(take);
    const compared = yield* this.#compare(take, values);
    const layoutChanged = unitsChanged || placed || devicesGone || compared.layoutChanged;
    if (layoutChanged) this.#layoutId++;
    this.#values = values;
    this.#extremes = compared.extremes;
    this.#alarms = compared.alarms;
    this.#changedValues = compared.changedValues;
    this.#changedExtremes = compared.changedExtremes;
    this.#changedAlarms = compared.changedAlarms;
    this.#previousSequence = this.#sequence;
    this.#sequence = sequence;
    this.#time = typeof time === 'number' ? time : Number(time);
    this.#messages = {};
    return layoutChanged;
  }

  // Each reading's unit again, when the sampler has a new catalogue; returns whether one changed.
  *#retakeUnits() {
    if (this.#sampler.catalogue === this.#catalogue) return false;
    this.#catalogue = this.#sampler.catalogue;
    let changed = false;
    const entries = this.#entries;
    for (let place = 0; place < entries.length; place++) {
      if (this.#updateUnit(entries[place])) changed = true;
      if ((place + 1) % readingsPerStep === 0) yield;
    }
    return changed;
  }

  // The snapshot's readings into their places of `values`, new ones given a
  // place; returns whether the layout changed.
  *#placeReadings(devices, take, values) {
    let changed = false;
    let count = 0;
    for (const deviceName of Object.keys(devices)) {
      const readings = keptReadings(deviceName, devices[deviceName], this.#shows);
      if (readings === undefined) continue;
      let device = this.#devices.get(deviceName);
      if (!device || device.gone) changed = true;
      if (!device) this.#devices.set(deviceName, (device = { gone: false, seen: take, readings: new Map() }));
      device.gone = false;
      device.seen = take;
      for (const name of Object.keys(readings ?? {})) {
        // A chip's alarm and fault flags show as the state of their reading.
        if (this.#sampler.isFlag?.(deviceName, name)) continue;
        const value = readings[name];
        const { place, layoutChanged } = this.#placeOf(device, deviceName, name, typeof value === 'string', take);
        if (layoutChanged) changed = true;
        values[place] = typeof value === 'string' ? value === 'Yes' : wire(value);
        if (++count % readingsPerStep === 0) yield;
      }
    }
    return changed;
  }

  // The place of one reading, seen in walk `take`: { place, layoutChanged }.
  #placeOf(device, deviceName, name, state, take) {
    const entries = this.#entries;
    let place = device.readings.get(name);
    if (place === undefined) {
      place = entries.length;
      device.readings.set(name, place);
      const entry = { device: deviceName, name, unit: '', state, gone: false, seen: take, limits: null, source: null };
      entry.unit = this.#unitOf(entry);
      entries.push(entry);
      return { place, layoutChanged: true };
    }
    const entry = entries[place];
    let layoutChanged = entry.gone;
    entry.gone = false;
    // A reading can turn from Yes/No into a number, or back.
    if (entry.state !== state) {
      entry.state = state;
      if (this.#updateUnit(entry)) layoutChanged = true;
    }
    entry.seen = take;
    return { place, layoutChanged };
  }

  // Devices not in walk `take` are gone; returns whether one went.
  #markGoneDevices(take) {
    let changed = false;
    for (const device of this.#devices.values()) {
      if (!device.gone && device.seen !== take) {
        device.gone = true;
        changed = true;
      }
    }
    return changed;
  }

  // Every place's limits, alarm and extremes, and what changed since the
  // last walk: { extremes, alarms, changedValues, changedExtremes, changedAlarms, layoutChanged }.
  *#compare(take, values) {
    const entries = this.#entries;
    const previousValues = this.#values;
    const previousExtremes = this.#extremes;
    const previousAlarms = this.#alarms;
    const result = {
      extremes: new Array(entries.length * 2).fill(null), alarms: new Array(entries.length).fill('ok'),
      changedValues: [], changedExtremes: [], changedAlarms: [], layoutChanged: false,
    };
    const { extremes, alarms } = result;
    for (let place = 0; place < entries.length; place++) {
      const entry = entries[place];
      if (!entry.gone && entry.seen !== take) {
        entry.gone = true;
        result.layoutChanged = true;
      }
      if (this.#updateLimits(entry)) result.layoutChanged = true;
      // A reading that went leaves its alarm (js/alarms.js says 'gone').
      if (!entry.gone) alarms[place] = this.#sampler.alarmOf?.(entry.device, entry.name) ?? 'ok';
      const found = typeof values[place] !== 'boolean' ? this.#sampler.extremes(entry.device, entry.name) : undefined;
      if (found) {
        extremes[2 * place] = wire(found.min);
        extremes[2 * place + 1] = wire(found.max);
      } else if (entry.gone) {
        extremes[2 * place] = previousExtremes[2 * place] ?? null;
        extremes[2 * place + 1] = previousExtremes[2 * place + 1] ?? null;
      }
      if (entry.gone) values[place] = previousValues[place] ?? null;
      if (!sameNumber(values[place], previousValues[place])) result.changedValues.push(place, values[place]);
      const min = extremes[2 * place];
      const max = extremes[2 * place + 1];
      if (!sameNumber(min, previousExtremes[2 * place]) || !sameNumber(max, previousExtremes[2 * place + 1])) {
        result.changedExtremes.push(place, min, max);
      }
      if (alarms[place] !== (previousAlarms[place] ?? 'ok')) result.changedAlarms.push(place, alarms[place]);
      if ((place + 1) % readingsPerStep === 0) yield;
    }
    return result;
  }

  /**
   * What a page that has layout `layoutId` and the snapshot `sequence` needs
   * to be up to date: the layout if it changed, then what changed since the
   * previous snapshot where the page has that one (places never move, so
   * that is enough even across a new layout), else the whole snapshot.
   */
  messagesFor(layoutId, sequence) {
    const layout = layoutId === this.#layoutId ? '' : this.#message('layout');
    return layout + this.#message(sequence === this.#previousSequence ? 'delta' : 'full');
  }

  /**
   * Makes, in steps, every message that messagesFor gives the pages that
   * `pages()` lists ({ layoutId, sequence } each), listed again until none
   * is missing: a page that opens meanwhile is made for too.
   */
  *prepareSteps(pages) {
    for (let kind = this.#missingFor(pages()); kind !== null; kind = this.#missingFor(pages())) {
      this.#messages[kind] = yield* this.#messageSteps(kind);
    }
  }

  // The first message a page lacks that has not been made, or null.
  #missingFor(pages) {
    for (const { layoutId, sequence } of pages) {
      if (layoutId !== this.#layoutId && this.#messages.layout === undefined) return 'layout';
      const update = sequence === this.#previousSequence ? 'delta' : 'full';
      if (this.#messages[update] === undefined) return update;
    }
    return null;
  }

  #message(kind) {
    this.#messages[kind] ??= runAtOnce(this.#messageSteps(kind));
    return this.#messages[kind];
  }

  #messageSteps(kind) {
    if (kind === 'layout') return this.#layoutSteps();
    return kind === 'delta' ? this.#deltaSteps() : this.#fullSteps();
  }

  // Yes/No has no unit; a number, even one the library had none for, has.
  #unitOf({ device, name, state }) {
    return state ? '' : this.#sampler.unitOf(device, name);
  }

  /** Sets an entry's unit again; answers whether it changed. */
  #updateUnit(entry) {
    const unit = this.#unitOf(entry);
    if (unit === entry.unit) return false;
    entry.unit = unit;
    return true;
  }

  /** Reads an entry's limits again (Yes/No readings have none); answers whether they changed. */
  #updateLimits(entry) {
    const source = entry.state ? null : this.#sampler.limitsOf?.(entry.device, entry.name) ?? null;
    if (source === entry.source) return false;
    entry.source = source;
    const limits = wireLimits(source);
    if (sameLimits(limits, entry.limits)) return false;
    entry.limits = limits;
    return true;
  }

  *#layoutSteps() {
    const devices = [];
    for (const [name, device] of this.#devices) {
      devices.push({
        name,
        gone: device.gone,
        readings: [...device.readings.values()].map((place) => {
          const { name: reading, unit, gone, limits } = this.#entries[place];
          return limits ? [place, reading, unit, gone ? 1 : 0, limits] : [place, reading, unit, gone ? 1 : 0];
        }),
      });
      if (devices.length % devicesPerStep === 0) yield;
    }
    return eventOfJson(events.layout, yield* jsonSteps({ id: this.#layoutId, devices }, devicesPerStep));
  }

  /** All values and extremes, and the readings in alarm. */
  *#fullSteps() {
    const inAlarm = [];
    this.#alarms.forEach((state, place) => {
      if (state !== 'ok') inAlarm.push(place, state);
    });
    return eventOfJson(events.update, yield* jsonSteps({
      [keys.sequence]: this.#sequence, [keys.time]: this.#time, [keys.values]: this.#values, [keys.extremes]: this.#extremes,
      ...(inAlarm.length > 0 ? { [keys.alarms]: inAlarm } : {}),
    }, itemsPerStep));
  }

  /**
   * What changed since the previous snapshot: the values that moved (all of
   * them where that is shorter), the extremes that moved and the alarm
   * states that changed, if any.
   */
  *#deltaSteps() {
    const values = this.#changedValues.length / 2 > this.#values.length * deltaShare
      ? { [keys.values]: this.#values } : { [keys.changedValues]: this.#changedValues };
    return eventOfJson(events.update, yield* jsonSteps({
      [keys.sequence]: this.#sequence, [keys.time]: this.#time, ...values, [keys.changedExtremes]: this.#changedExtremes,
      ...(this.#changedAlarms.length > 0 ? { [keys.changedAlarms]: this.#changedAlarms } : {}),
    }, itemsPerStep));
  }
}

module.exports = { Board };
