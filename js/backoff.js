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

/** The starts that failed in a row, and the waits they call for. */
class StartBackoff {
  #intervalMs;
  #failures = 0;
  #wake = null;

  constructor(intervalMs) {
    this.#intervalMs = intervalMs;
  }

  failed() {
    this.#failures++;
  }

  started() {
    this.#failures = 0;
  }

  /** How long the next start waits: 0 after one that succeeded. */
  get delayMs() {
    return this.#failures > 0 ? startRetryDelayMs(this.#failures, this.#intervalMs) : 0;
  }

  /** Waits delayMs; cancel() cuts the wait short. */
  wait() {
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, this.delayMs);
      this.#wake = () => {
        clearTimeout(timer);
        resolve();
      };
    }).finally(() => {
      this.#wake = null;
    });
  }

  cancel() {
    this.#wake?.();
  }
}

module.exports = { StartBackoff, startRetryDelayMs };
