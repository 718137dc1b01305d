'use strict';
// The rigtap command, run from an application folder, with its package laid
// out as installed beside it.
const assert = require('node:assert/strict');
const { once } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { promisify } = require('node:util');
const { makePackage } = require('./support/package');
const { execFile, execFileSync, spawn } = require('./support/spawn');
const { childTimeoutMs, libraryFile } = require('./support/sandbox');
const { formatSnapshot } = require('../../bin/format');
const { badLabel, badLabelLine, badLabelSnapshot } = require('./support/fixtures');

const scenario = {
  details: 'stand-in with a board',
  devices: [
    { name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: 45 },
      { kind: 3, slot: 1, label: 'CPU', value: 900 },
      { kind: 8, slot: 2, label: 'AC connected', value: 1, unit: 'Yes/No' },
    ] },
    { name: 'Idle' },
  ],
};

async function runCommand(args, { appLibrary = 'full', packageLibrary = null, scenario: script = scenario, env = {} } = {}) {
  const sandbox = makePackage({ appLibrary, packageLibrary, scenario: script });
  const { calls } = sandbox;
  const paths = { app: fs.realpathSync(sandbox.app), packageDir: fs.realpathSync(sandbox.packageDir) };
  try {
    const { stdout, stderr } = await promisify(execFile)(process.execPath, [sandbox.command, ...args], {
      cwd: sandbox.app,
      env: { ...sandbox.env, ...env },
    });
    return { code: 0, stdout, stderr, calls: calls(), ...paths };
  } catch (error) {
    return { code: error.code, stdout: error.stdout, stderr: error.stderr, calls: calls(), ...paths };
  } finally {
    sandbox.remove();
  }
}

test('--json prints the snapshot text', async () => {
  const { code, stdout } = await runCommand(['--json']);
  assert.equal(code, 0);
  assert.deepEqual(JSON.parse(stdout), { Board: { 'AC connected': 'Yes', 'CPU Temperature': 45, 'Fan CPU': 900 }, Idle: null });
});

test('without options it prints a table grouped by device', async () => {
  const { code, stdout } = await runCommand([]);
  assert.equal(code, 0);
  assert.equal(stdout, [
    'Board',
    '  CPU Temperature  45.0 °C',
    '  Fan CPU           900 RPM',
    '  AC connected      Yes',
    'Idle',
    '  (no readings)',
    '',
  ].join('\n'));
});

test('--details prints the library text', async () => {
  const { code, stdout } = await runCommand(['--details']);
  assert.deepEqual({ code, stdout }, { code: 0, stdout: 'stand-in with a board\n' });
});

test('a library that is missing, does not load or does not start is told apart', async () => {
  // The wording is diagnose()'s (js/libinfo.js).
  const notLoaded = process.platform === 'win32' ? /does not load: .+/ : /does not load: .*file too short/;
  const cases = [
    { name: 'no file', appLibrary: null, message: ({ app, packageDir }) => `no monitoring library: tried ${process.platform === 'win32'
      ? `${path.join(path.dirname(process.execPath), 'lib', libraryFile)}, then ${path.join(app, 'lib', libraryFile)}`
      : `${path.join(app, 'lib', libraryFile)}, then ${path.join(packageDir, 'lib', libraryFile)}`}; none exists` },
    { name: 'not a library', appLibrary: 'not-a-library', message: ({ app }) => new RegExp(`^${escape(path.join(app, 'lib', libraryFile))} ${notLoaded.source}$`) },
    { name: 'an entry point missing', appLibrary: 'no-reading', calls: [],
      message: ({ app }) => `${path.join(app, 'lib', libraryFile)} loads but lacks the entry point 871 (LibGetReading)` },
    // Asked again for the library's own return code.
    { name: 'the start refused', scenario: { start: 7 }, calls: ['LibStart 524352', 'LibStart 524352'],
      message: ({ app }) => `${path.join(app, 'lib', libraryFile)} loads and has every entry point, but its start returned 7 for the start argument 0x80040` },
  ];
  for (const { name, appLibrary = 'full', scenario: script = scenario, message, calls } of cases) {
    const outcome = await runCommand(['--json'], { appLibrary, scenario: script });
    assert.equal(outcome.code, 1, name);
    assert.equal(outcome.stdout, '', name);
    const expected = message(outcome);
    if (expected instanceof RegExp) assert.match(outcome.stderr.replace(/^rigtap: |\n$/g, ''), expected, name);
    else assert.equal(outcome.stderr, `rigtap: ${expected}\n`, name);
    // A vendor's library never gets a start argument other than the command's.
    if (calls) assert.deepEqual(outcome.calls, calls, name);
  }
});

