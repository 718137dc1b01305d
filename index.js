'use strict';
// The package's entry: the native module as it is, from build/Release when it
// was built here, otherwise the prebuilt binary for this platform. The export
// is written out by name so that `import { rigtap } from 'rigtap'` finds it.
exports.rigtap = require('node-gyp-build')(__dirname).rigtap;
