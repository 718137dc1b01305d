'use strict';
// The HTTP side of `rigtap serve`: the metrics page, the last snapshot and a
// health check, all read from the sampler's last walk (no request walks the
// library; the metrics page is made once per walk, for the first scrape that
// asks), the sampler's history (js/history-route.js), plus the
// routes a caller adds. Nothing here changes
// state. Slow and idle clients are cut off by time-outs and a cap on open
// connections that gives way to new clients by dropping idle ones first; a
// connection's pipelined requests are read one at a time, and only while
// its client takes its answers (js/pipelining.js), so no client can queue
// answers.
// Which hosts it answers for is js/hosts.js's to say.
const http = require('node:http');
const { acceptsGzip, sendWhole } = require('./answers');
const {
  AnswerBacklog, AnswerThenRead, isAnswering, pipeliningLimits, readOneRequestAtATime,
} = require('./pipelining');
const { defaultHost, defaultPort, longestIntervalMs } = require('./defaults');
const { answerHistory } = require('./history-route');
const { readingFilter } = require('./filter');
const { MetricsPage, formatFor } = require('./metrics');
const { HostPolicy } = require('./hosts');

const connectionLimits = {
  maxConnections: 100,
  // A request's head must be read within the first, all of it within the
  // second, from its first byte (the first request's from the connection).
  headersTimeoutMs: 5000,
  requestTimeoutMs: 10000,
  // An idle connection is kept past a scrape interval (15 s, Prometheus'
  // usual one), so that a scraper keeps its connection from scrape to
  // scrape: a new one for each cost a rig about 0.5 ms of CPU a scrape
  // (bench/RESULTS.md, cost). Idle connections are the first to make room
  // for new ones past maxConnections.
  keepAliveTimeoutMs: 60000,
  // A connection on which nothing moves for this long is cut off, such as
  // one whose client takes nothing of its response.
  inactivityTimeoutMs: 30000,
  // How long a stop waits for responses under way before it cuts them off.
  stopGraceMs: 500,
  // Requests that wait at once for the walk they found due (a scrape of a
  // sampler that walks at its readers' pace); those past it are answered
  // from the last walk, so that a flood of them cannot keep every capped
  // connection busy and turn a scraper away.
  maxWaitingForWalk: 8,
  // History answers made at once; one past it is told to come back (503),
  // so that a flood of them costs little more than these.
  maxHistoryAnswers: 4,
  // Host names (or addresses) a request may name besides the loopback ones,
  // with any port; on a network address, naming one narrows who is served.
  allowHosts: [],
};

const busy = Symbol('requests under way');
const lastActive = Symbol('last request settled at');
const requestClock = Symbol('the time-out of the request being read');
const requestTimeoutResponse = 'HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n\r\n';

function refuseConnect(socket) {
  const body = 'Only GET and HEAD are served.\n';
  socket.on('error', () => {});
  socket.end(`HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain; charset=utf-8\r\n`
    + `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`);
}

class RigtapServer extends http.Server {
  #options;
  #sampler;
  #metrics;
  #routes;
  #sockets = new Set();
  #statusBody = null;
  #stopping = null;
  #waitingForWalk = 0;
  #historyAnswers = 0;
  #backlog;
  #hostPolicy;

