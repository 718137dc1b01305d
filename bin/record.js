'use strict';
// `rigtap record FILE`: every walk appended to FILE (js/recorder.js) until
// Ctrl-C, SIGTERM or a write that fails, with the readings' alarm states
// when --limits names a limits file. A disk slower than the interval skips
// walks (the next write takes the latest one) rather than queueing them.
const { Alarms } = require('../js/alarms');
const { ReadingLimits, readLimitsFile } = require('../js/limits');
const { printableText } = require('../js/printable');
const { Recorder } = require('../js/recorder');
const { fail, loadPackage } = require('./fail');
const { onStopSignals } = require('./signals');

/**
 * Judges each walk by the library's limits (its details text, asked again
 * after a start that changed its catalogue) merged with the file's; answers
 * the recorder's alarmOf for that walk ('' for ok).
 */
function alarmJudge(sampler, file) {
  let alarms = null;
  let catalogue;
  const unitOf = (device, reading) => sampler.unitOf(device, reading);
  return async (walk) => {
    if (alarms === null || sampler.catalogue !== catalogue) {
      catalogue = sampler.catalogue;
      const limits = new ReadingLimits({ details: await sampler.details().catch(() => null), file, unitOf });
      if (alarms === null) alarms = new Alarms(limits);
      else alarms.setLimits(limits);
    }
    alarms.update(walk.snapshot);
    return (device, reading) => {
      const state = alarms.stateOf(device, reading);
      return state === 'ok' ? '' : state;
    };
  };
}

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
  const { Sampler } = loadPackage();
  let recorder;
  try {
    recorder = new Recorder({
      path: options.file, format: options.format, maxSize: options.maxSize ?? Infinity, keep: options.keep, alarms: options.limits !== null,
    });
  } catch (error) {
    fail(error.message);
  }
  const limitsFile = options.limits === null ? null : await readLimitsFile(options.limits).catch((error) => fail(error.message));
  const sampler = new Sampler({ intervalMs: options.intervalMs });
  if (!(await sampler.start())) fail(printableText(sampler.health.reason));
  const judge = limitsFile === null ? null : alarmJudge(sampler, limitsFile);
  // The recorder's close waits for the walk being written: the file ends
  // with a whole line.
  onStopSignals(async () => {
    await sampler.close();
    await recorder.close();
  });
  // The library reads its configuration when it starts.
  if (process.platform !== 'win32') process.on('SIGHUP', () => sampler.restart());
  tellGaps(sampler);
  const unitOf = (device, reading) => sampler.unitOf(device, reading);
  const write = async (walk) => {
    try {
      await recorder.write(walk, unitOf, judge === null ? undefined : await judge(walk));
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
