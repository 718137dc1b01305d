'use strict';
// `rigtap --watch`: a frame per walk of a sampler until Ctrl-C, q or a signal.
const { printableText } = require('../js/printable');
const { fail, loadPackage } = require('./fail');
const { formatSnapshot } = require('./format');
const { onStopSignals } = require('./signals');
const { drawsInPlace, frameWriter, quitOnKeys } = require('./terminal');

async function watch(options) {
  const { Sampler } = loadPackage();
  const sampler = new Sampler({ intervalMs: options.watch * 1000 });
  if (!(await sampler.start())) fail(printableText(sampler.health.reason));
  const frames = frameWriter(process.stdout);
  frames.begin();
  let restoreKeys = () => {};
  const quit = onStopSignals(async () => {
    restoreKeys();
    frames.end();
    await sampler.close();
  });
  if (process.stdout.isTTY) restoreKeys = quitOnKeys(quit);
  // Tables and details texts span lines: a blank line parts them in a pipe.
  const separate = !options.json;
  const report = (reason) => {
    if (drawsInPlace(process.stdout)) frames.write(`rigtap: ${reason} (trying again)`);
    else console.error(`rigtap: ${reason} (trying again)`);
  };
  // Told when the library stops answering (a failed walk or start, or a
  // call that has not returned), not at every walk while that lasts.
  sampler.on('health', ({ up, reason }) => up || report(printableText(reason)));
  const draw = async ({ text, snapshot }) => {
    // A details text that cannot be read is told as a failed walk is.
    const output = options.details ? await sampler.details().then(printableText, (error) => report(error.message))
      : options.json ? text : formatSnapshot(snapshot, sampler.catalogue);
    if (output !== undefined) frames.write(output, separate);
  };
  // The iterator brings the walks after the first one, which start() has
  // waited for: that one is shown now, not an interval later.
  const snapshots = sampler[Symbol.asyncIterator]();
  if (sampler.latest !== null) await draw(sampler.latest);
  else report(printableText(sampler.health.reason));
  for await (const latest of snapshots) await draw(latest);
}

module.exports = { watch };