function escape(text) {
  return text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
}

test('a native module that does not load (an install that skipped its build) is one line and exit 1', async () => {
  const { app, command, env, packageDir, remove } = makePackage({ scenario });
  fs.rmSync(path.join(packageDir, 'build'), { recursive: true });
  try {
    for (const args of [['--json'], ['--watch', '1'], ['serve', '--port', '0']]) {
      const outcome = await promisify(execFile)(process.execPath, [command, ...args], { cwd: app, env }).catch((error) => error);
      assert.equal(outcome.code, 1, String(args));
      assert.match(outcome.stderr, /^rigtap: the native module does not load: No native build was found for [^\n]*; npm rebuild rigtap builds it\n$/, String(args));
    }
  } finally {
    remove();
  }
});

test('on Linux the package\'s own bridge, when it does not start, says why', { skip: process.platform === 'win32' }, async () => {
  const empty = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'rigtap-empty-'));
  try {
    const outcome = await runCommand([], { appLibrary: null, packageLibrary: 'bridge', env: { SENSORBRIDGE_ROOT: empty } });
    assert.equal(outcome.code, 1);
    const lines = outcome.stderr.split('\n');
    assert.equal(lines[0], `rigtap: ${path.join(outcome.packageDir, 'lib', libraryFile)} loaded but did not start; it says:`);
    assert.equal(lines[1], `  Linux bridge library reading ${empty}: 0 devices, 0 readings`);
    assert.ok(lines.includes('  No CPU load: no cpu lines in /proc/stat.'), outcome.stderr);
    assert.ok(!outcome.stderr.includes('units: '), outcome.stderr);
  } finally {
    fs.rmSync(empty, { recursive: true, force: true });
  }
});

test('on Linux the table shows the units the bridge lists, also where names tell nothing', { skip: process.platform === 'win32' }, async () => {
  // An amdgpu chip as the kernel shows it, in a tree of its own.
  const machine = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'rigtap-machine-'));
  const chip = path.join(machine, 'sys', 'class', 'hwmon', 'hwmon0');
  fs.mkdirSync(chip, { recursive: true });
  const files = { name: 'amdgpu', temp1_input: '45000', temp1_label: 'edge', in0_input: '800', in0_label: 'vddgfx', fan1_input: '900', fan1_label: 'CPU Fan', power1_average: '9000000' };
  for (const [file, content] of Object.entries(files)) fs.writeFileSync(path.join(chip, file), `${content}\n`);
  try {
    const { code, stdout, stderr } = await runCommand([], { appLibrary: null, packageLibrary: 'bridge', env: { SENSORBRIDGE_ROOT: machine } });
    assert.equal(code, 0, stderr);
    assert.equal(stdout, [
      'amdgpu-virtual-0',
      '  edge          45.0 °C',
      '  power1         9.0 W',
      '  vddgfx       0.800 V',
      '  Fan CPU Fan    900 RPM',
      '',
    ].join('\n'));
  } finally {
    fs.rmSync(machine, { recursive: true, force: true });
  }
});

