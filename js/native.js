'use strict';
// The native module as it is, from build/Release when it was built here,
// otherwise the prebuilt binary for this platform.
const path = require('node:path');

module.exports = require('node-gyp-build')(path.resolve(__dirname, '..'));
