// The errors of the package's JavaScript layer (js/errors.js).

/**
 * The `code` of an error from the package's JavaScript layer (js/errors.js):
 * - `ERR_INVALID_ARG_VALUE`: a `RangeError` from `new Sampler()`: an option
 *   it cannot work with.
 * - `ERR_RIGTAP_START_FAILED`: a `Sampler`'s 'walkerror' when the library did
 *   not start again before a walk (after a failed walk or a `restart()`).
 * - `ERR_RIGTAP_CLOSED`: `start()` of a `Sampler` after its `close()`.
 * - `ERR_RIGTAP_LIBRARY_CRASHED`: a call of an `IsolatedLibrary` whose process
 *   crashed, ended or was killed for running past the hang bound; the message
 *   says how (signal or exit code) and in which call.
 * - `ERR_RIGTAP_BAD_LIMITS`: `start()` of a `Sampler` whose limits file cannot
 *   be read or is not right, and its 'limitserror' when that happens at a
 *   later start of the library; the message is one line naming the place.
 */
export type PackageErrorCode = 'ERR_INVALID_ARG_VALUE' | 'ERR_INVALID_ARG_TYPE' | 'ERR_RIGTAP_START_FAILED' | 'ERR_RIGTAP_CLOSED' | 'ERR_RIGTAP_LIBRARY_CRASHED' | 'ERR_RIGTAP_BAD_LIMITS';

/** An `Error` (a `RangeError` for `ERR_INVALID_ARG_VALUE`, a `TypeError` for `ERR_INVALID_ARG_TYPE`) that the JavaScript layer throws, rejects or emits with. */
export interface PackageError extends Error {
  code: PackageErrorCode;
}
