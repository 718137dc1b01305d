'use strict';
// `rigtap serve`: the exporter for Prometheus and the dashboard, over one
// sampler, until a signal stops it.
const { dashboardRoutes } = require('../js/dashboard');
const { createServer } = require('../js/server');
const { fail, failToStart, loadPackage } = require('./fail');
const { onStopSignals } = require('./signals');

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

async function serve(options) {
  const { rigtap, Sampler } = loadPackage();
  const sampler = new Sampler({ intervalMs: options.intervalMs });
  if (!(await sampler.start())) await failToStart(new rigtap());
  // The dashboard's streams never end by themselves: the server's stop ends them.
  const stopping = new AbortController();
  const readings = { include: options.include, exclude: options.exclude };
  const routes = dashboardRoutes(sampler, { intervalMs: options.intervalMs, stopSignal: stopping.signal, ...readings });
  const server = createServer({ sampler, host: options.host, port: options.port, allowHosts: options.allowHosts, routes, ...readings });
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
  });
  // The library reads its configuration when it starts.
  if (process.platform !== 'win32') process.on('SIGHUP', () => sampler.restart());
  // A failure is told once, not at every interval while it lasts.
  let up = true;
  sampler.on('walkerror', (error) => {
    if (up) console.error(`rigtap: the walk failed: ${error.message} (starting the library again at each interval)`);
    up = false;
  });
  sampler.on('snapshot', () => {
    if (!up) console.error('rigtap: walks succeed again');
    up = true;
  });
  console.log(`rigtap: serving ${server.url} (metrics at ${server.url}metrics); Ctrl-C stops`);
  if (!isLoopback(server.address())) {
    console.error(`rigtap: warning: listening on ${options.host}, so every reading of this machine can be read from the network, with no password`);
  }
}

module.exports = { serve };
