'use strict';
// The dashboard's event stream (/events): one message per snapshot of the
// sampler to every open page. A page that is up to date gets what changed
// since the previous snapshot; a new or slow page gets the whole latest
// snapshot, so nothing queues up behind a page that reads slowly.
const { Board } = require('./board');
const { securityHeaders } = require('./files');
const { capHeader, eventText, events } = require('./messages');

// A stream that has taken nothing for this many heartbeats is cut off.
const stalledHeartbeats = 3;

/**
 * The /events route over a sampler.
 * @param {import('../../index').SnapshotSource} sampler
 * @param {object} options
 * @param {number} options.intervalMs how often the page should expect a snapshot
 * @param {number} options.heartbeatMs how often an idle stream says it is alive
 *   (three of them must fit in the server's inactivity time-out)
 * @param {number} options.maxStreams how many streams may be open at once (well
 *   under the server's connection cap, so that pages never lock out scrapes)
 * @param {AbortSignal} [options.stopSignal] the server's stop: every stream ends when it aborts
 */
function eventStream(sampler, { intervalMs, heartbeatMs, maxStreams, stopSignal }) {
  const board = new Board(sampler);
  const clients = new Set();
  let heartbeat = null;

  stopSignal?.addEventListener('abort', () => {
    for (const client of clients) client.res.end();
  }, { once: true });

  // Brings a page up to date, after `text` when there is some; a page whose
  // socket still holds the last message gets the latest when it drains.
  function catchUp(client, text = '') {
    if (!text && client.res.writableLength > 0) {
      client.waiting = true;
      return;
    }
    text += board.messagesFor(client.layoutId, client.sequence);
    client.layoutId = board.layoutId;
    client.sequence = board.sequence;
    client.lastWrite = Date.now();
    client.waiting = false;
    // 'drain' comes only after a write that filled the buffer: a snapshot
    // that came while a smaller one was on its way waits for this instead.
    client.res.write(text, (error) => {
      if (!error && client.waiting && client.sequence !== board.sequence && client.res.writableLength === 0) catchUp(client);
    });
  }

  function onSnapshot(latest) {
    board.take(latest);
    for (const client of clients) catchUp(client);
  }

  // Walks that fail leave the last snapshot standing: the page says so.
  function onWalkError(error) {
    const text = eventText(events.health, { up: false, error: String(error?.message ?? error) });
    for (const client of clients) {
      if (client.res.writableLength > 0) continue;
      client.lastWrite = Date.now();
      client.res.write(text);
    }
  }

  function beat() {
    const now = Date.now();
    for (const client of clients) {
      // Writes wait for the socket to take the previous one, so lastWrite
      // is when a page that stopped reading last took something.
      if (client.res.writableLength > 0 && now - client.lastWrite >= stalledHeartbeats * heartbeatMs) {
        client.res.destroy();
        continue;
      }
      if (now - client.lastWrite >= heartbeatMs && client.res.writableLength === 0) {
        client.lastWrite = now;
        client.res.write(eventText(events.ping));
      }
    }
  }

  return (req, res) => {
    // HEAD is answered as GET would be: the page asks so after a refusal, to show the cap.
    if (clients.size >= maxStreams) {
      res.writeHead(503, {
        ...securityHeaders, 'Content-Type': 'text/plain; charset=utf-8', 'Retry-After': '10', [capHeader]: String(maxStreams),
      });
      res.end(req.method === 'HEAD' ? undefined : `Too many open dashboards: at most ${maxStreams} at once.\n`);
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
    const client = { res, layoutId: -1, sequence: null, lastWrite: Date.now(), waiting: false };
    if (clients.size === 0) {
      // What went while no page was open shows as gone from here on.
      if (sampler.latest && sampler.latest.sequence !== board.sequence) board.take(sampler.latest);
      sampler.on('snapshot', onSnapshot);
      sampler.on('walkerror', onWalkError);
      heartbeat = setInterval(beat, Math.max(25, heartbeatMs / 4));
      heartbeat.unref();
    }
    clients.add(client);
    let hello = `retry: 1000\n${eventText(events.hello, { intervalMs, heartbeatMs, history: Boolean(sampler.history) })}`;
    const { up, lastError } = sampler.stats;
    if (up === false && lastError) hello += eventText(events.health, { up: false, error: lastError.message });
    if (board.sequence >= 0) catchUp(client, hello);
    else res.write(hello);
    const forget = () => {
      if (!clients.delete(client) || clients.size > 0) return;
      sampler.off('snapshot', onSnapshot);
      sampler.off('walkerror', onWalkError);
      clearInterval(heartbeat);
    };
    res.on('close', forget);
    // A stream pipelined behind another response on its connection never
    // closes when the connection goes; its request does.
    req.on('close', forget);
  };
}

module.exports = { eventStream };
