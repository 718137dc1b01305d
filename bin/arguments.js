'use strict';
// The command line of `rigtap`, `rigtap serve` and `rigtap record`: what each option means,
// the usage text, and a parser that tells in one line what is wrong with an
// argument, naming it. Nothing here loads the native module or does I/O.
const {
  defaultHangTimeoutMs, defaultHost, defaultIdleIntervalMs, defaultIntervalMs, defaultIsolate, defaultPort, defaultWatchSeconds, hangIntervals, liveLingerMs, longestIntervalMs,
  longestStartRetryMs, stopWaitMs,
} = require('../js/defaults');

const longestSeconds = Math.floor(longestIntervalMs / 1000);
// Rotated files `rigtap record` keeps when --keep does not say.
const defaultKeep = 5;
const secondsPattern = /^(\d+(\.\d*)?|\.\d+)$/;

/** A number of seconds above 0 and no longer than a timer can wait, for `option`. */
function seconds(option, text) {
  const value = secondsPattern.test(text) ? Number(text) : NaN;
  if (!(value > 0)) throw new Error(`${option} needs a number of seconds above 0, not "${text}"`);
  if (value > longestSeconds) throw new Error(`${option} takes at most ${longestSeconds} seconds (24 days), not "${text}"`);
  return value;
}

function port(option, text) {
  const value = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!(value <= 65535)) throw new Error(`${option} needs a port number from 0 to 65535, not "${text}"`);
  return value;
}

function file(option, text) {
  if (text === '') throw new Error(`${option} needs a file`);
  return text;
}

function address(option, text) {
  if (text === '') throw new Error(`${option} needs an address`);
  return text;
}

const sizeUnits = { '': 1, K: 1024, M: 1024 ** 2, G: 1024 ** 3 };

// Bytes, with a K, M or G (powers of 1024) if you like.
function size(option, text) {
  const match = /^(\d{1,15})([KMG]?)$/i.exec(text);
  const value = match ? Number(match[1]) * sizeUnits[match[2].toUpperCase()] : 0;
  if (!(value > 0)) throw new Error(`${option} needs a number of bytes above 0, with K, M or G after it if you like (10M), not "${text}"`);
  return value;
}

const mostKept = 1000;

function fileCount(option, text) {
  const value = /^\d+$/.test(text) ? Number(text) : NaN;
  if (Number.isNaN(value)) throw new Error(`${option} needs a whole number of files, not "${text}"`);
  if (value > mostKept) throw new Error(`${option} keeps at most ${mostKept} files, not "${text}"`);
  return value;
}

const recordFormats = ['csv', 'ndjson'];

function recordFormat(option, text) {
  if (!recordFormats.includes(text)) throw new Error(`${option} is ${recordFormats.join(' or ')}, not "${text}"`);
  return text;
}

