'use strict';
// For a library in this process (serve and record with --no-isolate): the
// addon's object with the call under way written down before each call, so
// that a crash of the library is told in one last line on stderr (signal,
// which call, which walk) by the handlers of the library-info module, which
// then let the process end as it would have. Only the command installs them:
// an application that loads the package keeps its own.
const { installCrashReport, lenientStatus, readUnits } = require('./libinfo');

// As the module's record takes them (src/libinfo/crash_report.h).
const calls = {
  none: 0, start: 1, walk: 2, details: 3, stop: 4,
};

/** The addon's object `monitor` (its methods that the sampler calls), telling its calls to the crash handlers. */
class ReportedLibrary {
  #monitor;
  #record = new Int32Array(2);
  #walks = 0;
  // Every pool thread that may run a call has a stack for the handlers.
  #ready;

  constructor(monitor) {
    this.#monitor = monitor;
    this.#ready = installCrashReport(this.#record);
    // Told at the first init; until then its failure is no unhandled rejection.
    this.#ready.catch(() => {});
  }

  async init(startArgument) {
    await this.#ready;
    return this.#during(calls.start, () => this.#monitor.init(startArgument));
  }

  isInited() {
    return this.#monitor.isInited();
  }

  status() {
    this.#walks++;
    return this.#during(calls.walk, () => this.#monitor.status());
  }

  details() {
    return this.#during(calls.details, () => this.#monitor.details());
  }

  // The units walk and the lenient walk are walks of the library's devices.
  readUnits() {
    return this.#during(calls.walk, () => readUnits(this.#monitor));
  }

  lenientStatus() {
    return this.#during(calls.walk, () => lenientStatus(this.#monitor));
  }

  deInit() {
    this.#record[0] = calls.stop;
    try {
      return this.#monitor.deInit();
    } finally {
      this.#record[0] = calls.none;
    }
  }

  // The sampler makes one call at a time: the record holds that one.
  async #during(call, run) {
    this.#record[0] = call;
    this.#record[1] = this.#walks;
    try {
      return await run();
    } finally {
      if (this.#record[0] === call) this.#record[0] = calls.none;
    }
  }
}

module.exports = { ReportedLibrary };
