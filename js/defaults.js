'use strict';
// What the package does unless told otherwise: the sampler, `rigtap serve`
// and the command's usage text take these, and sampler.d.ts names the same
// values. Nothing here loads the native module, so the command can check its
// arguments before it does.

// What the library is started with.
const defaultStartArgument = 0x80040;
// From the start of one walk to the start of the next (the sampler, serve).
const defaultIntervalMs = 1000;
// `rigtap serve` without --interval: walks at the interval above while a
// dashboard is open (and for the linger after the last one closes, so that
// a reload does not fall back at once), at this pace otherwise, and when a
// scrape finds the last walk older than an interval.
const defaultIdleIntervalMs = 15000;
const liveLingerMs = 60000;
// The longest a scrape waits for the walk it asked for: well inside
// Prometheus' default scrape timeout of 10 s.
const freshWaitMs = 2000;
// A library that does not start is tried again after one interval, then
// after twice as long each time, up to this.
const longestStartRetryMs = 30000;
// A walk or a start of the library that has run this many intervals is
// reported as not answering.
const hangIntervals = 5;
// `rigtap serve` and `rigtap record` run the library in a process of their
// own (js/isolated.js) unless told --no-isolate.
const defaultIsolate = true;
// A call of the library that has not returned after this long is told on
// stderr (the command is never silent while it waits).
const waitingNoticeMs = 1000;
// How long a stop signal waits for a call of the library under way before
// the process ends without the library's stop.
const stopWaitMs = 10000;
// How often `rigtap serve --state` saves the history between stops.
const stateSaveEveryMs = 60000;
// How often --watch prints when it is given no number.
const defaultWatchSeconds = 2;
// Where `rigtap serve` listens: this machine only.
const defaultHost = '127.0.0.1';
const defaultPort = 9101;
// setTimeout's longest delay: a longer one fires at once, every time.
const longestIntervalMs = 2 ** 31 - 1;
// The hang bound for walks every `intervalMs`: hangIntervals of them, as a timer can wait.
const defaultHangTimeoutMs = (intervalMs) => Math.min(hangIntervals * intervalMs, longestIntervalMs);

module.exports = {
  defaultStartArgument, defaultIntervalMs, defaultIdleIntervalMs, liveLingerMs, freshWaitMs, longestStartRetryMs, hangIntervals,
  waitingNoticeMs, stopWaitMs, stateSaveEveryMs, defaultWatchSeconds, defaultIsolate, defaultHost, defaultPort, longestIntervalMs, defaultHangTimeoutMs,
};
