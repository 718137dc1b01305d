'use strict';
// The dashboard's event stream, written down once: the server's board
// (js/dashboard/board.js) writes its messages with these names and the page
// (js/page/app.js) reads them with the same ones; the page loads this file as
// it is (as the global rigtapMessages).
//
// Each message is a Server-Sent Event whose data is one JSON text:
// - hello  { intervalMs, heartbeatMs }: first on every stream.
// - layout { id, devices: [{ name, gone, readings: [[place, name, unit, gone ? 1 : 0], ...] }] }:
//   every reading the session has seen, at a place that never moves.
// - update: values and session extremes by place, under updateKeys.
// - health { up: false, error }: the library does not answer (a failed start or
//   walk, or a call that has not returned); the values shown are the last ones.
// - ping (no data): an idle stream is alive.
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
  });

  /** One message as the stream carries it. */
  exports.eventText = (name, data) => `event: ${name}\ndata:${data === undefined ? '' : ` ${JSON.stringify(data)}`}\n\n`;
})(typeof module === 'object' ? module.exports : (globalThis.rigtapMessages = {}));