// A name as a Host header gives it: a DNS name, or an IPv6 address in brackets.
function hostName(option, text) {
  if (!/^([A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.?|\[[0-9A-Fa-f:.]+\])$/.test(text)) {
    throw new Error(`${option} needs a host name without a port (rig.example, [fd00::2]), not "${text}"`);
  }
  return text;
}

// A glob on "device/reading" (js/filter.js); any text but an empty one.
function pattern(option, text) {
  if (text === '') throw new Error(`${option} needs a pattern on "device/reading", such as "*/CPU * Load"`);
  return text;
}

// Each command's options: a flag (no value), or one that takes a value,
// read by `parse` (which names the option in what it throws); `missing` is
// what a value-taking option says without one. --watch's value may be left
// out (then `implied`); a `repeatable` one gathers every value given. A
// command with `operand` takes one argument that is not an option.
const flag = { takesValue: false };
// Which readings are shown, the same for every command (js/filter.js).
const readingPatterns = {
  include: { takesValue: true, repeatable: true, parse: pattern, missing: 'a pattern on "device/reading"' },
  exclude: { takesValue: true, repeatable: true, parse: pattern, missing: 'a pattern on "device/reading"' },
};
const commands = {
  show: {
    name: 'rigtap',
    options: {
      json: flag,
      details: flag,
      watch: { takesValue: true, optionalValue: true, implied: String(defaultWatchSeconds), parse: seconds, missing: 'a number of seconds above 0' },
      limits: { takesValue: true, parse: file, missing: 'a file' },
      ...readingPatterns,
      help: flag,
      version: flag,
    },
    shorts: { h: 'help' },
  },
  serve: {
    name: 'rigtap serve',
    options: {
      port: { takesValue: true, parse: port, missing: 'a port number from 0 to 65535' },
      host: { takesValue: true, parse: address, missing: 'an address' },
      interval: { takesValue: true, parse: seconds, missing: 'a number of seconds above 0' },
      'allow-host': { takesValue: true, repeatable: true, parse: hostName, missing: 'a host name' },
      'hang-timeout': { takesValue: true, parse: seconds, missing: 'a number of seconds above 0' },
      'exit-on-failed-start': flag,
      isolate: flag,
      'no-isolate': flag,
      limits: { takesValue: true, parse: file, missing: 'a file' },
      state: { takesValue: true, parse: file, missing: 'a file' },
      ...readingPatterns,
      help: flag,
      version: flag,
    },
    shorts: { h: 'help' },
  },
  record: {
    name: 'rigtap record',
    operand: 'a FILE to write (or - for standard output)',
    options: {
      interval: { takesValue: true, parse: seconds, missing: 'a number of seconds above 0' },
      format: { takesValue: true, parse: recordFormat, missing: recordFormats.join(' or ') },
      'max-size': { takesValue: true, parse: size, missing: 'a number of bytes' },
      keep: { takesValue: true, parse: fileCount, missing: 'a whole number of files' },
      isolate: flag,
      'no-isolate': flag,
      limits: { takesValue: true, parse: file, missing: 'a file' },
      bom: flag,
      'no-bom': flag,
      ...readingPatterns,
      help: flag,
      version: flag,
    },
    shorts: { h: 'help' },
  },
};
const commandNames = ['serve', 'record'];

// What an optional value may look like: anything but an option (a negative
// number is a wrong value, not an option).
const looksLikeOption = (text) => /^-[^\d.]/.test(text);

/**
 * The raw values of `argv` for `command`: option name -> text (true for a
 * flag, an array of texts for a repeatable option), and the operand as
 * `operand`; the last of another option given twice wins.
 */
function readOptions(command, argv) {
  const { name, options, shorts, operand } = commands[command];
  const values = {};
  const takeOperand = (arg) => {
    if (operand === undefined) throw new Error(`unexpected argument "${arg}": ${name} takes options only`);
    if (values.operand !== undefined) throw new Error(`unexpected argument "${arg}": ${name} takes one FILE`);
    values.operand = arg;
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') {
      for (const rest of argv.slice(i + 1)) takeOperand(rest);
      break;
    }
    if (!arg.startsWith('-') || arg === '-') {
      takeOperand(arg);
      continue;
    }
    const equals = arg.indexOf('=');
    const spelled = equals < 0 ? arg : arg.slice(0, equals);
    const key = spelled.startsWith('--') ? spelled.slice(2) : Object.hasOwn(shorts, spelled.slice(1)) ? shorts[spelled.slice(1)] : undefined;
    const option = key !== undefined && Object.hasOwn(options, key) ? options[key] : undefined;
    if (option === undefined) {
      const elsewhere = Object.values(commands).find((other) => other !== commands[command] && Object.hasOwn(other.options, spelled.slice(2)));
      if (spelled.startsWith('--') && elsewhere) throw new Error(`${spelled} is an option of ${elsewhere.name}, not of ${name}`);
      throw new Error(`${spelled} is not an option of ${name}`);
    }
    let value;
    if (!option.takesValue) {
      if (equals >= 0) throw new Error(`${spelled} takes no value, not "${arg.slice(equals + 1)}"`);
      value = true;
    } else if (equals >= 0) {
      value = arg.slice(equals + 1);
    } else if (i + 1 < argv.length && argv[i + 1] !== '--' && !(option.optionalValue ? looksLikeOption(argv[i + 1]) : argv[i + 1].startsWith('--'))) {
      value = argv[++i];
    } else if (option.optionalValue) {
      value = option.implied;
    } else {
      throw new Error(`--${key} needs ${option.missing}`);
    }
    values[key] = option.repeatable ? [...(values[key] ?? []), value] : value;
  }
  return values;
}

