'use strict';
// `rigtap serve --state FILE`: the sampler's history read back from FILE
// after the first walk (whose devices tell a file of other hardware) and
// saved to it every five minutes and at a clean stop (js/history-file.js
// writes beside it, then renames). A file that cannot be used is one line on
// stderr and a fresh history, which the next save puts in its place.
const { loadHistory, saveHistory } = require('../js/history-file');

const saveEveryMs = 5 * 60 * 1000;

function firstWalk(sampler) {
  if (sampler.latest !== null) return Promise.resolve(sampler.latest);
  return new Promise((resolve) => {
    const done = () => {
      sampler.off('snapshot', done);
      sampler.off('close', done);
      resolve(sampler.latest);
    };
    sampler.on('snapshot', done);
    sampler.on('close', done);
  });
}

// Resolves with whether the history may be saved: not before a walk told
// whether the file's history is this machine's, so a stop before the first
// walk leaves the file as it was.
async function restore(file, sampler) {
  const latest = await firstWalk(sampler);
  if (latest === null) return false;
  try {
    const history = await loadHistory(file, { devices: Object.keys(latest.snapshot ?? {}), intervalMs: sampler.intervalMs });
    if (history !== null) await sampler.restoreHistory(history);
  } catch (error) {
    console.error(`rigtap: ${error.message}; starting a new history there`);
  }
  return true;
}

/**
 * Keeps the history of `sampler` (made with the history option) in `file`.
 * Answers { close() }: stops the saves every five minutes and saves once
 * more; resolves when that save is written (or told as failed).
 */
function keepHistoryIn(file, sampler) {
  const restored = restore(file, sampler);
  let saving = Promise.resolve();
  let failing = false;
  const save = () => {
    saving = saving.then(() => restored).then((ready) => ready && saveHistory(file, sampler.history)).then(() => {
      if (failing) console.error(`rigtap: the history is saved to ${file} again`);
      failing = false;
    }, (error) => {
      // Told once while it lasts, as a failing walk is.
      if (!failing) console.error(`rigtap: cannot save the history to ${file}: ${error.message}`);
      failing = true;
    });
    return saving;
  };
  const timer = setInterval(save, saveEveryMs);
  timer.unref();
  return {
    close() {
      clearInterval(timer);
      return save();
    },
  };
}

module.exports = { keepHistoryIn };
