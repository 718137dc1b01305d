'use strict';
// What the sampler of `rigtap serve` and `rigtap record` walks: with
// --isolate the library in a process of its own (js/isolated.js), so that
// a crash or a hang there costs a walk; else the addon in this process.

/** The sampler's `library` option for `options`; null for the addon. */
function libraryFor({ IsolatedLibrary }, options) {
  if (!options.isolate) return null;
  return new IsolatedLibrary({ intervalMs: options.intervalMs, hangTimeoutMs: options.hangTimeoutMs });
}

module.exports = { libraryFor };
