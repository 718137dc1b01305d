'use strict';
// How long a sampler waits before it tries to start its library again.
const { longestStartRetryMs } = require('./defaults');

/**
 * The wait before the next start after `failures` starts in a row failed
 * (1 or more): one interval after the first, twice as long after each one
 * more, never more than longestStartRetryMs.
 */
function startRetryDelayMs(failures, intervalMs) {
  return Math.min(intervalMs * 2 ** Math.max(0, failures - 1), longestStartRetryMs);
}

module.exports = { startRetryDelayMs };
