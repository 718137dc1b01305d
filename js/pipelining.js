'use strict';
// How `rigtap serve` reads a connection's pipelined requests, so that no
// client can queue answers: one request at a time, the next only once the
// answer before it has left Node, in a later turn of the event loop, and
// while the client is known to have taken all but a few answers and bytes
// of what it was sent. The kernel takes megabytes of answers before Node
// holds any (thousands of small ones); what it still holds of a connection
// is read from its tables (js/sendqueues.js), for every connection that
// waits at once, again as soon as a read let one on, else after recheckMs.
// Where the system does not tell, each read lets the waiting connections
// on, which bounds their rate.
const http = require('node:http');
const { readSendQueues, heldByKernel } = require('./sendqueues');
const { SharedTurns } = require('./slices');

const pipeliningLimits = {
  // Bytes of pipelined requests a connection reads ahead of its answers.
  maxHeldRequestBytes: 16384,
  // Answers, and bytes of them, a client may leave untaken before its next
  // request waits for it to take them.
  maxQueuedAnswers: 8,
  maxQueuedAnswerBytes: 256 * 1024,
  // How often the kernel's tables are read while connections wait and
  // none of them takes its answers.
  recheckMs: 50,
};

// Pipelined answers, of every connection, made in one turn of the event
// loop: a connection's first request is read as it comes, the ones queued
// behind an answer take turns. Node takes one new connection a turn, so a
// flood of pipelined requests must not make turns long.
const pipelinedTurns = new SharedTurns(16);

const answering = Symbol('an answer not yet handed to the kernel');
const handOn = Symbol('hands the parser the next request');
const taken = Symbol('bytes the client is known to have taken');
const answerEnds = Symbol('where each answer not known taken ends, in bytes written');
const LF = 0x0a;
const CR = 0x0d;

/**
 * Where the first request head in `bytes` ends (just past the line feed of
 * its empty line), or -1; `last` and `beforeLast` are the two bytes before.
 */
function headEnd(bytes, last, beforeLast) {
  const byteAt = (at) => (at >= 0 ? bytes[at] : at === -1 ? last : beforeLast);
  for (let at = bytes.indexOf(LF); at >= 0; at = bytes.indexOf(LF, at + 1)) {
    const previous = byteAt(at - 1);
    if (previous === LF || (previous === CR && byteAt(at - 2) === LF)) return at + 1;
  }
  return -1;
}

/** Whether the client has taken enough of its answers for the next request to be read. */
function mayAnswer(socket, limits) {
  const ends = socket[answerEnds];
  while (ends.length > 0 && ends[0] <= socket[taken]) ends.shift();
  return ends.length < limits.maxQueuedAnswers && socket.bytesWritten - socket[taken] <= limits.maxQueuedAnswerBytes;
}

/**
 * The connections whose next request waits for their client to take its
 * answers, and the reads of the kernel's tables that let them on.
 */
class AnswerBacklog {
  #limits;
  #waiting = new Set();
  #timer = null;
  #reading = false;
  // When the next read may start: at once after one that let a connection
  // on (its client reads), recheckMs after one that let none on or that
  // found no tables.
  #nextReadAt = -Infinity;

  constructor(limits) {
    this.#limits = limits;
  }

  /** Whether `socket` may have its next request read now; if not, it is handed on once it may. */
  admits(socket) {
    if (mayAnswer(socket, this.#limits)) return true;
    this.#waiting.add(socket);
    this.#schedule();
    return false;
  }

  #schedule() {
    if (this.#reading || this.#timer !== null || this.#waiting.size === 0) return;
    const delay = Math.max(0, this.#nextReadAt - performance.now());
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#read();
    }, delay);
    this.#timer.unref();
  }

  async #read() {
    this.#reading = true;
    // What each had handed to the kernel before the tables are read: bytes
    // handed on meanwhile would count as taken.
    const handed = new Map([...this.#waiting].map((socket) => [socket, socket.bytesWritten - socket.writableLength]));
    const port = [...handed.keys()].find((socket) => !socket.destroyed)?.localPort;
    const queues = port === undefined ? null : await readSendQueues(port).catch(() => null);
    this.#reading = false;
    let letOn = false;
    for (const [socket, bytes] of handed) {
      if (socket.destroyed) {
        this.#waiting.delete(socket);
        continue;
      }
      socket[taken] = Math.max(socket[taken], bytes - heldByKernel(queues, socket));
      if (!mayAnswer(socket, this.#limits)) continue;
      this.#waiting.delete(socket);
      letOn = true;
      socket[handOn]();
    }
    this.#nextReadAt = letOn && queues !== null ? 0 : performance.now() + this.#limits.recheckMs;
    this.#schedule();
  }
}

/**
 * Node's parser takes whatever one read of a connection brings, however many
 * pipelined requests it holds, and answers them all at once. Here the stream
 * hands it one request head at a time, the next once the answer before has
 * gone (see AnswerThenRead) and `backlog` admits it, calling beforeBytes()
 * before each piece it hands on. The connection reads on while it holds
 * little not yet handed on (so that a client that goes away is seen),
 * nothing more past that. A 'data' listener makes Node read through the
 * stream instead of straight into its parser.
 */
function readOneRequestAtATime(socket, backlog, beforeBytes, limits) {
  const push = socket.push;
  const read = socket._read;
  let pending = null;
  let ended = false;
  // The last two bytes handed on, for an empty line split across pieces.
  let last = 0;
  let beforeLast = 0;
  socket[answering] = false;
  socket[taken] = 0;
  socket[answerEnds] = [];
  socket[handOn] = () => {
    while (!socket[answering] && socket.readableFlowing && pending !== null && backlog.admits(socket)) {
      const end = headEnd(pending, last, beforeLast);
      const piece = end < 0 ? pending : pending.subarray(0, end);
      pending = end < 0 || end === pending.length ? null : pending.subarray(end);
      beforeLast = piece.length > 1 ? piece[piece.length - 2] : last;
      last = piece[piece.length - 1];
      beforeBytes();
      push.call(socket, piece);
    }
    if (pending === null && ended) {
      ended = false;
      push.call(socket, null);
    }
  };
  socket.push = (chunk) => {
    if (chunk === null) ended = true;
    else if (chunk.length > 0) pending = pending === null ? chunk : Buffer.concat([pending, chunk]);
    socket[handOn]();
    return (pending?.length ?? 0) < limits.maxHeldRequestBytes;
  };
  socket._read = (size) => {
    if ((pending?.length ?? 0) < limits.maxHeldRequestBytes) read.call(socket, size);
  };
  socket.on('resume', () => socket[handOn]());
  socket.on('data', () => {});
}

/**
 * Every answer, Node's own included (400 for a request without Host),
 * holds back its connection's next request until it has left Node (a
 * response finishes when its last write is done), and then until its turn
 * among every connection's pipelined answers, in a later turn of the event
 * loop.
 */
class AnswerThenRead extends http.ServerResponse {
  constructor(req, options) {
    super(req, options);
    const socket = req.socket;
    socket[answering] = true;
    this.once('finish', () => {
      socket[answerEnds]?.push(socket.bytesWritten);
      const next = () => pipelinedTurns.next().then(() => {
        socket[answering] = false;
        socket[handOn]?.();
      });
      if (socket.writableLength === 0 && !socket.writableNeedDrain) next();
      else socket.once('drain', next);
    });
  }
}

/** Whether an answer is under way on the connection, not yet handed to the kernel. */
const isAnswering = (socket) => socket[answering] === true;

module.exports = {
  AnswerBacklog, AnswerThenRead, isAnswering, pipeliningLimits, readOneRequestAtATime,
};
