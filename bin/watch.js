'use strict';
// `rigtap --watch`: a frame per walk of a sampler until Ctrl-C, q or a signal.
const { filterSnapshot, readingFilter } = require('../js/filter');
const { printableText } = require('../js/printable');
const { fail, keepingLimits, loadPackage, startSampler, tellNotes } = require('./fail');
const { formatSnapshot, frameHeader } = require('./format');
const { isStopping, stopLibraryOn } = require('./signals');
const { drawsInPlace, frameWriter, quitOnKeys } = require('./terminal');
const { tellWaiting } = require('./waiting');

async function watch(options) {
  const { Sampler } = loadPackage();
  const sampler = new Sampler({ intervalMs: options.watch * 1000, limitsFile: options.limitsFile });
  const frames = frameWriter(process.stdout);
  let drawing = false;
  let restoreKeys = () => {};
  const quit = stopLibraryOn(sampler, {
    leave: () => {
      restoreKeys();
      if (drawing) frames.end();
    },
  });
  const tell = (line) => {
    if (drawing && drawsInPlace(process.stdout)) frames.write(`rigtap: ${line}`);
    else console.error(`rigtap: ${line}`);
  };
  tellWaiting(sampler, tell);
  // Before the frames begin, on the screen that stays after the last one.
  tellNotes(sampler, tell);
  if (!(await startSampler(sampler))) fail(printableText(sampler.health.reason));
  // Stopped while the library started: the screen is left as it is.
  if (isStopping()) return;
  frames.begin();
  drawing = true;
  if (process.stdout.isTTY) restoreKeys = quitOnKeys(quit);
  // Tables and details texts span lines: a blank line parts them in a pipe.
  const separate = !options.json;
  const report = (reason) => tell(`${reason} (trying again)`);
  // Told when the library stops answering (a failed walk or start, or a
  // call that has not returned), not at every walk while that lasts.
  sampler.on('health', ({ up, reason }) => up || report(printableText(reason)));
  sampler.on('limitserror', (error) => tell(keepingLimits(error)));
  const shows = readingFilter(options);
  const draw = async ({ text, snapshot: all, time }) => {
    const snapshot = filterSnapshot(all, shows);
    // A details text that cannot be read is told as a failed walk is; the
    // library's JSON text is shown as it is unless patterns narrow it.
    const output = options.details ? await sampler.details().then(printableText, (error) => report(error.message))
      : options.json ? (shows === null ? text : JSON.stringify(snapshot)) : formatSnapshot(snapshot, sampler.catalogue, sampler);
    // Tables and details texts are headed by the time of their walk; a JSON
    // text stays as the library gave it, one a line.
    if (output !== undefined) frames.write(options.json ? output : `${frameHeader(time)}\n${output}`, separate);
  };
  // The iterator brings the walks after the first one, which start() has
  // waited for: that one is shown now, not an interval later.
  const snapshots = sampler[Symbol.asyncIterator]();
  if (sampler.latest !== null) await draw(sampler.latest);
  else report(printableText(sampler.health.reason));
  for await (const latest of snapshots) await draw(latest);
}

module.exports = { watch };
