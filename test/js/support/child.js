'use strict';
// Helpers for scripts that run inside a sandbox (see sandbox.js).
const fs = require('node:fs');

/** Replaces what the stand-in reports from its next start on. */
function setScenario(scenario) {
  fs.writeFileSync(process.env.SENSORBRIDGE_SCENARIO, JSON.stringify(scenario));
}

/** The calls the stand-in recorded so far. */
function calls() {
  const file = process.env.SENSORBRIDGE_LOG;
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

/** Settles with 'pending' when the promise has not settled within ms. */
function settledWithin(promise, ms) {
  return Promise.race([
    promise.then((value) => ({ value }), (error) => ({ error: error.message })),
    new Promise((resolve) => setTimeout(() => resolve('pending'), ms)),
  ]);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { setScenario, calls, settledWithin, sleep };
