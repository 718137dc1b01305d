'use strict';
// The Prometheus text exposition (version 0.0.4) of a sampler's snapshots,
// rendered once per walk and served as it is to every scrape.
const { performance } = require('node:perf_hooks');
const zlib = require('node:zlib');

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
 * Each device's lines of the two sensor families, as UTF-8 bytes:
 * { values, states }. Bytes device by device: the device label on every
 * line can make the whole longer than a JavaScript string may be, from a
 * snapshot far shorter.
 */
function* deviceLines(snapshot, unitOf) {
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
    yield { values: Buffer.from(deviceValues), states: Buffer.from(deviceStates) };
  }
}

/**
 * Renders the readings of a snapshot as the two sensor families in slices
 * of about `sliceMs` of the JavaScript thread each, the first one at once:
 * `done(parts)` gets the bytes as a list of buffers, synchronously when
 * they took one slice. Answers a function that cancels what is left.
 * Units through `unitOf(device, reading)`; a reading the library gave as
 * NaN or an infinity is null in the snapshot and NaN here.
 */
function renderReadingsInSlices(snapshot, unitOf, sliceMs, done) {
  const devices = deviceLines(snapshot, unitOf);
  const values = [Buffer.from(valueFamily)];
  const states = [Buffer.from(stateFamily)];
  let cancelled = false;
  let pending = null;
  const slice = () => {
    pending = null;
    const ends = performance.now() + sliceMs;
    for (let next = devices.next(); !next.done; next = devices.next()) {
      values.push(next.value.values);
      states.push(next.value.states);
      if (performance.now() >= ends) {
        pending = setImmediate(slice);
        return;
      }
    }
    if (!cancelled) done([...values, ...states]);
  };
  slice();
  return () => {
    cancelled = true;
    clearImmediate(pending);
  };
}

/** The readings of a snapshot as the two sensor families, as UTF-8 bytes, at once. */
function renderReadings(snapshot, unitOf) {
  let bytes;
  renderReadingsInSlices(snapshot, unitOf, Infinity, (parts) => { bytes = Buffer.concat(parts); });
  return bytes;
}

function renderHealth({ walks, errors }, { up }, latest) {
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

// How long the JavaScript thread renders readings before it lets other
// work run: a very large snapshot is rendered over several turns.
const renderSliceMs = 8;

/**
 * The exposition of a sampler, kept current: the readings are rendered
 * again after every walk, and the rest whenever the sampler's health or
 * counts change, so that rigtap_up always says what /healthz does. While
 * the library is down, the readings are left out rather than shown stale
 * as if they were fresh, and after it comes back they are left out until
 * the first new walk is rendered (at once unless the snapshot is very large).
 */
class MetricsPage {
  #sampler;
  #readings = null; // { latest, parts } of the last walk rendered
  #cancelRender = () => {};
  #body;
  #gzipped = null;

  #onSnapshot = (latest) => {
    this.#cancelRender();
    this.#cancelRender = renderReadingsInSlices(latest.snapshot, (d, r) => this.#sampler.unitOf(d, r), renderSliceMs, (parts) => {
      this.#readings = { latest, parts };
      this.#compose();
    });
  };

  #onHealth = ({ up }) => {
    if (!up) {
      this.#cancelRender();
      this.#readings = null;
    }
    this.#compose();
  };

  #compose = () => {
    const health = this.#sampler.health;
    const readings = health.up ? this.#readings : null;
    const counts = Buffer.from(renderHealth(this.#sampler.stats, health, readings?.latest ?? this.#sampler.latest));
    this.#body = readings ? Buffer.concat([...readings.parts, counts]) : counts;
    this.#gzipped = null;
  };

  /** @param {import('../index').SnapshotSource} sampler */
  constructor(sampler) {
    this.#sampler = sampler;
    if (sampler.health.up && sampler.latest) this.#onSnapshot(sampler.latest);
    this.#compose();
    sampler.on('snapshot', this.#onSnapshot);
    sampler.on('health', this.#onHealth);
    sampler.on('walkerror', this.#compose);
  }

  /** The exposition as UTF-8 bytes, ready to send. */
  get body() {
    return this.#body;
  }

  /** The same, gzip-compressed off the JavaScript thread when first asked for (null if compressing failed). */
  get gzipped() {
    const body = this.#body;
    this.#gzipped ??= new Promise((resolve) => zlib.gzip(body, (error, gzipped) => resolve(error ? null : gzipped)));
    return this.#gzipped;
  }

  get contentType() {
    return contentType;
  }

  close() {
    this.#cancelRender();
    this.#sampler.off('snapshot', this.#onSnapshot);
    this.#sampler.off('health', this.#onHealth);
    this.#sampler.off('walkerror', this.#compose);
  }
}

module.exports = { MetricsPage, baseUnit, contentType, renderReadings, escapeLabelValue };
