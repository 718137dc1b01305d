// The errors of the package's JavaScript layer (js/errors.js).

/**
 * The `code` of an error from the package's JavaScript layer, one table in
 * js/errors.js:
 * - `ERR_INVALID_ARG_VALUE`: a `RangeError`: an option or argument that
 *   `new Sampler()`, `diagnose()`, a `History` or a recorder cannot work with.
 * - `ERR_INVALID_ARG_TYPE`: a `TypeError` from `diagnose()`.
 * - `ERR_RIGTAP_START_FAILED`: a `Sampler`'s 'walkerror' when the library did
 *   not start again before a walk (after a failed walk or a `restart()`).
 * - `ERR_RIGTAP_CLOSED`: `start()` of a `Sampler` after its `close()`.
 * - `ERR_RIGTAP_LIBRARY_CRASHED`: a call of an `IsolatedLibrary` whose process
 *   crashed, ended or was killed for running past the hang bound; the message
 *   says how (signal or exit code) and in which call.
 * - `ERR_RIGTAP_BAD_LIMITS`: `start()` of a `Sampler` whose limits file cannot
 *   be read or is not right, and its 'limitserror' when that happens at a
 *   later start of the library; the message is one line naming the place.
 * - `ERR_HISTORY_TOO_LARGE` (a `RangeError`), `ERR_HISTORY_NOT_FOUND`,
 *   `ERR_HISTORY_HELD`: a `History`'s query past its `maxValues`, of a device
 *   or reading it has nothing of, and `hold()` while held.
 * - `ERR_HISTORY_STATE_CORRUPT`, `ERR_HISTORY_STATE_VERSION`,
 *   `ERR_HISTORY_STATE_FOREIGN`, `ERR_HISTORY_STATE_UNREADABLE`: a state
 *   file that is not whole, of another version, of another machine or its
 *   devices, or that cannot be read; `ERR_HISTORY_STATE_OTHER_FILE`: a state
 *   file's name taken by something else (another program's file, a link, a
 *   folder), which is left as it is.
 * - `ERR_RECORDER_CLOSED`, `ERR_RECORDER_OTHER_FILE`: a recorder's write
 *   after its close, and a file that holds something other than its log.
 */
export type PackageErrorCode =
  | 'ERR_INVALID_ARG_VALUE'
  | 'ERR_INVALID_ARG_TYPE'
  | 'ERR_RIGTAP_START_FAILED'
  | 'ERR_RIGTAP_CLOSED'
  | 'ERR_RIGTAP_LIBRARY_CRASHED'
  | 'ERR_RIGTAP_BAD_LIMITS'
  | 'ERR_HISTORY_TOO_LARGE'
  | 'ERR_HISTORY_NOT_FOUND'
  | 'ERR_HISTORY_HELD'
  | 'ERR_HISTORY_STATE_CORRUPT'
  | 'ERR_HISTORY_STATE_VERSION'
  | 'ERR_HISTORY_STATE_FOREIGN'
  | 'ERR_HISTORY_STATE_UNREADABLE'
  | 'ERR_HISTORY_STATE_OTHER_FILE'
  | 'ERR_RECORDER_CLOSED'
  | 'ERR_RECORDER_OTHER_FILE';

/** An `Error` (a `RangeError` for `ERR_INVALID_ARG_VALUE`, a `TypeError` for `ERR_INVALID_ARG_TYPE`) that the JavaScript layer throws, rejects or emits with. */
export interface PackageError extends Error {
  code: PackageErrorCode;
}
