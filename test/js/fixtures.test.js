'use strict';
// The shared machines number their readings the way the Linux bridge does;
// the bridge's header is where that numbering is defined.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { kinds } = require('./support/fixtures');
const { root } = require('./support/sandbox');

function constantsOf(header) {
  const text = fs.readFileSync(path.join(root, header), 'utf8');
  return new Map([...text.matchAll(/\b(k[A-Z]\w*)\s*=\s*(\d+)\b/g)].map(([, name, value]) => [name, Number(value)]));
}

test('the fixtures\' reading kinds are the bridge\'s and the contract\'s', () => {
  const contract = constantsOf('src/contract/sensor_bridge.h');
  const bridgeHeader = fs.readFileSync(path.join(root, 'bridge/linux/device.h'), 'utf8');
  const enumBody = bridgeHeader.match(/enum Kind\b[^{]*\{([^}]*)\}/)[1];
  const bridge = new Map([...enumBody.matchAll(/\bk(\w+)\s*=\s*([\w:]+)/g)].map(([, name, value]) => [
    name.toLowerCase(),
    /^\d+$/.test(value) ? Number(value) : contract.get(value.replace(/^monitor::/, '')),
  ]));
  assert.deepEqual(new Map(Object.entries(kinds)), bridge);
});
