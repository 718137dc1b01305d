'use strict';
// The package's entry: the native module exports the class as it is.
module.exports = require('./build/Release/addon.node');
