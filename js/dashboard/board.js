'use strict';
// The dashboard's board: every reading the session has seen keeps its place
// in a layout (device, name, unit, limits, whether it is still reported), and
// each snapshot is laid onto it, so that updates carry values, session
// extremes and alarm states by place only. Its messages (js/dashboard/messages.js) are built at most
// once per snapshot, whatever the number of pages. Nothing here does I/O.
const { eventText, events, updateKeys: keys } = require('./messages');

// Past this share of changed values a whole array is shorter than pairs.
const deltaShare = 0.4;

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

class Board {
  /** @type {import('../../index').SnapshotSource} */
  #sampler;
  #catalogue;
  #layoutId = 0;
  #devices = new Map(); // name -> { gone, readings: Map(name -> place) }
  #entries = []; // { device, name, unit, state, gone, limits, source }, by place
  #values = [];
  #extremes = []; // min, max per place
  #alarms = []; // alarm state per place
  #changedValues = [];
  #changedExtremes = [];
  #changedAlarms = [];
  #sequence = -1;
  #previousSequence = -1;
  #time = 0;
  #messages = {};

  /** @param {import('../../index').SnapshotSource} sampler whose units and extremes the board shows */
  constructor(sampler) {
    this.#sampler = sampler;
    this.#catalogue = sampler.catalogue;
  }

  /** Changes whenever a reading or device appears, goes, or changes its unit. */
  get layoutId() {
    return this.#layoutId;
  }

  /** The sequence of the snapshot laid on last; -1 before the first. */
  get sequence() {
    return this.#sequence;
  }

  /** Lays a snapshot of the sampler onto the layout; answers whether the layout changed. */
  take({ sequence, time, snapshot }) {
    let layoutChanged = false;
    const seen = new Set();
    const devices = snapshot ?? {};
    const previousValues = this.#values;
    const previousExtremes = this.#extremes;
    const values = new Array(this.#entries.length).fill(null);
    // The library lists its units again at every start.
    if (this.#sampler.catalogue !== this.#catalogue) {
      this.#catalogue = this.#sampler.catalogue;
      for (const entry of this.#entries) if (this.#updateUnit(entry)) layoutChanged = true;
    }
    for (const [deviceName, readings] of Object.entries(devices)) {
      let device = this.#devices.get(deviceName);
      if (!device) {
        device = { gone: false, readings: new Map() };
        this.#devices.set(deviceName, device);
        layoutChanged = true;
      } else if (device.gone) {
        device.gone = false;
        layoutChanged = true;
      }
      for (const [name, value] of Object.entries(readings ?? {})) {
        // A chip's alarm and fault flags show as the state of their reading.
        if (this.#sampler.isFlag?.(deviceName, name)) continue;
        const state = typeof value === 'string';
        let place = device.readings.get(name);
        if (place === undefined) {
          place = this.#entries.length;
          device.readings.set(name, place);
          const entry = { device: deviceName, name, unit: '', state, gone: false, limits: null, source: null };
          entry.unit = this.#unitOf(entry);
          this.#entries.push(entry);
          layoutChanged = true;
        } else {
          const entry = this.#entries[place];
          if (entry.gone) {
            entry.gone = false;
            layoutChanged = true;
          }
          // A reading can turn from Yes/No into a number, or back.
          if (entry.state !== state) {
            entry.state = state;
            if (this.#updateUnit(entry)) layoutChanged = true;
          }
        }
        seen.add(place);
        values[place] = state ? value === 'Yes' : wire(value);
      }
    }
    for (const [deviceName, device] of this.#devices) {
      if (!device.gone && !Object.prototype.hasOwnProperty.call(devices, deviceName)) {
        device.gone = true;
        layoutChanged = true;
      }
    }
    this.#entries.forEach((entry, place) => {
      if (!entry.gone && !seen.has(place)) {
        entry.gone = true;
        layoutChanged = true;
      }
    });

    const extremes = new Array(this.#entries.length * 2).fill(null);
    const previousAlarms = this.#alarms;
    const alarms = new Array(this.#entries.length).fill('ok');
    this.#entries.forEach((entry, place) => {
      if (this.#updateLimits(entry)) layoutChanged = true;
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
    });

    this.#changedValues = [];
    values.forEach((value, place) => {
      if (!sameNumber(value, previousValues[place])) this.#changedValues.push(place, value);
    });
    this.#changedExtremes = [];
    for (let place = 0; place < this.#entries.length; place++) {
      const min = extremes[2 * place];
      const max = extremes[2 * place + 1];
      if (!sameNumber(min, previousExtremes[2 * place]) || !sameNumber(max, previousExtremes[2 * place + 1])) {
        this.#changedExtremes.push(place, min, max);
      }
    }
    this.#changedAlarms = [];
    alarms.forEach((state, place) => {
      if (state !== (previousAlarms[place] ?? 'ok')) this.#changedAlarms.push(place, state);
    });
    if (layoutChanged) this.#layoutId++;
    this.#values = values;
    this.#extremes = extremes;
    this.#alarms = alarms;
    this.#previousSequence = this.#sequence;
    this.#sequence = sequence;
    this.#time = typeof time === 'number' ? time : Number(time);
    this.#messages = {};
    return layoutChanged;
  }

  /**
   * What a page that has layout `layoutId` and the snapshot `sequence` needs
   * to be up to date: the layout if it changed, then what changed since the
   * previous snapshot where the page has that one (places never move, so
   * that is enough even across a new layout), else the whole snapshot.
   */
  messagesFor(layoutId, sequence) {
    const layout = layoutId === this.#layoutId ? '' : this.#layoutMessage();
    return layout + (sequence === this.#previousSequence ? this.#deltaMessage() : this.#fullMessage());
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

  #layoutMessage() {
    this.#messages.layout ??= eventText(events.layout, {
      id: this.#layoutId,
      devices: [...this.#devices].map(([name, device]) => ({
        name,
        gone: device.gone,
        readings: [...device.readings.values()].map((place) => {
          const { name: reading, unit, gone, limits } = this.#entries[place];
          return limits ? [place, reading, unit, gone ? 1 : 0, limits] : [place, reading, unit, gone ? 1 : 0];
        }),
      })),
    });
    return this.#messages.layout;
  }

  /** All values and extremes, and the readings in alarm. */
  #fullMessage() {
    if (!this.#messages.full) {
      const inAlarm = [];
      this.#alarms.forEach((state, place) => {
        if (state !== 'ok') inAlarm.push(place, state);
      });
      this.#messages.full = eventText(events.update, {
        [keys.sequence]: this.#sequence, [keys.time]: this.#time, [keys.values]: this.#values, [keys.extremes]: this.#extremes,
        ...(inAlarm.length > 0 ? { [keys.alarms]: inAlarm } : {}),
      });
    }
    return this.#messages.full;
  }

  /**
   * What changed since the previous snapshot: the values that moved (all of
   * them where that is shorter), the extremes that moved and the alarm
   * states that changed, if any.
   */
  #deltaMessage() {
    if (!this.#messages.delta) {
      const values = this.#changedValues.length / 2 > this.#values.length * deltaShare
        ? { [keys.values]: this.#values } : { [keys.changedValues]: this.#changedValues };
      this.#messages.delta = eventText(events.update, {
        [keys.sequence]: this.#sequence, [keys.time]: this.#time, ...values, [keys.changedExtremes]: this.#changedExtremes,
        ...(this.#changedAlarms.length > 0 ? { [keys.changedAlarms]: this.#changedAlarms } : {}),
      });
    }
    return this.#messages.delta;
  }
}

module.exports = { Board };
