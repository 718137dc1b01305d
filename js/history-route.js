'use strict';
// /history.json of `rigtap serve`: what the sampler's history holds (see
// js/history/) for one reading, one device or all, as JSON or, with
// format=csv, as CSV. The parameters and the answers are in docs/serve.md.
//
// The rows are fixed by a first query of one reading; then each reading is
// asked for on its own over those rows and written out, in slices of a few
// milliseconds that take turns with every other answer's (js/slices.js), so
// neither a large answer nor many at once hold the event loop long.
// An answer is at most 2^22 numbers (a JSON text of about 27 MB) and a CSV
// at most 2^20 lines (about 70 MB); past that it is refused before anything
// is read.
const zlib = require('node:zlib');
const { performance } = require('node:perf_hooks');
const { noHistoryText, sendWhole } = require('./answers');
const { csvField, csvRecord } = require('./csv');
const { compareNames } = require('./display');
const { Refusal, allFields, parseHistoryParameters, searchOf } = require('./history-request');
const { SharedTurns } = require('./slices');

const maxValues = 2 ** 22;
const maxCsvLines = 2 ** 20;
const sliceMs = 4;
// One slice of the answers under way runs in a turn of the event loop, and
// together they take at most half of the thread.
const turns = new SharedTurns(1, { share: 0.5 });
// Fast compression in large pieces: the answer is made as fast as it is taken.
const gzipLevel = 4;
const gzipBufferBytes = 1024 * 1024;

/** What a request's query string asks for; throws a Refusal (400) for what it cannot be. */
function parseHistoryRequest(search) {
  const names = ['device', 'reading', 'from', 'to', 'resolution', 'fields', 'format'];
  const asked = parseHistoryParameters(search, { route: '/history.json', names });
  // Fields are the minutes' own: asking for some asks for minutes.
  const resolution = asked.resolution ?? (asked.fields === undefined ? undefined : 'minute');
  return { ...asked, resolution, fields: asked.fields ?? allFields, format: asked.format ?? 'json' };
}

function selectedReadings(history, { device, reading }) {
  const selected = history.readings()
    .filter((entry) => (device === undefined || entry.device === device) && (reading === undefined || entry.reading === reading))
    .sort((a, b) => compareNames(a.device, b.device) || compareNames(a.reading, b.reading));
  if (selected.length === 0 && device !== undefined) {
    throw new Refusal(404, reading === undefined ? `no history of a device "${device}"` : `no history of "${reading}" of "${device}"`);
  }
  return selected;
}

// A reading's lists over the rows of `times`: a row that aged out of the
// history since the first query (the oldest ones go first) has no value.
function alignedTo(times, result, lists) {
  const at = result.times.length === 0 ? times.length : times.indexOf(result.times[0]);
  const [series] = result.series;
  if (at === 0 && result.times.length === times.length) return series;
  const aligned = { ...series };
  for (const name of lists) aligned[name] = [...Array(Math.max(0, at)).fill(null), ...series[name]].slice(0, times.length);
  return aligned;
}

// The lines of one reading; `times` are the rows' times as CSV has them.
function csvLines(times, series, lists, unit, yesNoWords) {
  const names = `${csvField(series.device)},${csvField(series.reading)}`;
  const end = `,${csvField(unit)}\r\n`;
  const columns = lists.map((name) => series[name]);
  let lines = '';
  for (let row = 0; row < times.length; row++) {
    let values = '';
    let any = false;
    for (const column of columns) {
      const value = column[row];
      if (value !== null) any = true;
      values += `,${value === null ? '' : yesNoWords ? (value === 1 ? 'Yes' : 'No') : value}`;
    }
    if (any) lines += `${times[row]},${names}${values}${end}`;
  }
  return lines;
}

// Resolves once `out` takes more (null when it does now) or is gone.
function writeSoon(out, text) {
  if (out.write(text)) return null;
  return new Promise((resolve) => {
    const done = () => {
      out.off('drain', done);
      out.off('close', done);
      resolve();
    };
    out.on('drain', done);
    out.on('close', done);
  });
}

