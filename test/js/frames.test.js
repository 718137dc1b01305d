'use strict';
// What --watch draws, in-process: each frame's header (bin/format.js), what
// of a frame a window shows, and the frames as a terminal or a pipe gets them
// (bin/terminal.js).
const assert = require('node:assert/strict');
const { EventEmitter } = require('node:events');
const { test } = require('node:test');
const { frameHeader } = require('../../bin/format');
const { fitToScreen, frameWriter } = require('../../bin/terminal');

// A terminal of `rows` by `columns` that keeps what is written to it.
function fakeStream({ isTTY = true, rows, columns }) {
  const stream = Object.assign(new EventEmitter(), { isTTY, rows, columns, written: [] });
  stream.write = (chunk) => stream.written.push(chunk);
  return stream;
}

const lines = (count, prefix = 'line') => Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`);
const home = '\x1b[H\x1b[2J';

const cases = [
  { name: 'the header has the local date and time of the walk, two digits each',
    actual: () => frameHeader(new Date(2026, 0, 2, 3, 4, 5, 678).getTime()), expected: 'rigtap — 2026-01-02 03:04:05' },
  { name: 'a header late on a day',
    actual: () => frameHeader(new Date(2026, 11, 24, 21, 40, 5).getTime()), expected: 'rigtap — 2026-12-24 21:40:05' },
  { name: 'a frame that fits is shown whole',
    actual: () => fitToScreen(lines(3).join('\n'), 5, 80), expected: lines(3) },
  { name: 'a frame exactly as tall as the window is shown whole',
    actual: () => fitToScreen(lines(5).join('\n'), 5, 80), expected: lines(5) },
  { name: 'a frame one line taller: the last row tells what is hidden',
    actual: () => fitToScreen(lines(6).join('\n'), 5, 80), expected: [...lines(4), '… 2 more lines (make the window taller)'] },
  { name: 'a table far taller than the window',
    actual: () => fitToScreen(lines(40).join('\n'), 24, 80), expected: [...lines(23), '… 17 more lines (make the window taller)'] },
  { name: 'a window of one row has room for the count only',
    actual: () => fitToScreen(lines(3).join('\n'), 1, 80), expected: ['… 3 more lines (make the window taller)'] },
  { name: 'a line wider than the window takes the rows the terminal would wrap it into',
    actual: () => [fitToScreen('abcdefghij\nxy', 4, 4), fitToScreen('abcdefghij\nxy', 3, 4)],
    expected: [['abcd', 'efgh', 'ij', 'xy'], ['abcd', 'efgh', '… 2 more lines (make the window taller)']] },
  { name: 'characters count, not bytes or UTF-16 units',
    actual: () => fitToScreen('45 °C 𝄞𝄞\n12345678', 5, 8), expected: ['45 °C 𝄞𝄞', '12345678'] },
  { name: 'a wrapped line is cut at character boundaries',
    actual: () => fitToScreen('𝄞𝄞𝄞', 5, 2), expected: ['𝄞𝄞', '𝄞'] },
  { name: 'a size the terminal does not report limits nothing',
    actual: () => [fitToScreen(lines(3).join('\n'), undefined, undefined), fitToScreen(lines(3).join('\n'), 0, 0)], expected: [lines(3), lines(3)] },
  { name: 'on a terminal: the alternate screen without wrapping, frames with no newline after the last row, the screen restored',
    actual: () => {
      const stream = fakeStream({ rows: 3, columns: 80 });
      const frames = frameWriter(stream);
      frames.begin();
      frames.write(lines(2).join('\n'));
      frames.write(lines(4).join('\n'));
      frames.end();
      return stream.written;
    },
    expected: ['\x1b[?1049h\x1b[?25l\x1b[?7l', `${home}line 1\nline 2`, `${home}line 1\nline 2\n… 2 more lines (make the window taller)`, '\x1b[?7h\x1b[?25h\x1b[?1049l'] },
  { name: 'a resize draws the last frame again at the new size, and nothing once the screen is left',
    actual: () => {
      const stream = fakeStream({ rows: 3, columns: 80 });
      const frames = frameWriter(stream);
      frames.begin();
      stream.emit('resize');
      frames.write(lines(4).join('\n'));
      stream.rows = 10;
      stream.emit('resize');
      frames.end();
      stream.emit('resize');
      frames.write('late');
      return stream.written.slice(1, -1);
    },
    expected: [`${home}line 1\nline 2\n… 2 more lines (make the window taller)`, `${home}${lines(4).join('\n')}`] },
  { name: 'into a pipe: frames whole, one after another, a blank line between them where asked',
    actual: () => {
      const stream = fakeStream({ isTTY: false });
      const frames = frameWriter(stream);
      frames.begin();
      frames.write(lines(30).join('\n'), true);
      frames.write('{"a":1}', false);
      frames.end();
      return stream.written;
    },
    expected: [`${lines(30).join('\n')}\n\n`, '{"a":1}\n'] },
];

test('what --watch draws: headers, frames cut to the window, redrawn on a resize', () => {
  // The terminal cases need a terminal that is not dumb.
  const term = process.env.TERM;
  process.env.TERM = 'xterm';
  try {
    for (const { name, actual, expected } of cases) assert.deepEqual(actual(), expected, name);
  } finally {
    if (term === undefined) delete process.env.TERM;
    else process.env.TERM = term;
  }
});
