'use strict';
// How --watch and serve end on a signal.

// How long a signal raised again is given to end the process before SIGKILL.
const reraiseGraceMs = 500;

/**
 * SIGINT and SIGTERM run `stop` once, then the process exits with 0. A
 * second one while `stop` waits (for a walk, which may take long or never
 * return) ends the process at once, by that signal: process.exit() would
 * wait for libuv to join its pool threads, and one held by a library call
 * that never returns is never joined. Answers the handler, for a key that
 * quits.
 */
function onStopSignals(stop) {
  let stopping = false;
  const handler = async (signal = 'SIGINT') => {
    if (stopping) {
      endBySignal(signal);
      return;
    }
    stopping = true;
    await stop();
    process.exit(0);
  };
  process.on('SIGINT', handler);
  process.on('SIGTERM', handler);
  return handler;
}

// With no listener left the signal has its default action, which ends the
// process without running its exit (on Windows, kill terminates it).
function endBySignal(signal) {
  process.removeAllListeners('SIGINT');
  process.removeAllListeners('SIGTERM');
  process.kill(process.pid, signal);
  setTimeout(() => process.kill(process.pid, 'SIGKILL'), reraiseGraceMs);
}

module.exports = { onStopSignals };
