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
 * @param {Function|null} [options.keep] (device, reading) -> whether the page shows it (js/filter.js); null for all
 * @param {number} [options.sliceMs] how long the board's work holds the JavaScript thread at a time
 */
function eventStream(sampler, {
  intervalMs, heartbeatMs, maxStreams, maxStreamsPerAddress, stopSignal, keep = null, sliceMs = defaultSliceMs,
}) {
  const board = new Board(sampler, { keep });
  const clients = new Set();
  let heartbeat = null;
  // An open page asks for a walk every interval (the sampler's holdLive).
  let releaseLive = null;

  // The board's work for a walk and for the pages it is sent to runs in
  // slices, from the turn after the walk's. A walk that ends meanwhile waits
  // for that work to end, and a newer one takes its place: pages get the
  // walk under way, then the newest (what changed since, or the whole of it
  // for a page that fell behind), never a message made half-way.
  let working = false;
  let waitingWalk = null;
  let handedSequence = null; // of the newest walk given to the board

  function* boardSteps(walk) {
    if (walk !== null) yield* board.takeSteps(walk);
    yield* board.prepareSteps(() => clients);
  }

  function work(walk) {
    if (walk !== null) handedSequence = walk.sequence;
    if (working) {
      if (walk !== null) waitingWalk = walk;
      return;
    }
    working = true;
    setImmediate(() => runInSlices(boardSteps(walk), sliceMs, () => {
      working = false;
      for (const client of clients) catchUp(client);
      const next = waitingWalk;
      waitingWalk = null;
      if (next !== null) work(next);
    }));
  }

  // Writes to a page; a page whose socket still held the last message when
  // a snapshot came is brought up to date once this has gone.
  function send(client, text) {
    client.lastWrite = Date.now();
    // 'drain' comes only after a write that filled the buffer: a snapshot
    // that came while a smaller one was on its way waits for this instead.
    client.res.write(text, (error) => {
      if (!error && client.waiting && client.sequence !== board.sequence && client.res.writableLength === 0) catchUp(client);
    });
  }

  stopSignal?.addEventListener('abort', () => {
    for (const client of clients) client.res.end();
  }, { once: true });

  // Brings a page up to date; a page whose socket still holds the last
  // message gets the latest when it drains, and every page waits while the
  // board works.
  function catchUp(client) {
    if (working || client.res.writableLength > 0) {
      client.waiting = true;
      return;
    }
    const text = board.messagesFor(client.layoutId, client.sequence);
    client.layoutId = board.layoutId;
    client.sequence = board.sequence;
    client.waiting = false;
    send(client, text);
  }

  function onSnapshot(latest) {
    work(latest);
  }

  // A library that stops answering leaves the last snapshot standing: the
  // page says so (the next update says it is live again).
  function onHealth({ up, reason }) {
    if (up) return;
    const text = eventText(events.health, { up: false, error: reason });
    // Written even behind a backlog: it is told once, not at every walk.
    for (const client of clients) {
      if (client.res.writableLength === 0) client.lastWrite = Date.now();
      client.res.write(text);
    }
  }

  // The kernel's queues, read off the JavaScript thread's way between two
  // beats; null where the system does not tell them.
  let queues = null;
  let reading = null;

  function readQueues(port) {
    reading ??= readSendQueues(port).then((read) => {
      queues = read;
      reading = null;
    });
  }

  // What the client took of what was sent: all of it but what Node and the
  // kernel still hold. It counts as taking while nothing is held.
  function stalled(client, now) {
    const { socket } = client;
    const held = client.res.writableLength + heldByKernel(queues, socket);
    const taken = socket.bytesWritten - held;
    if (held === 0 || taken > client.taken) {
      client.taken = taken;
      client.takenAt = now;
    }
    return now - client.takenAt >= stalledHeartbeats * heartbeatMs;
  }

  function beat() {
    const now = Date.now();
    for (const client of clients) {
      if (stalled(client, now)) {
        client.res.destroy();
        continue;
      }
      if (now - client.lastWrite >= heartbeatMs && client.res.writableLength === 0) {
        client.lastWrite = now;
        client.res.write(eventText(events.ping));
      }
    }
    const port = clients.values().next().value?.res.socket?.localPort;
    if (port !== undefined) readQueues(port);
  }

  // Why a new stream is refused, or null. A stream pipelined behind another
  // on its connection would never be sent; one machine may not take every
  // place.
  function refusal(req) {
    const { socket } = req;
    let fromAddress = 0;
    const address = clientOf(socket.remoteAddress);
    for (const client of clients) {
      if (client.socket === socket) return { text: 'One stream per connection.\n', cap: 1 };
      if (client.address === address) fromAddress++;
    }
    if (clients.size >= maxStreams) return { text: `Too many open dashboards: at most ${maxStreams} at once.\n`, cap: maxStreams };
    if (fromAddress >= maxStreamsPerAddress) {
      return { text: `Too many open dashboards from this address: at most ${maxStreamsPerAddress} at once.\n`, cap: maxStreamsPerAddress };
    }
    return null;
  }

  return (req, res) => {
    // HEAD is answered as GET would be: the page asks so after a refusal, to show the cap.
    const refused = refusal(req);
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
    req.socket.setNoDelay(true);
    const client = {
      res, socket: req.socket, address: clientOf(req.socket.remoteAddress), layoutId: -1, sequence: null, lastWrite: Date.now(), waiting: false,
      // How much of what was sent the client had taken, and when it last took any.
      taken: 0,
      takenAt: Date.now(),
    };
    if (clients.size === 0) {
      sampler.on('snapshot', onSnapshot);
      sampler.on('health', onHealth);
      heartbeat = setInterval(beat, Math.max(25, heartbeatMs / 4));
      heartbeat.unref();
      releaseLive = sampler.holdLive?.() ?? null;
    }
    clients.add(client);
    let hello = `retry: 1000\n${eventText(events.hello, { intervalMs, heartbeatMs, history: Boolean(sampler.history) })}`;
    const { up, reason } = sampler.health;
    if (!up) hello += eventText(events.health, { up: false, error: reason });
    send(client, hello);
    // What went while no page was open shows as gone from here on.
    const { latest } = sampler;
    if (latest && latest.sequence !== handedSequence) work(latest);
    else if (board.sequence >= 0) work(null);
    const forget = () => {
      if (!clients.delete(client) || clients.size > 0) return;
      sampler.off('snapshot', onSnapshot);
      sampler.off('health', onHealth);
      clearInterval(heartbeat);
      releaseLive?.();
    };
    res.on('close', forget);
    // A stream pipelined behind another response on its connection never
    // closes when the connection goes; its request does.
    req.on('close', forget);
  };
}

module.exports = { eventStream };
