'use strict';
// The exposition of a sampler's snapshots, in the Prometheus text format
// (0.0.4) or OpenMetrics 1.0.0 as a scrape asks, each rendered at most once
// per walk, when a scrape first asks for it, and served as it is to every
// scrape until the next walk. Both formats share the sample lines, rendered
// once; only the families' headers differ.
const zlib = require('node:zlib');
const {
  alarmFamily, escapeLabelValue, familyOf, formatValue, headerOf, inBaseUnit, limitFamilies, readingFamilies, sampleLine, stateFamily,
} = require('./families');
const { filterSnapshot } = require('./filter');
const { processFamilies } = require('./process-metrics');
const { runAtOnce, runInSlices, sliceMs } = require('./slices');

const formats = {
  text: { contentType: 'text/plain; version=0.0.4; charset=utf-8', end: Buffer.alloc(0) },
  openMetrics: { contentType: 'application/openmetrics-text; version=1.0.0; charset=utf-8', end: Buffer.from('# EOF\n') },
};
const contentType = formats.text.contentType;

/**
 * The format an Accept header asks for: 'openMetrics' where it names
 * application/openmetrics-text (version 1.0.0, or none) at least as highly
 * as the text format, 'text' otherwise (no header, * / *, text/plain).
 */
function formatFor(accept) {
  if (typeof accept !== 'string' || !/openmetrics/i.test(accept)) return 'text';
  let openMetrics = 0;
  let text = 0;
  for (const item of accept.split(',')) {
    const [type, ...parameters] = item.split(';').map((part) => part.trim().toLowerCase());
    const parameter = (name) => parameters.find((p) => p.startsWith(`${name}=`))?.slice(name.length + 1);
    const quality = parameter('q') === undefined ? 1 : Number(parameter('q')) || 0;
    const version = parameter('version');
    if (type === 'application/openmetrics-text' && (version === undefined || version === '1.0.0')) openMetrics = Math.max(openMetrics, quality);
    else if (type === 'text/plain' && (version === undefined || version === '0.0.4')) text = Math.max(text, quality);
  }
  return openMetrics > 0 && openMetrics >= text ? 'openMetrics' : 'text';
}

// Sample lines by family, as byte chunks in the order they came.
class FamilyChunks extends Map {
  add(family, text) {
    if (text === '') return;
    const chunk = Buffer.isBuffer(text) ? text : Buffer.from(text);
    const chunks = this.get(family);
    if (chunks === undefined) this.set(family, [chunk]);
    else chunks.push(chunk);
  }

  /** Each family of `order` that has lines, with its header in `format`, as a list of chunks. */
  inOrder(order, format) {
    const parts = [];
    for (const family of order) {
      const chunks = this.get(family);
      if (chunks !== undefined) parts.push(headerOf(family, format), ...chunks);
    }
    return parts;
  }
}

const noFlags = () => false;

/**
 * One device's sample lines of the reading families, in a Map of family to
 * text. Readings for which `isFlag(device, reading)` holds are left out:
 * they are alarm and fault flags, whose meaning is in rigtap_sensor_alarm of
 * the reading they are of.
 */
function deviceLines(device, readings, unitOf, isFlag) {
  const deviceLabel = `device="${escapeLabelValue(device)}"`;
  const lines = new Map();
  const add = (family, line) => lines.set(family, (lines.get(family) ?? '') + line);
  for (const [reading, value] of Object.entries(readings ?? {})) {
    const labels = `${deviceLabel},sensor="${escapeLabelValue(reading)}"`;
    if (value === 'Yes' || value === 'No') {
      if (!isFlag(device, reading)) add(stateFamily, `${stateFamily.name}{${labels}} ${value === 'Yes' ? 1 : 0}\n`);
      continue;
    }
    const step = familyOf(unitOf(device, reading));
    const unitLabel = step.unitLabel === null ? '' : `,unit="${escapeLabelValue(step.unitLabel)}"`;
    const number = value === null ? NaN : inBaseUnit(value, step);
    add(step.family.value, `${step.family.value.name}{${labels}${unitLabel}} ${formatValue(number)}\n`);
  }
  return lines;
}

