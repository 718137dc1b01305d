'use strict';
// The dashboard's routes alone on a loopback port, over a sampler of the
// test's own, closed when the test ends.
const http = require('node:http');

async function serveRoutes(t, routes) {
  const server = http.createServer((req, res) => {
    const route = routes.get(new URL(req.url, 'http://localhost').pathname);
    if (route) route(req, res);
    else res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  return server;
}

module.exports = { serveRoutes };
