'use strict';
// The TypeScript declarations: a usage file must compile, and the misuses it
// marks must be rejected.
const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const { root } = require('./support/sandbox');
const { execFileSync } = require('./support/spawn');

test('tsc accepts the usage file against index.d.ts', () => {
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const output = execFileSync(process.execPath, [tsc, '-p', path.join(root, 'test', 'types')], { encoding: 'utf8' });
  assert.equal(output, '');
});
