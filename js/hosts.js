'use strict';
// Which requests `rigtap serve` answers by the host they name: while it
// listens on loopback only those that name it (a page on a name that
// resolves to 127.0.0.1 reads nothing: DNS rebinding), on a network address
// any, unless allowHosts names which.
const { isLoopback } = require('./addresses');
const { packageError } = require('./errors');

const loopbackHosts = ['localhost', '127.0.0.1', '[::1]'];

/** The host a request names ('[::1]', 'localhost', ...) in lower case, without the port; null when malformed. */
function hostName(host) {
  const match = /^(\[[0-9a-f:.]+\]|[^\s:/@[\]]+)(?::\d*)?$/i.exec(host);
  return match ? match[1].toLowerCase() : null;
}

// Node keeps the first of several Host headers; which one a proxy in front
// of it read is anyone's guess, so such a request is refused.
function hostHeaders(req) {
  let count = 0;
  for (let at = 0; at < req.rawHeaders.length; at += 2) if (req.rawHeaders[at].toLowerCase() === 'host') count++;
  return count;
}

/**
 * The host and path a request names. An absolute-form target (a proxy's
 * form, which servers must accept) names its host itself, in place of the
 * Host header. Null for a target that is neither.
 */
function requestTarget(req) {
  if (req.url.startsWith('/')) return { host: req.headers.host, path: req.url };
  const absolute = /^http:\/\/([^/?#]*)([^#]*)$/i.exec(req.url);
  if (!absolute) return null;
  const [, host, rest] = absolute;
  return { host, path: rest.startsWith('/') ? rest : `/${rest}` };
}

class HostPolicy {
  #allowHosts;
  // The host names served, or null for any (set when it listens).
  #hosts = null;

  /** allowHosts: names (or addresses) besides the loopback ones, without a port. */
  constructor(allowHosts) {
    if (!Array.isArray(allowHosts) || allowHosts.some((host) => typeof host !== 'string' || hostName(host) !== host.toLowerCase())) {
      throw packageError('ERR_INVALID_ARG_VALUE', `allowHosts must list host names or addresses without a port, such as rig.example or [fd00::2]: ${JSON.stringify(allowHosts)}`);
    }
    this.#allowHosts = allowHosts.map((host) => host.toLowerCase());
  }

  /** Takes the address the server listens on. */
  listeningOn(address) {
    if (!isLoopback(address) && this.#allowHosts.length === 0) {
      this.#hosts = null;
      return;
    }
    const own = address.includes(':') ? `[${address}]` : address;
    this.#hosts = new Set([...loopbackHosts, own, ...this.#allowHosts]);
  }

  /** The path a request asks for, whichever form its request line had, or { status, text } of its refusal. */
  judge(req) {
    if (hostHeaders(req) > 1) return { status: 400, text: 'A request names one Host, in one Host header.\n' };
    const target = requestTarget(req);
    if (target === null) return { status: 400, text: 'The request target is neither a path nor an http URL.\n' };
    if (!this.#serves(target.host)) return { status: 421, text: 'This server does not answer for that Host; see --allow-host.\n' };
    return { path: target.path };
  }

  // A request without Host is HTTP/1.0 (Node answers 400 to 1.1 without
  // one): browsers always send one, so it cannot come from a page.
  #serves(host) {
    if (this.#hosts === null || host === undefined) return true;
    return this.#hosts.has(hostName(host));
  }
}

module.exports = { HostPolicy };