test('on Linux the first table, snapshot and --watch frame of the package\'s bridge have every CPU\'s load', { skip: process.platform === 'win32' }, async () => {
  // This machine's CPUs, as the bridge reads them.
  const cpus = fs.readFileSync('/proc/stat', 'utf8').match(/^cpu\d+ /gm).map((line) => `CPU ${line.slice(3).trim()} Load`);
  const everyLoad = ['CPU Total Load', ...cpus].sort();
  const loadsOf = (names) => names.filter((name) => name.endsWith(' Load')).sort();
  const cases = [
    { args: ['--json'], loads: (out) => loadsOf(Object.keys(JSON.parse(out).CPU)) },
    { args: [], loads: (out) => loadsOf(out.match(/^ {2}CPU .+? Load(?= )/gm).map((line) => line.trim())) },
    { args: ['--json', '--watch', '30'], watch: true, loads: (out) => loadsOf(Object.keys(JSON.parse(out.split('\n')[0]).CPU)) },
  ];
  const libraries = { appLibrary: null, packageLibrary: 'bridge' };
  for (const { args, watch = false, loads } of cases) {
    const { code, stdout, stderr } = watch ? await runUntil(args, (out) => out.includes('\n'), libraries) : await runCommand(args, libraries);
    assert.equal(code, 0, stderr);
    assert.deepEqual(loads(stdout), everyLoad, String(args));
  }
});

// Each case of the parser is in arguments.test.js: here only that its line
// reaches stderr, and that --version answers.
test('a wrong argument is one line and exit 1; --version prints the version', async () => {
  for (const [args, message] of [[['--watch', 'abc'], '--watch needs a number of seconds above 0, not "abc"'], [['serve', '--json'], '--json is an option of rigtap, not of rigtap serve']]) {
    const wrong = await runCommand(args);
    assert.deepEqual([wrong.code, wrong.stdout, wrong.stderr], [1, '', `rigtap: ${message} (see rigtap --help)\n`], String(args));
  }
  const { version } = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'package.json'), 'utf8'));
  for (const args of [['--version'], ['serve', '--version']]) {
    const shown = await runCommand(args);
    assert.deepEqual([shown.code, shown.stdout, shown.stderr], [0, `rigtap ${version}\n`, ''], String(args));
  }
});

test('output that cannot be written (a full disk) is one line and exit 1, for --help too', { skip: !fs.existsSync('/dev/full') && 'needs /dev/full' }, async () => {
  for (const args of [['--json'], [], ['--details'], ['--help'], ['--json', '--watch', '.1']]) {
    const { app, command, env, remove } = makePackage({ scenario });
    const full = fs.openSync('/dev/full', 'w');
    try {
      const child = spawn(process.execPath, [command, ...args], { cwd: app, env, stdio: ['ignore', full, 'pipe'] });
      let stderr = '';
      child.stderr.on('data', (chunk) => { stderr += chunk; });
      const code = await new Promise((resolve) => child.on('close', resolve));
      assert.deepEqual({ code, stderr }, { code: 1, stderr: 'rigtap: cannot write the output: ENOSPC: no space left on device, write\n' }, String(args));
    } finally {
      fs.closeSync(full);
      remove();
    }
  }
});

test('control characters from the library are printed escaped in the table and in --details', async () => {
  // A window title, a screen clear, a C1 control sequence introducer and a
  // cursor move, in a device name, a label and the details text.
  const hostile = {
    details: 'line one\r\n\tindented C:\\path\n\x1b]0;title\x07\x1b[2J\u009b1;1H\rover\x7f\n',
    devices: [{ name: 'Board\x1b[2J', readings: [
      { kind: 1, slot: 0, label: 'CPU\x1b]0;title\x07 Temperature', value: 45 },
      { kind: 1, slot: 1, label: 'tab\there \\ \u009b', value: 1 },
    ] }],
  };
  const table = await runCommand([], { scenario: hostile });
  assert.equal(table.code, 0);
  assert.equal(table.stdout, [
    'Board\\033[2J',
    '  CPU\\033]0;title\\a Temperature  45.0 °C',
    '  tab\\there \\\\ \\302\\233             1',
    '',
  ].join('\n'));
  const details = await runCommand(['--details'], { scenario: hostile });
  assert.equal(details.code, 0);
  assert.equal(details.stdout,
    'line one\r\n\tindented C:\\path\n\\033]0;title\\a\\033[2J\\302\\2331;1H\\rover\\177\n\n');
  // --json prints the snapshot text as it is, whose JSON escapes leave no C0
  // control in it.
  const json = await runCommand(['--json'], { scenario: hostile });
  assert.ok(!/[\x00-\x1f]/.test(json.stdout.trimEnd()), json.stdout);
});

