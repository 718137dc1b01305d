'use strict';
// Text from the library made safe to print on a terminal: control characters
// (which could set a window title, clear the screen or move the cursor) are
// shown as backslash escapes, the way `ls -b` shows file names.

const letterEscapes = new Map([
  ['\\', '\\\\'], ['\x07', '\\a'], ['\b', '\\b'], ['\t', '\\t'], ['\n', '\\n'], ['\v', '\\v'], ['\f', '\\f'], ['\r', '\\r'],
]);

// Characters that change what text around them looks like without being
// seen: zero-width ones (U+200B-U+200D, U+FEFF), direction marks and
// overrides (U+200E, U+200F, U+202A-U+202E, U+2066-U+2069: "Trojan Source"
// reorders a line with them) and the line and paragraph separators.
const invisible = '\u200b-\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069\ufeff';
// C0 controls, DEL and the C1 controls (which some terminals obey as well),
// the invisible ones, and the backslash, so that an escape in the output is
// never ambiguous.
const escaped = new RegExp(`[\\x00-\\x1f\\x7f-\\x9f\\\\${invisible}]`, 'g');
// A multi-line text keeps its newlines, its tabs, a carriage return that ends
// a line with its newline, and its backslashes (Windows paths stay readable).
const escapedInLines = new RegExp(`[\\x00-\\x08\\x0b\\x0c\\x0e-\\x1f\\x7f-\\x9f${invisible}]|\\r(?!\\n)`, 'g');

function escapeOne(character) {
  const letter = letterEscapes.get(character);
  if (letter) return letter;
  // Octal of each UTF-8 byte, as ls writes bytes it will not print.
  return [...Buffer.from(character, 'utf8')].map((byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('');
}

/** One line: every control character escaped, newlines and tabs too. */
function printableLine(text) {
  return text.replace(escaped, escapeOne);
}

/** A multi-line text: control characters escaped, its lines, tabs and backslashes kept. */
function printableText(text) {
  return text.replace(escapedInLines, escapeOne);
}

module.exports = { printableLine, printableText };
