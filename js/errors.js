'use strict';
// The codes of the errors that the JavaScript layer throws or emits, each
// with the Error class it comes as; errors.d.ts lists them as PackageErrorCode,
// as native.d.ts does the native module's (RigtapErrorCode).
const errorClasses = new Map([
  // An option the sampler or diagnose() cannot work with.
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
]);

/** An error of the class that `code` comes as, with that code. */
function packageError(code, message) {
  const ErrorClass = errorClasses.get(code);
  if (ErrorClass === undefined) throw new TypeError(`no such error code: ${code}`);
  return Object.assign(new ErrorClass(message), { code });
}

module.exports = { errorCodes: [...errorClasses.keys()], packageError };
