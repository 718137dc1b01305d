'use strict';
// A stand-in for the sampler (js/sampler.js) whose readings all move on every
// walk, as a real machine's do and the stand-in library's cannot between two
// starts: for what the dashboard costs and does under a stream of changing
// snapshots. Devices as test/js/support/machines.js makes them; walk() takes one
// snapshot and emits it, its time one interval (or the given step) after the
// last. It has all of the interface the server and the dashboard read
// (SnapshotSource in index.d.ts): its history is a real store (js/history/)
// of every walk; its limits are the ones it is given, by device and reading,
// and a reading's alarm state is what its value gives against them, without
// hysteresis; its library has no unit catalogue and never fails.
const { EventEmitter } = require('node:events');
const { History } = require('../../../js/history');
const { unitFromName } = require('../../../js/units');

// Seeded, so every run moves the same values.
function makeRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

// The worst state a value is in against its limits, as js/alarms.js names them.
function stateAgainst(value, { lcrit, min, max, crit, emergency }) {
  if (value >= emergency || value >= crit || value <= lcrit) return 'critical';
  if (value >= max) return 'high';
  if (value <= min) return 'low';
  return 'ok';
}

class MovingSampler extends EventEmitter {
  /**
   * @param {object[]} devices [{ name, readings: [{ label, value, unit?, steady? }] }], read at
   *   every walk; a steady reading keeps its value (a Yes/No one its 'Yes' or 'No')
   * @param {object} [options] intervalMs; limits: { device: { reading: { min, max, crit, ... } } }
   */
  constructor(devices, { intervalMs = 1000, limits = {} } = {}) {
    super();
    this.intervalMs = intervalMs;
    this.devices = devices;
    this.limits = limits;
    this.random = makeRandom(devices.length);
    this.sequence = 0;
    this.time = Date.now();
    this.latest = null;
    this.catalogue = null;
    this.seen = new Map();
    this.history = new History({ intervalMs });
  }

  get stats() {
    return { walks: this.sequence, errors: 0, lastError: null, up: this.latest !== null };
  }

  get health() {
    this.health_ ??= { up: false, reason: 'no walk yet', since: Date.now() };
    return this.health_;
  }

  walk(stepMs = this.intervalMs) {
    const snapshot = {};
    for (const device of this.devices) {
      const readings = {};
      for (const { label, unit, value, steady = false } of device.readings) {
        if (unit === 'Yes/No') {
          readings[label] = steady ? value : this.random() < 0.5 ? 'Yes' : 'No';
          continue;
        }
        const moved = steady ? value : Math.round(value * (0.9 + 0.2 * this.random()) * 1000) / 1000;
        readings[label] = moved;
        const key = `${device.name}\n${label}`;
        const extremes = this.seen.get(key);
        if (!extremes) this.seen.set(key, { min: moved, max: moved });
        else {
          extremes.min = Math.min(extremes.min, moved);
          extremes.max = Math.max(extremes.max, moved);
        }
      }
      snapshot[device.name] = readings;
    }
    this.time += stepMs;
    this.latest = { sequence: this.sequence++, time: this.time, durationMs: 0, text: '', snapshot };
    this.history.record(this.latest);
    if (!this.health.up) {
      this.health_ = { up: true, reason: null, since: this.time };
      this.emit('health', this.health_);
    }
    this.emit('snapshot', this.latest);
  }

  extremes(device, reading) {
    return this.seen.get(`${device}\n${reading}`);
  }

  unitOf(device, reading) {
    return unitFromName(device, reading);
  }

  limitsOf(device, reading) {
    return this.limits[device]?.[reading] ?? null;
  }

  alarmOf(device, reading) {
    const limits = this.limitsOf(device, reading);
    const value = this.latest?.snapshot[device]?.[reading];
    return limits && typeof value === 'number' ? stateAgainst(value, limits) : 'ok';
  }
}

module.exports = { MovingSampler };
