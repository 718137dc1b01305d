'use strict';
// The live dashboard of `rigtap serve`: the page's files from a fixed list and
// a Server-Sent Events stream with one message per snapshot of the sampler.
//
// Every reading the session has seen keeps its place in a layout (device,
// name, unit, whether it is still reported); updates then carry values and
// session extremes by that place only. A page that is up to date gets what
// changed since the previous snapshot; a new or slow page gets the whole
// latest snapshot, so nothing queues up behind a page that reads slowly.
const fs = require('node:fs');
const path = require('node:path');
const { readSendQueues, heldByKernel } = require('./sendqueues');

const pageDir = path.join(__dirname, 'dashboard');
const defaultHeartbeatMs = 10000;
// Streams hold their connection for as long as the page is open: kept well
// under the server's connection cap so that open pages never lock out scrapes.
const defaultMaxStreams = 16;
// So that no one machine holds every stream.
const defaultMaxStreamsPerAddress = 4;
// A stream whose client has taken nothing of what it was sent (judged by
// what Node and the kernel still hold) for this many heartbeats is cut off.
const stalledHeartbeats = 3;
// Past this share of changed values a whole array is shorter than pairs.
const deltaShare = 0.4;

const securityHeaders = {
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    + "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
};

// Path on the server, file, content type. Nothing else is read from disk.
const pageFiles = [
  ['/', path.join(pageDir, 'index.html'), 'text/html; charset=utf-8'],
  ['/app.js', path.join(pageDir, 'app.js'), 'text/javascript; charset=utf-8'],
  ['/style.css', path.join(pageDir, 'style.css'), 'text/css; charset=utf-8'],
  ['/uplot.js', require.resolve('uplot/dist/uPlot.iife.min.js'), 'text/javascript; charset=utf-8'],
  ['/uplot.css', require.resolve('uplot/dist/uPlot.min.css'), 'text/css; charset=utf-8'],
];

function fileRoute(file, contentType) {
  const body = fs.readFileSync(file);
  const headers = {
    ...securityHeaders,
    'Content-Type': contentType,
    'Content-Length': body.length,
    'Cache-Control': 'no-cache',
  };
  return (req, res) => {
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : body);
  };
}

const sameNumber = (a, b) => a === b || (Number.isNaN(a) && Number.isNaN(b));

// JSON has no NaN or infinities: the page shows null as "n/a".
const wire = (value) => (typeof value === 'number' && !Number.isFinite(value) ? null : value);

/**
 * The layout of the session and the latest snapshot laid onto it, with the
 * messages for it built at most once each.
 */
class Board {
  constructor(sampler) {
    this.sampler = sampler;
    this.layoutId = 0;
    this.devices = new Map(); // name -> { gone, readings: Map(name -> index) }
    this.entries = []; // { device, name, unit, state, gone }
    this.values = [];
    this.extremes = []; // min, max per entry
    this.changedValues = [];
    this.changedExtremes = [];
    this.sequence = -1;
    this.time = 0;
    this.messages = null;
    this.catalogue = sampler.catalogue;
  }

  // Yes/No has no unit; a number, even one the library had none for, has.
  unitOf({ device, name, state }) {
    return state ? '' : this.sampler.unitOf(device, name) ?? '';
  }

  /** Sets an entry's unit again; answers whether it changed. */
  updateUnit(entry) {
    const unit = this.unitOf(entry);
    if (unit === entry.unit) return false;
    entry.unit = unit;
    return true;
  }