// The readings of a snapshot as FamilyChunks, a device at each step (for
// runInSlices); bytes device by device: the device label on every line can
// make the whole longer than a JavaScript string may be, from a snapshot far
// shorter. Units through `unitOf(device, reading)`; a reading the library
// gave as NaN or an infinity is null in the snapshot and NaN here.
function* readingSteps(snapshot, unitOf, isFlag) {
  const chunks = new FamilyChunks();
  for (const [device, readings] of Object.entries(snapshot ?? {})) {
    for (const [family, text] of deviceLines(device, readings, unitOf, isFlag)) chunks.add(family, text);
    yield;
  }
  return chunks;
}

/** The reading families of a snapshot, as UTF-8 bytes in the text format, at once. */
function renderReadings(snapshot, unitOf, isFlag = noFlags) {
  return Buffer.concat(runAtOnce(readingSteps(snapshot, unitOf, isFlag)).inOrder(readingFamilies, 'text'));
}

const alarmStates = ['low', 'high', 'critical', 'fault'];

// The lines of one watched reading as bytes, made once for its limits (a new
// limits object after each start of the library) and once for each state it
// is in: a page renders them again as they are, without encoding them again.
class ReadingLines {
  constructor(device, reading, limits, source) {
    this.limits = limits;
    this.labels = `device="${escapeLabelValue(device)}",sensor="${escapeLabelValue(reading)}"`;
    const step = familyOf(source.unitOf(device, reading));
    this.limitFamily = step.family.limit;
    let lines = '';
    if (limits !== undefined) {
      const unitLabel = step.unitLabel === null ? '' : `,unit="${escapeLabelValue(step.unitLabel)}"`;
      const start = `${this.limitFamily.name}{${this.labels}${unitLabel},limit="`;
      // Scaled as the value is, so that a value at its limit compares equal.
      for (const name in limits) lines += `${start}${name}"} ${formatValue(inBaseUnit(limits[name], step))}\n`;
    }
    this.limitLines = Buffer.from(lines);
    this.alarmLines = new Map();
  }

