'use strict';
// Where Windows finds the library: lib\ beside the host executable, then lib\
// in the current directory, each by its full path (folders with non-ASCII
// names and paths past the classic 260-character limit too), and nowhere
// else: not a copy planted in a folder on PATH. The first place where a file
// exists is the one used, also when that file does not load.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { board, boardText } = require('./support/fixtures');
const { buildDir, libraryFile, runClean } = require('./support/sandbox');

const windowsOnly = { skip: process.platform !== 'win32' && 'the Windows loader' };

// A stand-in variant, or for 'text' a text file in its place.
function placeLibrary(folder, variant) {
  fs.mkdirSync(path.join(folder, 'lib'), { recursive: true });
  const file = path.join(folder, 'lib', libraryFile);
  if (variant === 'text') fs.writeFileSync(file, 'not a library\n');
  else fs.copyFileSync(path.join(buildDir, 'standin', variant, libraryFile), file);
}

// A copy of this host (node.exe, or the renamed one) in a folder of its own,
// with the given stand-in variant in lib\ beside it.
const hostBeside = (variant) => (dir) => {
  const folder = path.join(dir, 'hôte 测试');
  fs.mkdirSync(folder);
  if (variant) placeLibrary(folder, variant);
  const host = path.join(folder, path.basename(process.execPath));
  fs.copyFileSync(process.execPath, host);
  return host;
};

async function initAndRead(rigtap) {
  const object = new rigtap();
  const started = await object.init(1);
  return started ? { started, status: await object.status(), details: await object.details() } : { started };
}

test('lib\\ beside the executable, from a current directory without one', windowsOnly, async () => {
  const { result } = await runClean(initAndRead, { variant: null, scenario: board, host: hostBeside('full') });
  assert.deepEqual(result, { started: true, status: boardText, details: 'board' });
});

test('lib\\ beside the executable comes before the one in the current directory', windowsOnly, async () => {
  // Only the copy in the current directory has the details entry point.
  const { result } = await runClean(initAndRead, { variant: 'full', scenario: board, host: hostBeside('no-details') });
  assert.deepEqual(result, { started: true, status: boardText, details: '' });
});

test('a broken file beside the executable is reported, not passed over for the one in the current directory', windowsOnly, async () => {
  const { result } = await runClean(async (rigtap, { packageModule }) => {
    const path = require('path');
    const { diagnose } = packageModule('js/libinfo');
    const started = await new rigtap().init(1);
    const diagnosis = await diagnose({ started, startArgument: 1 });
    return { started, diagnosis, beside: path.join(path.dirname(process.execPath), 'lib', 'SensorBridge64.dll') };
  }, { variant: 'full', scenario: board, host: hostBeside('text') });
  const { started, diagnosis, beside } = result;
  assert.equal(started, false);
  assert.equal(diagnosis.code, 'ERR_RIGTAP_LOAD_FAILED', diagnosis.message);
  assert.equal(diagnosis.file, beside);
  assert.deepEqual(diagnosis.places.map((place) => place.exists), [true, true]);
  assert.equal(diagnosis.message.split(beside).length - 1, 1, diagnosis.message);
  assert.ok(diagnosis.message.startsWith(`${beside} does not load: error `), diagnosis.message);
});

test('lib\\ in the current directory, in folders with non-ASCII names and past 260 characters', windowsOnly, async () => {
  const folders = ['Ünïcødé 测试', path.join('deep', ...Array(14).fill('a-folder-with-a-long-name'))];
  for (const folder of folders) {
    // A process of its own for each: once a load has bound the entry points,
    // a later init that fails to load still finds them.
    const { result } = await runClean(async (rigtap, { input }) => {
      const fs = require('fs');
      const path = require('path');
      const { source, folder } = input();
      fs.mkdirSync(path.join(folder, 'lib'), { recursive: true });
      fs.copyFileSync(source, path.join(folder, 'lib', path.basename(source)));
      process.chdir(folder);
      const object = new rigtap();
      const started = await object.init(1);
      return { cwdLength: process.cwd().length, started, status: started && await object.status() };
    }, {
      variant: null,
      scenario: board,
      input: { source: path.join(buildDir, 'standin', 'full', libraryFile), folder },
      host: hostBeside(null),
    });
    const { cwdLength, ...outcome } = result;
    assert.deepEqual(outcome, { started: true, status: boardText }, folder);
    if (folder.startsWith('deep')) assert.ok(cwdLength > 300, String(cwdLength));
  }
});

test('a library planted on PATH is not loaded', windowsOnly, async () => {
  // Both lib\SensorBridge64.dll and the bare name, in a folder on PATH.
  const planted = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-planted-'));
  try {
    placeLibrary(planted, 'full');
    fs.copyFileSync(path.join(planted, 'lib', libraryFile), path.join(planted, libraryFile));
    const pathKey = Object.keys(process.env).find((key) => key.toUpperCase() === 'PATH') ?? 'PATH';
    const { result } = await runClean(async (rigtap) => {
      const object = new rigtap();
      return { started: await object.init(1), inited: object.isInited() };
    }, {
      variant: null,
      scenario: board,
      env: { [pathKey]: `${planted};${process.env[pathKey] ?? ''}` },
      host: hostBeside(null),
    });
    assert.deepEqual(result, { started: false, inited: false });
  } finally {
    fs.rmSync(planted, { recursive: true, force: true });
  }
});
