'use strict';
// What the package does unless told otherwise: the sampler, `rigtap serve`
// and the command's usage text take these, and index.d.ts names the same
// values. Nothing here loads the native module, so the command can check its
// arguments before it does.

// What the library is started with.
const defaultStartArgument = 0x80040;
// From the start of one walk to the start of the next (the sampler, serve).
const defaultIntervalMs = 1000;
// How often --watch prints when it is given no number.
const defaultWatchSeconds = 2;
// Where `rigtap serve` listens: this machine only.
const defaultHost = '127.0.0.1';
const defaultPort = 9101;
// setTimeout's longest delay: a longer one fires at once, every time.
const longestIntervalMs = 2 ** 31 - 1;

module.exports = { defaultStartArgument, defaultIntervalMs, defaultWatchSeconds, defaultHost, defaultPort, longestIntervalMs };
