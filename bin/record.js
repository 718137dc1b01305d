'use strict';
// `rigtap record FILE`: every walk appended to FILE (js/recorder.js) until
// Ctrl-C, SIGTERM or a write that fails, with the readings' alarm states
// when --limits names a limits file. A disk slower than the interval skips
// walks (the next write takes the latest one) rather than queueing them.
const { filterSnapshot, readingFilter } = require('../js/filter');
const { readLimitsFile } = require('../js/limits');
const { printableText } = require('../js/printable');
const { Recorder } = require('../js/recorder');
const { fail, keepingLimits, loadPackage, startSampler, tellNotes } = require('./fail');
const { libraryFor } = require('./isolation');
const { stopLibraryOn } = require('./signals');
const { tellWaiting } = require('./waiting');

// One line, with its time, when the library stops answering (a failed walk
// or start, or a call that hangs): the log has a gap from then on.
function tellGaps(sampler) {
  let since = null;
  sampler.on('health', ({ up, reason }) => {
    if (up === (since === null)) return;
    if (up) console.error(`rigtap: the library answers again after ${Math.round((Date.now() - since) / 1000)} s; recording goes on`);
    else console.error(`rigtap: ${printableText(reason)} at ${new Date().toISOString()} (nothing is recorded until it answers)`);
    since = up ? null : Date.now();
  });
}

async function record(options) {
  const rigtap = loadPackage();
  let recorder;
  try {
    recorder = new Recorder({
      path: options.file, format: options.format, maxSize: options.maxSize ?? Infinity, keep: options.keep, alarms: options.limitsFile !== null,
      forSpreadsheets: options.forSpreadsheets,
    });
  } catch (error) {
    fail(error.message);
  }
  // A file or limits file that is wrong ends the command before the library starts.
  await recorder.open().catch((error) => fail(error.message));
  if (options.limitsFile !== null) await readLimitsFile(options.limitsFile).catch((error) => fail(error.message));
  const library = libraryFor(rigtap, options);
  const sampler = new rigtap.Sampler({ intervalMs: options.intervalMs, limitsFile: options.limitsFile, library });
  tellNotes(sampler);
  // The recorder's close waits for the walk being written: the file ends
  // with a whole line, whatever the library's call under way does. SIGHUP
  // restarts the library, which reads its configuration when it starts.
  stopLibraryOn(sampler, { leave: () => recorder.close(), reload: () => sampler.restart() });
  tellWaiting(sampler);
  if (!(await startSampler(sampler))) fail(printableText(sampler.health.reason));
  tellGaps(sampler);
  sampler.on('limitserror', (error) => console.error(`rigtap: ${keepingLimits(error)}`));
  const unitOf = (device, reading) => sampler.unitOf(device, reading);
  // The alarm states of the last walk, which is the one being written.
  const alarmOf = options.limitsFile === null ? undefined : (device, reading) => {
    const state = sampler.alarmOf(device, reading);
    return state === 'ok' ? '' : state;
  };
  // A walk narrowed by the patterns has no text of the library's to write as it is.
  const shows = readingFilter(options);
  const narrowed = (walk) => (shows === null ? walk : { ...walk, text: undefined, snapshot: filterSnapshot(walk.snapshot, shows) });
  const write = async (walk) => {
    try {
      await recorder.write(narrowed(walk), unitOf, alarmOf);
    } catch (error) {
      if (error.code === 'ERR_RECORDER_CLOSED') return;
      await sampler.close();
      fail(error.message);
    }
  };
  // The iterator brings the walks after the first one, which start() has waited for.
  const snapshots = sampler[Symbol.asyncIterator]();
  if (sampler.latest !== null) await write(sampler.latest);
  for await (const latest of snapshots) await write(latest);
}

module.exports = { record };
