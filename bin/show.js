'use strict';
// `rigtap`, `rigtap --json`, `rigtap --details`: one snapshot (or the details
// text), printed once.
const { defaultStartArgument } = require('../js/defaults');
const { printableText } = require('../js/printable');
const { readUnitCatalogue } = require('../js/units');
const { fail, failToStart, loadPackage } = require('./fail');
const { formatSnapshot } = require('./format');

// Loads are measured from the start: they are given this long to cover.
const firstIntervalMs = 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function showOnce(options) {
  const { rigtap } = loadPackage();
  const monitor = new rigtap();
  if (!(await monitor.init(defaultStartArgument))) await failToStart(monitor);
  try {
    // Units as the library lists them, where it does; the table only.
    const catalogue = options.json || options.details ? null : await readUnitCatalogue(monitor);
    if (!options.details) await sleep(firstIntervalMs);
    const output = options.details ? printableText(await monitor.details())
      : options.json ? await monitor.status() : formatSnapshot(JSON.parse(await monitor.status()), catalogue);
    console.log(output);
  } catch (error) {
    monitor.deInit();
    fail(error.message);
  }
  monitor.deInit();
}

module.exports = { showOnce };
