'use strict';
// The command line of bin/arguments.js, in-process: what each argument list
// asks for, and the one line that names what is wrong.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { parseCommandLine, usage } = require('../../bin/arguments');
const {
  defaultHost, defaultIdleIntervalMs, defaultIntervalMs, defaultIsolate, defaultPort, defaultWatchSeconds, hangIntervals,
} = require('../../js/defaults');

const show = (options) => ({
  command: 'show', json: false, details: false, watch: undefined, limitsFile: null, include: [], exclude: [], help: false, version: false, ...options,
});
// Without --interval the pace follows what is asked (idleIntervalMs); with it, it is fixed.
const serve = (options) => ({
  command: 'serve', help: false, version: false, port: defaultPort, host: defaultHost, intervalMs: defaultIntervalMs,
  idleIntervalMs: options?.intervalMs === undefined ? defaultIdleIntervalMs : null,
  hangTimeoutMs: hangIntervals * (options?.intervalMs ?? defaultIntervalMs), exitOnFailedStart: false, isolate: defaultIsolate, allowHosts: [], include: [], exclude: [], state: undefined, limitsFile: null, ...options,
});
const record = (options) => ({
  command: 'record', help: false, version: false, file: 'run.csv', intervalMs: defaultIntervalMs, format: 'csv', forSpreadsheets: false, maxSize: null, keep: 5,
  limitsFile: null, isolate: defaultIsolate, include: [], exclude: [], ...options,
});

test('what an argument list asks for', () => {
  const cases = [
    [[], show()],
    [['--json'], show({ json: true })],
    [['--details'], show({ details: true })],
    [['--watch'], show({ watch: defaultWatchSeconds })],
    [['--watch', '.5'], show({ watch: 0.5 })],
    [['--watch=0.2', '--json'], show({ watch: 0.2, json: true })],
    // A --watch with no number before another option, or at the end of the options.
    [['--watch', '--json'], show({ watch: defaultWatchSeconds, json: true })],
    [['--watch', '--'], show({ watch: defaultWatchSeconds })],
    [['--watch', '1', '--watch', '3'], show({ watch: 3 })],
    [['--watch', '2147483'], show({ watch: 2147483 })],
    [['-h'], show({ help: true })],
    [['--help', '--json'], show({ help: true, json: true })],
    [['--version'], show({ version: true })],
    [['serve'], serve()],
    [['serve', '--port', '0', '--host', '::', '--interval', '2.5'], serve({ port: 0, host: '::', intervalMs: 2500 })],
    [['serve', '--port=65535', '--host=localhost', '--interval=.1'], serve({ port: 65535, host: 'localhost', intervalMs: 100 })],
    // The hang bound follows the interval unless given.
    [['serve', '--interval', '3000', '--hang-timeout', '0.5'], serve({ intervalMs: 3000000, hangTimeoutMs: 500 })],
    [['serve', '--interval', '2147483'], serve({ intervalMs: 2147483000, hangTimeoutMs: 2 ** 31 - 1 })],
    // The default interval given explicitly is a fixed pace too.
    [['serve', '--interval', '1'], serve({ intervalMs: 1000 })],
    [['serve', '--hang-timeout=20', '--exit-on-failed-start'], serve({ hangTimeoutMs: 20000, exitOnFailedStart: true })],
    [['serve', '--version'], serve({ version: true })],
    [['serve', '--allow-host', 'rig.example', '--allow-host=[fd00::2]'], serve({ allowHosts: ['rig.example', '[fd00::2]'] })],
    [['serve', '-h'], serve({ help: true })],
    [['--limits', 'limits.json'], show({ limitsFile: 'limits.json' })],
    [['--limits=a b.json', '--watch', '--json'], show({ limitsFile: 'a b.json', watch: defaultWatchSeconds, json: true })],
    // A file may be named like a negative number or a lone dash.
    [['--limits', '-'], show({ limitsFile: '-' })],
    [['--limits', 'one.json', '--limits', 'two.json'], show({ limitsFile: 'two.json' })],
    [['serve', '--limits', '/etc/rigtap/limits.json', '--port', '0'], serve({ limitsFile: '/etc/rigtap/limits.json', port: 0 })],
    [['serve', '--state', '/var/lib/rigtap/history'], serve({ state: '/var/lib/rigtap/history' })],
    [['serve', '--isolate'], serve({ isolate: true })],
    [['serve', '--no-isolate'], serve({ isolate: false })],
    [['record', 'run.csv', '--isolate'], record({ isolate: true })],
    [['record', '--no-isolate', 'run.csv'], record({ isolate: false })],
    [['record', 'run.csv'], record()],
    [['record', '--interval', '5', 'run.csv', '--format=ndjson'], record({ intervalMs: 5000, format: 'ndjson' })],
    [['record', 'run.csv', '--max-size', '512', '--keep', '0'], record({ maxSize: 512, keep: 0 })],
    [['record', 'run.csv', '--max-size=10M', '--keep=1000'], record({ maxSize: 10 * 1024 ** 2, keep: 1000 })],
    [['record', 'run.csv', '--max-size', '2k'], record({ maxSize: 2048 })],
    [['record', 'run.csv', '--max-size', '1G'], record({ maxSize: 1024 ** 3 })],
    [['record', 'run.csv', '--limits', 'limits.json'], record({ limitsFile: 'limits.json' })],
    // Standard output, and after "--" a file whose name starts with a dash.
    [['record', '-'], record({ file: '-' })],
    [['record', '--', '-run.csv'], record({ file: '-run.csv' })],
    [['record', '--help'], record({ help: true, file: undefined })],
    // Patterns are kept as given, in order; one may start with a dash.
    [['serve', '--include', 'GPU*', '--exclude=*/CPU * Load', '--include', 'CPU/CPU Total Load', '--exclude', '-x'],
      serve({ include: ['GPU*', 'CPU/CPU Total Load'], exclude: ['*/CPU * Load', '-x'] })],
    // The same patterns narrow the table, --json, --watch and record.
    [['--include', 'CPU/*', '--json', '--exclude=*Load'], show({ include: ['CPU/*'], exclude: ['*Load'], json: true })],
    [['--watch', '2', '--exclude', 'GPU*'], show({ watch: 2, exclude: ['GPU*'] })],
    [['record', 'run.csv', '--include', 'Board/*', '--include', '*Fan*'], record({ include: ['Board/*', '*Fan*'] })],
    // CSV for spreadsheets when asked, on any platform.
    [['record', 'run.csv', '--bom'], record({ forSpreadsheets: true })],
    [['record', '-', '--bom'], record({ file: '-', forSpreadsheets: true })],
    [['record', 'run.csv', '--no-bom'], record()],
  ];
  for (const [argv, expected] of cases) assert.deepEqual(parseCommandLine(argv, 'linux'), expected, argv.join(' '));
});

