// The package uses Map, Symbol.asyncIterator and async iterators: their
// declarations come with it, whatever lib or target the compiler is given.
/// <reference lib="es2018" />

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

/**
 * The `code` of an error from the package's JavaScript layer (js/errors.js):
 * - `ERR_INVALID_ARG_VALUE`: a `RangeError` from `new Sampler()`: an option
 *   it cannot work with.
 * - `ERR_RIGTAP_START_FAILED`: a `Sampler`'s 'walkerror' when the library did
 *   not start again before a walk (after a failed walk or a `restart()`).
 * - `ERR_RIGTAP_CLOSED`: `start()` of a `Sampler` after its `close()`.
 */
export type PackageErrorCode = 'ERR_INVALID_ARG_VALUE' | 'ERR_RIGTAP_START_FAILED' | 'ERR_RIGTAP_CLOSED';

/** An `Error` (a `RangeError` for `ERR_INVALID_ARG_VALUE`) that the JavaScript layer throws, rejects or emits with. */
export interface PackageError extends Error {
  code: PackageErrorCode;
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

/**
 * The `code` of a `Sampler`'s 'walkerror': the walk's own, or
 * `ERR_RIGTAP_START_FAILED` when the library did not start again after a
 * failed walk or a `restart()`.
 */
export type WalkErrorCode = RigtapErrorCode | 'ERR_RIGTAP_START_FAILED';

/** One walk of a `Sampler`. */
export interface SamplerSnapshot {
  /** 1 for the first walk, one more for each walk that succeeded since. */
  sequence: number;
  /** When the walk ended, in milliseconds since the epoch. */
  time: number;
  /** How long its status() took (a restart of the library before it not counted). */
  durationMs: number;
  /** The text exactly as `status()` gave it. */
  text: string;
  /** The text parsed. */
  snapshot: Snapshot;
}

/** What a `Sampler` counts. */
export interface SamplerStats {
  /** Walks tried. */
  walks: number;
  /** Walks that failed (a rejected `status()`, or a failed start before one). */
  errors: number;
  lastError: { message: string; code: WalkErrorCode | null; time: number } | null;
  /** As `health.up`. */
  up: boolean;
}

/** Whether a `Sampler`'s library answers; one state that the metrics page, /healthz and the dashboard all show. */
export interface SamplerHealth {
  /** The last walk succeeded and no call of the library has run past the hang bound since. */
  up: boolean;
  /** Why not, for people (a failed start or walk, a call that has not returned); null while up. */
  reason: string | null;
  /** When this began, in milliseconds since the epoch (for a call that has not returned, when it began). */
  since: number;
}

export interface SamplerOptions {
  /** Milliseconds from the start of one walk to the start of the next (default 1000; above 0, at most 2147483647). */
  intervalMs?: number;
  /** A start or walk that has run this many milliseconds makes `health` down until it returns (default five intervals; above 0, at most 2147483647). */
  hangTimeoutMs?: number;
  /** What `init` is given (default 0x80040; a finite number, taken as an unsigned 32-bit one). */
  startArgument?: number;
}

/** A reading's limits, in its own unit: those that are set. */
export interface ReadingLimits {
  lcrit?: number;
  min?: number;
  max?: number;
  crit?: number;
  emergency?: number;
}

/** A reading's alarm state, worked out once per walk. */
export type AlarmState = 'ok' | 'low' | 'high' | 'critical' | 'fault';

/** What the history of readings answers (js/history.js): times in ms since the epoch, null for no value. */
export interface HistoryResult {
  resolution: 'raw' | 'minute';
  from: number;
  to: number;
  /** Raw: when each walk ended; minute: each minute's start. */
  times: number[];
  /** Raw rows have values, minute rows min, mean and max (those asked for). */
  series: Array<{
    device: string; reading: string; yesNo: boolean;
    values?: Array<number | null>; min?: Array<number | null>; mean?: Array<number | null>; max?: Array<number | null>;
  }>;
}

export interface HistoryQuery {
  /** A device's readings; with `reading`, that one; neither: all. */
  device?: string;
  reading?: string;
  /** Wall ms, both included; `to` defaults to the last walk, `from` to an hour before it. */
  from?: number;
  to?: number;
  /** Raw by default for an hour or less that the walks reach back to, minutes otherwise. */
  resolution?: 'raw' | 'minute';
  fields?: Array<'min' | 'mean' | 'max'>;
  maxValues?: number;
}

/** The past of every reading: each walk of the last hour, per-minute min, mean and max of 24 hours. */
export interface ReadingHistory {
  /** Throws an `Error` with code ERR_HISTORY_NOT_FOUND, ERR_HISTORY_TOO_LARGE or ERR_INVALID_ARG_VALUE. */
  query(options?: HistoryQuery): HistoryResult;
}

/**
 * What the metrics page, the server and the dashboard read of a sampler: a
 * `Sampler`, or anything else that keeps these (a test's stand-in).
 */
export interface SnapshotSource {
  /** Milliseconds from the start of one walk to the start of the next. */
  readonly intervalMs: number;
  /** The last successful walk, or null before the first one. */
  readonly latest: SamplerSnapshot | null;
  readonly stats: SamplerStats;
  readonly health: SamplerHealth;
  /** The units listed in the library's details text, by device and reading; null without one. A new Map after each start of the library. */
  readonly catalogue: Map<string, Map<string, string>> | null;
  /** The session's lowest and highest value of a numeric reading (NaN and infinities left out). */
  extremes(device: string, reading: string): { min: number; max: number } | undefined;
  /** A reading's unit text ('°C', 'RPM', ...; '' when none is known): the catalogue's, then what the name suggests. */
  unitOf(device: string, reading: string): string;
  /** A reading's limits, null or undefined for none; the dashboard reads them at every walk. */
  limitsOf?(device: string, reading: string): ReadingLimits | null | undefined;
  /** A reading's alarm state after the last walk ('ok' for one without limits or flags). */
  alarmOf?(device: string, reading: string): AlarmState;
  /** The readings' past, for the dashboard's charts; absent where the source keeps none. */
  readonly history?: ReadingHistory;
  on(event: 'snapshot', listener: (latest: SamplerSnapshot) => void): this;
  on(event: 'walkerror', listener: (error: Error & { code?: WalkErrorCode }) => void): this;
  on(event: 'health', listener: (health: SamplerHealth) => void): this;
  off(event: 'snapshot' | 'walkerror' | 'health', listener: (...args: any[]) => void): this;
}

/**
 * One rigtap object walked once per interval, its snapshot shared by every
 * reader. Never two walks at once: a walk slower than the interval delays
 * the next one. A failed walk is counted and reported with 'walkerror'; the
 * library is then started again before the next walk. An EventEmitter of
 * Node (its other methods are there too). Options it cannot work with throw
 * a `PackageError` (`ERR_INVALID_ARG_VALUE`).
 */
export declare class Sampler implements SnapshotSource {
  constructor(options?: SamplerOptions);
  readonly intervalMs: number;
  /**
   * Starts the library and the walks; resolves with whether it started, after
   * the first walk when it did. Rejects with `ERR_RIGTAP_CLOSED` after `close()`.
   * With `retry`, a start that fails is tried again (after one interval, then
   * twice as long each time, at most 30 s) until one succeeds or `close()`.
   */
  start(options?: { retry?: boolean }): Promise<boolean>;
  /** Stops and starts the library again before the next walk; resolves once that walk settled. */
  restart(): Promise<void>;
  /** Stops the walks, waits for one under way, and calls `deInit`. */
  close(): Promise<void>;
  /** The last successful walk, or null before the first one. */
  readonly latest: SamplerSnapshot | null;
  extremes(device: string, reading: string): { min: number; max: number } | undefined;
  unitOf(device: string, reading: string): string;
  readonly catalogue: Map<string, Map<string, string>> | null;
  /** Every walk of the last hour and per-minute min, mean and max of 24 hours; a failed walk is a gap. */
  readonly history: ReadingHistory;
  /** The library's details text, asked for again; only after `start()` resolved with true. */
  details(): Promise<string>;
  readonly stats: SamplerStats;
  /** Whether the library answers; 'health' when it changes. */
  readonly health: SamplerHealth;
  /** Each new snapshot; a reader slower than the interval gets the latest one, never a backlog. */
  [Symbol.asyncIterator](): AsyncIterableIterator<SamplerSnapshot>;

  on(event: 'snapshot', listener: (latest: SamplerSnapshot) => void): this;
  on(event: 'walkerror', listener: (error: Error & { code?: WalkErrorCode }) => void): this;
  on(event: 'health', listener: (health: SamplerHealth) => void): this;
  on(event: 'close', listener: () => void): this;
  once(event: 'snapshot', listener: (latest: SamplerSnapshot) => void): this;
  once(event: 'walkerror', listener: (error: Error & { code?: WalkErrorCode }) => void): this;
  once(event: 'health', listener: (health: SamplerHealth) => void): this;
  once(event: 'close', listener: () => void): this;
  off(event: 'snapshot' | 'walkerror' | 'health' | 'close', listener: (...args: any[]) => void): this;
  removeAllListeners(event?: 'snapshot' | 'walkerror' | 'health' | 'close'): this;
}
