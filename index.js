'use strict';
// The package's entry: the native class, and the sampler that shares one
// object's walks between many readers.
const { rigtap } = require('./js/native');
const { Sampler } = require('./js/sampler');

module.exports = { rigtap, Sampler };
