'use strict';
// How --watch and serve end on a signal.
const os = require('node:os');

/**
 * SIGINT and SIGTERM run `stop` once, then the process exits with 0. A
 * second one while `stop` waits (for a walk, which may take long) exits at
 * once, as the signal would. Answers the handler, for a key that quits.
 */
function onStopSignals(stop) {
  let stopping = false;
  const handler = async (signal = 'SIGINT') => {
    if (stopping) process.exit(128 + os.constants.signals[signal]);
    stopping = true;
    await stop();
    process.exit(0);
  };
  process.on('SIGINT', handler);
  process.on('SIGTERM', handler);
  return handler;
}

module.exports = { onStopSignals };