test('on Linux the command uses lib/ of its current directory, else the bridge its package ships', { skip: process.platform === 'win32' }, async () => {
  const fromApp = await runCommand(['--json'], { appLibrary: 'full', packageLibrary: 'no-reading' });
  assert.equal(fromApp.code, 0, fromApp.stderr);
  const fromPackage = await runCommand(['--json'], { appLibrary: null, packageLibrary: 'full' });
  assert.equal(fromPackage.code, 0, fromPackage.stderr);
  assert.deepEqual(JSON.parse(fromPackage.stdout), JSON.parse(fromApp.stdout));
});

// Runs the command until `enough(stdout)` and interruptAfterMs more, then
// Ctrl-C (a SIGINT; on a terminal the key itself); resolves with { code,
// signal, stdout, stderr }.
function runUntil(args, enough, { terminal = false, scenario: script = scenario, interruptAfterMs = 0, env: extraEnv = {}, appLibrary, packageLibrary } = {}) {
  const { app, command, env: packageEnv, remove } = makePackage({ scenario: script, appLibrary, packageLibrary });
  const env = { ...packageEnv, ...extraEnv };
  const argv = [command, ...args];
  // A sanitizer's preloaded runtime (test:asan) goes to node alone: script(1)
  // and sh would report their own leaks.
  const { LD_PRELOAD: preload, ...terminalEnv } = env;
  const inner = [...(preload ? ['env', `LD_PRELOAD=${preload}`] : []), process.execPath, ...argv];
  const child = terminal
    // Through sh, as npx runs a command: a shell that gets the SIGINT of a
    // Ctrl-C ends with 130 whatever the command does.
    ? spawn('script', ['-qfec', `sh -c "${inner.map((arg) => `'${arg}'`).join(' ')}"`, '/dev/null'], { cwd: app, env: terminalEnv })
    : spawn(process.execPath, argv, { cwd: app, env });
  let stdout = '';
  let stderr = '';
  let interrupted = false;
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    if (!interrupted && enough(stdout)) {
      interrupted = true;
      setTimeout(() => (terminal ? child.stdin.write('\x03') : child.kill('SIGINT')), interruptAfterMs);
    }
  });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const timer = setTimeout(() => child.kill('SIGKILL'), childTimeoutMs);
  return new Promise((resolve) => child.on('close', (code, signal) => {
    clearTimeout(timer);
    remove();
    resolve({ code, signal, stdout, stderr });
  }));
}

// A table or details frame of --watch begins with the time of its walk.
const header = /^rigtap — \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r?\n/;
const expectedSnapshot = { Board: { 'AC connected': 'Yes', 'CPU Temperature': 45, 'Fan CPU': 900 }, Idle: null };

test('run in a current directory that was removed, the command uses the bridge its package ships', { skip: process.platform === 'win32' }, async () => {
  const { dir, command, env, remove } = makePackage({ appLibrary: null, packageLibrary: 'full', scenario });
  const gone = path.join(dir, 'gone');
  fs.mkdirSync(gone);
  try {
    // A sanitizer's preloaded runtime (test:asan) goes to node alone, not to sh and rmdir.
    const { LD_PRELOAD: preload = '', ...shellEnv } = env;
    const script = 'cd "$1" && rmdir "$1" && shift && LD_PRELOAD="$NODE_PRELOAD" exec "$@"';
    const run = (args) => promisify(execFile)('sh', ['-c', script, 'sh', gone, process.execPath, command, ...args], { env: { ...shellEnv, NODE_PRELOAD: preload } });
    const json = await run(['--json']);
    assert.deepEqual(JSON.parse(json.stdout), expectedSnapshot);
    fs.mkdirSync(gone);
    const help = await run(['--help']);
    assert.ok(help.stdout.endsWith(`exists:\n  ${path.join('lib', libraryFile)}\n  ${path.join(fs.realpathSync(dir), 'package', 'lib', libraryFile)}\n`), help.stdout);
  } finally {
    remove();
  }
});

