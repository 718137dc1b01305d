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
 * - `ERR_RIGTAP_BAD_LIMITS`: `start()` of a `Sampler` whose limits file cannot
 *   be read or is not right, and its 'limitserror' when that happens at a
 *   later start of the library; the message is one line naming the place.
 */
export type PackageErrorCode = 'ERR_INVALID_ARG_VALUE' | 'ERR_INVALID_ARG_TYPE' | 'ERR_RIGTAP_START_FAILED' | 'ERR_RIGTAP_CLOSED' | 'ERR_RIGTAP_BAD_LIMITS';

/** An `Error` (a `RangeError` for `ERR_INVALID_ARG_VALUE`, a `TypeError` for `ERR_INVALID_ARG_TYPE`) that the JavaScript layer throws, rejects or emits with. */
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
  /** The interval it was due at after the walk before: the sampler's interval, or its idle one while nobody asked for more. */
  paceMs: number;
  /** The text exactly as `status()` gave it. */
  text: string;
  /** The text parsed. */
  snapshot: Snapshot;
}

/**
 * A reading's limits in its own unit (°C, V, RPM, ...), only those set: the
 * library's (the Linux bridge gives the chips') with a limits file's over
 * them (docs/limits.md).
 */
export interface Limits {
  lcrit?: number;
  min?: number;
  max?: number;
  crit?: number;
  emergency?: number;
}

/** A reading's alarm state, worked out at each walk from its limits and its chip's flags. */
export type AlarmState = 'ok' | 'low' | 'high' | 'critical' | 'fault';

/** A `Sampler`'s 'alarm': a reading entered or left a state. */
export interface AlarmEvent {
  device: string;
  reading: string;
  /** The value at the walk (null without a number). */
  value: number | null;
  /** The state entered; 'gone' when the reading left the snapshot while in alarm. */
  state: AlarmState | 'gone';
  previous: AlarmState;
  /** The limit of the state entered, or on the way back of the one left; null for a flag's. */
  limit: number | null;
  limitName: keyof Limits | null;
  /** The chip's flag that decided it ('max_alarm', 'fault', ...), or null. */
  flag: string | null;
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
  /** Readings in each state but ok at the last walk, all of them, those followed, and the transitions so far. */
  alarms: { low: number; high: number; critical: number; fault: number; inAlarm: number; watched: number; events: number };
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
  /**
   * A pace that follows the readers (default null: a fixed pace at `intervalMs`): walks this many milliseconds
   * apart (from `intervalMs` to 2147483647), at `intervalMs` while `holdLive()` is held and for a minute after,
   * and at once when `whenFresh()` finds the last walk an interval old. `rigtap serve` without --interval: 15000.
   */
  idleIntervalMs?: number | null;
  /** A start or walk that has run this many milliseconds makes `health` down until it returns (default five intervals; above 0, at most 2147483647). */
  hangTimeoutMs?: number;
  /** What `init` is given (default 0x80040; a finite number, taken as an unsigned 32-bit one). */
  startArgument?: number;
  /** A limits file (docs/limits.md), read at each start of the library. */
  limitsFile?: string | null;
  /** Keep every reading's history: true for a new `History` at the sampler's interval, or the `History` to record into (default false). */
  history?: boolean | History;
}

/**
 * The `code` of an error of a `History`: `ERR_HISTORY_TOO_LARGE` (a query
 * past its `maxValues`), `ERR_HISTORY_NOT_FOUND` (a device or reading it has
 * no history of), `ERR_HISTORY_HELD` (`hold()` while held), and
 * `ERR_INVALID_ARG_VALUE` (a `RangeError`: arguments it cannot work with).
 */
export type HistoryErrorCode = 'ERR_HISTORY_TOO_LARGE' | 'ERR_HISTORY_NOT_FOUND' | 'ERR_HISTORY_HELD' | 'ERR_INVALID_ARG_VALUE';

