'use strict';
// The package's import names: each documented module by its short name, from
// CommonJS and from an ES module, with the names its file exports.
const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const { pathToFileURL } = require('node:url');
const { addonPath, root } = require('./support/sandbox');

// Each name loads the package's entry or the sampler, which load build/Release.
const skip = path.dirname(addonPath) !== path.join(root, 'build', 'Release') && 'the package entry loads build/Release';

const names = [
  ['rigtap', 'index.js'],
  ['rigtap/sampler', 'js/sampler.js'],
  ['rigtap/history', 'js/history/index.js'],
  ['rigtap/libinfo', 'js/libinfo.js'],
  ['rigtap/units', 'js/units.js'],
];

test('each short name gives its module from require and import alike', { skip }, async () => {
  for (const [name, file] of names) {
    const module = require(path.join(root, file));
    assert.equal(require(name), module, name);
    const imported = await import(name);
    assert.deepEqual(Object.keys(imported).filter((key) => key !== 'default').sort(), Object.keys(module).sort(), name);
    assert.equal(imported.default, module, name);
  }
});

test('the package\'s own files stay its own: a deep path is not an import name', { skip }, async () => {
  assert.throws(() => require('rigtap/js/limits'), { code: 'ERR_PACKAGE_PATH_NOT_EXPORTED' });
  await assert.rejects(import('rigtap/js/limits.js'), { code: 'ERR_PACKAGE_PATH_NOT_EXPORTED' });
  assert.equal(require('rigtap/package.json').name, 'rigtap');
  assert.equal((await import(pathToFileURL(path.join(root, 'index.js')).href)).rigtap, require('rigtap').rigtap);
});
