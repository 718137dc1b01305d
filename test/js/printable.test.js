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
    // What reorders or hides text without being seen, as its UTF-8 bytes too;
    // the characters just outside those ranges are printed.
    ['CPU\u202e\u2066Temp', 'CPU\\342\\200\\256\\342\\201\\246Temp'],
    ['\u202a\u202b\u202c\u202d\u2067\u2068\u2069', '\\342\\200\\252\\342\\200\\253\\342\\200\\254\\342\\200\\255\\342\\201\\247\\342\\201\\250\\342\\201\\251'],
    ['a\u200bb\u200c\u200d\u200e\u200f', 'a\\342\\200\\213b\\342\\200\\214\\342\\200\\215\\342\\200\\216\\342\\200\\217'],
    ['\ufeffBoard\u2028\u2029', '\\357\\273\\277Board\\342\\200\\250\\342\\200\\251'],
    ['\u200a\u2010\u2029\u202f\u2065\u206a', '\u200a\u2010\\342\\200\\251\u202f\u2065\u206a'],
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
    ['one\u2028two\u202e', 'one\\342\\200\\250two\\342\\200\\256'],
  ];
  for (const [text, shown] of cases) assert.equal(printableText(text), shown, JSON.stringify(text));
});