  /**
   * @param {object} options
   * @param {import('./sampler').SnapshotSource} options.sampler
   */
  constructor({
    sampler, routes = new Map(), host = defaultHost, port = defaultPort, include = [], exclude = [], library, ...settings
  } = {}) {
    const options = { ...connectionLimits, ...pipeliningLimits, ...settings, host, port };
    const hostPolicy = new HostPolicy(options.allowHosts);
    // Node's own header and request time-outs are checked on a timer that
    // wakes the process whether or not a connection is open (each check
    // cost about what a walk does: bench/RESULTS.md, cost); each connection
    // times its own request instead (#startClock), so nothing runs while
    // none is being read.
    super({
      headersTimeout: 0,
      requestTimeout: 0,
      connectionsCheckingInterval: longestIntervalMs,
      keepAliveTimeout: options.keepAliveTimeoutMs,
      ServerResponse: AnswerThenRead,
    });
    this.timeout = options.inactivityTimeoutMs;
    this.#options = options;
    this.#backlog = new AnswerBacklog(options);
    this.#sampler = sampler;
    this.#metrics = new MetricsPage(sampler, { shows: readingFilter({ include, exclude }), library });
    this.#routes = new Map([
      ['/metrics', (req, res) => this.#metricsPage(req, res)],
      ['/status.json', (req, res) => this.#status(res)],
      ['/healthz', (req, res) => this.#health(res)],
      ['/history.json', (req, res) => this.#history(req, res)],
      ...routes,
    ]);
    this.#hostPolicy = hostPolicy;
    this.on('listening', () => hostPolicy.listeningOn(this.address().address));
    this.on('connection', (socket) => this.#admit(socket));
    this.on('request', (req, res) => this.#handle(req, res));
    // Node hands a CONNECT the bare connection, and closes it unanswered
    // when nothing listens for one.
    this.on('connect', (req, socket) => refuseConnect(socket));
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
    readOneRequestAtATime(socket, this.#backlog, () => this.#startClock(socket), this.#options);
    socket[busy] = 0;
    socket[lastActive] = performance.now();
    socket[requestClock] = null;
    this.#startClock(socket);
    this.#sockets.add(socket);
    socket.on('close', () => {
      this.#sockets.delete(socket);
      this.#stopClock(socket);
    });
    if (this.#sockets.size <= this.#options.maxConnections) return;
    let idlest = null;
    for (const other of this.#sockets) {
      const idle = other[busy] === 0 || other.writableLength > 0;
      if (other !== socket && idle && (idlest === null || other[lastActive] < idlest[lastActive])) idlest = other;
    }
    (idlest ?? socket).destroy();
  }

  // The time-out of the request a connection reads, from its first byte
  // until it is read whole: its head within headersTimeoutMs, all of it
  // within requestTimeoutMs. Past it, 408 as Node answers, when no answer
  // has begun on the connection, and the connection is closed.
  #startClock(socket) {
    if (socket[requestClock] !== null) return;
    socket[requestClock] = { startedAt: performance.now(), timer: this.#expireIn(socket, this.#options.headersTimeoutMs) };
  }

  #expireIn(socket, ms) {
    return setTimeout(() => {
      if (socket.writable && !isAnswering(socket)) socket.write(requestTimeoutResponse);
      socket.destroy();
    }, ms);
  }

  #stopClock(socket) {
    clearTimeout(socket[requestClock]?.timer);
    socket[requestClock] = null;
  }

  // Its head read: a request without a body is then read whole (the parser
  // says so once the bytes handed to it are parsed); one with a body has
  // the rest of the request time-out for it.
  #headRead(req) {
    const socket = req.socket;
    const clock = socket[requestClock];
    if (clock === null) return;
    clearTimeout(clock.timer);
    queueMicrotask(() => {
      if (socket[requestClock] !== clock) return;
      if (req.complete) {
        this.#stopClock(socket);
        return;
      }
      clock.timer = this.#expireIn(socket, Math.max(0, clock.startedAt + this.#options.requestTimeoutMs - performance.now()));
      req.once('end', () => {
        if (socket[requestClock] === clock) this.#stopClock(socket);
      });
    });
  }

  #handle(req, res) {
    const socket = req.socket;
    this.#headRead(req);
    socket[busy]++;
    res.on('close', () => {
      socket[busy]--;
      socket[lastActive] = performance.now();
    });
    const judged = this.#hostPolicy.judge(req);
    if (judged.path === undefined) {
      sendWhole(res, judged.status, judged.text);
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      sendWhole(res, 405, 'Only GET and HEAD are served.\n', { Allow: 'GET, HEAD' });
      return;
    }
    // Routes see the path whichever form the request line had.
    req.url = judged.path;
    const query = req.url.indexOf('?');
    const route = this.#routes.get(query < 0 ? req.url : req.url.slice(0, query));
    if (route === undefined) {
      sendWhole(res, 404, 'Not found. Try /metrics, /status.json, /history.json or /healthz.\n');
      return;
    }
    const failed = (error) => {
      if (!res.headersSent) sendWhole(res, 500, 'Internal error.\n');
      else res.destroy(error);
    };
    try {
      // A route may answer later; what it then throws is answered too.
      Promise.resolve(route(req, res)).catch(failed);
    } catch (error) {
      failed(error);
    }
  }

  // A request that finds the last walk an interval old waits (briefly) for
  // a new one: a sampler that walks at its readers' pace walks for it.
  #fresh() {
    if (this.#sampler.whenFresh === undefined || this.#waitingForWalk >= this.#options.maxWaitingForWalk) return Promise.resolve();
    this.#waitingForWalk++;
    return this.#sampler.whenFresh().finally(() => {
      this.#waitingForWalk--;
    });
  }

