'use strict';
// The sampler's walks as an async iterator: each new one, and for a reader
// slower than the interval the latest when it asks again, never a backlog.

/**
 * An iterator over `sampler`'s walks ('snapshot' events, `latest`), which
 * ends at its 'close' (or once `isClosed()` says so).
 */
function latestWalks(sampler, isClosed) {
  let seen = sampler.latest?.sequence ?? 0;
  let wake = null;
  const onChange = () => wake?.();
  sampler.on('snapshot', onChange);
  sampler.on('close', onChange);
  let finished = false;
  const finish = () => {
    finished = true;
    sampler.off('snapshot', onChange);
    sampler.off('close', onChange);
    wake?.();
    return { done: true, value: undefined };
  };
  return {
    next: async () => {
      while (!finished && !isClosed()) {
        const { latest } = sampler;
        if (latest !== null && latest.sequence > seen) {
          seen = latest.sequence;
          return { done: false, value: latest };
        }
        await new Promise((resolve) => { wake = resolve; });
        wake = null;
      }
      return finish();
    },
    return: async () => finish(),
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

module.exports = { latestWalks };
