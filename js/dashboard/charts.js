'use strict';
// The charts' past (chartHistory in messages.js): one device's readings, or
// one reading, over one of the page's ranges up to the last walk, in the
// compact form of js/history/, gzipped where the client takes it. One
// device at a time keeps each answer small: a page asks for the cards it
// shows.
const zlib = require('node:zlib');
const { acceptsGzip, noHistoryText, sendWhole } = require('../answers');
const { encodeHistory } = require('../history');
const { Refusal, oneOf, parseHistoryParameters, searchOf } = require('../history-request');
const { securityHeaders } = require('./files');
const { chartHistory } = require('./messages');

// Smaller answers are sent as they are: gzip would hardly save a packet.
const gzipFrom = 1024;

/**
 * The route of the charts' history over a sampler whose `history` answers
 * query() (js/history/); 404 for every request where it has none.
 * @param {import('../sampler').SnapshotSource} sampler
 */
function chartHistoryRoute(sampler) {
  const ranges = new Map(chartHistory.ranges.map((range) => [range.name, range]));
  return (req, res) => {
    const history = sampler.history;
    if (!history) {
      sendWhole(res, 404, noHistoryText, securityHeaders);
      return;
    }
    let asked;
    try {
      asked = parseHistoryParameters(searchOf(req.url), { route: `/${chartHistory.path}`, names: ['range', 'device', 'reading'], extra: { range: oneOf([...ranges.keys()]) } });
    } catch (error) {
      if (!(error instanceof Refusal)) throw error;
      sendWhole(res, error.status, `${error.message}\n`, securityHeaders);
      return;
    }
    const range = ranges.get(asked.range);
    const { device, reading } = asked;
    if (!range || device === undefined) {
      sendWhole(res, 400, `Ask for a range (${[...ranges.keys()].join(', ')}) and a device.\n`, securityHeaders);
      return;
    }
    const to = sampler.latest?.time ?? Date.now();
    let result;
    try {
      result = history.query({ device, reading, from: to - range.ms, to, resolution: range.resolution });
    } catch (error) {
      const status = { ERR_HISTORY_NOT_FOUND: 404, ERR_HISTORY_TOO_LARGE: 413 }[error.code];
      if (!status) throw error;
      sendWhole(res, status, `${error.message}\n`, securityHeaders);
      return;
    }
    const body = Buffer.from(JSON.stringify({ range: range.name, ...encodeHistory(result) }));
    const headers = { ...securityHeaders, 'Content-Type': 'application/json; charset=utf-8', Vary: 'Accept-Encoding' };
    const send = (bytes, encoding) => sendWhole(res, 200, bytes, encoding ? { ...headers, 'Content-Encoding': encoding } : headers);
    if (body.length < gzipFrom || !acceptsGzip(req.headers['accept-encoding'])) {
      send(body);
      return;
    }
    // Off the JavaScript thread.
    zlib.gzip(body, (error, gzipped) => {
      if (res.destroyed) return;
      if (error) send(body);
      else send(gzipped, 'gzip');
    });
  };
}

module.exports = { chartHistoryRoute };
