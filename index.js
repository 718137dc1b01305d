'use strict';
// The package's entry: the native module as it is, from build/Release when it
// was built here, otherwise the prebuilt binary for this platform.
module.exports = require('node-gyp-build')(__dirname);
