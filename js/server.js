'use strict';
// The HTTP side of `rigtap serve`: the metrics page, the last snapshot and a
// health check, all read from the sampler's last walk (no request walks or
// renders anything), plus the routes a caller adds. Nothing here changes
// state. Slow and idle clients are cut off by time-outs and a cap on open
// connections that gives way to new clients by dropping idle ones first.
const http = require('node:http');
const { defaultHost, defaultPort } = require('./defaults');
const { MetricsPage } = require('./metrics');

const limits = {
  maxConnections: 100,
  headersTimeoutMs: 5000,
  requestTimeoutMs: 10000,
  keepAliveTimeoutMs: 5000,
  // How often the time-outs above are checked.
  checkIntervalMs: 1000,
  // A connection on which nothing moves for this long is cut off, such as
  // one whose client takes nothing of its response.
  inactivityTimeoutMs: 30000,
  // How long a stop waits for responses under way before it cuts them off.
  stopGraceMs: 500,
};

const busy = Symbol('requests under way');
const lastActive = Symbol('last request settled at');

function send(res, status, body, headers = {}) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body);
  res.writeHead(status, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': bytes.length,
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(bytes);
}

/** Whether an Accept-Encoding header allows gzip (not with q=0). */
function acceptsGzip(header) {
  if (typeof header !== 'string') return false;
  return header.split(',').some((item) => {
    const [coding, ...parameters] = item.trim().toLowerCase().split(';');
    if (coding.trim() !== 'gzip') return false;
    const quality = parameters.map((p) => p.trim()).find((p) => p.startsWith('q='));
    return quality === undefined || Number(quality.slice(2)) > 0;
  });
}

class RigtapServer extends http.Server {
  #options;
  #sampler;
  #metrics;
  #routes;
  #sockets = new Set();
  #statusBody = null;
  #stopping = null;

  /**
   * @param {object} options
   * @param {import('../index').SnapshotSource} options.sampler
   */
  constructor({ sampler, routes = new Map(), host = defaultHost, port = defaultPort, ...settings } = {}) {
    const options = { ...limits, ...settings, host, port };
    super({
      headersTimeout: options.headersTimeoutMs,
      requestTimeout: options.requestTimeoutMs,
      keepAliveTimeout: options.keepAliveTimeoutMs,
      connectionsCheckingInterval: options.checkIntervalMs,
    });
    this.timeout = options.inactivityTimeoutMs;
    this.#options = options;
    this.#sampler = sampler;
    this.#metrics = new MetricsPage(sampler);
    this.#routes = new Map([
      ['/metrics', (req, res) => this.#metricsPage(req, res)],
      ['/status.json', (req, res) => this.#status(res)],
      ['/healthz', (req, res) => this.#health(res)],
      ...routes,
    ]);
    this.on('connection', (socket) => this.#admit(socket));
    this.on('request', (req, res) => this.#handle(req, res));
    this.on('close', () => this.#metrics.close());
  }

  /** Listens on the host and port it was made with; rejects with the listen error (code EADDRINUSE, ...). */
  start() {
    return new Promise((resolve, reject) => {
      const failed = (error) => reject(error);
      this.once('error', failed);
      this.listen(this.#options.port, this.#options.host, () => {
        this.off('error', failed);
        resolve();
      });
    });
  }

  /** Where it listens, e.g. http://127.0.0.1:9101/ (null before start). */
  get url() {
    const address = this.address();
    if (address === null || typeof address === 'string') return address;
    const host = address.family === 'IPv6' || address.family === 6 ? `[${address.address}]` : address.address;
    return `http://${host}:${address.port}/`;
  }

  /**
   * Stops listening and ends every connection; responses under way get a
   * short grace. Emits 'stopping' first, so that endless responses (event
   * streams, given a signal that this aborts) can end themselves.
   */
  stop() {
    // A second call (SIGINT, then SIGTERM) waits for the same end.
    if (this.#stopping) return this.#stopping;
    if (!this.listening) return Promise.resolve();
    this.#stopping = this.#closeAll().finally(() => {
      this.#stopping = null;
    });
    return this.#stopping;
  }

  async #closeAll() {
    this.emit('stopping');
    const closed = new Promise((resolve) => this.close(resolve));
    this.closeIdleConnections();
    const timer = setTimeout(() => {
      for (const socket of this.#sockets) socket.destroy();
    }, this.#options.stopGraceMs);
    await closed;
    clearTimeout(timer);
  }

  // Over the cap, the connection idle for longest makes room, a response
  // that waits for its client to take it counting as idle; when every one
  // is busy the newcomer is turned away.
  #admit(socket) {
    socket[busy] = 0;
    socket[lastActive] = performance.now();
    this.#sockets.add(socket);
    socket.on('close', () => this.#sockets.delete(socket));
    if (this.#sockets.size <= this.#options.maxConnections) return;
    let idlest = null;
    for (const other of this.#sockets) {
      const idle = other[busy] === 0 || other.writableLength > 0;
      if (other !== socket && idle && (idlest === null || other[lastActive] < idlest[lastActive])) idlest = other;
    }
    (idlest ?? socket).destroy();
  }

  #handle(req, res) {
    const socket = req.socket;
    socket[busy]++;
    res.on('close', () => {
      socket[busy]--;
      socket[lastActive] = performance.now();
    });
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      send(res, 405, 'Only GET and HEAD are served.\n', { Allow: 'GET, HEAD' });
      return;
    }
    const query = req.url.indexOf('?');
    const route = this.#routes.get(query < 0 ? req.url : req.url.slice(0, query));
    if (route === undefined) {
      send(res, 404, 'Not found. Try /metrics, /status.json or /healthz.\n');
      return;
    }
    try {
      route(req, res);
    } catch (error) {
      if (!res.headersSent) send(res, 500, 'Internal error.\n');
      else res.destroy(error);
    }
  }

  // Prometheus asks for gzip; the page is compressed once per walk.
  #metricsPage(req, res) {
    const headers = { 'Content-Type': this.#metrics.contentType, Vary: 'Accept-Encoding' };
    const body = this.#metrics.body;
    if (!acceptsGzip(req.headers['accept-encoding'])) {
      send(res, 200, body, headers);
      return;
    }
    this.#metrics.gzipped.then((gzipped) => {
      if (gzipped === null) send(res, 200, body, headers);
      else send(res, 200, gzipped, { ...headers, 'Content-Encoding': 'gzip' });
    });
  }

  #status(res) {
    const latest = this.#sampler.latest;
    if (latest === null) {
      send(res, 503, 'No snapshot yet.\n');
      return;
    }
    if (this.#statusBody?.latest !== latest) this.#statusBody = { latest, bytes: Buffer.from(latest.text) };
    send(res, 200, this.#statusBody.bytes, { 'Content-Type': 'application/json; charset=utf-8' });
  }

  #health(res) {
    const { up, lastError } = this.#sampler.stats;
    if (up) send(res, 200, 'ok\n');
    else send(res, 503, `down${lastError ? `: ${lastError.message}` : ''}\n`);
  }
}

/**
 * The server for a sampler: new RigtapServer(options) with `sampler`, `host`
 * and `port` (js/defaults.js by default), `routes` (path -> (req, res) =>
 * void, served after the method check) and the limits in `limits`
 * (maxConnections, *TimeoutMs, checkIntervalMs, stopGraceMs).
 */
function createServer(options) {
  return new RigtapServer(options);
}

module.exports = { acceptsGzip, createServer, RigtapServer, limits };
