'use strict';
// `rigtap`, `rigtap --json`, `rigtap --details`: one snapshot (or the details
// text), printed once.
const { defaultStartArgument } = require('../js/defaults');
const { filterSnapshot, readingFilter } = require('../js/filter');
const { diagnose, repairedLine, statusOf } = require('../js/libinfo');
const { isBundledBridge } = require('../js/library');
const { readLimitsFile } = require('../js/limits');
const { printableText } = require('../js/printable');
const { readDetails, withRecordUnits } = require('../js/units');
const { fail, failToStart, loadPackage } = require('./fail');
const { alarmsOfSnapshot, formatSnapshot } = require('./format');
const { isStopping, signalExitCode, stopOn } = require('./signals');
const { watchedCalls } = require('./waiting');

// Loads are measured from the start. The package's own bridge makes its
// first walk wait for a window long enough for every CPU's load; any other
// library, whose first walk may have no loads yet, is given this long.
const firstIntervalMs = 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function showOnce(options) {
  const { rigtap } = loadPackage();
  // A bad file is told before the library starts.
  const limitsFile = options.limitsFile === null ? null : await readLimitsFile(options.limitsFile).catch((error) => fail(error.message));
  const monitor = new rigtap();
  const calls = watchedCalls((line) => console.error(`rigtap: ${line}`), isStopping);
  // Stopped before it printed: the call under way is waited for, the
  // library stopped, and the exit tells the signal.
  stopOn({
    stop: async (signal) => {
      await calls.returned();
      monitor.deInit();
      return signalExitCode(signal);
    },
    pending: calls.pending,
  });
  if (!(await calls.call('start', () => monitor.init(defaultStartArgument)))) await failToStart(monitor);
  try {
    // Units and limits as the library gives them, where it does; the table only.
    const table = !options.json && !options.details;
    const { details, catalogue: listed } = table ? await calls.call('details', () => readDetails(monitor)) : { details: null, catalogue: null };
    const catalogue = table ? await calls.call('walk', () => withRecordUnits(monitor, listed)) : null;
    if (!options.details && !isBundledBridge((await diagnose({ started: true })).file)) await sleep(firstIntervalMs);
    const shows = readingFilter(options);
    let output;
    if (options.details) output = printableText(await calls.call('details', () => monitor.details()));
    else {
      const { text, repaired } = await calls.call('walk', () => statusOf(monitor));
      if (repaired.length > 0) console.error(`rigtap: ${printableText(repairedLine(repaired))}`);
      const walked = JSON.parse(text);
      for (const line of limitsFile?.unmatched(walked) ?? []) console.error(`rigtap: ${printableText(line)}`);
      const snapshot = filterSnapshot(walked, shows);
      if (options.json) output = shows === null ? text : JSON.stringify(snapshot);
      else output = formatSnapshot(snapshot, catalogue, alarmsOfSnapshot(snapshot, { details, catalogue, limitsFile }));
    }
    console.log(output);
  } catch (error) {
    monitor.deInit();
    fail(error.message);
  }
  monitor.deInit();
}

module.exports = { showOnce };
