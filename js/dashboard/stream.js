'use strict';
// The dashboard's event stream (/events): one message per snapshot of the
// sampler to every open page. A page that is up to date gets what changed
// since the previous snapshot; a new or slow page gets the whole latest
// snapshot, so nothing queues up behind a page that reads slowly.
const { clientOf } = require('../addresses');
const { runInSlices, sliceMs: defaultSliceMs } = require('../slices');
const { Board } = require('./board');
const { securityHeaders } = require('./files');
const { capHeader, eventText, events } = require('./messages');
const { readSendQueues, heldByKernel } = require('../sendqueues');

// A stream whose client has taken nothing of what it was sent (judged by
// what Node and the kernel still hold) for this many heartbeats is cut off.
const stalledHeartbeats = 3;

// The streams of one route: the board that makes their messages, the open
// pages, and what the kernel holds of them.
class EventStream {
  #sampler;
  #options;
  #board;
  #clients = new Set();
  #heartbeat = null;
  // An open page asks for a walk every interval (the sampler's holdLive).
  #releaseLive = null;
  // The board's work for a walk and for the pages it is sent to runs in
  // slices, from the turn after the walk's. A walk that ends meanwhile waits
  // for that work to end, and a newer one takes its place: pages get the
  // walk under way, then the newest (what changed since, or the whole of it
  // for a page that fell behind), never a message made half-way.
  #working = false;
  #waitingWalk = null;
  #handedSequence = null; // of the newest walk given to the board
  // The kernel's queues, read off the JavaScript thread's way between two
  // beats; null where the system does not tell them.
  #queues = null;
  #reading = null;
  #onSnapshot = (latest) => this.#work(latest);
  #onHealth = (health) => this.#tellHealth(health);

