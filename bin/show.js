'use strict';
// `rigtap`, `rigtap --json`, `rigtap --details`: one snapshot (or the details
// text), printed once.
const { Alarms } = require('../js/alarms');
const { defaultStartArgument } = require('../js/defaults');
const { ReadingLimits, readLimitsFile } = require('../js/limits');
const { printableText } = require('../js/printable');
const { readDetails, unitOf } = require('../js/units');
const { fail, failToStart, loadPackage } = require('./fail');
const { formatSnapshot } = require('./format');

// Loads are measured from the start: they are given this long to cover.
const firstIntervalMs = 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The alarm states of one snapshot, judged by the library's limits and the
// file's, answering as a Sampler does.
function judge(snapshot, details, catalogue, limitsFile) {
  const alarms = new Alarms(new ReadingLimits({ details, file: limitsFile, unitOf: (device, reading) => unitOf(device, reading, catalogue) }));
  alarms.update(snapshot);
  return {
    limitsOf: (device, reading) => alarms.limitsOf(device, reading),
    alarmOf: (device, reading) => alarms.stateOf(device, reading),
    isFlag: (device, reading) => alarms.isFlag(device, reading),
  };
}

async function showOnce(options) {
  const { rigtap } = loadPackage();
  // A bad file is told before the library starts.
  const limitsFile = options.limitsFile === null ? null : await readLimitsFile(options.limitsFile).catch((error) => fail(error.message));
  const monitor = new rigtap();
  if (!(await monitor.init(defaultStartArgument))) await failToStart(monitor);
  try {
    // Units and limits as the library lists them, where it does; the table only.
    const table = !options.json && !options.details;
    const { details, catalogue } = table ? await readDetails(monitor) : { details: null, catalogue: null };
    if (!options.details) await sleep(firstIntervalMs);
    let output;
    if (options.details) output = printableText(await monitor.details());
    else if (options.json) output = await monitor.status();
    else {
      const snapshot = JSON.parse(await monitor.status());
      output = formatSnapshot(snapshot, catalogue, judge(snapshot, details, catalogue, limitsFile));
    }
    console.log(output);
  } catch (error) {
    monitor.deInit();
    fail(error.message);
  }
  monitor.deInit();
}

module.exports = { showOnce };
