// The monitoring library in a process of its own (js/isolated.js).
import type { Diagnosis, LenientStatus } from './libinfo';

export interface IsolatedLibraryOptions {
  /** The sampler's interval, for the default hang bound (default 1000). */
  intervalMs?: number;
  /** A call that has not returned after this many milliseconds ends the process (default five intervals). */
  hangTimeoutMs?: number;
  /** The walker executable (default: rigtap-walker beside the addon). */
  file?: string;
}

/**
 * The addon's methods that a `Sampler` calls, answered by a walker process
 * that runs the library: give it as the sampler's `library`. A call during
 * which that process crashes, ends or is killed rejects with
 * `ERR_RIGTAP_LIBRARY_CRASHED`; the next `init` starts a new one.
 */
export declare class IsolatedLibrary {
  constructor(options?: IsolatedLibraryOptions);
  /** Why the last `init` resolved with false when the process (not the library's answer) made it so, else null. */
  readonly startFailure: string | null;
  init(startArgument: number): Promise<boolean>;
  isInited(): boolean;
  status(): Promise<string>;
  details(): Promise<string>;
  readUnits(): Promise<Map<string, Map<string, string>>>;
  /** As libinfo's lenientStatus(), walked in the process. */
  lenientStatus(): Promise<LenientStatus>;
  /**
   * Why the last start refused, as libinfo's diagnose({ started: false, ... })
   * tells it, found in the process that runs the library (with `askAgain`
   * the library's start is asked again there).
   */
  diagnose(options: { startArgument: number; askAgain?: boolean }): Promise<Diagnosis>;
  deInit(): true;
  /** Stops the library and resolves once its process has ended. */
  close(): Promise<void>;
}
