// Compiled with tsc --noEmit by the test suite: what the declarations allow
// and what they reject.
import {
  AlarmEvent, AlarmState, History, HistoryResult, Limits, PackageError, PackageErrorCode, rigtap, RigtapError, RigtapErrorCode, Sampler, SamplerSnapshot, Snapshot, SnapshotSource, WalkErrorCode,
} from '../..';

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

async function watchTemperatures(): Promise<string[]> {
  const sampler = new Sampler({ intervalMs: 500 });
  if (!(await sampler.start())) return [];
  const lines: string[] = [];
  sampler.on('walkerror', (error) => {
    const code: WalkErrorCode | undefined = error.code;
    lines.push(`${code}: ${error.message}`);
  });
  sampler.on('snapshot', (latest: SamplerSnapshot) => lines.push(latest.text));
  for await (const { snapshot, sequence, time, durationMs } of sampler) {
    for (const [device, readings] of Object.entries(snapshot ?? {})) {
      for (const reading of Object.keys(readings ?? {})) {
        const range = sampler.extremes(device, reading);
        lines.push(`${sequence} ${time} ${durationMs} ${sampler.unitOf(device, reading)} ${range ? range.max - range.min : ''}`);
      }
    }
    if (sampler.stats.errors > 0 && sampler.stats.lastError !== null) break;
  }
  await sampler.restart();
  await sampler.close();
  return lines;
}

// @ts-expect-error a sampler's options are an object
new Sampler(1000);

// Limits and alarm states: a Sampler always has them, a stand-in source may not.
function alarmsOf(source: SnapshotSource, device: string, reading: string): string {
  const limits: Limits | undefined = source.limitsOf?.(device, reading);
  const state: AlarmState = source.alarmOf?.(device, reading) ?? 'ok';
  return `${limits?.crit ?? ''} ${state}`;
}
const limited = new Sampler({ limitsFile: 'limits.json' });
alarmsOf(limited, 'Board', 'CPU');
limited.on('alarm', (event: AlarmEvent) => `${event.reading} ${event.previous} -> ${event.state} at ${event.limit ?? event.flag}`);
limited.on('limitserror', (error) => error.code === 'ERR_RIGTAP_BAD_LIMITS');
limited.on('limitsunmatched', (lines) => lines.join('\n'));
limited.on('namesrepaired', (repaired) => repaired.map(({ device, reading, bytes }) => `${device}/${reading ?? ''} ${bytes}`));
// @ts-expect-error the lines are texts
limited.on('limitsunmatched', (lines: number[]) => lines);
const inAlarm: number = limited.stats.alarms.inAlarm;
const shown: boolean = limited.isFlag('Board', 'CPU Max Alarm') || limited.isWatched('Board', 'CPU');
// @ts-expect-error a limit is a number
const wrongLimit: Limits = { max: '80' };
// @ts-expect-error the states are a fixed set
const wrongState: AlarmState = 'warning';
// The history a serving sampler keeps, read as the dashboard and /history.json read it.
async function lastHourOf(device: string): Promise<number> {
  const sampler = new Sampler({ history: true });
  await sampler.start();
  await sampler.restoreHistory(new History({ intervalMs: sampler.intervalMs }));
  const result: HistoryResult | undefined = sampler.history?.query({ device, from: Date.now() - 3600000, fields: ['max'] });
  return result?.series.reduce((count, series) => count + (series.values ?? series.max ?? []).length, 0) ?? 0;
}
// @ts-expect-error a resolution is raw or minute
new History().query({ resolution: 'hour' });

// What the server and the dashboard read: a Sampler is one, and so is a stand-in with all of it.
function hottest(source: SnapshotSource): number {
  let most = -Infinity;
  for (const [device, readings] of Object.entries(source.latest?.snapshot ?? {})) {
    for (const reading of Object.keys(readings ?? {})) {
      if (source.unitOf(device, reading) === '°C') most = Math.max(most, source.extremes(device, reading)?.max ?? most);
    }
  }
  return source.stats.up ? most : NaN;
}
hottest(new Sampler());
// @ts-expect-error a stand-in without the stats and the units is not one
hottest({ intervalMs: 1000, latest: null, on() { return this; }, off() { return this; } });

// A pace that follows its readers: a page holds it live, a scrape asks for a fresh walk.
async function scrapeWhileShown(source: SnapshotSource): Promise<number | undefined> {
  const release = source.holdLive?.();
  await source.whenFresh?.();
  release?.();
  return source.latest?.paceMs;
}
const paced = new Sampler({ intervalMs: 1000, idleIntervalMs: 15000 });
scrapeWhileShown(paced);
const pace: number = paced.paceMs;
new History().record({ time: Date.now(), snapshot: {}, paceMs: pace });
// @ts-expect-error the idle interval is a number of milliseconds
new Sampler({ idleIntervalMs: '15s' });

// What the dashboard marks: a reading's limits, its alarm state and its past, where the source has them.
function overLimit(source: SnapshotSource, device: string, reading: string): string {
  const limits = source.limitsOf?.(device, reading);
  const state: AlarmState = source.alarmOf?.(device, reading) ?? 'ok';
  const past = source.history?.query({ device, reading, resolution: 'minute', fields: ['max'] });
  return `${state} ${limits?.crit ?? ''} ${past?.series[0]?.max?.length ?? 0}`;
}
overLimit(new Sampler(), 'Board', 'CPU Temperature');
// @ts-expect-error no such alarm state
const notAState: AlarmState = 'warning';

function startAgain(error: PackageError): boolean {
  const code: PackageErrorCode = error.code;
  return code === 'ERR_RIGTAP_START_FAILED';
}
// @ts-expect-error a native code is no code of the JavaScript layer
const notPackage: PackageErrorCode = 'ERR_RIGTAP_NOT_UTF8';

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

export { dashboard, lastHourOf, hottest, notAState, notPackage, overLimit, retryable, startAgain, unknown, watchTemperatures, wrong };
