'use strict';
// Which readings `serve --include/--exclude` keeps (js/filter.js).
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { filterSnapshot, globMatcher, readingFilter } = require('../../js/filter');

test('patterns on "device/reading": what each keeps', () => {
  const names = [
    ['CPU', 'CPU 0 Load'], ['CPU', 'CPU 12 Load'], ['CPU', 'CPU Total Load'], ['CPU', 'CPU Package Temperature'],
    ['GPU [#0]: NVIDIA', 'GPU Fan1'], ['C:\\Drives\\Disk 1', 'Drive "hot"\nspot'], ['a/b', 'c'], ['a', 'b/c'],
  ];
  const cases = [
    [{}, null],
    [{ exclude: ['*/CPU * Load'] }, ['CPU/CPU Package Temperature', 'GPU [#0]: NVIDIA/GPU Fan1', 'C:\\Drives\\Disk 1/Drive "hot"\nspot', 'a/b/c', 'a/b/c']],
    // An include of the total brings it back only if no exclude takes it.
    [{ include: ['CPU/*'], exclude: ['CPU/CPU ? Load', 'CPU/CPU ?? Load'] }, ['CPU/CPU Total Load', 'CPU/CPU Package Temperature']],
    // Brackets, dots and backslashes are themselves; * crosses line breaks.
    [{ include: ['GPU [#0]*', 'C:\\Drives\\*hot*spot'] }, ['GPU [#0]: NVIDIA/GPU Fan1', 'C:\\Drives\\Disk 1/Drive "hot"\nspot']],
    // Case counts, and the whole name must match.
    [{ include: ['cpu/*', 'CPU/CPU 0'] }, []],
    // A slash in a name cannot be told from the one between: both match.
    [{ include: ['a/b/c'] }, ['a/b/c', 'a/b/c']],
  ];
  for (const [patterns, kept] of cases) {
    const shows = readingFilter(patterns);
    if (kept === null) {
      assert.equal(shows, null, 'no pattern: no filter to run');
      continue;
    }
    assert.deepEqual(names.filter(([device, reading]) => shows(device, reading)).map(([device, reading]) => `${device}/${reading}`), kept, JSON.stringify(patterns));
  }
});

test('a snapshot filtered: devices left with no reading go, devices that had none stay', () => {
  const snapshot = { CPU: { 'CPU 0 Load': 3, 'CPU Total Load': 2 }, Memory: { 'Memory Load': 40 }, Empty: null, Bare: {} };
  const shows = readingFilter({ exclude: ['Memory/*', '*/CPU ? Load'] });
  assert.deepEqual(filterSnapshot(snapshot, shows), { CPU: { 'CPU Total Load': 2 }, Empty: null, Bare: {} });
  assert.equal(filterSnapshot(snapshot, null), snapshot);
  assert.equal(filterSnapshot(null, shows), null);
});

test('pattern lists that are not lists of non-empty texts are refused with a code', () => {
  for (const patterns of [{ include: 'CPU/*' }, { exclude: [''] }, { include: [3] }, { exclude: null }]) {
    assert.throws(() => readingFilter(patterns), { code: 'ERR_INVALID_ARG_VALUE' }, JSON.stringify(patterns));
  }
});

test('globs: stars at either end, runs of stars, ? as one character (an emoji too), parts that may not overlap', () => {
  const cases = [
    ['*', ['', 'a', 'a/b'], []],
    ['**', ['', 'abc'], []],
    ['a*', ['a', 'abc'], ['', 'ba']],
    ['*a', ['a', 'cba'], ['ab']],
    ['a*a', ['aa', 'aba'], ['a', 'ab']],
    ['a*b*a', ['aba', 'abba', 'abxba'], ['ab', 'aab', 'aba-']],
    ['?', ['x', '\u{1F525}', '\n'], ['', 'xy']],
    ['T? *', ['T1 Temp', 'T\u{1F525} x'], ['T Temp', 'T12 Temp']],
    ['*?*?*', ['ab', 'abc'], ['a']],
    ['CPU [#0]*', ['CPU [#0]: Ryzen'], ['CPU #0']],
    ['x*yz*yz', ['xyzyz', 'xyzyzyz', 'xyzAyz'], ['xyz', 'xyzy']],
  ];
  for (const [pattern, matched, unmatched] of cases) {
    const matches = globMatcher(pattern);
    for (const name of matched) assert.equal(matches(name), true, `${pattern} on ${JSON.stringify(name)}`);
    for (const name of unmatched) assert.equal(matches(name), false, `${pattern} on ${JSON.stringify(name)}`);
  }
});

// A backtracking matcher (a regular expression built from the glob) takes
// exponential work on these: 60 characters and ten stars never end. The
// stars' parts are found in one pass, so each is a few thousand comparisons
// here; the timeout only keeps a regression from holding CI.
test('stars that a backtracking matcher would retry without end cost one pass over the name', { timeout: 120000 }, () => {
  const shows = readingFilter({ include: ['*a*a*a*a*a*a*a*a*a*a*b'] });
  assert.equal(shows('Board', 'a'.repeat(60)), false);
  assert.equal(shows('Board', `${'a'.repeat(60)}b`), true);
  const manyStars = globMatcher(`${'*a'.repeat(200)}*b`);
  assert.equal(manyStars('a'.repeat(20000)), false);
});
