'use strict';
// The Prometheus text exposition (version 0.0.4) of a sampler's snapshots,
// rendered at most once per walk, when a scrape first asks, and served as it
// is to every scrape until the next walk.
const zlib = require('node:zlib');
const { filterSnapshot } = require('./filter');

const contentType = 'text/plain; version=0.0.4; charset=utf-8';

// A reading's unit as the table shows it, and the base unit Prometheus
// prefers with the factor from the one to the other.
const baseUnits = new Map([
  ['°C', ['celsius', 1]],
  ['K', ['kelvin', 1]],
  ['V', ['volts', 1]],
  ['mV', ['volts', 1e-3]],
  ['A', ['amperes', 1]],
  ['mA', ['amperes', 1e-3]],
  ['W', ['watts', 1]],
  ['mW', ['watts', 1e-3]],
  ['J', ['joules', 1]],
  ['Hz', ['hertz', 1]],
  ['kHz', ['hertz', 1e3]],
  ['MHz', ['hertz', 1e6]],
  ['GHz', ['hertz', 1e9]],
  ['B', ['bytes', 1]],
  ['KiB', ['bytes', 1024]],
  ['MiB', ['bytes', 1048576]],
  ['GiB', ['bytes', 1073741824]],
  ['KB', ['bytes', 1e3]],
  ['MB', ['bytes', 1e6]],
  ['GB', ['bytes', 1e9]],
  ['TB', ['bytes', 1e12]],
  ['KB/s', ['bytes_per_second', 1e3]],
  ['MB/s', ['bytes_per_second', 1e6]],
  ['GB/s', ['bytes_per_second', 1e9]],
  ['RPM', ['rpm', 1]],
  ['%', ['percent', 1]],
]);

/**
 * The unit label and the factor for a unit text; a unit without a base form
 * is kept as it is (an empty one too).
 */
function baseUnit(unit) {
  const known = baseUnits.get(unit);
  return known === undefined ? { unit, factor: 1 } : { unit: known[0], factor: known[1] };
}

function escapeLabelValue(text) {
  return text.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n');
}

function formatValue(value) {
  if (Number.isNaN(value)) return 'NaN';
  if (value === Infinity) return '+Inf';
  if (value === -Infinity) return '-Inf';
  return String(value);
}

function family(name, type, help) {
  return `# HELP ${name} ${help}\n# TYPE ${name} ${type}\n`;
}

const valueFamily = family('rigtap_sensor_value', 'gauge',
  'A numeric reading of a device, in the base unit its unit label names (NaN where the library reported none).');
const stateFamily = family('rigtap_sensor_state', 'gauge', 'A Yes/No reading of a device: 1 for Yes, 0 for No.');

/**
 * The readings of a snapshot as the two sensor families, as UTF-8 bytes;
 * units through `unitOf(device, reading)`. A reading the library gave as NaN
 * or an infinity is null in the snapshot and NaN here.
 */
function renderReadings(snapshot, unitOf) {
  // Bytes device by device: the device label on every line can make the
  // whole longer than a JavaScript string may be, from a snapshot far shorter.
  const values = [Buffer.from(valueFamily)];
  const states = [Buffer.from(stateFamily)];
  for (const [device, readings] of Object.entries(snapshot ?? {})) {
    const deviceLabel = `device="${escapeLabelValue(device)}"`;
    let deviceValues = '';
    let deviceStates = '';
    for (const [reading, value] of Object.entries(readings ?? {})) {
      const labels = `${deviceLabel},sensor="${escapeLabelValue(reading)}"`;
      if (value === 'Yes' || value === 'No') {
        deviceStates += `rigtap_sensor_state{${labels}} ${value === 'Yes' ? 1 : 0}\n`;
        continue;
      }
      const { unit, factor } = baseUnit(unitOf(device, reading));
      const number = value === null ? NaN : value * factor;
      deviceValues += `rigtap_sensor_value{${labels},unit="${escapeLabelValue(unit)}"} ${formatValue(number)}\n`;
    }
    values.push(Buffer.from(deviceValues));
    states.push(Buffer.from(deviceStates));
  }
  return Buffer.concat([...values, ...states]);
}

