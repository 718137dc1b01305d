// Every reading's history in memory (js/history/).
import { Snapshot } from '../native';
import { PackageErrorCode } from '../errors';

/**
 * The `code` of an error of a `History`: `ERR_HISTORY_TOO_LARGE` (a query
 * past its `maxValues`), `ERR_HISTORY_NOT_FOUND` (a device or reading it has
 * no history of), `ERR_HISTORY_HELD` (`hold()` while held), and
 * `ERR_INVALID_ARG_VALUE` (a `RangeError`: arguments it cannot work with).
 */
export type HistoryErrorCode = Extract<PackageErrorCode, 'ERR_HISTORY_TOO_LARGE' | 'ERR_HISTORY_NOT_FOUND' | 'ERR_HISTORY_HELD' | 'ERR_INVALID_ARG_VALUE'>;

/** What `History.query` is asked: all readings, a device's, or one reading of a device. */
export interface HistoryQuery {
  device?: string;
  reading?: string;
  /** Wall-clock milliseconds since the epoch, both included; `to` defaults to the last walk, `from` to an hour before `to`. */
  from?: number;
  to?: number;
  /**
   * By default raw while the raw rows hold every walk there is (a young store), or when the range is an
   * hour or less and they reach back to `from`; minutes otherwise.
   */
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
 * (js/history/store.js and blocks.js have the representation). Failed walks and silences are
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