test('--watch into a pipe: one JSON text a line with --json, tables parted by a blank line, no escapes; Ctrl-C exits 0', async () => {
  const json = await runUntil(['--json', '--watch', '.2'], (out) => out.split('\n').length > 3);
  // Windows has no SIGINT to send: the kill ends the process there.
  const interruptible = process.platform !== 'win32';
  if (interruptible) assert.deepEqual([json.code, json.signal, json.stderr], [0, null, '']);
  const lines = json.stdout.split('\n');
  assert.equal(lines.pop(), '', 'ends with a whole line');
  assert.ok(lines.length >= 3);
  for (const line of lines) assert.deepEqual(JSON.parse(line), expectedSnapshot);
  const table = await runUntil(['--watch=0.2'], (out) => out.split('\n\n').length > 2);
  if (interruptible) assert.equal(table.code, 0);
  assert.doesNotMatch(table.stdout, /\x1b/);
  const frames = table.stdout.split('\n\n').filter(Boolean);
  assert.ok(frames.length >= 2);
  for (const frame of frames) assert.equal(frame.replace(header, ''), formatSnapshot(expectedSnapshot));
});

test('a label that is not UTF-8 costs no reading: the table and --json show it repaired and stderr names it in one line', async () => {
  const json = await runCommand(['--json'], { scenario: badLabel });
  assert.deepEqual([json.code, JSON.parse(json.stdout), json.stderr], [0, badLabelSnapshot, `${badLabelLine}\n`]);
  const table = await runCommand([], { scenario: badLabel });
  assert.deepEqual([table.code, table.stdout, table.stderr], [0, `${formatSnapshot(badLabelSnapshot)}\n`, `${badLabelLine}\n`]);
});

test('--include and --exclude narrow the table, --json and --watch alike; --details stays whole', async () => {
  const narrow = ['--include', 'Board/*', '--exclude', '*/Fan *'];
  // A device that had no readings to begin with stays, as for serve.
  const kept = { Board: { 'AC connected': 'Yes', 'CPU Temperature': 45 }, Idle: null };
  const table = await runCommand(narrow);
  assert.deepEqual([table.code, table.stdout], [0, formatSnapshot(kept).concat('\n')]);
  const json = await runCommand(['--json', ...narrow]);
  assert.deepEqual([json.code, JSON.parse(json.stdout)], [0, kept]);
  const excluded = await runCommand(['--json', '--exclude', 'Board/*']);
  assert.deepEqual(JSON.parse(excluded.stdout), { Idle: null });
  const details = await runCommand(['--details', ...narrow]);
  assert.equal(details.stdout, 'stand-in with a board\n');
  const watched = await runUntil(['--json', '--watch', '.2', ...narrow], (out) => out.split('\n').length > 2);
  const lines = watched.stdout.split('\n').filter(Boolean);
  assert.ok(lines.length >= 2);
  for (const line of lines) assert.deepEqual(JSON.parse(line), kept);
  const frames = await runUntil(['--watch=0.2', '--exclude', '*CPU*'], (out) => out.split('\n\n').length > 2);
  for (const frame of frames.stdout.split('\n\n').filter(Boolean)) {
    assert.equal(frame.replace(header, ''), formatSnapshot({ Board: { 'AC connected': 'Yes' }, Idle: null }));
  }
});

