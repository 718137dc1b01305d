#!/usr/bin/env node
'use strict';
// Prints what the monitoring library reports: a table grouped by device, the
// raw JSON, or the details text, once or redrawn in place; or serves it over
// HTTP for Prometheus.
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { formatSnapshot } = require('./format');
const { defaultStartArgument, longestIntervalMs } = require('../js/defaults');
const { explainFailedStart, libraryCandidates } = require('../js/library');
const { printableText } = require('../js/printable');
const { readUnitCatalogue } = require('../js/units');

const packageRoot = path.resolve(__dirname, '..');
const firstIntervalMs = 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const usage = `Usage: rigtap [--json | --details] [--watch [seconds]]
       rigtap serve [--port 9101] [--host 127.0.0.1] [--interval 1]

Prints every reading of every device that the monitoring library reports.
  --json              the raw JSON text of the snapshot instead of a table
  --details           the library's details text
  --watch [seconds]   print again every so many seconds (default 2) until
                      Ctrl-C (or q): redrawn in place on a terminal, one frame
                      after another into a pipe (one JSON text a line with
                      --json)
  --help              this text

serve: an HTTP server with a live dashboard at /, the readings in Prometheus'
format at /metrics, the last snapshot at /status.json and a health check at
/healthz.
  --port N            the port (default 9101; 0 picks a free one)
  --host ADDRESS      the address to listen on (default 127.0.0.1, this
                      machine only; 0.0.0.0 or :: opens it to the network)
  --interval SECONDS  how often the devices are walked (default 1)

The monitoring library is the first of these that exists:
  ${libraryCandidates().join('\n  ')}`;

function fail(message) {
  console.error(`rigtap: ${message}`);
  process.exit(1);
}

// Why the library could not be loaded or started, told by `monitor`, an
// object whose init failed (or a new one).
async function failToStart(monitor) {
  fail(printableText(await explainFailedStart(monitor, defaultStartArgument)));
}

const secondsPattern = /^(\d+(\.\d*)?|\.\d+)$/;
const longestSeconds = Math.floor(longestIntervalMs / 1000);

function parseSeconds(flag, text) {
  const seconds = secondsPattern.test(text) ? Number(text) : NaN;
  if (!(seconds > 0)) throw new Error(`${flag} needs a number of seconds above 0, not "${text}"`);
  if (seconds > longestSeconds) throw new Error(`${flag} takes at most ${longestSeconds} seconds (24 days), not "${text}"`);
  return seconds;
}

const commands = {
  show: {
    json: { type: 'boolean' },
    details: { type: 'boolean' },
    watch: { type: 'string' },
    help: { type: 'boolean', short: 'h' },
  },
  serve: {
    port: { type: 'string', default: '9101' },
    host: { type: 'string', default: '127.0.0.1' },
    interval: { type: 'string', default: '1' },
    help: { type: 'boolean', short: 'h' },
  },
};

// "--watch" takes an optional number of seconds; after "--" it is no option.
function withWatchSeconds(argv) {
  const args = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--') return args.concat(argv.slice(i));
    if (argv[i] !== '--watch') args.push(argv[i]);
    else if (secondsPattern.test(argv[i + 1] || '')) args.push(`--watch=${argv[++i]}`);
    else args.push('--watch=2');
  }
  return args;
}

function parseCommandLine(argv) {
  const command = argv[0] === 'serve' ? 'serve' : 'show';
  let parsed;
  try {
    parsed = parseArgs({ args: withWatchSeconds(command === 'serve' ? argv.slice(1) : argv), options: commands[command] });
  } catch (error) {
    // Node's own text on one line, without its hint on how to pass a
    // positional or a value that starts with a dash.
    throw new Error(error.message.replace(/\s*To specify .*$/s, '').replace(/\.$/, '').replace(/\n/g, ' '));
  }
  const { values } = parsed;
  if (command === 'serve') {
    const port = /^\d+$/.test(values.port) ? Number(values.port) : NaN;
    if (!(port <= 65535)) throw new Error(`--port needs a port number from 0 to 65535, not "${values.port}"`);
    if (values.host === '') throw new Error('--host needs an address');
    return { command, help: values.help, port, host: values.host, intervalMs: parseSeconds('--interval', values.interval) * 1000 };
  }
  if (values.json && values.details) throw new Error('--json and --details cannot be combined: the details text is not JSON');
  return { command, ...values, watch: values.watch === undefined ? undefined : parseSeconds('--watch', values.watch) };
}

