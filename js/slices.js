'use strict';
// Long work on the JavaScript thread done over several turns of the event
// loop, so that requests and timers are served between its pieces. The work
// is a generator that yields wherever it may be paused; what it returns is
// the result.
const { performance } = require('node:perf_hooks');

// How long one slice holds the thread before the loop gets a turn: a very
// large snapshot is rendered or laid out over several turns.
const sliceMs = 8;

/**
 * Runs `steps` (an iterator) for about `ms` of the thread at a time, the
 * first slice at once; `done(result)` gets what it returns, synchronously
 * when one slice was enough.
 */
function runInSlices(steps, ms, done) {
  const slice = () => {
    const ends = performance.now() + ms;
    for (let next = steps.next(); ; next = steps.next()) {
      if (next.done) {
        done(next.value);
        return;
      }
      if (performance.now() >= ends) {
        setImmediate(slice);
        return;
      }
    }
  };
  slice();
}

/**
 * Turns of the event loop shared by many callers, first come, first
 * served: each turn lets at most `perTurn` of them go on, so that work for
 * many clients at once (slices of answers, pipelined answers) costs a turn
 * a few pieces, not one per client. With `share` below 1, the callers
 * together hold the thread at most that part of the time: after a slice
 * the loop turns on without them for a while (Node takes one new
 * connection a turn, so long turns keep newcomers waiting).
 */
class SharedTurns {
  #perTurn;
  #share;
  #waiting = [];
  #resumeAt = 0;

  constructor(perTurn, { share = 1 } = {}) {
    this.#perTurn = perTurn;
    this.#share = share;
  }

  /** Resolves in a later turn, in its place among every caller's; `spentMs`: how long the caller held the thread since its last turn. */
  next(spentMs = 0) {
    this.#resumeAt = Math.max(this.#resumeAt, performance.now() + spentMs * (1 / this.#share - 1));
    return new Promise((resolve) => {
      if (this.#waiting.push(resolve) === 1) setImmediate(() => this.#letOn());
    });
  }

  // While the callers' share is spent, the loop sleeps in a timer rather
  // than spinning through turns.
  #letOn() {
    const restMs = this.#resumeAt - performance.now();
    if (restMs > 0) {
      setTimeout(() => this.#letOn(), restMs);
      return;
    }
    for (const resolve of this.#waiting.splice(0, this.#perTurn)) resolve();
    if (this.#waiting.length > 0) setImmediate(() => this.#letOn());
  }
}

/** What `steps` returns, run in one piece. */
function runAtOnce(steps) {
  let result;
  runInSlices(steps, Infinity, (value) => { result = value; });
  return result;
}

module.exports = {
  runInSlices, runAtOnce, SharedTurns, sliceMs,
};