test('a second Ctrl-C or SIGTERM ends --watch at once instead of waiting for a long walk under way', { skip: process.platform === 'win32' && 'no SIGINT to send' }, async () => {
  // Six devices of half a second each: a walk takes three seconds.
  const slow = { deviceCount: 6, generated: { readings: 1 }, delayMs: { device: 500 } };
  const { app, command, env, calls, remove } = makePackage({ scenario: slow });
  const child = spawn(process.execPath, [command, '--json', '--watch', '0.2'], { cwd: app, env });
  const timer = setTimeout(() => child.kill('SIGKILL'), childTimeoutMs);
  try {
    // The second walk starts as the first one is printed.
    child.stdout.once('data', () => {
      setTimeout(() => child.kill('SIGINT'), 500);
      setTimeout(() => child.kill('SIGTERM'), 1000);
    });
    // Ended by the signal itself, as the shell tells it (143), not by an exit
    // that would wait for the walk.
    const [code, signal] = await once(child, 'close');
    assert.deepEqual([code, signal], [null, 'SIGTERM']);
    // Devices prepared in each walk: the last one stopped part way.
    const walks = calls().join('\n').split('LibGetDeviceCount').slice(1).map((walk) => walk.match(/LibPrepareDevice/g)?.length ?? 0);
    assert.ok(walks.length >= 2 && walks.at(-1) < 6, String(walks));
  } finally {
    clearTimeout(timer);
    remove();
  }
});

