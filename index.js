'use strict';
// The package's entry: the native module's class as it is, from build/Release
// when it was built here, otherwise the prebuilt binary for this platform; and
// the sampler that shares one object's walks between many readers, and the
// history it may keep. The exports are written out by name so that
// `import { rigtap, Sampler } from 'rigtap'` finds them.
exports.rigtap = require('./js/native').rigtap;
exports.Sampler = require('./js/sampler').Sampler;
exports.diagnose = require('./js/libinfo').diagnose;
exports.History = require('./js/history').History;
exports.IsolatedLibrary = require('./js/isolated').IsolatedLibrary;
