'use strict';
// Reads the spec report of a `node --test` run under Wine and prints the test
// files that the runner itself could not start (Wine failed the spawn with
// `spawn UNKNOWN`: no test of the file ran), one a line. Exits 0 when every
// failure of the run is such a file, so that running those files once more
// decides the run; 1 when any test failed in earnest, or none was unstarted.
const fs = require('node:fs');

const report = fs.readFileSync(process.argv[2], 'utf8').split(/\r?\n/);
const section = report.lastIndexOf('✖ failing tests:');
const failures = [];
if (section >= 0) {
  for (let i = section + 1; i < report.length; i++) {
    const failed = /^✖ (.+) \([\d.]+ms\)$/.exec(report[i]);
    if (failed) failures.push({ name: failed[1], unstarted: /^\s+Error: spawn UNKNOWN$/.test(report[i + 1] ?? '') && /\.[cm]?js$/.test(failed[1]) });
  }
}
const unstarted = failures.filter((failure) => failure.unstarted).map((failure) => failure.name);
for (const file of new Set(unstarted)) console.log(file);
process.exit(unstarted.length > 0 && unstarted.length === failures.length ? 0 : 1);
