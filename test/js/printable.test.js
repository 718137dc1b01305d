'use strict';
// Text from the library made safe for a terminal (js/printable.js), in-process.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { printableLine, printableText } = require('../../js/printable');

test('printableLine escapes every control character, line breaks and tabs too, and the backslash', () => {
  const cases = [
    ['CPU Temperature', 'CPU Temperature'],
    ['Mémoire 温度 🌡', 'Mémoire 温度 🌡'],
    ['a\\b', 'a\\\\b'],
    ['\x07\b\t\n\v\f\r', '\\a\\b\\t\\n\\v\\f\\r'],
    ['\x00\x1b[2J', '\\000\\033[2J'],
    ['\x7f', '\\177'],
    // C1 controls, as the octal of their two UTF-8 bytes.
    ['\u009b1;1H', '\\302\\2331;1H'],
    ['\u0085', '\\302\\205'],
    ['\u00a0', '\u00a0'],
  ];
  for (const [text, shown] of cases) assert.equal(printableLine(text), shown, JSON.stringify(text));
});

test('printableText keeps its lines, tabs, CRLF and backslashes; escapes the rest', () => {
  const cases = [
    ['one\ntwo', 'one\ntwo'],
    ['line\r\n\tindented C:\\path', 'line\r\n\tindented C:\\path'],
    ['\rover', '\\rover'],
    ['end\r', 'end\\r'],
    ['\x1b]0;title\x07', '\\033]0;title\\a'],
    ['\v\f\x00\x7f\u009b', '\\v\\f\\000\\177\\302\\233'],
  ];
  for (const [text, shown] of cases) assert.equal(printableText(text), shown, JSON.stringify(text));
});