function renderHealth({ walks, errors, up }, latest) {
  return family('rigtap_up', 'gauge', '1 while the monitoring library is started and its last walk succeeded, 0 otherwise.')
    + `rigtap_up ${up ? 1 : 0}\n`
    + family('rigtap_walk_duration_seconds', 'gauge', 'How long the last successful walk of every device took.')
    + (latest ? `rigtap_walk_duration_seconds ${formatValue(latest.durationMs / 1000)}\n` : '')
    + family('rigtap_last_walk_timestamp_seconds', 'gauge', 'When the last successful walk ended, in seconds since the epoch.')
    + (latest ? `rigtap_last_walk_timestamp_seconds ${formatValue(latest.time / 1000)}\n` : '')
    + family('rigtap_walks_total', 'counter', 'Walks tried since the exporter started.')
    + `rigtap_walks_total ${walks}\n`
    + family('rigtap_walk_errors_total', 'counter', 'Walks that failed since the exporter started.')
    + `rigtap_walk_errors_total ${errors}\n`;
}

// Below this a page is compressed at once on the JavaScript thread (about
// 1.5 ms for the 400 kB of 64 devices); a longer one on the worker pool.
const syncGzipBytes = 1 << 20;
// The fastest level: a quarter of the time of the default one, for a page
// a fifth longer (42 kB against 33 kB at 64 devices).
const gzipOptions = { level: 1 };

function compress(body) {
  if (body.length <= syncGzipBytes) {
    try {
      return Promise.resolve(zlib.gzipSync(body, gzipOptions));
    } catch {
      return Promise.resolve(null);
    }
  }
  return new Promise((resolve) => zlib.gzip(body, gzipOptions, (error, gzipped) => resolve(error ? null : gzipped)));
}

/**
 * The exposition of a sampler's last walk, made when a scrape first asks
 * for it after the walk and then served as it is: walks that no scrape reads
 * render nothing. While the library is down, the readings are left out
 * rather than shown stale as if they were fresh.
 */
class MetricsPage {
  #sampler;
  #keep;
  // { body, gzipped } of the last walk once a scrape asked; gzipped once one asked for gzip.
  #page = null;
  #forget = () => {
    this.#page = null;
  };

  /**
   * @param {import('../index').SnapshotSource} sampler
   * @param {object} [options] keep: (device, reading) -> whether the page shows it (js/filter.js), or null for all
   */
  constructor(sampler, { keep = null } = {}) {
    this.#sampler = sampler;
    this.#keep = keep;
    sampler.on('snapshot', this.#forget);
    sampler.on('walkerror', this.#forget);
  }

  #current() {
    if (this.#page !== null) return this.#page;
    const stats = this.#sampler.stats;
    const latest = this.#sampler.latest;
    const health = Buffer.from(renderHealth(stats, latest));
    const body = stats.up && latest
      ? Buffer.concat([renderReadings(filterSnapshot(latest.snapshot, this.#keep), (d, r) => this.#sampler.unitOf(d, r)), health]) : health;
    this.#page = { body, gzipped: null };
    return this.#page;
  }

  /** The exposition as UTF-8 bytes, ready to send. */
  get body() {
    return this.#current().body;
  }

  /** The same, gzip-compressed (a promise; null if compressing failed). */
  get gzipped() {
    const page = this.#current();
    page.gzipped ??= compress(page.body);
    return page.gzipped;
  }

  get contentType() {
    return contentType;
  }

  /** Stops following the sampler: the page stays what it was. */
  close() {
    this.#current();
    this.#sampler.off('snapshot', this.#forget);
    this.#sampler.off('walkerror', this.#forget);
  }
}

module.exports = { MetricsPage, baseUnit, contentType, renderReadings, escapeLabelValue };
