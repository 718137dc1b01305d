'use strict';
// The one table of the codes of the errors that the JavaScript layer throws,
// rejects or emits, each with the Error class it comes as; errors.d.ts lists
// them as PackageErrorCode, as native.d.ts does the native module's
// (RigtapErrorCode).
const errorClasses = new Map([
  // An option or argument a module cannot work with.
  ['ERR_INVALID_ARG_VALUE', RangeError],
  // diagnose() options of the wrong type.
  ['ERR_INVALID_ARG_TYPE', TypeError],
  // The library did not start again before a walk (after a failed walk or a restart()).
  ['ERR_RIGTAP_START_FAILED', Error],
  // start() after close().
  ['ERR_RIGTAP_CLOSED', Error],
  // The library's process (js/isolated.js) ended or was killed during a call.
  ['ERR_RIGTAP_LIBRARY_CRASHED', Error],
  // A limits file that cannot be read or is not right (js/limits.js).
  ['ERR_RIGTAP_BAD_LIMITS', Error],
  // A history query past its maxValues (js/history/).
  ['ERR_HISTORY_TOO_LARGE', RangeError],
  // A device or reading the history has nothing of.
  ['ERR_HISTORY_NOT_FOUND', Error],
  // hold() of a history already held.
  ['ERR_HISTORY_HELD', Error],
  // A state file that is not whole, of another version, of another machine
  // or its devices, or that cannot be read (js/history-file.js).
  ['ERR_HISTORY_STATE_CORRUPT', Error],
  ['ERR_HISTORY_STATE_VERSION', Error],
  ['ERR_HISTORY_STATE_FOREIGN', Error],
  ['ERR_HISTORY_STATE_UNREADABLE', Error],
  // A state file's name taken by something else (another program's file, a
  // link, a folder), left as it is.
  ['ERR_HISTORY_STATE_OTHER_FILE', Error],
  // A write to a recorder after its close() (js/recorder.js).
  ['ERR_RECORDER_CLOSED', Error],
  // A file to record into that holds something other than such a log.
  ['ERR_RECORDER_OTHER_FILE', Error],
]);

/** An error of the class that `code` comes as, with that code. */
function packageError(code, message) {
  const ErrorClass = errorClasses.get(code);
  if (ErrorClass === undefined) throw new TypeError(`no such error code: ${code}`);
  return Object.assign(new ErrorClass(message), { code });
}

/** An error in the layer's words that keeps the system's own code (ENOSPC, EACCES, ...) of `cause`. */
function systemError(cause, message) {
  return Object.assign(new Error(message, { cause }), { code: cause.code });
}

module.exports = { errorCodes: [...errorClasses.keys()], packageError, systemError };