/** What `History.query` is asked: all readings, a device's, or one reading of a device. */
export interface HistoryQuery {
  device?: string;
  reading?: string;
  /** Wall-clock milliseconds since the epoch, both included; `to` defaults to the last walk, `from` to an hour before `to`. */
  from?: number;
  to?: number;
  /** By default raw when the range is an hour or less and the raw rows reach back to `from`, minutes otherwise. */
  resolution?: 'raw' | 'minute';
  /** Minute rows: which of min, mean and max (default all three). */
  fields?: Array<'min' | 'mean' | 'max'>;
  /** The most numbers the result may hold (rows × series × fields; default 4194304). */
  maxValues?: number;
}

/** One reading's rows: `values` for raw rows, the asked fields for minute rows; null where there was no value. */
export interface HistorySeries {
  device: string;
  reading: string;
  /** A Yes/No reading, its values 1 for Yes and 0 for No. */
  yesNo: boolean;
  values?: Array<number | null>;
  min?: Array<number | null>;
  mean?: Array<number | null>;
  max?: Array<number | null>;
}

/** What `History.query` answers: raw rows are walks (when each ended), minute rows each minute's start. */
export interface HistoryResult {
  resolution: 'raw' | 'minute';
  from: number;
  to: number;
  times: number[];
  series: HistorySeries[];
}

/**
 * Every reading's history in memory of a bound size: each walk of the last
 * hour and the minimum, mean and maximum of each minute of the last 24 hours
 * (js/history.js has the representation). Failed walks and silences are
 * rows without values.
 */
export declare class History {
  constructor(options?: { intervalMs?: number; maxReadings?: number });
  /**
   * Records a walk (time in ms since the epoch). A silence longer than two of its `paceMs` (the interval it was due
   * at after the walk before; the history's own by default) past its duration is recorded as an empty row.
   */
  record(walk: { time: number; snapshot: Snapshot; durationMs?: number; paceMs?: number }): void;
  /** Records a failed walk: a row with no values; `paceMs` as for `record`. */
  recordGap(time: number, paceMs?: number): void;
  /** Throws an `Error` with a `HistoryErrorCode`. */
  query(query?: HistoryQuery): HistoryResult;
  /** Every reading kept; lastTime is its last walk (ms since the epoch). */
  readings(): Array<{ device: string; reading: string; yesNo: boolean; lastTime: number }>;
  /** The names of the devices with history. */
  devices(): string[];
  /** Bytes of the typed arrays that hold it. */
  readonly memoryBytes: number;
  readonly stats: {
    readings: number; readingsNotKept: number; walksDroppedWhileHeld: number; memoryBytes: number;
    rawRows: number; rawFrom: number | null; to: number | null;
  };
  /** Stops recording (walks wait) until the returned function is called. */
  hold(): () => void;
}

/**
 * What the metrics page, the server and the dashboard read of a sampler: a
 * `Sampler`, or anything else that keeps these (a test's stand-in).
 */
