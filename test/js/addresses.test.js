'use strict';
// Which client a connection's address names, for caps per client (js/addresses.js).
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { clientOf, isLoopback } = require('../../js/addresses');

test('every loopback address is one client; an IPv4 address mapped into IPv6 is that address', () => {
  const cases = [
    ['127.0.0.1', 'loopback'], ['127.0.0.2', 'loopback'], ['127.255.255.254', 'loopback'], ['::1', 'loopback'],
    ['::ffff:127.0.0.1', 'loopback'], ['::FFFF:127.3.2.1', 'loopback'],
    ['192.0.2.7', '192.0.2.7'], ['::ffff:192.0.2.7', '192.0.2.7'], ['::FFFF:192.0.2.7', '192.0.2.7'],
    // Only 127.0.0.0/8 and ::1 are this machine's own.
    ['128.0.0.1', '128.0.0.1'], ['12.7.0.1', '12.7.0.1'], ['::2', '::2'], ['fe80::1', 'fe80::1'], ['::ffff:128.0.0.1', '128.0.0.1'],
    ['2001:db8::127.0.0.1', '2001:db8::127.0.0.1'],
    // A socket that is already gone has no address.
    [undefined, ''],
  ];
  for (const [address, client] of cases) {
    assert.equal(clientOf(address), client, address);
    assert.equal(isLoopback(address ?? ''), client === 'loopback', address);
  }
});
