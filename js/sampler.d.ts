// One rigtap object walked for many readers (js/sampler.js), and what the
// metrics page, the server and the dashboard read of it.
import { PackageError } from './errors';
import { History } from './history';
import { IsolatedLibrary } from './isolated';
import { RepairedName } from './libinfo';
import { rigtap, RigtapErrorCode, Snapshot } from './native';

/**
 * The `code` of a `Sampler`'s 'walkerror': the walk's own, or
 * `ERR_RIGTAP_START_FAILED` when the library did not start again after a
 * failed walk or a `restart()`, or `ERR_RIGTAP_NOT_LOADED` when a walk whose
 * names are not all UTF-8, walked again by the library-info module, finds
 * that the library the search finds now is not the one loaded.
 */
export type WalkErrorCode = RigtapErrorCode | 'ERR_RIGTAP_START_FAILED' | 'ERR_RIGTAP_NOT_LOADED';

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
  /** The library's object: a new `rigtap` (default), or an `IsolatedLibrary` (js/isolated.js), which runs it in a process of its own. */
  library?: rigtap | IsolatedLibrary | null;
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
  on<E extends SourceEvent>(event: E, listener: SamplerEvents[E]): this;
  off<E extends SourceEvent>(event: E, listener: SamplerEvents[E]): this;
}

/** The events of a sampler and their listeners. */
export interface SamplerEvents {
  snapshot: (latest: SamplerSnapshot) => void;
  walkerror: (error: Error & { code?: WalkErrorCode }) => void;
  health: (health: SamplerHealth) => void;
  close: () => void;
  alarm: (event: AlarmEvent) => void;
  /** The limits file failed at a start after the first; the previous limits stay. */
  limitserror: (error: PackageError) => void;
  /**
   * After the first walk since the limits file was read: its entries that
   * match no device or reading of that walk, one line each (naming the
   * nearest name a typo away); not told again until they change.
   */
  limitsunmatched: (lines: string[]) => void;
  /**
   * A walk whose names or labels were not all UTF-8: its snapshot has U+FFFD
   * for each bad byte, and these are the names that had some. Told when they
   * change, not at every walk.
   */
  namesrepaired: (repaired: RepairedName[]) => void;
  /** A call of the library has run a second and not returned yet. */
  waiting: (calling: SamplerCall) => void;
}

/** A call of the library under way: which, and since when (ms since the epoch). */
export interface SamplerCall {
  readonly call: 'start' | 'walk';
  readonly since: number;
}

/** The events that every snapshot source emits. */
export type SourceEvent = 'snapshot' | 'walkerror' | 'health';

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
  /** The library's call under way, or null; 'waiting' once it has run a second. */
  readonly calling: SamplerCall | null;
  /** Each new snapshot; a reader slower than the interval gets the latest one, never a backlog. */
  [Symbol.asyncIterator](): AsyncIterableIterator<SamplerSnapshot>;

  on<E extends keyof SamplerEvents>(event: E, listener: SamplerEvents[E]): this;
  once<E extends keyof SamplerEvents>(event: E, listener: SamplerEvents[E]): this;
  off<E extends keyof SamplerEvents>(event: E, listener: SamplerEvents[E]): this;
  removeAllListeners(event?: keyof SamplerEvents): this;
}
