'use strict';
// CSV as RFC 4180 has it: fields with a comma, a quote or a line break in
// double quotes, quotes doubled; records end with CRLF.

const needsQuotes = /[",\r\n]/;

function csvField(value) {
  const text = value === null || value === undefined ? '' : String(value);
  return needsQuotes.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// What a spreadsheet reads as the start of a formula (tab and carriage
// return too: some strip them first), in a cell that was text.
const formulaStart = /^[=+\-@\t\r]/;

/**
 * A text cell as a spreadsheet should show it: one that a spreadsheet would
 * take for a formula ("=HYPERLINK(...)", "-12V") gets a leading apostrophe,
 * which spreadsheets read as "this is text". Only for text: a number such as
 * -3.5 is written as it is.
 */
function spreadsheetText(text) {
  return typeof text === 'string' && formulaStart.test(text) ? `'${text}` : text;
}

/** The byte order mark that tells spreadsheets a CSV file is UTF-8. */
const utf8Bom = Buffer.from([0xef, 0xbb, 0xbf]);

/** One record, its CRLF included. */
function csvRecord(fields) {
  return `${fields.map(csvField).join(',')}\r\n`;
}

/**
 * The offset just past the last whole record of CSV text in `bytes` (a record
 * ends at a line feed outside quotes), with `quoted` saying whether the bytes
 * begin inside a quoted field. Quotes and line feeds are single bytes in
 * UTF-8, so the bytes need no decoding. Returns { end, quoted } for the next
 * chunk; end is -1 when no record ends in these bytes.
 */
function lastRecordEnd(bytes, quoted = false) {
  let end = -1;
  let inQuotes = quoted;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 0x22) inQuotes = !inQuotes;
    else if (bytes[i] === 0x0a && !inQuotes) end = i + 1;
  }
  return { end, quoted: inQuotes };
}

module.exports = { csvField, csvRecord, lastRecordEnd, spreadsheetText, utf8Bom };
