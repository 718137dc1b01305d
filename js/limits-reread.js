'use strict';
// A limits file read again at each start of the library, so that a restart
// rereads it. A bad file fails the first read; later the limits last read
// well stay, and the failure is handed on once until it changes or a
// restart asks for it again.
const { readLimitsFile } = require('./limits');

class LimitsRereader {
  #file;
  #limits = null; // the file as last read well
  #readOnce = false;
  #error = null; // a reread that failed, not yet handed on
  #reported = null; // its message, so that the same failure is told once

  constructor(file) {
    this.#file = file;
  }

  /** The file's limits (null without a file); throws only when the first read fails. */
  async read() {
    if (this.#file === null) return null;
    try {
      this.#limits = await readLimitsFile(this.#file);
      this.#reported = null;
    } catch (error) {
      if (!this.#readOnce) throw error;
      if (error.message !== this.#reported) this.#error = error;
      this.#reported = error.message;
    }
    this.#readOnce = true;
    return this.#limits;
  }

  /** Asked for (a restart), the next failure is told even if it is the same. */
  tellAgain() {
    this.#reported = null;
  }

  /** The failure of a reread not yet told, once, or null. */
  takeError() {
    const error = this.#error;
    this.#error = null;
    return error;
  }
}

module.exports = { LimitsRereader };
