'use strict';
// The dashboard page's files, served from a fixed list: nothing else is read
// from disk. The headers allow the page nothing but the server itself.
const fs = require('node:fs');
const path = require('node:path');

const pageDir = path.join(__dirname, '..', 'page');

const securityHeaders = Object.freeze({
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    + "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
});

const script = 'text/javascript; charset=utf-8';
const style = 'text/css; charset=utf-8';
// Path on the server, file, content type. The two modules that the server
// shares with the page are loaded by it as they are.
const pageFiles = [
  ['/', path.join(pageDir, 'index.html'), 'text/html; charset=utf-8'],
  ['/app.js', path.join(pageDir, 'app.js'), script],
  ['/style.css', path.join(pageDir, 'style.css'), style],
  ['/display.js', require.resolve('../display'), script],
  ['/messages.js', require.resolve('./messages'), script],
  ['/uplot.js', require.resolve('uplot/dist/uPlot.iife.min.js'), script],
  ['/uplot.css', require.resolve('uplot/dist/uPlot.min.css'), style],
];

function fileRoute(file, contentType) {
  const body = fs.readFileSync(file);
  const headers = {
    ...securityHeaders,
    'Content-Type': contentType,
    'Content-Length': body.length,
    'Cache-Control': 'no-cache',
  };
  return (req, res) => {
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : body);
  };
}

/** The routes of the page's files: path -> (req, res) => void. */
function pageFileRoutes() {
  return new Map(pageFiles.map(([route, file, type]) => [route, fileRoute(file, type)]));
}

module.exports = { pageFileRoutes, securityHeaders };
