'use strict';
// Whole answers as every route of `rigtap serve` writes them: a plain line
// or a body made in full, with its length, never cached.

/** Writes `body` (text or bytes) as the whole answer; plain text unless `headers` say otherwise. */
function sendWhole(res, status, body, headers = {}) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body);
  res.writeHead(status, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': bytes.length,
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(bytes);
}

/** Whether an Accept-Encoding header allows gzip (not with q=0). */
function acceptsGzip(header) {
  if (typeof header !== 'string') return false;
  return header.split(',').some((item) => {
    const [coding, ...parameters] = item.trim().toLowerCase().split(';');
    if (coding.trim() !== 'gzip') return false;
    const quality = parameters.map((p) => p.trim()).find((p) => p.startsWith('q='));
    return quality === undefined || Number(quality.slice(2)) > 0;
  });
}

// What /history.json and the charts' route answer (404) where no history is kept.
const noHistoryText = 'This server keeps no history.\n';

module.exports = { acceptsGzip, noHistoryText, sendWhole };
