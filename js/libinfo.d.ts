import { RigtapErrorCode, rigtap } from './native';

/**
 * The `code` of a `Diagnosis`: why the monitoring library does not start.
 * - `ERR_RIGTAP_NO_LIBRARY`: no file at any place of the search.
 * - `ERR_RIGTAP_LOAD_FAILED`: the first file found does not load (`loadError`);
 *   on Windows a file, or a DLL it needs, built for another machine (32-bit,
 *   ARM64) is said as such.
 * - `ERR_RIGTAP_DEPENDENCY_MISSING`: it does not load because a library it
 *   needs is missing (`missingDependency` names it where the system tells).
 * - `ERR_RIGTAP_ENTRY_POINT_MISSING`: it loads but lacks an entry point that
 *   a start needs (`missingOrdinals`).
 * - `ERR_RIGTAP_START_REFUSED`: all is there, and the init that the caller
 *   reported (`started: false`) was refused by the library's start.
 */
export type DiagnosisCode =
  | 'ERR_RIGTAP_NO_LIBRARY'
  | 'ERR_RIGTAP_LOAD_FAILED'
  | 'ERR_RIGTAP_DEPENDENCY_MISSING'
  | 'ERR_RIGTAP_ENTRY_POINT_MISSING'
  | 'ERR_RIGTAP_START_REFUSED';

/** One place where the library is looked for, in the order of the search. */
export interface LibraryPlace {
  path: string;
  exists: boolean;
}

/** Where the module looks for the library, in its order, and the file it takes. */
export interface LibrarySearch {
  /** The file the module loads: the first place where one exists; null for none. */
  file: string | null;
  places: LibraryPlace[];
}

export interface Diagnosis extends LibrarySearch {
  /** The reason found; null when none is (the file loads and has every entry point a start needs). */
  code: DiagnosisCode | null;
  /** One line for people, naming the file once. */
  message: string;
  /** The system loader's own message when the file does not load. */
  loadError: string | null;
  /** The library that the file needs and that is missing, where the system tells. */
  missingDependency: string | null;
  /**
   * On Windows, where the loader fails on the file's imports: the DLL names
   * from the file to the one missing or built for another machine
   * (`['SensorBridge64.dll', 'helper.dll', 'missingdep.dll']`), each import
   * table walked in the loader's order; empty when not known.
   */
  dependencyChain: string[];
  /** Ordinals of the seven entry points that the file lacks (945, the details, is optional). */
  missingOrdinals: number[];
  /**
   * The library's own return code for a start reported refused
   * (`started: false`, `askAgain: true`): what its start returned when the
   * diagnosis asked it again with the same argument (0 when it started then,
   * and was stopped again); null when the start was not asked.
   */
  startResult: number | null;
}

export interface DiagnoseOptions {
  /** What `init` resolved with, when the caller knows; false makes a refused start a reason. */
  started?: boolean;
  /** What `init` was given (default 0x80040). */
  startArgument?: number;
  /**
   * With `started: false`: ask the library's start once more with the same
   * argument, for its own return code (`startResult`), and its stop should it
   * start this time. Off by default: a start has effects of its own, and a
   * caller that tries again anyway need not.
   */
  askAgain?: boolean;
}

/**
 * Why the library does not start: a file that the diagnosis loads to look
 * at is unloaded again. It calls the library's start only with `askAgain`. Throws a TypeError
 * (`ERR_INVALID_ARG_TYPE`) or RangeError (`ERR_INVALID_ARG_VALUE`) for
 * options it cannot use.
 */
export declare function diagnose(options?: DiagnoseOptions): Promise<Diagnosis>;

/**
 * Where the library is, as diagnose() tells it, but loading nothing: no
 * code of the library runs in this process.
 */
export declare function findLibrary(): Promise<LibrarySearch>;

/**
 * The `code` of an `Error` that `readUnits` rejects with: those of `status()`,
 * and `ERR_RIGTAP_NOT_STARTED` (the object is not started; nothing was
 * loaded), `ERR_RIGTAP_NOT_LOADED` (the search now finds another file than
 * the one loaded), `ERR_INVALID_ARG_TYPE` (not a rigtap object).
 */
export type UnitsErrorCode = RigtapErrorCode | 'ERR_RIGTAP_NOT_STARTED' | 'ERR_RIGTAP_NOT_LOADED' | 'ERR_INVALID_ARG_TYPE';

/**
 * The unit of every reading that `monitor.status()` gives now, as the
 * library wrote it into the reading's record, by device name and reading
 * key (as the snapshot has them); '' where the library wrote none. Units
 * that are not UTF-8 are read as Windows-1252.
 */
export declare function readUnits(monitor: rigtap): Promise<Map<string, Map<string, string>>>;

/** A device name or reading key that was not UTF-8, as the lenient walk repaired it. */
export interface RepairedName {
  /** The device's name, each bad byte shown as U+FFFD. */
  device: string;
  /** The reading's key likewise; null where the device's own name was the bad one. */
  reading: string | null;
  /** The name or key as the library wrote it, in hexadecimal pairs ("54 b0"). */
  bytes: string;
}

/** A snapshot text and the names that had to be repaired for it. */
export interface LenientStatus {
  text: string;
  repaired: RepairedName[];
}

/**
 * The snapshot as `monitor.status()` gives it, but with each byte of a name
 * or label that is not UTF-8 replaced by U+FFFD, and each such name listed.
 * Rejects with the codes of readUnits.
 */
export declare function lenientStatus(monitor: rigtap): Promise<LenientStatus>;

/**
 * status()'s text (repaired empty), or lenientStatus()'s where status()
 * rejects with ERR_RIGTAP_NOT_UTF8.
 */
export declare function statusOf(monitor: rigtap): Promise<LenientStatus>;

/** The repaired names in one line of text. */
export declare function repairedLine(repaired: RepairedName[]): string;

/** The same functions over a library-info module loaded from another file. */
export declare function libraryInfoOf(native: unknown): {
  readUnits: typeof readUnits;
  lenientStatus: typeof lenientStatus;
  diagnose: typeof diagnose;
  findLibrary: typeof findLibrary;
};
