'use strict';
// How the command ends on an error: one line on stderr and exit code 1.
const path = require('node:path');
const { defaultStartArgument } = require('../js/defaults');
const { repairedLine } = require('../js/libinfo');
const { explainFailedStart } = require('../js/library');
const { printableText } = require('../js/printable');

const packageRoot = path.resolve(__dirname, '..');

function fail(message) {
  console.error(`rigtap: ${message}`);
  process.exit(1);
}

/**
 * One line on why a native module of the package does not load (an install
 * that skipped its build, another Node.js version).
 */
function failToLoad(error) {
  fail(`the native module does not load: ${error.message.split('\n')[0]}; npm rebuild rigtap builds it`);
}

/** The package's entry, or one line on why its native module does not load. */
function loadPackage() {
  try {
    return require(packageRoot);
  } catch (error) {
    failToLoad(error);
  }
}

/**
 * Why the library could not be loaded or started, told by `monitor`, an
 * object whose init failed (or a new one).
 */
async function failToStart(monitor) {
  fail(printableText(await explainFailedStart(monitor, defaultStartArgument, { askAgain: true })));
}

/** Starts a sampler (start's options too); a bad limits file ends the command with its one line. */
// A sampler that a stop closed first (while a walker ended) starts no more.
function startSampler(sampler, options) {
  return sampler.start(options).catch((error) => {
    if (error.code === 'ERR_RIGTAP_BAD_LIMITS') return fail(error.message);
    if (error.code === 'ERR_RIGTAP_CLOSED') return false;
    throw error;
  });
}

/**
 * Tells what a sampler's walks found wrong in names, a line each (by default
 * on stderr): each entry of the limits file that matches nothing after the
 * first walk since it was read, and names that are not UTF-8. Listen before
 * the start: the first walk is part of it.
 */
function tellNotes(sampler, tell = (line) => console.error(`rigtap: ${line}`)) {
  sampler.on('limitsunmatched', (lines) => {
    for (const line of lines) tell(printableText(line));
  });
  sampler.on('namesrepaired', (repaired) => tell(printableText(repairedLine(repaired))));
}

/** What a limits file that went wrong at a restart is told as. */
const keepingLimits = (error) => `${error.message} (keeping the previous limits)`;

module.exports = { fail, failToLoad, failToStart, keepingLimits, loadPackage, startSampler, tellNotes };
