'use strict';
// The command is never silent while the library keeps it waiting: a start
// or walk that has not returned after a second is told in one line, once.
const { waitingNoticeMs } = require('../js/defaults');

/** The line for a call ({ call: 'start' | 'walk' | 'details', since }) under way. */
function waitingLine({ call, since }) {
  return `waiting for the library's ${call}, called at ${new Date(since).toISOString()} and not returned yet`;
}

/** A call under way as a stop waits for it: { what, since }, or null. */
function pendingCall(calling) {
  return calling == null ? null : { what: `the library's ${calling.call} (called at ${new Date(calling.since).toISOString()})`, since: calling.since };
}

/**
 * Tells `tell(line)` (by default on stderr) when a call of the sampler
 * passes the notice. A library slow at every walk is told once, until a
 * walk is quick again.
 */
function tellWaiting(sampler, tell = (line) => console.error(`rigtap: ${line}`)) {
  let quiet = false;
  sampler.on('waiting', (calling) => {
    if (!quiet) tell(waitingLine(calling));
    quiet = true;
  });
  sampler.on('snapshot', ({ durationMs }) => {
    if (durationMs < waitingNoticeMs) quiet = false;
  });
}

/**
 * The calls of one rigtap object, for the one-shot command: each told when
 * it passes the notice; answers { call(name, run), pending() }. Once a stop
 * signal came no call is made (the library is being stopped).
 */
function watchedCalls(tell, isStopping) {
  let calling = null;
  let current = Promise.resolve();
  return {
    call(name, run) {
      if (isStopping()) return new Promise(() => {});
      const since = Date.now();
      calling = { call: name, since };
      const timer = setTimeout(() => tell(waitingLine({ call: name, since })), waitingNoticeMs);
      current = Promise.resolve().then(run).finally(() => {
        clearTimeout(timer);
        calling = null;
      });
      return current;
    },
    // Settles when the call under way has returned, however it did.
    returned: () => current.then(() => {}, () => {}),
    pending: () => pendingCall(calling),
  };
}

module.exports = { pendingCall, tellWaiting, watchedCalls };