test('on Windows record writes CSV files for spreadsheets unless told not to; standard output and NDJSON stay plain', () => {
  const cases = [
    [['record', 'run.csv'], record({ forSpreadsheets: true })],
    [['record', 'run.csv', '--no-bom'], record()],
    [['record', '-'], record({ file: '-' })],
    [['record', 'run.ndjson', '--format', 'ndjson'], record({ file: 'run.ndjson', format: 'ndjson' })],
  ];
  for (const [argv, expected] of cases) assert.deepEqual(parseCommandLine(argv, 'win32'), expected, argv.join(' '));
});

test('every wrong argument is one line that names it', () => {
  const cases = [
    [['--nope'], '--nope is not an option of rigtap'],
    [['-x'], '-x is not an option of rigtap'],
    [['--constructor'], '--constructor is not an option of rigtap'],
    [['serve', '--nope'], '--nope is not an option of rigtap serve'],
    [['serve', '--json'], '--json is an option of rigtap, not of rigtap serve'],
    [['--port', '1'], '--port is an option of rigtap serve, not of rigtap'],
    [['extra'], 'unexpected argument "extra": rigtap takes options only'],
    [['serve', 'extra'], 'unexpected argument "extra": rigtap serve takes options only'],
    [['-'], 'unexpected argument "-": rigtap takes options only'],
    // After "--" nothing is an option.
    [['--', '--watch'], 'unexpected argument "--watch": rigtap takes options only'],
    [['--json=yes'], '--json takes no value, not "yes"'],
    [['--json', '--details'], '--json and --details cannot be combined: the details text is not JSON'],
    [['serve', '--isolate', '--no-isolate'], '--isolate and --no-isolate cannot be combined'],
    [['record', 'run.csv', '--no-isolate', '--isolate'], '--isolate and --no-isolate cannot be combined'],
    [['--isolate'], '--isolate is an option of rigtap serve, not of rigtap'],
    [['--watch', '0'], '--watch needs a number of seconds above 0, not "0"'],
    [['--watch', '-1'], '--watch needs a number of seconds above 0, not "-1"'],
    [['--watch=-1'], '--watch needs a number of seconds above 0, not "-1"'],
    [['--watch', 'abc'], '--watch needs a number of seconds above 0, not "abc"'],
    [['--watch', '1e9'], '--watch needs a number of seconds above 0, not "1e9"'],
    [['--watch=1x'], '--watch needs a number of seconds above 0, not "1x"'],
    [['--watch='], '--watch needs a number of seconds above 0, not ""'],
    [['--watch', '2147484'], '--watch takes at most 2147483 seconds (24 days), not "2147484"'],
    [['serve', '--port', 'x'], '--port needs a port number from 0 to 65535, not "x"'],
    [['serve', '--port', '-1'], '--port needs a port number from 0 to 65535, not "-1"'],
    [['serve', '--port', '70000'], '--port needs a port number from 0 to 65535, not "70000"'],
    [['serve', '--port', '1.5'], '--port needs a port number from 0 to 65535, not "1.5"'],
    [['serve', '--port'], '--port needs a port number from 0 to 65535'],
    [['serve', '--port', '--host', 'h'], '--port needs a port number from 0 to 65535'],
    [['serve', '--host='], '--host needs an address'],
    [['serve', '--host'], '--host needs an address'],
    [['serve', '--allow-host'], '--allow-host needs a host name'],
    [['serve', '--include'], '--include needs a pattern on "device/reading"'],
    [['serve', '--exclude', '--port', '0'], '--exclude needs a pattern on "device/reading"'],
    [['serve', '--exclude='], '--exclude needs a pattern on "device/reading", such as "*/CPU * Load"'],
    [['--include'], '--include needs a pattern on "device/reading"'],
    [['record', 'a.csv', '--exclude='], '--exclude needs a pattern on "device/reading", such as "*/CPU * Load"'],
    [['--allow-host', 'x'], '--allow-host is an option of rigtap serve, not of rigtap'],
    [['record', 'a.csv', '--bom', '--no-bom'], '--bom and --no-bom cannot be combined'],
    [['record', 'a.ndjson', '--format', 'ndjson', '--bom'], '--bom is for --format csv'],
    [['record', 'a.csv', '--bom=yes'], '--bom takes no value, not "yes"'],
    [['--bom'], '--bom is an option of rigtap record, not of rigtap'],
    [['serve', '--allow-host', 'rig.example:9101'], '--allow-host needs a host name without a port (rig.example, [fd00::2]), not "rig.example:9101"'],
    [['--limits'], '--limits needs a file'],
    [['--limits='], '--limits needs a file'],
    [['--limits', '--json'], '--limits needs a file'],
    [['serve', '--limits'], '--limits needs a file'],
    [['serve', '--interval', '0'], '--interval needs a number of seconds above 0, not "0"'],
    [['serve', '--interval', 'abc'], '--interval needs a number of seconds above 0, not "abc"'],
    [['serve', '--interval', '3000000'], '--interval takes at most 2147483 seconds (24 days), not "3000000"'],
    [['serve', '--hang-timeout', '0'], '--hang-timeout needs a number of seconds above 0, not "0"'],
    [['serve', '--hang-timeout'], '--hang-timeout needs a number of seconds above 0'],
    [['serve', '--exit-on-failed-start=1'], '--exit-on-failed-start takes no value, not "1"'],
    [['serve', '--state'], '--state needs a file'],
    [['serve', '--state='], '--state needs a file'],
    [['serve', 'run.csv'], 'unexpected argument "run.csv": rigtap serve takes options only'],
    [['record'], 'rigtap record needs a FILE to write (or - for standard output)'],
    [['record', '--format', 'csv'], 'rigtap record needs a FILE to write (or - for standard output)'],
    [['record', 'a.csv', 'b.csv'], 'unexpected argument "b.csv": rigtap record takes one FILE'],
    [['record', 'a.csv', '--', 'b.csv'], 'unexpected argument "b.csv": rigtap record takes one FILE'],
    [['record', 'a.csv', '--json'], '--json is an option of rigtap, not of rigtap record'],
    [['record', 'a.csv', '--port', '1'], '--port is an option of rigtap serve, not of rigtap record'],
    [['record', 'a.csv', '--format', 'tsv'], '--format is csv or ndjson, not "tsv"'],
    [['record', 'a.csv', '--format'], '--format needs csv or ndjson'],
    [['record', 'a.csv', '--interval', '0'], '--interval needs a number of seconds above 0, not "0"'],
    ...['0', '-1', '1.5M', '10T', 'M', ''].map((text) => [['record', 'a.csv', `--max-size=${text}`],
      `--max-size needs a number of bytes above 0, with K, M or G after it if you like (10M), not "${text}"`]),
    [['record', '-', '--max-size', '1M'], '--max-size needs a FILE: standard output cannot be rotated'],
    [['record', 'a.csv', '--keep', '-1'], '--keep needs a whole number of files, not "-1"'],
    [['record', 'a.csv', '--keep', 'two'], '--keep needs a whole number of files, not "two"'],
    [['record', 'a.csv', '--keep', '1001'], '--keep keeps at most 1000 files, not "1001"'],
    [['record', 'a.csv', '--limits'], '--limits needs a file'],
  ];
  for (const [argv, message] of cases) {
    assert.throws(() => parseCommandLine(argv, 'linux'), (error) => {
      assert.equal(error.message, message, argv.join(' '));
      return true;
    });
  }
});

