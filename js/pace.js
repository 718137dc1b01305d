'use strict';
// When a sampler walks. At a fixed pace the next walk is due one interval
// after the previous one started. At a pace that follows its readers (given
// an idle interval) it is due one interval after while someone holds the
// pace live (an open dashboard, and for a linger after the last one lets
// go), one idle interval after otherwise, and at once when a reader finds
// the last walk older than an interval (a scrape): such a reader is answered
// when that walk ends, or after a short wait, or as soon as a call of the
// walk is known to hang. Never two walks at once, nor two starts within an
// interval, whatever the readers do. A library that keeps failing to start
// holds the next walk off for longer (js/backoff.js).
const { performance } = require('node:perf_hooks');

const answered = Promise.resolve();

class Pace {
  #intervalMs;
  #idleIntervalMs;
  #lingerMs;
  #freshWaitMs;
  #startWalk;
  #now;
  #stopped = false;
  #walking = false;
  #hung = false;
  #timer = null;
  #holds = 0;
  #lingerTimer = null;
  #lastStart = -Infinity;
  // When the walk of the snapshot held now started.
  #lastFresh = -Infinity;
  // The least time from a walk's start to the next one's.
  #holdOffMs = 0;
  // The longest pace in effect since the last walk started: what the next one is due at.
  #dueMs;
  // The next walk was asked for as soon as one may start.
  #soon = false;
  #freshWaiters = new Set();

  /**
   * @param {object} options
   * @param {number} options.intervalMs the shortest time between two walks' starts
   * @param {number|null} options.idleIntervalMs the pace while nobody asks, or null for a fixed pace
   * @param {number} options.lingerMs how long the pace stays live after the last hold is let go
   * @param {number} options.freshWaitMs the longest a reader waits for the walk it asked for
   * @param {() => void} options.startWalk starts a walk, which calls began() at once and ended() when done
   * @param {() => number} [options.now] the clock, in ms
   */
  constructor({
    intervalMs, idleIntervalMs = null, lingerMs, freshWaitMs, startWalk, now = () => performance.now(),
  }) {
    this.#intervalMs = intervalMs;
    this.#idleIntervalMs = idleIntervalMs;
    this.#lingerMs = lingerMs;
    this.#freshWaitMs = freshWaitMs;
    this.#startWalk = startWalk;
    this.#now = now;
    this.#dueMs = this.paceMs;
  }

  /** Whether the pace follows its readers (else it is fixed at the interval). */
  get followsReaders() {
    return this.#idleIntervalMs !== null;
  }

  /** The time from one walk's start to the next now. */
  get paceMs() {
    const live = this.#idleIntervalMs === null || this.#holds > 0 || this.#lingerTimer !== null;
    return live ? this.#intervalMs : this.#idleIntervalMs;
  }

  /** A walk begins: answers the pace it was due at after the one before. */
  began() {
    this.#walking = true;
    this.#lastStart = this.#now();
    this.#soon = false;
    clearTimeout(this.#timer);
    this.#timer = null;
    const due = this.#dueMs;
    this.#dueMs = this.paceMs;
    return due;
  }

  /**
   * The walk ended: `fresh` when it brought a snapshot; `holdOffMs`, the
   * least time from its start to the next walk's.
   */
  ended({ fresh, holdOffMs = 0 }) {
    this.#walking = false;
    this.#hung = false;
    if (fresh) this.#lastFresh = this.#lastStart;
    this.#holdOffMs = holdOffMs;
    this.#dueMs = Math.max(this.#dueMs, holdOffMs);
    this.#schedule();
    this.#answerReaders();
  }

  /** A call of the walk under way has run past the hang bound: readers waiting for it are answered now. */
  hung() {
    if (!this.#walking) return;
    this.#hung = true;
    this.#answerReaders();
  }

  /**
   * Walks at the interval until the returned function is called, and for
   * the linger after the last such call; the next walk comes at once when
   * the last one is an interval old. At a fixed pace it changes nothing.
   */
  holdLive() {
    if (!this.followsReaders || this.#stopped) return () => {};
    this.#holds++;
    clearTimeout(this.#lingerTimer);
    this.#lingerTimer = null;
    this.#paceChanged();
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      if (--this.#holds > 0 || this.#stopped) return;
      this.#lingerTimer = setTimeout(() => {
        this.#lingerTimer = null;
        this.#paceChanged();
      }, this.#lingerMs);
      this.#lingerTimer.unref?.();
    };
  }

  /**
   * Resolves once the snapshot held is from a walk that started less than an
   * interval ago: at once when it is, else when the walk under way (or one
   * started now, if one may start) ends, when a call of it hangs, or after
   * the longest wait, whichever comes first. At once at a fixed pace, before
   * the first walk, after stop(), and while the next walk is held off.
   */
  whenFresh() {
    if (!this.followsReaders || this.#stopped || this.#lastStart === -Infinity) return answered;
    const now = this.#now();
    if (now - this.#lastFresh < this.#intervalMs) return answered;
    if (!this.#walking) {
      if (now < this.#earliestNext()) return answered;
      this.#startWalk();
    }
    if (this.#hung || !this.#walking) return answered;
    return new Promise((resolve) => {
      const answer = () => {
        clearTimeout(timer);
        this.#freshWaiters.delete(answer);
        resolve();
      };
      const timer = setTimeout(answer, this.#freshWaitMs);
      timer.unref?.();
      this.#freshWaiters.add(answer);
    });
  }

  /** The next walk as soon as one may start (a restart asked for), when the pace follows its readers. */
  soon() {
    if (!this.followsReaders) return;
    this.#soon = true;
    this.#schedule();
  }

  /** No more walks: a reader waiting is answered. */
  stop() {
    this.#stopped = true;
    clearTimeout(this.#timer);
    clearTimeout(this.#lingerTimer);
    this.#timer = null;
    this.#lingerTimer = null;
    this.#answerReaders();
  }

  #earliestNext() {
    return this.#lastStart + Math.max(this.#intervalMs, this.#holdOffMs);
  }

  #paceChanged() {
    this.#dueMs = Math.max(this.#dueMs, this.paceMs);
    this.#schedule();
  }

  // The next walk's timer, from the last walk's start; a walk under way sets it when it ends.
  #schedule() {
    if (this.#stopped || this.#walking || this.#lastStart === -Infinity) return;
    clearTimeout(this.#timer);
    const next = this.#soon ? this.#earliestNext() : this.#lastStart + Math.max(this.paceMs, this.#holdOffMs);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#startWalk();
    }, Math.max(0, next - this.#now()));
  }

  #answerReaders() {
    for (const answer of [...this.#freshWaiters]) answer();
  }
}

module.exports = { Pace };