  constructor(sampler, options) {
    this.#sampler = sampler;
    this.#options = options;
    this.#board = new Board(sampler, { shows: options.shows });
    options.stopSignal?.addEventListener('abort', () => {
      for (const client of this.#clients) client.res.end();
    }, { once: true });
  }

  /** Answers a request for a stream: refused past a cap, else opened. */
  answer(req, res) {
    // HEAD is answered as GET would be: the page asks so after a refusal, to show the cap.
    const refused = this.#refusal(req);
    if (refused !== null) {
      res.writeHead(503, {
        ...securityHeaders, 'Content-Type': 'text/plain; charset=utf-8', 'Retry-After': '10', [capHeader]: String(refused.cap),
      });
      res.end(req.method === 'HEAD' ? undefined : refused.text);
      return;
    }
    res.writeHead(200, {
      ...securityHeaders,
      'Content-Type': 'text/event-stream; charset=utf-8',
      'Cache-Control': 'no-cache, no-transform',
      'X-Accel-Buffering': 'no',
    });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    this.#open(req, res);
  }

  #open(req, res) {
    req.socket.setNoDelay(true);
    const client = {
      res, socket: req.socket, address: clientOf(req.socket.remoteAddress), layoutId: -1, sequence: null, lastWrite: Date.now(), waiting: false,
      // How much of what was sent the client had taken, and when it last took any.
      taken: 0,
      takenAt: Date.now(),
    };
    const sampler = this.#sampler;
    if (this.#clients.size === 0) {
      sampler.on('snapshot', this.#onSnapshot);
      sampler.on('health', this.#onHealth);
      this.#heartbeat = setInterval(() => this.#beat(), Math.max(25, this.#options.heartbeatMs / 4));
      this.#heartbeat.unref();
      this.#releaseLive = sampler.holdLive?.() ?? null;
    }
    this.#clients.add(client);
    const { intervalMs, heartbeatMs } = this.#options;
    let hello = `retry: 1000\n${eventText(events.hello, { intervalMs, heartbeatMs, history: Boolean(sampler.history) })}`;
    const { up, reason } = sampler.health;
    if (!up) hello += eventText(events.health, { up: false, error: reason });
    this.#send(client, hello);
    // What went while no page was open shows as gone from here on.
    const { latest } = sampler;
    if (latest && latest.sequence !== this.#handedSequence) this.#work(latest);
    else if (this.#board.sequence >= 0) this.#work(null);
    const forget = () => this.#forget(client);
    res.on('close', forget);
    // A stream pipelined behind another response on its connection never
    // closes when the connection goes; its request does.
    req.on('close', forget);
  }

  #forget(client) {
    if (!this.#clients.delete(client) || this.#clients.size > 0) return;
    this.#sampler.off('snapshot', this.#onSnapshot);
    this.#sampler.off('health', this.#onHealth);
    clearInterval(this.#heartbeat);
    this.#releaseLive?.();
  }

  *#boardSteps(walk) {
    if (walk !== null) yield* this.#board.takeSteps(walk);
    yield* this.#board.prepareSteps(() => this.#clients);
  }

  #work(walk) {
    if (walk !== null) this.#handedSequence = walk.sequence;
    if (this.#working) {
      if (walk !== null) this.#waitingWalk = walk;
      return;
    }
    this.#working = true;
    setImmediate(() => runInSlices(this.#boardSteps(walk), this.#options.sliceMs, () => {
      this.#working = false;
      for (const client of this.#clients) this.#catchUp(client);
      const next = this.#waitingWalk;
      this.#waitingWalk = null;
      if (next !== null) this.#work(next);
    }));
  }

  // Writes to a page; a page whose socket still held the last message when
  // a snapshot came is brought up to date once this has gone.
  #send(client, text) {
    client.lastWrite = Date.now();
    // 'drain' comes only after a write that filled the buffer: a snapshot
    // that came while a smaller one was on its way waits for this instead.
    client.res.write(text, (error) => {
      if (!error && client.waiting && client.sequence !== this.#board.sequence && client.res.writableLength === 0) this.#catchUp(client);
    });
  }

  // Brings a page up to date; a page whose socket still holds the last
  // message gets the latest when it drains, and every page waits while the
  // board works.
  #catchUp(client) {
    if (this.#working || client.res.writableLength > 0) {
      client.waiting = true;
      return;
    }
    const text = this.#board.messagesFor(client.layoutId, client.sequence);
    client.layoutId = this.#board.layoutId;
    client.sequence = this.#board.sequence;
    client.waiting = false;
    this.#send(client, text);
  }

  // A library that stops answering leaves the last snapshot standing: the
  // page says so (the next update says it is live again).
  #tellHealth({ up, reason }) {
    if (up) return;
    const text = eventText(events.health, { up: false, error: reason });
    // Written even behind a backlog: it is told once, not at every walk.
    for (const client of this.#clients) {
      if (client.res.writableLength === 0) client.lastWrite = Date.now();
      client.res.write(text);
    }
  }

  #readQueues(port) {
    if (this.#reading !== null) return;
    this.#reading = readSendQueues(port).then((read) => {
      this.#queues = read;
      this.#reading = null;
    });
  }

  // What the client took of what was sent: all of it but what Node and the
  // kernel still hold. It counts as taking while nothing is held.
  #stalled(client, now) {
    const { socket } = client;
    const held = client.res.writableLength + heldByKernel(this.#queues, socket);
    const taken = socket.bytesWritten - held;
    if (held === 0 || taken > client.taken) {
      client.taken = taken;
      client.takenAt = now;
    }
    return now - client.takenAt >= stalledHeartbeats * this.#options.heartbeatMs;
  }

  #beat() {
    const now = Date.now();
    for (const client of this.#clients) {
      if (this.#stalled(client, now)) {
        client.res.destroy();
        continue;
      }
      if (now - client.lastWrite >= this.#options.heartbeatMs && client.res.writableLength === 0) {
        client.lastWrite = now;
        client.res.write(eventText(events.ping));
      }
    }
    const port = this.#clients.values().next().value?.res.socket?.localPort;
    if (port !== undefined) this.#readQueues(port);
  }

  // Why a new stream is refused, or null. A stream pipelined behind another
  // on its connection would never be sent; one machine may not take every
  // place.
  #refusal(req) {
    const { socket } = req;
    const { maxStreams, maxStreamsPerAddress } = this.#options;
    let fromAddress = 0;
    const address = clientOf(socket.remoteAddress);
    for (const client of this.#clients) {
      if (client.socket === socket) return { text: 'One stream per connection.\n', cap: 1 };
      if (client.address === address) fromAddress++;
    }
    if (this.#clients.size >= maxStreams) return { text: `Too many open dashboards: at most ${maxStreams} at once.\n`, cap: maxStreams };
    if (fromAddress >= maxStreamsPerAddress) {
      return { text: `Too many open dashboards from this address: at most ${maxStreamsPerAddress} at once.\n`, cap: maxStreamsPerAddress };
    }
    return null;
  }
}

/**
 * The /events route over a sampler.
 * @param {import('../sampler').SnapshotSource} sampler
 * @param {object} options
 * @param {number} options.intervalMs how often the page should expect a snapshot: the
 *   sampler's interval, at which it walks while a stream is open
 * @param {number} options.heartbeatMs how often an idle stream says it is alive
 *   (three of them must fit in the server's inactivity time-out)
 * @param {number} options.maxStreams how many streams may be open at once (well
 *   under the server's connection cap, so that pages never lock out scrapes)
 * @param {number} options.maxStreamsPerAddress how many from one client
 *   address, every loopback address counting as one (a connection has at most one)
 * @param {AbortSignal} [options.stopSignal] the server's stop: every stream ends when it aborts
 * @param {Function|null} [options.shows] (device, reading) -> whether the page shows it (js/filter.js); null for all
 * @param {number} [options.sliceMs] how long the board's work holds the JavaScript thread at a time
 */
function eventStream(sampler, {
  intervalMs, heartbeatMs, maxStreams, maxStreamsPerAddress, stopSignal, shows = null, sliceMs = defaultSliceMs,
}) {
  const stream = new EventStream(sampler, { intervalMs, heartbeatMs, maxStreams, maxStreamsPerAddress, stopSignal, shows, sliceMs });
  return (req, res) => stream.answer(req, res);
}

module.exports = { eventStream };