  /** Lays a snapshot onto the layout; answers whether the layout changed. */
  take({ sequence, time, snapshot }) {
    let layoutChanged = false;
    const seen = new Set();
    const devices = snapshot ?? {};
    const previousValues = this.values;
    const previousExtremes = this.extremes;
    const values = new Array(this.entries.length).fill(null);
    // The library lists its units again at every start.
    if (this.sampler.catalogue !== this.catalogue) {
      this.catalogue = this.sampler.catalogue;
      for (const entry of this.entries) if (this.updateUnit(entry)) layoutChanged = true;
    }
    for (const [deviceName, readings] of Object.entries(devices)) {
      let device = this.devices.get(deviceName);
      if (!device) {
        device = { gone: false, readings: new Map() };
        this.devices.set(deviceName, device);
        layoutChanged = true;
      } else if (device.gone) {
        device.gone = false;
        layoutChanged = true;
      }
      for (const [name, value] of Object.entries(readings ?? {})) {
        const state = typeof value === 'string';
        let index = device.readings.get(name);
        if (index === undefined) {
          index = this.entries.length;
          device.readings.set(name, index);
          const entry = { device: deviceName, name, unit: '', state, gone: false };
          entry.unit = this.unitOf(entry);
          this.entries.push(entry);
          layoutChanged = true;
        } else {
          const entry = this.entries[index];
          if (entry.gone) {
            entry.gone = false;
            layoutChanged = true;
          }
          // A reading can turn from Yes/No into a number, or back.
          if (entry.state !== state) {
            entry.state = state;
            if (this.updateUnit(entry)) layoutChanged = true;
          }
        }
        seen.add(index);
        values[index] = state ? value === 'Yes' : wire(value);
      }
    }
    for (const [deviceName, device] of this.devices) {
      if (!device.gone && !Object.prototype.hasOwnProperty.call(devices, deviceName)) {
        device.gone = true;
        layoutChanged = true;
      }
    }
    this.entries.forEach((entry, index) => {
      if (!entry.gone && !seen.has(index)) {
        entry.gone = true;
        layoutChanged = true;
      }
    });

    const extremes = new Array(this.entries.length * 2).fill(null);
    this.entries.forEach((entry, index) => {
      const found = typeof values[index] !== 'boolean' ? this.sampler.extremes(entry.device, entry.name) : undefined;
      if (found) {
        extremes[2 * index] = wire(found.min);
        extremes[2 * index + 1] = wire(found.max);
      } else if (entry.gone) {
        extremes[2 * index] = previousExtremes[2 * index] ?? null;
        extremes[2 * index + 1] = previousExtremes[2 * index + 1] ?? null;
      }
      if (entry.gone) values[index] = previousValues[index] ?? null;
    });

    this.changedValues = [];
    values.forEach((value, index) => {
      if (!sameNumber(value, previousValues[index])) this.changedValues.push(index, value);
    });
    this.changedExtremes = [];
    for (let index = 0; index < this.entries.length; index++) {
      const min = extremes[2 * index];
      const max = extremes[2 * index + 1];
      if (!sameNumber(min, previousExtremes[2 * index]) || !sameNumber(max, previousExtremes[2 * index + 1])) {
        this.changedExtremes.push(index, min, max);
      }
    }
    if (layoutChanged) this.layoutId++;
    this.values = values;
    this.extremes = extremes;
    this.previousSequence = this.sequence;
    this.sequence = sequence;
    this.time = typeof time === 'number' ? time : Number(time);
    this.messages = {};
    return layoutChanged;
  }

  layoutMessage() {
    this.messages.layout ??= event('layout', {
      id: this.layoutId,
      devices: [...this.devices].map(([name, device]) => ({
        name,
        gone: device.gone,
        readings: [...device.readings.values()].map((index) => {
          const { name: reading, unit, gone } = this.entries[index];
          return [index, reading, unit, gone ? 1 : 0];
        }),
      })),
    });
    return this.messages.layout;
  }

  /** All values and extremes. */
  fullMessage() {
    this.messages.full ??= event('update', { s: this.sequence, t: this.time, v: this.values, x: this.extremes });
    return this.messages.full;
  }

  /**
   * What changed since the previous snapshot: the values that moved (all of
   * them where that is shorter) and the extremes that moved.
   */
  deltaMessage() {
    if (!this.messages.delta) {
      const values = this.changedValues.length / 2 > this.values.length * deltaShare ? { v: this.values } : { d: this.changedValues };
      this.messages.delta = event('update', { s: this.sequence, t: this.time, ...values, e: this.changedExtremes });
    }
    return this.messages.delta;
  }
}