// The package's entry, or one line on why its native module does not load
// (an install that skipped its build, another Node.js version).
function loadPackage() {
  try {
    return require(packageRoot);
  } catch (error) {
    fail(`the native module does not load: ${error.message.split('\n')[0]}; npm rebuild rigtap builds it`);
  }
}

async function showOnce(options) {
  const { rigtap } = loadPackage();
  const monitor = new rigtap();
  if (!(await monitor.init(defaultStartArgument))) await failToStart(monitor);
  try {
    // Units as the library lists them, where it does; the table only.
    const catalogue = options.json || options.details ? null : await readUnitCatalogue(monitor);
    // Loads are measured from the start: give them an interval to cover.
    if (!options.details) await sleep(firstIntervalMs);
    const output = options.details ? printableText(await monitor.details())
      : options.json ? await monitor.status() : formatSnapshot(JSON.parse(await monitor.status()), catalogue);
    console.log(output);
  } catch (error) {
    monitor.deInit();
    fail(error.message);
  }
  monitor.deInit();
}

// SIGINT and SIGTERM run `stop` once, then the process exits with 0. A
// second one while `stop` waits (for a walk, which may take long) exits at
// once, as the signal would.
function onStopSignals(stop) {
  let stopping = false;
  const handler = async (signal = 'SIGINT') => {
    if (stopping) process.exit(128 + os.constants.signals[signal]);
    stopping = true;
    await stop();
    process.exit(0);
  };
  process.on('SIGINT', handler);
  process.on('SIGTERM', handler);
  return handler;
}

// On a terminal Ctrl-C is read as a key rather than left to raise SIGINT:
// the signal would reach the whole foreground group, and a shell between
// (npx runs the command through sh) would end with 130 after this process
// ended with 0. q and Ctrl-D quit too.
function quitOnKeys(quit) {
  if (!process.stdin.isTTY) return () => {};
  process.stdin.setRawMode(true);
  process.stdin.on('data', (keys) => {
    if (/[\x03\x04q]/.test(keys.toString('latin1'))) quit();
  });
  return () => process.stdin.setRawMode(false);
}

// A terminal that says it is dumb has no alternate screen nor cursor moves.
function drawsInPlace(stream) {
  return stream.isTTY && process.env.TERM !== 'dumb';
}

// On a terminal each frame replaces the last one on the alternate screen,
// which is left on exit; into a pipe or a file the frames follow each other.
function frameWriter(stream) {
  if (!drawsInPlace(stream)) {
    return { begin() {}, write: (text, separate) => stream.write(separate ? `${text}\n\n` : `${text}\n`), end() {} };
  }
  // A walk under way when the screen is left still ends: what it brings
  // would clear the screen the user came back to.
  let left = false;
  return {
    begin: () => stream.write('\x1b[?1049h\x1b[?25l'),
    write: (text) => left || stream.write(`\x1b[H\x1b[2J${text}\n`),
    end: () => {
      left = true;
      stream.write('\x1b[?25h\x1b[?1049l');
    },
  };
}

