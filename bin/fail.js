'use strict';
// How the command ends on an error: one line on stderr and exit code 1.
const path = require('node:path');
const { defaultStartArgument } = require('../js/defaults');
const { explainFailedStart } = require('../js/library');
const { printableText } = require('../js/printable');

const packageRoot = path.resolve(__dirname, '..');

function fail(message) {
  console.error(`rigtap: ${message}`);
  process.exit(1);
}

/**
 * The package's entry, or one line on why its native module does not load
 * (an install that skipped its build, another Node.js version).
 */
function loadPackage() {
  try {
    return require(packageRoot);
  } catch (error) {
    fail(`the native module does not load: ${error.message.split('\n')[0]}; npm rebuild rigtap builds it`);
  }
}

/**
 * Why the library could not be loaded or started, told by `monitor`, an
 * object whose init failed (or a new one).
 */
async function failToStart(monitor) {
  fail(printableText(await explainFailedStart(monitor, defaultStartArgument)));
}

module.exports = { fail, failToStart, loadPackage };