function event(name, data) {
  return `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
}

/**
 * The dashboard's routes for createServer: the page, its files and /events.
 * options.intervalMs tells the page how often to expect a snapshot;
 * options.heartbeatMs how often an idle stream says it is alive (keep it well
 * below the server's inactivityTimeoutMs);
 * options.maxStreams how many streams may be open at once (keep it below the
 * server's maxConnections), options.maxStreamsPerAddress how many from one
 * client address; a connection has at most one.
 */
function dashboardRoutes(sampler, {
  intervalMs = sampler.intervalMs ?? 1000, heartbeatMs = defaultHeartbeatMs, maxStreams = defaultMaxStreams,
  maxStreamsPerAddress = defaultMaxStreamsPerAddress,
} = {}) {
  const board = new Board(sampler);
  const clients = new Set();
  const stopWatched = new WeakSet();
  let heartbeat = null;

  function send(client, text = '') {
    if (!text && client.res.writableLength > 0) {
      client.waiting = true;
      return;
    }
    if (client.layoutId !== board.layoutId) text += board.layoutMessage();
    // Places in the layout never move, so what changed is enough for a page
    // that has the previous snapshot, even across a new layout.
    text += client.sequence === board.previousSequence ? board.deltaMessage() : board.fullMessage();
    client.layoutId = board.layoutId;
    client.sequence = board.sequence;
    client.lastWrite = Date.now();
    client.waiting = !client.res.write(text);
  }

  function onSnapshot(latest) {
    board.take(latest);
    for (const client of clients) send(client);
  }

  // Walks that fail leave the last snapshot standing: the page says so.
  function onWalkError(error) {
    const text = event('health', { up: false, error: String(error?.message ?? error) });
    for (const client of clients) {
      if (client.res.writableLength > 0) continue;
      client.lastWrite = Date.now();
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
        client.res.write('event: ping\ndata:\n\n');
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
    for (const client of clients) {
      if (client.socket === socket) return 'One stream per connection.\n';
      if (client.address === socket.remoteAddress) fromAddress++;
    }
    if (clients.size >= maxStreams) return 'Too many open dashboards.\n';
    if (fromAddress >= maxStreamsPerAddress) return 'Too many open dashboards from this address.\n';
    return null;
  }

  function events(req, res) {
    const refused = req.method === 'HEAD' ? null : refusal(req);
    if (refused !== null) {
      res.writeHead(503, { ...securityHeaders, 'Content-Type': 'text/plain; charset=utf-8', 'Retry-After': '10' });
      res.end(refused);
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
      res, socket: req.socket, address: req.socket.remoteAddress, layoutId: -1, sequence: null, lastWrite: Date.now(), waiting: false,
      // How much of what was sent the client had taken, and when it last took any.
      taken: 0,
      takenAt: Date.now(),
    };
    if (clients.size === 0) {
      // What went while no page was open shows as gone from here on.
      if (sampler.latest && sampler.latest.sequence !== board.sequence) board.take(sampler.latest);
      sampler.on('snapshot', onSnapshot);
      sampler.on('walkerror', onWalkError);
      heartbeat = setInterval(beat, Math.max(25, heartbeatMs / 4));
      heartbeat.unref();
    }
    clients.add(client);
    let hello = `retry: 1000\n${event('hello', { intervalMs, heartbeatMs })}`;
    const { up, lastError } = sampler.stats ?? {};
    if (up === false && lastError) hello += event('health', { up: false, error: lastError.message });
    if (board.sequence >= 0) send(client, hello);
    else res.write(hello);
    res.on('drain', () => {
      if (client.waiting && client.sequence !== board.sequence) send(client);
      else client.waiting = false;
    });
    // A server that stops asks endless responses to end (see js/server.js).
    const server = req.socket.server;
    if (server && !stopWatched.has(server)) {
      stopWatched.add(server);
      server.once('stopping', () => {
        for (const other of clients) other.res.end();
      });
    }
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
  }

  const routes = new Map(pageFiles.map(([route, file, type]) => [route, fileRoute(file, type)]));
  routes.set('/events', events);
  return routes;
}

module.exports = { dashboardRoutes };
