#!/usr/bin/env node
'use strict';
// Prints what the monitoring library reports: a table grouped by device, the
// raw JSON, or the details text, once or redrawn in place.
const path = require('node:path');
const { parseArgs } = require('node:util');
const { printableText } = require('../js/printable');
const { formatSnapshot } = require('./format');
const { explainFailedStart, libraryCandidates } = require('../js/library');
const { parseUnitCatalogue } = require('../js/units');

const packageRoot = path.resolve(__dirname, '..');
const defaultStartArgument = 0x80040;
const firstIntervalMs = 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const usage = `Usage: rigtap [--json] [--details] [--watch [seconds]]

Prints every reading of every device that the monitoring library reports.
  --json              the raw JSON text of the snapshot instead of a table
  --details           the library's details text
  --watch [seconds]   redraw every so many seconds (default 2) until Ctrl-C
  --help              this text

The monitoring library is the first of these that exists:
  ${libraryCandidates().join('\n  ')}`;

function fail(message) {
  console.error(`rigtap: ${message}`);
  process.exit(1);
}

// "--watch" takes an optional number of seconds.
function parseCommandLine(argv) {
  const args = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] !== '--watch') args.push(argv[i]);
    else if (/^\d+(\.\d+)?$/.test(argv[i + 1] || '')) args.push(`--watch=${argv[++i]}`);
    else args.push('--watch=2');
  }
  const { values } = parseArgs({
    args,
    options: {
      json: { type: 'boolean' },
      details: { type: 'boolean' },
      watch: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  const seconds = values.watch === undefined ? undefined : Number(values.watch);
  if (seconds !== undefined && !(seconds > 0)) throw new Error('--watch needs a number of seconds above 0');
  return { ...values, watch: seconds };
}

async function render(monitor, options, catalogue) {
  if (options.details) return printableText(await monitor.details());
  const text = await monitor.status();
  return options.json ? text : formatSnapshot(JSON.parse(text), catalogue);
}

async function main() {
  let options;
  try {
    options = parseCommandLine(process.argv.slice(2));
  } catch (error) {
    fail(`${error.message}\n\n${usage}`);
  }
  if (options.help) {
    console.log(usage);
    return;
  }

  // A reader that goes away (rigtap | head) ends the command quietly.
  process.stdout.on('error', (error) => {
    if (error.code === 'EPIPE') process.exit(0);
    throw error;
  });
  const { rigtap } = require(packageRoot);
  const monitor = new rigtap();
  if (!(await monitor.init(defaultStartArgument))) {
    fail(printableText(await explainFailedStart(monitor, defaultStartArgument)));
  }
  // Units as the library lists them, where it does; the table only.
  const catalogue = options.json || options.details ? null : parseUnitCatalogue(await monitor.details());
  const stop = () => {
    monitor.deInit();
    process.exit(0);
  };
  try {
    if (options.watch === undefined) {
      // Loads are measured from the start: give them an interval to cover.
      if (!options.details) await sleep(firstIntervalMs);
      console.log(await render(monitor, options, catalogue));
      monitor.deInit();
      return;
    }
    process.on('SIGINT', stop);
    for (;;) {
      const output = await render(monitor, options, catalogue);
      process.stdout.write(`\x1b[H\x1b[2J${output}\n`);
      await sleep(options.watch * 1000);
    }
  } catch (error) {
    monitor.deInit();
    fail(error.message);
  }
}

main();
