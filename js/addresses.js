'use strict';
// Client and listening addresses as `rigtap serve` judges them.

/** Whether an address (as Node gives it) is this machine's own: 127.0.0.0/8, ::1 or 127.x mapped into IPv6. */
function isLoopback(address) {
  return address === '::1' || /^(::ffff:)?127\./i.test(address);
}

/**
 * Who a connection comes from, for caps per client: every loopback address
 * is one client (one process may take as many of 127.0.0.0/8 as it likes),
 * and an IPv4 address mapped into IPv6 is that IPv4 address.
 */
function clientOf(address) {
  if (typeof address !== 'string') return '';
  if (isLoopback(address)) return 'loopback';
  return unmapped(address);
}

/** An IPv4 address mapped into IPv6 (::ffff:a.b.c.d) as the IPv4 address; others as they are. */
function unmapped(address) {
  return address.replace(/^::ffff:(?=\d+\.\d+\.\d+\.\d+$)/i, '');
}

module.exports = { clientOf, isLoopback, unmapped };