export interface SnapshotSource {
  /** Milliseconds from the start of one walk to the start of the next (while `holdLive()` is held, for a source whose pace follows its readers). */
  readonly intervalMs: number;
  /**
   * Someone wants a walk every `intervalMs` (an open dashboard) until the returned function is called; a source
   * whose pace follows its readers slows down a while after the last one is. Without it, or at a fixed pace, it walks
   * at its interval anyway.
   */
  holdLive?(): () => void;
  /**
   * Resolves once `latest` is less than an interval old, or as soon as waiting longer is no use (the walk asked for
   * hangs or is slow, the library is held off): a scrape is then answered from `health` and what `latest` holds.
   */
  whenFresh?(): Promise<void>;
  /** The last successful walk, or null before the first one. */
  readonly latest: SamplerSnapshot | null;
  readonly stats: SamplerStats;
  readonly health: SamplerHealth;
  /** The library's units by device and reading: those its records carry, then those its details text lists; null when neither could be read. A new Map after each start of the library and when the snapshot's set of keys changes. */
  readonly catalogue: Map<string, Map<string, string>> | null;
  /** The session's lowest and highest value of a numeric reading (NaN and infinities left out), and those of a history restored into it. */
  extremes(device: string, reading: string): { min: number; max: number } | undefined;
  /** A reading's unit text ('°C', 'RPM', ...; '' when none is known): the catalogue's, then what the name suggests. */
  unitOf(device: string, reading: string): string;
  /** A reading's limits at the last walk, in its unit; undefined when it has none. Without it, no reading has limits. */
  limitsOf?(device: string, reading: string): Limits | undefined;
  /** A reading's alarm state at the last walk ('ok' for one without limits or flags). */
  alarmOf?(device: string, reading: string): AlarmState;
  /** Whether a reading has limits or flags, and so an alarm state of its own; without it, those with limits. */
  isWatched?(device: string, reading: string): boolean;
  /** Whether a Yes/No reading is an alarm or fault flag of another one: its meaning is in that one's state, so it is not shown. */
  isFlag?(device: string, reading: string): boolean;
  /** Every reading's history, when the source keeps one. */
  readonly history?: History | null;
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
  /** The time from one walk's start to the next now: `intervalMs`, or `idleIntervalMs` while nobody asks for more. */
  readonly paceMs: number;
  /** Walks every `intervalMs` until the returned function is called and for a minute after; idempotent. At a fixed pace it changes nothing. */
  holdLive(): () => void;
  /**
   * With an idle interval: resolves at once when `latest` is from a walk that started less than `intervalMs` ago;
   * else a walk starts if none is under way and the last started an interval ago or more, and it resolves when that
   * walk ends, when a call of it passes the hang bound, or after 2 s. At once at a fixed pace.
   */
  whenFresh(): Promise<void>;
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
  /** The history of every reading (each walk recorded, a failed one as a gap), or null without the `history` option. */
  readonly history: History | null;
  /**
   * Keeps `history` (one read back from a state file) in place of the one
   * kept so far; its minima and maxima join `extremes`, which resolves once
   * they all have.
   */
  restoreHistory(history: History): Promise<void>;
  /** The library's details text, asked for again; only after `start()` resolved with true. */
  details(): Promise<string>;
  /** A reading's limits ({ min, max, ... }, those set, in its unit; the same object until the library starts again), or undefined. */
  limitsOf(device: string, reading: string): Limits | undefined;
  alarmOf(device: string, reading: string): AlarmState;
  isWatched(device: string, reading: string): boolean;
  isFlag(device: string, reading: string): boolean;
  readonly stats: SamplerStats;
  /** Whether the library answers; 'health' when it changes. */
  readonly health: SamplerHealth;
  /** Each new snapshot; a reader slower than the interval gets the latest one, never a backlog. */
  [Symbol.asyncIterator](): AsyncIterableIterator<SamplerSnapshot>;

  on(event: 'snapshot', listener: (latest: SamplerSnapshot) => void): this;
  on(event: 'walkerror', listener: (error: Error & { code?: WalkErrorCode }) => void): this;
  on(event: 'health', listener: (health: SamplerHealth) => void): this;
  on(event: 'close', listener: () => void): this;
  on(event: 'alarm', listener: (event: AlarmEvent) => void): this;
  /** The limits file failed at a start after the first; the previous limits stay. */
  on(event: 'limitserror', listener: (error: PackageError) => void): this;
  once(event: 'snapshot', listener: (latest: SamplerSnapshot) => void): this;
  once(event: 'walkerror', listener: (error: Error & { code?: WalkErrorCode }) => void): this;
  once(event: 'health', listener: (health: SamplerHealth) => void): this;
  once(event: 'close', listener: () => void): this;
  once(event: 'alarm', listener: (event: AlarmEvent) => void): this;
  once(event: 'limitserror', listener: (error: PackageError) => void): this;
  off(event: 'snapshot' | 'walkerror' | 'health' | 'close' | 'alarm' | 'limitserror', listener: (...args: any[]) => void): this;
  removeAllListeners(event?: 'snapshot' | 'walkerror' | 'health' | 'close' | 'alarm' | 'limitserror'): this;
}

/** Why the monitoring library does not start, and the units it writes: js/libinfo.d.ts. */
export { diagnose, Diagnosis, DiagnosisCode, DiagnoseOptions, LibraryPlace } from './js/libinfo';
