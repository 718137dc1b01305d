'use strict';
// The dashboard page's files, served from a fixed list made once at start:
// the page's folder and the modules the server shares with it. Nothing else
// is read from disk. Each file carries an ETag, so that a reload asks once
// per file and gets 304 for what has not changed. The headers allow the page
// nothing but the server itself.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const pageDir = path.join(__dirname, '..', 'page');

const securityHeaders = Object.freeze({
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    + "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
});

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

// Path on the server and file: the page's own files by name, the modules
// that the server shares with the page as they are, and the chart library.
function pageFiles() {
  const own = fs.readdirSync(pageDir).filter((name) => path.extname(name) in types && name !== 'index.html').sort();
  return [
    ['/', path.join(pageDir, 'index.html')],
    ...own.map((name) => [`/${name}`, path.join(pageDir, name)]),
    ['/display.js', require.resolve('../display')],
    ['/messages.js', require.resolve('./messages')],
    ['/uplot.js', require.resolve('uplot/dist/uPlot.iife.min.js')],
    ['/uplot.css', require.resolve('uplot/dist/uPlot.min.css')],
  ];
}

/** Whether an If-None-Match header names the tag. */
function matchesTag(header, etag) {
  if (!header) return false;
  return header.trim() === '*' || header.split(',').some((tag) => tag.trim().replace(/^W\//, '') === etag);
}

function fileRoute(file) {
  const body = fs.readFileSync(file);
  const etag = `"${crypto.createHash('sha256').update(body).digest('base64url').slice(0, 22)}"`;
  const common = { ...securityHeaders, 'Cache-Control': 'no-cache', ETag: etag };
  const headers = { ...common, 'Content-Type': types[path.extname(file)], 'Content-Length': body.length };
  return (req, res) => {
    if (matchesTag(req.headers['if-none-match'], etag)) {
      res.writeHead(304, common);
      res.end();
      return;
    }
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : body);
  };
}

/** The routes of the page's files: path -> (req, res) => void. */
function pageFileRoutes() {
  return new Map(pageFiles().map(([route, file]) => [route, fileRoute(file)]));
}

module.exports = { pageFileRoutes, securityHeaders };
