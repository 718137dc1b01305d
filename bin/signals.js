'use strict';
// How --watch and serve end on a signal.

// How long a signal raised again is given to end the process before SIGKILL.
const reraiseGraceMs = 500;

// What stops: SIGINT and SIGTERM everywhere; on Windows also Ctrl-Break
// (SIGBREAK) and closing the console window (SIGHUP, which on Unix restarts
// the library instead).
const stopSignals = process.platform === 'win32' ? ['SIGINT', 'SIGTERM', 'SIGBREAK', 'SIGHUP'] : ['SIGINT', 'SIGTERM'];

/**
 * A stop signal runs `stop` once, then the process exits with 0. A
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
  for (const signal of stopSignals) process.on(signal, handler);
  return handler;
}

// With no listener left the signal has its default action, which ends the
// process without running its exit. On Windows kill terminates the process
// whatever the signal, and knows only a few names: SIGBREAK and SIGHUP are
// none of them.
function endBySignal(signal) {
  for (const name of stopSignals) process.removeAllListeners(name);
  process.kill(process.pid, process.platform === 'win32' ? 'SIGTERM' : signal);
  setTimeout(() => process.kill(process.pid, 'SIGKILL'), reraiseGraceMs);
}

module.exports = { onStopSignals };
