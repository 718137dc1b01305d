'use strict';
// The dashboard's event stream and chart history, written down once: the
// server (js/dashboard/board.js, charts.js) writes its messages with these
// names and the page (js/page/) reads them with the same ones; the
// page loads this file as it is (as the global rigtapMessages).
//
// Each message is a Server-Sent Event whose data is one JSON text:
// - hello  { intervalMs, heartbeatMs, history }: first on every stream;
//   history says whether the server keeps the past for the charts (chartHistory).
// - layout { id, devices: [{ name, gone, readings: [[place, name, unit, gone ? 1 : 0, limits?], ...] }] }:
//   every reading the session has seen, at a place that never moves; limits,
//   where a reading has some: { lcrit, min, max, crit, emergency } (those
//   set), in the reading's unit.
// - update: values, session extremes and alarm states by place, under updateKeys.
// - health { up: false, error }: the library does not answer (a failed start or
//   walk, or a call that has not returned); the values shown are the last ones.
// - ping (no data): an idle stream is alive.
// A stream past the server's cap is answered 503 with the cap in capHeader.
((exports) => {
  exports.events = Object.freeze({ hello: 'hello', layout: 'layout', update: 'update', health: 'health', ping: 'ping' });

  // Values are numbers, null (none, NaN or an infinity) or true/false (Yes/No).
  exports.updateKeys = Object.freeze({
    sequence: 's', // the snapshot's sequence
    time: 't', // when its walk ended, in ms since the epoch
    values: 'v', // every value, by place
    changedValues: 'd', // or only those that changed: place, value, place, value, ...
    extremes: 'x', // every place's min and max: min, max, min, max, ...
    changedExtremes: 'e', // or only those that changed: place, min, max, ...
    // A whole snapshot (one with every extreme) has the places in alarm, an
    // update of what changed the places whose state changed; none, neither.
    alarms: 'a', // place, state, place, state, ...
    changedAlarms: 'c', // place, state, ... ('ok' for one that left its alarm)
  });

  // Alarm states (js/alarms.js) as the page marks them; 'ok' is not marked.
  exports.alarmLevels = Object.freeze({ low: 'warning', high: 'warning', critical: 'error', fault: 'error' });

  exports.capHeader = 'X-Max-Streams';

  // The charts' past: GET chartHistory.path?range=NAME&device=D[&reading=R]
  // answers (gzipped where the client takes it) the compact form of the
  // history of the device's readings, or of one (encodeHistory of
  // js/history/), for the range up to the last walk, with its range's name:
  //   { range, resolution, from, to, rows, t0, dt | step, series: [...] }.
  exports.chartHistory = Object.freeze({
    path: 'charts',
    ranges: Object.freeze([
      { name: '10m', label: '10 min', ms: 600000, resolution: 'raw' },
      { name: '1h', label: '1 hour', ms: 3600000, resolution: 'raw' },
      // Every walk while the server still holds them all, else by the minute.
      { name: '24h', label: '24 hours', ms: 86400000 },
    ]),
  });

  /**
   * The compact form read into typed arrays, NaN for no value:
   * { range, resolution, from, to, times, series: [{ device, reading, yesNo, values | min, mean, max }] }.
   */
  exports.readHistory = (encoded) => {
    const rows = encoded.rows;
    const times = new Float64Array(rows);
    if (rows > 0) {
      times[0] = encoded.t0;
      for (let i = 1; i < rows; i++) times[i] = encoded.dt ? times[i - 1] + encoded.dt[i - 1] : encoded.t0 + i * encoded.step;
    }
    const scale = (p) => (p === undefined ? 0 : 10 ** p);
    const series = encoded.series.map((entry) => {
      const out = { device: entry.device, reading: entry.reading, yesNo: entry.yesNo };
      const divisor = scale(entry.p);
      for (const name of ['values', 'min', 'mean', 'max']) {
        const list = entry[name];
        if (!list) continue;
        const column = new Float64Array(rows);
        // With p, each number is the change in units of 10^-p since the last value.
        let units = 0;
        for (let i = 0; i < rows; i++) {
          const item = list[i];
          if (item === null || item === undefined) column[i] = NaN;
          else if (divisor === 0) column[i] = item;
          else {
            units += item;
            column[i] = units / divisor;
          }
        }
        out[name] = column;
      }
      return out;
    });
    return { range: encoded.range, resolution: encoded.resolution, from: encoded.from, to: encoded.to, times, series };
  };

  /** One message as the stream carries it, its data already JSON text (or none). */
  exports.eventOfJson = (name, json) => `event: ${name}\ndata:${json === undefined ? '' : ` ${json}`}\n\n`;

  /** One message as the stream carries it. */
  exports.eventText = (name, data) => exports.eventOfJson(name, data === undefined ? undefined : JSON.stringify(data));
})(typeof module === 'object' ? module.exports : (globalThis.rigtapMessages = {}));
