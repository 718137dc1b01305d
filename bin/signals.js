'use strict';
// How every command ends on a signal. bin/rigtap.js catches the signals
// before it loads anything else, so one that comes while the library starts,
// or even earlier, finds a handler: each command then says how it stops.
const os = require('node:os');
const { stopWaitMs, waitingNoticeMs } = require('../js/defaults');
const { pendingCall } = require('./waiting');

// How long a signal raised again is given to end the process before SIGKILL.
const reraiseGraceMs = 500;

const isWindows = process.platform === 'win32';
// What stops: SIGINT and SIGTERM everywhere; on Windows also Ctrl-Break
// (SIGBREAK) and closing the console window (SIGHUP). On Unix SIGHUP asks
// serve and record to restart the library (systemd's reload) and stops the
// others (their terminal went away).
const stopSignals = isWindows ? ['SIGINT', 'SIGTERM', 'SIGBREAK', 'SIGHUP'] : ['SIGINT', 'SIGTERM'];
const caught = isWindows ? stopSignals : [...stopSignals, 'SIGHUP'];

// Until a command says how it stops, a stop signal ends the process at once
// (nothing of the library is under way), and SIGHUP on Unix is let pass: the
// command that reloads on it has not said so yet.
let stopStep = null;
let reloadStep = null;
let hangupStops = false;
let stopping = false;

function onSignal(signal) {
  if (signal === 'SIGHUP' && !isWindows && !hangupStops) {
    reloadStep?.();
    return;
  }
  if (stopping || stopStep === null) {
    endBySignal(signal);
    return;
  }
  stopping = true;
  stopWithinBound(stopStep, signal);
}

/** Puts the handlers in place; the first thing the command does. */
function catchSignals() {
  for (const signal of caught) process.on(signal, onSignal);
}

/**
 * How the command stops. `stop(signal)` runs at the first stop signal: it
 * waits for the library's call under way and stops the library, and resolves
 * with the exit code (0 unless it says otherwise). `pending()` answers what
 * it waits for, { what, since } (since: when it began, if known), or null.
 * A call told as waiting is told again, with the bound; past the bound the
 * process ends by the signal, after one line naming what has not returned.
 * A second signal ends it at once. `reload`, for
 * serve and record: what SIGHUP does on Unix; without it SIGHUP stops.
 * Answers a function that stops as a SIGINT would (for a key that quits).
 */
function stopOn({ stop, pending = () => null, reload = null }) {
  stopStep = { stop, pending };
  reloadStep = reload;
  hangupStops = reload === null;
  return () => onSignal('SIGINT');
}

/**
 * How a command over a sampler stops: `leave()` (what it holds besides,
 * closed at once, while the library's call under way is waited for) and the
 * sampler's close, which stops the library once that call returned.
 * `pending()` answers what else may keep the stop waiting, as for stopOn.
 */
function stopLibraryOn(sampler, { leave = () => {}, reload = null, pending = () => null } = {}) {
  return stopOn({
    stop: () => Promise.all([leave(), sampler.close()]),
    pending: () => pendingCall(sampler.calling) ?? pending(),
    reload,
  });
}

/** Whether a stop signal came: work not begun yet is left undone. */
const isStopping = () => stopping;

function stopWithinBound({ stop, pending }, signal) {
  const waited = pending();
  if (waited?.since !== undefined && Date.now() - waited.since >= waitingNoticeMs) {
    console.error(`rigtap: stopping once ${waited.what} returns, at most ${stopWaitMs / 1000} s (a second ${signal} ends it at once)`);
  }
  const timer = setTimeout(() => {
    console.error(`rigtap: ${pending()?.what ?? 'the library'} did not return within ${stopWaitMs / 1000} s of the stop; exiting without stopping the library`);
    endBySignal(signal);
  }, stopWaitMs);
  Promise.resolve().then(() => stop(signal)).then((code) => {
    clearTimeout(timer);
    process.exit(typeof code === 'number' ? code : 0);
  }, (error) => {
    clearTimeout(timer);
    console.error(`rigtap: ${error.message}`);
    process.exit(1);
  });
}

/** The exit code of a process that a signal ended, as a shell tells it (130 for SIGINT). */
const signalExitCode = (signal) => 128 + (os.constants.signals[signal] ?? 0);

// With no listener left the signal has its default action, which ends the
// process without running its exit: process.exit() would wait for libuv to
// join its pool threads, and one held by a library call that never returns
// is never joined. On Windows kill terminates the process whatever the
// signal, and knows only a few names: SIGBREAK and SIGHUP are none of them.
function endBySignal(signal) {
  for (const name of caught) process.removeAllListeners(name);
  process.kill(process.pid, isWindows ? 'SIGTERM' : signal);
  setTimeout(() => process.kill(process.pid, 'SIGKILL'), reraiseGraceMs);
}

module.exports = { catchSignals, stopOn, stopLibraryOn, isStopping, signalExitCode };
