// Compiled with tsc --noEmit by the test suite: what the declarations allow
// and what they reject.
import { rigtap, RigtapError, RigtapErrorCode, Snapshot } from '../..';

async function dashboard(): Promise<number> {
  const monitor = new rigtap();
  const started: boolean = await monitor.init(0x80040);
  const ready: boolean = monitor.isInited();
  const snapshot: Snapshot = JSON.parse(await monitor.status());
  const details: string = await monitor.details();
  const stopped: true = monitor.deInit();
  const spec: true = monitor.spec();
  const nothing: void = monitor.setLogHandler(() => undefined);
  monitor.setLogHandler();
  new rigtap(1, 'ignored');

  let total = 0;
  for (const readings of Object.values(snapshot ?? {})) {
    for (const value of Object.values(readings ?? {})) {
      if (typeof value === 'number') total += value;
      else if (value !== null) total += value === 'Yes' ? 1 : 0;
    }
  }
  return [started, ready, details, stopped, spec, nothing].length + total;
}

function retryable(error: RigtapError): boolean {
  const code: RigtapErrorCode = error.code;
  return code === 'ERR_RIGTAP_NO_ENTRY_POINT';
}

// @ts-expect-error a code this package never sets
const unknown: RigtapErrorCode = 'ERR_RIGTAP_UNKNOWN';

// @ts-expect-error init needs its start argument
new rigtap().init();
// @ts-expect-error the start argument is a number
new rigtap().init('7');
// @ts-expect-error status resolves with the text, not the parsed snapshot
const wrong: Promise<Snapshot> = new rigtap().status();

export { dashboard, retryable, unknown, wrong };