const hasScript = process.platform !== 'win32' && (() => {
  try {
    execFileSync('script', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

test('--watch shows the first walk at once, its snapshot or its failure, not one interval later', { skip: process.platform === 'win32' && 'no SIGINT to send' }, async () => {
  const badLabel = { devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, labelHex: 'ff', value: 1 }] }] };
  const cases = [
    { args: ['--json', '--watch', '30'], enough: (out) => out.includes('\n'), shows: (out) => assert.deepEqual(JSON.parse(out), expectedSnapshot) },
    { args: ['--watch', '30'], terminal: true, scenario: { start: 1 }, enough: (out) => out.includes('start'),
      shows: (out) => assert.match(out, /^rigtap: \S+ loads and has every entry point, but its start /m) },
    // A label that is not UTF-8 is told once, before the frames, and shown repaired.
    { args: ['--watch', '30'], terminal: true, scenario: badLabel, enough: (out) => /\x1b\[2J[^\x1b]*Board/.test(out),
      shows: (out) => assert.match(out, /^rigtap: names that are not UTF-8, each bad byte shown as U\+FFFD: device "Board", reading "\uFFFD" \(bytes ff\)\r\n[^]*\x1b\[2J[^\x1b]*Board\r\n {2}\uFFFD /m) },
  ];
  for (const { args, terminal = false, scenario: script = scenario, enough, shows } of cases) {
    if (terminal && !hasScript) continue;
    const { code, stdout } = await runUntil(args, enough, { terminal, scenario: script });
    if (script.start === undefined) assert.equal(code, 0, String(args));
    shows(stdout);
  }
});

test('a details text too long to read leaves the table its units from names, and --details --watch trying again', async () => {
  // Longer than V8's longest string.
  const longDetails = { devices: scenario.devices, detailsFill: { size: 2 ** 29, byte: 97 } };
  const table = await runCommand([], { scenario: longDetails });
  assert.equal(table.code, 0, table.stderr);
  assert.equal(table.stdout, `${formatSnapshot(expectedSnapshot)}\n`);
  if (!hasScript) return;
  const watched = await runUntil(['--details', '--watch', '1'], (out) => out.includes('(trying again)'), { terminal: true, scenario: longDetails });
  assert.equal(watched.code, 0);
  assert.match(watched.stdout, /rigtap: a text of 536870912 bytes is too long for a JavaScript string \(trying again\)/);
});

test('--watch on a terminal draws on the alternate screen and restores it after Ctrl-C, exit 0 through a shell too', { skip: !hasScript && 'needs script(1) for a terminal' }, async () => {
  const { code, stdout } = await runUntil(['--watch', '0.2'], (out) => out.split('\x1b[H\x1b[2J').length > 3, { terminal: true });
  assert.equal(code, 0);
  assert.ok(stdout.startsWith('\x1b[?1049h'), JSON.stringify(stdout.slice(0, 20)));
  assert.ok(stdout.endsWith('\x1b[?25h\x1b[?1049l'), JSON.stringify(stdout.slice(-20)));
  assert.match(stdout, /\x1b\[H\x1b\[2Jrigtap — [\d: -]+\r\nBoard\r\n {2}CPU Temperature {2}45\.0 °C\r\n/);
});

test('--watch on a terminal shorter than the table shows what fits and how many lines are hidden, and draws it again when the window grows', { skip: !hasScript && 'needs script(1) for a terminal' }, async () => {
  const { dir, app, command, env, remove } = makePackage({ scenario });
  // The command in the background (non-interactive, so in the terminal's
  // foreground group, which a resize signals) with its keys from the
  // terminal; the shell makes the window taller once the test says so.
  const grown = path.join(dir, 'grown');
  fs.writeFileSync(path.join(dir, 'resize.sh'), [
    'stty rows 5 cols 80',
    'LD_PRELOAD="$NODE_PRELOAD" "$@" < /dev/tty &',
    `while [ ! -e '${grown}' ]; do sleep 0.05; done`,
    'stty rows 24',
    'wait $!',
  ].join('\n'));
  // A sanitizer's preloaded runtime (test:asan) goes to node alone.
  const { LD_PRELOAD: preload = '', ...terminalEnv } = env;
  const inner = ['sh', path.join(dir, 'resize.sh'), process.execPath, command, '--watch', '3600'].map((arg) => `'${arg}'`).join(' ');
  const child = spawn('script', ['-qfec', inner, '/dev/null'], { cwd: app, env: { ...terminalEnv, NODE_PRELOAD: preload } });
  const timer = setTimeout(() => child.kill('SIGKILL'), childTimeoutMs);
  const table = formatSnapshot(expectedSnapshot).split('\n');
  const short = [...table.slice(0, 3), '… 3 more lines (make the window taller)'].join('\r\n');
  let stdout = '';
  let quit = false;
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    if (stdout.includes(short) && !fs.existsSync(grown)) fs.writeFileSync(grown, '');
    if (!quit && stdout.split(short)[1]?.includes(table.join('\r\n'))) {
      quit = true;
      child.stdin.write('q');
    }
  });
  try {
    const [code] = await once(child, 'close');
    assert.equal(code, 0, stdout);
    const frames = stdout.split('\x1b[H\x1b[2J').slice(1).map((frame) => frame.replace(header, ''));
    // Five rows: the header, three of the table and the count; then all of it.
    assert.deepEqual(frames.slice(0, 2), [short, `${table.join('\r\n')}\x1b[?7h\x1b[?25h\x1b[?1049l`]);
  } finally {
    clearTimeout(timer);
    remove();
  }
});

test('--watch on a terminal with TERM=dumb prints frame after frame, with no escapes', { skip: !hasScript && 'needs script(1) for a terminal' }, async () => {
  const { code, stdout } = await runUntil(['--watch', '0.2'], (out) => out.split('\r\n\r\n').length > 2, { terminal: true, env: { TERM: 'dumb' } });
  assert.equal(code, 0);
  assert.doesNotMatch(stdout, /\x1b/);
  assert.match(stdout, header);
  assert.ok(stdout.replace(header, '').startsWith(`${formatSnapshot(expectedSnapshot).replace(/\n/g, '\r\n')}\r\n\r\n`), JSON.stringify(stdout.slice(0, 80)));
});

test('on a terminal nothing is drawn after the screen is restored, by a walk that hangs after Ctrl-C', { skip: !hasScript && 'needs script(1) for a terminal' }, async () => {
  // Every walk takes longer than the hang bound (five intervals): the next
  // one is under way when Ctrl-C comes right after the first frame, and the
  // bound passes while the command waits for it.
  const hanging = { delayMs: { walk: 1500 }, devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, label: 'T', value: 1 }] }, { name: 'Idle' }] };
  const { code, stdout } = await runUntil(['--watch', '0.2'], (out) => /\x1b\[2J[^\x1b]*Board/.test(out), { terminal: true, scenario: hanging });
  assert.equal(code, 0);
  assert.ok(stdout.endsWith('\x1b[?25h\x1b[?1049l'), JSON.stringify(stdout.slice(-80)));
});

