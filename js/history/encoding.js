'use strict';
// The compact form of a query's result, in which the dashboard gets a
// device's past: times as steps, values as whole-number differences.
const { powersOfTen } = require('./blocks');
const { fields, minuteMs } = require('./layout');

// Decimals that give every value of a list back exactly (≤ 9), or -1.
function listDecimals(lists) {
  let decimals = 0;
  for (const list of lists) {
    for (const value of list) {
      if (value === null) continue;
      while (decimals <= 9 && Math.round(value * powersOfTen[decimals]) / powersOfTen[decimals] !== value) decimals++;
      if (decimals > 9 || Math.abs(value) * powersOfTen[decimals] > 2 ** 52) return -1;
    }
  }
  return decimals;
}

/**
 * The compact form of a query's result, for the dashboard's first message:
 *
 *   { resolution, from, to, rows,
 *     t0: the first row's time (ms), absent when there are no rows,
 *     dt: [ms from each row to the next]  (raw: rows - 1 whole numbers)
 *     step: 60000                          (minute: rows are t0 + i × step)
 *     series: [{ device, reading, yesNo, p, values | min, mean, max }] }
 *
 * With p ≥ 0 a list holds whole numbers: the first value × 10^p, then each
 * value's difference from the last value before it (nulls, gaps, skipped),
 * so a value is the running sum / 10^p. p is absent when the values need
 * more than 9 decimals or would pass 2^52: the list then holds the values.
 */
function encodeHistory(result) {
  const { resolution, from, to, times } = result;
  const encoded = { resolution, from, to, rows: times.length };
  if (times.length > 0) {
    encoded.t0 = Math.round(times[0]);
    if (resolution === 'raw') encoded.dt = times.slice(1).map((time, i) => Math.round(time) - Math.round(times[i]));
    else encoded.step = minuteMs;
  }
  encoded.series = result.series.map((series) => {
    const lists = resolution === 'raw' ? ['values'] : fields.filter((field) => field in series);
    const out = { device: series.device, reading: series.reading, yesNo: series.yesNo };
    const p = listDecimals(lists.map((name) => series[name]));
    if (p >= 0) out.p = p;
    for (const name of lists) {
      if (p < 0) {
        out[name] = series[name];
        continue;
      }
      let previous = 0;
      out[name] = series[name].map((value) => {
        if (value === null) return null;
        const units = Math.round(value * powersOfTen[p]);
        const delta = units - previous;
        previous = units;
        return delta;
      });
    }
    return out;
  });
  return encoded;
}

/** The query result that encodeHistory() was given. */
function decodeHistory(encoded) {
  const { resolution, from, to } = encoded;
  const times = [];
  if (encoded.t0 !== undefined) {
    times.push(encoded.t0);
    if (resolution === 'raw') for (const dt of encoded.dt) times.push(times[times.length - 1] + dt);
    else for (let i = 1; i < encoded.rows; i++) times.push(encoded.t0 + i * encoded.step);
  }
  const series = encoded.series.map((entry) => {
    const out = { device: entry.device, reading: entry.reading, yesNo: entry.yesNo };
    for (const name of ['values', ...fields]) {
      if (!(name in entry)) continue;
      if (entry.p === undefined) {
        out[name] = entry[name];
        continue;
      }
      let units = 0;
      out[name] = entry[name].map((delta) => {
        if (delta === null) return null;
        units += delta;
        return units / powersOfTen[entry.p];
      });
    }
    return out;
  });
  return { resolution, from, to, times, series };
}

module.exports = { encodeHistory, decodeHistory };
