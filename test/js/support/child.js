'use strict';
// Helpers for scripts that run inside a sandbox (see sandbox.js).
const fs = require('node:fs');
const path = require('node:path');
const { replaceFile } = require('./replace-file');

/** Replaces what the stand-in reports from its next start on. */
function setScenario(scenario) {
  replaceFile(process.env.SENSORBRIDGE_SCENARIO, JSON.stringify(scenario));
}

/** The calls the stand-in recorded so far. */
function calls() {
  const file = process.env.SENSORBRIDGE_LOG;
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

/** The stand-in's "load" and "unload" lines so far. */
function loads() {
  const file = process.env.SENSORBRIDGE_LOAD_LOG;
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

/** Settles with 'pending' when the promise has not settled within ms. */
async function settledWithin(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve('pending'), ms); });
  try {
    return await Promise.race([
      promise.then((value) => ({ value }), (error) => ({ error: error.message })),
      timeout,
    ]);
  } finally {
    clearTimeout(timer);
  }
}

/** The input that the test handed to this script. */
function input() {
  return JSON.parse(fs.readFileSync(path.join(process.env.RIGTAP_SANDBOX, 'input.json'), 'utf8'));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resolves once the stand-in has recorded the call line `line`. */
async function untilCalled(line) {
  while (!calls().includes(line)) await sleep(5);
}

/**
 * Runs full collections, letting finalizers and completions run between them;
 * needs node --expose-gc.
 */
async function collectGarbage(rounds = 5) {
  for (let i = 0; i < rounds; i++) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

/**
 * Starts a worker thread that loads the addon for itself and runs
 * body(rigtap, workerThreads); body travels as its source text.
 */
function startWorker(body, workerData = null) {
  const { Worker } = require('node:worker_threads');
  const source = `(${body})(require(${JSON.stringify(process.env.RIGTAP_ADDON_PATH)}).rigtap, require('node:worker_threads'))`;
  return new Worker(source, { eval: true, workerData });
}

/**
 * A module of the package's JavaScript layer ('js/sampler', ...), laid into
 * the package folder around this child's addon so that it drives that very
 * addon, as it does in an installed package.
 */
function packageModule(name) {
  const packageDir = process.env.RIGTAP_PACKAGE_DIR;
  const root = path.resolve(__dirname, '..', '..', '..');
  if (!fs.existsSync(path.join(packageDir, 'js'))) {
    fs.cpSync(path.join(root, 'js'), path.join(packageDir, 'js'), { recursive: true });
    fs.copyFileSync(path.join(root, 'package.json'), path.join(packageDir, 'package.json'));
    fs.cpSync(path.join(root, 'node_modules', 'node-gyp-build'), path.join(packageDir, 'node_modules', 'node-gyp-build'), { recursive: true });
  }
  return require(path.join(packageDir, name));
}

module.exports = { setScenario, calls, loads, settledWithin, sleep, input, startWorker, untilCalled, collectGarbage, packageModule };
