'use strict';
// `rigtap serve`: the exporter for Prometheus and the dashboard, over one
// sampler, until a signal stops it.
const path = require('node:path');
const { isLoopback } = require('../js/addresses');
const { dashboardRoutes } = require('../js/dashboard');
const { findLibrary } = require('../js/libinfo');
const { readLimitsFile } = require('../js/limits');
const { createServer } = require('../js/server');
const { printableText } = require('../js/printable');
const { fail, keepingLimits, loadPackage, startSampler, tellNotes } = require('./fail');
const { libraryFor } = require('./isolation');
const { stopLibraryOn } = require('./signals');
const { keepHistoryIn } = require('./state');
const { tellWaiting } = require('./waiting');

function listenFailure(error, { host, port }) {
  const where = `${host}:${port}`;
  if (error.code === 'EADDRINUSE') return `port ${port} is already in use on ${host}`;
  if (error.code === 'EACCES') return `no permission to listen on ${where}`;
  if (error.code === 'EADDRNOTAVAIL' || error.code === 'ENOTFOUND') return `${host} is not an address of this machine`;
  return `cannot listen on ${where}: ${error.message}`;
}

// One line when the library stops answering and one when it answers again,
// not one at every interval while that lasts.
function tellHealth(sampler) {
  let down = false;
  sampler.on('health', ({ up, reason }) => {
    if (!up && !down) console.error(`rigtap: ${printableText(reason)} (rigtap_up is 0 until it answers)`);
    else if (up && down) console.error('rigtap: the library answers again (rigtap_up is 1)');
    down = !up;
  });
}

// The first stop signal saves the history from memory at once, whatever
// the library's call under way does, then waits for that call and stops the
// library. SIGHUP restarts the library, which reads its configuration when
// it starts; before it has started there is nothing to restart.
// `held`: the server and the state once they are there.
function stopServing(sampler, held, file) {
  stopLibraryOn(sampler, {
    leave: () => Promise.all([held.state?.save(), held.server?.stop()]),
    reload: () => sampler.restart(),
    pending: () => (held.state?.saving ? { what: `the save of the history to ${file}` } : null),
  });
}

// The file name of the library that the package loads, for rigtap_build_info:
// found without loading it, since serve may run it in a walker of its own.
async function libraryFileName() {
  const { file } = await findLibrary();
  return file === null ? '' : path.basename(file);
}

async function serve(options) {
  const rigtap = loadPackage();
  const library = libraryFor(rigtap, options);
  const sampler = new rigtap.Sampler({
    intervalMs: options.intervalMs, idleIntervalMs: options.idleIntervalMs, hangTimeoutMs: options.hangTimeoutMs, limitsFile: options.limitsFile, history: true, library,
  });
  tellNotes(sampler);
  const held = { server: null, state: null };
  stopServing(sampler, held, options.state);
  tellWaiting(sampler);
  // A limits file or state file that is wrong ends the command before it listens.
  if (options.limitsFile !== null) await readLimitsFile(options.limitsFile).catch((error) => fail(error.message));
  if (options.state !== undefined) held.state = await keepHistoryIn(options.state, sampler).catch((error) => fail(error.message));
  if (options.exitOnFailedStart && !(await startSampler(sampler))) fail(printableText(sampler.health.reason));
  // The dashboard's streams never end by themselves: the server's stop ends them.
  const stopping = new AbortController();
  const readings = { include: options.include, exclude: options.exclude };
  const routes = dashboardRoutes(sampler, { intervalMs: options.intervalMs, stopSignal: stopping.signal, ...readings });
  const server = createServer({
    sampler, host: options.host, port: options.port, allowHosts: options.allowHosts, routes, library: libraryFileName, ...readings,
  });
  server.once('stopping', () => stopping.abort());
  try {
    await server.start();
  } catch (error) {
    await sampler.close();
    fail(listenFailure(error, options));
  }
  held.server = server;
  tellHealth(sampler);
  sampler.on('limitserror', (error) => console.error(`rigtap: ${keepingLimits(error)}`));
  console.log(`rigtap: serving ${server.url} (metrics at ${server.url}metrics); Ctrl-C stops`);
  // The address listened on, however --host spelled it (127.1, localhost, ...).
  if (!isLoopback(server.address().address)) {
    console.error(`rigtap: warning: listening on ${options.host}, so every reading of this machine can be read from the network, with no password`);
  }
  // Served from the start, whatever the library does: until it starts,
  // rigtap_up is 0 and /healthz says why.
  startSampler(sampler, { retry: true });
}

module.exports = { serve };
