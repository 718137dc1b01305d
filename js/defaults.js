'use strict';
// Settings that the sampler and the command share; nothing here loads the
// native module, so the command can check its arguments before it does.

// What the package starts the library with unless told otherwise.
const defaultStartArgument = 0x80040;
// setTimeout's longest delay: a longer one fires at once, every time.
const longestIntervalMs = 2 ** 31 - 1;

module.exports = { defaultStartArgument, longestIntervalMs };
