'use strict';
// The options of the benchmarks that compare this build with another:
// --quick (tiny counts, figures not judged), --no-build, --baseline FILE.
const { parseArgs } = require('node:util');

function benchmarkOptions() {
  return parseArgs({
    options: {
      quick: { type: 'boolean', default: false },
      'no-build': { type: 'boolean', default: false },
      baseline: { type: 'string' },
    },
  }).values;
}

module.exports = { benchmarkOptions };
