'use strict';
// The live dashboard of `rigtap serve`: the page's files (files.js) and the
// event stream of the sampler's snapshots (stream.js), as routes for
// createServer (js/server.js).
const { pageFileRoutes } = require('./files');
const { eventStream } = require('./stream');

const defaultHeartbeatMs = 10000;
// Streams hold their connection for as long as the page is open.
const defaultMaxStreams = 16;

/**
 * The dashboard's routes: path -> (req, res) => void.
 * @param {import('../../index').SnapshotSource} sampler
 * @param {object} [options] intervalMs (the sampler's by default), heartbeatMs,
 *   maxStreams and stopSignal, as eventStream (stream.js) takes them
 */
function dashboardRoutes(sampler, {
  intervalMs = sampler.intervalMs, heartbeatMs = defaultHeartbeatMs, maxStreams = defaultMaxStreams, stopSignal,
} = {}) {
  const routes = pageFileRoutes();
  routes.set('/events', eventStream(sampler, { intervalMs, heartbeatMs, maxStreams, stopSignal }));
  return routes;
}

module.exports = { dashboardRoutes };
