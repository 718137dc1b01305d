'use strict';
// `rigtap serve`: the exporter for Prometheus and the dashboard, over one
// sampler, until a signal stops it.
const path = require('node:path');
const { dashboardRoutes } = require('../js/dashboard');
const { diagnose } = require('../js/libinfo');
const { readLimitsFile } = require('../js/limits');
const { createServer } = require('../js/server');
const { printableText } = require('../js/printable');
const { fail, keepingLimits, loadPackage, startSampler } = require('./fail');
const { onStopSignals } = require('./signals');
const { keepHistoryIn } = require('./state');

// The address listened on, however --host spelled it (127.1, localhost, ...).
function isLoopback({ address }) {
  return /^127\./.test(address) || address === '::1' || /^::ffff:127\./i.test(address);
}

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

// The file name of the library that the package loads, for rigtap_build_info.
async function libraryFileName() {
  const { file } = await diagnose();
  return file === null ? '' : path.basename(file);
}

async function serve(options) {
  const { Sampler } = loadPackage();
  const sampler = new Sampler({
    intervalMs: options.intervalMs, idleIntervalMs: options.idleIntervalMs, hangTimeoutMs: options.hangTimeoutMs, limitsFile: options.limitsFile, history: true,
  });
  // A limits file that is wrong ends the command before it listens.
  if (options.limitsFile !== null) await readLimitsFile(options.limitsFile).catch((error) => fail(error.message));
  if (options.exitOnFailedStart && !(await startSampler(sampler))) fail(printableText(sampler.health.reason));
  const state = options.state === undefined ? null : keepHistoryIn(options.state, sampler);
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
  onStopSignals(async () => {
    await server.stop();
    await sampler.close();
    await state?.close();
  });
  // The library reads its configuration when it starts.
  if (process.platform !== 'win32') process.on('SIGHUP', () => sampler.restart());
  tellHealth(sampler);
  sampler.on('limitserror', (error) => console.error(`rigtap: ${keepingLimits(error)}`));
  console.log(`rigtap: serving ${server.url} (metrics at ${server.url}metrics); Ctrl-C stops`);
  if (!isLoopback(server.address())) {
    console.error(`rigtap: warning: listening on ${options.host}, so every reading of this machine can be read from the network, with no password`);
  }
  // Served from the start, whatever the library does: until it starts,
  // rigtap_up is 0 and /healthz says why.
  startSampler(sampler, { retry: true });
}

module.exports = { serve };