test('the usage text names the defaults and the files the module tries', () => {
  const text = usage(['first/lib', 'second/lib']);
  assert.match(text, new RegExp(`rigtap serve \\[--port ${defaultPort}\\] \\[--host ${defaultHost}\\] \\[--interval SECONDS\\]`));
  assert.match(text, new RegExp(`every ${defaultIntervalMs / 1000} s while a dashboard is open[^]*every ${defaultIdleIntervalMs / 1000} s otherwise`));
  assert.match(text, new RegExp(`\\(default ${defaultWatchSeconds}\\)`));
  assert.match(text, /rigtap record FILE \[--interval 1\] \[--format csv\|ndjson\] \[--max-size BYTES\] \[--keep 5\] \[--limits FILE\]/);
  assert.ok(text.endsWith('exists:\n  first/lib\n  second/lib'), text);
});

test('rigtap service: install keeps serve\'s options as given, once they are right; uninstall takes a name only', () => {
  const service = (options) => ({
    command: 'service', action: 'install', version: false, help: false, name: 'rigtap', environment: [], serveArgs: [], ...options,
  });
  const cases = [
    [['service'], { command: 'service', action: null, help: false, version: false }],
    [['service', '--help'], { command: 'service', action: null, help: true, version: false }],
    [['service', 'install'], service()],
    [['service', 'install', '--port', '9200', '--name', 'rig-2', '--state', 'C:\\rigtap\\state.json', '--env=UV_THREADPOOL_SIZE=8', '--include', '*/CPU *'],
      service({ name: 'rig-2', environment: ['UV_THREADPOOL_SIZE=8'], serveArgs: ['--port', '9200', '--state', 'C:\\rigtap\\state.json', '--include', '*/CPU *'] })],
    [['service', 'install', '--name=a.b_c', '--env', 'A=', '--env', 'B=x=y'], service({ name: 'a.b_c', environment: ['A=', 'B=x=y'] })],
    [['service', 'install', '-h'], service({ help: true })],
    [['service', 'uninstall', '--name', 'rig-2'], { command: 'service', action: 'uninstall', version: false, help: false, name: 'rig-2', environment: [], serveArgs: [] }],
  ];
  for (const [argv, expected] of cases) assert.deepEqual(parseCommandLine(argv), expected, argv.join(' '));
  const wrong = [
    [['service', 'start'], 'rigtap service takes install or uninstall, not "start"'],
    [['service', 'install', '--port', 'x'], '--port needs a port number from 0 to 65535, not "x"'],
    [['service', 'install', '--json'], '--json is an option of rigtap, not of rigtap serve'],
    [['service', 'install', '--name'], '--name needs a service name'],
    [['service', 'install', '--name', 'my rig'], '--name needs a service name of letters, digits, _ . and - (at most 80), not "my rig"'],
    [['service', 'install', '--name', 'a\\b'], '--name needs a service name of letters, digits, _ . and - (at most 80), not "a\\b"'],
    [['service', 'install', '--env', 'NOEQUALS'], '--env needs NAME=VALUE, not "NOEQUALS"'],
    [['service', 'install', '--env'], '--env needs NAME=VALUE'],
    [['service', 'uninstall', '--port', '1'], 'rigtap service uninstall takes --name only, not "--port"'],
  ];
  for (const [argv, message] of wrong) assert.throws(() => parseCommandLine(argv), { message }, argv.join(' '));
});

test('the usage text of each platform: on Windows no SIGTERM or SIGHUP, and the service command', () => {
  const windows = usage(['lib'], 'win32');
  const linux = usage(['lib'], 'linux');
  assert.doesNotMatch(windows, /SIGTERM|SIGHUP/);
  assert.match(windows, /rigtap service install \[--name rigtap\] \[--env NAME=VALUE\]\.\.\. \[serve's options\]\n {7}rigtap service uninstall \[--name rigtap\]/);
  assert.match(windows, /%ProgramData%\\rigtap\\NAME\.log/);
  assert.match(linux, /restart \(SIGHUP\)[^]*Ctrl-C or SIGTERM stops it[^]*until Ctrl-C or\nSIGTERM/);
  assert.match(linux, /\n {7}rigtap service\n[^]*systemd/);
  assert.equal(usage(['lib']), process.platform === 'win32' ? windows : linux);
});