  alarmLinesOf(state) {
    let lines = this.alarmLines.get(state);
    if (lines === undefined) {
      lines = Buffer.from(alarmStates.map((each) => `${alarmFamily.name}{${this.labels},state="${each}"} ${each === state ? 1 : 0}\n`).join(''));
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
  limits = new Map(); // limit family -> bytes
  alarms = Buffer.alloc(0);

  // Joins the parts again only where a line changed.
  update(shown) {
    if (shown.length === this.shown.length && shown.every((part, i) => part === this.shown[i])) return;
    this.shown = shown;
    const limits = new FamilyChunks();
    const alarms = [];
    for (let i = 0; i < shown.length; i += 2) {
      const { limitFamily, limitLines } = shown[i];
      if (limitLines.length > 0) limits.add(limitFamily, limitLines);
      alarms.push(shown[i + 1]);
    }
    this.limits = new Map([...limits].map(([family, chunks]) => [family, Buffer.concat(chunks)]));
    this.alarms = Buffer.concat(alarms);
  }
}

/**
 * The limits and alarm states of a snapshot's readings, from `source` (a
 * Sampler: limitsOf, alarmOf, isWatched, unitOf): { limits, alarms }, the
 * limits' lines as FamilyChunks and the alarms' as a list of chunks. Limits
 * are in the reading's unit there and in its family's here, so that a value
 * and its limit compare in PromQL; every reading watched has all four
 * states. `made` keeps the lines from one call to the next (device ->
 * DeviceLines): the limits stay from walk to walk, and states rarely change.
 */
function alarmParts(snapshot, source, made = new Map()) {
  const limits = new FamilyChunks();
  const alarms = [];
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
    for (const [family, bytes] of lines.limits) limits.add(family, bytes);
    if (lines.alarms.length > 0) alarms.push(lines.alarms);
    // Readings seen once and gone since would pile up over a long run.
    if (byReading.size > 2 * count + 64) for (const reading of byReading.keys()) if (!(reading in readings)) byReading.delete(reading);
  }
  if (made.size > 2 * Object.keys(snapshot ?? {}).length + 64) for (const device of made.keys()) if (!(device in (snapshot ?? {}))) made.delete(device);
  return { limits, alarms };
}

const unitOfSource = (source) => (device, reading) => source.unitOf(device, reading);
const isFlagOfSource = (source) => (source.isFlag ? (device, reading) => source.isFlag(device, reading) : noFlags);

/**
 * The rendered lines of a snapshot from a source: { readings, alarms },
 * alarms null where the source knows no limits.
 */
function renderedOf(readings, snapshot, source, made) {
  return { readings, alarms: source.limitsOf ? alarmParts(snapshot, source, made) : null };
}

/** The sensor families of rendered lines as chunks in `format`: readings, then limits, then alarm states. */
function sensorParts({ readings, alarms }, format) {
  const parts = readings.inOrder(readingFamilies, format);
  if (alarms === null) return parts;
  const states = alarms.alarms.length > 0 ? [headerOf(alarmFamily, format), ...alarms.alarms] : [];
  return [...parts, ...alarms.limits.inOrder(limitFamilies, format), ...states];
}

/** The sensor families of a source's snapshot as UTF-8 bytes in the text format; `made` as alarmParts takes it. */
function renderSnapshot(snapshot, source, made = new Map()) {
  const readings = runAtOnce(readingSteps(snapshot, unitOfSource(source), isFlagOfSource(source)));
  return Buffer.concat(sensorParts(renderedOf(readings, snapshot, source, made), 'text'));
}

const healthFamilies = {
  up: { name: 'rigtap_up', type: 'gauge', unit: '', help: '1 while the monitoring library is started and its last walk succeeded, 0 otherwise.' },
  duration: { name: 'rigtap_walk_duration_seconds', type: 'gauge', unit: 'seconds', help: 'How long the last successful walk of every device took, in seconds.' },
  last: { name: 'rigtap_last_walk_timestamp_seconds', type: 'gauge', unit: 'seconds', help: 'When the last successful walk ended, in seconds since the epoch.' },
  walks: { name: 'rigtap_walks_total', type: 'counter', unit: '', help: 'Walks tried since the exporter started.' },
  errors: { name: 'rigtap_walk_errors_total', type: 'counter', unit: '', help: 'Walks that failed since the exporter started.' },
};

// The exporter's health families as [family, lines] pairs.
function healthLines({ walks, errors }, { up }, latest) {
  return [
    [healthFamilies.up, sampleLine(healthFamilies.up, up ? 1 : 0)],
    [healthFamilies.duration, sampleLine(healthFamilies.duration, latest ? latest.durationMs / 1000 : undefined)],
    [healthFamilies.last, sampleLine(healthFamilies.last, latest ? latest.time / 1000 : undefined)],
    [healthFamilies.walks, sampleLine(healthFamilies.walks, walks)],
    [healthFamilies.errors, sampleLine(healthFamilies.errors, errors)],
  ];
}

// Below this a page is compressed at once on the JavaScript thread (about
// 1.5 ms for the 400 kB of 64 devices); a longer one on the worker pool.
const syncGzipBytes = 1 << 20;
// The fastest level: a quarter of the time of the default one, for a page
// a fifth longer (42 kB against 33 kB at 64 devices). A window of 4 kB and
// a small hash take 24 kB of state where the defaults take 256 kB, which a
// page of lines that repeat their labels line by line does not need (the
// same length at 1 and at 64 devices) and whose setting up is a third of
// the time of compressing a small page.
const gzipOptions = { level: 1, windowBits: 12, memLevel: 5 };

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
 * The exposition of a sampler, made in a format when a scrape first asks
 * for it after a walk or a change of health, and then served as it is:
 * walks that no scrape reads render nothing. The readings of a very large
 * snapshot are rendered over several turns of the event loop, once for both
 * formats. rigtap_up says what the sampler's health (and so /healthz) says
 * when the page is made; while the library is down the readings are left
 * out rather than shown stale as if fresh.
 */
class MetricsPage {
  #sampler;
  #shows;
  #library;
  #libraryName = null;
  #alarmLines = new Map();
  #readings = null; // { latest, rendered } of the last walk rendered
  #rendering = null; // the promise of the readings under way, and their walk
  #pages = new Map(); // format -> the promise of { body, gzipped } once a scrape asked
  #forget = () => {
    this.#pages.clear();
  };