// The answer a request asks for, checked against the bounds before anything
// is written: { asked, selected, head, lists }, or a Refusal.
function plannedAnswer(req, history) {
  let asked;
  let selected;
  let head;
  try {
    asked = parseHistoryRequest(searchOf(req.url));
    selected = selectedReadings(history, asked);
    const { from, to, resolution, fields } = asked;
    // With no reading at all, the query of all of them is the whole answer.
    head = history.query({ ...(selected.length > 0 ? { device: selected[0].device, reading: selected[0].reading } : {}), from, to, resolution, fields });
  } catch (error) {
    if (error instanceof Refusal) return error;
    if (error.code === 'ERR_INVALID_ARG_VALUE') return new Refusal(400, error.message);
    throw error;
  }
  const lists = head.resolution === 'raw' ? ['values'] : asked.fields;
  const lines = head.times.length * selected.length;
  const values = lines * lists.length;
  const tooMany = asked.format === 'csv' ? lines > maxCsvLines && `${lines} lines, more than ${maxCsvLines}` : values > maxValues && `${values} values, more than ${maxValues}`;
  if (tooMany) {
    return new Refusal(413, `${head.times.length} rows of ${selected.length} readings are ${tooMany}: ask for one device or reading, a shorter range or fewer fields`);
  }
  return { asked, selected, head, lists };
}

// Where the answer's text goes: `res`, or a gzip stream into it; `gone()`
// tells whether the client went away.
function answerStream(res, gzip) {
  let out = res;
  if (gzip) {
    out = zlib.createGzip({ level: gzipLevel, writableHighWaterMark: gzipBufferBytes });
    out.on('error', (error) => res.destroy(error));
    out.pipe(res);
  }
  let gone = false;
  res.once('close', () => {
    gone = true;
    if (out !== res) out.destroy();
  });
  return { out, gone: () => gone };
}

// Writes the planned answer a reading at a time, in slices of a few
// milliseconds that take their turns with every other answer's.
async function writeAnswer({ out, gone }, { asked, selected, head, lists }, { history, unitOf }) {
  const csv = asked.format === 'csv';
  const { resolution, from, to, times } = head;
  await writeSoon(out, csv ? csvRecord(['time', 'device', 'reading', ...(resolution === 'raw' ? ['value'] : lists), 'unit'])
    : `{"resolution":${JSON.stringify(resolution)},"from":${from},"to":${to},"times":${JSON.stringify(times)},"series":[`);
  const csvTimes = csv ? times.map((time) => new Date(time).toISOString()) : null;
  // What this answer held the thread since its last turn: not the waits
  // for a slow client to take its bytes, when the thread was free.
  let heldMs = 0;
  for (const [i, { device, reading, yesNo }] of selected.entries()) {
    if (gone()) return;
    const started = performance.now();
    const result = i === 0 ? head : history.query({ device, reading, from, to, resolution, fields: asked.fields });
    const series = alignedTo(times, result, lists);
    const unit = yesNo ? '' : unitOf(device, reading);
    const text = csv ? csvLines(csvTimes, series, lists, unit, yesNo && resolution === 'raw')
      : `${i === 0 ? '' : ','}${JSON.stringify({ device, reading, unit, yesNo, ...Object.fromEntries(lists.map((name) => [name, series[name]])) })}`;
    const drained = writeSoon(out, text);
    heldMs += performance.now() - started;
    if (drained !== null) await drained;
    if (heldMs > sliceMs) {
      await turns.next(heldMs);
      heldMs = 0;
    }
  }
  if (!gone()) out.end(csv ? '' : ']}');
}

/**
 * Answers GET /history.json from `history` (null: none is kept), units
 * through unitOf(device, reading); `gzip`: whether the client takes gzip.
 */
async function answerHistory(req, res, { history, unitOf, gzip }) {
  if (history === null || history === undefined) {
    sendWhole(res, 404, noHistoryText);
    return;
  }
  // Even the plan's first query waits for its turn.
  await turns.next();
  if (res.destroyed) return;
  const plan = plannedAnswer(req, history);
  if (plan instanceof Refusal) {
    sendWhole(res, plan.status, `${plan.message}\n`);
    return;
  }
  res.writeHead(200, {
    'Content-Type': plan.asked.format === 'csv' ? 'text/csv; charset=utf-8; header=present' : 'application/json; charset=utf-8',
    'Cache-Control': 'no-store',
    Vary: 'Accept-Encoding',
    ...(gzip ? { 'Content-Encoding': 'gzip' } : {}),
  });
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  await writeAnswer(answerStream(res, gzip), plan, { history, unitOf });
}

module.exports = { answerHistory };
