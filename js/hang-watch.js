'use strict';
// The hang bound of a library call, judged by whether the call has returned,
// not by when the event loop got round to the bound's timer.

/**
 * Calls onHung() once `ms` have passed and the call has not returned; call
 * the function it returns when the call returns. A call that returned while
 * the thread was busy (with requests, say) is told in the poll phase of the
 * turn whose timers found the bound late: the verdict waits for that phase.
 */
function watchHang(ms, onHung) {
  let returned = false;
  const timer = setTimeout(() => setImmediate(() => {
    if (!returned) onHung();
  }), ms);
  timer.unref();
  return () => {
    returned = true;
    clearTimeout(timer);
  };
}

module.exports = { watchHang };
