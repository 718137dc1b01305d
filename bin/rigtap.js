#!/usr/bin/env node
'use strict';
// The rigtap command: prints what the monitoring library reports (a table
// grouped by device, the raw JSON or the details text, once or redrawn in
// place), serves it over HTTP for Prometheus, or records it into a file.
// Each command is a module of its own; this file reads the command line and
// hands over.
// The signals are caught first: one that comes while the rest loads, or
// while the library starts, must not end the process by its default action.
require('./signals').catchSignals();
const { libraryPlaces } = require('../js/library');
const { parseCommandLine, usage } = require('./arguments');
const { fail, failToLoad } = require('./fail');

async function main() {
  let options;
  try {
    options = parseCommandLine(process.argv.slice(2));
  } catch (error) {
    fail(`${error.message} (see rigtap --help)`);
  }
  // A reader that goes away (rigtap | head) ends the command quietly; any
  // other failure to write (a full disk) is told.
  process.stdout.on('error', (error) => {
    if (error.code === 'EPIPE') process.exit(0);
    fail(`cannot write the output: ${error.message}`);
  });
  if (options.help) {
    console.log(usage(await libraryPlaces().catch(failToLoad)));
    return;
  }
  if (options.version) {
    console.log(`rigtap ${require('../package.json').version}`);
    return;
  }
  if (options.command === 'service') require('./service').service(options);
  else if (options.command === 'serve') await require('./serve').serve(options);
  else if (options.command === 'record') await require('./record').record(options);
  else if (options.watch === undefined) await require('./show').showOnce(options);
  else await require('./watch').watch(options);
}

main();
