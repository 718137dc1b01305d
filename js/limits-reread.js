'use strict';
// A limits file read again at each start of the library, so that a restart
// rereads it. A bad file fails the first read; later the limits last read
// well stay, and the failure is handed on once until it changes or a
// restart asks for it again. After the first walk since a read, the file's
// entries that match nothing are handed on too, unless they are what was
// told last (a restart after a failed walk reads the file again).
const { readLimitsFile } = require('./limits');

class LimitsRereader {
  #file;
  #limits = null; // the file as last read well
  #readOnce = false;
  #error = null; // a reread that failed, not yet handed on
  #reported = null; // its message, so that the same failure is told once
  #toMatch = false; // read anew: its entries are matched against the next walk
  #unmatchedTold = ''; // the lines last handed on

  constructor(file) {
    this.#file = file;
  }

  /** The file's limits (null without a file); throws only when the first read fails. */
  async read() {
    if (this.#file === null) return null;
    try {
      this.#limits = await readLimitsFile(this.#file);
      this.#reported = null;
      this.#toMatch = true;
    } catch (error) {
      if (!this.#readOnce) throw error;
      if (error.message !== this.#reported) this.#error = error;
      this.#reported = error.message;
    }
    this.#readOnce = true;
    return this.#limits;
  }

  /** Asked for (a restart), the next failure is told even if it is the same, and what matches nothing. */
  tellAgain() {
    this.#reported = null;
    this.#unmatchedTold = '';
  }

  /**
   * The lines of the file's entries that match nothing in `snapshot`, the
   * first walk since the file was read; none at other walks, or when they
   * are the lines told last.
   */
  unmatchedIn(snapshot) {
    if (!this.#toMatch || this.#limits === null) return [];
    this.#toMatch = false;
    const lines = this.#limits.unmatched(snapshot);
    const told = lines.join('\n');
    if (told === this.#unmatchedTold) return [];
    this.#unmatchedTold = told;
    return lines;
  }

  /** The failure of a reread not yet told, once, or null. */
  takeError() {
    const error = this.#error;
    this.#error = null;
    return error;
  }
}

module.exports = { LimitsRereader };