  /**
   * @param {import('./sampler').SnapshotSource} sampler
   * @param {object} [options] shows: (device, reading) -> whether the page shows it (js/filter.js), or null for all;
   *   library: () -> a promise of the monitoring library's file name, asked once, for rigtap_build_info
   */
  constructor(sampler, { shows = null, library = async () => '' } = {}) {
    this.#sampler = sampler;
    this.#shows = shows;
    this.#library = library;
    sampler.on('snapshot', this.#forget);
    sampler.on('health', this.#forget);
    sampler.on('walkerror', this.#forget);
  }

  // The readings of `latest`, rendered once: at once for a snapshot of one
  // slice, else over several turns.
  #readingsOf(latest) {
    if (this.#readings?.latest === latest) return Promise.resolve(this.#readings.rendered);
    if (this.#rendering?.latest === latest) return this.#rendering.rendered;
    const sampler = this.#sampler;
    const snapshot = filterSnapshot(latest.snapshot, this.#shows);
    const rendered = new Promise((resolve) => {
      runInSlices(readingSteps(snapshot, unitOfSource(sampler), isFlagOfSource(sampler)), sliceMs, (readings) => {
        this.#readings = { latest, rendered: renderedOf(readings, snapshot, sampler, this.#alarmLines) };
        resolve(this.#readings.rendered);
      });
    });
    // Left in place once done (#readings answers first): a render of one
    // slice is done before this line runs.
    this.#rendering = { latest, rendered };
    return rendered;
  }

  async #make(format) {
    const health = this.#sampler.health;
    const latest = this.#sampler.latest;
    const rendered = health.up && latest ? await this.#readingsOf(latest) : null;
    this.#libraryName ??= Promise.resolve().then(this.#library).then((name) => (typeof name === 'string' ? name : ''), () => '');
    const own = [...healthLines(this.#sampler.stats, health, latest), ...(await processFamilies(await this.#libraryName))];
    const parts = rendered === null ? [] : sensorParts(rendered, format);
    for (const [family, lines] of own) parts.push(headerOf(family, format), Buffer.from(lines));
    const body = Buffer.concat([...parts, formats[format].end]);
    let gzipped = null;
    return { body, get gzipped() { return (gzipped ??= compress(body)); } };
  }

  /**
   * The page as it stands in `format` ('text' or 'openMetrics'): a promise
   * of { body, gzipped }, the exposition as UTF-8 bytes and a promise of the
   * same gzip-compressed (null if compressing failed). After close() it
   * stays the last one made.
   */
  current(format = 'text') {
    let page = this.#pages.get(format);
    if (page === undefined) this.#pages.set(format, (page = this.#make(format)));
    return page;
  }

  /** The Content-Type of a format's page. */
  contentTypeOf(format = 'text') {
    return formats[format].contentType;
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

module.exports = {
  MetricsPage, contentType, escapeLabelValue, formatFor, renderReadings, renderSnapshot,
};
