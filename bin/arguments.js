'use strict';
// The command line of `rigtap` and `rigtap serve`: what each option means,
// the usage text, and a parser that tells in one line what is wrong with an
// argument, naming it. Nothing here loads the native module or does I/O.
const {
  defaultHost, defaultIntervalMs, defaultPort, defaultWatchSeconds, longestIntervalMs,
} = require('../js/defaults');

const longestSeconds = Math.floor(longestIntervalMs / 1000);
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

function address(option, text) {
  if (text === '') throw new Error(`${option} needs an address`);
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
// out (then `implied`); a `repeatable` one gathers every value given.
const flag = { takesValue: false };
const commands = {
  show: {
    name: 'rigtap',
    options: {
      json: flag,
      details: flag,
      watch: { takesValue: true, optionalValue: true, implied: String(defaultWatchSeconds), parse: seconds, missing: 'a number of seconds above 0' },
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
      include: { takesValue: true, repeatable: true, parse: pattern, missing: 'a pattern on "device/reading"' },
      exclude: { takesValue: true, repeatable: true, parse: pattern, missing: 'a pattern on "device/reading"' },
      help: flag,
      version: flag,
    },
    shorts: { h: 'help' },
  },
};

// What an optional value may look like: anything but an option (a negative
// number is a wrong value, not an option).
const looksLikeOption = (text) => /^-[^\d.]/.test(text);

/**
 * The raw values of `argv` for `command`: option name -> text (true for a
 * flag, an array of texts for a repeatable option); the last of another
 * option given twice wins.
 */
function readOptions(command, argv) {
  const { name, options, shorts } = commands[command];
  const values = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') {
      if (i + 1 < argv.length) throw new Error(`unexpected argument "${argv[i + 1]}": ${name} takes options only`);
      break;
    }
    if (!arg.startsWith('-') || arg === '-') throw new Error(`unexpected argument "${arg}": ${name} takes options only`);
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

/**
 * What `argv` (the arguments after the program's name) asks for:
 * { command: 'show', json, details, watch (seconds, or undefined), help, version }
 * or { command: 'serve', port, host, intervalMs, allowHosts, include, exclude, help, version }.
 * Throws an Error whose message is one line naming the argument that is wrong.
 */
function parseCommandLine(argv) {
  const command = argv[0] === 'serve' ? 'serve' : 'show';
  const values = readOptions(command, command === 'serve' ? argv.slice(1) : argv);
  const help = values.help === true;
  const version = values.version === true;
  if (command === 'serve') {
    const { options } = commands.serve;
    return {
      command,
      help,
      version,
      port: values.port === undefined ? defaultPort : options.port.parse('--port', values.port),
      host: values.host === undefined ? defaultHost : options.host.parse('--host', values.host),
      intervalMs: values.interval === undefined ? defaultIntervalMs : options.interval.parse('--interval', values.interval) * 1000,
      allowHosts: (values['allow-host'] ?? []).map((name) => options['allow-host'].parse('--allow-host', name)),
      include: (values.include ?? []).map((text) => options.include.parse('--include', text)),
      exclude: (values.exclude ?? []).map((text) => options.exclude.parse('--exclude', text)),
    };
  }
  const json = values.json === true;
  const details = values.details === true;
  if (json && details) throw new Error('--json and --details cannot be combined: the details text is not JSON');
  const watch = values.watch === undefined ? undefined : commands.show.options.watch.parse('--watch', values.watch);
  return { command, json, details, watch, help, version };
}

/** The usage text; `libraryCandidates` are the files the module tries, in order. */
function usage(libraryCandidates) {
  return `Usage: rigtap [--json | --details] [--watch [seconds]]
       rigtap serve [--port ${defaultPort}] [--host ${defaultHost}] [--interval ${defaultIntervalMs / 1000}] [--allow-host NAME]...
                    [--include PATTERN]... [--exclude PATTERN]...

Prints every reading of every device that the monitoring library reports.
  --json              the raw JSON text of the snapshot instead of a table
  --details           the library's details text
  --watch [seconds]   print again every so many seconds (default ${defaultWatchSeconds}) until
                      Ctrl-C (or q): redrawn in place on a terminal, one frame
                      after another into a pipe (one JSON text a line with
                      --json)
  --help              this text
  --version           the version of rigtap

serve: an HTTP server with a live dashboard at /, the readings in Prometheus'
format at /metrics, the last snapshot at /status.json and a health check at
/healthz.
  --port N            the port (default ${defaultPort}; 0 picks a free one)
  --host ADDRESS      the address to listen on (default ${defaultHost}, this
                      machine only; 0.0.0.0 or :: opens it to the network)
  --interval SECONDS  how often the devices are walked (default ${defaultIntervalMs / 1000})
  --allow-host NAME   a name the Host header may give besides localhost,
                      127.0.0.1 and [::1] (repeatable); on a network address
                      any name is served unless this narrows it
  --include PATTERN   show only readings whose "device/reading" matches
                      (repeatable; * any characters, ? one)
  --exclude PATTERN   leave out readings that match (repeatable), such as
                      "*/CPU * Load"; both apply to /metrics and the
                      dashboard, not to /status.json

The monitoring library is the first of these that exists:
  ${libraryCandidates.join('\n  ')}`;
}

module.exports = { parseCommandLine, usage };