// Whether the library runs in a process of its own (js/isolated.js).
function isolation(values) {
  if (values.isolate && values['no-isolate']) throw new Error('--isolate and --no-isolate cannot be combined');
  return values.isolate === true || (defaultIsolate && values['no-isolate'] !== true);
}

// The patterns of --include and --exclude, each checked.
function readingsOf(values) {
  return {
    include: (values.include ?? []).map((text) => readingPatterns.include.parse('--include', text)),
    exclude: (values.exclude ?? []).map((text) => readingPatterns.exclude.parse('--exclude', text)),
  };
}

// CSV for spreadsheets (a byte order mark, no cell read as a formula): by
// default for a FILE on Windows, where Excel needs the mark to read UTF-8.
function forSpreadsheets(values, format, file, platform) {
  if (values.bom && values['no-bom']) throw new Error('--bom and --no-bom cannot be combined');
  if (values.bom && format !== 'csv') throw new Error('--bom is for --format csv');
  if (values.bom || values['no-bom']) return values.bom === true;
  return format === 'csv' && file !== '-' && platform === 'win32';
}

function parseRecord(values, help, version, platform) {
  const { options, operand } = commands.record;
  const given = (key) => values[key] !== undefined;
  const file = values.operand;
  if (file === undefined && !help && !version) throw new Error(`rigtap record needs ${operand}`);
  const maxSize = given('max-size') ? options['max-size'].parse('--max-size', values['max-size']) : null;
  if (file === '-' && maxSize !== null) throw new Error('--max-size needs a FILE: standard output cannot be rotated');
  const format = given('format') ? options.format.parse('--format', values.format) : 'csv';
  return {
    command: 'record',
    help,
    version,
    file,
    intervalMs: given('interval') ? options.interval.parse('--interval', values.interval) * 1000 : defaultIntervalMs,
    format,
    forSpreadsheets: forSpreadsheets(values, format, file, platform),
    maxSize,
    keep: given('keep') ? options.keep.parse('--keep', values.keep) : defaultKeep,
    limitsFile: given('limits') ? options.limits.parse('--limits', values.limits) : null,
    isolate: isolation(values),
    ...readingsOf(values),
  };
}

// `rigtap service install [--name NAME] [--env NAME=VALUE]... [serve's options]`
// and `rigtap service uninstall [--name NAME]`; `rigtap service` alone tells
// how. The serve options are checked here and kept as given, for the service
// to run with.
const serviceActions = ['install', 'uninstall'];
const defaultServiceName = 'rigtap';

function serviceName(text) {
  if (!/^[A-Za-z0-9][A-Za-z0-9_.-]{0,79}$/.test(text)) {
    throw new Error(`--name needs a service name of letters, digits, _ . and - (at most 80), not "${text}"`);
  }
  return text;
}

function environmentSetting(text) {
  if (!/^[A-Za-z_][A-Za-z0-9_]*=/.test(text)) throw new Error(`--env needs NAME=VALUE, not "${text}"`);
  return text;
}