test('--help names the files the command looks for, in order', async () => {
  const { code, stdout, app, packageDir } = await runCommand(['--help']);
  assert.equal(code, 0);
  assert.match(stdout, /^Usage: rigtap/);
  const candidates = process.platform === 'win32'
    ? [path.join(path.dirname(process.execPath), 'lib', libraryFile), path.join(app, 'lib', libraryFile)]
    : [path.join(app, 'lib', libraryFile), path.join(packageDir, 'lib', libraryFile)];
  assert.ok(stdout.endsWith(`exists:\n  ${candidates.join('\n  ')}\n`), stdout);
});

test('the table takes units from the library\'s catalogue', async () => {
  const catalogued = {
    details: 'a board\nunits: {"Board":{"edge":"°C","fan1":"RPM","Fan CPU":"RPM","vddgfx":"V"}}',
    devices: [{ name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'edge', value: 45 },
      { kind: 2, slot: 1, label: 'vddgfx', value: 0.8 },
      { kind: 3, slot: 2, label: 'fan1', value: 700 },
      { kind: 3, slot: 3, label: 'CPU', value: 900 },
      { kind: 5, slot: 4, label: 'power1', value: 9 },
    ] }],
  };
  const { code, stdout } = await runCommand([], { scenario: catalogued });
  assert.equal(code, 0);
  assert.equal(stdout, [
    'Board',
    '  edge      45.0 °C',
    '  power1     9.0 W',
    '  vddgfx   0.800 V',
    '  Fan CPU    900 RPM',
    '  fan1       700 RPM',
    '',
  ].join('\n'));
});

test('a bad limits file is one line and exit 1 before the library starts, for the table, --watch and serve; --json stays the snapshot text', async () => {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'rigtap-limits-'));
  try {
    const file = (name, text) => {
      fs.writeFileSync(path.join(dir, name), text);
      return path.join(dir, name);
    };
    const cases = [
      [file('syntax.json', '{\n  "Board": {"CPU Temperature": {"max": 80,}}\n}'), /^:2:\d+: not valid JSON: /],
      [file('type.json', '{"Board": {"CPU Temperature": {"max": "80"}}}'), ': device "Board", reading "CPU Temperature": field "max" must be a number (or null for none), not the string "80"'],
      [file('field.json', '{"Board": {"CPU Temperature": {"high": 80}}}'), ': device "Board", reading "CPU Temperature": unknown field "high" (the fields are lcrit, min, max, crit, emergency, hysteresis)'],
      [file('empty.json', ''), ': the file is empty; it needs a JSON object such as {"device": {"reading": {"max": 80}}}'],
      [path.join(dir, 'missing.json'), ': cannot be read (ENOENT)'],
    ];
    for (const [limitsFile, message] of cases) {
      for (const args of [['--limits', limitsFile], ['--watch', '0.1', '--limits', limitsFile], ['serve', '--port', '0', '--limits', limitsFile]]) {
        const { code, stdout, stderr, calls } = await runCommand(args);
        const what = `${args.join(' ')}: ${stderr}`;
        assert.deepEqual([code, stdout, stderr.split('\n').length], [1, '', 2], what);
        assert.ok(stderr.startsWith(`rigtap: ${limitsFile}`), what);
        if (typeof message === 'string') assert.equal(stderr.slice(`rigtap: ${limitsFile}`.length), `${message}\n`, what);
        else assert.match(stderr.slice(`rigtap: ${limitsFile}`.length), message, what);
        assert.ok(!calls.some((line) => line.startsWith('LibStart')), what);
      }
    }
    const limitsFile = file('good.json', '{"Board": {"CPU Temperature": {"max": 40}}}');
    const json = await runCommand(['--json', '--limits', limitsFile]);
    assert.deepEqual(JSON.parse(json.stdout), { Board: { 'AC connected': 'Yes', 'CPU Temperature': 45, 'Fan CPU': 900 }, Idle: null });
    const shown = await runCommand(['--limits', limitsFile]);
    assert.match(shown.stdout, /^ {2}CPU Temperature {2}45\.0 °C {3}\(high = 40\.0 °C\) {2}ALARM \(HIGH\)$/m);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