  // Prometheus asks for OpenMetrics and gzip; each format's page is made,
  // and compressed, at most once per walk.
  async #metricsPage(req, res) {
    const format = formatFor(req.headers.accept);
    const headers = { 'Content-Type': this.#metrics.contentTypeOf(format), Vary: 'Accept, Accept-Encoding' };
    await this.#fresh();
    const page = await this.#metrics.current(format);
    const gzipped = acceptsGzip(req.headers['accept-encoding']) ? await page.gzipped : null;
    if (gzipped === null) sendWhole(res, 200, page.body, headers);
    else sendWhole(res, 200, gzipped, { ...headers, 'Content-Encoding': 'gzip' });
  }

  async #status(res) {
    await this.#fresh();
    const latest = this.#sampler.latest;
    if (latest === null) {
      sendWhole(res, 503, 'No snapshot yet.\n');
      return;
    }
    if (this.#statusBody?.latest !== latest) this.#statusBody = { latest, bytes: Buffer.from(latest.text) };
    sendWhole(res, 200, this.#statusBody.bytes, { 'Content-Type': 'application/json; charset=utf-8', 'Last-Modified': new Date(latest.time).toUTCString() });
  }

  // Answered in slices between turns of the event loop, up to a fresh walk.
  async #history(req, res) {
    const sampler = this.#sampler;
    if (this.#historyAnswers >= this.#options.maxHistoryAnswers) {
      sendWhole(res, 503, `Busy: ${this.#options.maxHistoryAnswers} history answers under way; try again shortly.\n`, { 'Retry-After': '1' });
      return;
    }
    this.#historyAnswers++;
    res.once('close', () => {
      this.#historyAnswers--;
    });
    await this.#fresh();
    await answerHistory(req, res, { history: sampler.history, unitOf: (device, reading) => sampler.unitOf(device, reading), gzip: acceptsGzip(req.headers['accept-encoding']) });
  }

  // The sampler's one health state, which rigtap_up on /metrics shows too.
  #health(res) {
    const { up, reason, since } = this.#sampler.health;
    if (up) sendWhole(res, 200, 'ok\n');
    else sendWhole(res, 503, `down for ${Math.max(0, Math.round((Date.now() - since) / 1000))} s: ${reason}\n`);
  }
}

/**
 * The server for a sampler: new RigtapServer(options) with `sampler`, `host`
 * and `port` (js/defaults.js by default), `routes` (path -> (req, res) =>
 * void, served after the Host and method checks), `allowHosts` (names the
 * Host header may give besides the loopback ones: `localhost`, `127.0.0.1`,
 * `[::1]`), `include` and `exclude` (glob patterns on "device/reading" that
 * choose the readings of /metrics, js/filter.js; /status.json stays the
 * snapshot's text), `library` (() -> a promise of the monitoring library's
 * file name, for rigtap_build_info) and the bounds in connectionLimits
 * (maxConnections, *TimeoutMs, stopGraceMs, maxWaitingForWalk,
 * maxHistoryAnswers) and in pipeliningLimits of js/pipelining.js
 * (maxQueuedAnswers, maxQueuedAnswerBytes, maxHeldRequestBytes, recheckMs).
 */
function createServer(options) {
  return new RigtapServer(options);
}

module.exports = { createServer, RigtapServer, connectionLimits };