// Takes --name, --env and --help out of `argv`; the rest are serve's.
function readServiceOptions(action, argv) {
  const own = { name: defaultServiceName, environment: [], help: false, serveArgs: [] };
  const takers = { '--name': (text) => { own.name = serviceName(text); }, '--env': (text) => own.environment.push(environmentSetting(text)) };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const equals = arg.indexOf('=');
    const spelled = arg.startsWith('--') && equals > 0 ? arg.slice(0, equals) : arg;
    if (arg === '--help' || arg === '-h') {
      own.help = true;
    } else if (Object.hasOwn(takers, spelled) && (spelled === '--name' || action === 'install')) {
      const value = spelled !== arg ? arg.slice(equals + 1) : argv[++i];
      if (value === undefined) throw new Error(`${spelled} needs ${spelled === '--name' ? 'a service name' : 'NAME=VALUE'}`);
      takers[spelled](value);
    } else if (action === 'install') {
      own.serveArgs.push(arg);
    } else {
      throw new Error(`rigtap service ${action} takes --name only, not "${arg}"`);
    }
  }
  return own;
}

function parseService(argv) {
  const action = argv[0] === '--help' || argv[0] === '-h' ? undefined : argv[0];
  if (action !== undefined && !serviceActions.includes(action)) {
    throw new Error(`rigtap service takes ${serviceActions.join(' or ')}, not "${action}"`);
  }
  if (action === undefined) return { command: 'service', action: null, help: argv.length > 0, version: false };
  const own = readServiceOptions(action, argv.slice(1));
  // Wrong serve options are told now, not when the service first starts.
  if (action === 'install') parseCommandLine(['serve', ...own.serveArgs]);
  return { command: 'service', action, version: false, ...own };
}

/**
 * What `argv` (the arguments after the program's name) asks for:
 * { command: 'show', json, details, watch (seconds, or undefined), limitsFile, include, exclude, help, version },
 * { command: 'serve', port, host, intervalMs, idleIntervalMs (null with --interval: a fixed pace), allowHosts, include, exclude,
 *   hangTimeoutMs, exitOnFailedStart, isolate, state, limitsFile, help, version }
 * or { command: 'record', file, intervalMs, format, forSpreadsheets, maxSize (bytes or null), keep, limitsFile, isolate, include, exclude,
 *   help, version };
 * limitsFile is null without --limits; include and exclude list patterns (none when not given).
 * `platform` (process.platform by default) chooses what differs by platform.
 * Throws an Error whose message is one line naming the argument that is wrong.
 */
function parseCommandLine(argv, platform = process.platform) {
  if (argv[0] === 'service') return parseService(argv.slice(1));
  const command = commandNames.includes(argv[0]) ? argv[0] : 'show';
  const values = readOptions(command, command === 'show' ? argv : argv.slice(1));
  const help = values.help === true;
  const version = values.version === true;
  if (command === 'record') return parseRecord(values, help, version, platform);
  const limitsFile = values.limits === undefined ? null : file('--limits', values.limits);
  if (command === 'serve') {
    const { options } = commands.serve;
    const intervalMs = values.interval === undefined ? defaultIntervalMs : options.interval.parse('--interval', values.interval) * 1000;
    const hangTimeout = values['hang-timeout'];
    return {
      command,
      help,
      version,
      port: values.port === undefined ? defaultPort : options.port.parse('--port', values.port),
      host: values.host === undefined ? defaultHost : options.host.parse('--host', values.host),
      intervalMs,
      idleIntervalMs: values.interval === undefined ? defaultIdleIntervalMs : null,
      allowHosts: (values['allow-host'] ?? []).map((name) => options['allow-host'].parse('--allow-host', name)),
      hangTimeoutMs: hangTimeout === undefined ? defaultHangTimeoutMs(intervalMs)
        : options['hang-timeout'].parse('--hang-timeout', hangTimeout) * 1000,
      exitOnFailedStart: values['exit-on-failed-start'] === true,
      isolate: isolation(values),
      limitsFile,
      state: values.state === undefined ? undefined : options.state.parse('--state', values.state),
      ...readingsOf(values),
    };
  }
  const json = values.json === true;
  const details = values.details === true;
  if (json && details) throw new Error('--json and --details cannot be combined: the details text is not JSON');
  const watch = values.watch === undefined ? undefined : commands.show.options.watch.parse('--watch', values.watch);
  return { command, json, details, watch, limitsFile, ...readingsOf(values), help, version };
}

