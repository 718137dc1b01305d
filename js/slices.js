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

/** What `steps` returns, run in one piece. */
function runAtOnce(steps) {
  let result;
  runInSlices(steps, Infinity, (value) => { result = value; });
  return result;
}

module.exports = { runInSlices, runAtOnce, sliceMs };
