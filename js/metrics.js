'use strict';
// The Prometheus text exposition (version 0.0.4) of a sampler's snapshots,
// rendered at most once per walk, when a scrape first asks, and served as it
// is to every scrape until the next walk.
const zlib = require('node:zlib');
const { filterSnapshot } = require('./filter');
const { runAtOnce, runInSlices, sliceMs } = require('./slices');
const { baseUnit } = require('./units');

const contentType = 'text/plain; version=0.0.4; charset=utf-8';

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

const noFlags = () => false;

/**
 * Each device's lines of the two sensor families, as UTF-8 bytes:
 * { values, states }. Bytes device by device: the device label on every
 * line can make the whole longer than a JavaScript string may be, from a
 * snapshot far shorter. Readings for which `isFlag(device, reading)` holds
 * are left out: they are alarm and fault flags, whose meaning is in
 * rigtap_sensor_alarm of the reading they are of.
 */
function* deviceLines(snapshot, unitOf, isFlag) {
  for (const [device, readings] of Object.entries(snapshot ?? {})) {
    const deviceLabel = `device="${escapeLabelValue(device)}"`;
    let deviceValues = '';
    let deviceStates = '';
    for (const [reading, value] of Object.entries(readings ?? {})) {
      const labels = `${deviceLabel},sensor="${escapeLabelValue(reading)}"`;
      if (value === 'Yes' || value === 'No') {
        if (isFlag(device, reading)) continue;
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

// The readings of a snapshot as the two sensor families, as a list of
// buffers, a device at each step (for runInSlices). Units through
// `unitOf(device, reading)`; a reading the library gave as NaN or an
// infinity is null in the snapshot and NaN here; flags as deviceLines leaves
// them out.
function* readingSteps(snapshot, unitOf, isFlag) {
  const values = [Buffer.from(valueFamily)];
  const states = [Buffer.from(stateFamily)];
  for (const lines of deviceLines(snapshot, unitOf, isFlag)) {
    values.push(lines.values);
    states.push(lines.states);
    yield;
  }
  return [...values, ...states];
}

/** The readings of a snapshot as the two sensor families, as UTF-8 bytes, at once. */
function renderReadings(snapshot, unitOf, isFlag = noFlags) {
  return Buffer.concat(runAtOnce(readingSteps(snapshot, unitOf, isFlag)));
}

const limitFamily = family('rigtap_sensor_limit', 'gauge',
  'A limit of a numeric reading, the library\'s or the limits file\'s, in the base unit its unit label names, as rigtap_sensor_value is.');
const alarmFamily = family('rigtap_sensor_alarm', 'gauge',
  'The alarm state of a reading that has limits or alarm flags: 1 for the state it is in, 0 for the others (all 0 while it is ok).');
const alarmStates = ['low', 'high', 'critical', 'fault'];

// The lines of one watched reading as bytes, made once for its limits (a new
// limits object after each start of the library) and once for each state it
// is in: a page renders them again as they are, without encoding them again.
class ReadingLines {
  constructor(device, reading, limits, source) {
    this.limits = limits;
    this.labels = `device="${escapeLabelValue(device)}",sensor="${escapeLabelValue(reading)}"`;
    let lines = '';
    if (limits !== undefined) {
      const { unit, factor } = baseUnit(source.unitOf(device, reading));
      const start = `rigtap_sensor_limit{${this.labels},unit="${escapeLabelValue(unit)}",limit="`;
      // Scaled as the value is, so that a value at its limit compares equal.
      for (const name in limits) lines += `${start}${name}"} ${formatValue(limits[name] * factor)}\n`;
    }
    this.limitLines = Buffer.from(lines);
    this.alarmLines = new Map();
  }

  alarmLinesOf(state) {
    let lines = this.alarmLines.get(state);
    if (lines === undefined) {
      lines = Buffer.from(alarmStates.map((each) => `rigtap_sensor_alarm{${this.labels},state="${each}"} ${each === state ? 1 : 0}\n`).join(''));
      this.alarmLines.set(state, lines);
    }
    return lines;
  }
}

// One device's lines: its readings' ReadingLines, and the bytes of the last
// render, kept while the same lines in the same states come again.
class DeviceLines {
  byReading = new Map();
  shown = [];  // ReadingLines and the alarm bytes of its state, in turn
  limits = Buffer.alloc(0);
  alarms = Buffer.alloc(0);

  // Joins the parts again only where a line changed.
  update(shown) {
    if (shown.length === this.shown.length && shown.every((part, i) => part === this.shown[i])) return;
    this.shown = shown;
    const limits = [];
    const alarms = [];
    for (let i = 0; i < shown.length; i += 2) {
      limits.push(shown[i].limitLines);
      alarms.push(shown[i + 1]);
    }
    this.limits = Buffer.concat(limits);
    this.alarms = Buffer.concat(alarms);
  }
}

/**
 * The limits and alarm states of a snapshot's readings as UTF-8 bytes in
 * parts to join, from
 * `source` (a Sampler: limitsOf, alarmOf, isWatched, unitOf). Limits are
 * in the reading's unit there and in its base unit here, so that a value and
 * its limit compare in PromQL; every reading watched has all four states.
 * `made` keeps the lines from one call to the next (device -> DeviceLines):
 * the limits stay from walk to walk, and states rarely change.
 */
function alarmParts(snapshot, source, made = new Map()) {
  const limits = [Buffer.from(limitFamily)];
  const alarms = [Buffer.from(alarmFamily)];
  for (const device in snapshot ?? {}) {
    const readings = snapshot[device] ?? {};
    let lines = made.get(device);
    if (lines === undefined) made.set(device, (lines = new DeviceLines()));
    const { byReading } = lines;
    const shown = [];
    let count = 0;
    for (const reading in readings) {
      count++;
      const watched = source.isWatched?.(device, reading);
      if (watched === false) continue;
      // A source may give null for no limits.
      const found = source.limitsOf(device, reading) ?? undefined;
      if (watched === undefined && found === undefined) continue;
      let readingLines = byReading.get(reading);
      if (readingLines === undefined || readingLines.limits !== found) {
        byReading.set(reading, (readingLines = new ReadingLines(device, reading, found, source)));
      }
      shown.push(readingLines, readingLines.alarmLinesOf(source.alarmOf(device, reading)));
    }
    lines.update(shown);
    limits.push(lines.limits);
    alarms.push(lines.alarms);
    // Readings seen once and gone since would pile up over a long run.
    if (byReading.size > 2 * count + 64) for (const reading of byReading.keys()) if (!(reading in readings)) byReading.delete(reading);
  }
  if (made.size > 2 * Object.keys(snapshot ?? {}).length + 64) for (const device of made.keys()) if (!(device in (snapshot ?? {}))) made.delete(device);
  return [...limits, ...alarms];
}

const unitOfSource = (source) => (device, reading) => source.unitOf(device, reading);
const isFlagOfSource = (source) => (source.isFlag ? (device, reading) => source.isFlag(device, reading) : noFlags);

// The sensor families of a source's snapshot, with the limits' and alarms'
// where the source knows them, as parts to join once; `made` as alarmParts
// takes it.
function snapshotParts(snapshot, source, made = new Map()) {
  const readings = renderReadings(snapshot, unitOfSource(source), isFlagOfSource(source));
  return source.limitsOf ? [readings, ...alarmParts(snapshot, source, made)] : [readings];
}

const renderSnapshot = (snapshot, source, made) => Buffer.concat(snapshotParts(snapshot, source, made));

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
 * The exposition of a sampler, made when a scrape first asks for it after a
 * walk or a change of health, and then served as it is: walks that no scrape
 * reads render nothing. The readings of a very large snapshot are rendered
 * over several turns of the event loop. rigtap_up says what the sampler's
 * health (and so /healthz) says when the page is made; while the library is
 * down the readings are left out rather than shown stale as if fresh.
 */
class MetricsPage {
  #sampler;
  #keep;
  #alarmLines = new Map();
  #readings = null; // { latest, parts } of the last walk rendered
  #rendering = null; // the promise of the readings under way, and their walk
  #page = null; // the promise of { body, gzipped } once a scrape asked
  #forget = () => {
    this.#page = null;
  };

  /**
   * @param {import('./sampler').SnapshotSource} sampler
   * @param {object} [options] keep: (device, reading) -> whether the page shows it (js/filter.js), or null for all
   */
  constructor(sampler, { keep = null } = {}) {
    this.#sampler = sampler;
    this.#keep = keep;
    sampler.on('snapshot', this.#forget);
    sampler.on('health', this.#forget);
    sampler.on('walkerror', this.#forget);
  }

  // The readings of `latest`, rendered once: at once for a snapshot of one
  // slice, else over several turns.
  #readingsOf(latest) {
    if (this.#readings?.latest === latest) return Promise.resolve(this.#readings.parts);
    if (this.#rendering?.latest === latest) return this.#rendering.parts;
    const sampler = this.#sampler;
    const snapshot = filterSnapshot(latest.snapshot, this.#keep);
    const parts = new Promise((resolve) => {
      runInSlices(readingSteps(snapshot, unitOfSource(sampler), isFlagOfSource(sampler)), sliceMs, (rendered) => {
        const alarms = sampler.limitsOf ? alarmParts(snapshot, sampler, this.#alarmLines) : [];
        this.#readings = { latest, parts: [...rendered, ...alarms] };
        this.#rendering = null;
        resolve(this.#readings.parts);
      });
    });
    this.#rendering ??= { latest, parts };
    return parts;
  }

  async #make() {
    const health = this.#sampler.health;
    const latest = this.#sampler.latest;
    const parts = health.up && latest ? await this.#readingsOf(latest) : [];
    const counts = Buffer.from(renderHealth(this.#sampler.stats, health, latest));
    const body = Buffer.concat([...parts, counts]);
    let gzipped = null;
    return { body, get gzipped() { return (gzipped ??= compress(body)); } };
  }

  /**
   * The page as it stands: a promise of { body, gzipped }, the exposition as
   * UTF-8 bytes and a promise of the same gzip-compressed (null if
   * compressing failed). After close() it stays the last one made.
   */
  current() {
    this.#page ??= this.#make();
    return this.#page;
  }

  get contentType() {
    return contentType;
  }

  /** Stops following the sampler: the page stays what it was. */
  close() {
    this.current();
    this.#sampler.off('snapshot', this.#forget);
    this.#sampler.off('health', this.#forget);
    this.#sampler.off('walkerror', this.#forget);
  }
}

module.exports = { MetricsPage, contentType, renderReadings, renderSnapshot, escapeLabelValue };