// What stops serve and record, and the service command, as each platform has
// them: Windows has no SIGTERM or SIGHUP to send a process.
const platformTexts = {
  win32: {
    serviceUsage: `       rigtap service install [--name ${defaultServiceName}] [--env NAME=VALUE]... [serve's options]
       rigtap service uninstall [--name ${defaultServiceName}]`,
    limitsReread: `read again with the
                      library at each restart, keeping the previous`,
    stateSaved: `once when Ctrl-C, Ctrl-Break or a service stop
                      stops it`,
    stopWait: `Ctrl-C, Ctrl-Break or a service stop waits at most ${stopWaitMs / 1000} s for a call of
the library under way, stops the library and exits; a second one exits at once.`,
    recordStop: `record: appends every walk to FILE (- for standard output) until Ctrl-C or
Ctrl-Break, each walk flushed whole.`,
    service: `service install: makes a Windows service (started at boot, restarted after a
failure) that runs rigtap serve with the options given, from this folder;
net start NAME and net stop NAME start and stop it, and its output goes to
%ProgramData%\\rigtap\\NAME.log. Needs an administrator's prompt.
  --name NAME         the service's name (default ${defaultServiceName})
  --env NAME=VALUE    an environment variable for serve (repeatable)
service uninstall: stops the service if it runs and removes it.`,
  },
  other: {
    serviceUsage: '       rigtap service',
    limitsReread: `read again with the
                      library at each restart (SIGHUP), keeping the previous`,
    stateSaved: 'once when Ctrl-C or SIGTERM stops it',
    stopWait: `Ctrl-C or SIGTERM waits at most ${stopWaitMs / 1000} s for a call of the library under
way, stops the library and exits; a second one exits at once.`,
    recordStop: `record: appends every walk to FILE (- for standard output) until Ctrl-C or
SIGTERM, each walk flushed whole.`,
    service: 'service: how to run rigtap serve as a systemd service, with the unit that\nships in the package.',
  },
};

/**
 * The usage text; `libraryPlaces` are the files the module tries, in order,
 * `platform` a value of process.platform.
 */
