// The native module's class, as js/native.js loads it, and what its promises
// give: snapshots and the codes of their errors.

/**
 * One reading: a number (null where the library gave NaN or an infinity), or
 * "Yes"/"No" for a state.
 */
export type Reading = number | null | 'Yes' | 'No';

/**
 * The parsed text of `status()`: readings by label, devices by name; a device
 * without readings is null, and so is the whole snapshot without devices.
 */
export type Snapshot = { [device: string]: { [reading: string]: Reading } | null } | null;

/**
 * The `code` of an `Error` that a promise of `status()` or `details()` of the
 * native module rejects with; the message is for people and may say more.
 * - `ERR_RIGTAP_NOT_UTF8`: `status()`: a device name or reading label is not valid UTF-8.
 * - `ERR_RIGTAP_TEXT_TOO_LONG`: the text is longer than the host's longest string.
 * - `ERR_RIGTAP_NO_ENTRY_POINT`: `status()`: a later load bound a library that
 *   lacks an entry point of the status walk.
 * - `ERR_RIGTAP_OUT_OF_MEMORY`: memory ran out (message `std::bad_alloc`); all
 *   the walk took is freed and the object goes on working.
 */
export type RigtapErrorCode =
  | 'ERR_RIGTAP_NOT_UTF8'
  | 'ERR_RIGTAP_TEXT_TOO_LONG'
  | 'ERR_RIGTAP_NO_ENTRY_POINT'
  | 'ERR_RIGTAP_OUT_OF_MEMORY';

/** An `Error` that a promise of the native module rejects with. */
export interface RigtapError extends Error {
  code: RigtapErrorCode;
}

/** A handle on the monitoring library, which the whole process shares. */
export declare class rigtap {
  /** Takes no arguments; any that are passed are ignored. */
  constructor(...ignored: unknown[]);

  /**
   * Loads `lib/SensorBridge64` (on Windows beside the executable, else in the
   * current directory; on Linux in the current directory, else the bridge the
   * package ships), binds it and starts it with `startArgument` (taken as an
   * unsigned 32-bit number). Resolves with whether it started; throws a
   * TypeError at once for a non-number.
   */
  init(startArgument: number): Promise<boolean>;

  /** Whether this object's last init succeeded, with no deInit since. */
  isInited(): boolean;

  /**
   * One JSON text of every reading of every device (see `Snapshot`). Waits
   * until an init of this object succeeds. Rejects with a `RigtapError` when a
   * name is not UTF-8.
   */
  status(): Promise<string>;

  spec(): true;

  /**
   * The library's own text, "" when it has none. Waits like `status()`;
   * rejects with a `RigtapError` when the text is too long for a string.
   */
  details(): Promise<string>;

  /** Stops the library when this object started it. */
  deInit(): true;

  /** Stores the value; nothing calls it. */
  setLogHandler(handler?: unknown): void;
}
