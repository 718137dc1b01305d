'use strict';
// The live dashboard of `rigtap serve`: the page's files (files.js), the
// event stream of the sampler's snapshots (stream.js) and the charts' past
// (charts.js), as routes for createServer (js/server.js).
const { readingFilter } = require('../filter');
const { connectionLimits } = require('../server');
const { chartHistoryRoute } = require('./charts');
const { pageFileRoutes } = require('./files');
const { chartHistory } = require('./messages');
const { eventStream } = require('./stream');

// An idle stream says it is alive three times within the server's
// inactivity time-out, which would otherwise close its connection.
const defaultHeartbeatMs = connectionLimits.inactivityTimeoutMs / 3;
// Streams hold their connection for as long as the page is open: kept well
// under the server's connection cap, so that open pages never lock out scrapes.
const defaultMaxStreams = Math.min(16, Math.floor(connectionLimits.maxConnections / 4));
// So that no one machine holds every stream.
const defaultMaxStreamsPerAddress = 4;

/**
 * The dashboard's routes: path -> (req, res) => void.
 * @param {import('../sampler').SnapshotSource} sampler
 * @param {object} [options] intervalMs (the sampler's by default), heartbeatMs,
 *   maxStreams, maxStreamsPerAddress and stopSignal, as eventStream
 *   (stream.js) takes them; include and exclude, the glob patterns on
 *   "device/reading" that choose the readings shown (js/filter.js)
 */
function dashboardRoutes(sampler, {
  intervalMs = sampler.intervalMs, heartbeatMs = defaultHeartbeatMs, maxStreams = defaultMaxStreams,
  maxStreamsPerAddress = defaultMaxStreamsPerAddress, stopSignal, include = [], exclude = [],
} = {}) {
  const routes = pageFileRoutes();
  const shows = readingFilter({ include, exclude });
  routes.set('/events', eventStream(sampler, { intervalMs, heartbeatMs, maxStreams, maxStreamsPerAddress, stopSignal, shows }));
  routes.set(`/${chartHistory.path}`, chartHistoryRoute(sampler));
  return routes;
}

module.exports = { dashboardRoutes };