async function watch(options) {
  const { rigtap, Sampler } = loadPackage();
  const sampler = new Sampler({ intervalMs: options.watch * 1000 });
  if (!(await sampler.start())) await failToStart(new rigtap());
  const frames = frameWriter(process.stdout);
  frames.begin();
  let restoreKeys = () => {};
  const quit = onStopSignals(async () => {
    restoreKeys();
    frames.end();
    await sampler.close();
  });
  if (process.stdout.isTTY) restoreKeys = quitOnKeys(quit);
  // Tables and details texts span lines: a blank line parts them in a pipe.
  const separate = !options.json;
  const report = (error) => {
    if (drawsInPlace(process.stdout)) frames.write(`rigtap: ${error.message} (trying again)`);
    else console.error(`rigtap: ${error.message} (trying again)`);
  };
  sampler.on('walkerror', report);
  const draw = async ({ text, snapshot }) => {
    // A details text that cannot be read is told as a failed walk is.
    const output = options.details ? await sampler.details().then(printableText, report)
      : options.json ? text : formatSnapshot(snapshot, sampler.catalogue);
    if (output !== undefined) frames.write(output, separate);
  };
  // The iterator brings the walks after the first one, which start() has
  // waited for: that one is shown now, not an interval later.
  const snapshots = sampler[Symbol.asyncIterator]();
  if (sampler.latest !== null) await draw(sampler.latest);
  else if (sampler.stats.lastError !== null) report(sampler.stats.lastError);
  for await (const latest of snapshots) await draw(latest);
}

// The address listened on, however --host spelled it (127.1, localhost, ...).
function isLoopback({ address }) {
  return /^127\./.test(address) || address === '::1' || /^::ffff:127\./i.test(address);
}

function listenFailure(error, { host, port }) {
  const where = `${host}:${port}`;
  if (error.code === 'EADDRINUSE') return `port ${port} is already in use on ${host}`;
  if (error.code === 'EACCES') return `no permission to listen on ${where}`;
  if (error.code === 'EADDRNOTAVAIL' || error.code === 'ENOTFOUND') return `${host} is not an address of this machine`;
  return `cannot listen on ${where}: ${error.message}`;
}

async function serve(options) {
  const { rigtap, Sampler } = loadPackage();
  const { createServer } = require('../js/server');
  const sampler = new Sampler({ intervalMs: options.intervalMs });
  if (!(await sampler.start())) await failToStart(new rigtap());
  const routes = require('../js/dashboard').dashboardRoutes(sampler, { intervalMs: options.intervalMs });
  const server = createServer({ sampler, host: options.host, port: options.port, routes });
  try {
    await server.start();
  } catch (error) {
    await sampler.close();
    fail(listenFailure(error, options));
  }
  onStopSignals(async () => {
    await server.stop();
    await sampler.close();
  });
  // The library reads its configuration when it starts.
  if (process.platform !== 'win32') process.on('SIGHUP', () => sampler.restart());
  // A failure is told once, not at every interval while it lasts.
  let up = true;
  sampler.on('walkerror', (error) => {
    if (up) console.error(`rigtap: the walk failed: ${error.message} (starting the library again at each interval)`);
    up = false;
  });
  sampler.on('snapshot', () => {
    if (!up) console.error('rigtap: walks succeed again');
    up = true;
  });
  console.log(`rigtap: serving ${server.url} (metrics at ${server.url}metrics); Ctrl-C stops`);
  if (!isLoopback(server.address())) {
    console.error(`rigtap: warning: listening on ${options.host}, so every reading of this machine can be read from the network, with no password`);
  }
}

async function main() {
  let options;
  try {
    options = parseCommandLine(process.argv.slice(2));
  } catch (error) {
    fail(`${error.message} (see rigtap --help)`);
  }
  // A reader that goes away (rigtap | head) ends the command quietly; any
  // other failure to write (a full disk) is told.
  process.stdout.on('error', (error) => {
    if (error.code === 'EPIPE') process.exit(0);
    fail(`cannot write the output: ${error.message}`);
  });
  if (options.help) {
    console.log(usage);
    return;
  }
  if (options.command === 'serve') await serve(options);
  else if (options.watch === undefined) await showOnce(options);
  else await watch(options);
}

main();
