'use strict';
// `rigtap serve --state FILE`: the sampler's history read back from FILE
// after the first walk (whose devices tell a file of other hardware) and
// saved to it every minute and at a stop (js/history-file.js writes beside
// it, then renames). A file that is not a history file of ours is refused
// before anything starts; one of ours that cannot be used is one line on
// stderr and a fresh history, which the next save puts in its place.
const { stateSaveEveryMs } = require('../js/defaults');
const { checkStateFile, loadHistory, removeStaleTemporaries, saveHistory } = require('../js/history-file');

async function restore(file, latest, sampler) {
  try {
    const history = await loadHistory(file, { devices: Object.keys(latest.snapshot ?? {}), intervalMs: sampler.intervalMs });
    if (history !== null) await sampler.restoreHistory(history);
  } catch (error) {
    console.error(`rigtap: ${error.message}; starting a new history there`);
  }
}

/**
 * Keeps the history of `sampler` (made with the history option) in `file`.
 * Rejects, before anything is read or written, when `file` is not a history
 * file of ours. Resolves with { save(), saving }: save() saves now (and the
 * saves go on every minute), resolving when that save is written or told as
 * failed; `saving` is whether one is under way. Nothing is saved before the
 * first walk told whether the file's history is this machine's, so a stop
 * before it leaves the file as it was.
 */
async function keepHistoryIn(file, sampler) {
  await checkStateFile(file);
  await removeStaleTemporaries(file);
  // Set once the first walk came and the file was read back.
  let restored = null;
  const onFirstWalk = (latest) => {
    sampler.off('snapshot', onFirstWalk);
    restored = restore(file, latest, sampler);
  };
  if (sampler.latest !== null) onFirstWalk(sampler.latest);
  else sampler.on('snapshot', onFirstWalk);
  let queue = Promise.resolve();
  let pending = 0;
  let failing = false;
  const saveNow = () => saveHistory(file, sampler.history).then(() => {
    if (failing) console.error(`rigtap: the history is saved to ${file} again`);
    failing = false;
  }, (error) => {
    // Told once while it lasts, as a failing walk is.
    if (!failing) console.error(`rigtap: cannot save the history to ${file}: ${error.message}`);
    failing = true;
  });
  const save = () => {
    if (restored === null) return queue;
    const ready = restored;
    pending++;
    queue = queue.then(() => ready).then(saveNow).finally(() => { pending--; });
    return queue;
  };
  const timer = setInterval(save, stateSaveEveryMs);
  timer.unref();
  return {
    save,
    get saving() {
      return pending > 0;
    },
  };
}

module.exports = { keepHistoryIn };
