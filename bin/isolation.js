'use strict';
// What the sampler of `rigtap serve` and `rigtap record` walks: with
// --isolate the library in a process of its own (js/isolated.js), so that
// a crash or a hang there costs a walk; else the addon in this process,
// whose crash is at least told in a last line (js/crash-report.js).
const { ReportedLibrary } = require('../js/crash-report');

/** The sampler's `library` option for `options`. */
function libraryFor({ IsolatedLibrary, rigtap }, options) {
  if (!options.isolate) return new ReportedLibrary(new rigtap());
  return new IsolatedLibrary({ intervalMs: options.intervalMs, hangTimeoutMs: options.hangTimeoutMs });
}

module.exports = { libraryFor };
