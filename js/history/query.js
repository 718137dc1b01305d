'use strict';
// The history's queries: what it holds between two times, raw or by minute.
const { firstWhere } = require('./blocks');
const {
  minuteMs, hourMs, fields, defaultMaxValues, laneFields, COUNT, MIN, MAX, YES_NO, invalid, meanOf,
} = require('./layout');
const { packageError } = require('../errors');

function selectLanes(store, device, reading) {
  if (device === undefined && reading === undefined) {
    return store.lanes.flatMap((entry, lane) => (entry === null ? [] : [lane]));
  }
  if (typeof device !== 'string') throw invalid('a reading is asked for with its device');
  const byReading = store.devices.get(device);
  if (reading === undefined) {
    if (byReading === undefined) throw packageError('ERR_HISTORY_NOT_FOUND', `no history of a device "${device}"`);
    return [...byReading.values()];
  }
  const lane = byReading?.get(reading);
  if (lane === undefined) throw packageError('ERR_HISTORY_NOT_FOUND', `no history of "${reading}" of "${device}"`);
  return [lane];
}

function readMinutes(store, lane, column, first, last, out) {
  const sealedLast = Math.min(last, store.minuteLast);
  if (first <= sealedLast) store.minutes.read(lane, column, first, sealedLast, store.minuteLast, out, 0);
  if (last === store.openMinute) {
    const at = lane * laneFields;
    const count = store.perLane[at + COUNT];
    const open = [store.perLane[at + MIN], meanOf(store.perLane, at), store.perLane[at + MAX]][column];
    out[last - first] = count === 0 ? NaN : open;
  }
}

/** What `store` holds for a query: History#query (index.js) tells the options and the answer. */
function queryHistory(store, { device, reading, from, to, resolution, fields: asked = fields, maxValues = defaultMaxValues } = {}) {
  to ??= store.lastTime > -Infinity ? store.lastTime - store.offset : 0;
  from ??= to - hourMs;
  checkQuery({ from, to, maxValues, resolution, asked });
  const lanes = selectLanes(store, device, reading);
  resolution ??= rawHoldsAll(store) || (to - from <= hourMs && rawReaches(store, from)) ? 'raw' : 'minute';
  const { first, last, times } = resolution === 'raw' ? rawRowsOf(store, from, to) : minuteRowsOf(store, from, to);
  const rows = Math.max(0, last - first + 1);
  const perSeries = resolution === 'raw' ? 1 : asked.length;
  if (rows * lanes.length * perSeries > maxValues) {
    throw packageError('ERR_HISTORY_TOO_LARGE', `${rows} rows of ${lanes.length} readings are more than ${maxValues} values: `
      + 'ask for one device or reading, or a shorter range');
  }
  const buffer = new Float64Array(rows).fill(NaN);
  const toList = () => {
    const list = Array.from(buffer, (value) => (value === value ? value : null));
    buffer.fill(NaN);
    return list;
  };
  const series = lanes.map((lane) => {
    const { device: deviceName, reading: name } = store.lanes[lane];
    const entry = { device: deviceName, reading: name, yesNo: store.perLane[lane * laneFields + YES_NO] === 1 };
    if (resolution === 'raw') {
      if (rows > 0) store.raw.read(lane, 0, first, last, store.rawLast, buffer, 0);
      entry.values = toList();
      return entry;
    }
    for (const field of asked) {
      if (rows > 0) readMinutes(store, lane, fields.indexOf(field), first, last, buffer);
      entry[field] = toList();
    }
    return entry;
  });
  return { resolution, from, to, times, series };
}

function checkQuery({ from, to, maxValues, resolution, asked }) {
  for (const [name, value] of [['from', from], ['to', to], ['maxValues', maxValues]]) {
    if (typeof value !== 'number' || Number.isNaN(value)) throw invalid(`${name} must be a number, not ${value}`);
  }
  if (from > to) throw invalid(`from (${from}) is after to (${to})`);
  if (resolution !== undefined && resolution !== 'raw' && resolution !== 'minute') {
    throw invalid(`resolution is raw or minute, not ${resolution}`);
  }
  if (!Array.isArray(asked) || asked.length === 0 || asked.some((field) => !fields.includes(field))) {
    throw invalid(`fields are some of ${fields.join(', ')}`);
  }
}

// Whether the raw rows are every walk there is: a raw tier that never wrapped covers any range.
function rawHoldsAll(store) {
  const { rows, first } = store.rawSpan();
  return rows > 0 && first === 0;
}

// Whether the raw rows kept reach back to `from` (wall ms).
function rawReaches(store, from) {
  const { rows, first } = store.rawSpan();
  return rows > 0 && store.rawTime(first) - store.offset <= from;
}

// The raw rows (walks) from `from` to `to`: { first, last, times }.
function rawRowsOf(store, from, to) {
  const { rows, first: kept } = store.rawSpan();
  const timeOf = (i) => store.rawTime(kept + i) - store.offset;
  const first = kept + firstWhere(rows, (i) => timeOf(i) >= from);
  const last = kept + firstWhere(rows, (i) => timeOf(i) > to) - 1;
  const times = [];
  for (let row = first; row <= last; row++) times.push(store.rawTime(row) - store.offset);
  return { first, last, times };
}

// The minutes that overlap `from` to `to`, the one under way the last.
function minuteRowsOf(store, from, to) {
  const newest = store.openMinute;
  const oldest = Math.max(store.minuteLast - store.minutes.capacity + 1, store.firstMinute);
  const first = Math.max(oldest, Math.floor((from + store.offset) / minuteMs));
  const last = newest < 0 ? first - 1 : Math.min(newest, Math.floor((to + store.offset) / minuteMs));
  const times = [];
  for (let row = first; row <= last; row++) times.push(row * minuteMs - store.offset);
  return { first, last, times };
}

module.exports = { queryHistory };