// The usage text, section by section: the forms of the command, then each
// one's options, then how it stops and where the library is looked for.
const usageSections = {
  synopsis: (texts) => `Usage: rigtap [--json | --details] [--watch [seconds]] [--limits FILE] [--include PATTERN]... [--exclude PATTERN]...
       rigtap serve [--port ${defaultPort}] [--host ${defaultHost}] [--interval SECONDS]
                    [--allow-host NAME]... [--include PATTERN]... [--exclude PATTERN]...
                    [--hang-timeout SECONDS] [--exit-on-failed-start] [--state FILE] [--limits FILE]
                    [--isolate | --no-isolate]
       rigtap record FILE [--interval ${defaultIntervalMs / 1000}] [--format csv|ndjson] [--max-size BYTES] [--keep ${defaultKeep}] [--limits FILE]
                     [--bom | --no-bom] [--include PATTERN]... [--exclude PATTERN]... [--isolate | --no-isolate]
${texts.serviceUsage}`,
  command: () => `Prints every reading of every device that the monitoring library reports.
  --json              the raw JSON text of the snapshot instead of a table
  --details           the library's details text
  --watch [seconds]   print again every so many seconds (default ${defaultWatchSeconds}) until
                      Ctrl-C (or q): redrawn in place on a terminal, one frame
                      after another into a pipe (one JSON text a line with
                      --json)
  --limits FILE       limits of readings (JSON, see docs/limits.md) beside the
                      library's own: the table shows them beside the values
                      and marks a reading in alarm
  --include PATTERN   show only readings whose "device/reading" matches
                      (repeatable; * any characters, ? one)
  --exclude PATTERN   leave out readings that match (repeatable), such as
                      "*/CPU * Load"; both apply to the table, --json and
                      --watch, not to --details
  --help              this text
  --version           the version of rigtap`,
  serve: (texts) => `serve: an HTTP server with a live dashboard at /, the readings in Prometheus'
format at /metrics, the last snapshot at /status.json, the history of the
last 24 hours at /history.json and a health check at /healthz.
  --port N            the port (default ${defaultPort}; 0 picks a free one)
  --host ADDRESS      the address to listen on (default ${defaultHost}, this
                      machine only; 0.0.0.0 or :: opens it to the network)
  --interval SECONDS  walk the devices every SECONDS, whoever asks; without it
                      they are walked every ${defaultIntervalMs / 1000} s while a dashboard is open
                      (and ${liveLingerMs / 1000} s after), every ${defaultIdleIntervalMs / 1000} s otherwise, and when
                      a scrape finds the last walk older than ${defaultIntervalMs / 1000} s
  --allow-host NAME   a name the Host header may give besides localhost,
                      127.0.0.1 and [::1] (repeatable); on a network address
                      any name is served unless this narrows it
  --hang-timeout SECONDS
                      a walk or start of the library that has not returned
                      after this long is reported down (default ${hangIntervals} intervals)
  --exit-on-failed-start
                      exit 1 when the library does not start at once, instead
                      of serving rigtap_up 0 and trying again (waits of one
                      interval, doubling up to ${longestStartRetryMs / 1000} s)
  --limits FILE       limits of readings, as for rigtap; ${texts.limitsReread}
                      limits when the file has gone wrong
  --isolate           run the library in a process of its own${defaultIsolate ? ' (the default)' : ''}: a
                      library that crashes or hangs costs a walk, rigtap_up 0
                      until it answers again; --no-isolate runs it in this one
  --state FILE        keep the history in FILE (a rigtap history file or
                      none yet): read at start, saved every minute and at
                      ${texts.stateSaved}
  --include PATTERN, --exclude PATTERN
                      as for rigtap; they apply to /metrics and the
                      dashboard, not to /status.json`,
  record: (texts) => `${texts.recordStop}
  --interval SECONDS  how often the devices are walked (default ${defaultIntervalMs / 1000})
  --format csv        a line per reading per walk: time,device,reading,value,unit
  --format ndjson     a line per walk: {"time": ..., "snapshot": ...}
  --max-size BYTES    start a new FILE when it would pass this size (10M, 1G),
                      the old one moved to FILE.1, FILE.1 to FILE.2 ...
  --keep N            how many of those to keep (default ${defaultKeep})
  --limits FILE       judge readings by the limits in FILE (docs/limits.md)
                      and add their alarm state to every line
  --isolate, --no-isolate
                      the library in a process of its own or not, as for serve
  --bom, --no-bom     CSV for spreadsheets, or not: a UTF-8 byte order mark
                      at the start of each new file, and text cells that
                      start with = + - @ made text with a ' (the default
                      for a FILE on Windows)
  --include PATTERN, --exclude PATTERN
                      record only the readings they keep, as for rigtap`,
};

function usage(libraryPlaces, platform = process.platform) {
  const texts = platformTexts[platform === 'win32' ? 'win32' : 'other'];
  const sections = Object.values(usageSections).map((section) => section(texts));
  return `${sections.join('\n\n')}

${texts.stopWait}

${texts.service}

The monitoring library is the first of these that exists:
  ${libraryPlaces.join('\n  ')}`;
}

module.exports = { parseCommandLine, usage };
